// Seeks in MPEG program streams, whose packs cut pictures: read from a
// second before where a seek lands, every picture and beep from the
// position on comes once, at its own time, and none before it, forwards,
// backwards, at the start, just after it, at the end and past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "platform/media/ffmpeg_movie.h"
#include "platform/media/movie_graph.h"
#include "platform/media/movie_play.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using movie_test::MovieSpec;
using movie_test::PictureLog;
using movie_test::PlayFrom;

constexpr int kFps = 30, kFrames = 150, kBeepEvery = 10, kRate = 44100;

class Beeps : public movie_test::PcmGrabber {
 public:
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    REFERENCE_TIME a = 0, b = 0;
    const long bytes = sample->GetActualDataLength();
    if (sample->GetTime(&a, &b) == S_OK) {
      std::lock_guard<std::mutex> hold(mutex);
      if (first < 0) first = static_cast<double>(a) / 1e7;
      beeps.Add(p, static_cast<std::size_t>(std::max(bytes, 0L)) / 4, static_cast<double>(a) / 1e7);
    }
    return T_CSampleGrabber::ReceiveSample(pin, sample);
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    beeps = movie_test::BeepFinder(kRate, 0);
    first = -1;
  }
  std::mutex mutex;
  movie_test::BeepFinder beeps{kRate, 0};
  double first = -1;
};

class MoviePackSeekTest : public movie_test::MovieFolderTest {
 protected:
  MoviePackSeekTest() : MovieFolderTest("movie_pack_seek_test_") {}
};

TEST_F(MoviePackSeekTest, EveryPictureAndBeepFromThePositionOnceAtItsTime) {
  struct Case {
    const char* name;
    const char* format;
    const char* video;
    int bFrames;
    int width, height;
    bool noise;
    // Pictures so small that one pack holds over a second of them: the file
    // stamps them further apart than a second (see the README), so seeks
    // into the last run from a key picture, with no stamp after them, are
    // left out.
    bool stampsApart = false;
  };
  const Case cases[] = {
      {"MPEG-1", "mpeg", "mpeg1video", 0, 64, 48, false},
      {"MPEG-1 with B pictures", "mpeg", "mpeg1video", 2, 64, 48, false},
      {"MPEG-2 in VOB packs, B pictures", "vob", "mpeg2video", 2, 64, 48, true},
      {"MPEG-2 in VOB packs, B pictures, small", "vob", "mpeg2video", 2, 64, 48, false, true},
      {"MPEG-1, pictures over many packs", "mpeg", "mpeg1video", 0, 352, 288, true},
      {"MPEG-2 in VOB packs, pictures over many packs", "vob", "mpeg2video", 2, 352, 288, true},
      {"sound only", "mpeg", nullptr, 0, 64, 48, false},
  };
  // Forwards, backwards, just after the start, the start, the last
  // picture, past the end, and a loop.
  const double positions[] = {2.05, 1.2, 3.5, 0.3, 4.1, 0.0, 2.9, 0.95, 149.0 / kFps, 6.0, 0.0, 1.55, 4.6, 1.01};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec spec;
    spec.format = c.format;
    spec.video = c.video;
    spec.audio = "mp2";
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = kFrames;
    spec.fps = kFps;
    spec.rate = kRate;
    spec.beepEvery = kBeepEvery;
    spec.bFrames = c.bFrames;
    spec.noise = c.noise;
    const std::string path = (dir_ / (std::string("packs.") + c.format)).string();
    ASSERT_TRUE(movie_test::WriteMovie(path, spec));
    auto* log = new PictureLog();
    PictureLog* pictures = c.video ? log : nullptr;
    auto* beeps = new Beeps();
    IGraphBuilder* graph = movie_test::ClocklessGraph(path, log, beeps);
    ASSERT_NE(nullptr, graph);
    // A play from the start is the reference: each picture's time, each
    // beep's onset.
    std::vector<REFERENCE_TIME> when(kFrames, -1);
    std::vector<double> reference;
    for (int play = 0; play < 2; ++play) {
      if (pictures) pictures->Clear();
      beeps->Clear();
      PlayFrom(graph, 0, false);
      if (pictures) {
        std::lock_guard<std::mutex> hold(pictures->mutex);
        ASSERT_EQ(static_cast<std::size_t>(kFrames), pictures->shown.size());
        for (int k = 0; k < kFrames; ++k) {
          ASSERT_EQ(k, pictures->shown[k].number);
          when[k] = pictures->shown[k].time;
        }
      }
      std::lock_guard<std::mutex> hold(beeps->mutex);
      reference = beeps->beeps.onsets;
    }
    ASSERT_EQ(static_cast<std::size_t>(kFrames / kBeepEvery), reference.size());
    int n = 0;
    for (double position : positions) {
      const bool halt = (n++ % 3) == 2;
      if (c.stampsApart && position >= 144.0 / kFps) continue;
      SCOPED_TRACE("from " + std::to_string(position) + (halt ? " after a halt" : ""));
      if (pictures) pictures->Clear();
      beeps->Clear();
      const LONGLONG from = static_cast<LONGLONG>(position * 1e7 + 0.5);
      PlayFrom(graph, from, halt);
      std::vector<PictureLog::Shown> shown;
      if (pictures) {
        std::lock_guard<std::mutex> hold(pictures->mutex);
        shown = pictures->shown;
      }
      std::string numbers;
      for (const auto& s : shown) numbers += std::to_string(s.number) + "@" + std::to_string(s.time / 10000) + " ";
      int at = -1;  // the picture showing at the position
      for (int k = 0; k < kFrames; ++k)
        if (when[k] - from <= 0) at = k;
      if (pictures && from < when[kFrames - 1] + 333333) {
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(std::max(at, 0), shown.front().number) << numbers;
        for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i - 1].number + 1, shown[i].number) << numbers;
        EXPECT_EQ(kFrames - 1, shown.back().number) << numbers;
        // Each after the first at its own time from the position.
        for (std::size_t i = 1; i < shown.size(); ++i)
          EXPECT_NEAR(static_cast<double>(when[shown[i].number] - from), static_cast<double>(shown[i].time), 20000)
              << "picture " << shown[i].number << ": " << numbers;
      } else if (pictures) {
        EXPECT_LE(shown.size(), 1u) << numbers;
      }
      std::vector<double> onsets, expected;
      double first;
      {
        std::lock_guard<std::mutex> hold(beeps->mutex);
        for (double o : beeps->beeps.onsets)
          if (o > 0.002) onsets.push_back(o);
        first = beeps->first;
      }
      std::string heard;
      for (double o : onsets) heard += std::to_string(o) + " ";
      for (double r : reference)
        if (r - position > 0.002) expected.push_back(r - position);
      EXPECT_EQ(expected.size(), onsets.size()) << "heard at " << heard;
      for (std::size_t j = 0; j < expected.size() && j < onsets.size(); ++j)
        EXPECT_NEAR(expected[j], onsets[j], 0.005) << "beep " << j << "; heard at " << heard;
      // No sound from before the position.
      if (first >= 0) EXPECT_GT(first, -0.03) << "first sound at " << first;
    }
    graph->Release();
  }
}

}  // namespace
