// Movie handles and the movie renderer: the handle table, frame timing from
// the clock, halting and resuming, Theora and DirectShow opens, and the
// renderer's media types and frame copies.
#include "sound_fixture.h"
#include "theora_movie.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/media/ffmpeg_movie.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/archive.h"
#include "tarvo/sound/movie.h"
#include "tools/tva_pack/tva_writer.h"

namespace {

using movie_test::FrameLuma;
using movie_test::MakeTheoraMovie;
using movie_test::TheoraMovieShape;

// ------------------------------------------------------------ renderer --

T_CMediaType VideoType(const GUID& format, const GUID& major, const GUID& sub, int w, int h, int bits = 24) {
  T_CMediaType t(major, sub);
  VIDEOINFOHEADER v{};
  v.bmiHeader.biWidth = w;
  v.bmiHeader.biHeight = h;
  v.bmiHeader.biBitCount = static_cast<WORD>(bits);
  t.SetFormat(format, &v, sizeof v);
  return t;
}

struct Renderer {
  MovieRenderer* r;
  Renderer() {
    HRESULT hr = E_FAIL;
    r = CreateMovieRenderer(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    r->AddRef();
  }
  ~Renderer() { r->Release(); }
};

using MovieRendererTest = SoundSystemTest;

TEST_F(MovieRendererTest, MediaTypesAreCheckedInOrder) {
  Renderer m;
  struct Case {
    const char* name;
    T_CMediaType type;
    HRESULT result;
  };
  const Case cases[] = {
      {"RGB24 video info", VideoType(FORMAT_VideoInfo, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 8, 8), S_OK},
      {"video info 2", VideoType(FORMAT_VideoInfo2, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 8, 8), E_INVALIDARG},
      {"wave format before the major type", VideoType(FORMAT_WaveFormatEx, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 8, 8),
       E_INVALIDARG},
      {"audio", VideoType(FORMAT_VideoInfo, MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, 8, 8), E_FAIL},
      {"not RGB24", VideoType(FORMAT_VideoInfo, MEDIATYPE_Video, MEDIASUBTYPE_PCM, 8, 8), E_FAIL},
  };
  for (const Case& c : cases) EXPECT_EQ(m.r->CheckMediaType(&c.type), c.result) << c.name;
  EXPECT_EQ(m.r->CheckMediaType(nullptr), E_POINTER);
}

TEST_F(MovieRendererTest, SamplesAreStoredTopRowFirst) {
  Renderer m;
  // A 321-pixel-wide stream pads its rows to 964 bytes.
  T_CMediaType wide = VideoType(FORMAT_VideoInfo, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 321, 2);
  ASSERT_EQ(m.r->SetMediaType(&wide), S_OK);
  EXPECT_EQ(m.r->pitch, 964);
  EXPECT_EQ(m.r->bottomUp, 1);
  for (int h : {240, -240}) {
    T_CMediaType t = VideoType(FORMAT_VideoInfo, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 4, h);
    ASSERT_EQ(m.r->SetMediaType(&t), S_OK);
    EXPECT_EQ(m.r->newFrame.load(), 0);
    EXPECT_EQ(m.r->height, 240);
    auto* s = new T_CMediaSample(12 * 240);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    for (int row = 0; row < 240; ++row) std::memset(p + row * 12, row, 12);
    ASSERT_EQ(m.r->DoRenderSample(s), S_OK);
    s->Release();
    EXPECT_EQ(m.r->newFrame.load(), 1);
    // Bottom-up: the sample's first row is the picture's last.
    EXPECT_EQ(m.r->frameBuffer[0], h > 0 ? 239 : 0) << h;
    EXPECT_EQ(m.r->frameBuffer[239 * 12], h > 0 ? 0 : 239) << h;
  }
  // A short sample fills only the rows it holds.
  std::memset(m.r->frameBuffer, 0xEE, 12 * 240);
  auto* shortSample = new T_CMediaSample(12 * 3 + 5);
  BYTE* p = nullptr;
  shortSample->GetPointer(&p);
  std::memset(p, 7, 12 * 3 + 5);
  ASSERT_EQ(m.r->DoRenderSample(shortSample), S_OK);
  shortSample->Release();
  EXPECT_EQ(m.r->frameBuffer[3 * 12 + 4], 7);
  EXPECT_EQ(m.r->frameBuffer[3 * 12 + 5], 0xEE);
  EXPECT_EQ(m.r->frameBuffer[4 * 12], 0xEE);
  EXPECT_EQ(m.r->DoRenderSample(nullptr), E_POINTER);
  // Absurd headers are refused before any size is used.
  for (auto [w, h, bits] : {std::tuple{0, 8, 24}, {8, 0, 24}, {-8, 8, 24}, {8, INT_MIN, 24}, {20000, 8, 24}, {8, 8, 32}}) {
    T_CMediaType t = VideoType(FORMAT_VideoInfo, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, w, h, bits);
    EXPECT_EQ(m.r->SetMediaType(&t), VFW_E_TYPE_NOT_ACCEPTED) << w << "x" << h << "x" << bits;
  }
}

TEST_F(MovieRendererTest, WithoutAMediaTypeSamplesAreDropped) {
  Renderer m;
  auto* s = new T_CMediaSample(16);
  EXPECT_EQ(m.r->DoRenderSample(s), S_OK);
  EXPECT_EQ(m.r->newFrame.load(), 0);
  s->Release();
}

// --------------------------------------------------------------- movies --

class MovieTest : public SoundSystemTest {
 protected:
  void TearDown() override {
    for (ObjectHandle h : open_) DisposeMovie(h);
    SoundSystemTest::TearDown();
  }
  void Write(const char* name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  ObjectHandle Open(const char* name, int* w = nullptr, int* h = nullptr) {
    ObjectHandle m = OpenMovie(name, w, h, 0);
    if (m != -1) open_.push_back(m);
    return m;
  }
  void Dispose(ObjectHandle m) {
    DisposeMovie(m);
    open_.erase(std::remove(open_.begin(), open_.end(), m), open_.end());
  }
  std::vector<ObjectHandle> open_;
};

int g_calls = 0;
int CountCall(MovieRecord*, std::int32_t) { return ++g_calls; }

TEST_F(MovieTest, TheoraMoviesOpenHaltedOnFrameZero) {
  TheoraMovieShape shape;
  shape.vorbis = true;
  Write("m.ogv", MakeTheoraMovie(shape));
  int w = 0, h = 0;
  ObjectHandle m = Open("m.ogv", &w, &h);
  ASSERT_NE(m, -1);
  EXPECT_EQ(HandleKind(m), HANDLE_MOVIE);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  MovieRecord* r = LookupMovieRecord(m);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->theora, 1);
  EXPECT_NE(r->sound, -1);  // its Vorbis sound
  EXPECT_EQ(r->halted, 1);
  EXPECT_EQ(r->keepPlaying, 0);
  EXPECT_EQ(r->playType, 1);
  g_calls = 0;
  ASSERT_EQ(SetMovieFrameCallback(m, &CountCall, 5), 0);
  // Drawn without being resumed: frame 0 every time, the callback every time.
  platform::testing::AdvanceClockMs(2000);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AdvanceMovieFrame(m), 0);
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(GetTheoraFrameNumber(r->reader), 0);
}

TEST_F(MovieTest, HandlesAreAHundredSlotsWithCheckNumbers) {
  Write("m.ogv", MakeTheoraMovie(TheoraMovieShape{}));
  std::vector<ObjectHandle> all;
  for (int i = 0; i < kMaxMovies; ++i) {
    ObjectHandle m = Open("m.ogv");
    ASSERT_NE(m, -1) << i;
    EXPECT_EQ(HandleIndex(m), i);
    all.push_back(m);
  }
  EXPECT_EQ(Open("m.ogv"), -1);
  Dispose(all[37]);
  EXPECT_EQ(LookupMovieRecord(all[37]), nullptr);
  EXPECT_EQ(DisposeMovie(all[37]), -1);
  EXPECT_EQ(AdvanceMovieFrame(all[37]), -1);
  ObjectHandle again = Open("m.ogv");
  EXPECT_EQ(HandleIndex(again), 37);
  EXPECT_NE(HandleCheckId(again), HandleCheckId(all[37]));
  EXPECT_EQ(LookupMovieRecord(all[37]), nullptr);
  EXPECT_NE(LookupMovieRecord(again), nullptr);
}

TEST_F(MovieTest, ClockTimingSkipsForwardWrapsAndHaltsAtTheEnd) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 100;
  shape.keyEvery = 10;
  Write("m.ogv", MakeTheoraMovie(shape));
  ObjectHandle m = Open("m.ogv");
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  ASSERT_EQ(r->sound, -1);
  struct Case {
    std::int64_t elapsedUs;
    int playType;
    int frame;
  };
  const Case cases[] = {
      {1000000, 1, 30},
      {4000000, 3, 20},  // 120 mod 100
      {4000000, 1, 99},
  };
  for (const Case& c : cases) {
    SeekTheoraFrame(r->reader, 0);
    r->halted = 0;
    r->playType = c.playType;
    r->startTime = static_cast<std::int64_t>(GetClockUs(0)) - c.elapsedUs;
    ASSERT_EQ(AdvanceMovieFrame(m), 0);
    EXPECT_EQ(GetTheoraFrameNumber(r->reader), c.frame) << c.elapsedUs << " " << c.playType;
    EXPECT_EQ(r->halted, 0);
  }
  // Frame 99 already shown without the loop bit: the movie ends.
  r->keepPlaying = 1;
  ASSERT_EQ(AdvanceMovieFrame(m), 0);
  EXPECT_EQ(r->halted, 1);
  EXPECT_EQ(r->keepPlaying, 0);
  // Looping from 95 to wanted frame 3 skips 8 frames forward.
  SeekTheoraFrame(r->reader, 95);
  r->halted = 0;
  r->playType = 3;
  r->startTime = static_cast<std::int64_t>(GetClockUs(0)) - 3450000;  // frame 103 -> 3
  ASSERT_EQ(AdvanceMovieFrame(m), 0);
  EXPECT_EQ(GetTheoraFrameNumber(r->reader), 3);
  ASSERT_EQ(ConvertTheoraFrame(r->reader, 1, 0), 1);
}

