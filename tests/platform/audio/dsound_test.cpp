// DirectSound through the headless mixer on the virtual clock: exact mixed
// samples for volume, pan and rate, cursors that move with the clock,
// duplicates that share samples, two-region locks and the refusals.
#include "platform/dsound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/resample.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using platform::testing::AdvanceClockMs;
using platform::testing::TakeCapturedAudio;

// Builds a plain PCM format whose block align and byte rate follow from the arguments: stereo
// 16-bit at 44100 Hz gives 4-byte frames and 176400 bytes a second.
WAVEFORMATEX Pcm(int channels, int rate, int bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  return f;
}

// Default flags for Make, so SetVolume, SetPan and SetFrequency succeed unless a test passes other
// flags, as the refusal test does with DSBCAPS_STATIC.
constexpr DWORD kAllControls = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY |
                               DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;

// Each test gets a fresh headless sound device, one DirectSound object at priority level and a
// running capture of the mixed output. Buffers made by Make, and duplicates pushed onto buffers_,
// are released in TearDown.
class DirectSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    platform::testing::ResetSoundDevice();
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
    ASSERT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    platform::testing::StartAudioCapture();
  }
  void TearDown() override {
    // Buffers are released before the DirectSound object that made them; then capture stops and
    // the device is reset again.
    for (auto* b : buffers_) b->Release();
    if (ds_) ds_->Release();
    platform::testing::StopAudioCapture();
    platform::testing::ResetSoundDevice();
  }

  // A buffer holding `samples` (16-bit; 8-bit values are taken as bytes).
  IDirectSoundBuffer* Make(const WAVEFORMATEX& f, const std::vector<int>& samples,
                           DWORD flags = kAllControls) {
    // A local copy of the format, because the description only points at it.
    WAVEFORMATEX format = f;
    DSBUFFERDESC d{};
    d.dwSize = DSBUFFERDESC_SIZE32;
    d.dwFlags = flags;
    // The byte size counts samples, not frames: 882 stereo 16-bit frames are 1764 samples and 3528
    // bytes.
    d.dwBufferBytes = static_cast<DWORD>(samples.size() * f.wBitsPerSample / 8);
    d.lpwfxFormat = &format;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    if (!b) return nullptr;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // DSBLOCK_ENTIREBUFFER hands back the whole buffer as the first region, which the size check
    // and the fill below rely on.
    EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(n1, d.dwBufferBytes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // 16-bit values are copied in host byte order; 8-bit ones are stored as raw unsigned bytes,
      // so 128 is silence.
      if (f.wBitsPerSample == 16) {
        std::int16_t v = static_cast<std::int16_t>(samples[i]);
        std::memcpy(static_cast<BYTE*>(p1) + 2 * i, &v, 2);
      } else {
        static_cast<BYTE*>(p1)[i] = static_cast<BYTE>(samples[i]);
      }
    }
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    // Recorded so TearDown releases it; the fixture owns every buffer Make returns.
    buffers_.push_back(b);
    return b;
  }

  IDirectSound8* ds_ = nullptr;
  std::vector<IDirectSoundBuffer*> buffers_;
};

// A counted ramp: 1, 2, 3 ... on the left, negatives on the right.
std::vector<int> StereoRamp(int frames, int scale = 100) {
  // Values start at scale, not 0, so a silent output frame never matches a played one: with the
  // default scale frame 0 is (100, -100) and frame 2 is (300, -300).
  std::vector<int> s;
  for (int i = 0; i < frames; ++i) {
    s.push_back((i + 1) * scale);
    s.push_back(-(i + 1) * scale);
  }
  return s;
}

// The 16.16 fixed-point gain the tests expect for a level in hundredths of a decibel. For example,
// -600 gives 65536 * 10^-0.3, about 32846, and -10000 or lower is muted to 0.
std::int32_t Gain(int hundredths) {
  if (hundredths <= -10000) return 0;
  return static_cast<std::int32_t>(std::lround(65536.0 * std::pow(10.0, hundredths / 2000.0)));
}

