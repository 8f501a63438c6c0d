// ACM streams: every codec decoded through the calls a converter makes
// (suggest, open, prepare, convert with block alignment, unprepare, close),
// known decoded values for the ADPCM and G.711 codecs, PCM changes of
// width, channels and rate, and MPEG audio made by the LAME encoder.
#include "platform/msacm.h"
#include "platform/mpeg_audio.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

WAVEFORMATEX Format(WORD tag, int channels, int rate, int bits, int align) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = static_cast<WORD>(align);
  f.nAvgBytesPerSec = static_cast<DWORD>(rate * align);
  return f;
}

struct Decoded {
  std::vector<std::int16_t> samples;
  std::vector<DWORD> madePerStep;
  WAVEFORMATEX out{};
  bool ok = false;
};

// Converts `data` the way a converter does: suggest PCM, open, then steps
// of at most `step` source bytes with block alignment into `capacity`,
// the last one marked as the end when `markEnd`.
Decoded Decode(const BYTE* format, const std::vector<BYTE>& data, DWORD step = 2048,
               DWORD capacity = 1 << 16, bool markEnd = false) {
  Decoded d;
  WAVEFORMATEX* src = const_cast<WAVEFORMATEX*>(reinterpret_cast<const WAVEFORMATEX*>(format));
  d.out.wFormatTag = WAVE_FORMAT_PCM;
  if (acmFormatSuggest(nullptr, src, &d.out, sizeof d.out, ACM_FORMATSUGGESTF_WFORMATTAG) !=
      MMSYSERR_NOERROR)
    return d;
  HACMSTREAM s = nullptr;
  if (acmStreamOpen(&s, nullptr, src, &d.out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) !=
      MMSYSERR_NOERROR)
    return d;
  std::vector<BYTE> in(data);
  std::vector<BYTE> out(capacity);
  std::size_t offset = 0;
  while (offset < in.size()) {
    ACMSTREAMHEADER h{};
    h.cbStruct = ACMSTREAMHEADER_SIZE32;
    h.pbSrc = in.data() + offset;
    h.cbSrcLength = static_cast<DWORD>(std::min<std::size_t>(step, in.size() - offset));
    h.pbDst = out.data();
    h.cbDstLength = capacity;
    EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    const bool last = markEnd && offset + h.cbSrcLength == in.size();
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (last ? ACM_STREAMCONVERTF_END : 0)),
              MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    d.madePerStep.push_back(h.cbDstLengthUsed);
    if (h.cbDstLengthUsed == 0) break;
    offset += h.cbSrcLengthUsed;
    std::size_t old = d.samples.size();
    d.samples.resize(old + h.cbDstLengthUsed / 2);
    std::memcpy(d.samples.data() + old, out.data(), h.cbDstLengthUsed / 2 * 2);
  }
  EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
  d.ok = true;
  return d;
}

TEST(AcmTest, G711DecodesToTheStandardValues) {
  WAVEFORMATEX mu = Format(WAVE_FORMAT_MULAW, 1, 8000, 8, 1);
  Decoded d = Decode(reinterpret_cast<BYTE*>(&mu), {0xFF, 0x7F, 0x00, 0x80, 0xF0, 0x70});
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.out.wBitsPerSample, 16);
  EXPECT_EQ(d.out.nSamplesPerSec, 8000u);
  EXPECT_EQ(d.samples, (std::vector<std::int16_t>{0, 0, -32124, 32124, 120, -120}));
  WAVEFORMATEX a = Format(WAVE_FORMAT_ALAW, 1, 8000, 8, 1);
  d = Decode(reinterpret_cast<BYTE*>(&a), {0xD5, 0x55, 0x2A, 0xAA, 0x80, 0x00});
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.samples, (std::vector<std::int16_t>{8, -8, -32256, 32256, 5504, -5504}));
}

TEST(AcmTest, ImaAdpcmBlocksDecodeNibbleByNibble) {
  // Mono, 12-byte blocks: a header (first sample 1000, step index 0), then
  // 8 codes in 4 bytes, low nibble first, then 8 more.
  IMAADPCMWAVEFORMAT f{};
  f.wfx = Format(WAVE_FORMAT_IMA_ADPCM, 1, 22050, 4, 12);
  f.wfx.cbSize = 2;
  f.wSamplesPerBlock = 17;
  std::vector<BYTE> block = {0xE8, 0x03, 0, 0, 0x07, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Decoded d = Decode(reinterpret_cast<BYTE*>(&f), block);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.samples.size(), 17u);
  // 7 at step 7: +11 (index 8, step 16); 0: +2 (index 7, step 14);
  // 8 at step 14: -1 (index 6, step 13); then zeros: +1 each while the
  // index falls back to 0 (steps 12, 11, 10, 9, 8, 7): +1 each.
  const std::int16_t want[] = {1000, 1011, 1013, 1012, 1013, 1014, 1015, 1016, 1017,
                               1018, 1018, 1018, 1018, 1018, 1018, 1018, 1018};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(d.samples[i], want[i]) << i;
  // A partial block at the end is not a whole block: nothing comes of it.
  block.resize(20, 0);
  d = Decode(reinterpret_cast<BYTE*>(&f), block);
  EXPECT_EQ(d.samples.size(), 17u);
}

