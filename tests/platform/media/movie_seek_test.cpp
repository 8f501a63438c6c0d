// A seek to a time between key pictures shows the picture of that time and
// every one after it, on every container: the decoder starts at the key
// picture before the time, never at the one after it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "platform/media/ffmpeg_movie.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using movie_test::CodedFrameNumber;
using movie_test::MovieSpec;

class NumberLog : public T_CBaseVideoRenderer {
 public:
  NumberLog() : T_CBaseVideoRenderer(GUID_NULL, u"Numbers", nullptr, nullptr) {}
  HRESULT CheckMediaType(const T_CMediaType* type) override {
    if (!type) return E_POINTER;
    return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 ? S_OK : E_FAIL;
  }
  HRESULT SetMediaType(const T_CMediaType* type) override {
    header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::lock_guard<std::mutex> hold(mutex);
    numbers.push_back(CodedFrameNumber(p, header.biWidth, header.biHeight));
    return S_OK;
  }
  std::mutex mutex;
  BITMAPINFOHEADER header{};
  std::vector<int> numbers;
};

template <typename T>
T* Query(IUnknown* from, const IID& iid) {
  void* p = nullptr;
  EXPECT_EQ(S_OK, from->QueryInterface(iid, &p));
  return static_cast<T*>(p);
}

class MovieSeekTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::UseHeadless(); }
  void SetUp() override {
    CoInitialize(nullptr);
    dir_ = std::filesystem::temp_directory_path() /
           ("movie_seek_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    CoUninitialize();
  }
  std::filesystem::path dir_;
};

constexpr int kFps = 30, kFrames = 60;

// Runs the graph from `from` to its end as fast as it decodes, `pauseFirst`
// halting it once on the way; the numbers of the pictures shown.
std::vector<int> ShownAfterSeek(IGraphBuilder* graph, NumberLog* log, LONGLONG from, bool pauseFirst) {
  auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  auto* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
  {
    std::lock_guard<std::mutex> hold(log->mutex);
    log->numbers.clear();
  }
  control->Stop();
  EXPECT_EQ(S_OK, seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  if (pauseFirst) {
    control->Pause();
    control->Run();
    control->Pause();
  }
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
  seeking->Release();
  std::lock_guard<std::mutex> hold(log->mutex);
  return log->numbers;
}

TEST_F(MovieSeekTest, ASeekBetweenKeyPicturesShowsThePictureOfThatTimeOnEveryContainer) {
  struct Case {
    const char* name;
    const char* format;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {
      {"MPEG-TS, H.264 and MP2", "mpegts", "libx264", "mp2"},
      {"MPEG-TS, MPEG-2 and MP2", "mpegts", "mpeg2video", "mp2"},
      {"MPEG-TS, no sound", "mpegts", "mpeg2video", nullptr},
      {"program stream", "mpeg", "mpeg1video", "mp2"},
      {"MP4", "mp4", "libx264", "aac"},
      {"Matroska", "matroska", "mpeg4", "ac3"},
      {"WebM", "webm", "libvpx", "libvorbis"},
      {"Ogg", "ogg", "libtheora", "libvorbis"},
      {"AVI", "avi", "mpeg4", "mp2"},
  };
  // Between key pictures (one every 12), on one, and near the end.
  const double positions[] = {1.0, 0.55, 1.2, 1.9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec spec;
    spec.format = c.format;
    spec.video = c.video;
    spec.audio = c.audio;
    spec.width = 64;
    spec.height = 48;
    spec.frames = kFrames;
    spec.fps = kFps;
    spec.rate = 44100;
    const std::string path = (dir_ / (std::string("seek.") + c.format)).string();
    ASSERT_TRUE(movie_test::WriteMovie(path, spec));
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    auto* log = new NumberLog();
    ASSERT_EQ(S_OK, graph->AddFilter(log, u"MovieRenderer"));
    std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
    auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
    filter->SetSyncSource(nullptr);
    filter->Release();
    for (bool pauseFirst : {false, true})
      for (double position : positions) {
        SCOPED_TRACE("from " + std::to_string(position) + (pauseFirst ? " after a halt" : ""));
        const std::vector<int> shown =
            ShownAfterSeek(graph, log, static_cast<LONGLONG>(position * 1e7 + 0.5), pauseFirst);
        std::string numbers;
        for (int n : shown) numbers += std::to_string(n) + " ";
        // The picture showing at the position (one that ends just there may
        // come first), then every one after it to the last.
        const int at = static_cast<int>(position * kFps + 1e-9);
        ASSERT_FALSE(shown.empty());
        EXPECT_LE(shown.front(), at) << numbers;
        EXPECT_GE(shown.front(), at - 1) << numbers;
        for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i - 1] + 1, shown[i]) << numbers;
        EXPECT_EQ(kFrames - 1, shown.back()) << numbers;
      }
    graph->Release();
  }
}

}  // namespace
