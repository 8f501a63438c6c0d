// What the movie tests share to play a graph and read what it hands on: a
// renderer that logs each coded picture's number and time, a grabber base
// that takes PCM sound, the finder of beeps in that sound, and the runs
// from a position to the end as fast as the graph decodes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "platform/media/ffmpeg_movie.h"
#include "platform/media/movie_graph.h"

namespace movie_test {

// Each picture's number (read from its coded blocks) and the stream time it
// was handed on with.
class PictureLog : public Rgb24Renderer {
 public:
  PictureLog() : Rgb24Renderer(u"Pictures") {}
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    REFERENCE_TIME a = 0, b = 0;
    sample->GetTime(&a, &b);
    std::lock_guard<std::mutex> hold(mutex);
    shown.push_back({CodedFrameNumber(p, header.biWidth, header.biHeight), a});
    return S_OK;
  }
  struct Shown {
    int number;
    REFERENCE_TIME time;
  };
  std::vector<int> Numbers() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<int> numbers;
    for (const Shown& s : shown) numbers.push_back(s.number);
    return numbers;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    shown.clear();
  }
  std::mutex mutex;
  std::vector<Shown> shown;
};

// Takes only PCM sound; what it does with each block is its own.
class PcmGrabber : public T_CSampleGrabber {
 public:
  PcmGrabber() : T_CSampleGrabber(nullptr, &made_) {
    T_CMediaType sound(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    SetAcceptedMediaType(&sound);
  }

 private:
  HRESULT made_ = S_OK;
};

// Where beeps begin in 16-bit stereo sound at `rate`, in seconds: a loud
// left sample after at least 10 ms of quiet. `quietBefore` samples of quiet
// are taken to come before the first block (0: a beep the sound begins in
// is no onset).
class BeepFinder {
 public:
  BeepFinder(int rate, int quietBefore) : rate_(rate), quiet_(quietBefore) {}
  // `pairs` sample pairs at `bytes`, the first at `at` seconds.
  void Add(const void* bytes, std::size_t pairs, double at) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < pairs; ++i) {
      std::int16_t left = 0;
      std::memcpy(&left, p + i * 4, 2);
      if (std::abs(static_cast<int>(left)) > 3000) {
        const double when = at + static_cast<double>(i) / rate_;
        if (quiet_ >= rate_ / 100) onsets.push_back(when);
        quiet_ = 0;
        lastLoud = when;
      } else {
        ++quiet_;
      }
    }
  }
  std::vector<double> onsets;
  double lastLoud = -1;

 private:
  int rate_;
  int quiet_;
};

// A graph for the movie at `path`, `renderer` taking its pictures and, where
// given, `grabber` its sound, running without a clock (as fast as it
// decodes); null, the step that failed reported, where it cannot be built.
inline IGraphBuilder* ClocklessGraph(const std::string& path, IBaseFilter* renderer, IBaseFilter* grabber = nullptr) {
  IGraphBuilder* graph = nullptr;
  if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                       reinterpret_cast<void**>(&graph)) != S_OK) {
    ADD_FAILURE() << "no filter graph";
    return nullptr;
  }
  const std::u16string wide(path.begin(), path.end());
  const char* failed = graph->AddFilter(renderer, u"MovieRenderer") != S_OK ? "the renderer not added"
                       : grabber && graph->AddFilter(grabber, u"Grabber") != S_OK ? "the grabber not added"
                       : graph->RenderFile(wide.c_str(), nullptr) != S_OK ? "the movie not rendered"
                                                                          : nullptr;
  if (failed) {
    ADD_FAILURE() << failed << ": " << path;
    graph->Release();
    return nullptr;
  }
  auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
  filter->SetSyncSource(nullptr);
  filter->Release();
  return graph;
}

// Runs the graph until it reports its end (a minute at most), then stops it.
inline void RunToCompletion(IGraphBuilder* graph) {
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  auto* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
  EXPECT_EQ(S_OK, control->Run());
  LONG code = 0;
  HRESULT hr = E_ABORT;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       hr == E_ABORT && std::chrono::steady_clock::now() < end;)
    hr = events->WaitForCompletion(100, &code);
  EXPECT_EQ(S_OK, hr);
  control->Stop();
  events->Release();
  control->Release();
}

// Plays from `from` to the end as fast as it decodes (the graph runs
// without a clock), halting once on the way when `halt` is set.
inline void PlayFrom(IGraphBuilder* graph, LONGLONG from, bool halt) {
  auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  control->Stop();
  EXPECT_EQ(S_OK, seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  if (halt) {
    control->Pause();
    control->Run();
    control->Pause();
  }
  RunToCompletion(graph);
  control->Release();
  seeking->Release();
}

// The numbers of the pictures `log` shows in a PlayFrom.
inline std::vector<int> ShownAfterSeek(IGraphBuilder* graph, PictureLog* log, LONGLONG from, bool halt) {
  log->Clear();
  PlayFrom(graph, from, halt);
  return log->Numbers();
}

}  // namespace movie_test