// Clock steps are whole multiples of 10 ms: 441 frames each, whatever the
// phase of the output's frame clock.
TEST_F(DirectSoundTest, PlaysFrameForFrameAndStopsAtTheEndOfANonLoopingBuffer) {
  // 882 frames last 20 ms at 44100 Hz. The clock runs 30 ms in all, so the tail after the buffer
  // ends can be checked as silence.
  auto* b = Make(Pcm(2, 44100, 16), StereoRamp(882, 30));
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING));
  AdvanceClockMs(10);
  DWORD play = 0, write = 0;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  // 10 ms at 44100 Hz is 441 frames of 4 bytes, so the play cursor sits at byte 1764.
  EXPECT_EQ(play, 441u * 4);
  // The buffer holds 3528 bytes, and 1764 + 1764 lands exactly on 3528, which wraps to 0.
  EXPECT_EQ(write, 0u);  // 10 ms ahead, wrapped to the start
  AdvanceClockMs(20);
  // By 30 ms the non-looping buffer has run out (it ended at 20 ms), so it reports no status bits
  // and its play cursor is back at 0.
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 0u);
  std::vector<std::int16_t> out = TakeCapturedAudio();
  // 30 ms of output is 1323 frames of two samples: the first 882 are the ramp and the remaining
  // 441 must be zeros.
  ASSERT_EQ(out.size(), 1323u * 2);
  for (int i = 0; i < 882; ++i) {
    ASSERT_EQ(out[2 * i], (i + 1) * 30) << i;
    ASSERT_EQ(out[2 * i + 1], -(i + 1) * 30) << i;
  }
  for (std::size_t i = 882 * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(DirectSoundTest, VolumeAndPanScaleEachSideByTheirDecibels) {
  struct Case {
    LONG volume, pan;
  };
  // Levels are in hundredths of a decibel. A positive pan lowers the left by that much and a
  // negative one lowers the right, so {-1000, 500} expects the left at -1500 and the right at
  // -1000.
  const Case cases[] = {{0, 0}, {-600, 0}, {0, -2000}, {0, 3000}, {-1000, 500}, {-10000, 0},
                        {-300, DSBPAN_RIGHT}};
  for (const Case& c : cases) {
    auto* b = Make(Pcm(2, 44100, 16), StereoRamp(100, 300));
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    LONG v = 1, p = 1;
    ASSERT_EQ(b->GetVolume(&v), DS_OK);
    ASSERT_EQ(b->GetPan(&p), DS_OK);
    EXPECT_EQ(v, c.volume);
    EXPECT_EQ(p, c.pan);
    // Drains whatever earlier cases left in the capture, so the next take holds only this case's
    // 10 ms.
    TakeCapturedAudio();
    // Looping, because 441 output frames outlast the 100-frame buffer.
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AdvanceClockMs(10);
    std::vector<std::int16_t> out = TakeCapturedAudio();
    b->Stop();
    ASSERT_EQ(out.size(), 441u * 2);
    // For {-300, DSBPAN_RIGHT} the left gets Gain(-10300), which the <= -10000 rule mutes to 0,
    // while the right keeps Gain(-300).
    std::int32_t gl = Gain(c.volume + (c.pan > 0 ? -c.pan : 0));
    std::int32_t gr = Gain(c.volume + (c.pan < 0 ? c.pan : 0));
    for (int i = 0; i < 441; ++i) {
      // The ramp repeats every 100 frames, so output frame 150 carries 51 * 300.
      int v = (i % 100 + 1) * 300;
      // The product is shifted right by 16 as an arithmetic shift, so negative results round
      // toward minus infinity rather than toward zero.
      ASSERT_EQ(out[2 * i], (v * gl) >> 16) << c.volume << " " << c.pan << " " << i;
      ASSERT_EQ(out[2 * i + 1], (-v * gr) >> 16) << c.volume << " " << c.pan;
    }
  }
}

TEST_F(DirectSoundTest, OtherRatesAreResampledByLinearInterpolation) {
  // Mono 16-bit at half the output rate: each source frame lasts two output
  // frames, the second one halfway to the next frame; 8-bit centres on 128.
  std::vector<int> mono;
  // Values rise from -3000 by 200, so halfway points are exact: between -3000 and -2800 the
  // expected value is -2900.
  for (int i = 0; i < 50; ++i) mono.push_back(i * 200 - 3000);
  auto* b = Make(Pcm(1, 22050, 16), mono);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  AdvanceClockMs(10);
  std::vector<std::int16_t> out = TakeCapturedAudio();
  // Mono input is written to both output channels, so 441 frames give 882 samples.
  ASSERT_EQ(out.size(), 882u);
  for (int k = 0; k < 441; ++k) {
    // Looping: the frame after the last is the first.
    int i = (k / 2) % 50, j = (i + 1) % 50;
    // Odd output frames sit at fraction 32768/65536, which halves the difference. At the wrap, i =
    // 49 and j = 0 give 6800 + (-9800 * 32768 >> 16) = 1900.
    int expect = k % 2 == 0 ? mono[i] : mono[i] + ((mono[j] - mono[i]) * 32768 >> 16);
    ASSERT_EQ(out[2 * k], expect) << k;
    ASSERT_EQ(out[2 * k + 1], expect) << k;
  }
  b->Stop();
  // SetFrequency: 0 is the buffer's own rate; the new rate applies from now.
  ASSERT_EQ(b->SetFrequency(44100), DS_OK);
  DWORD rate = 0;
  ASSERT_EQ(b->GetFrequency(&rate), DS_OK);
  EXPECT_EQ(rate, 44100u);
  ASSERT_EQ(b->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  ASSERT_EQ(b->GetFrequency(&rate), DS_OK);
  EXPECT_EQ(rate, 22050u);
  // A rate of 99 Hz is rejected as a parameter error. The DSBFREQUENCY_ORIGINAL call above
  // restored the 22050 Hz the buffer was created with.
  EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);

  // Stereo 16-bit takes its own resampling loop: the same arithmetic per
  // channel, including the step from the last frame back to the first.
  std::vector<int> stereo;
  for (int i = 0; i < 50; ++i) {
    // The left rises by 300 from -7000 while the right falls by 170 from 5000, so swapped channels
    // would not match.
    stereo.push_back(i * 300 - 7000);
    stereo.push_back(5000 - i * 170);
  }
  auto* st = Make(Pcm(2, 22050, 16), stereo);
  // Clears output left over from the mono buffer's run before this one plays.
  TakeCapturedAudio();
  ASSERT_EQ(st->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  AdvanceClockMs(10);
  out = TakeCapturedAudio();
  st->Stop();
  ASSERT_EQ(out.size(), 882u);
  for (int k = 0; k < 441; ++k) {
    int i = (k / 2) % 50, j = (i + 1) % 50;
    for (int c = 0; c < 2; ++c) {
      int a = stereo[2 * i + c], b = stereo[2 * j + c];
      int expect = k % 2 == 0 ? a : a + ((b - a) * 32768 >> 16);
      ASSERT_EQ(out[2 * k + c], expect) << k << " " << c;
    }
  }

  // 8-bit values 128, 200, 0, 255 become (v - 128) * 256, that is 0, 18432, -32768 and 32512. At
  // 44100 Hz no interpolation is involved.
  auto* eight = Make(Pcm(1, 44100, 8), {128, 200, 0, 255});
  TakeCapturedAudio();
  ASSERT_EQ(eight->Play(0, 0, 0), DS_OK);
  // 1 ms is about 44 frames, more than the four frames checked; the buffer does not loop.
  AdvanceClockMs(1);
  out = TakeCapturedAudio();
  ASSERT_GE(out.size(), 8u);
  const int want[] = {0, 72 * 256, -128 * 256, 127 * 256};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[2 * k], want[k]) << k;
}

TEST_F(DirectSoundTest, FullScaleSamplesScaleAndInterpolateExactly) {
  // Full-scale steps from -32768 to 32767 and back, on both sides, at the
  // output rate (scaled four frames at a time) and at a quarter of it (the
  // step times the fraction needs more than 32 bits).
  std::vector<int> wave;
  for (int i = 0; i < 64; ++i) {
    // Every third value is -32768 and the next is 32767, so neighbouring frames differ by up to
    // 65535. The right side is -1 - v, the bitwise complement, so it swings the opposite way.
    int v = i % 3 == 0 ? -32768 : (i % 3 == 1 ? 32767 : (i * 1031) % 65536 - 32768);
    wave.push_back(v);
    wave.push_back(-1 - v);
  }
  // Wraps the index at 64, matching the looping buffer's step from its last frame back to its
  // first.
  auto frame = [&](int i, int side) { return wave[2 * (i % 64) + side]; };
  struct Case {
    int rate;
    LONG volume, pan;
  };
  // {44100, -1, 0} checks that a cut of one hundredth of a decibel already changes the gain, to
  // about 65461. At 11025 Hz each source frame lasts four output frames.
  const Case cases[] = {{44100, 0, 0}, {44100, -1, 0}, {44100, -600, 2500}, {44100, -10000, 0},
                        {11025, 0, 0}, {11025, -300, -700}};
  for (const Case& c : cases) {
    auto* b = Make(Pcm(2, c.rate, 16), wave);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    TakeCapturedAudio();
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AdvanceClockMs(10);
    std::vector<std::int16_t> out = TakeCapturedAudio();
    b->Stop();
    ASSERT_EQ(out.size(), 441u * 2);
    const std::int32_t gains[2] = {Gain(c.volume + (c.pan > 0 ? -c.pan : 0)),
                                   Gain(c.volume + (c.pan < 0 ? c.pan : 0))};
    // per is 1 at the output rate and 4 at 11025 Hz; frac then steps through 0, 16384, 32768 and
    // 49152.
    const int per = 44100 / c.rate;
    for (int k = 0; k < 441; ++k)
      for (int side = 0; side < 2; ++side) {
        int i = k / per;
        std::int64_t frac = (k % per) * 65536 / per;
        // The difference times frac is done in 64 bits: 65535 * 49152 is about 3.2e9, past the
        // signed 32-bit range.
        std::int64_t v = frame(i, side) + ((static_cast<std::int64_t>(frame(i + 1, side) - frame(i, side)) * frac) >> 16);
        std::int64_t want = (v * gains[side]) >> 16;
        ASSERT_EQ(out[2 * k + side], want) << c.rate << " " << c.volume << " " << c.pan << " frame " << k;
      }
  }
}

// Several random buffers at once (8- and 16-bit, mono and stereo, random
// rates, volumes and pans, looping or not, rates changed while playing),
// mixed on every resampling kernel, against the interpolation written out
// frame by frame: positions in 32.32, the next frame of a looping buffer's
// last one its first (silence after a buffer that ends), the sum clamped.
TEST_F(DirectSoundTest, RandomBuffersMixAsTheArithmeticSaysOnEveryKernel) {
  // Replays one buffer with the test's own arithmetic. pos is a 32.32 frame position advanced by
  // step per output frame, gl and gr are the side gains, and playing turns false when a
  // non-looping buffer reaches its end.
  struct Model {
    int channels, bits;
    std::vector<int> samples;
    bool looping;
    IDirectSoundBuffer* buffer;
    std::uint64_t pos = 0, step = 0;
    std::int32_t gl = 0, gr = 0;
    bool playing = true;
    std::uint64_t Total() const { return samples.size() / static_cast<std::size_t>(channels); }
    // A mono buffer gives its one channel to both sides. 8-bit bytes are centred on 128 and
    // widened to 16 bits, so 0 becomes -32768.
    std::int64_t Sample(std::uint64_t frame, int side) const {
      int v = samples[frame * static_cast<std::uint64_t>(channels) + (channels > 1 ? side : 0)];
      return bits == 16 ? v : (v - 128) * 256;
    }
  };
  std::mt19937 rng(23);
  for (platform::audio::ResampleKernel kernel :
       {platform::audio::ResampleKernel::kScalar, platform::audio::ResampleKernel::kSse2,
        platform::audio::ResampleKernel::kAvx2}) {
    // Kernels the machine cannot run are skipped, and the kernel in force before is restored after
    // the rounds.
    if (!platform::audio::ResampleKernelAvailable(kernel)) continue;
    const platform::audio::ResampleKernel before = platform::audio::UseResampleKernel(kernel);
    for (int round = 0; round < 12; ++round) {
      std::vector<Model> models;
      for (int n = 0; n < 4; ++n) {
        Model m;
        // Two in three buffers are stereo, and three in four are 16-bit.
        m.channels = rng() % 3 ? 2 : 1;
        m.bits = rng() % 4 ? 16 : 8;
        const int frames = static_cast<int>(1 + rng() % 1500);
        for (int i = 0; i < frames * m.channels; ++i) {
          int r = static_cast<int>(rng() % 4);
          m.samples.push_back(m.bits == 8 ? static_cast<int>(rng() % 256)
                                          : (r == 0 ? -32768 : r == 1 ? 32767 : static_cast<std::int16_t>(rng())));
        }
        // A quarter of the buffers do not loop, so they go silent partway.
        m.looping = rng() % 4 != 0;
        // One in five plays at the output rate; the rest play at 8000 to 95999 Hz.
        const int rate = rng() % 5 == 0 ? 44100 : static_cast<int>(8000 + rng() % 88000);
        m.buffer = Make(Pcm(m.channels, rate, m.bits), m.samples);
        ASSERT_NE(m.buffer, nullptr);
        LONG volume = -static_cast<LONG>(rng() % 3000), pan = static_cast<LONG>(rng() % 6001) - 3000;
        // One in six is forced to unity gain and centre pan.
        if (rng() % 6 == 0) volume = 0, pan = 0;
        ASSERT_EQ(m.buffer->SetVolume(volume), DS_OK);
        ASSERT_EQ(m.buffer->SetPan(pan), DS_OK);
        m.gl = Gain(volume + (pan > 0 ? -pan : 0));
        m.gr = Gain(volume + (pan < 0 ? pan : 0));
        // step is the source rate over 44100 in 32.32: 22050 Hz gives 2^31, half a source frame
        // per output frame.
        m.step = (static_cast<std::uint64_t>(rate) << 32) / 44100;
        models.push_back(std::move(m));
      }
      TakeCapturedAudio();
      for (Model& m : models) ASSERT_EQ(m.buffer->Play(0, 0, m.looping ? DSBPLAY_LOOPING : 0), DS_OK);
      std::vector<std::int16_t> want;
      for (int slice = 0; slice < 6; ++slice) {
        // Halfway through the six 10 ms slices every buffer gets a new rate, as low as 100 Hz, so
        // the model checks that the position carries over the change.
        if (slice == 3)
          for (Model& m : models) {  // a new rate from here on
            const int rate = rng() % 4 == 0 ? 44100 : static_cast<int>(100 + rng() % 120000);
            ASSERT_EQ(m.buffer->SetFrequency(static_cast<DWORD>(rate)), DS_OK);
            m.step = (static_cast<std::uint64_t>(rate) << 32) / 44100;
          }
        AdvanceClockMs(10);
        for (int k = 0; k < 441; ++k) {
          std::int64_t sum[2] = {0, 0};
          for (Model& m : models) {
            if (!m.playing) continue;
            const std::uint64_t total = m.Total(), end = total << 32;
            const std::uint64_t idx = m.pos >> 32;
            // Only the top 16 bits of the 32-bit fraction are kept, the precision the model
            // expects of the mixer.
            const std::int64_t frac = static_cast<std::int64_t>((m.pos >> 16) & 0xFFFF);
            for (int side = 0; side < 2; ++side) {
              std::int64_t a = m.Sample(idx, side), v = a;
              // At a zero fraction the frame is taken as it is, so a buffer's last frame never
              // needs a neighbour.
              if (frac) {
                // Past the last frame, the neighbour is frame 0 for a looping buffer and silence
                // for one that ends.
                std::int64_t b = idx + 1 < total ? m.Sample(idx + 1, side) : (m.looping ? m.Sample(0, side) : 0);
                v = a + (((b - a) * frac) >> 16);
              }
              sum[side] += (v * (side ? m.gr : m.gl)) >> 16;
            }
            m.pos += m.step;
            // A non-looping buffer stops once its position reaches the end. A looping one wraps by
            // the remainder and keeps its fractional part: with 100 frames, a position of 100.5
            // frames becomes 0.5.
            if (m.pos >= end) {
              if (!m.looping) {
                m.playing = false;
                m.pos = 0;
              } else {
                m.pos %= end;
              }
            }
          }
          // Each side's sum over all buffers is clamped to 16 bits only after mixing, not per
          // buffer.
          for (std::int64_t v : sum) want.push_back(static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)));
        }
      }
      std::vector<std::int16_t> out = TakeCapturedAudio();
      for (Model& m : models) m.buffer->Stop();
      ASSERT_EQ(out.size(), want.size());
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << "kernel " << static_cast<int>(kernel) << " round " << round << " frame "
                                   << i / 2 << " side " << i % 2;
    }
    platform::audio::UseResampleKernel(before);
  }
}

