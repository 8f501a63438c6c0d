// PCM conversion: which WAVE files are taken and how damaged ones are
// refused, the decoder mask, MPEG frame headers, ID3 and TAG blocks, seeks,
// and Ogg Vorbis and MPEG audio made at test time.
#include "sound_fixture.h"

#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <fstream>
#include <random>

#include "platform/dshow.h"
#include "support/ogg_shapes.h"

namespace {

using PcmConverterTest = SoundSystemTest;

struct Opened {
  MemoryStream* ms = nullptr;
  PcmConverter conv{};
  int result = -1;
  ~Opened() {
    if (result == 0) EndPcmConverter(&conv);
    if (ms) CloseMemoryStream(ms);
  }
};

void Open(const Bytes& file, Opened* o) {
  o->ms = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
  DataStream ds{*GetMemoryStreamFunctions(), o->ms};
  o->result = SetupPcmConverter(&ds, &o->conv);
}

Bytes ReadAll(PcmConverter* c) {
  Bytes out;
  std::uint8_t buf[1000];
  int n;
  while ((n = RunPcmConverter(c, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

TEST_F(PcmConverterTest, WaveFilesTakenAndRefused) {
  Bytes data = Pcm16({1, 2, 3, 4, 5, 6});
  Bytes fmt = Fmt(1, 2, 44100, 16, 4, -1, 0);
  Bytes fmt16 = Fmt(1, 2, 44100, 3, 4);  // 16 bytes, bits field wrong
  Bytes odd = Chunk("junk", Bytes(3, 9));  // odd size: a pad byte follows
  Bytes hugeData = Chunk("data", data);
  hugeData[4] = hugeData[5] = hugeData[6] = hugeData[7] = 0xFF;
  Bytes hugeFmt = Chunk("fmt ", fmt);
  hugeFmt[7] = 0x7F;
  struct Case {
    const char* name;
    Bytes file;
    int result;
    int bytes;  // PCM bytes read back
  };
  const std::vector<Case> cases = {
      {"plain", Riff({Chunk("fmt ", fmt), Chunk("data", data)}), 0, 12},
      {"bext first", Riff({Chunk("bext", Bytes(5, 1)), Chunk("fmt ", fmt), Chunk("data", data)}), 0, 12},
      {"odd chunk before data", Riff({Chunk("fmt ", fmt), odd, Chunk("data", data)}), 0, 12},
      {"16-byte fmt", Riff({Chunk("fmt ", fmt16), Chunk("data", data)}), 0, 12},
      {"LIST before fmt", Riff({Chunk("LIST", Bytes(4, 0)), Chunk("fmt ", fmt), Chunk("data", data)}), -1, 0},
      {"data longer than the file", Riff({Chunk("fmt ", fmt), hugeData}), 0, 12},
      {"fmt longer than the file", Riff({hugeFmt, Chunk("data", data)}), -1, 0},
      {"short fmt", Riff({Chunk("fmt ", Bytes(fmt.begin(), fmt.begin() + 14)), Chunk("data", data)}), -1, 0},
      {"zero channels", Riff({Chunk("fmt ", Fmt(1, 0, 44100, 16, 4)), Chunk("data", data)}), -1, 0},
      {"zero bytes a second", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16, 4, 0)), Chunk("data", data)}), -1, 0},
      {"zero block", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16, 0)), Chunk("data", data)}), -1, 0},
      {"no data chunk", Riff({Chunk("fmt ", fmt)}), -1, 0},
      {"not RIFF", Bytes(40, 0), -1, 0},
      {"cut header", Bytes({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}), -1, 0},
  };
  SetPcmConverterMask(16);  // no filter graph (it only logs its refusal)
  for (const Case& c : cases) {
    Opened o;
    Open(c.file, &o);
    EXPECT_EQ(o.result, c.result) << c.name;
    if (o.result != 0) continue;
    WAVEFORMATEX f;
    GetPcmConverterFormat(&o.conv, &f);
    EXPECT_EQ(f.wBitsPerSample, 16) << c.name;
    EXPECT_EQ(f.nBlockAlign, 4) << c.name;
    Bytes got = ReadAll(&o.conv);
    EXPECT_EQ(static_cast<int>(got.size()), c.bytes) << c.name;
    if (got.size() == 12) {
      EXPECT_EQ(got, data) << c.name;
    }
    // Whole-file conversion reports only what is there.
    WAVEFORMATEX all;
    void* pcm = nullptr;
    int size = 0;
    ASSERT_EQ(ConvertAllToPcm(&o.conv, &all, &pcm, &size), 0);
    EXPECT_EQ(size, c.bytes) << c.name;
    FreeMemory(pcm);
  }
}

TEST_F(PcmConverterTest, TheMaskChoosesTheDecoders) {
  Bytes wave = Wave(2, 44100, 16, Pcm16(Ramp(100)));
  {
    // PCM switched off: ACM still converts the PCM file.
    SetPcmConverterMask(1);
    Opened o;
    Open(wave, &o);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.conv.kind, PCM_KIND_ACM);
    EXPECT_EQ(ReadAll(&o.conv), Pcm16(Ramp(100)));
  }
  {
    SetPcmConverterMask(-5);  // only Ogg Vorbis
    Opened o;
    Open(wave, &o);
    EXPECT_EQ(o.result, -1);
  }
}

