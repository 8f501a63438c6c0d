// Ogg Vorbis and MPEG audio decoded through Tarvo's PCM converter, beside
// libvorbisfile and libmpg123 called directly on the same data. Counters:
// "x_realtime" is seconds of sound decoded per second of time.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <mpg123.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/vorbis_memory.h"
#include "platform/ogg_pages.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "support/ogg_shapes.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/core/system_state.h"
#include "tarvo/sound/sound_internal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kSeconds = 10;

float Tone(int i) { return 0.3f * std::sin(2 * 3.14159265f * 440.0f * i / 44100) *
                           (1.0f + 0.5f * std::sin(i * 0.0003f)); }

Bytes MakeOgg(int seconds) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, 44100, 0.4f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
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
  const int frames = 44100 * seconds;
  for (int at = 0; at < frames; at += 4096) {
    int n = std::min(4096, frames - at);
    float** buf = vorbis_analysis_buffer(&vd, n);
    for (int i = 0; i < n; ++i) buf[0][i] = buf[1][i] = Tone(at + i);
    vorbis_analysis_wrote(&vd, n);
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) put(og);
      }
    }
  }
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

Bytes MakeMp3() {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, 44100);
  lame_set_num_channels(gf, 2);
  lame_set_brate(gf, 128);
  lame_set_bWriteVbrTag(gf, 0);
  lame_init_params(gf);
  const int frames = 44100 * kSeconds;
  std::vector<short> pcm(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<short>(Tone(i) * 32767);
  Bytes out(static_cast<std::size_t>(frames) + 65536);
  int a = lame_encode_buffer_interleaved(gf, pcm.data(), frames, out.data(), static_cast<int>(out.size()));
  int b = lame_encode_flush(gf, out.data() + a, static_cast<int>(out.size()) - a);
  out.resize(static_cast<std::size_t>(a + b));
  lame_close(gf);
  return out;
}

const Bytes& Ogg() {
  static Bytes b = MakeOgg(kSeconds);
  return b;
}
// Three minutes of stereo: a piece of music, opened for streaming.
const Bytes& LongOgg() {
  static Bytes b = MakeOgg(180);
  return b;
}
const Bytes& Mp3() {
  static Bytes b = MakeMp3();
  return b;
}

void StartSound() {
  static bool started = false;
  if (started) return;
  started = true;
  platform::testing::UseHeadless();
  CoInitialize(nullptr);
  g_system.processorCount = 1;
  StartSoundSystem();
}

void ThroughConverter(benchmark::State& state, const Bytes& file) {
  StartSound();
  std::vector<std::uint8_t> out(65536);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    MemoryStream* ms = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
    DataStream ds{*GetMemoryStreamFunctions(), ms};
    PcmConverter c;
    if (SetupPcmConverter(&ds, &c) != 0) {
      state.SkipWithError("not converted");
      CloseMemoryStream(ms);
      return;
    }
    int n;
    while ((n = RunPcmConverter(&c, out.data(), static_cast<int>(out.size()))) > 0) bytes += n;
    EndPcmConverter(&c);
    CloseMemoryStream(ms);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(bytes) / 176400.0, benchmark::Counter::kIsRate);
}

void OggThroughConverter(benchmark::State& state) { ThroughConverter(state, Ogg()); }

// Ten minutes of stereo.
const Bytes& LongerOgg() {
  static Bytes b = MakeOgg(600);
  return b;
}

// The long stream with bytes or streams beside its sound: 960 KB of false
// captures between the headers and the sound (1) or between two pages of
// sound (2), or 160,000 empty streams beside it (3).
const Bytes& LongOggWith(int what) {
  static Bytes made[4];
  Bytes& b = made[what];
  if (!b.empty()) return b;
  b = LongOgg();
  if (what == 0) return b;
  std::vector<std::size_t> pages;
  for (std::size_t at = 0; at + 27 <= b.size();) {
    std::size_t size = 27u + b[at + 26];
    for (int i = 0; i < b[at + 26]; ++i) size += b[at + 27 + i];
    pages.push_back(at);
    at += size;
  }
  Bytes insert;
  if (what == 3) {
    for (std::uint32_t serial = 1000; serial < 161000; ++serial) {
      unsigned char header[27] = {'O', 'g', 'g', 'S', 0, 0x06};
      for (int i = 0; i < 4; ++i) header[14 + i] = static_cast<unsigned char>(serial >> (8 * i));
      ogg_page page{header, 27, nullptr, 0};
      ogg_page_checksum_set(&page);
      insert.insert(insert.end(), header, header + 27);
    }
  } else {
    while (insert.size() < 960 * 1024) insert.insert(insert.end(), {'O', 'g', 'g', 'S'});
  }
  const std::size_t at = what == 1 ? pages[2] : what == 2 ? pages[pages.size() / 2] : pages[1];
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
  return b;
}