TEST_F(DirectSoundTest, DuplicatesShareTheSamplesButPlayApart) {
  auto* a = Make(Pcm(2, 44100, 16), StereoRamp(1000, 10));
  IDirectSoundBuffer* dup = nullptr;
  ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &dup), DS_OK);
  buffers_.push_back(dup);
  // A change through one is heard through the other.
  void* p1 = nullptr;
  DWORD n1 = 0;
  // Rewriting the first frame of a to (5000, -5000) must also show up in the duplicate, which
  // shares its samples.
  ASSERT_EQ(a->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  std::int16_t first[2] = {5000, -5000};
  std::memcpy(p1, first, 4);
  ASSERT_EQ(a->Unlock(p1, n1, nullptr, 0), DS_OK);
  // a plays alone for 10 ms, then dup joins at -6 dB for 10 ms, so a ends 882 frames in and dup
  // 441.
  ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  AdvanceClockMs(10);
  ASSERT_EQ(dup->SetVolume(-600), DS_OK);
  ASSERT_EQ(dup->Play(0, 0, 0), DS_OK);
  AdvanceClockMs(10);
  DWORD pa = 0, pd = 0;
  a->GetCurrentPosition(&pa, nullptr);
  dup->GetCurrentPosition(&pd, nullptr);
  EXPECT_EQ(pa, 882u * 4);
  EXPECT_EQ(pd, 441u * 4);
  std::vector<std::int16_t> out = TakeCapturedAudio();
  ASSERT_EQ(out.size(), 882u * 2);
  // The shared buffer's left sample: frame 0 was overwritten with 5000, and the others keep the
  // ramp (frame + 1) * 10.
  auto left = [](int frame) { return frame == 0 ? 5000 : (frame + 1) * 10; };
  std::int32_t g = Gain(-600);
  EXPECT_EQ(out[0], 5000);
  // In the second 10 ms, output frame k holds a's frame k plus dup's frame k - 441 at gain g. At k
  // = 441 the duplicate contributes the overwritten 5000.
  for (int k = 441; k < 882; ++k)
    ASSERT_EQ(out[2 * k], left(k) + ((left(k - 441) * g) >> 16)) << k;
}

