// Movie handles and the movie renderer: the handle table, frame timing from
// the clock, halting and resuming, Theora and DirectShow opens, and the
// renderer's media types and frame copies.
#include "sound_fixture.h"
#include "theora_movie.h"
#include "support/ogg_shapes.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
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

TEST_F(MovieRendererTest, IsItsOwnClass) {
  Renderer m;
  CLSID id{};
  ASSERT_EQ(m.r->GetClassID(&id), S_OK);
  const CLSID want = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
  EXPECT_TRUE(id == want);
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
  // A 16 x 16 movie of `frames` frames at 30 a second, a key frame every
  // 10, with Vorbis sound as long as the pictures where `sound` is set.
  static TheoraMovieShape SmallShape(int frames, bool sound) {
    TheoraMovieShape shape;
    shape.width = 16;
    shape.height = 16;
    shape.frames = frames;
    shape.keyEvery = 10;
    shape.vorbis = sound;
    return shape;
  }
  // The small movie of 60 frames with Vorbis sound of the given length (0:
  // as long as the pictures), opened.
  ObjectHandle OpenWithSound(double soundSeconds, bool sound = true) {
    TheoraMovieShape shape = SmallShape(60, sound);
    shape.soundSeconds = soundSeconds;
    Write("m.ogv", MakeTheoraMovie(shape));
    return Open("m.ogv");
  }
  // The small movie of `frames` frames without sound, opened.
  ObjectHandle OpenSilent(int frames) {
    Write("m.ogv", MakeTheoraMovie(SmallShape(frames, false)));
    return Open("m.ogv");
  }
  // 20 ms of the clock and the stream service; the loudest sample heard.
  static int Step() {
    platform::testing::AdvanceClockMs(20);
    ServiceStreamSounds();
    int loudest = 0;
    for (std::int16_t v : platform::testing::TakeCapturedAudio()) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    return loudest;
  }
  // Runs the game for `ms` in steps of 20 ms: the clock, the stream
  // service, then a draw. Returns the loudest sample heard.
  int Run(ObjectHandle m, int ms, std::vector<int>* frames = nullptr) {
    int loudest = 0;
    for (int t = 0; t < ms; t += 20) {
      loudest = std::max(loudest, Step());
      AdvanceMovieFrame(m);
      if (frames) frames->push_back(GetTheoraFrameNumber(LookupMovieRecord(m)->reader));
    }
    return loudest;
  }
  // As after a re-activation of the window: the movie starts.
  void Start(ObjectHandle m, int playType = 1) {
    LookupMovieRecord(m)->keepPlaying = 1;
    LookupMovieRecord(m)->playType = playType;
    ResumeMoviesAfterActivation();
  }
  // A movie timed by the clock (60 frames at 30 a second): frame 0 before
  // it starts, frame 30 after 1 s, and halted on its last frame after 2.5 s.
  void ExpectRunByTheClockToItsEnd(ObjectHandle m) {
    MovieRecord* r = LookupMovieRecord(m);
    ASSERT_EQ(AdvanceMovieFrame(m), 0);
    EXPECT_EQ(GetTheoraFrameNumber(r->reader), 0);
    Start(m);
    Run(m, 1000);
    EXPECT_EQ(GetTheoraFrameNumber(r->reader), 30);
    Run(m, 1500);
    EXPECT_EQ(GetTheoraFrameNumber(r->reader), 59);
    EXPECT_EQ(r->halted, 1);
  }
  std::vector<ObjectHandle> open_;
};

int g_calls = 0;
int g_shownBlue = -1;
int CountCall(MovieRecord* r, std::int32_t) {
  g_shownBlue = r->currentImage ? r->currentImage->pixels[0] : -1;
  return ++g_calls;
}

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
  // The callback's picture is the reader's, frame 0's grey.
  std::uint8_t grey[3];
  YuvToRgbByTables(movie_test::FrameLuma(0), 128, 128, grey);
  EXPECT_EQ(g_shownBlue, grey[0]);
}

// Every block a movie takes (its record, file, reader, sound, graph and the
// renderer's frame buffer) is given back by its disposal or a failed open.
TEST_F(MovieTest, NothingIsLeftBehindByAMovie) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.vorbis = true;
  Write("m.ogv", MakeTheoraMovie(shape));
  ASSERT_TRUE(movie_test::WriteAviMovie("clip.avi", 10, 6, 5, 10, false));
  Write("noise.bin", std::vector<std::uint8_t>(3000, 0x5A));
  for (const char* name : {"m.ogv", "clip.avi", "noise.bin"}) {
    const int before = g_system.memory.count;
    ObjectHandle m = Open(name);
    if (m != -1) {
      Start(m);
      for (int i = 0; i < 5; ++i) {
        platform::testing::AdvanceClockMs(100);
        ServiceStreamSounds();
        AdvanceMovieFrame(m);
      }
      if (!LookupMovieRecord(m)->theora) {
        // The renderer's buffer for a media type that is replaced.
        MovieRenderer* renderer = LookupMovieRecord(m)->renderer;
        ASSERT_NE(renderer->frameBuffer, nullptr);
        T_CMediaType wider = VideoType(FORMAT_VideoInfo, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 12, 6);
        renderer->SetMediaType(&wider);
      }
      Dispose(m);
    }
    EXPECT_EQ(g_system.memory.count, before) << name;
  }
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
  // The same slot and check number under another kind is no movie.
  ObjectHandle sound = MakeObjectHandle(HandleIndex(again), HandleCheckId(again), HANDLE_SOUND);
  EXPECT_EQ(LookupMovieRecord(sound), nullptr);
  EXPECT_EQ(DisposeMovie(sound), -1);
}

