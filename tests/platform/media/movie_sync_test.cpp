// Movies as encoders and muxers write them, played through the graph on the
// virtual clock and looped the way the engines loop them (back to 0 and run
// once the position reaches the stop position): every picture is shown in
// every round, the sound is heard where its pictures are, and the stop
// position is where the last picture ends, whatever the container says.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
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
using movie_test::Query;

// How far the sound of the current round has been handed to its renderer
// (stream time): a block counts once the renderer has taken it, not when it
// passes on its way there (a push thread held up between the two would let
// the clock pass a block the renderer does not yet have, which then plays
// late, with a hole before it). A round's sound runs on from 0 without
// gaps; a block far beyond the reach is the last of the round before,
// handed over late while the round was being marked and the graph sought
// back, and does not count.
struct SoundReach {
  std::mutex mutex;
  REFERENCE_TIME end = 0;
};
class SoundTap : public movie_test::PcmGrabber {
 public:
  explicit SoundTap(SoundReach* reach) : reach_(reach) {}
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override {
    const HRESULT hr = T_CSampleGrabber::ReceiveSample(pin, sample);
    REFERENCE_TIME a = 0, b = 0;
    if (hr == S_OK && sample->GetTime(&a, &b) == S_OK) {
      std::lock_guard<std::mutex> hold(reach_->mutex);
      if (a <= reach_->end + 2500000) reach_->end = std::max(reach_->end, b);
    }
    return hr;
  }

 private:
  SoundReach* reach_;
};

class MovieSyncTest : public movie_test::MovieFolderTest {
 protected:
  MovieSyncTest() : MovieFolderTest("movie_sync_test_") {}
};

struct Case {
  const char* name;
  const char* format;
  const char* video;
  const char* audio;
  int frames;
  double soundSeconds;  // < 0: as long as the pictures
};

constexpr int kFps = 30;
constexpr int kBeepEvery = 10;
constexpr int kRate = 44100;

// Onsets of the beeps in captured stereo sound, in seconds from its start.
std::vector<double> BeepOnsets(const std::vector<std::int16_t>& pcm, double* lastSoundAt) {
  movie_test::BeepFinder beeps(kRate, kRate);
  beeps.Add(pcm.data(), pcm.size() / 2, 0);
  *lastSoundAt = beeps.lastLoud;
  return beeps.onsets;
}