// The fixture's sound is real: the Vorbis stream among the Theora pages
// decodes to its full length of a tone, not silence.
TEST_F(MovieTest, TheFixturesSoundDecodesAmongThePictures) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 60;
  shape.vorbis = true;
  std::vector<std::uint8_t> movie = MakeTheoraMovie(shape);
  MemoryStream* ms = OpenMemoryStream(movie.data(), static_cast<int>(movie.size()));
  ASSERT_NE(ms, nullptr);
  DataStream ds{*GetMemoryStreamFunctions(), ms};
  SetPcmConverterMask(-5);  // Ogg Vorbis only, as a movie loads its sound
  PcmConverter c;
  ASSERT_EQ(SetupPcmConverter(&ds, &c), 0);
  WAVEFORMATEX f{};
  void* pcm = nullptr;
  int size = 0;
  ASSERT_EQ(ConvertAllToPcm(&c, &f, &pcm, &size), 0);
  EndPcmConverter(&c);
  CloseMemoryStream(ms);
  EXPECT_EQ(f.nChannels, 1);
  EXPECT_EQ(f.nSamplesPerSec, 22050u);
  EXPECT_EQ(size, 2 * 44100);  // 2 s of 16-bit mono
  int loudest = 0;
  for (int i = 0; i < size / 2; ++i) loudest = std::max(loudest, std::abs(static_cast<int>(static_cast<std::int16_t*>(pcm)[i])));
  FreeMemory(pcm);
  EXPECT_GT(loudest, 8000);  // a tone of 0.3 of full scale
}