TEST_F(MovieTest, ClockTimingSkipsForwardWrapsAndHaltsAtTheEnd) {
  ObjectHandle m = OpenSilent(100);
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
  // Frame 99 already shown with the loop bit: the movie goes on.
  r->playType = 3;
  r->startTime = static_cast<std::int64_t>(GetClockUs(0)) - 3310000;
  ASSERT_EQ(AdvanceMovieFrame(m), 0);
  EXPECT_EQ(GetTheoraFrameNumber(r->reader), 99);
  EXPECT_EQ(r->halted, 0);
  // Without it the movie ends.
  r->playType = 1;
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

// The frame rate a movie's Theora header holds, read back with the
// library's own decoder: {0, 0} when no header decodes.
std::pair<unsigned, unsigned> HeaderFrameRate(const std::vector<std::uint8_t>& file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* in = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(in, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  th_info info;
  th_info_init(&info);
  th_comment comment;
  th_comment_init(&comment);
  th_setup_info* setup = nullptr;
  std::pair<unsigned, unsigned> rate{0, 0};
  ogg_page page;
  while (rate.second == 0 && ogg_sync_pageout(&sync, &page) == 1) {
    if (!ogg_page_bos(&page)) break;
    ogg_stream_state stream;
    ogg_stream_init(&stream, ogg_page_serialno(&page));
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    if (ogg_stream_packetout(&stream, &packet) == 1 && th_decode_headerin(&info, &comment, &setup, &packet) > 0)
      rate = {info.fps_numerator, info.fps_denominator};
    ogg_stream_clear(&stream);
  }
  th_setup_free(setup);
  th_comment_clear(&comment);
  th_info_clear(&info);
  ogg_sync_clear(&sync);
  return rate;
}

// A rate of 30000/1001 is kept as that fraction: each frame comes at its
// own time, k * 1001 / 30000 s; a microsecond either side of three such
// times tells it from 30 a second (frame 30 a millisecond early) and from
// the whole part, 29 (frame 31 two frames late).
TEST_F(MovieTest, AFractionalFrameRateTimesEachFrame) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 40;
  shape.keyEvery = 10;
  shape.fpsNum = 30000;
  shape.fpsDen = 1001;
  std::vector<std::uint8_t> file = MakeTheoraMovie(shape);
  ASSERT_EQ(HeaderFrameRate(file), (std::pair<unsigned, unsigned>{30000, 1001}));
  Write("m.ogv", file);
  ObjectHandle m = Open("m.ogv");
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  TheoraStreamInfo info{};
  GetTheoraInfo(r->reader, &info);
  EXPECT_EQ(info.fps, 30000.0 / 1001.0);
  EXPECT_EQ(info.frameCount, 40);
  struct Case {
    std::int64_t elapsedUs;
    int frame;
  };
  const Case cases[] = {
      {1000999, 29}, {1001001, 30},  // frame 30 at 1.001 s
      {1034366, 30}, {1034368, 31},  // frame 31 at 1.03436 s
      {1301299, 38}, {1301301, 39},  // frame 39 at 1.3013 s
  };
  for (const Case& c : cases) {
    SeekTheoraFrame(r->reader, 0);
    r->halted = 0;
    r->playType = 1;
    r->startTime = static_cast<std::int64_t>(GetClockUs(0)) - c.elapsedUs;
    ASSERT_EQ(AdvanceMovieFrame(m), 0);
    EXPECT_EQ(GetTheoraFrameNumber(r->reader), c.frame) << c.elapsedUs;
  }
}

// The fixtures' sounds are real: the Vorbis stream among the Theora pages
// decodes to its full length of a tone, not silence (or to nothing at all
// for the empty one).
TEST_F(MovieTest, TheFixturesSoundsDecodeAmongThePictures) {
  struct Case {
    double soundSeconds;
    bool empty;
    int bytes;
  };
  const Case cases[] = {
      {0, false, 2 * 44100},  // as long as the 60 frames: 2 s of 16-bit mono
      {1, false, 2 * 22050},
      {0, true, 0},
  };
  for (const Case& k : cases) {
    TheoraMovieShape shape;
    shape.width = 16;
    shape.height = 16;
    shape.frames = 60;
    shape.vorbis = true;
    shape.soundSeconds = k.soundSeconds;
    shape.emptySound = k.empty;
    std::vector<std::uint8_t> movie = MakeTheoraMovie(shape);
    MemoryStream* ms = OpenMemoryStream(movie.data(), static_cast<int>(movie.size()));
    ASSERT_NE(ms, nullptr);
    DataStream ds{*GetMemoryStreamFunctions(), ms};
    SetPcmConverterMask(-5);  // Ogg Vorbis only, as a movie loads its sound
    PcmConverter c;
    ASSERT_EQ(SetupPcmConverter(&ds, &c), 0) << k.soundSeconds << k.empty;
    WAVEFORMATEX f{};
    void* pcm = nullptr;
    int size = -1;
    ASSERT_EQ(ConvertAllToPcm(&c, &f, &pcm, &size), 0);
    EndPcmConverter(&c);
    CloseMemoryStream(ms);
    SetPcmConverterMask(0);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    EXPECT_EQ(size, k.bytes) << k.soundSeconds << k.empty;
    int loudest = 0;
    for (int i = 0; i < size / 2; ++i) loudest = std::max(loudest, std::abs(static_cast<int>(static_cast<std::int16_t*>(pcm)[i])));
    FreeMemory(pcm);
    if (k.bytes > 0) {
      EXPECT_GT(loudest, 8000);  // a tone of 0.3 of full scale
    }
  }
}

// A movie's pictures damaged, lost or repeated in one page, at their
// start, middle or end: the sound, loaded as a movie loads it, is all heard (2 s of
// 16-bit mono). The same bytes as a sound file are refused, as any sound
// file with a damaged page is; so are they with the sound's own page
// damaged, which for the movie costs only that page's packets (see
// ADamagedOrLostPageCostsOnlyItsOwnStream).
TEST_F(MovieTest, APicturePageDamagedLostOrRepeatedCostsTheSoundNothing) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 60;
  shape.vorbis = true;
  const std::vector<std::uint8_t> movie = MakeTheoraMovie(shape);
  // Each page, and whether it is the pictures'.
  const auto pages = test_support::OggPages(movie);
  int pictureSerial = 0, soundSerial = 0;
  std::vector<std::size_t> pictures, sounds, pictureHeads;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::uint8_t* p = movie.data() + pages[i].first;
    int serial = 0;
    std::memcpy(&serial, p + 14, 4);
    const std::uint8_t* body = p + 27 + p[26];
    if ((p[5] & 0x02) && std::memcmp(body, "\x80theora", 7) == 0) pictureSerial = serial;
    if ((p[5] & 0x02) && std::memcmp(body, "\x01vorbis", 7) == 0) soundSerial = serial;
    // Pages past the headers (position above 0); the pictures' header
    // pages apart, all before the sound's first page past its headers.
    if (test_support::OggGranule(movie, pages[i].first) <= 0) {
      if (serial == pictureSerial) pictureHeads.push_back(i);
      continue;
    }
    if (serial == pictureSerial) pictures.push_back(i);
    if (serial == soundSerial) sounds.push_back(i);
  }
  ASSERT_GT(pictures.size(), 6u);
  ASSERT_GT(sounds.size(), 2u);
  // Bytes as loaded: -1 when refused, else the PCM's size.
  auto load = [&](const std::vector<std::uint8_t>& bytes, bool asMovie) {
    MemoryStream* ms = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
    DataStream ds{*GetMemoryStreamFunctions(), ms};
    SetPcmConverterMask(-5);
    SetTheoraSoundFlag(asMovie ? 1 : 0);
    PcmConverter c;
    int size = -1;
    if (SetupPcmConverter(&ds, &c) == 0) {
      WAVEFORMATEX f{};
      void* pcm = nullptr;
      if (ConvertAllToPcm(&c, &f, &pcm, &size) != 0) size = -1;
      if (pcm) FreeMemory(pcm);
      EndPcmConverter(&c);
    }
    SetTheoraSoundFlag(0);
    SetPcmConverterMask(0);
    CloseMemoryStream(ms);
    return size;
  };
  ASSERT_EQ(load(movie, true), 2 * 44100);
  enum Damage { kDamaged, kLost, kRepeated };
  auto damaged = [&](std::size_t page, int damage) {
    std::vector<std::uint8_t> b = movie;
    if (damage == kRepeated) {
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(pages[page].first + pages[page].second),
               movie.begin() + static_cast<std::ptrdiff_t>(pages[page].first),
               movie.begin() + static_cast<std::ptrdiff_t>(pages[page].first + pages[page].second));
    } else if (damage == kLost) {
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(pages[page].first),
              b.begin() + static_cast<std::ptrdiff_t>(pages[page].first + pages[page].second));
    } else {
      b[pages[page].first + pages[page].second - 1] ^= 0x5A;  // its checksum fails
    }
    return b;
  };
  const char* names[] = {"damaged", "lost", "repeated"};
  for (const std::size_t at : {std::size_t{0}, pictures.size() / 2, pictures.size() - 1}) {
    for (const int damage : {kDamaged, kLost, kRepeated}) {
      SCOPED_TRACE(std::string(names[damage]) + " picture page " + std::to_string(at));
      const std::vector<std::uint8_t> b = damaged(pictures[at], damage);
      EXPECT_EQ(load(b, true), 2 * 44100);
      // A lost last page cannot be told from a stream that ends earlier.
      if (damage != kLost || at + 1 < pictures.size()) EXPECT_EQ(load(b, false), -1);
    }
  }
  // The pictures' own headers (the first page of the file among them),
  // before the sound's headers end: the sound is all heard.
  ASSERT_GE(pictureHeads.size(), 2u);
  ASSERT_EQ(pictureHeads[0], 0u);
  for (const std::size_t page : pictureHeads)
    for (const int damage : {kDamaged, kLost, kRepeated}) {
      SCOPED_TRACE(std::string(names[damage]) + " picture header page " + std::to_string(page));
      const std::vector<std::uint8_t> b = damaged(page, damage);
      EXPECT_EQ(load(b, true), 2 * 44100);
    }
  for (const int damage : {kDamaged, kLost, kRepeated}) {
    SCOPED_TRACE(std::string("a sound page ") + names[damage]);
    EXPECT_EQ(load(damaged(sounds[sounds.size() / 2], damage), true), 2 * 44100);
    EXPECT_EQ(load(damaged(sounds[sounds.size() / 2], damage), false), -1);
  }
}