TEST_F(PcmConverterTest, MpegFrameHeaders) {
  struct Case {
    std::uint8_t h[4];
    int result, layer, mpeg2, rate, bitRate, length, samples, channels;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x44}, 0, 2, 0, 44100, 128, 417, 1152, 2},
      {{0xFF, 0xFB, 0x92, 0xC4}, 0, 2, 0, 44100, 128, 418, 1152, 1},
      {{0xFF, 0xF3, 0x84, 0x44}, 0, 2, 1, 24000, 64, 192, 576, 2},
      {{0xFF, 0xFD, 0x90, 0x44}, 0, 1, 0, 44100, 160, 522, 1152, 2},
      {{0xFF, 0xFF, 0x90, 0x44}, 0, 0, 0, 44100, 288, 312, 384, 2},
      {{0xFF, 0xF9, 0x90, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},  // layer 3 reserved
      {{0xFF, 0xFB, 0xF0, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},  // bit-rate index 15
      {{0xFF, 0xFB, 0x9C, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},  // rate index 3
      {{0xFF, 0xFB, 0x00, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},  // free format
      {{0xFF, 0xE3, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},  // MPEG 2.5 sync
      {{0xFE, 0xFB, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Mp3FrameInfo i{};
    int r = ParseMp3FrameHeader(c.h, &i);
    EXPECT_EQ(r, c.result) << int(c.h[1]) << " " << int(c.h[2]);
    if (r != 0) continue;
    EXPECT_EQ(i.layer, c.layer);
    EXPECT_EQ(i.mpeg2, c.mpeg2);
    EXPECT_EQ(i.sampleRate, c.rate);
    EXPECT_EQ(i.bitRate, c.bitRate);
    EXPECT_EQ(i.frameLength, c.length);
    EXPECT_EQ(i.samplesPerFrame, c.samples);
    EXPECT_EQ(i.channels, c.channels);
  }
}

Bytes EncodeMp3(int seconds, int* frames) {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, 44100);
  lame_set_out_samplerate(gf, 44100);
  lame_set_num_channels(gf, 2);
  lame_set_brate(gf, 128);
  lame_set_bWriteVbrTag(gf, 0);
  lame_init_params(gf);
  int n = 44100 * seconds;
  std::vector<short> pcm(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<short>(8000 * std::sin(2 * M_PI * 440.0 * i / 44100));
  Bytes out(static_cast<std::size_t>(n) + 16384);
  int a = lame_encode_buffer_interleaved(gf, pcm.data(), n, out.data(), static_cast<int>(out.size()));
  int b = lame_encode_flush(gf, out.data() + a, static_cast<int>(out.size()) - a);
  out.resize(static_cast<std::size_t>(a + b));
  *frames = lame_get_frameNum(gf);
  lame_close(gf);
  return out;
}

TEST_F(PcmConverterTest, MpegAudioSkipsItsTagsAndCountsEveryFrame) {
  int frames = 0;
  Bytes mp3 = EncodeMp3(1, &frames);
  struct Case {
    const char* name;
    Bytes head;
    bool tail;
    int dataStart;
  };
  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 7, 104};
  id3.resize(1010, 0);
  Bytes id3v4 = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 7, 104};
  id3v4.resize(1010, 0);
  // The footer's bytes look like a frame sync with a bad header: a scan that
  // started at the footer would refuse the file.
  const Bytes footer = {'3', 'D', 'I', 4, 0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF};
  id3v4.insert(id3v4.end(), footer.begin(), footer.end());
  const Case cases[] = {{"bare", {}, false, 0},
                        {"ID3 of 1000 bytes", id3, false, 1010},
                        {"ID3v4 with footer", id3v4, false, 1020},
                        {"TAG at the end", {}, true, 0}};
  SetPcmConverterMask(16);
  for (const Case& c : cases) {
    Bytes file = c.head;
    file.insert(file.end(), mp3.begin(), mp3.end());
    if (c.tail) {
      Bytes tag(128, 0xFF);  // would be taken for frame syncs if it were scanned
      std::memcpy(tag.data(), "TAG", 3);
      file.insert(file.end(), tag.begin(), tag.end());
    }
    Opened o;
    Open(file, &o);
    ASSERT_EQ(o.result, 0) << c.name;
    EXPECT_EQ(o.conv.kind, PCM_KIND_ACM) << c.name;
    EXPECT_EQ(o.conv.dataStart, c.dataStart) << c.name;
    EXPECT_EQ(o.conv.dataSize, static_cast<int>(mp3.size())) << c.name;
    EXPECT_EQ(o.conv.totalSamples, frames * 1152) << c.name;
    EXPECT_EQ(GetPcmConverterLength(&o.conv), frames * 1152 * 4) << c.name;
    WAVEFORMATEX f;
    void* pcm = nullptr;
    int size = 0;
    ASSERT_EQ(ConvertAllToPcm(&o.conv, &f, &pcm, &size), 0);
    EXPECT_EQ(size, frames * 1152 * 4) << c.name;
    FreeMemory(pcm);
  }
  // 128 bytes or less cannot be MPEG audio.
  Opened o;
  Open(Bytes(mp3.begin(), mp3.begin() + 128), &o);
  EXPECT_EQ(o.result, -1);
}

Bytes EncodeOgg(int frames) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, 44100, 0.5f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 7);
  ogg_packet h1, h2, h3;
  vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  ogg_stream_packetin(&os, &h3);
  Bytes out;
  ogg_page og;
  auto put = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &og)) put(og);
  float** buf = vorbis_analysis_buffer(&vd, frames);
  for (int i = 0; i < frames; ++i)
    buf[0][i] = buf[1][i] = 0.3f * std::sin(2 * M_PI * 440.0 * i / 44100);
  vorbis_analysis_wrote(&vd, frames);
  vorbis_analysis_wrote(&vd, 0);
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    ogg_packet op;
    while (vorbis_bitrate_flushpacket(&vd, &op)) {
      ogg_stream_packetin(&os, &op);
      while (ogg_stream_pageout(&os, &og)) put(og);
    }
  }
  while (ogg_stream_flush(&os, &og)) put(og);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

