// The mixer: 64 playing 16-bit stereo buffers summed into the 44100 Hz
// output, with volume and pan on every buffer, at other rates (resampled)
// and at the output's own rate. Every buffer's volume and pan (and rate,
// when resampled) change between pieces of 4096 frames. The resampled mix
// runs on each kernel (0 scalar, 1 SSE2, 2 AVX2 where the processor has
// it); the mixer itself takes the fastest. "x_realtime" is seconds of sound mixed per
// second of time on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/resample.h"
#include "platform/dsound.h"
#include "platform/testing.h"

namespace {

void MixBuffers(benchmark::State& state) {
  const bool resampled = state.range(0) != 0;
  // Kernel -1: the mixer's own choice.
  const platform::audio::ResampleKernel before = platform::audio::UseResampleKernel(
      platform::audio::ResampleKernel::kScalar);
  platform::audio::UseResampleKernel(before);
  const auto kernel = state.range(1) < 0 ? before : static_cast<platform::audio::ResampleKernel>(state.range(1));
  if (!platform::audio::ResampleKernelAvailable(kernel)) {
    state.SkipWithError("this processor has no such kernel");
    return;
  }
  platform::audio::UseResampleKernel(kernel);
  platform::testing::UseHeadless();
  IDirectSound8* ds = nullptr;
  DirectSoundCreate8(nullptr, &ds, nullptr);
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE32;
  d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
  d.dwBufferBytes = 44100 * 4;
  d.lpwfxFormat = &f;
  std::vector<IDirectSoundBuffer*> buffers;
  for (int i = 0; i < 64; ++i) {
    IDirectSoundBuffer* b = nullptr;
    ds->CreateSoundBuffer(&d, &b, nullptr);
    void* p = nullptr;
    DWORD n = 0;
    b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
    auto* s = static_cast<std::int16_t*>(p);
    for (int k = 0; k < 44100; ++k)
      s[2 * k] = s[2 * k + 1] = static_cast<std::int16_t>(3000 * std::sin(k * (0.01 + i * 0.001)));
    b->Unlock(p, n, nullptr, 0);
    b->SetVolume(-(i * 37 % 2000));
    b->SetPan((i * 311) % 4000 - 2000);
    if (resampled) b->SetFrequency(22050 + i * 397);
    b->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(b);
  }
  std::vector<std::int16_t> out(4096 * 2);
  std::int64_t frames = 0;
  int piece = 0;
  for (auto _ : state) {
    platform::audio::MixForTest(out.data(), 4096);
    benchmark::DoNotOptimize(out.data());
    frames += 4096;
    ++piece;
    for (int i = 0; i < 64; ++i) {
      IDirectSoundBuffer* b = buffers[static_cast<std::size_t>(i)];
      b->SetVolume(-((i * 37 + piece * 11) % 2000));
      b->SetPan((i * 311 + piece * 53) % 4000 - 2000);
      if (resampled) b->SetFrequency(static_cast<DWORD>(22050 + i * 397 + (piece % 16) * 25));
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
  for (auto* b : buffers) b->Release();
  ds->Release();
  platform::audio::UseResampleKernel(before);
}
BENCHMARK(MixBuffers)
    ->Args({0, -1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->ArgNames({"resampled", "kernel"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