// A page of one stream damaged (its checksum fails) or lost, at the
// stream's start, middle or end, in a movie opened as a game opens it (one
// walk of the file for both streams): every picture on the other pages is
// shown at its own frame, the lost page's picture shows the one before it
// (black before the first); the sound keeps its length and every frame of
// it more than a block away from the lost page's frames is the frame the
// whole movie gives at that same time (the tone is no whole number of
// frames a period, so a shifted sound does not match). A lost last page of
// either stream cannot be told from an earlier end: the stream ends with
// the page before. Each page's frames are read from its granule position.
TEST_F(MovieTest, ADamagedOrLostPageCostsOnlyItsOwnStream) {
  TheoraMovieShape shape = SmallShape(60, true);
  shape.keyEvery = 1;  // a picture after a lost one needs none before it
  const movie_test::OggBytes honest = MakeTheoraMovie(shape);
  const auto pages = test_support::OggPages(honest);
  std::uint32_t pictureSerial = 0, soundSerial = 0;
  std::vector<std::size_t> pictures, sounds;  // pages past the headers
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::uint8_t* p = honest.data() + pages[i].first;
    std::uint32_t serial = 0;
    std::memcpy(&serial, p + 14, 4);
    if ((p[5] & 0x02) && std::memcmp(p + 27 + p[26], "\x80theora", 7) == 0) pictureSerial = serial;
    if ((p[5] & 0x02) && std::memcmp(p + 27 + p[26], "\x01vorbis", 7) == 0) soundSerial = serial;
    if (test_support::OggGranule(honest, pages[i].first) <= 0) continue;
    if (serial == pictureSerial) pictures.push_back(i);
    if (serial == soundSerial) sounds.push_back(i);
  }
  ASSERT_EQ(pictures.size(), 60u);
  ASSERT_GE(sounds.size(), 5u);
  // A picture page's frame (granule shift 6, frames from 1).
  auto frameOf = [&](std::size_t page) {
    const std::int64_t g = test_support::OggGranule(honest, pages[page].first);
    return static_cast<int>((g >> 6) + (g & 63) - 1);
  };
  for (int k = 0; k < 60; ++k) ASSERT_EQ(frameOf(pictures[static_cast<std::size_t>(k)]), k);
  struct Opened {
    std::vector<int> lumas;         // per frame, as sought to
    std::vector<std::int16_t> pcm;  // the sound as the movie plays it
  };
  auto open = [&](const movie_test::OggBytes& bytes, Opened* out, int frames = 60) {
    Write("m.ogv", bytes);
    const ObjectHandle m = Open("m.ogv");
    ASSERT_NE(m, -1);
    MovieRecord* r = LookupMovieRecord(m);
    TheoraStreamInfo info{};
    GetTheoraInfo(r->reader, &info);
    ASSERT_EQ(info.frameCount, frames);
    for (int f = 0; f < frames; ++f) {
      SeekTheoraFrame(r->reader, f);
      ConvertTheoraFrame(r->reader, 1, 0);
      const BasicImage& img = *GetTheoraImage(r->reader);
      int luma = -1;
      for (int y = 0; y < 256 && luma < 0; ++y) {
        std::uint8_t bgr[3];
        YuvToRgbByTables(y, 128, 128, bgr);
        if (bgr[0] == img.pixels[0]) luma = y;
      }
      out->lumas.push_back(luma);
    }
    ASSERT_NE(r->sound, -1);
    SoundRecord* sound = FindSound(r->sound);
    ASSERT_NE(sound, nullptr);
    PcmConverter& c = sound->files[0].converter;
    ASSERT_EQ(SeekPcmConverter(&c, 0), 0);
    std::vector<std::int16_t> block(4096);
    for (;;) {
      const int got = RunPcmConverter(&c, block.data(), static_cast<int>(block.size() * 2));
      if (got <= 0) break;
      out->pcm.insert(out->pcm.end(), block.begin(), block.begin() + got / 2);
    }
    EXPECT_EQ(static_cast<std::int64_t>(out->pcm.size()), GetSoundTotalSamples(r->sound));
    Dispose(m);
  };
  Opened whole;
  open(honest, &whole);
  ASSERT_EQ(whole.pcm.size(), 2u * 22050u);
  for (int f = 0; f < 60; ++f) ASSERT_EQ(whole.lumas[static_cast<std::size_t>(f)], FrameLuma(f));
  constexpr std::int64_t kBlock = 2048;  // a long block's frames at most, either side of a hole
  const char* placeNames[] = {"start", "middle", "end"};
  for (const bool lost : {false, true})
    for (const bool ofSound : {false, true})
      for (int place = 0; place < 3; ++place) {
        const std::vector<std::size_t>& of = ofSound ? sounds : pictures;
        const std::size_t index = place == 0 ? 0 : place == 1 ? of.size() / 2 : of.size() - 1;
        const auto [at, size] = pages[of[index]];
        SCOPED_TRACE(std::string(lost ? "lost " : "damaged ") + (ofSound ? "sound " : "picture ") +
                     placeNames[place] + " page");
        movie_test::OggBytes b = honest;
        if (lost)
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size));
        else
          b[at + size - 1] ^= 0x5A;
        Opened got;
        const int frames = !ofSound && place == 2 ? 59 : 60;
        open(b, &got, frames);
        if (HasFailure()) return;
        // Pictures: each at its own frame; the lost one's shows the one before.
        std::vector<int> want;
        for (int f = 0; f < frames; ++f)
          want.push_back(!ofSound && f == frameOf(of[index]) ? (f == 0 ? 0 : FrameLuma(f - 1)) : FrameLuma(f));
        EXPECT_EQ(got.lumas, want);
        // Sound: the frames the lost page held, from the positions written.
        std::int64_t from = 0, to = 0;
        if (ofSound) {
          to = test_support::OggGranule(honest, at);
          from = index == 0 ? 0 : test_support::OggGranule(honest, pages[of[index - 1]].first);
        }
        const bool shortened = ofSound && place == 2;
        ASSERT_EQ(static_cast<std::int64_t>(got.pcm.size()), shortened ? from : static_cast<std::int64_t>(whole.pcm.size()));
        std::int64_t differing = 0, outside = 0;
        for (std::size_t i = 0; i < got.pcm.size(); ++i) {
          if (got.pcm[i] == whole.pcm[i]) continue;
          ++differing;
          const auto f = static_cast<std::int64_t>(i);
          if (!ofSound || f < from - kBlock || f >= to + kBlock) ++outside;
        }
        EXPECT_EQ(outside, 0) << "of " << differing << " frames differing; the page held " << from << "-" << to;
      }
}

// Bytes this process has read from files so far.
long long BytesReadSoFar() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  char name[64];
  long long value = 0, bytes = -1;
  while (std::fscanf(f, "%63s %lld", name, &value) == 2)
    if (std::string(name) == "rchar:") bytes = value;
  std::fclose(f);
  return bytes;
}

// One walk of the file serves a movie's pictures and its sound: 4 MB of
// bytes that hold no page in the middle of a movie are read once when it
// opens (twice would be a walk for each), and both streams are whole.
TEST_F(MovieTest, AMovieIsWalkedOnceForItsPicturesAndItsSound) {
  movie_test::OggBytes movie = MakeTheoraMovie(SmallShape(60, true));
  const auto pages = test_support::OggPages(movie);
  movie_test::OggBytes junk(4 << 20);
  std::uint32_t x = 98;
  for (auto& b : junk) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  movie.insert(movie.begin() + static_cast<std::ptrdiff_t>(pages[pages.size() / 2].first), junk.begin(), junk.end());
  Write("m.ogv", movie);
  const long long before = BytesReadSoFar();
  ASSERT_GE(before, 0);
  const ObjectHandle m = Open("m.ogv");
  const long long read = BytesReadSoFar() - before;
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  TheoraStreamInfo info{};
  GetTheoraInfo(r->reader, &info);
  EXPECT_EQ(info.frameCount, 60);
  ASSERT_NE(r->sound, -1);
  EXPECT_EQ(GetSoundTotalSamples(r->sound), 2 * 22050);
  EXPECT_GE(read, static_cast<long long>(junk.size()));
  EXPECT_LT(read, static_cast<long long>(movie.size() + movie.size() / 2)) << "of " << movie.size();
  Dispose(m);
}

// A movie's sound as its converter loads it; with `seeks`, each position's next 3000 frames
// after a seek to it, as a stream sound seeks when it loops or resumes.
std::vector<std::int16_t> MovieSoundAsLoaded(const std::vector<std::uint8_t>& bytes, const std::vector<int>& seeks = {},
                                             std::vector<std::vector<std::int16_t>>* sought = nullptr) {
  MemoryStream* ms = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
  DataStream ds{*GetMemoryStreamFunctions(), ms};
  SetPcmConverterMask(-5);
  SetTheoraSoundFlag(1);
  PcmConverter c;
  std::vector<std::int16_t> pcm;
  if (SetupPcmConverter(&ds, &c) == 0) {
    WAVEFORMATEX f{};
    void* out = nullptr;
    int size = 0;
    if (ConvertAllToPcm(&c, &f, &out, &size) == 0)
      pcm.assign(static_cast<std::int16_t*>(out), static_cast<std::int16_t*>(out) + size / 2);
    if (out) FreeMemory(out);
    for (const int at : seeks) {
      std::vector<std::int16_t> frames(2 * 3000);
      EXPECT_EQ(SeekPcmConverter(&c, at), 0);
      frames.resize(static_cast<std::size_t>(std::max(RunPcmConverter(&c, frames.data(), 4 * 3000), 0)) / 2);
      sought->push_back(frames);
    }
    EndPcmConverter(&c);
  }
  SetTheoraSoundFlag(0);
  SetPcmConverterMask(0);
  CloseMemoryStream(ms);
  return pcm;
}