// The test driver's log of starts: nothing before it is started, every
// Play after (a duplicate under its original's samples), emptied by taking.
TEST_F(DirectSoundTest, TheStartLogKeepsEveryPlayWithTheSamplesHash) {
  auto* a = Make(Pcm(2, 44100, 16), StereoRamp(100));
  auto* b = Make(Pcm(1, 22050, 8), {1, 2, 3, 4});
  // a is played before the log starts, so its start is not recorded.
  ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
  platform::testing::StartSoundStartLog();
  IDirectSoundBuffer* dup = nullptr;
  ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &dup), DS_OK);
  buffers_.push_back(dup);
  // Three starts follow: b looping, the duplicate (logged with a's 400 bytes and a's hash), and b
  // again without looping, which is logged even though b is already playing.
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(dup->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  const std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
  const BYTE bBytes[] = {1, 2, 3, 4};
  std::vector<std::int16_t> aSamples;
  for (int v : StereoRamp(100)) aSamples.push_back(static_cast<std::int16_t>(v));
  // The hash covers the bytes as stored: 100 stereo 16-bit frames are 400 bytes.
  const std::uint64_t aHash = platform::testing::SoundSampleHash(aSamples.data(), aSamples.size() * 2);
  const std::uint64_t bHash = platform::testing::SoundSampleHash(bBytes, sizeof bBytes);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].bytes, 4u);
  EXPECT_EQ(starts[0].hash, bHash);
  EXPECT_TRUE(starts[0].looping);
  EXPECT_EQ(starts[1].bytes, 400u);
  EXPECT_EQ(starts[1].hash, aHash);
  EXPECT_FALSE(starts[1].looping);
  EXPECT_EQ(starts[2].hash, bHash);
  EXPECT_FALSE(starts[2].looping);
  // Taking empties the log, and after StopSoundStartLog a Play adds nothing.
  EXPECT_TRUE(platform::testing::TakeSoundStarts().empty());
  platform::testing::StopSoundStartLog();
  ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
  EXPECT_TRUE(platform::testing::TakeSoundStarts().empty());
}

