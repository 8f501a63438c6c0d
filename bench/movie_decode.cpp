// A 640 x 480 Theora movie made at start: decoded and converted to 32-bit
// pixels through Tarvo's reader (decode thread plus conversion on the
// calling thread), beside libtheora's own decode of the same file without
// conversion. Counter "fps": frames per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "heap_peak.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/file_access.h"
#include "tarvo/sound/movie.h"
#include "tarvo/sound/sound.h"
#include "tarvo/sound/theora.h"
#include "tests/tarvo/sound/theora_movie.h"

namespace {

constexpr int kFrames = 60;

// MoviePath writes the 640 x 480 movie on its first call through a function-local static set by a
// lambda, and every later call returns the same path. The call in main after the benchmarks
// therefore makes the movie first if no benchmark has asked for it yet.
const std::string& MoviePath() {
  static const std::string path = [] {
    movie_test::TheoraMovieShape shape;
    shape.width = 640;
    shape.height = 480;
    shape.frames = kFrames;
    shape.keyEvery = 30;
    shape.textured = true;
    movie_test::OggBytes bytes = movie_test::MakeTheoraMovie(shape);
    // The process id in the name keeps the files of two runs on one machine apart.
    std::string p = "/tmp/bench_movie_decode_" + std::to_string(::getpid()) + ".ogv";
    // The unnamed ofstream is flushed and closed at the end of this full expression, so the file
    // is whole before its path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

void BM_ReaderDecodeAndConvert(benchmark::State& state) {
  FileHandle file = OpenEngineFile(MoviePath().c_str(), 0, 0, 0);
  // The reader is opened once, outside the timed loop, so its opening and indexing are not counted
  // in the per-frame time.
  TheoraReader* reader = OpenTheoraStream(GetFileFunctionTable(), file, 10);
  if (!reader) {
    state.SkipWithError("no reader");
    return;
  }
  std::int64_t frames = 0;
  for (auto _ : state) {
    SkipTheoraFrames(reader, 1);
    // DoNotOptimize on the result keeps the conversion from being dropped; each iteration advances
    // one frame and converts it.
    benchmark::DoNotOptimize(ConvertTheoraFrame(reader, 1, 0));
    ++frames;
  }
  // kIsRate divides the frame count by the elapsed time, and UseRealTime makes that wall-clock
  // time, so work on the decode thread is counted too.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  CloseTheoraStream(reader);
  CloseEngineFile(file);
}
BENCHMARK(BM_ReaderDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibtheoraDecodeOnly(benchmark::State& state) {
  // The whole file is read into memory once, so the timed loop below decodes without reading the
  // file.
  std::ifstream in(MoviePath(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::int64_t frames = 0;
  for (auto _ : state) {
    // Creating the sync state and copying the file into its buffer are paused, so only page and
    // packet handling and decoding are timed.
    state.PauseTiming();
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    theora_info info;
    theora_comment comment;
    theora_info_init(&info);
    theora_comment_init(&comment);
    ogg_stream_state stream;
    bool haveStream = false;
    theora_state decoder;
    bool decoding = false;
    int headers = 0;
    ogg_page page;
    ogg_packet packet;
    state.ResumeTiming();
    while (ogg_sync_pageout(&sync, &page) == 1) {
      // The stream takes the serial number of the first page; ogg_stream_pagein refuses pages of
      // any other serial.
      if (!haveStream) {
        ogg_stream_init(&stream, ogg_page_serialno(&page));
        haveStream = true;
      }
      ogg_stream_pagein(&stream, &page);
      while (ogg_stream_packetout(&stream, &packet) == 1) {
        // The first three packets are Theora's headers. The decoder is set up after the third, and
        // if that fails every later packet is skipped.
        if (headers < 3) {
          theora_decode_header(&info, &comment, &packet);
          if (++headers == 3) decoding = theora_decode_init(&decoder, &info) == 0;
          continue;
        }
        if (!decoding) continue;
        theora_decode_packetin(&decoder, &packet);
        yuv_buffer yuv;
        // The decoded planes are fetched without conversion; only the luma pointer is kept alive
        // for the optimiser.
        theora_decode_YUVout(&decoder, &yuv);
        benchmark::DoNotOptimize(yuv.y);
        ++frames;
      }
    }
    // Teardown is paused, and it clears only what was set up, as haveStream and decoding record.
    state.PauseTiming();
    if (decoding) theora_clear(&decoder);
    if (haveStream) ogg_stream_clear(&stream);
    theora_comment_clear(&comment);
    theora_info_clear(&info);
    ogg_sync_clear(&sync);
    state.ResumeTiming();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibtheoraDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the reader on a 60-picture 16 x 16 movie with sound that holds
// dense false captures ("OggS" again and again, each stating a page its
// bytes are not) or random bytes: Arg 0 where (0 before the first page, 1
// between the headers and the pictures, 2 mid-file, 3 after the last page),
// Arg 1 the bytes (960 KB or 10 MB), Arg 2 the kind (0 captures, 1 random).
// CPU time of the opening thread, which walks and indexes the file.
void BM_ReaderOpenAmidBytes(benchmark::State& state) {
  const int where = static_cast<int>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  movie_test::TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 60;
  shape.keyEvery = 10;
  shape.vorbis = true;
  movie_test::OggBytes movie = movie_test::MakeTheoraMovie(shape);
  std::vector<std::size_t> starts;
  // Each Ogg page has a 27-byte header whose byte 26 is the segment count, followed by that many
  // lacing bytes whose sum is the body length. For example, two segments of 255 and 10 make a page
  // of 27 + 2 + 265 = 294 bytes. The walk stops when fewer than 27 bytes remain.
  for (std::size_t at = 0; at + 27 <= movie.size();) {
    starts.push_back(at);
    std::size_t body = 0;
    for (int i = 0; i < movie[at + 26]; ++i) body += movie[at + 27 + i];
    at += 27 + movie[at + 26] + body;
  }
  std::size_t firstData = 0;
  // A header packet starts with a type byte followed by the codec name, hence body + 1. firstData
  // ends as the index of the first page that is not a Theora or Vorbis header.
  while (firstData < starts.size()) {
    const std::uint8_t* body = movie.data() + starts[firstData] + 27 + movie[starts[firstData] + 26];
    if (std::memcmp(body + 1, "theora", 6) != 0 && std::memcmp(body + 1, "vorbis", 6) != 0) break;
    ++firstData;
  }
  // For example, with firstData 3 and 21 pages, Arg 0 of 2 gives page (3 + 21) / 2 = 12. Arg 0 of
  // 3 gives index 21, which is past the last page and maps to the file's end below.
  const std::size_t page[] = {0, firstData, (firstData + starts.size()) / 2, starts.size()};
  const std::size_t at = page[where] < starts.size() ? starts[page[where]] : movie.size();
  movie_test::OggBytes junk;
  junk.reserve(size);
  // The capture pattern is repeated, and resize trims the last copy to the exact size.
  if (state.range(2) == 0) {
    while (junk.size() < size) junk.insert(junk.end(), {'O', 'g', 'g', 'S'});
    junk.resize(size);
  } else {
    // A linear congruential step with a fixed seed keeps the top byte of each state, so every run
    // gets the same bytes; the first four bytes are then overwritten with a capture pattern.
    std::uint32_t x = 88;
    junk.resize(size);
    for (auto& b : junk) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    std::memcpy(junk.data(), "OggS", 4);
  }
  // The junk goes in at a page boundary, so the movie's own pages stay intact on both sides.
  movie.insert(movie.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
  const std::string path = "/tmp/bench_movie_amid_" + std::to_string(::getpid()) + ".ogv";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  for (auto _ : state) {
    FileHandle file = OpenEngineFile(path.c_str(), 0, 0, 0);
    TheoraReader* reader = OpenTheoraStream(GetFileFunctionTable(), file, 10);
    // A frame count other than 60 means the junk hid some pictures from the reader.
    if (!reader || reader->frameCount != 60) {
      state.SkipWithError("the movie did not open whole");
      if (reader) CloseTheoraStream(reader);
      CloseEngineFile(file);
      break;
    }
    CloseTheoraStream(reader);
    CloseEngineFile(file);
  }
  std::remove(path.c_str());
  // The bytes processed per open are the whole file, junk included.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(movie.size()));
}
// Opening the reader on a movie of 1 MB whose pictures are empty packets,
// 255 a page (each an unchanged frame): the most frames a megabyte holds.
void BM_ReaderOpenEmptyFrames(benchmark::State& state) {
  movie_test::TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 1;
  const movie_test::OggBytes one = movie_test::MakeTheoraMovie(shape);
  // Its header pages: all but the last page (the one frame's).
  movie_test::OggBytes movie;
  long pages = 0;
  for (std::size_t at = 0; at + 27 <= one.size();) {
    std::size_t body = 0;
    for (int i = 0; i < one[at + 26]; ++i) body += one[at + 27 + i];
    const std::size_t size = 27 + one[at + 26] + body;
    // The page that reaches the end of the one-frame movie is its only picture page, and it is
    // left out.
    if (at + size >= one.size()) break;
    movie.insert(movie.end(), one.begin() + static_cast<std::ptrdiff_t>(at),
                 one.begin() + static_cast<std::ptrdiff_t>(at + size));
    ++pages;
    at += size;
  }
  // 255 zero lacing values make 255 empty packets on one page. Each added page is 27 + 255 = 282
  // bytes, so roughly 3,700 pages and some 950,000 frames fill the megabyte.
  const std::vector<unsigned char> lacing(255, 0);
  for (std::int64_t frames = 0; movie.size() < (std::size_t{1} << 20); ++pages) {
    frames += 255;
    movie_test::PutRawPage(movie, 101, pages, false, frames << 6, lacing, {});
  }
  const std::string path = "/tmp/bench_movie_empty_" + std::to_string(::getpid()) + ".ogv";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  std::int64_t frames = 0;
  for (auto _ : state) {
    FileHandle file = OpenEngineFile(path.c_str(), 0, 0, 0);
    TheoraReader* reader = OpenTheoraStream(GetFileFunctionTable(), file, 10);
    if (!reader) {
      state.SkipWithError("the movie did not open");
      CloseEngineFile(file);
      break;
    }
    // Only the last open's frame count is kept for the counter.
    frames = reader->frameCount;
    CloseTheoraStream(reader);
    CloseEngineFile(file);
  }
  std::remove(path.c_str());
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_ReaderOpenEmptyFrames)->Unit(benchmark::kMillisecond);

// OpenMovie on the 60-picture 16 x 16 movie with 2 s of sound: the pictures'
// reader and the sound's loader both set up, through the sound system as a
// game opens a movie. Arg 0 the shape: 0 1 MB and 1 10 MB of dense false
// captures mid-file, 2 a picture page and a sound page damaged mid-file.
// CPU time of the opening thread; "peak_MB" the heap an open adds at most.
void BM_OpenMovie(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  movie_test::TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 60;
  shape.keyEvery = 10;
  shape.vorbis = true;
  movie_test::OggBytes movie = movie_test::MakeTheoraMovie(shape);
  struct Page {
    std::size_t at, size;
    bool sound;
  };
  std::vector<Page> pages;
  int soundSerial = 0;
  // This repeats the page walk of the benchmark above and also copies each page's serial number
  // from header bytes 14 to 17. The page that begins a Vorbis identification header sets
  // soundSerial, which marks that page and later pages with the same serial as sound.
  for (std::size_t at = 0; at + 27 <= movie.size();) {
    std::size_t body = 0;
    for (int i = 0; i < movie[at + 26]; ++i) body += movie[at + 27 + i];
    int serial = 0;
    std::memcpy(&serial, movie.data() + at + 14, 4);
    if (std::memcmp(movie.data() + at + 27 + movie[at + 26], "\x01vorbis", 7) == 0) soundSerial = serial;
    pages.push_back({at, 27 + movie[at + 26] + body, serial == soundSerial && soundSerial != 0});
    at += 27 + movie[at + 26] + body;
  }
  if (kind < 2) {
    movie_test::OggBytes junk;
    const std::size_t size = kind == 0 ? std::size_t{1} << 20 : std::size_t{10} << 20;
    while (junk.size() < size) junk.insert(junk.end(), {'O', 'g', 'g', 'S'});
    junk.resize(size);
    // 1 MB or 10 MB of repeated captures go in at the start of the middle page.
    movie.insert(movie.begin() + static_cast<std::ptrdiff_t>(pages[pages.size() / 2].at), junk.begin(), junk.end());
  } else {
    bool picture = false, sound = false;
    // From the middle page on, only the first sound page and the first picture page are damaged,
    // and the loop stops once both are.
    for (std::size_t i = pages.size() / 2; i < pages.size() && !(picture && sound); ++i)
      if (pages[i].sound ? !sound : !picture) {
        (pages[i].sound ? sound : picture) = true;
        movie[pages[i].at + pages[i].size - 1] ^= 0x5A;  // its checksum fails
      }
  }
  const std::string path = "/tmp/bench_open_movie_" + std::to_string(::getpid()) + ".ogv";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  // COM and the sound system are started once for all iterations and ended after the loop.
  CoInitialize(nullptr);
  StartSoundSystem();
  bool withSound = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    int width = 0, height = 0;
    const std::size_t before = heap::StartPeak();
    const ObjectHandle m = OpenMovie(path.c_str(), &width, &height, 0);
    // The heap growth during one open is the peak minus the starting count, and the largest growth
    // over all iterations is reported.
    peak = std::max(peak, heap::Peak() - before);
    if (m == -1) {
      state.SkipWithError("the movie did not open");
      break;
    }
    // A sound handle other than -1 shows that the sound's loader was set up; the counter reports
    // the last open.
    withSound = LookupMovieRecord(m)->sound != -1;
    DisposeMovie(m);
  }
  EndSoundSystem();
  CoUninitialize();
  std::remove(path.c_str());
  state.counters["sound"] = withSound ? 1 : 0;
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["file_MB"] = static_cast<double>(movie.size()) / (1 << 20);
}
BENCHMARK(BM_OpenMovie)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The product makes 4 places × 2 sizes × 2 kinds = 16 runs.
BENCHMARK(BM_ReaderOpenAmidBytes)
    ->ArgsProduct({{0, 1, 2, 3}, {960 * 1024, 10 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The headless backend and the YUV-to-RGB tables are set before any benchmark runs, and the
  // shared movie file is removed once they have all finished.
  platform::testing::UseHeadless();
  BuildYuvToRgbTables();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(MoviePath().c_str());
  return 0;
}