TEST_F(PcmConverterTest, OggVorbisGivesItsLengthAndItsSound) {
  Bytes ogg = EncodeOgg(44100);
  Opened o;
  Open(ogg, &o);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.conv.kind, PCM_KIND_OGG);
  WAVEFORMATEX f;
  GetPcmConverterFormat(&o.conv, &f);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(GetPcmConverterLength(&o.conv), 44100 * 4);
  Bytes pcm = ReadAll(&o.conv);
  ASSERT_EQ(pcm.size(), 44100u * 4);
  double err = 0;
  for (int i = 0; i < 44100; ++i) {
    std::int16_t v;
    std::memcpy(&v, pcm.data() + 4 * i, 2);
    double want = 0.3 * 32768 * std::sin(2 * M_PI * 440.0 * i / 44100);
    err += (v - want) * (v - want);
  }
  EXPECT_LT(std::sqrt(err / 44100), 300.0);
  // After the end a seek to 0 plays it again; a seek within 15 bytes does
  // nothing.
  EXPECT_EQ(RunPcmConverter(&o.conv, pcm.data(), 4), 0);
  SeekPcmConverter(&o.conv, 0);
  Bytes again = ReadAll(&o.conv);
  EXPECT_EQ(again, pcm);
}

// Seeks over a stream with bytes and streams beside its pages (false
// captures before, between and after them; Vorbis streams and another
// stream beginning beside it; a chain's second link) land on just the
// samples the clean stream gives at the same frame: at page boundaries, in
// the middle of pages, at the last frame and past it.
TEST_F(PcmConverterTest, OggSeeksOverBytesBesideThePagesLandAsOnTheCleanStream) {
  const Bytes first = test_support::EncodeTone(2, 44100, 30000, 300, 71);
  const Bytes second = test_support::EncodeTone(2, 44100, 12000, 700, 72);
  Bytes clean = first;
  clean.insert(clean.end(), second.begin(), second.end());
  const Bytes captures = test_support::OggFalseCaptures(5000);
  Bytes beside = test_support::OggInserted(clean, 0, captures);
  const std::size_t pages = test_support::OggPages(clean).size();
  std::mt19937 rng(3);
  const Bytes idOnly = test_support::OggIdentificationOnlyStreams(first, 5000, 30);
  const Bytes others = test_support::OggEmptyStreams(9000, 30);
  Bytes busy;
  const auto own = test_support::OggPages(clean);
  for (std::size_t i = 0; i < own.size(); ++i) {
    busy.insert(busy.end(), clean.begin() + static_cast<std::ptrdiff_t>(own[i].first),
                clean.begin() + static_cast<std::ptrdiff_t>(own[i].first + own[i].second));
    if (i == 0) busy.insert(busy.end(), idOnly.begin(), idOnly.end());
    if (i == 0) busy.insert(busy.end(), others.begin(), others.end());
    busy.insert(busy.end(), captures.begin(), captures.begin() + static_cast<std::ptrdiff_t>(rng() % 700));
  }
  busy.insert(busy.end(), 32, 0);
  for (std::size_t p = 3; p < pages; p += 5) beside = test_support::OggInserted(beside, p + 1, captures);
  beside.insert(beside.end(), captures.begin(), captures.end());
  beside.insert(beside.end(), 32, 0);
  Opened ref;
  Open(clean, &ref);
  ASSERT_EQ(ref.result, 0);
  const Bytes whole = ReadAll(&ref.conv);
  ASSERT_EQ(whole.size(), 42000u * 4);
  for (const Bytes* bytes : {&beside, &busy}) {
    SCOPED_TRACE(bytes == &beside ? "false captures beside the pages" : "streams and bytes beside the pages");
    Opened o;
    Open(*bytes, &o);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(ReadAll(&o.conv), whole);
    std::vector<int> targets = {0, 1, 29999, 30000, 30001, 41999, 42000, 50000};
    for (int t = 0; t < 42000; t += 997) targets.push_back(t);
    for (int back = 0; back < 3; ++back)
      for (int target : targets) {
        SCOPED_TRACE(target);
        SeekPcmConverter(&o.conv, target);
        Bytes got(4096), want(4096);
        got.resize(static_cast<std::size_t>(std::max(RunPcmConverter(&o.conv, got.data(), 4096), 0)));
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(target) * 4, whole.size());
        want.assign(whole.begin() + static_cast<std::ptrdiff_t>(at),
                    whole.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4096, whole.size())));
        EXPECT_EQ(got, want);
      }
  }
}