// Plays `path` for `rounds` rounds and checks every round.
void PlayAndCheck(const std::string& path, const Case& c, int rounds) {
  SCOPED_TRACE(c.name);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  auto* frames = new PictureLog();
  ASSERT_EQ(S_OK, graph->AddFilter(frames, u"MovieRenderer"));
  SoundReach reach;
  auto* grabber = new SoundTap(&reach);
  ASSERT_EQ(S_OK, graph->AddFilter(grabber, u"Grabber"));
  std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
  auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
  IReferenceClock* clock = nullptr;
  ASSERT_EQ(S_OK, filter->GetSyncSource(&clock));
  ASSERT_NE(nullptr, clock);

  // The stop position is where the last picture ends (the sound, padded to
  // its coder's block, may end a little later).
  LONGLONG stop = 0;
  ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
  const LONGLONG pictures = static_cast<LONGLONG>(c.frames) * 10000000 / kFps;
  const LONGLONG longest =
      c.audio && c.soundSeconds > c.frames / static_cast<double>(kFps) ? static_cast<LONGLONG>(c.soundSeconds * 1e7)
                                                                       : pictures;
  EXPECT_GE(stop, longest - 10000);
  EXPECT_LE(stop, longest + 400000);

  const double soundEnd = c.audio ? (c.soundSeconds < 0 ? c.frames / static_cast<double>(kFps) : c.soundSeconds) : 0;
  platform::testing::StartAudioCapture();
  REFERENCE_TIME captureStart = 0;
  clock->GetTime(&captureStart);
  std::vector<std::int16_t> pcm;
  std::vector<REFERENCE_TIME> roundStarts;
  std::vector<std::size_t> roundFirstFrame;
  auto startRound = [&] {
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    roundStarts.push_back(now);
    std::lock_guard<std::mutex> hold(frames->mutex);
    roundFirstFrame.push_back(frames->shown.size());
    std::lock_guard<std::mutex> hold2(reach.mutex);
    reach.end = 0;
  };
  startRound();
  ASSERT_EQ(S_OK, control->Run());
  while (static_cast<int>(roundStarts.size()) <= rounds) {
    // The sound thread keeps its lead over the clock (real time may be
    // slow under a sanitizer): wait for it before the clock moves on.
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    const REFERENCE_TIME into = now - roundStarts.back();
    const REFERENCE_TIME need = std::min<REFERENCE_TIME>(into + 1500000, static_cast<REFERENCE_TIME>(soundEnd * 1e7) - 300000);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.audio) {
      {
        std::lock_guard<std::mutex> hold(reach.mutex);
        if (reach.end >= need) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the sound stalled at " << into;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    platform::testing::AdvanceClockMs(5);
    std::vector<std::int16_t> more = platform::testing::TakeCapturedAudio();
    pcm.insert(pcm.end(), more.begin(), more.end());
    LONGLONG current = 0;
    ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&current));
    if (current >= stop) {
      // Every picture of the round has come (the renderer shows each at its
      // time; the last one's time has passed).
      auto giveUpFrames = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(frames->mutex);
          if (frames->shown.size() >= roundFirstFrame.back() + static_cast<std::size_t>(c.frames)) break;
        }
        if (std::chrono::steady_clock::now() > giveUpFrames) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Back to 0 restarts the streams (the clock stands meanwhile); on a
      // running graph the first picture may come at once, so the round is
      // marked first.
      startRound();
      LONGLONG zero = 0;
      ASSERT_EQ(S_OK, seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
      ASSERT_EQ(S_OK, control->Run());
    }
  }
  control->Stop();
  platform::testing::StopAudioCapture();

  std::vector<PictureLog::Shown> shown;
  {
    std::lock_guard<std::mutex> hold(frames->mutex);
    shown = frames->shown;
  }
  for (int r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    // Every picture, in order, each at its own time.
    std::size_t first = roundFirstFrame[r], last = roundFirstFrame[r + 1];
    std::string numbers;
    for (std::size_t i = first; i < last; ++i) numbers += std::to_string(shown[i].number) + " ";
    ASSERT_EQ(static_cast<std::size_t>(c.frames), last - first) << numbers;
    const REFERENCE_TIME offset = shown[first].time;
    EXPECT_LT(offset, 400000);
    for (int k = 0; k < c.frames; ++k) {
      EXPECT_EQ(k, shown[first + k].number);
      EXPECT_NEAR(static_cast<double>(offset + static_cast<LONGLONG>(k) * 10000000 / kFps),
                  static_cast<double>(shown[first + k].time), 10000.0)
          << "picture " << k;
    }
    if (!c.audio) continue;
    // The beeps of the round, each where its picture is shown, and nothing
    // heard past the sound's end.
    auto at = [&](REFERENCE_TIME t) {
      return static_cast<std::size_t>((t - captureStart) * kRate / 10000000) * 2;
    };
    std::size_t from = at(roundStarts[r]), to = std::min(pcm.size(), at(roundStarts[r + 1]));
    ASSERT_LT(from, to);
    double lastSound = 0;
    std::vector<double> onsets =
        BeepOnsets(std::vector<std::int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(from),
                                             pcm.begin() + static_cast<std::ptrdiff_t>(to)),
                   &lastSound);
    int beeps = 0;
    for (int k = 0; k / static_cast<double>(kFps) < soundEnd; k += kBeepEvery) ++beeps;
    std::string heard;
    for (double o : onsets) heard += std::to_string(o) + " ";
    ASSERT_EQ(static_cast<std::size_t>(beeps), onsets.size()) << "beeps heard at " << heard;
    for (int j = 0; j < beeps; ++j) {
      int k = j * kBeepEvery;
      // Past the last picture, where it would be.
      double pictureAt = (k < c.frames ? shown[first + k].time : offset + k * 10000000LL / kFps) / 1e7;
      EXPECT_NEAR(pictureAt, onsets[j], 0.025) << "beep " << j;
    }
    EXPECT_LT(lastSound, soundEnd + 0.05);
  }
  clock->Release();
  filter->Release();
  control->Release();
  seeking->Release();
  graph->Release();
}