// The picture follows the sound's position; when the sound ends (and
// rewinds) the movie stays on its last frame, running, and never halts.
TEST_F(MovieTest, AMovieWithSoundFollowsItAndStaysOnTheLastFrameAfterItsEnd) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 60;  // 2 s at 30 frames a second, and 2 s of sound
  shape.keyEvery = 10;
  shape.vorbis = true;
  Write("m.ogv", MakeTheoraMovie(shape));
  ObjectHandle m = Open("m.ogv");
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  ASSERT_NE(r->sound, -1);
  EXPECT_EQ(GetSoundTotalTime(r->sound), 2000);
  r->keepPlaying = 1;
  ResumeMoviesAfterActivation();  // as after a re-activation: the sound starts
  ASSERT_EQ(r->halted, 0);
  int last = 0, loudest = 0, endedAt = -1;
  bool sawMiddle = false;
  // To 3 s, well past the end of both, in steps of 20 ms.
  for (int step = 1; step <= 150; ++step) {
    platform::testing::AdvanceClockMs(20);
    ServiceStreamSounds();
    for (std::int16_t v : platform::testing::TakeCapturedAudio()) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    ASSERT_EQ(AdvanceMovieFrame(m), 0);
    int frame = GetTheoraFrameNumber(r->reader);
    bool playing = CheckSoundPlaying(r->sound) == 1;
    if (!playing && endedAt < 0) endedAt = step * 20;
    if (playing) {
      // Before the end: the frame is the sound's position in frames.
      int position = GetSoundPlayPosition(r->sound);
      ASSERT_EQ(frame, std::min(static_cast<int>(static_cast<std::int64_t>(position) * 30 / 1000), 59))
          << "at " << step * 20 << " ms, sound at " << position << " ms";
    } else {
      // At the end and after it: the last frame.
      ASSERT_EQ(frame, 59) << "at " << step * 20 << " ms, after the sound's end";
    }
    EXPECT_GE(frame, last) << "at " << step * 20 << " ms";
    sawMiddle |= frame > 0 && frame < 59;
    last = frame;
    ASSERT_EQ(r->halted, 0) << "at " << step * 20 << " ms";
  }
  EXPECT_TRUE(sawMiddle);
  // The sound really played and really ended, shortly after its 2 s.
  EXPECT_GT(loudest, 8000);
  EXPECT_GE(endedAt, 2000);
  EXPECT_LE(endedAt, 2500);
  EXPECT_EQ(last, 59);
  EXPECT_EQ(r->keepPlaying, 1);
}