// The same on a movie's sound whose pages hold many packets (a stereo tone
// in pages of about 1.5 KB, loaded as a movie loads its sound): the packets
// after a hole come out before any page states where they lie, and are put
// there once one does. A page repeated is not heard twice. Against the
// samples libvorbisfile's own reader decodes from the whole stream. The
// frames after a hole that only the last page follows are put to end where
// it ends: its last packet is not trimmed after a hole, so they may come
// that much early (less than a block); those are not held to the frame.
TEST_F(MovieTest, AMovieSoundPageLostCostsOnlyItsOwnFramesWhereverItsPacketsEnd) {
  const std::vector<std::uint8_t> tone = test_support::EncodeTone(2, 44100, 4 * 44100, 1500);
  const std::vector<std::int16_t> whole = test_support::VorbisFileSamples(tone);
  ASSERT_EQ(whole.size(), 2u * 4 * 44100);
  const auto pages = test_support::OggPages(tone);
  std::vector<std::size_t> sound;  // pages past the headers
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (test_support::OggGranule(tone, pages[i].first) > 0) sound.push_back(i);
  ASSERT_GE(sound.size(), 6u);
  // Many packets end on each: more frames than a block or two.
  ASSERT_GT(test_support::OggGranule(tone, pages[sound[2]].first) - test_support::OggGranule(tone, pages[sound[1]].first),
            8192);
  constexpr std::int64_t kBlock = 2048;
  enum Damage { kDamaged, kLost, kRepeated };
  const char* names[] = {"damaged", "lost", "repeated"};
  for (const std::size_t index : {std::size_t{0}, std::size_t{1}, sound.size() / 2, sound.size() - 3, sound.size() - 2})
    for (const int damage : {kDamaged, kLost, kRepeated}) {
      SCOPED_TRACE(std::string(names[damage]) + " sound page " + std::to_string(index));
      const auto [at, size] = pages[sound[index]];
      std::vector<std::uint8_t> b = tone;
      if (damage == kRepeated)
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + size), tone.begin() + static_cast<std::ptrdiff_t>(at),
                 tone.begin() + static_cast<std::ptrdiff_t>(at + size));
      else if (damage == kLost)
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size));
      else
        b[at + size - 1] ^= 0x5A;
      const std::int64_t end = static_cast<std::int64_t>(whole.size() / 2);
      const std::int64_t pageFrom = index == 0 ? 0 : test_support::OggGranule(tone, pages[sound[index - 1]].first);
      const std::int64_t pageTo = test_support::OggGranule(tone, at);
      std::vector<int> seeks;
      for (const std::int64_t p : {std::int64_t{0}, pageFrom - 3000, (pageFrom + pageTo) / 2, pageTo - 100, pageTo + 5000,
                                   end - 3000, std::int64_t{20000}})
        if (p >= 0 && p + 3000 <= end) seeks.push_back(static_cast<int>(p));
      std::vector<std::vector<std::int16_t>> sought;
      const std::vector<std::int16_t> got = MovieSoundAsLoaded(b, seeks, &sought);
      ASSERT_EQ(got.size(), whole.size());
      // A seek anywhere, into the lost frames too, gives what the play
      // from the start gives there.
      ASSERT_EQ(sought.size(), seeks.size());
      for (std::size_t k = 0; k < seeks.size(); ++k) {
        const auto from = got.begin() + 2 * static_cast<std::ptrdiff_t>(seeks[k]);
        const std::vector<std::int16_t> want(from, from + 2 * 3000);
        EXPECT_TRUE(sought[k] == want) << "after a seek to " << seeks[k];
      }
      if (damage == kRepeated) {
        EXPECT_TRUE(got == whole);
        continue;
      }
      const std::int64_t from = index == 0 ? 0 : test_support::OggGranule(tone, pages[sound[index - 1]].first);
      const std::int64_t to = test_support::OggGranule(tone, at);
      std::int64_t outside = 0, silent = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const auto frame = static_cast<std::int64_t>(i / 2);
        if (got[i] == 0 && frame >= from && frame < to) ++silent;
        if (got[i] != whole[i] && (frame < from - kBlock || frame >= to + kBlock)) ++outside;
      }
      if (index + 2 < sound.size()) EXPECT_EQ(outside, 0) << "the page held " << from << "-" << to;
      // What the page held is silence, a block or two at its ends apart.
      EXPECT_GE(silent, 2 * (to - from - 2 * kBlock)) << "the page held " << from << "-" << to;
    }
}

