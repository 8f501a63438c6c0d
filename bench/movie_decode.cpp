// A 640 x 480 Theora movie made at start: decoded and converted to 32-bit
// pixels through Tarvo's reader (decode thread plus conversion on the
// calling thread), beside libtheora's own decode of the same file without
// conversion. Counter "fps": frames per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/testing.h"
#include "tarvo/core/file_access.h"
#include "tarvo/sound/theora.h"
#include "tests/tarvo/sound/theora_movie.h"

namespace {

constexpr int kFrames = 60;

const std::string& MoviePath() {
  static const std::string path = [] {
    movie_test::TheoraMovieShape shape;
    shape.width = 640;
    shape.height = 480;
    shape.frames = kFrames;
    shape.keyEvery = 30;
    shape.textured = true;
    movie_test::OggBytes bytes = movie_test::MakeTheoraMovie(shape);
    std::string p = "/tmp/bench_movie_decode_" + std::to_string(::getpid()) + ".ogv";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

void BM_ReaderDecodeAndConvert(benchmark::State& state) {
  FileHandle file = OpenEngineFile(MoviePath().c_str(), 0, 0, 0);
  TheoraReader* reader = OpenTheoraStream(GetFileFunctionTable(), file, 10);
  if (!reader) {
    state.SkipWithError("no reader");
    return;
  }
  std::int64_t frames = 0;
  for (auto _ : state) {
    SkipTheoraFrames(reader, 1);
    benchmark::DoNotOptimize(ConvertTheoraFrame(reader, 1, 0));
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  CloseTheoraStream(reader);
  CloseEngineFile(file);
}
BENCHMARK(BM_ReaderDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibtheoraDecodeOnly(benchmark::State& state) {
  std::ifstream in(MoviePath(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::int64_t frames = 0;
  for (auto _ : state) {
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
      if (!haveStream) {
        ogg_stream_init(&stream, ogg_page_serialno(&page));
        haveStream = true;
      }
      ogg_stream_pagein(&stream, &page);
      while (ogg_stream_packetout(&stream, &packet) == 1) {
        if (headers < 3) {
          theora_decode_header(&info, &comment, &packet);
          if (++headers == 3) decoding = theora_decode_init(&decoder, &info) == 0;
          continue;
        }
        if (!decoding) continue;
        theora_decode_packetin(&decoder, &packet);
        yuv_buffer yuv;
        theora_decode_YUVout(&decoder, &yuv);
        benchmark::DoNotOptimize(yuv.y);
        ++frames;
      }
    }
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

}  // namespace

int main(int argc, char** argv) {
  platform::testing::UseHeadless();
  BuildYuvToRgbTables();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(MoviePath().c_str());
  return 0;
}
