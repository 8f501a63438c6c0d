// After a seek the sound handed on is stamped where it belongs: a movie
// beeping during every tenth picture, sought to many times between key
// pictures (some after a halt and a resume), hands on each beep that begins
// after the position at the time its picture is handed on, on every
// container, whatever the container stamps its sound packets with (an Ogg
// page stamps only some of its packets).
#include <gtest/gtest.h>

#include <algorithm>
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
using movie_test::Query;

constexpr int kFps = 30, kFrames = 60, kBeepEvery = 10, kRate = 44100;

// Where the beeps begin in the sound handed on, by the stamps of the blocks
// that carry them. The sound is taken as loud before its first block, so a
// beep the position cuts into is no onset.
class BeepTimes : public movie_test::PcmGrabber {
 public:
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    REFERENCE_TIME a = 0, b = 0;
    const long bytes = sample->GetActualDataLength();
    if (sample->GetTime(&a, &b) == S_OK) {
      std::lock_guard<std::mutex> hold(mutex);
      beeps.Add(p, static_cast<std::size_t>(std::max(bytes, 0L)) / 4, static_cast<double>(a) / 1e7);
    }
    return T_CSampleGrabber::ReceiveSample(pin, sample);
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    beeps = movie_test::BeepFinder(kRate, 0);
  }
  std::vector<double> Onsets() {
    std::lock_guard<std::mutex> hold(mutex);
    return beeps.onsets;  // seconds of stream time after the position
  }
  std::mutex mutex;
  movie_test::BeepFinder beeps{kRate, 0};
};

class MovieSeekSoundTest : public movie_test::MovieFolderTest {
 protected:
  MovieSeekSoundTest() : MovieFolderTest("movie_seek_sound_test_") {}
};

TEST_F(MovieSeekSoundTest, EveryBeepAfterASeekComesWithItsPictureOnEveryContainer) {
  struct Case {
    const char* name;
    const char* format;
    const char* video;
    const char* audio;
    int bFrames = 0;
    int width = 64, height = 48;
  };
  const Case cases[] = {
      {"Ogg, Theora and Vorbis", "ogg", "libtheora", "libvorbis"},
      {"Ogg, Theora and FLAC", "ogg", "libtheora", "flac"},
      {"MPEG-TS, H.264 and MP2", "mpegts", "libx264", "mp2"},
      {"MPEG-TS, MPEG-2 and AAC", "mpegts", "mpeg2video", "aac"},
      {"program stream", "mpeg", "mpeg1video", "mp2"},
      {"MPEG-TS, MPEG-2 with B pictures and MP2", "mpegts", "mpeg2video", "mp2", 2},
      {"program stream, MPEG-1 with B pictures", "mpeg", "mpeg1video", "mp2", 2},
      {"program stream, MPEG-2 with B pictures", "mpeg", "mpeg2video", "mp2", 2},
      // Pictures larger than a pack: a seek lands inside one.
      {"program stream, pictures over many packs", "mpeg", "mpeg1video", "mp2", 0, 352, 288},
      {"MP4, H.264 and AAC", "mp4", "libx264", "aac"},
      {"Matroska, MPEG-4 and AC-3", "matroska", "mpeg4", "ac3"},
      {"Matroska, MPEG-4 and FLAC", "matroska", "mpeg4", "flac"},
      {"WebM, VP8 and Vorbis", "webm", "libvpx", "libvorbis"},
      {"AVI, MPEG-4 and MP2", "avi", "mpeg4", "mp2"},
      {"MOV, MPEG-4 and PCM", "mov", "mpeg4", "pcm_s16le"},
  };
  // Key pictures every 12 (0.4 s); beeps every 10 (0.333 s), each 33 ms.
  const double positions[] = {0.1, 0.25, 0.45, 0.55, 0.7, 0.85, 1.05, 1.2, 1.3, 1.45, 1.6, 1.9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec spec;
    spec.format = c.format;
    spec.video = c.video;
    spec.audio = c.audio;
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = kFrames;
    spec.fps = kFps;
    spec.rate = kRate;
    spec.beepEvery = kBeepEvery;
    spec.bFrames = c.bFrames;
    const std::string path = (dir_ / (std::string("beeps.") + c.format)).string();
    ASSERT_TRUE(movie_test::WriteMovie(path, spec));
    auto* pictures = new PictureLog();
    auto* beeps = new BeepTimes();
    IGraphBuilder* graph = movie_test::ClocklessGraph(path, pictures, beeps);
    ASSERT_NE(nullptr, graph);
    int n = 0;
    for (double position : positions) {
      const bool halt = (n++ % 3) == 1;
      SCOPED_TRACE("from " + std::to_string(position) + (halt ? " after a halt" : ""));
      pictures->Clear();
      beeps->Clear();
      PlayFrom(graph, static_cast<LONGLONG>(position * 1e7 + 0.5), halt);
      std::vector<PictureLog::Shown> shown;
      {
        std::lock_guard<std::mutex> hold(pictures->mutex);
        shown = pictures->shown;
      }
      const std::vector<double> onsets = beeps->Onsets();
      std::string heard;
      for (double o : onsets) heard += std::to_string(o) + " ";
      // The beeps that begin after the position, each at its picture's time.
      std::vector<double> expected;
      for (int k = 0; k < kFrames; k += kBeepEvery) {
        if (k / static_cast<double>(kFps) <= position) continue;
        for (const PictureLog::Shown& s : shown)
          if (s.number == k) expected.push_back(static_cast<double>(s.time) / 1e7);
      }
      EXPECT_EQ(expected.size(), onsets.size()) << "heard at " << heard;
      for (std::size_t j = 0; j < expected.size() && j < onsets.size(); ++j)
        EXPECT_NEAR(expected[j], onsets[j], 0.025) << "beep " << j << "; heard at " << heard;
    }
    graph->Release();
  }
}

}  // namespace