// A movie resumed after a halt goes on from the frame it showed: its start
// time is set back by that frame's time (frames 1 and 31 at 30 a second are
// no whole number of microseconds).
TEST_F(MovieTest, AResumedMovieKeepsTheFrameItShowed) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 100;
  shape.keyEvery = 10;
  Write("m.ogv", MakeTheoraMovie(shape));
  ObjectHandle m = Open("m.ogv");
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  ASSERT_EQ(r->sound, -1);
  for (int shown : {1, 30, 31}) {
    SeekTheoraFrame(r->reader, 0);
    r->keepPlaying = 1;
    ResumeMoviesAfterActivation();
    r->startTime = static_cast<std::int64_t>(GetClockUs(0)) - (shown * 1000000 + 29) / 30;
    ASSERT_EQ(AdvanceMovieFrame(m), 0);
    ASSERT_EQ(GetTheoraFrameNumber(r->reader), shown);
    HaltAllMovies();
    platform::testing::AdvanceClockMs(5000);  // time away counts for nothing
    ResumeMoviesAfterActivation();
    ASSERT_EQ(r->halted, 0);
    ASSERT_EQ(AdvanceMovieFrame(m), 0);
    EXPECT_EQ(GetTheoraFrameNumber(r->reader), shown);
    platform::testing::AdvanceClockMs(500);
    ASSERT_EQ(AdvanceMovieFrame(m), 0);
    EXPECT_EQ(GetTheoraFrameNumber(r->reader), shown + 15);
    HaltMovie(m, 0);
  }
}

TEST_F(MovieTest, HaltingAndResumingFollowTheKeepPlayingFlag) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  Write("m.ogv", MakeTheoraMovie(shape));
  ObjectHandle a = Open("m.ogv"), b = Open("m.ogv"), c = Open("m.ogv");
  ASSERT_NE(c, -1);
  // Nothing runs after opening, so nothing resumes.
  ResumeMoviesAfterActivation();
  for (ObjectHandle m : {a, b, c}) EXPECT_EQ(LookupMovieRecord(m)->halted, 1);
  // a and b running, c not.
  for (ObjectHandle m : {a, b}) {
    LookupMovieRecord(m)->halted = 0;
    LookupMovieRecord(m)->keepPlaying = 1;
  }
  ASSERT_EQ(HaltMovie(b, 0), 0);
  EXPECT_EQ(LookupMovieRecord(b)->keepPlaying, 0);
  // Halting a halted movie changes nothing.
  LookupMovieRecord(c)->keepPlaying = 1;
  ASSERT_EQ(HaltMovie(c, 0), 0);
  EXPECT_EQ(LookupMovieRecord(c)->keepPlaying, 1);
  LookupMovieRecord(c)->keepPlaying = 0;
  HaltAllMovies();  // deactivation
  EXPECT_EQ(LookupMovieRecord(a)->halted, 1);
  EXPECT_EQ(LookupMovieRecord(a)->keepPlaying, 1);
  LookupMovieRecord(a)->playType = 0;
  ResumeMoviesAfterActivation();
  EXPECT_EQ(LookupMovieRecord(a)->halted, 0);
  EXPECT_EQ(LookupMovieRecord(a)->playType, 1);
  EXPECT_EQ(LookupMovieRecord(b)->halted, 1);
  EXPECT_EQ(LookupMovieRecord(c)->halted, 1);
  EXPECT_EQ(HaltMovie(-1, 1), -1);
}