TEST_F(PcmConverterTest, SeeksWithinSixteenBytesDoNothingAndBackwardSeeksRestartTheDecoder) {
  // IMA ADPCM through ACM: 2 blocks of 1017 mono samples.
  Bytes fmt = Fmt(0x11, 1, 22050, 4, 512, 11100, 2);
  PutLe(&fmt, 1017, 2);
  Bytes data(1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  data[2] = data[512 + 2] = 0;  // step indexes in range
  data[3] = data[512 + 3] = 0;
  Bytes wave = Riff({Chunk("fmt ", fmt), Chunk("data", data)});
  Opened o;
  Open(wave, &o);
  ASSERT_EQ(o.result, 0);
  ASSERT_EQ(o.conv.kind, PCM_KIND_ACM);
  Bytes fresh = ReadAll(&o.conv);
  ASSERT_EQ(fresh.size(), 2u * 1017 * 2);
  SeekPcmConverter(&o.conv, 0);
  Bytes part(700);
  ASSERT_EQ(RunPcmConverter(&o.conv, part.data(), 700), 700);
  EXPECT_EQ(Bytes(fresh.begin(), fresh.begin() + 700), part);
  // 7 samples (14 bytes) ahead: within 16 bytes, nothing changes.
  SeekPcmConverter(&o.conv, 357);
  EXPECT_EQ(o.conv.position, 700);
  // Back to sample 100: the same bytes as the fresh decode.
  SeekPcmConverter(&o.conv, 100);
  Bytes back(400);
  ASSERT_EQ(RunPcmConverter(&o.conv, back.data(), 400), 400);
  EXPECT_EQ(Bytes(fresh.begin() + 200, fresh.begin() + 600), back);
}

// A seek that decodes up to its target and meets a block that gives nothing
// (a data chunk ending inside its third block, or a target past the end)
// ends the data as a plain read does: the converter stays at its end, where
// the data stopped, and plays nothing more; a seek from there lands again,
// even to within 16 bytes of that position, and the data plays from there.
TEST_F(PcmConverterTest, ASeekThatMeetsTheEndOfTheDataEndsItAsAReadDoes) {
  // IMA ADPCM through ACM: blocks of 512 bytes, 1017 mono samples each.
  Bytes fmt = Fmt(0x11, 1, 22050, 4, 512, 11100, 2);
  PutLe(&fmt, 1017, 2);
  const struct {
    const char* what;
    std::size_t dataBytes;
    int target;  // sample
  } cases[] = {{"a third block cut short, sought into", 1024 + 100, 2500},
               {"two whole blocks, sought past their end", 1024, 2100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data(c.dataBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    data[2] = data[512 + 2] = 0;  // step indexes in range
    data[3] = data[512 + 3] = 0;
    Opened o;
    Open(Riff({Chunk("fmt ", fmt), Chunk("data", data)}), &o);
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.conv.kind, PCM_KIND_ACM);
    // A plain read: two blocks, then the end.
    const Bytes fresh = ReadAll(&o.conv);
    ASSERT_EQ(fresh.size(), 2u * 1017 * 2);
    EXPECT_EQ(o.conv.endFlag, 1);
    EXPECT_EQ(o.conv.position, 2 * 1017 * 2);

    SeekPcmConverter(&o.conv, 0);
    Bytes start(100);
    ASSERT_EQ(RunPcmConverter(&o.conv, start.data(), 100), 100);
    EXPECT_EQ(SeekPcmConverter(&o.conv, c.target), 0);
    EXPECT_EQ(o.conv.endFlag, 1);
    EXPECT_EQ(o.conv.position, 2 * 1017 * 2);
    EXPECT_EQ(RunPcmConverter(&o.conv, start.data(), 100), 0);
    // Right after such a seek, four samples back from where the data
    // stopped: they play, then the end.
    SeekPcmConverter(&o.conv, 0);
    SeekPcmConverter(&o.conv, c.target);
    SeekPcmConverter(&o.conv, 2 * 1017 - 4);
    EXPECT_EQ(ReadAll(&o.conv), Bytes(fresh.end() - 8, fresh.end()));
    EXPECT_EQ(o.conv.endFlag, 1);
    SeekPcmConverter(&o.conv, 0);
    EXPECT_EQ(ReadAll(&o.conv), fresh);
  }
}

// A converter at its end seeks even to within 16 bytes of where it stands:
// a source of one frame plays again from its start, in each of the kinds
// that keep a position (PCM read directly, and PCM through ACM).
TEST_F(PcmConverterTest, AConverterAtItsEndSeeksBackEvenWithinSixteenBytes) {
  const Bytes frame = Pcm16({5, -5});
  const Bytes wave = Wave(2, 44100, 16, frame);  // the stream reads it in place
  for (int mask : {0, 1}) {
    SetPcmConverterMask(mask | 16);
    Opened o;
    Open(wave, &o);
    ASSERT_EQ(o.result, 0) << mask;
    EXPECT_EQ(ReadAll(&o.conv), frame) << mask;
    EXPECT_EQ(o.conv.endFlag, 1) << mask;
    SeekPcmConverter(&o.conv, 0);
    EXPECT_EQ(ReadAll(&o.conv), frame) << mask;
  }
  SetPcmConverterMask(0);
}

TEST_F(PcmConverterTest, WaveImagesRoundTrip) {
  WAVEFORMATEX f{1, 1, 8000, 8000, 1, 8, 0};
  Bytes data(1000);
  for (int i = 0; i < 1000; ++i) data[i] = static_cast<std::uint8_t>(i);
  void* image = nullptr;
  int size = 0;
  ASSERT_EQ(BuildWaveImage(&image, &size, &f, 18, data.data(), 1000), 0);
  ASSERT_EQ(size, 1046);
  auto* b = static_cast<std::uint8_t*>(image);
  EXPECT_EQ(std::memcmp(b, "RIFF", 4), 0);
  EXPECT_EQ(b[4] | (b[5] << 8) | (b[6] << 16), 1038);
  Bytes file(b, b + size);
  FreeMemory(image);
  Opened o;
  Open(file, &o);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(ReadAll(&o.conv), data);
  EXPECT_EQ(FinishSoundCapture(), -1);
}

}  // namespace

namespace {

// MPEG audio that the ACM decoder is not allowed to take goes through the
// filter graph: decoded whole at set-up, handed out a second at a time.
TEST_F(PcmConverterTest, MpegAudioThroughTheFilterGraph) {
  int frames = 0;
  Bytes mp3 = EncodeMp3(1, &frames);
  SetPcmConverterMask(8);
  Opened o;
  Open(mp3, &o);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.conv.kind, PCM_KIND_MP3_GRAPH);
  WAVEFORMATEX f{};
  GetPcmConverterFormat(&o.conv, &f);
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.nAvgBytesPerSec, 44100u * 4);
  EXPECT_EQ(f.cbSize, 0);
  EXPECT_EQ(o.conv.blockSize, 44100 * 4);
  // Every frame decoded: the coder's frames less its start-up delay at most.
  int length = GetPcmConverterLength(&o.conv);
  EXPECT_LE(length, frames * 1152 * 4);
  EXPECT_GE(length, 44100 * 4);
  Bytes pcm = ReadAll(&o.conv);
  ASSERT_EQ(static_cast<int>(pcm.size()), length);
  // The 440 Hz sine of amplitude 8000 comes back (lossy: near its peak).
  int peak = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)))));
  EXPECT_GT(peak, 7000);
  EXPECT_LT(peak, 9000);
  // Sample 0 again: the same bytes.
  ASSERT_EQ(SeekPcmConverter(&o.conv, 0), 0);
  EXPECT_EQ(ReadAll(&o.conv), pcm);
  ASSERT_EQ(SeekPcmConverter(&o.conv, 44100 / 2), 0);
  Bytes tail = ReadAll(&o.conv);
  EXPECT_EQ(tail, Bytes(pcm.begin() + 44100 * 2, pcm.end()));
}

