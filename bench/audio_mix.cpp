// The mixer: 64 playing 16-bit stereo buffers summed into the 44100 Hz
// output, with volume and pan on every buffer, at other rates (resampled)
// and at the output's own rate. "x_realtime" is seconds of sound mixed per
// second of time on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/dsound.h"
#include "platform/testing.h"

namespace {

void MixBuffers(benchmark::State& state) {
  const bool resampled = state.range(0) != 0;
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
  for (auto _ : state) {
    platform::audio::MixForTest(out.data(), 4096);
    benchmark::DoNotOptimize(out.data());
    frames += 4096;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
  for (auto* b : buffers) b->Release();
  ds->Release();
}
BENCHMARK(MixBuffers)->Arg(0)->Arg(1)->ArgName("resampled")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