// Opening alone (what a stream load mode or a movie pays before its first
// block), then closing: three (180) or ten (600) minutes, or three with
// bytes or streams beside the sound (Arg 1-3 of LongOggWith). Bytes per
// second over the whole file: the open's cost per byte it passes.
void OggOpen(benchmark::State& state, const Bytes& file) {
  StartSound();
  for (auto _ : state) {
    MemoryStream* ms = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
    DataStream ds{*GetMemoryStreamFunctions(), ms};
    PcmConverter c;
    if (SetupPcmConverter(&ds, &c) != 0) {
      state.SkipWithError("not converted");
      CloseMemoryStream(ms);
      return;
    }
    EndPcmConverter(&c);
    CloseMemoryStream(ms);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
void OggOpenLong(benchmark::State& state) { OggOpen(state, state.range(0) == 600 ? LongerOgg() : LongOgg()); }
void OggOpenLongBeside(benchmark::State& state) { OggOpen(state, LongOggWith(static_cast<int>(state.range(0)))); }

// The plain page walk over a long stream held in memory, beside zlib's
// crc32 over the same bytes: the walk sums each page once.
void OggWalkLong(benchmark::State& state) {
  const Bytes& file = LongOgg();
  for (auto _ : state) {
    platform::audio::OggPageWalk walk;
    benchmark::DoNotOptimize(walk.Feed(file.data(), file.size()) && walk.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
void ZlibCrc32(benchmark::State& state) {
  const Bytes& file = LongOgg();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0, file.data(), static_cast<uInt>(file.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}

// The page walk every Ogg load runs first, over a stream followed by 1 MB
// of capture patterns ("OggS" again and again, or each followed by a
// segment table of 255s): each states a page its bytes are not, and must
// be told from one without summing its whole stated body.
void OggWalkDenseCaptures(benchmark::State& state) {
  Bytes file = Ogg();
  const std::size_t clean = file.size();
  while (file.size() < clean + (std::size_t{1} << 20)) {
    file.insert(file.end(), {'O', 'g', 'g', 'S'});
    if (state.range(0) == 1) file.insert(file.end(), 28, 0xFF);
  }
  for (auto _ : state) {
    platform::audio::OggPageWalk walk(true);
    benchmark::DoNotOptimize(walk.Feed(file.data(), file.size()) && walk.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}

// A link of one page (its headers and 500 frames of sound), then `count`
// streams whose one page holds only a copy of a Vorbis identification
// header (with `junk`, followed by two packets of 20 bytes where the other
// headers belong), then an ordinary link of a second.
Bytes OnePageLinkThenIdentifications(int count, bool junk = false) {
  Bytes out = test_support::OggOnePageLink(500, 2);
  const Bytes& link = Ogg();
  const std::size_t first = 27u + link[26] + link[27];  // its identification header alone
  for (int i = 0; i < count; ++i) {
    Bytes p(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(first));
    const auto serial = static_cast<std::uint32_t>(9000 + i);
    for (int b = 0; b < 4; ++b) p[14 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(serial >> (8 * b));
    p[5] = 0x06;
    long lacing = 1;
    if (junk) {
      p[26] = 3;
      p.insert(p.begin() + 28, {20, 20});
      p.insert(p.end(), 40, 0x55);
      lacing = 3;
    }
    ogg_page page{p.data(), 27 + lacing, p.data() + 27 + lacing, static_cast<long>(p.size()) - 27 - lacing};
    ogg_page_checksum_set(&page);
    out.insert(out.end(), p.begin(), p.end());
  }
  out.insert(out.end(), link.begin(), link.end());
  return out;
}

// The converter's open of such a file (Arg: the count of streams), which
// it must refuse: CPU time and bytes per second over the file.
// Arg 2 (0 or 1): the identification headers alone, or each followed by
// two packets of junk.
void OggRefuseIdentificationsAfterOnePageLink(benchmark::State& state) {
  StartSound();
  const Bytes file = OnePageLinkThenIdentifications(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    MemoryStream* ms = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
    DataStream ds{*GetMemoryStreamFunctions(), ms};
    PcmConverter c;
    if (SetupPcmConverter(&ds, &c) == 0) {
      state.SkipWithError("taken");
      EndPcmConverter(&c);
      CloseMemoryStream(ms);
      return;
    }
    CloseMemoryStream(ms);
  }
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}

// A Vorbis stream whose setup header states 256 books of 8,388,607
// entries each in 23 bits of ordered lengths (3,115 bytes; the decoder's
// header reader would spend seconds and gigabytes on it), or 256 books of
// 65,536 entries in 15 dimensions (each within the largest book taken,
// together past the budget), after its honest identification and comment
// headers, on two pages.
Bytes CostlySetupStream(std::uint32_t serial, bool largest, std::size_t padding = 0) {
  Bytes bits;
  std::uint64_t at = 0;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, ++at) {
      if (at % 8 == 0) bits.push_back(0);
      if ((v >> i) & 1) bits.back() = static_cast<std::uint8_t>(bits.back() | 1u << (at % 8));
    }
  };
  const std::uint32_t entries = largest ? 8388607 : 65536;
  put(255, 8);
  for (int b = 0; b < 256; ++b) {
    put(0x564342, 24);
    put(largest ? 1 : 15, 16);
    put(entries, 24);
    put(1, 1);                      // ordered
    put(largest ? 22 : 15, 5);      // length 23 (16)
    put(entries, largest ? 23 : 17);  // one run of every entry
    put(0, 4);
  }
  Bytes setup = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  setup.insert(setup.end(), bits.begin(), bits.end());
  setup.resize(setup.size() + padding, 0);
  auto headers = test_support::OggFirstPackets(Ogg(), 2);
  headers.push_back(setup);
  // Paged by the Ogg library: a padded setup runs over many pages.
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));
  Bytes out;
  for (long k = 0; k < 3; ++k) {
    ogg_packet packet{headers[static_cast<std::size_t>(k)].data(), static_cast<long>(headers[static_cast<std::size_t>(k)].size()),
                      k == 0, k == 2, 0, k};
    ogg_stream_packetin(&os, &packet);
    ogg_page page;
    while (k != 1 && ogg_stream_flush(&os, &page)) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  }
  ogg_stream_clear(&os);
  return out;
}

// Arg 0 (shape): 0 the costly stream alone; 1 eight of them beside a link
// of one page (the reader is given them); 2 eight beside ten seconds of
// sound (passed over by the reader, and so by the walk: taken); 3 a chain
// of the ten seconds and a costly link; 4 the costly stream with its setup
// padded to 1 MB (bytes after the books buy nothing). Arg 1: 8,388,607
// entries a book (1) or books past the budget (0). The converter's open:
// CPU time.
Bytes CostlySetupFile(int shape, bool largest) {
  if (shape == 0) return CostlySetupStream(77, largest);
  if (shape == 4) return CostlySetupStream(77, largest, std::size_t{1} << 20);
  Bytes firsts, rests;
  for (int i = 0; i < 8; ++i) {
    const Bytes s = CostlySetupStream(static_cast<std::uint32_t>(500 + i), largest);
    const auto pages = test_support::OggPages(s);
    firsts.insert(firsts.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pages[1].first));
    rests.insert(rests.end(), s.begin() + static_cast<std::ptrdiff_t>(pages[1].first), s.end());
  }
  if (shape == 1) {
    Bytes out = test_support::OggOnePageLink(500, 2, false);
    out.insert(out.end(), firsts.begin(), firsts.end());
    out.insert(out.end(), rests.begin(), rests.end());
    return out;
  }
  const Bytes& sound = Ogg();
  if (shape == 3) {
    Bytes out = sound;
    const Bytes link = CostlySetupStream(77, largest);
    out.insert(out.end(), link.begin(), link.end());
    return out;
  }
  const auto pages = test_support::OggPages(sound);
  Bytes out(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(pages[1].first));
  out.insert(out.end(), firsts.begin(), firsts.end());
  out.insert(out.end(), sound.begin() + static_cast<std::ptrdiff_t>(pages[1].first), sound.end());
  out.insert(out.end(), rests.begin(), rests.end());
  return out;
}

void OggCostlySetup(benchmark::State& state) {
  StartSound();
  const Bytes file = CostlySetupFile(static_cast<int>(state.range(0)), state.range(1) != 0);
  const bool taken = state.range(0) == 2;
  for (auto _ : state) {
    MemoryStream* ms = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
    DataStream ds{*GetMemoryStreamFunctions(), ms};
    PcmConverter c;
    const bool opened = SetupPcmConverter(&ds, &c) == 0;
    if (opened) EndPcmConverter(&c);
    CloseMemoryStream(ms);
    if (opened != taken) {
      state.SkipWithError(taken ? "refused" : "taken");
      return;
    }
  }
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024;
}

// A Vorbis link whose setup costs the most one setup may (two books of
// dense lengths, whose bits pay for it past the file's base, and a lattice
// book of 65,536 entries in 12 dimensions), on two pages.
Bytes SetupAtTheBound(std::uint32_t serial) {
  Bytes bits;
  std::uint64_t at = 0;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, ++at) {
      if (at % 8 == 0) bits.push_back(0);
      if ((v >> i) & 1) bits.back() = static_cast<std::uint8_t>(bits.back() | 1u << (at % 8));
    }
  };
  put(2, 8);
  for (int b = 0; b < 2; ++b) {
    put(0x564342, 24);
    put(1, 16);
    put(32768, 24);
    put(0, 2);
    for (int e = 0; e < 32768; ++e) put(14, 5);
    put(0, 4);
  }
  put(0x564342, 24);
  put(12, 16);
  put(65536, 24);
  put(1, 1);
  put(15, 5);
  put(65536, 17);
  put(1, 4);
  put(0x60000000, 32);
  put(0x60100000, 32);
  put(3, 4);
  put(0, 1);
  put(0, 8);  // two values a dimension
  // One time, floor and residue, mapping and mode.
  put(0, 6), put(0, 16), put(0, 6), put(1, 16), put(0, 5), put(0, 2), put(8, 4);
  put(0, 6), put(2, 16), put(0, 24), put(256, 24), put(15, 24), put(0, 6), put(0, 8), put(0, 4);
  put(0, 6), put(0, 16), put(0, 4), put(0, 24), put(0, 6), put(0, 41), put(1, 1);
  Bytes setup = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  setup.insert(setup.end(), bits.begin(), bits.end());
  auto headers = test_support::OggFirstPackets(Ogg(), 2);
  headers.push_back(setup);
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));
  Bytes out;
  for (long k = 0; k < 3; ++k) {
    ogg_packet packet{headers[static_cast<std::size_t>(k)].data(), static_cast<long>(headers[static_cast<std::size_t>(k)].size()),
                      k == 0, k == 2, 0, k};
    ogg_stream_packetin(&os, &packet);
    ogg_page page;
    while (k != 1 && ogg_stream_flush(&os, &page)) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  }
  ogg_stream_clear(&os);
  return out;
}