// The movie of a case: 64 x 48 pictures at kFps, its sound (if any) at
// kRate beeping every kBeepEvery pictures.
MovieSpec SpecOf(const Case& c) {
  MovieSpec spec;
  spec.format = c.format;
  spec.video = c.video;
  spec.audio = c.audio;
  spec.width = 64;
  spec.height = 48;
  spec.frames = c.frames;
  spec.fps = kFps;
  spec.rate = kRate;
  spec.soundSeconds = c.soundSeconds;
  spec.beepEvery = kBeepEvery;
  return spec;
}

// Writes the movie of each case in `dir` and plays it for two rounds.
void WriteAndPlayEach(const std::filesystem::path& dir, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string path = (dir / (std::string("movie.") + c.format)).string();
    ASSERT_TRUE(movie_test::WriteMovie(path, SpecOf(c))) << c.name;
    PlayAndCheck(path, c, 2);
  }
}

TEST_F(MovieSyncTest, SoundIsHeardWithItsPicturesInEveryRoundAndEveryPictureIsShown) {
  const std::vector<Case> cases = {
      // An MPEG program stream keeps the sound of a moment behind about a
      // second of pictures.
      {"program stream, 2 s", "mpeg", "mpeg1video", "mp2", 60, -1},
      {"program stream, 1 s", "mpeg", "mpeg1video", "mp2", 30, -1},
      {"program stream, 2.4 s", "mpeg", "mpeg1video", "mp2", 72, -1},
      {"transport stream", "mpegts", "mpeg1video", "mp2", 45, -1},
      {"MP4", "mp4", "mpeg4", "aac", 45, -1},
      // Sound shorter and longer than the pictures.
      {"program stream, short sound", "mpeg", "mpeg1video", "mp2", 45, 0.9},
      {"program stream, long sound", "mpeg", "mpeg1video", "mp2", 30, 1.5},
  };
  WriteAndPlayEach(dir_, cases);
}

TEST_F(MovieSyncTest, BareVideoStreamsPlayEveryPictureToTheLast) {
  const std::vector<Case> cases = {
      {"MPEG-1 video", "mpeg1video", "mpeg1video", nullptr, 40, -1},
      {"MPEG-4 part 2", "m4v", "mpeg4", nullptr, 40, -1},
      {"H.264", "h264", "libx264", nullptr, 40, -1},
  };
  WriteAndPlayEach(dir_, cases);
}

}  // namespace

namespace {

// Started mid-movie, halted and resumed: the sound stays with its pictures
// (silent while halted) and the pictures from the start position on come.
TEST_F(MovieSyncTest, ASeekAndAHaltKeepTheSoundWithItsPictures) {
  const MovieSpec spec = SpecOf({"seek", "mpeg", "mpeg1video", "mp2", 60, -1});
  std::string path = (dir_ / "seek.mpg").string();
  ASSERT_TRUE(movie_test::WriteMovie(path, spec));
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  auto* frames = new PictureLog();
  ASSERT_EQ(S_OK, graph->AddFilter(frames, u"MovieRenderer"));
  SoundReach reach;
  auto* grabber = new SoundTap(&reach);
  ASSERT_EQ(S_OK, graph->AddFilter(grabber, u"Grabber"));
  std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
  auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  LONGLONG from = 10000000, stop = 0;
  ASSERT_EQ(S_OK, seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));