// A movie's sound with a hole, whose other pages do the unexpected: a
// second hole, a page whose position is forged behind or far ahead of what
// its frames give, its first page repeated. Only the lost pages' frames (and
// a block either side) and the forged page's own may differ from what
// libvorbisfile decodes from the whole stream; the rest is heard at its
// own time, and the sound keeps its length.
TEST_F(MovieTest, AMovieSoundWithAHoleKeepsItsTimeWhateverItsOtherPagesState) {
  const std::vector<std::uint8_t> tone = test_support::EncodeTone(2, 44100, 4 * 44100, 1500);
  const std::vector<std::int16_t> whole = test_support::VorbisFileSamples(tone);
  ASSERT_EQ(whole.size(), 2u * 4 * 44100);
  const auto pages = test_support::OggPages(tone);
  std::vector<std::size_t> sound;  // pages past the headers
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (test_support::OggGranule(tone, pages[i].first) > 0) sound.push_back(i);
  ASSERT_GE(sound.size(), 8u);
  auto granule = [&](std::size_t index) { return test_support::OggGranule(tone, pages[sound[index]].first); };
  constexpr std::int64_t kBlock = 2048;
  const std::size_t mid = sound.size() / 2, late = sound.size() - 3;
  struct Case {
    const char* name;
    std::vector<std::size_t> lost;  // sound pages removed
    std::size_t forged;             // a sound page whose position is set (0: none)
    std::int64_t position;
    bool firstRepeated;             // the stream's first page twice
  };
  const Case cases[] = {
      {"two holes", {2, late}, 0, 0, false},
      {"two holes side by side", {mid, mid + 1}, 0, 0, false},
      {"a page after the hole states a position behind", {2}, mid, granule(3), false},
      {"the page right after the hole states a position behind", {2}, 3, granule(1), false},
      {"a page after the hole states a position far ahead", {2}, mid, granule(mid) + 10 * 44100, false},
      {"a page after the hole states a position far ahead by the most", {2}, mid, INT64_MAX, false},
      {"a page after the hole states a negative position", {2}, mid, -2, false},
      {"a hole and the first page repeated", {mid}, 0, 0, true},
      {"the page right after the hole ends no packet", {2}, 3, -1, false},
      {"the first sound page lost, the next states a position behind", {0}, 1, 0, false},
      {"the first sound page lost and the first page repeated", {0}, 0, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint8_t> b = tone;
    if (k.forged) test_support::SetOggGranule(b, pages[sound[k.forged]].first, pages[sound[k.forged]].second, k.position);
    for (auto it = k.lost.rbegin(); it != k.lost.rend(); ++it) {
      const auto [at, size] = pages[sound[*it]];
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    if (k.firstRepeated)
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(pages[0].second), tone.begin(),
               tone.begin() + static_cast<std::ptrdiff_t>(pages[0].second));
    const std::vector<std::int16_t> got = MovieSoundAsLoaded(b);
    ASSERT_EQ(got.size(), whole.size());
    // The frames that may differ: each lost page's and the forged one's.
    std::vector<std::pair<std::int64_t, std::int64_t>> spared;
    for (const std::size_t i : k.lost) spared.push_back({i ? granule(i - 1) : 0, granule(i)});
    if (k.forged) spared.push_back({granule(k.forged - 1), granule(k.forged)});
    std::int64_t outside = 0, first = -1;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] == whole[i]) continue;
      const auto frame = static_cast<std::int64_t>(i / 2);
      bool inside = false;
      for (const auto& [from, to] : spared) inside = inside || (frame >= from - kBlock && frame < to + kBlock);
      if (!inside && outside++ == 0) first = frame;
    }
    EXPECT_EQ(outside, 0) << "the first at frame " << first;
  }
  // The same hole with the last page cut short (the sound ends with the
  // page before), and in the first link of a chain of two.
  const auto [holeAt, holeSize] = pages[sound[2]];
  std::vector<std::uint8_t> holed = tone;
  holed.erase(holed.begin() + static_cast<std::ptrdiff_t>(holeAt),
              holed.begin() + static_cast<std::ptrdiff_t>(holeAt + holeSize));
  const std::int64_t from = granule(1), to = granule(2);
  auto sameOutsideHole = [&](const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want) {
    std::int64_t outside = 0;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      const auto frame = static_cast<std::int64_t>(i / 2);
      if (got[i] != want[i] && (frame < from - kBlock || frame >= to + kBlock)) ++outside;
    }
    return outside;
  };
  {
    SCOPED_TRACE("a hole and the last page cut short");
    std::vector<std::uint8_t> cut = holed;
    cut.resize(cut.size() - pages[sound.back()].second / 2);
    const std::vector<std::int16_t> got = MovieSoundAsLoaded(cut);
    EXPECT_EQ(static_cast<std::int64_t>(got.size()), 2 * granule(sound.size() - 2));
    EXPECT_EQ(sameOutsideHole(got, whole), 0);
  }
  {
    SCOPED_TRACE("a hole in a chain's first link");
    const std::vector<std::uint8_t> second = test_support::EncodeTone(2, 44100, 44100, 1500, 5678);
    std::vector<std::uint8_t> chain = holed, honestChain = tone;
    chain.insert(chain.end(), second.begin(), second.end());
    honestChain.insert(honestChain.end(), second.begin(), second.end());
    const std::vector<std::int16_t> want = test_support::VorbisFileSamples(honestChain);
    ASSERT_EQ(want.size(), whole.size() + 2u * 44100);
    EXPECT_EQ(MovieSoundAsLoaded(honestChain), want);  // no hole: both links whole
    const std::vector<std::int16_t> got = MovieSoundAsLoaded(chain);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(sameOutsideHole(got, want), 0);
  }
  // A hole in a chain's second link, the first link's positions starting
  // at 0 or past it (its sound begins later in its stream's time).
  const std::vector<std::uint8_t> second = test_support::EncodeTone(2, 44100, 3 * 44100, 1500, 5678);
  const auto secondPages = test_support::OggPages(second);
  std::vector<std::size_t> secondSound;
  for (std::size_t i = 0; i < secondPages.size(); ++i)
    if (test_support::OggGranule(second, secondPages[i].first) > 0) secondSound.push_back(i);
  ASSERT_GE(secondSound.size(), 6u);
  for (const bool twoHoles : {false, true})
  for (const std::int64_t begin : {std::int64_t{0}, std::int64_t{30000}, std::int64_t{3 * 44100}}) {
    SCOPED_TRACE(testing::Message() << (twoHoles ? "two holes" : "a hole") << " in a chain's second link, the first starting at " << begin);
    std::vector<std::uint8_t> first = tone;
    for (std::size_t i = 0; i < sound.size(); ++i)
      test_support::SetOggGranule(first, pages[sound[i]].first, pages[sound[i]].second, granule(i) + begin);
    std::vector<std::uint8_t> honestChain = first, chain = first;
    honestChain.insert(honestChain.end(), second.begin(), second.end());
    // One hole, or two with pages between them.
    const std::vector<std::size_t> lost =
        twoHoles ? std::vector<std::size_t>{secondSound[secondSound.size() / 3], secondSound[2 * secondSound.size() / 3]}
                 : std::vector<std::size_t>{secondSound[secondSound.size() / 2]};
    for (std::size_t i = 0; i < secondPages.size(); ++i)
      if (std::find(lost.begin(), lost.end(), i) == lost.end())
        chain.insert(chain.end(), second.begin() + static_cast<std::ptrdiff_t>(secondPages[i].first),
                     second.begin() + static_cast<std::ptrdiff_t>(secondPages[i].first + secondPages[i].second));
    const std::vector<std::int16_t> want = test_support::VorbisFileSamples(honestChain);
    ASSERT_EQ(want.size(), whole.size() + 2u * 3 * 44100);
    const std::vector<std::int16_t> got = MovieSoundAsLoaded(chain);
    EXPECT_EQ(got.size(), want.size());
    const auto offset = static_cast<std::int64_t>(whole.size() / 2);
    auto inHole = [&](std::int64_t frame) {
      for (const std::size_t i : lost)
        if (frame >= offset + test_support::OggGranule(second, secondPages[i - 1].first) - kBlock &&
            frame < offset + test_support::OggGranule(second, secondPages[i].first) + kBlock)
          return true;
      return false;
    };
    std::int64_t outside = 0, firstOutside = -1;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      const auto frame = static_cast<std::int64_t>(i / 2);
      if (got[i] != want[i] && !inHole(frame) && outside++ == 0) firstOutside = frame;
    }
    EXPECT_EQ(outside, 0) << "the first at frame " << firstOutside;
  }
  // Other shapes with a hole mid-way: other channel counts and rates, one
  // packet a page and many, the positions starting past 0.
  struct Shape {
    int channels;
    long rate;
    int pageFill;
    std::int64_t begin;
  };
  for (const Shape& shape : {Shape{2, 22050, 1, 0}, Shape{1, 48000, 1, 0}, Shape{2, 32000, 1500, 44100},
                             Shape{2, 44100, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << shape.channels << " channels at " << shape.rate << ", pages of " << shape.pageFill
                                    << " bytes, from " << shape.begin);
    std::vector<std::uint8_t> b = test_support::EncodeTone(shape.channels, shape.rate, 3 * shape.rate, shape.pageFill);
    const auto shapePages = test_support::OggPages(b);
    std::vector<std::size_t> shapeSound;
    for (std::size_t i = 0; i < shapePages.size(); ++i) {
      const std::int64_t g = test_support::OggGranule(b, shapePages[i].first);
      if (g <= 0) continue;
      shapeSound.push_back(i);
      test_support::SetOggGranule(b, shapePages[i].first, shapePages[i].second, g + shape.begin);
    }
    ASSERT_GE(shapeSound.size(), 6u);
    const std::vector<std::int16_t> want = test_support::VorbisFileSamples(b);
    ASSERT_FALSE(want.empty());
    const std::size_t lost = shapeSound[shapeSound.size() / 2];
    const std::int64_t lostFrom = test_support::OggGranule(b, shapePages[lost - 1].first) - shape.begin,
                       lostTo = test_support::OggGranule(b, shapePages[lost].first) - shape.begin;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(shapePages[lost].first),
            b.begin() + static_cast<std::ptrdiff_t>(shapePages[lost].first + shapePages[lost].second));
    const std::vector<std::int16_t> got = MovieSoundAsLoaded(b);
    EXPECT_EQ(got.size(), want.size());
    std::int64_t outside = 0, firstOutside = -1;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      const auto frame = static_cast<std::int64_t>(i) / shape.channels;
      if (got[i] != want[i] && (frame < lostFrom - kBlock || frame >= lostTo + kBlock) && outside++ == 0)
        firstOutside = frame;
    }
    EXPECT_EQ(outside, 0) << "the first at frame " << firstOutside;
  }
  // The page right after a hole states a position at the edge of what a
  // page can hold: what came before is heard as it was, the sound keeps its
  // length (silence to its end where the position lies past it).
  for (const std::int64_t position : {INT64_MAX, INT64_MAX / 2 + 1, INT64_MIN + 1, -INT64_MAX / 2}) {
    SCOPED_TRACE(testing::Message() << "the page right after the hole states " << position);
    std::vector<std::uint8_t> b = holed;
    const auto pagesLeft = test_support::OggPages(b);
    const std::size_t after = sound[3] - 1;  // its index once the hole's page is gone
    test_support::SetOggGranule(b, pagesLeft[after].first, pagesLeft[after].second, position);
    const std::vector<std::int16_t> got = MovieSoundAsLoaded(b);
    ASSERT_EQ(got.size(), whole.size());
    const auto kept = static_cast<std::ptrdiff_t>(2 * (from - kBlock));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + kept, whole.begin()));
  }
  {
    // A link that lost its last page, then another with the sound's serial:
    // the decoder cannot tell that link from the first (no end between
    // them), so the sound ends where the first link's pages do, as when
    // its last page is lost; the new link's first page is no new sound.
    SCOPED_TRACE("a link that lost its last page, then another link with the sound's serial");
    // The new link's pictures begin first (a first page of no sound).
    ogg_stream_state os;
    ogg_stream_init(&os, 77);
    unsigned char id[42] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    ogg_packet packet{id, sizeof id, 1, 0, 0, 0};
    ogg_stream_packetin(&os, &packet);
    ogg_page pictures;
    ASSERT_NE(ogg_stream_flush(&os, &pictures), 0);
    std::vector<std::uint8_t> chain(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(pages.back().first));
    chain.insert(chain.end(), pictures.header, pictures.header + pictures.header_len);
    chain.insert(chain.end(), pictures.body, pictures.body + pictures.body_len);
    ogg_stream_clear(&os);
    const std::vector<std::uint8_t> again = test_support::EncodeTone(2, 44100, 3 * 44100, 1500, 1234);
    chain.insert(chain.end(), again.begin(), again.end());
    const std::vector<std::int16_t> got = MovieSoundAsLoaded(chain);
    EXPECT_EQ(static_cast<std::int64_t>(got.size()), 2 * granule(sound.size() - 2));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
  }
}