TEST_F(DirectSoundTest, LockGivesTwoRegionsWhenTheRangeWrapsAndRefusesBadRanges) {
  auto* b = Make(Pcm(2, 44100, 16), StereoRamp(100));
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // In a 400-byte buffer, 80 bytes from 360 split into 40 at the end and 40 from the start. p2 is
  // the buffer's base, so p1 - p2 is 360.
  ASSERT_EQ(b->Lock(360, 80, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 40u);
  EXPECT_EQ(n2, 40u);
  EXPECT_EQ(static_cast<BYTE*>(p1) - static_cast<BYTE*>(p2), 360);
  BYTE* base = static_cast<BYTE*>(p2);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Lock(0, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(n2, 0u);
  EXPECT_EQ(p2, nullptr);
  // Refused in turn: a size larger than the buffer, an offset at the end, a zero size without
  // DSBLOCK_ENTIREBUFFER, and a wrapping range with nowhere to return the second region.
  EXPECT_EQ(b->Lock(0, 401, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(400, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(360, 80, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  std::int16_t foreign[4];
  // Unlock rejects a pointer that Lock did not hand out.
  EXPECT_EQ(b->Unlock(foreign, 4, nullptr, 0), DSERR_INVALIDPARAM);
  // From the write cursor: 10 ms (441 frames) ahead of the play cursor.
  ASSERT_EQ(b->SetCurrentPosition(40), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The region starts at the write cursor rather than at offset 0: (40 + 1764) % 400 = 204.
  ASSERT_EQ(b->Lock(0, 8, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  DWORD play = 0, write = 0;
  b->GetCurrentPosition(&play, &write);
  // No clock time has passed since Play, so the play cursor is still at 40.
  EXPECT_EQ(play, 40u);
  EXPECT_EQ(write, (40u + 441 * 4) % 400);
  EXPECT_EQ(static_cast<BYTE*>(p1), base + write);
  // 400 is one past the last byte, so it is refused.
  EXPECT_EQ(b->SetCurrentPosition(400), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, BuffersRefuseControlsTheyWereNotMadeWithAndBadDescriptions) {
  // Made without any control flags, so each Set call fails with DSERR_CONTROLUNAVAIL.
  auto* plain = Make(Pcm(2, 44100, 16), StereoRamp(10), DSBCAPS_STATIC);
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  auto* full = Make(Pcm(2, 44100, 16), StereoRamp(10));
  // Volume above 0 and pan beyond 10000 are out of range even when the controls exist.
  EXPECT_EQ(full->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(full->SetPan(10001), DSERR_INVALIDPARAM);

  WAVEFORMATEX f = Pcm(2, 44100, 16);
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE32;
  d.dwBufferBytes = 400;
  d.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  struct Bad {
    WAVEFORMATEX format;
    DWORD bytes;
    HRESULT hr;
  };
  WAVEFORMATEX wrongAlign = f;
  wrongAlign.nBlockAlign = 3;
  WAVEFORMATEX adpcm = f;
  adpcm.wFormatTag = 2;
  WAVEFORMATEX bits24 = Pcm(2, 44100, 24);
  WAVEFORMATEX slow = Pcm(2, 50, 16);
  // Each bad description must fail with its own code and leave b null. The cases are a block align
  // other than channels times bytes, a non-PCM tag, 24-bit samples, a 50 Hz rate, and sizes of 0
  // or 3 bytes, which is not a whole frame.
  const Bad bad[] = {{wrongAlign, 400, DSERR_BADFORMAT}, {adpcm, 400, DSERR_BADFORMAT},
                     {bits24, 600, DSERR_BADFORMAT},     {slow, 400, DSERR_BADFORMAT},
                     {f, 0, DSERR_INVALIDPARAM},         {f, 3, DSERR_INVALIDPARAM}};
  for (const Bad& c : bad) {
    WAVEFORMATEX format = c.format;
    d.lpwfxFormat = &format;
    d.dwBufferBytes = c.bytes;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), c.hr);
    EXPECT_EQ(b, nullptr);
  }
  d.lpwfxFormat = &f;
  d.dwBufferBytes = 400;
  // A dwSize of 20 is refused even with a good format and size.
  d.dwSize = 20;
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
  // The test driver's refusal: only buffers with the named flags.
  d.dwSize = DSBUFFERDESC_SIZE32;
  // With this setting, a volume-only buffer is still made. The first request for frequency control
  // fails with DSERR_OUTOFMEMORY, and the second succeeds.
  platform::testing::RefuseSoundBuffers(1, DSBCAPS_CTRLFREQUENCY);
  d.dwFlags = DSBCAPS_CTRLVOLUME;
  ASSERT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  b->Release();
  d.dwFlags = DSBCAPS_CTRLFREQUENCY;
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_OUTOFMEMORY);
  ASSERT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  b->Release();
}

TEST_F(DirectSoundTest, ThroughComAndTheModuleTable) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  IDirectSound* ds = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound,
                             reinterpret_cast<void**>(&ds)),
            S_OK);
  DSCAPS caps{};
  caps.dwSize = DSCAPS_SIZE32;
  // A COM-created object must be initialized first: GetCaps fails before Initialize, and a second
  // Initialize fails after it.
  EXPECT_EQ(ds->GetCaps(&caps), DSERR_UNINITIALIZED);
  ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
  EXPECT_EQ(ds->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
  // The test driver sets the caps, and GetCaps reads them back unchanged.
  platform::testing::SetSoundDeviceCaps(DSCAPS_PRIMARY16BIT, 4000, 48000);
  ASSERT_EQ(ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFlags, static_cast<DWORD>(DSCAPS_PRIMARY16BIT));
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 4000u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 48000u);
  // The primary buffer: no size, no format; it keeps the format it is given.
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE32;
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
  WAVEFORMATEX f = Pcm(1, 22050, 8);
  ASSERT_EQ(primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX got{};
  ASSERT_EQ(primary->GetFormat(&got, sizeof got, nullptr), DS_OK);
  EXPECT_EQ(std::memcmp(&got, &f, sizeof f), 0);
  primary->Release();
  ds->Release();
  CoUninitialize();

  HMODULE module = LoadLibraryA("DSOUND.DLL");
  ASSERT_NE(module, nullptr);
  auto enumerate = reinterpret_cast<HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID)>(
      reinterpret_cast<void*>(GetProcAddress(module, "DirectSoundEnumerateA")));
  ASSERT_NE(enumerate, nullptr);
  std::vector<std::string> seen;
  // A lambda without captures converts to the callback pointer. It collects "description|module"
  // for each device into the vector passed as context.
  auto cb = [](LPGUID, LPCSTR description, LPCSTR mod, LPVOID context) -> BOOL {
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(description) + "|" +
                                                               mod);
    return TRUE;
  };
  ASSERT_EQ(enumerate(cb, &seen), DS_OK);
  // Two devices: the primary driver with an empty module name, then the headless mixer.
  EXPECT_EQ(seen, (std::vector<std::string>{"Primary Sound Driver|", "headless|mixer"}));
  FreeLibrary(module);
  // Marking dsound.dll absent makes both COM creation and loading fail, matched without regard to
  // case as DSOUND.DLL shows. ResetAbsences undoes it.
  platform::testing::SetModuleAbsent("dsound.dll", true);
  ds = nullptr;
  EXPECT_NE(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound,
                             reinterpret_cast<void**>(&ds)),
            S_OK);
  EXPECT_EQ(LoadLibraryA("DSOUND.DLL"), nullptr);
  platform::testing::ResetAbsences();
}

}  // namespace