  platform::testing::StartAudioCapture();
  std::vector<std::int16_t> pcm;
  int elapsedMs = 0;  // on the clock since the run began
  auto step = [&] {
    // Stream time reached: the clock's, less the halt from 300 to 800 ms.
    const int streamMs = elapsedMs <= 300 ? elapsedMs : std::max(300, elapsedMs - 500);
    const REFERENCE_TIME need = std::min<REFERENCE_TIME>(streamMs * 10000LL + 1500000, stop - from - 300000);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(reach.mutex);
        if (reach.end >= need) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    platform::testing::AdvanceClockMs(5);
    elapsedMs += 5;
    std::vector<std::int16_t> more = platform::testing::TakeCapturedAudio();
    pcm.insert(pcm.end(), more.begin(), more.end());
  };
  ASSERT_EQ(S_OK, control->Run());
  while (elapsedMs < 300) ASSERT_NO_FATAL_FAILURE(step());
  ASSERT_EQ(S_OK, control->Pause());
  while (elapsedMs < 800) ASSERT_NO_FATAL_FAILURE(step());
  ASSERT_EQ(S_OK, control->Run());
  while (elapsedMs < 1600) ASSERT_NO_FATAL_FAILURE(step());
  // The pictures' times have all passed; the renderer shows them in real time.
  for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < giveUp;) {
    {
      std::lock_guard<std::mutex> hold(frames->mutex);
      if (frames->shown.size() >= 31) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  control->Stop();
  platform::testing::StopAudioCapture();

  std::vector<PictureLog::Shown> shown;
  {
    std::lock_guard<std::mutex> hold(frames->mutex);
    shown = frames->shown;
  }
  // The picture showing at 1 s, then every one after it.
  ASSERT_EQ(31u, shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(static_cast<int>(29 + i), shown[i].number);
  double lastSound = 0;
  std::vector<double> onsets = BeepOnsets(pcm, &lastSound);
  ASSERT_EQ(3u, onsets.size());
  for (int j = 0; j < 3; ++j) {
    const double pictureAt = shown[1 + j * kBeepEvery].time / 1e7;  // frames 30, 40, 50
    EXPECT_NEAR(pictureAt > 0.3 ? pictureAt + 0.5 : pictureAt, onsets[j], 0.025) << "beep " << j;
  }
  // Nothing heard while halted.
  const double quietFrom = 0.3 + 0.03, quietTo = 0.8;
  int loud = 0;
  for (std::size_t i = static_cast<std::size_t>(quietFrom * kRate); i < static_cast<std::size_t>(quietTo * kRate); ++i)
    if (std::abs(static_cast<int>(pcm[2 * i])) > 3000) ++loud;
  EXPECT_EQ(0, loud);
  control->Release();
  seeking->Release();
  graph->Release();
}

}  // namespace

namespace {

// Containers and coders beside the MPEG ones: Matroska and WebM (times in
// milliseconds; AC-3's coder delay puts the first sound before the first
// picture), Ogg (granule positions), MP4 and MPEG-TS with reordered H.264
// pictures (an edit list; a first picture stamped after the first sound).
TEST_F(MovieSyncTest, OtherContainersKeepTheSoundWithThePicturesToTheEnd) {
  const std::vector<Case> cases = {
      {"Matroska, MPEG-4 and AC-3", "matroska", "mpeg4", "ac3", 45, -1},
      {"WebM, VP8 and Vorbis", "webm", "libvpx", "libvorbis", 45, -1},
      {"Ogg, Theora and Vorbis", "ogg", "libtheora", "libvorbis", 45, -1},
      {"MP4, H.264 and AAC", "mp4", "libx264", "aac", 45, -1},
      {"MPEG-TS, H.264 and MP2", "mpegts", "libx264", "mp2", 45, -1},
      {"Matroska, long sound", "matroska", "mpeg4", "ac3", 30, 1.5},
      {"Matroska, short sound", "matroska", "mpeg4", "ac3", 45, 0.9},
  };
  WriteAndPlayEach(dir_, cases);
}

}  // namespace

namespace {

// A graph let go while running, its streams' threads waiting on renderers
// that hold their samples (the clock stands), or halted, closes cleanly.
TEST_F(MovieSyncTest, AGraphLetGoWhileItsStreamsWaitClosesCleanly) {
  MovieSpec spec = SpecOf({"dispose", "mpeg", "mpeg1video", "mp2", 60, -1});
  spec.beepEvery = 0;  // a tone all through
  std::string path = (dir_ / "dispose.mpg").string();
  ASSERT_TRUE(movie_test::WriteMovie(path, spec));
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_EQ(S_OK, control->Run());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::testing::AdvanceClockMs(100);
    if (how == 1) control->Pause();
    if (how == 2) {
      // Past the end: both streams have ended and idle.
      for (int i = 0; i < 40; ++i) {
        platform::testing::AdvanceClockMs(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    control->Release();
    graph->Release();
  }
}

}  // namespace