// The picture follows the sound's position; when the sound ends (and
// rewinds) the movie stays on its last frame, running, and never halts.
TEST_F(MovieTest, AMovieWithSoundFollowsItAndStaysOnTheLastFrameAfterItsEnd) {
  ObjectHandle m = OpenWithSound(0);  // 2 s at 30 frames a second, and 2 s of sound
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
    loudest = std::max(loudest, Step());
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

// A sound shorter than the pictures: when it has played out the picture goes
// on by the clock from the frame it showed, through every frame to the last,
// where it stays without halting.
TEST_F(MovieTest, AfterAShortSoundsEndThePictureGoesOnByTheClock) {
  ObjectHandle m = OpenWithSound(1);
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  ASSERT_NE(r->sound, -1);
  ASSERT_EQ(GetSoundTotalTime(r->sound), 1000);
  Start(m);
  std::set<int> seen;
  int last = 0, endFrame = -1, endStep = -1;
  for (int step = 1; step <= 150; ++step) {
    Run(m, 20);
    int frame = GetTheoraFrameNumber(r->reader);
    bool playing = CheckSoundPlaying(r->sound) == 1;
    if (playing) {
      int position = GetSoundPlayPosition(r->sound);
      ASSERT_EQ(frame, static_cast<int>(static_cast<std::int64_t>(position) * 30 / 1000)) << "at " << step * 20 << " ms";
    } else {
      if (endStep < 0) endFrame = last, endStep = step - 1;
      // From the frame shown at the sound's end, one frame every 1/30 s.
      int want = std::min(59, endFrame + (step - endStep) * 20 * 30 / 1000);
      ASSERT_LE(std::abs(frame - want), 1) << "at " << step * 20 << " ms, the sound ended at " << endStep * 20;
    }
    ASSERT_GE(frame, last) << "at " << step * 20 << " ms";
    ASSERT_LE(frame - last, 1) << "at " << step * 20 << " ms";
    seen.insert(frame);
    last = frame;
    ASSERT_EQ(r->halted, 0);
  }
  ASSERT_GE(endStep * 20, 1000);
  EXPECT_GE(endFrame, 29);
  EXPECT_LE(endFrame, 30);
  EXPECT_EQ(seen.size(), 60u);  // frames 31-58 among them
  EXPECT_EQ(last, 59);
  EXPECT_EQ(r->keepPlaying, 1);
}

// The clock takes over from the frame shown, not from the movie's start: a
// sound held up for 300 ms ends 300 ms late, and the picture does not jump
// by those 300 ms when it ends.
TEST_F(MovieTest, AfterASoundThatFellBehindThePictureGoesOnFromItsFrame) {
  ObjectHandle m = OpenWithSound(1);
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  Start(m);
  Run(m, 500);
  StopSoundPlayback(r->sound);
  Run(m, 300);
  StartSoundPlayback(r->sound, 1, 0);
  std::vector<int> frames;
  Run(m, 1500, &frames);
  ASSERT_EQ(CheckSoundPlaying(r->sound), 0);
  for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_LE(frames[i] - frames[i - 1], 1) << "step " << i;
  EXPECT_GE(frames.back(), 45);
}

// A movie whose sound has played out is not started over by a deactivation
// and re-activation of the window: neither its sound nor its picture. It
// stays on its last frame, or goes on by the clock from the frame it showed.
TEST_F(MovieTest, AMovieWhoseSoundHasEndedGoesOnFromItsFrameAfterADeactivation) {
  struct Case {
    double soundSeconds;
    int haltAtMs;
  };
  for (Case c : {Case{0, 2800}, Case{1, 1600}}) {
    ObjectHandle m = OpenWithSound(c.soundSeconds);
    ASSERT_NE(m, -1);
    MovieRecord* r = LookupMovieRecord(m);
    Start(m);
    EXPECT_GT(Run(m, c.haltAtMs), 8000);
    ASSERT_EQ(CheckSoundPlaying(r->sound), 0) << c.soundSeconds;
    int shown = GetTheoraFrameNumber(r->reader);
    if (c.soundSeconds == 0) ASSERT_EQ(shown, 59);
    else ASSERT_LT(shown, 59);
    HaltAllMovies();
    Run(m, 3000);
    ResumeMoviesAfterActivation();
    ASSERT_EQ(r->halted, 0);
    std::vector<int> frames;
    EXPECT_LT(Run(m, 500, &frames), 100) << c.soundSeconds << ": the sound started over";
    EXPECT_EQ(CheckSoundPlaying(r->sound), 0);
    EXPECT_EQ(frames.front(), shown) << c.soundSeconds;
    EXPECT_EQ(frames.back(), std::min(59, shown + 15)) << c.soundSeconds;
    Dispose(m);
  }
}

// A movie halted while its sound plays goes on from the sound's position
// when resumed, the picture with it; time away counts for nothing.
TEST_F(MovieTest, AResumedMovieWithSoundGoesOnFromTheSoundsPosition) {
  ObjectHandle m = OpenWithSound(0);
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  Start(m);
  Run(m, 1000);
  int position = GetSoundPlayPosition(r->sound), shown = GetTheoraFrameNumber(r->reader);
  ASSERT_GE(position, 900);
  ASSERT_GE(shown, 27);
  HaltAllMovies();
  EXPECT_EQ(CheckSoundPlaying(r->sound), 0);
  EXPECT_LT(Run(m, 3000), 100);
  EXPECT_EQ(GetTheoraFrameNumber(r->reader), shown);
  ResumeMoviesAfterActivation();
  EXPECT_EQ(CheckSoundPlaying(r->sound), 1);
  Run(m, 20);
  EXPECT_GE(GetSoundPlayPosition(r->sound), position);
  EXPECT_LE(GetSoundPlayPosition(r->sound), position + 200);
  EXPECT_GE(GetTheoraFrameNumber(r->reader), shown);
  EXPECT_LE(GetTheoraFrameNumber(r->reader), shown + 6);
}

// The resume keeps the play type: a looping movie (with or without sound)
// still goes round its end after a deactivation, and never halts.
TEST_F(MovieTest, ALoopingMovieStillLoopsAfterADeactivation) {
  for (bool sound : {false, true}) {
    ObjectHandle m = OpenWithSound(0, sound);
    ASSERT_NE(m, -1);
    MovieRecord* r = LookupMovieRecord(m);
    ASSERT_EQ(r->sound != -1, sound);
    Start(m, 3);
    Run(m, 1000);
    HaltAllMovies();
    Run(m, 500);
    ResumeMoviesAfterActivation();
    EXPECT_EQ(r->playType, 3) << sound;
    std::vector<int> frames;
    int loudest = Run(m, 3000, &frames);
    EXPECT_EQ(r->halted, 0) << sound;
    bool wrapped = false;
    for (std::size_t i = 1; i < frames.size(); ++i) wrapped |= frames[i] < frames[i - 1];
    EXPECT_TRUE(wrapped) << sound;
    if (sound) {
      EXPECT_EQ(CheckSoundPlaying(r->sound), 1);
      EXPECT_GT(loudest, 8000);
    }
    Dispose(m);
  }
}

// A looping movie whose sound is shorter than its pictures: each round the
// pictures follow the sound, go on by the clock to the last frame once it
// has ended, then both start over. Every frame is shown on every round and
// the sound is heard again on each; a deactivation in the sound's part or
// the clock's part of a round changes none of that.
TEST_F(MovieTest, ALoopingMovieWithAShortSoundShowsEveryFrameOnEachRound) {
  // Steps of 20 ms; a round is 2 s (100 steps), its sound the first 1 s.
  for (int deactivateAt : {0, 25, 75, 125}) {
    const bool deactivate = deactivateAt != 0;
    int heardAfterResume = 0;
    ObjectHandle m = OpenWithSound(1);
    ASSERT_NE(m, -1);
    MovieRecord* r = LookupMovieRecord(m);
    ASSERT_NE(r->sound, -1);
    Start(m, 3);
    std::vector<std::set<int>> rounds(1);
    std::vector<int> loudest(1, 0);
    int last = 0;
    for (int step = 1; step <= 400 && rounds.size() <= 4; ++step) {
      if (deactivate && step == deactivateAt) {  // 0.5 s: the sound plays; 1.5 s: it has ended
        ASSERT_EQ(CheckSoundPlaying(r->sound), step % 100 < 50 ? 1 : 0);
        HaltAllMovies();
        Run(m, 500);
        ResumeMoviesAfterActivation();
      }
      int heard = Run(m, 20);
      if (deactivate && step > deactivateAt && step <= deactivateAt + 10)
        heardAfterResume = std::max(heardAfterResume, heard);
      int frame = GetTheoraFrameNumber(r->reader);
      if (frame < last) {
        ASSERT_EQ(last, 59) << "round " << rounds.size() << " wrapped early";
        ASSERT_LE(frame, 1) << "round " << rounds.size();
        rounds.emplace_back();
        loudest.push_back(0);
      } else {
        ASSERT_LE(frame - last, 1) << "round " << rounds.size() << ", step " << step;
      }
      rounds.back().insert(frame);
      loudest.back() = std::max(loudest.back(), heard);
      last = frame;
      ASSERT_EQ(r->halted, 0);
    }
    ASSERT_GE(rounds.size(), 4u) << deactivateAt;
    // Resumed within a round's sound, in the first round or a later one,
    // the sound goes on at once.
    if (deactivate && deactivateAt % 100 < 50) EXPECT_GT(heardAfterResume, 8000) << deactivateAt;
    for (std::size_t i = 0; i + 1 < rounds.size(); ++i) {
      EXPECT_EQ(rounds[i].size(), 60u) << "round " << i << ", deactivated at step " << deactivateAt;
      EXPECT_GT(loudest[i], 8000) << "round " << i << ", deactivated at step " << deactivateAt;
    }
    Dispose(m);
  }
}

// A looping movie whose sound lost a page mid-way plays as the whole one
// does: its sound keeps its 2 s, each round shows all 60 pictures in order,
// and the sound is heard again in every round (each loop restarts it).
TEST_F(MovieTest, ALoopingMovieWhoseSoundLostAPageShowsEveryFrameAndIsHeardEachRound) {
  movie_test::OggBytes movie = MakeTheoraMovie(SmallShape(60, true));
  const auto pages = test_support::OggPages(movie);
  std::uint32_t soundSerial = 0;
  std::vector<std::pair<std::size_t, std::size_t>> sound;  // its pages past the headers
  for (const auto& page : pages) {
    const std::uint8_t* p = movie.data() + page.first;
    std::uint32_t serial = 0;
    std::memcpy(&serial, p + 14, 4);
    if ((p[5] & 0x02) && std::memcmp(p + 27 + p[26], "\x01vorbis", 7) == 0) soundSerial = serial;
    if (serial == soundSerial && test_support::OggGranule(movie, page.first) > 0) sound.push_back(page);
  }
  ASSERT_GE(sound.size(), 5u);
  const auto [at, size] = sound[sound.size() / 2];
  movie.erase(movie.begin() + static_cast<std::ptrdiff_t>(at), movie.begin() + static_cast<std::ptrdiff_t>(at + size));
  Write("m.ogv", movie);
  const ObjectHandle m = Open("m.ogv");
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  ASSERT_NE(r->sound, -1);
  EXPECT_EQ(GetSoundTotalTime(r->sound), 2000);
  Start(m, 3);
  std::vector<std::set<int>> rounds(1);
  std::vector<int> loudest(1, 0);
  int last = 0;
  for (int step = 1; step <= 450 && rounds.size() <= 4; ++step) {
    const int heard = Run(m, 20);
    const int frame = GetTheoraFrameNumber(r->reader);
    if (frame < last) {
      ASSERT_EQ(last, 59) << "round " << rounds.size() << " wrapped early";
      rounds.emplace_back();
      loudest.push_back(0);
    } else {
      ASSERT_LE(frame - last, 1) << "round " << rounds.size() << ", step " << step;
    }
    rounds.back().insert(frame);
    loudest.back() = std::max(loudest.back(), heard);
    last = frame;
  }
  ASSERT_GE(rounds.size(), 4u);
  for (std::size_t i = 0; i + 1 < rounds.size(); ++i) {
    EXPECT_EQ(rounds[i].size(), 60u) << "round " << i;
    EXPECT_GT(loudest[i], 8000) << "round " << i;
  }
  Dispose(m);
}

// Loading the movie's sound changes the sound settings only for that load:
// it is streamed and read by the Ogg Vorbis converter alone, even when the
// game has switched that converter off; the mask, the load mode and the
// movie flag are as they were afterwards, so later sounds load.
TEST_F(MovieTest, OpeningAMovieLeavesTheSoundSettingsAsTheyWere) {
  Write("click.wav", Wave(1, 22050, 16, Pcm16(std::vector<int>(2205, 3000))));
  for (int mask : {0, 4}) {
    SetPcmConverterMask(mask);
    SetSoundLoadMode(0);
    ObjectHandle m = OpenWithSound(0);
    ASSERT_NE(m, -1);
    MovieRecord* r = LookupMovieRecord(m);
    ASSERT_NE(r->sound, -1) << mask;
    EXPECT_EQ(FindSound(r->sound)->streamFlag, 1);
    EXPECT_EQ(GetPcmConverterMask(), mask);
    EXPECT_EQ(GetSoundLoadMode(), 0);
    EXPECT_EQ(g_sound.theoraSoundFlag, 0);
    int click = LoadSoundFromFile("click.wav", 1, -1);
    ASSERT_NE(click, -1) << mask;
    EXPECT_EQ(FindSound(click)->streamFlag, 0);
    EXPECT_EQ(GetSoundTotalSamples(click), 2205);  // the whole click, loaded as PCM
    DestroySoundHandle(click);
    Dispose(m);
  }
}

// DisposeMovie deletes the movie's sound: it falls silent and its handle is
// gone.
TEST_F(MovieTest, DisposingAMovieDeletesItsSound) {
  ObjectHandle m = OpenWithSound(0);
  ASSERT_NE(m, -1);
  int sound = LookupMovieRecord(m)->sound;
  Start(m);
  EXPECT_GT(Run(m, 300), 8000);
  Dispose(m);
  EXPECT_EQ(CheckSoundPlaying(sound), -1);
  EXPECT_EQ(FindSound(sound), nullptr);
  int loudest = 0;
  for (int i = 0; i < 10; ++i) loudest = std::max(loudest, Step());
  EXPECT_LT(loudest, 100);
}

// A sound that decodes to nothing cannot time the pictures: the movie has no
// sound handle and runs by the clock, from frame 0, and halts at its end.
TEST_F(MovieTest, AMovieWhoseSoundIsEmptyRunsByTheClock) {
  TheoraMovieShape shape = SmallShape(60, true);
  shape.emptySound = true;
  Write("m.ogv", MakeTheoraMovie(shape));
  ObjectHandle m = Open("m.ogv");
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  EXPECT_EQ(r->sound, -1);
  ExpectRunByTheClockToItsEnd(m);
  EXPECT_EQ(r->keepPlaying, 0);
}

// A movie whose Vorbis stream lost its headers (their page failing its
// checksum, or lost) has its sound refused, with the load's failure lines,
// and runs by the clock from frame 0 to its end, as one without sound.
TEST_F(MovieTest, AMovieWhoseSoundIsDamagedSaysSoAndRunsByTheClock) {
  const movie_test::OggBytes movie = MakeTheoraMovie(SmallShape(60, true));
  // The sound's pages: those of the stream whose first page holds the
  // Vorbis identification header.
  const auto pages = test_support::OggPages(movie);
  auto serialOf = [&](std::size_t at) {
    std::uint32_t s = 0;
    std::memcpy(&s, movie.data() + at + 14, 4);
    return s;
  };
  auto first = std::find_if(pages.begin(), pages.end(), [&](const auto& page) {
    return std::memcmp(movie.data() + page.first + 27 + movie[page.first + 26], "\x01vorbis", 7) == 0;
  });
  ASSERT_NE(first, pages.end());
  std::vector<std::pair<std::size_t, std::size_t>> sound;
  for (const auto& page : pages)
    if (serialOf(page.first) == serialOf(first->first)) sound.push_back(page);
  ASSERT_GE(sound.size(), 5u);
  // The page of its comment and setup headers.
  const auto middle = sound[1];
  ASSERT_EQ(test_support::OggGranule(movie, middle.first), 0);
  movie_test::OggBytes damaged = movie;
  damaged[middle.first + middle.second - 5] ^= 0x55;
  movie_test::OggBytes lost = movie;
  lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(middle.first),
             lost.begin() + static_cast<std::ptrdiff_t>(middle.first + middle.second));
  for (const auto& [what, bytes] : {std::pair<const char*, const movie_test::OggBytes&>{"damaged", damaged},
                                    std::pair<const char*, const movie_test::OggBytes&>{"lost", lost}}) {
    SCOPED_TRACE(what);
    Write("m.ogv", bytes);
    const std::size_t before = Log().size();
    ObjectHandle m = Open("m.ogv");
    ASSERT_NE(m, -1);
    MovieRecord* r = LookupMovieRecord(m);
    EXPECT_EQ(r->sound, -1);
    EXPECT_EQ(Log().substr(before),
              SJIS("T:音声データのオープンに失敗しました右記のＷＡＶファイルのセットアップに失敗しました：m.ogv \r\n"));
    ExpectRunByTheClockToItsEnd(m);
    Dispose(m);
  }
}