// Data that is no MPEG audio cannot be built into a graph; the graph's
// objects missing stop the decoder with their own lines.
TEST_F(PcmConverterTest, TheFilterGraphDecoderRefusesWithItsLines) {
  SetPcmConverterMask(15);  // the graph decoder alone
  {
    Opened o;
    Open(Bytes(4000, 0x11), &o);
    EXPECT_EQ(o.result, -1);
  }
  platform::testing::SetModuleAbsent("quartz.dll", true);
  int frames = 0;
  Bytes mp3 = EncodeMp3(1, &frames);
  {
    Opened o;
    Open(mp3, &o);
    EXPECT_EQ(o.result, -1);
  }
  platform::testing::ResetAbsences();
  // The decoder's lines carry no line end of their own: the two refusals
  // follow each other on the log's last line.
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), SJIS("T:グラフの構築に失敗しましたMP3変換用 NullRender の作成に失敗しました"));
}

// The grabber's callback grows a full store by whole megabytes and keeps
// what it held; without a store it takes nothing.
TEST_F(PcmConverterTest, GrabbedSamplesGrowTheStoreByMegabytes) {
  PcmConverter c{};
  c.pcmStore = static_cast<std::uint8_t*>(TV_ALLOC(4));
  std::memcpy(c.pcmStore, "abcd", 4);
  c.pcmCapacity = 4;
  c.pcmSize = 3;
  auto* sample = new T_CMediaSample(6);
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::memcpy(p, "123456", 6);
  EXPECT_EQ(GrabPcmSample(sample, &c), 0);
  ASSERT_NE(c.pcmStore, nullptr);
  EXPECT_EQ(c.pcmCapacity, 4u + 0x100000);
  EXPECT_EQ(c.pcmSize, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.pcmStore), 9), "abc123456");
  FreeMemory(c.pcmStore);
  c.pcmStore = nullptr;
  c.pcmSize = 0;
  EXPECT_EQ(GrabPcmSample(sample, &c), 0);
  EXPECT_EQ(c.pcmSize, 0u);
  sample->Release();
}

// The two WAVE decoders agree on which PCM formats they take: 8 and 16 bits
// whose block align is channels x bytes. 24-bit PCM and a block align that
// does not fit are refused by both (the load then logs its usual line).
TEST_F(PcmConverterTest, BothWaveDecodersTakeAndRefuseTheSamePcmFormats) {
  struct Case {
    const char* name;
    Bytes file;
    bool taken;
  };
  Bytes data(600, 0x11);
  const Case cases[] = {
      {"16-bit stereo", Wave(2, 44100, 16, data), true},
      {"8-bit mono", Wave(1, 22050, 8, data), true},
      {"24-bit stereo", Wave(2, 44100, 24, data), false},
      {"24-bit mono, 16-byte fmt", Riff({Chunk("fmt ", Fmt(1, 1, 44100, 24, 3)), Chunk("data", data)}), false},
      {"block align 65535", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16, 65535, 176400, 0)), Chunk("data", data)}),
       false},
      {"block align 65535, 16-byte fmt", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16, 65535, 176400)), Chunk("data", data)}),
       false},
      {"32-bit stereo", Wave(2, 44100, 32, data), false},
  };
  // Bit 0 off: WAVE PCM only (the rest masked); bit 0 on: WAVE ACM only.
  for (int mask : {~1, ~2}) {
    SetPcmConverterMask(mask);
    for (const Case& c : cases) {
      Opened o;
      Open(c.file, &o);
      EXPECT_EQ(o.result, c.taken ? 0 : -1) << c.name << " with mask " << mask;
      if (o.result == 0) {
        EXPECT_EQ(o.conv.kind, mask == ~1 ? PCM_KIND_WAVE : PCM_KIND_ACM) << c.name;
      }
    }
  }
}

}  // namespace