// Ten seconds of sound, then links whose setups each cost the most one
// may, up to the argument's kilobytes: what the budget still takes. The
// page walk that counts the sound's frames (part of every open; it sets
// each link up, as the decoder does the link it plays): CPU time.
Bytes SetupsAtTheBound(std::size_t kb, std::uint32_t* links) {
  Bytes file = Ogg();
  std::uint32_t serial = 900;
  while (file.size() < kb * 1024) {
    const Bytes link = SetupAtTheBound(serial++);
    file.insert(file.end(), link.begin(), link.end());
  }
  *links = serial - 900;
  return file;
}

void OggSetupsAtTheBound(benchmark::State& state) {
  std::uint32_t links = 0;
  const Bytes file = SetupsAtTheBound(static_cast<std::size_t>(state.range(0)), &links);
  for (auto _ : state) {
    platform::audio::OggPageWalk walk(true);
    if (!walk.Feed(file.data(), file.size()) || !walk.Finish()) {
      state.SkipWithError(walk.Error().c_str());
      return;
    }
  }
  state.counters["links"] = links;
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024;
}

// The same chains opened whole (taken or refused): arg 1 0 Tarvo's
// converter, 1 the memory reader behind Wavrel. CPU time.
// Opens `file` once through the memory reader (Wavrel's road) or through
// Tarvo's converter: 1 when it is taken.
int OpenOnce(const Bytes& file, bool memoryReader) {
  if (memoryReader) {
    platform::audio::VorbisMemoryReader reader;
    std::string error;
    return reader.Open(file.data(), file.size(), &error) ? 1 : 0;
  }
  MemoryStream* ms = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
  DataStream ds{*GetMemoryStreamFunctions(), ms};
  PcmConverter c;
  const int taken = SetupPcmConverter(&ds, &c) == 0;
  if (taken) EndPcmConverter(&c);
  CloseMemoryStream(ms);
  return taken;
}