// A movie resumed after a halt goes on from the frame it showed: its start
// time is set back by that frame's time (frames 1 and 31 at 30 a second are
// no whole number of microseconds).
TEST_F(MovieTest, AResumedMovieKeepsTheFrameItShowed) {
  ObjectHandle m = OpenSilent(100);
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

// A halt first brings the picture to the moment of the halt.
TEST_F(MovieTest, AHaltShowsTheFrameOfItsMoment) {
  ObjectHandle m = OpenWithSound(0, false);
  ASSERT_NE(m, -1);
  Start(m);
  platform::testing::AdvanceClockMs(500);  // no draw in between
  HaltAllMovies();
  EXPECT_EQ(GetTheoraFrameNumber(LookupMovieRecord(m)->reader), 15);
}

// A looping DirectShow movie goes back to its start at its stop position
// instead of halting; a halt pauses the graph where it is, and the resume
// goes on from there.
TEST_F(MovieTest, DirectShowMoviesLoopAndPauseInPlace) {
  ASSERT_TRUE(movie_test::WriteAviMovie("clip.avi", 10, 6, 5, 10, false));
  ObjectHandle m = Open("clip.avi");
  ASSERT_NE(m, -1);
  MovieRecord* r = LookupMovieRecord(m);
  auto position = [r] {
    LONGLONG p = -1;
    r->seeking->GetCurrentPosition(&p);
    return p;
  };
  Start(m, 3);
  platform::testing::AdvanceClockMs(200);
  AdvanceMovieFrame(m);
  LONGLONG at = position();
  ASSERT_GT(at, 0);
  ASSERT_LT(at, r->stopPosition);
  HaltAllMovies();
  platform::testing::AdvanceClockMs(1000);
  EXPECT_EQ(position(), at);
  ResumeMoviesAfterActivation();
  platform::testing::AdvanceClockMs(100);
  EXPECT_EQ(position(), at + 1000000);
  bool wentBack = false;
  LONGLONG last = at;
  for (int i = 0; i < 20; ++i) {
    platform::testing::AdvanceClockMs(100);
    AdvanceMovieFrame(m);
    LONGLONG p = position();
    wentBack |= p < last;
    last = p;
    ASSERT_EQ(r->halted, 0) << i;
  }
  EXPECT_TRUE(wentBack);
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
  // No new frame while the clock stands: the callback is not called again.
  shown.clear();
  ASSERT_EQ(AdvanceMovieFrame(m), 0);
  EXPECT_TRUE(shown.empty());
  ASSERT_EQ(r->renderer->newFrame.load(), 0);
  r->renderer->newFrame.store(1);
  ASSERT_EQ(AdvanceMovieFrame(m), 0);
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

// A filter graph that fails at one step, around the platform's own graph;
// it counts the graphs alive and notes the last path it was asked to render.
enum class GraphFault { Create, AddFilter, BasicAudio, MediaControl, MediaSeeking, RenderFile };
GraphFault g_fault;
int g_liveGraphs = 0;
std::u16string g_renderedPath;
bool g_createArgsRight = false;

class FaultyGraph final : public IGraphBuilder {
 public:
  explicit FaultyGraph(IGraphBuilder* inner) : inner_(inner) { ++g_liveGraphs; }
  ~FaultyGraph() {
    inner_->Release();
    --g_liveGraphs;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder || iid == IID_IFilterGraph) {
      *out = static_cast<IGraphBuilder*>(this);
      AddRef();
      return S_OK;
    }
    if ((iid == IID_IBasicAudio && g_fault == GraphFault::BasicAudio) ||
        (iid == IID_IMediaControl && g_fault == GraphFault::MediaControl) ||
        (iid == IID_IMediaSeeking && g_fault == GraphFault::MediaSeeking)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return inner_->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (g_fault == GraphFault::AddFilter) return E_FAIL;
    return inner_->AddFilter(filter, name);
  }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override { return inner_->RemoveFilter(filter); }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) override { return inner_->EnumFilters(filters); }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    return inner_->FindFilterByName(name, filter);
  }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    return inner_->ConnectDirect(out, in, type);
  }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override { return inner_->Disconnect(pin); }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return inner_->SetDefaultSyncSource(); }
  HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override { return inner_->Connect(out, in); }
  HRESULT STDMETHODCALLTYPE Render(IPin* out) override { return inner_->Render(out); }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) override {
    g_renderedPath = file;
    if (g_fault == GraphFault::RenderFile) return VFW_E_UNKNOWN_FILE_TYPE;
    return inner_->RenderFile(file, playList);
  }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override {
    return inner_->AddSourceFilter(file, name, filter);
  }
  HRESULT STDMETHODCALLTYPE Abort() override { return inner_->Abort(); }

 private:
  IGraphBuilder* inner_;
  ULONG refs_ = 1;
};