namespace {

// A seek past the end of the data lands at the end on the sources that seek
// in place (PCM read directly, Ogg Vorbis, MPEG audio through the filter
// graph), as it does through ACM, by a sample as by more: the converter is at its end, nothing
// plays after it (not the rest of the data from where it stood before), and
// a seek from there to a few samples before the end plays those samples,
// though they lie within 16 bytes of where it stands.
TEST_F(PcmConverterTest, ASeekPastTheEndLandsAtTheEndOnEverySource) {
  std::vector<int> samples;
  for (int i = 0; i < 100; ++i) samples.push_back(i * 100 - 5000);
  int frames = 0;
  const struct {
    const char* what;
    Bytes file;
    int mask;
    int kind;
  } cases[] = {{"PCM", Wave(1, 22050, 16, Pcm16(samples)), 0, PCM_KIND_WAVE},
               {"Ogg Vorbis", EncodeOgg(4410), 0, PCM_KIND_OGG},
               {"MPEG audio through the graph", EncodeMp3(1, &frames), 8, PCM_KIND_MP3_GRAPH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetPcmConverterMask(c.mask);
    Opened o;
    Open(c.file, &o);
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.conv.kind, c.kind);
    const Bytes all = ReadAll(&o.conv);
    const int align = o.conv.outputFormat.nBlockAlign;
    const int end = static_cast<int>(all.size()) / align;
    ASSERT_GT(end, 8);
    // Partly played, then past the end by one sample and by two.
    for (int past : {1, 2}) {
      SeekPcmConverter(&o.conv, 0);
      Bytes part(40);
      ASSERT_EQ(RunPcmConverter(&o.conv, part.data(), 40), 40);
      EXPECT_EQ(SeekPcmConverter(&o.conv, end + past), 0);
      EXPECT_EQ(o.conv.position, end * align) << past;
      EXPECT_EQ(o.conv.endFlag, 1) << past;
      EXPECT_EQ(ReadAll(&o.conv), Bytes()) << past;
    }
    // Past the end, then four samples back from it.
    SeekPcmConverter(&o.conv, 0);
    SeekPcmConverter(&o.conv, end + 2);
    SeekPcmConverter(&o.conv, end - 4);
    EXPECT_EQ(ReadAll(&o.conv), Bytes(all.end() - 4 * align, all.end()));
    SeekPcmConverter(&o.conv, 0);
    EXPECT_EQ(ReadAll(&o.conv), all);
  }
  SetPcmConverterMask(0);
}

}  // namespace

namespace {

// MPEG audio of a kind: 0.3 s of a tone made by LAME, with its info frame
// (a frame of silence, as every road plays it) when asked.
struct Mp3Piece {
  Bytes bytes;
  int frames = 0;  // all of them, the info frame too
  int samplesPerFrame = 0;
};
Mp3Piece EncodeMp3Piece(int rate, int channels, bool vbr, bool infoFrame) {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, rate);
  lame_set_out_samplerate(gf, rate);
  lame_set_num_channels(gf, channels);
  lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
  if (vbr) {
    lame_set_VBR(gf, vbr_default);
  } else {
    lame_set_brate(gf, rate < 32000 ? 32 : 128);
  }
  lame_set_bWriteVbrTag(gf, infoFrame ? 1 : 0);
  lame_init_params(gf);
  const int n = rate * 3 / 10;
  std::vector<short> pcm(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<short>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
  Bytes out(static_cast<std::size_t>(n) * 2 + 16384);
  int a = channels == 1 ? lame_encode_buffer(gf, pcm.data(), nullptr, n, out.data(), static_cast<int>(out.size()))
                        : lame_encode_buffer_interleaved(gf, pcm.data(), n, out.data(), static_cast<int>(out.size()));
  int b = lame_encode_flush(gf, out.data() + a, static_cast<int>(out.size()) - a);
  out.resize(static_cast<std::size_t>(a + b));
  if (infoFrame) {
    // The stream starts with a stand-in of the info frame's size.
    std::uint8_t tag[2880];
    const std::size_t t = lame_get_lametag_frame(gf, tag, sizeof tag);
    std::copy(tag, tag + t, out.begin());
  }
  Mp3Piece piece;
  piece.bytes = out;
  piece.frames = lame_get_frameNum(gf) + (infoFrame ? 1 : 0);
  piece.samplesPerFrame = rate < 32000 ? 576 : 1152;
  lame_close(gf);
  return piece;
}

struct RoadAnswer {
  int result = -1;
  int length = 0;  // bytes, as the converter reports it
  int played = 0;  // bytes the whole conversion gave
  WAVEFORMATEX format{};
};
RoadAnswer AskRoad(const Bytes& file, int mask) {
  SetPcmConverterMask(mask);
  Opened o;
  Open(file, &o);
  RoadAnswer a;
  a.result = o.result;
  if (o.result != 0) return a;
  a.length = GetPcmConverterLength(&o.conv);
  void* pcm = nullptr;
  ConvertAllToPcm(&o.conv, &a.format, &pcm, &a.played);
  FreeMemory(pcm);
  return a;
}

// The length IMediaSeeking gives for the file rendered by path, in samples
// at `rate`, or -1 when the graph takes no such file.
std::int64_t GraphSamples(const Bytes& file, const std::string& path, int rate) {
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  IGraphBuilder* graph = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))))
    return -2;
  const std::u16string wide(path.begin(), path.end());
  std::int64_t samples = -1;
  if (SUCCEEDED(graph->RenderFile(wide.c_str(), nullptr))) {
    IMediaSeeking* seeking = nullptr;
    LONGLONG duration = 0;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
      if (SUCCEEDED(seeking->GetDuration(&duration))) samples = (duration * rate + 5000000) / 10000000;
      seeking->Release();
    }
  }
  graph->Release();
  return samples;
}