void OggSetupsAtTheBoundOpen(benchmark::State& state) {
  StartSound();
  std::uint32_t links = 0;
  const Bytes file = SetupsAtTheBound(static_cast<std::size_t>(state.range(0)), &links);
  int taken = 0;
  for (auto _ : state) taken = OpenOnce(file, state.range(1) == 1);
  state.counters["taken"] = taken;
  state.counters["links"] = links;
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024;
}

// A link of one page (ended or not), then streams of one page each holding
// three whole headers the decoder reads (the smallest setup header), with
// or without four one-byte packets of sound, up to about 1 MB: beside one
// another in one link, or each closing its own link. Arg 0: 0 beside, 1
// successive links; arg 1: the packets of sound; arg 2: the first link
// ended; arg 3: 0 Tarvo's converter, 1 the memory reader behind Wavrel.
// An ordinary link follows them.
// The open (taken or refused): CPU time.
Bytes SmallSetupStreamsAfterOnePageLink(bool links, bool audio, bool firstEnded, std::size_t bytes) {
  Bytes out = test_support::OggOnePageLink(500, 2, firstEnded);
  const Bytes one = test_support::OggSmallSetupStreams(Ogg(), 9000, 1, links, audio);
  const int count = static_cast<int>((bytes - out.size() - 8192) / one.size());
  const Bytes many = test_support::OggSmallSetupStreams(Ogg(), 9000, count, links, audio);
  out.insert(out.end(), many.begin(), many.end());
  const Bytes last = test_support::EncodeTone(2, 44100, 4000, 0, 3);
  out.insert(out.end(), last.begin(), last.end());
  return out;
}