TEST(AcmTest, MicrosoftAdpcmUsesTheBlockPredictorAndAdaptsItsDelta) {
  struct Fmt {
    WAVEFORMATEX wfx;
    WORD samplesPerBlock;
    WORD numCoef;
    ADPCMCOEFSET coef[7];
  } f{};
  f.wfx = Format(WAVE_FORMAT_ADPCM, 1, 22050, 4, 9);
  f.wfx.cbSize = 32;
  f.samplesPerBlock = 6;
  f.numCoef = 7;
  const ADPCMCOEFSET std7[7] = {{256, 0}, {512, -256}, {0, 0}, {192, 64},
                                {240, 0}, {460, -208}, {392, -232}};
  std::memcpy(f.coef, std7, sizeof std7);
  // Predictor 1 (512, -256), delta 16, sample1 100, sample2 50; codes 1, -1
  // (0xF), 7, 0.
  std::vector<BYTE> block = {1, 16, 0, 100, 0, 50, 0, 0x1F, 0x70};
  Decoded d = Decode(reinterpret_cast<BYTE*>(&f), block);
  ASSERT_TRUE(d.ok);
  // 50, 100, then: pred 2*100-50=150 +16 = 166 (delta 230*16/256=16 -> 16);
  // pred 2*166-100=232 -16 = 216 (delta 230*16/256 -> 16);
  // pred 2*216-166=266 +7*16 = 378 (delta 768*16/256=48);
  // pred 2*378-216=540 +0 = 540 (delta 230*48/256=43).
  EXPECT_EQ(d.samples, (std::vector<std::int16_t>{50, 100, 166, 216, 378, 540}));
}

// A long run of the largest code triples the delta at every step: the
// samples climb to 32767 and stay there, the delta never wrapping round.
TEST(AcmTest, MicrosoftAdpcmDeltaRunsSaturateInsteadOfOverflowing) {
  struct Fmt {
    WAVEFORMATEX wfx;
    WORD samplesPerBlock;
    WORD numCoef;
    ADPCMCOEFSET coef[2];
  } f{};
  f.wfx = Format(WAVE_FORMAT_ADPCM, 1, 22050, 4, 7 + 40);
  f.wfx.cbSize = 12;
  f.samplesPerBlock = 2 + 80;
  f.numCoef = 2;
  // Predictor 1 (-32768, -32768) with both first samples -32768: the two
  // products add up to 2^31.
  f.coef[0] = {256, 0};
  f.coef[1] = {-32768, -32768};
  for (const BYTE predictor : {0, 1}) {
    std::vector<BYTE> block = {predictor, 16, 0, 0, 0x80, 0, 0x80};
    block.resize(7 + 40, 0x77);  // code 7 throughout
    Decoded d = Decode(reinterpret_cast<BYTE*>(&f), block);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.samples.size(), 82u);
    if (predictor == 1) {
      // 2^31 / 256 + 7 * 16, saturated.
      EXPECT_EQ(d.samples[2], 32767);
      continue;
    }
    for (std::size_t i = 3; i < d.samples.size(); ++i) EXPECT_GE(d.samples[i], d.samples[i - 1]) << i;
    EXPECT_EQ(d.samples.back(), 32767);
  }
}