HRESULT WINAPI FaultyCoCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
  g_createArgsRight = clsid == CLSID_FilterGraph && !outer &&
                      context == (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER) && iid == IID_IGraphBuilder;
  *out = nullptr;
  if (g_fault == GraphFault::Create) return REGDB_E_CLASSNOTREG;
  IGraphBuilder* inner = nullptr;
  HRESULT hr = CoCreateInstance(clsid, outer, context, iid, reinterpret_cast<void**>(&inner));
  if (FAILED(hr)) return hr;
  *out = static_cast<IGraphBuilder*>(new FaultyGraph(inner));
  return S_OK;
}

// Each step of building the graph that fails logs its own line, then the
// open's line; everything the steps took is released and the slot stays
// free. A file that renders neither by path nor from its temporary copy
// leaves no copy behind.
TEST_F(MovieTest, EachFailingGraphStepLogsItsLineAndReleasesAll) {
  ASSERT_TRUE(movie_test::WriteAviMovie("clip.avi", 10, 6, 5, 10, false));
  FARPROC saved = g_system.ole32.pCoCreateInstance;
  g_system.ole32.pCoCreateInstance = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FaultyCoCreate));
  struct Case {
    GraphFault fault;
    const char* line;
  };
  const Case cases[] = {
      {GraphFault::Create, "CLSID_FilterGraph の作成に失敗しました"},
      {GraphFault::AddFilter, "Could not add renderer filter to graph!"},
      {GraphFault::BasicAudio, "BasicAudio インターフェースの取得に失敗しました"},
      {GraphFault::MediaControl, "IID_IMediaControlインターフェイスの取得に失敗しました"},
      {GraphFault::MediaSeeking, "IID_IMediaSeekingインターフェイスの取得に失敗しました"},
      {GraphFault::RenderFile, "ファイル:clip.avi が開けませんでした"},
  };
  for (const Case& c : cases) {
    g_fault = c.fault;
    g_renderedPath.clear();
    g_createArgsRight = false;
    std::size_t before = Log().size();
    EXPECT_EQ(Open("clip.avi"), -1) << c.line;
    EXPECT_TRUE(g_createArgsRight);
    EXPECT_EQ(g_liveGraphs, 0) << c.line;
    // The two texts one after the other (the line stamps and ends aside).
    std::string written = Log().substr(before), text;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (written[i] == '\r' || written[i] == '\n') continue;
      if ((i == 0 || written[i - 1] == '\n') && written.compare(i, 2, "T:") == 0) {
        ++i;
        continue;
      }
      text += written[i];
    }
    EXPECT_EQ(text, std::string(SJIS(c.line)) + SJIS("ムービーファイルオープン処理時にエラーが発生しました")) << c.line;
    if (c.fault == GraphFault::RenderFile) {
      // The last try was the temporary copy, and it is gone.
      std::string temp(g_renderedPath.begin(), g_renderedPath.end());
      EXPECT_EQ(temp.find("clip.avi"), std::string::npos) << temp;
      EXPECT_EQ(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES) << temp;
    }
  }
  // The slots stayed free; a graph that works opens in the first.
  g_fault = GraphFault::RenderFile;
  g_system.ole32.pCoCreateInstance = saved;
  ObjectHandle m = Open("clip.avi");
  ASSERT_NE(m, -1);
  EXPECT_EQ(HandleIndex(m), 0);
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

// Bytes that hold no page anywhere in a movie (dense false captures, each
// stating a page its bytes are not, and random bytes; before the first
// page, between the headers and the pictures, mid-file and after the last
// page) and trailers (an ID3v1 tag of genre 79, an "O"; the start of a
// capture pattern of any length) reach neither reader: every picture is
// there and shows, on its page as in the clean movie, and the sound loads
// whole.
TEST_F(MovieTest, BytesBesideTheMoviesPagesReachNeitherPicturesNorSound) {
  const movie_test::OggBytes clean = MakeTheoraMovie(SmallShape(60, true));
  const auto pages = test_support::OggPages(clean);
  // The first page that carries no header: where the pictures begin.
  std::size_t firstData = 0;
  while (firstData < pages.size()) {
    const std::uint8_t* body = clean.data() + pages[firstData].first + 27 + clean[pages[firstData].first + 26];
    if (std::memcmp(body + 1, "theora", 6) != 0 && std::memcmp(body + 1, "vorbis", 6) != 0) break;
    ++firstData;
  }
  ASSERT_GE(firstData, 4u);
  ASSERT_LT(firstData + 10, pages.size());
  std::vector<std::uint8_t> dense, noise(960 * 1024);
  while (dense.size() < 960 * 1024) dense.insert(dense.end(), {'O', 'g', 'g', 'S'});
  std::mt19937 rng(88);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  std::memcpy(noise.data(), "OggS", 4);  // the reader takes files that start so
  struct Case {
    std::string what;
    movie_test::OggBytes bytes;
  };
  std::vector<Case> cases;
  auto insert = [&](std::string what, std::size_t page, const std::vector<std::uint8_t>& junk) {
    cases.push_back({std::move(what), test_support::OggInserted(clean, page, junk)});
  };
  const std::pair<const char*, std::size_t> places[] = {{"before the first page", 0},
                                                        {"between the headers and the pictures", firstData},
                                                        {"mid-file", (firstData + pages.size()) / 2},
                                                        {"after the last page", pages.size()}};
  for (const auto& [where, page] : places)
    for (const auto& [kind, junk] : {std::pair<const char*, const std::vector<std::uint8_t>&>{"dense captures", dense},
                                     std::pair<const char*, const std::vector<std::uint8_t>&>{"random bytes", noise}})
      insert(std::string(kind) + " " + where, page, junk);
  movie_test::OggBytes tag = {'T', 'A', 'G'};
  tag.resize(127, 'a');
  tag.push_back('O');
  insert("an ID3v1 tag of genre 79 after the last page", pages.size(), tag);
  const std::uint8_t capture[17] = {'O', 'g', 'g', 'S', 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x65, 0, 0};
  for (std::size_t k = 1; k <= 17; ++k)
    insert(std::to_string(k) + " bytes of a capture after the last page", pages.size(),
           std::vector<std::uint8_t>(capture, capture + k));
  Write("m.ogv", clean);
  ObjectHandle reference = Open("m.ogv");
  ASSERT_NE(reference, -1);
  ASSERT_NE(LookupMovieRecord(reference)->sound, -1);
  const int samples = GetSoundTotalSamples(LookupMovieRecord(reference)->sound);
  ASSERT_GT(samples, 40000);
  Dispose(reference);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.ogv", c.bytes);
    ObjectHandle m = Open("m.ogv");
    ASSERT_NE(m, -1);
    MovieRecord* r = LookupMovieRecord(m);
    ASSERT_EQ(r->theora, 1);
    ASSERT_NE(r->sound, -1);
    EXPECT_EQ(GetSoundTotalSamples(r->sound), samples);
    TheoraStreamInfo info{};
    GetTheoraInfo(r->reader, &info);
    ASSERT_EQ(info.frameCount, 60);
    for (int k = 0; k < 60; ++k) {
      // Frame 0 was converted at the open.
      SeekTheoraFrame(r->reader, k);
      if (k > 0) ASSERT_EQ(ConvertTheoraFrame(r->reader, 1, 0), 1) << "frame " << k;
      std::uint8_t grey[3];
      YuvToRgbByTables(FrameLuma(k), 128, 128, grey);
      ASSERT_EQ(GetTheoraImage(r->reader)->pixels[0], grey[0]) << "frame " << k;
    }
    Dispose(m);
  }
}

}  // namespace