// One file, one length, whichever road opens it: ACM, the filter graph
// behind a memory reader, and the graph's own file source agree to the
// sample on what the file holds, and each plays exactly the length it
// reports. Files are made of pieces: MPEG audio made by LAME (constant and
// variable bit rates, with and without an info frame, and pieces of
// another rate and layout, which the first frame's kind leaves out), junk,
// runs of bare frame headers, frames cut short, whole frames that decode
// to nothing, an ID3v2 tag before and a TAG block after. A file with no
// frame in it (800 KB of bare headers among them) is refused by every road.
TEST_F(PcmConverterTest, MpegAudioGivesOneLengthOnEveryRoad) {
  const Mp3Piece kinds[] = {EncodeMp3Piece(44100, 2, false, false), EncodeMp3Piece(44100, 2, true, true),
                            EncodeMp3Piece(44100, 2, false, true), EncodeMp3Piece(24000, 1, false, false)};
  const int kKindOf[] = {0, 0, 0, 1};  // pieces of one kind: 44.1 kHz stereo, 24 kHz mono
  Bytes bare;  // headers of 417-byte mono frames, 4 bytes apart: no two chain
  for (int i = 0; i < 500; ++i) bare.insert(bare.end(), {0xFF, 0xFB, 0x90, 0xC4});
  std::mt19937 random(73);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    Bytes file;
    if (random() % 3 == 0) {
      Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 44};  // 172 bytes after the header
      id3.resize(182, 0);
      file = id3;
    }
    int kind = -1;
    std::int64_t expected = 0;  // samples of the frames of the first kind
    const int pieces = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < pieces; ++p) {
      const int what = static_cast<int>(random() % 8);
      if (what < 4) {
        const Mp3Piece& m = kinds[what];
        file.insert(file.end(), m.bytes.begin(), m.bytes.end());
        if (kind < 0) kind = kKindOf[what];
        if (kind == kKindOf[what]) expected += static_cast<std::int64_t>(m.frames) * m.samplesPerFrame;
      } else if (what == 4) {
        const std::size_t n = random() % 3000;
        for (std::size_t i = 0; i < n; ++i) file.push_back(static_cast<std::uint8_t>(random() % 4 == 0 ? 0xFF : random()));
      } else if (what == 7) {
        // Five whole frames of the first kind that no decoder makes sound of.
        for (int i = 0; i < 5; ++i) {
          file.insert(file.end(), {0xFF, 0xFB, 0x90, 0x64});
          file.insert(file.end(), 413, 0xFF);
        }
        if (kind < 0) kind = 0;
        if (kind == 0) expected += 5 * 1152;
      } else if (what == 5) {
        file.insert(file.end(), bare.begin(), bare.end());
      } else {
        // A 384-byte frame of a kind of its own, cut short.
        file.insert(file.end(), {0xFF, 0xFB, 0x94, 0x64});
        file.insert(file.end(), 196, 0);
      }
    }
    if (random() % 3 == 0) {
      Bytes tag(128, 0xFF);
      std::memcpy(tag.data(), "TAG", 3);
      file.insert(file.end(), tag.begin(), tag.end());
    }
    if (file.size() <= 128) file.insert(file.end(), bare.begin(), bare.end());
    if (round == 0) {
      // 800 KB of bare headers of 128 kbit/s stereo frames.
      file.clear();
      for (int i = 0; i < 200000; ++i) file.insert(file.end(), {0xFF, 0xFB, 0x90, 0x64});
      expected = 0;
    }

    const RoadAnswer acm = AskRoad(file, 16);
    const RoadAnswer graph = AskRoad(file, 8);
    const std::int64_t byPath = GraphSamples(file, dir_ + "/sound.mp3", kind == 1 ? 24000 : 44100);
    if (expected == 0) {
      EXPECT_EQ(acm.result, -1);
      EXPECT_EQ(graph.result, -1);
      EXPECT_EQ(byPath, -1);
      continue;
    }
    ASSERT_EQ(acm.result, 0);
    ASSERT_EQ(graph.result, 0);
    const int align = acm.format.nBlockAlign;
    EXPECT_EQ(acm.format.nSamplesPerSec, kind == 1 ? 24000u : 44100u);
    EXPECT_EQ(acm.format.nChannels, kind == 1 ? 1 : 2);
    EXPECT_EQ(graph.format.nSamplesPerSec, acm.format.nSamplesPerSec);
    EXPECT_EQ(graph.format.nBlockAlign, align);
    EXPECT_EQ(acm.length, expected * align);
    EXPECT_EQ(acm.played, acm.length);
    EXPECT_EQ(graph.length, acm.length);
    EXPECT_EQ(graph.played, acm.length);
    // The file source takes what FFmpeg finds to be MPEG audio: a file that
    // starts with its frames or a tag is.
    if (byPath >= 0 || file[0] == 'I' || file[0] == 0xFF) {
      EXPECT_EQ(byPath, expected);
    }
  }
  SetPcmConverterMask(0);
}

}  // namespace