TEST_F(MovieTest, OtherFilesPlayThroughDirectShow) {
  ASSERT_TRUE(movie_test::WriteAviMovie("clip.avi", 10, 6, 5, 10, false));
  int w = 0, h = 0;
  ObjectHandle m = Open("clip.avi", &w, &h);
  ASSERT_NE(m, -1);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 6);
  MovieRecord* r = LookupMovieRecord(m);
  EXPECT_EQ(r->theora, 0);
  EXPECT_EQ(r->stopPosition, 5000000);
  EXPECT_EQ(r->halted, 1);
  // Run as after a re-activation; the frames arrive with the clock.
  static std::vector<std::uint8_t> shown;
  shown.clear();
  SetMovieFrameCallback(m, [](MovieRecord* rec, std::int32_t) {
    const BasicImage* img = rec->currentImage;
    shown.assign(img->pixels, img->pixels + img->pitch * img->height);
    return 0;
  }, 0);
  r->keepPlaying = 1;
  ResumeMoviesAfterActivation();
  for (int i = 0; i < 200 && r->renderer->newFrame.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(AdvanceMovieFrame(m), 0);
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(32 * 6));
  // Frame 0, top row first, blue-green-red.
  int wrong = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      movie_test::Bgr want = movie_test::MoviePixel(0, x, y);
      const std::uint8_t* p = shown.data() + y * 32 + x * 3;
      if (p[0] != want.b || p[1] != want.g || p[2] != want.r) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  // Past the stop position the movie halts.
  for (int i = 0; i < 100 && !r->halted; ++i) {
    platform::testing::AdvanceClockMs(100);
    AdvanceMovieFrame(m);
  }
  EXPECT_EQ(r->halted, 1);
  EXPECT_EQ(r->keepPlaying, 0);
}

TEST_F(MovieTest, AnArchiveMemberPlaysFromATemporaryCopyRemovedAtDispose) {
  ASSERT_TRUE(movie_test::WriteAviMovie("clip.avi", 10, 6, 5, 10, false));
  std::ifstream in("clip.avi", std::ios::binary);
  tva::Node member;
  member.name = "clip.avi";
  member.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  tva::Node root;
  root.directory = true;
  root.children.push_back(member);
  tva::Options options;
  options.compress = false;
  Write("movies.tva", tva::BuildArchive(root, options));
  std::filesystem::remove("clip.avi");  // only the archive holds it now
  SetFileFunctionTable(nullptr);
  int w = 0, h = 0;
  ObjectHandle m = Open("movies\\clip.avi", &w, &h);
  ASSERT_NE(m, -1);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 6);
  MovieRecord* r = LookupMovieRecord(m);
  ASSERT_EQ(r->tempFile, 1);
  // The copy holds the member's bytes (the path is plain ASCII).
  std::string temp;
  for (const WCHAR* c = r->path; *c; ++c) temp.push_back(static_cast<char>(*c));
  ASSERT_NE(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES) << temp;
  HANDLE copy = CreateFileA(temp.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(copy, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> copied(member.data.size() + 16);
  DWORD got = 0;
  ReadFile(copy, copied.data(), static_cast<DWORD>(copied.size()), &got, nullptr);
  CloseHandle(copy);
  copied.resize(got);
  EXPECT_TRUE(copied == member.data);
  Dispose(m);
  EXPECT_EQ(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES) << temp;
  CloseAllArchives();
}

TEST_F(MovieTest, AFileNoPlayerReadsIsRefusedWithBothLines) {
  Write("noise.bin", std::vector<std::uint8_t>(3000, 0x5A));
  EXPECT_EQ(Open("noise.bin"), -1);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], SJIS("T:ファイル:noise.bin が開けませんでした"));
  EXPECT_EQ(lines.back(), SJIS("T:ムービーファイルオープン処理時にエラーが発生しました"));
  EXPECT_EQ(Open("missing.ogv"), -1);
}

// An Ogg file with sound and no pictures is no movie: refused with the same
// two lines, not opened as a 0 x 0 movie.
TEST_F(MovieTest, AnOggWithSoundAloneIsRefused) {
  TheoraMovieShape shape;
  shape.theora = false;
  shape.vorbis = true;
  shape.soundSeconds = 0.5;
  Write("tune.ogg", MakeTheoraMovie(shape));
  EXPECT_EQ(Open("tune.ogg"), -1);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], SJIS("T:ファイル:tune.ogg が開けませんでした"));
  EXPECT_EQ(lines.back(), SJIS("T:ムービーファイルオープン処理時にエラーが発生しました"));
}

}  // namespace