void OggSmallSetupStreams(benchmark::State& state) {
  StartSound();
  const Bytes file = SmallSetupStreamsAfterOnePageLink(state.range(0) != 0, state.range(1) != 0, state.range(2) != 0,
                                                       std::size_t{1} << 20);
  int taken = 0;
  for (auto _ : state) taken = OpenOnce(file, state.range(3) == 1);
  state.counters["taken"] = taken;
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024;
}

// A link of one page (ended or not), then streams of two pages beginning
// beside it (the identification header, then the other two headers and
// four one-byte packets of sound), up to about 1 MB, then an ordinary link.
// Arg 0: the first link ended; arg 1: 0 Tarvo's converter, 1 the memory
// reader behind Wavrel. The open (taken or refused): CPU time.
void OggTwoPageStreamsBesideOnePageLink(benchmark::State& state) {
  StartSound();
  Bytes file = test_support::OggOnePageLink(500, 2, state.range(0) != 0);
  const Bytes one = test_support::OggTwoPageSetupStreams(Ogg(), 9000, 1);
  const int count = static_cast<int>(((std::size_t{1} << 20) - file.size() - 8192) / one.size());
  const Bytes many = test_support::OggTwoPageSetupStreams(Ogg(), 9000, count);
  file.insert(file.end(), many.begin(), many.end());
  const Bytes last = test_support::EncodeTone(2, 44100, 4000, 0, 3);
  file.insert(file.end(), last.begin(), last.end());
  int taken = 0;
  for (auto _ : state) taken = OpenOnce(file, state.range(1) == 1);
  state.counters["taken"] = taken;
  state.counters["streams"] = count;
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024;
}