TEST(AcmTest, PcmChangesWidthChannelsAndRate) {
  WAVEFORMATEX in = Format(WAVE_FORMAT_PCM, 1, 11025, 8, 1);
  WAVEFORMATEX out = Format(WAVE_FORMAT_PCM, 2, 22050, 16, 4);
  HACMSTREAM s = nullptr;
  ASSERT_EQ(acmStreamOpen(&s, nullptr, &in, &out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  std::vector<BYTE> src = {128, 192, 64, 128, 255};
  std::vector<BYTE> dst(64);
  DWORD size = 0;
  ASSERT_EQ(acmStreamSize(s, 5, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_EQ(size, 40u);
  // Two calls, so the interpolation carries over the call boundary.
  std::vector<std::int16_t> got;
  std::size_t offset = 0;
  for (DWORD n : {2u, 3u}) {
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data() + offset;
    h.cbSrcLength = n;
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<DWORD>(dst.size());
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(s, &h, 0), MMSYSERR_NOERROR);
    acmStreamUnprepareHeader(s, &h, 0);
    offset += h.cbSrcLengthUsed;
    for (DWORD i = 0; i < h.cbDstLengthUsed / 2; ++i) {
      std::int16_t v;
      std::memcpy(&v, dst.data() + 2 * i, 2);
      got.push_back(v);
    }
  }
  acmStreamClose(s, 0);
  // Frames 0, 16384, -16384, 0, 32512 at twice the rate, both channels; the
  // last frame has no successor to go halfway to yet.
  const std::vector<std::int16_t> want = {0,      0,      8192,  8192,  16384, 16384, 0,
                                          0,      -16384, -16384, -8192, -8192, 0,     0,
                                          16256,  16256,  32512, 32512};
  EXPECT_EQ(got, want);
  // Unknown codecs and bad handles.
  WAVEFORMATEX gsm = Format(0x31, 1, 8000, 0, 65);
  WAVEFORMATEX sugg{};
  sugg.wFormatTag = WAVE_FORMAT_PCM;
  EXPECT_EQ(acmFormatSuggest(nullptr, &gsm, &sugg, sizeof sugg, ACM_FORMATSUGGESTF_WFORMATTAG),
            static_cast<MMRESULT>(ACMERR_NOTPOSSIBLE));
  EXPECT_EQ(acmStreamOpen(&s, nullptr, &gsm, &out, nullptr, 0, 0, 0),
            static_cast<MMRESULT>(ACMERR_NOTPOSSIBLE));
  EXPECT_EQ(acmStreamClose(reinterpret_cast<HACMSTREAM>(&sugg), 0),
            static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  DWORD metric = 0;
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &metric), MMSYSERR_NOERROR);
  EXPECT_GE(metric, 30u);
}

// An MPEG-1 Layer III stream of a 1 kHz tone made by LAME, without the
// info frame, so its frames are exactly what a frame scan counts.
std::vector<BYTE> EncodeTone(int rate, int channels, int frames, int* mp3Frames) {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, rate);
  lame_set_out_samplerate(gf, rate);
  lame_set_num_channels(gf, channels);
  lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(gf, 128);
  lame_set_bWriteVbrTag(gf, 0);
  lame_set_quality(gf, 5);
  lame_init_params(gf);
  std::vector<short> pcm(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    short v = static_cast<short>(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
  std::vector<BYTE> out(static_cast<std::size_t>(frames) * 2 + 16384);
  int n = channels == 1
              ? lame_encode_buffer(gf, pcm.data(), nullptr, frames, out.data(),
                                   static_cast<int>(out.size()))
              : lame_encode_buffer_interleaved(gf, pcm.data(), frames, out.data(),
                                               static_cast<int>(out.size()));
  int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
  out.resize(static_cast<std::size_t>(n + m));
  *mp3Frames = lame_get_frameNum(gf);
  lame_close(gf);
  return out;
}

// The format of EncodeTone's stereo 44.1 kHz stream: 128 kbps, frames of
// 417 bytes, one a block.
MPEGLAYER3WAVEFORMAT ToneFormat() {
  MPEGLAYER3WAVEFORMAT f{};
  f.wfx = Format(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0, 1);
  f.wfx.nAvgBytesPerSec = 128000 / 8;
  f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  f.wID = MPEGLAYER3_ID_MPEG;
  f.nBlockSize = 417;
  f.nFramesPerBlock = 1;
  return f;
}

TEST(AcmTest, MpegAudioDecodesEveryFrameAndMakesSoundOnEveryStep) {
  int frames = 0;
  std::vector<BYTE> mp3 = EncodeTone(44100, 2, 44100, &frames);
  ASSERT_GT(frames, 30);
  MPEGLAYER3WAVEFORMAT f = ToneFormat();
  f.nCodecDelay = 700;
  // The converter's steps: 2048 bytes into 4/3 s of output.
  Decoded d = Decode(reinterpret_cast<BYTE*>(&f), mp3, 2048, 176400 * 4 / 3);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.out.wBitsPerSample, 16);
  EXPECT_EQ(d.out.nChannels, 2);
  for (std::size_t i = 0; i + 1 < d.madePerStep.size(); ++i)
    EXPECT_GT(d.madePerStep[i], 0u) << "step " << i;
  EXPECT_EQ(d.samples.size(), static_cast<std::size_t>(frames) * 1152 * 2);
  // The tone is there: its loudness in the middle of the sound.
  double sum = 0;
  std::size_t from = d.samples.size() / 4, to = d.samples.size() / 2;
  for (std::size_t i = from; i < to; ++i) sum += double(d.samples[i]) * d.samples[i];
  double rms = std::sqrt(sum / double(to - from));
  EXPECT_NEAR(rms, 12000 / std::sqrt(2.0), 800);
  // acmStreamSize estimates from the bit rates.
  HACMSTREAM s = nullptr;
  ASSERT_EQ(acmStreamOpen(&s, nullptr, &f.wfx, &d.out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  DWORD size = 0;
  ASSERT_EQ(acmStreamSize(s, 16000, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_EQ(size, 176400u);
  acmStreamClose(s, 0);
}

// The frame walk finds the same frames however the bytes come, in one
// piece or many of any size: streams of frames with junk, lone headers and
// cut frames between them.
TEST(AcmTest, MpegFrameWalkFindsTheSameFramesHoweverTheBytesAreCut) {
  int frames = 0;
  const std::vector<BYTE> tone = EncodeTone(44100, 2, 11025, &frames);
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<BYTE> stream;
    for (int piece = 0; piece < 5; ++piece) {
      switch (random() % 4) {
        case 0: stream.insert(stream.end(), tone.begin(), tone.end()); break;
        case 1:
          for (std::size_t i = random() % 900; i > 0; --i)
            stream.push_back(static_cast<BYTE>(random() % 3 == 0 ? 0xFF : random()));
          break;
        case 2: stream.insert(stream.end(), {0xFF, 0xFB, 0x90, 0x64}); break;
        default: stream.insert(stream.end(), tone.begin(), tone.begin() + 300); break;
      }
    }
    std::uint64_t samples = 0;
    const auto whole = platform::audio::FindMpegAudioFrames(stream.data(), stream.size(), &samples);
    platform::audio::MpegAudioWalk walk;
    std::vector<std::uint64_t> found;
    std::uint64_t pieceSamples = 0;
    platform::audio::MpegAudioFrame f;
    const std::uint8_t* bytes = nullptr;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % 3000, stream.size() - at);
      walk.Feed(stream.data() + at, n);
      at += n;
      while (walk.Next(&f, &bytes)) {
        EXPECT_EQ(0, std::memcmp(bytes, stream.data() + f.offset, static_cast<std::size_t>(f.header.bytes)));
        found.push_back(f.offset);
        pieceSamples += static_cast<std::uint64_t>(f.header.samples);
      }
    }
    walk.Finish();
    while (walk.Next(&f, &bytes)) {
      found.push_back(f.offset);
      pieceSamples += static_cast<std::uint64_t>(f.header.samples);
    }
    std::vector<std::uint64_t> wanted;
    for (const auto& w : whole) wanted.push_back(w.offset);
    EXPECT_EQ(found, wanted);
    EXPECT_EQ(pieceSamples, samples);
  }
}

// A stream of one frame, or one whose last frame follows junk, plays that
// frame when its last step is marked as the end: nothing is held back for
// a next frame. A lone header in other data is no frame.
TEST(AcmTest, MpegAudioPlaysALoneLastFrameAtTheEnd) {
  int frames = 0;
  const std::vector<BYTE> tone = EncodeTone(44100, 2, 11025, &frames);
  MPEGLAYER3WAVEFORMAT f = ToneFormat();
  std::vector<BYTE> one(tone.begin(), tone.begin() + 417);
  Decoded d = Decode(reinterpret_cast<BYTE*>(&f), one, 2048, 1 << 16, true);
  ASSERT_TRUE(d.ok);
  // The frame's own sound, as it plays at the start of the whole stream.
  const Decoded all = Decode(reinterpret_cast<BYTE*>(&f), tone);
  ASSERT_GE(all.samples.size(), 1152u * 2);
  EXPECT_EQ(d.samples, std::vector<std::int16_t>(all.samples.begin(), all.samples.begin() + 1152 * 2));
  EXPECT_NE(d.samples, std::vector<std::int16_t>(1152 * 2, 0));
  // Junk, then the same frame: taken at the end only.
  std::vector<BYTE> late(500, 0x11);
  late.insert(late.end(), one.begin(), one.end());
  EXPECT_EQ(Decode(reinterpret_cast<BYTE*>(&f), late, 2048, 1 << 16, true).samples.size(), 1152u * 2);
  EXPECT_EQ(Decode(reinterpret_cast<BYTE*>(&f), late, 2048, 1 << 16, false).samples.size(), 0u);
  std::vector<BYTE> lone(500, 0x11);
  lone.insert(lone.begin() + 100, {0xFF, 0xFB, 0x90, 0x64});
  EXPECT_EQ(Decode(reinterpret_cast<BYTE*>(&f), lone, 2048, 1 << 16, true).samples.size(), 0u);
}

}  // namespace
