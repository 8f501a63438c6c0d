// Opening a movie through the graph (RenderFile into a renderer), for a
// 10-second and a 10-minute MP4 and Matroska movie of 320 x 240 MPEG-4
// pictures with sound, and an MPEG program and transport stream of 320 x 240
// MPEG-2 pictures of noise with MP2 sound (about 1 GB for 10 minutes), made
// at start. The open is what the game's thread waits for; it should cost the
// same for both lengths. "read_MB" is what one open reads from files,
// "file_MB" the movie's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/dshow.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/platform/media/ffmpeg_movie.h"

namespace {

std::map<std::string, std::string> made;  // movies written, by format and length

const std::string& MoviePath(const char* format, int seconds) {
  const std::string key = std::string(format) + std::to_string(seconds);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  movie_test::MovieSpec spec;
  spec.format = format;
  const bool mpeg = std::string(format) == "mpeg" || std::string(format) == "mpegts";
  spec.video = mpeg ? "mpeg2video" : "mpeg4";
  spec.noise = mpeg;
  spec.audio = std::string(format) == "mp4" ? "aac" : "mp2";
  spec.width = 320;
  spec.height = 240;
  spec.fps = 30;
  spec.frames = seconds * 30;
  spec.rate = 44100;
  std::string path = "/tmp/bench_movie_open_" + std::to_string(::getpid()) + "_" + key + "." + format;
  if (!movie_test::WriteMovie(path, spec)) path.clear();
  return made.emplace(key, path).first->second;
}

// Bytes this process has read from files so far.
long long BytesRead() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  char name[64];
  long long value = 0, bytes = -1;
  while (std::fscanf(f, "%63s %lld", name, &value) == 2)
    if (std::string(name) == "rchar:") bytes = value;
  std::fclose(f);
  return bytes;
}

void BM_OpenMovie(benchmark::State& state, const char* format, int seconds) {
  platform::testing::UseHeadless();
  CoInitialize(nullptr);
  const std::string& path = MoviePath(format, seconds);
  if (path.empty()) {
    state.SkipWithError("the movie could not be written");
    return;
  }
  const std::u16string wide(path.begin(), path.end());
  const long long before = BytesRead();
  for (auto _ : state) {
    IGraphBuilder* graph = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (!graph || graph->RenderFile(wide.c_str(), nullptr) != S_OK) {
      if (graph) graph->Release();
      state.SkipWithError("the movie did not open");
      break;
    }
    graph->Release();
  }
  std::error_code error;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path, error)) / (1 << 20);
  state.counters["read_MB"] = benchmark::Counter(static_cast<double>(BytesRead() - before) / (1 << 20),
                                                 benchmark::Counter::kAvgIterations);
  CoUninitialize();
}
BENCHMARK_CAPTURE(BM_OpenMovie, mp4_10s, "mp4", 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenMovie, mp4_10min, "mp4", 600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenMovie, matroska_10s, "matroska", 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenMovie, matroska_10min, "matroska", 600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenMovie, program_stream_10s, "mpeg", 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenMovie, program_stream_10min, "mpeg", 600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenMovie, transport_stream_10s, "mpegts", 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenMovie, transport_stream_10min, "mpegts", 600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, path] : made)
    if (!path.empty()) std::remove(path.c_str());
  return 0;
}