// A link, then links of three small pages each (the smallest setup, 384
// frames of silence), up to about 1 MB: a chain the decoder plays, whose
// open searches back a fixed stretch of the file for every link. Arg 0: 0
// Tarvo's converter, 1 the memory reader behind Wavrel. CPU time.
void OggManySmallLinks(benchmark::State& state) {
  StartSound();
  Bytes file = test_support::EncodeTone(2, 44100, 3000, 0, 1);
  const Bytes one = test_support::OggSmallSetupLinks(Ogg(), 9000, 1);
  const int count = static_cast<int>(((std::size_t{1} << 20) - file.size()) / one.size());
  const Bytes many = test_support::OggSmallSetupLinks(Ogg(), 9000, count);
  file.insert(file.end(), many.begin(), many.end());
  int taken = 0;
  for (auto _ : state) taken = OpenOnce(file, state.range(0) == 1);
  state.counters["taken"] = taken;
  state.counters["links"] = count + 1;
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024;
}

void Mp3ThroughConverter(benchmark::State& state) { ThroughConverter(state, Mp3()); }

struct MemFile {
  const Bytes* data;
  std::size_t at;
};
size_t MemRead(void* p, size_t size, size_t count, void* src) {
  auto* m = static_cast<MemFile*>(src);
  size_t n = std::min(size * count, m->data->size() - m->at);
  std::memcpy(p, m->data->data() + m->at, n);
  m->at += n;
  return size ? n / size : 0;
}
int MemSeek(void* src, ogg_int64_t off, int whence) {
  auto* m = static_cast<MemFile*>(src);
  std::int64_t t = whence == 0 ? off : whence == 1 ? static_cast<std::int64_t>(m->at) + off
                                                    : static_cast<std::int64_t>(m->data->size()) + off;
  if (t < 0 || t > static_cast<std::int64_t>(m->data->size())) return -1;
  m->at = static_cast<std::size_t>(t);
  return 0;
}
long MemTell(void* src) { return static_cast<long>(static_cast<MemFile*>(src)->at); }

void OggDirect(benchmark::State& state) {
  std::vector<char> out(4096);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    MemFile m{&Ogg(), 0};
    OggVorbis_File vf;
    ov_callbacks cb{&MemRead, &MemSeek, nullptr, &MemTell};
    ov_open_callbacks(&m, &vf, nullptr, 0, cb);
    ov_pcm_total(&vf, -1);
    long n;
    int link;
    while ((n = ov_read(&vf, out.data(), static_cast<int>(out.size()), 0, 2, 1, &link)) > 0) bytes += n;
    ov_clear(&vf);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(bytes) / 176400.0, benchmark::Counter::kIsRate);
}

void Mp3Direct(benchmark::State& state) {
  mpg123_init();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_open_feed(h);
    mpg123_feed(h, Mp3().data(), Mp3().size());
    unsigned char* audio;
    size_t n;
    off_t frame;
    int r;
    while ((r = mpg123_decode_frame(h, &frame, &audio, &n)) == MPG123_OK || r == MPG123_NEW_FORMAT)
      bytes += static_cast<std::int64_t>(n);
    mpg123_delete(h);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(bytes) / 176400.0, benchmark::Counter::kIsRate);
}

BENCHMARK(OggThroughConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(OggDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(OggOpenLong)->Arg(180)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(OggOpenLongBeside)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(OggWalkLong)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(OggWalkDenseCaptures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OggRefuseIdentificationsAfterOnePageLink)
    ->ArgsProduct({{500, 8000, 18000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OggCostlySetup)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OggSetupsAtTheBound)->Arg(0)->Arg(200)->Arg(1024)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OggSmallSetupStreams)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OggSetupsAtTheBoundOpen)
    ->ArgsProduct({{200, 1024}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OggTwoPageStreamsBesideOnePageLink)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OggManySmallLinks)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Mp3ThroughConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(Mp3Direct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