namespace {

// Taggers may leave several ID3v2 tags one after another before the frames;
// a tag's binary payload (a picture, private data) can hold bytes that look
// like frames of some other kind. The frames after the tags are the sound,
// on every road.
TEST_F(PcmConverterTest, MpegAudioAfterSeveralTagsPlaysWhole) {
  const Mp3Piece song = EncodeMp3Piece(44100, 2, false, false);
  const std::int64_t expected = static_cast<std::int64_t>(song.frames) * song.samplesPerFrame;
  // Two 24-byte frames of 24 kHz mono, chained, inside a tag's payload.
  Bytes lookalike;
  for (int i = 0; i < 2; ++i) {
    lookalike.insert(lookalike.end(), {0xFF, 0xF3, 0x14, 0xC4});
    lookalike.resize(lookalike.size() + 20, 0x55);
  }
  auto tagOf = [](const Bytes& payload, int version, bool footer) {
    Bytes t = {'I', 'D', '3', static_cast<std::uint8_t>(version), 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
    const std::size_t n = payload.size();
    t.insert(t.end(), {static_cast<std::uint8_t>((n >> 21) & 0x7F), static_cast<std::uint8_t>((n >> 14) & 0x7F),
                       static_cast<std::uint8_t>((n >> 7) & 0x7F), static_cast<std::uint8_t>(n & 0x7F)});
    t.insert(t.end(), payload.begin(), payload.end());
    if (footer) {
      t.insert(t.end(), {'3', 'D', 'I'});
      t.insert(t.end(), t.begin() + 3, t.begin() + 10);
    }
    return t;
  };
  Bytes payload(300, 0);
  payload.insert(payload.begin() + 100, lookalike.begin(), lookalike.end());
  struct Case {
    int tags;
    int version;
    bool footer;
  };
  for (const Case c : {Case{2, 3, false}, Case{3, 4, true}, Case{2, 4, false}}) {
    SCOPED_TRACE(c.tags * 100 + c.version * 10 + c.footer);
    Bytes file = tagOf(Bytes(50, 0), c.version, c.footer);
    for (int i = 1; i < c.tags; ++i) {
      const Bytes t = tagOf(payload, c.version, c.footer);
      file.insert(file.end(), t.begin(), t.end());
    }
    file.insert(file.end(), song.bytes.begin(), song.bytes.end());
    const RoadAnswer acm = AskRoad(file, 16);
    const RoadAnswer graph = AskRoad(file, 8);
    ASSERT_EQ(acm.result, 0);
    ASSERT_EQ(graph.result, 0);
    EXPECT_EQ(acm.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(graph.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(acm.length, expected * 4);
    EXPECT_EQ(acm.played, acm.length);
    EXPECT_EQ(graph.length, acm.length);
    EXPECT_EQ(graph.played, acm.length);
    EXPECT_EQ(GraphSamples(file, dir_ + "/tagged.mp3", 44100), expected);
  }
  SetPcmConverterMask(0);
}

}  // namespace

namespace {

// After the first tag, "ID3" starts a further tag only where its header is
// one (version and revision below 0xFF, size bytes below 0x80); other such
// bytes are data the walk passes over, and the song after them plays whole
// on every road. Further tags that are well formed, of any version and
// empty ones among them, are passed over.
TEST_F(PcmConverterTest, OnlyWellFormedTagsFollowTheFirst) {
  const Mp3Piece song = EncodeMp3Piece(44100, 2, false, false);
  const std::int64_t expected = static_cast<std::int64_t>(song.frames) * song.samplesPerFrame;
  auto header = [](std::uint8_t version, std::uint8_t revision, std::array<std::uint8_t, 4> size) {
    return Bytes{'I', 'D', '3', version, revision, 0, size[0], size[1], size[2], size[3]};
  };
  struct Case {
    const char* name;
    Bytes second;
  };
  const Case cases[] = {
      {"size bytes all 0xFF (0x0FFFFFFF once masked, past the end)", header(4, 0, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"size bytes 80 80 80 85 (5 once masked, into the first frame)", header(3, 0, {0x80, 0x80, 0x80, 0x85})},
      {"version 0xFF", header(0xFF, 0, {0, 0, 0, 5})},
      {"revision 0xFF", header(3, 0xFF, {0, 0, 0, 5})},
      {"well formed, empty", header(3, 0, {0, 0, 0, 0})},
      {"well formed, version 2, with 20 bytes", [&] {
         Bytes b = header(2, 0, {0, 0, 0, 20});
         b.resize(b.size() + 20, 0xFF);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = header(3, 0, {0, 0, 0, 50});
    file.resize(file.size() + 50, 0);
    file.insert(file.end(), c.second.begin(), c.second.end());
    file.insert(file.end(), song.bytes.begin(), song.bytes.end());
    const RoadAnswer acm = AskRoad(file, 16);
    const RoadAnswer graph = AskRoad(file, 8);
    ASSERT_EQ(acm.result, 0);
    ASSERT_EQ(graph.result, 0);
    EXPECT_EQ(acm.length, expected * 4);
    EXPECT_EQ(graph.length, acm.length);
    EXPECT_EQ(GraphSamples(file, dir_ + "/second.mp3", 44100), expected);
  }
  SetPcmConverterMask(0);
}

// Ogg pages whose Vorbis headers the decoder cannot take (a version it does
// not know, no channels, a second header not named Vorbis) are no Ogg
// Vorbis: the MPEG decoders are asked after it and take the MPEG audio
// stored before the pages. A Vorbis stream whose headers are whole but
// whose page of sound fails its checksum is damaged Ogg Vorbis, asked of no
// other decoder.
TEST_F(PcmConverterTest, OggPagesWithBadVorbisHeadersAreLeftToTheMpegDecoders) {
  int frames = 0;
  const Bytes mp3 = EncodeMp3(1, &frames);
  const Bytes ogg = EncodeOgg(44100);
  const auto pages = test_support::OggPages(ogg);
  ASSERT_GE(pages.size(), 3u);
  struct Case {
    const char* name;
    std::size_t page, at;  // the byte changed: at into the page's body
    std::uint8_t value;
    bool checksumKept;  // the page's checksum made to match again
    bool mpeg;          // the MPEG audio is played
  };
  const Case cases[] = {
      {"a Vorbis version other than 0", 0, 7, 1, true, true},
      {"an identification of no channels", 0, 11, 0, true, true},
      {"a second header not named Vorbis", 1, 1, 'V', true, true},
      {"a page of sound failing its checksum", 2, 20, 0x5A, false, false},
  };
  SetPcmConverterMask(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = ogg;
    const auto [at, size] = pages[c.page];
    const std::size_t body = at + 27 + damaged[at + 26];
    ASSERT_NE(damaged[body + c.at], c.value);
    damaged[body + c.at] = c.value;
    if (c.checksumKept) test_support::SetOggGranule(damaged, at, size, test_support::OggGranule(damaged, at));
    Bytes file = mp3;
    file.insert(file.end(), damaged.begin(), damaged.end());
    Opened o;
    Open(file, &o);
    if (!c.mpeg) {
      EXPECT_EQ(o.result, -1);
      continue;
    }
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.conv.kind, PCM_KIND_ACM);
    EXPECT_EQ(o.conv.totalSamples, frames * 1152);
  }
}

}  // namespace
