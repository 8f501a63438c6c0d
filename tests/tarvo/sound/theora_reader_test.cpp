// The Theora reader: movies made at test time opened, converted, skipped,
// sought and wrapped; the fixed-point tables; the YUV surface layouts; and
// damaged files refused.
#include "sound_fixture.h"
#include "theora_movie.h"
#include "support/ogg_tone.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tarvo/sound/theora.h"

namespace {

using movie_test::FrameLuma;
using movie_test::MakeTheoraMovie;
using movie_test::OggBytes;
using movie_test::TheoraMovieShape;

class TheoraReaderTest : public SoundSystemTest {
 protected:
  void TearDown() override {
    if (reader_) CloseTheoraStream(reader_);
    if (file_) CloseEngineFile(file_);
    SoundSystemTest::TearDown();
  }
  TheoraReader* Open(const OggBytes& bytes, int stock = 10, const char* name = "movie.ogv") {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    file_ = OpenEngineFile(name, 0, 0, 0);
    EXPECT_NE(file_, 0u);
    reader_ = OpenTheoraStream(GetFileFunctionTable(), file_, stock);
    return reader_;
  }
  // The luma of the current frame as the image shows it (grey: blue = the
  // table's value for that luma).
  int ShownLuma() {
    const BasicImage& img = *GetTheoraImage(reader_);
    for (int y = 0; y < 256; ++y) {
      std::uint8_t bgr[3];
      YuvToRgbByTables(y, 128, 128, bgr);
      if (bgr[0] == img.pixels[0]) return y;
    }
    return -1;
  }
  // Plays the open movie's frames through, then seeks to each from the
  // last back: each must show want(f) at frame f. Closes the movie.
  template <typename Want>
  void ExpectEveryFrameInPlayAndSeek(int frames, Want want) {
    std::vector<int> played, sought, wanted;
    for (int f = 0; f < frames; ++f) {
      wanted.push_back(want(f));
      if (f > 0) SkipTheoraFrames(reader_, 1);
      ConvertTheoraFrame(reader_, 1, 0);
      played.push_back(ShownLuma());
    }
    for (int f = frames - 1; f >= 0; --f) {
      SeekTheoraFrame(reader_, f);
      ConvertTheoraFrame(reader_, 1, 0);
      sought.push_back(ShownLuma());
    }
    std::reverse(sought.begin(), sought.end());
    EXPECT_EQ(played, wanted);
    EXPECT_EQ(sought, wanted);
    CloseTheoraStream(reader_);
    reader_ = nullptr;
    CloseEngineFile(file_);
    file_ = 0;
  }
  void WaitForState(int state) {
    for (int i = 0; i < 5000 && reader_->threadState.load() != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TheoraReader* reader_ = nullptr;
  FileHandle file_ = 0;
};

TEST(TheoraTables, FixedPointConversionCases) {
  BuildYuvToRgbTables();
  struct Case {
    int y, u, v;
    int r, g, b;
  };
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},
      {235, 128, 128, 254, 254, 254},
      {235, 128, 240, 255, 163, 254},  // red 433 clamped
      {16, 128, 16, 0, 91, 0},         // red -178 clamped
  };
  for (const Case& c : cases) {
    std::uint8_t bgr[3];
    YuvToRgbByTables(c.y, c.u, c.v, bgr);
    EXPECT_EQ(bgr[2], c.r) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(bgr[1], c.g) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(bgr[0], c.b) << c.y << "," << c.u << "," << c.v;
  }
}

TEST(TheoraSurfaces, EachBlockSharesItsChromaInBothRows) {
  // 4 x 2 picture: lumas 1..8, chroma blocks (U, V) = (50, 60) and (70, 80).
  std::uint8_t y[8] = {1, 2, 3, 4, 5, 6, 7, 8}, u[2] = {50, 70}, v[2] = {60, 80};
  TheoraFrame f{};
  f.y = y, f.u = u, f.v = v;
  f.yWidth = 4, f.yHeight = 2, f.yStride = 4, f.uvWidth = 2, f.uvHeight = 1, f.uvStride = 2;
  std::uint8_t out[2 * 12] = {};
  WriteTheoraYuvSurface(f, D3DFMT_YUY2, out, 12);
  const std::uint8_t yuy2[2][8] = {{1, 50, 2, 60, 3, 70, 4, 80}, {5, 50, 6, 60, 7, 70, 8, 80}};
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[row * 12 + i], yuy2[row][i]) << row << ":" << i;
  WriteTheoraYuvSurface(f, D3DFMT_UYVY, out, 12);
  const std::uint8_t uyvy[2][8] = {{50, 1, 60, 2, 70, 3, 80, 4}, {50, 5, 60, 6, 70, 7, 80, 8}};
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[row * 12 + i], uyvy[row][i]) << row << ":" << i;
  // YV12: the Y rows, then V at half the pitch, then U.
  std::uint8_t yv12[12 * 2 + 6 * 1 * 2] = {};
  WriteTheoraYuvSurface(f, MAKEFOURCC('Y', 'V', '1', '2'), yv12, 12);
  EXPECT_EQ(yv12[12 + 3], 8);
  EXPECT_EQ(yv12[24], 60);
  EXPECT_EQ(yv12[25], 80);
  EXPECT_EQ(yv12[30], 50);
  EXPECT_EQ(yv12[31], 70);
}

TEST_F(TheoraReaderTest, OpensOnFrameZeroConverted) {
  TheoraMovieShape shape;
  shape.width = 40;  // coded 48 x 32
  shape.height = 20;
  shape.vorbis = true;
  ASSERT_NE(Open(MakeTheoraMovie(shape)), nullptr);
  TheoraStreamInfo info{};
  GetTheoraInfo(reader_, &info);
  EXPECT_EQ(info.width, 48);
  EXPECT_EQ(info.height, 32);
  EXPECT_EQ(info.frameCount, 12);
  EXPECT_DOUBLE_EQ(info.fps, 30.0);
  EXPECT_EQ(GetTheoraFrameNumber(reader_), 0);
  EXPECT_EQ(reader_->imageConverted.load(), 1);
  // Every pixel is frame 0's grey through the tables.
  const BasicImage& img = *GetTheoraImage(reader_);
  ASSERT_EQ(img.width, 48);
  ASSERT_EQ(img.height, 32);
  std::uint8_t want[3];
  YuvToRgbByTables(FrameLuma(0), 128, 128, want);
  int wrong = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.pixels + y * img.pitch + x * 4;
      if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  // Nothing more to do for the same frame.
  EXPECT_EQ(ConvertTheoraFrame(reader_, 1, 0), 0);
}

TEST_F(TheoraReaderTest, EveryPixelIsItsYuvThroughTheTables) {
  // Luma and chroma patterns over the whole byte range, so sums clamp both
  // ways; every pixel against the tables one by one.
  TheoraMovieShape shape;
  shape.width = 72;
  shape.height = 34;  // coded 80 x 48
  shape.frames = 3;
  shape.textured = true;
  shape.coloured = true;
  ASSERT_NE(Open(MakeTheoraMovie(shape)), nullptr);
  for (int frame : {0, 2}) {
    SeekTheoraFrame(reader_, frame);
    ConvertTheoraFrame(reader_, 1, 0);  // frame 0 was converted at open
    ASSERT_EQ(reader_->imageConverted.load(), 1);
    // The decode thread frees no slot while the stock lock is held.
    std::lock_guard stockGuard(reader_->stockLock);
    const TheoraFrame* f = nullptr;
    for (int i = 0; i < reader_->stockSize; ++i)
      if (reader_->stock[i].used.load() && reader_->stock[i].frameNumber == frame) f = &reader_->stock[i];
    ASSERT_NE(f, nullptr);
    const BasicImage& img = *GetTheoraImage(reader_);
    ASSERT_EQ(f->yWidth, img.width);
    ASSERT_EQ(f->yHeight, img.height);
    int wrong = 0, clampedLow = 0, clampedHigh = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        std::uint8_t want[3];
        YuvToRgbByTables(f->y[y * f->yStride + x], f->u[(y / 2) * f->uvStride + x / 2],
                         f->v[(y / 2) * f->uvStride + x / 2], want);
        const std::uint8_t* p = img.pixels + y * img.pitch + x * 4;
        if ((p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255) && ++wrong < 4)
          ADD_FAILURE() << "frame " << frame << " at " << x << "," << y << ": " << int(p[0]) << " " << int(p[1])
                        << " " << int(p[2]) << " want " << int(want[0]) << " " << int(want[1]) << " "
                        << int(want[2]);
        for (int c = 0; c < 3; ++c) clampedLow += want[c] == 0, clampedHigh += want[c] == 255;
      }
    EXPECT_EQ(wrong, 0) << frame;
    // The pattern reaches both ends of the clamp.
    EXPECT_GT(clampedLow, 0);
    EXPECT_GT(clampedHigh, 0);
  }
}

// Planes other than 4:2:0 convert pixel by pixel in single-precision
// floating point, chroma taken at (x / 2, y / 2), each channel truncated and
// clamped.
TEST_F(TheoraReaderTest, OtherChromaLayoutsConvertPixelByPixel) {
  for (th_pixel_fmt format : {TH_PF_422, TH_PF_444}) {
    TheoraMovieShape shape;
    shape.width = 32;
    shape.height = 32;
    shape.frames = 2;
    shape.textured = true;
    shape.coloured = true;
    shape.pixelFormat = format;
    if (reader_) CloseTheoraStream(reader_), CloseEngineFile(file_), reader_ = nullptr;
    ASSERT_NE(Open(MakeTheoraMovie(shape)), nullptr);
    std::lock_guard stockGuard(reader_->stockLock);
    const TheoraFrame* f = nullptr;
    for (int i = 0; i < reader_->stockSize; ++i)
      if (reader_->stock[i].used.load() && reader_->stock[i].frameNumber == 0) f = &reader_->stock[i];
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->uvWidth, format == TH_PF_444 ? 32 : 16);  // the file holds the layout it claims
    ASSERT_EQ(f->uvHeight, 32);
    const BasicImage& img = *GetTheoraImage(reader_);
    auto clamp = [](float v) {
      int i = static_cast<int>(v);
      return i < 0 ? 0 : (i > 255 ? 255 : i);
    };
    int wrong = 0, clamped = 0, chromaSpread = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        float yy = (f->y[y * f->yStride + x] - 16) * 1.164f;
        float u = static_cast<float>(f->u[(y / 2) * f->uvStride + x / 2] - 128);
        float v = static_cast<float>(f->v[(y / 2) * f->uvStride + x / 2] - 128);
        int want[3] = {clamp(yy + 2.018f * u), clamp(yy - 0.391f * u - 0.813f * v), clamp(yy + 1.596f * v)};
        const std::uint8_t* p = img.pixels + y * img.pitch + x * 4;
        if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255) ++wrong;
        for (int w : want) clamped += w == 0 || w == 255;
        // The pixel's own chroma sample, for comparison.
        int own = f->v[y * f->uvStride + x * f->uvWidth / 32];
        chromaSpread += f->v[(y / 2) * f->uvStride + x / 2] != own;
      }
    EXPECT_EQ(wrong, 0) << format;
    EXPECT_GT(clamped, 0) << format;
    EXPECT_GT(chromaSpread, 0) << format;  // the chroma sample taken is not the pixel's own
  }
}

TEST_F(TheoraReaderTest, SkippingWrapsAndSeekingShowsTheFrame) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 100;
  shape.keyEvery = 8;
  ASSERT_NE(Open(MakeTheoraMovie(shape)), nullptr);
  struct Step {
    int seek;  // -1: skip instead
    int skip;
    int frame;
  };
  const Step steps[] = {
      {95, 0, 95}, {-1, 7, 2},    // 95 + 7 wraps to 2
      {50, 0, 50}, {-1, 1, 51},   // one forward from a sought frame
      {13, 0, 13}, {99, 0, 99},   // the last frame
      {150, 0, 99},               // past the end: the last frame
      {-1, 250, 49},              // a long skip stays inside the movie
      {0, 0, 0},
  };
  for (const Step& s : steps) {
    if (s.seek >= 0) SeekTheoraFrame(reader_, s.seek);
    else SkipTheoraFrames(reader_, s.skip);
    ASSERT_EQ(GetTheoraFrameNumber(reader_), s.frame);
    ASSERT_EQ(ConvertTheoraFrame(reader_, 1, 0), 1) << s.frame;
    EXPECT_EQ(ShownLuma(), FrameLuma(s.frame)) << s.frame;
  }
  SkipTheoraFrames(reader_, 0);
  SkipTheoraFrames(reader_, -3);
  EXPECT_EQ(GetTheoraFrameNumber(reader_), 0);
  // Neither those nor a seek to the frame shown leave anything to convert.
  EXPECT_EQ(ConvertTheoraFrame(reader_, 1, 0), 0);
  SeekTheoraFrame(reader_, 0);
  EXPECT_EQ(ConvertTheoraFrame(reader_, 1, 0), 0);
}

// A seek starts at the page of the nearest key frame before its target, one
// page earlier still (a key frame's packet may begin on the page before the
// one it ends on), and counts the packet that page continues as lost. The
// movie's inter frames take most of their picture from the frames before
// them, so a seek that starts decoding anywhere else shows another scene.
TEST_F(TheoraReaderTest, ASeekDecodesFromTheKeyFramesPage) {
  OggBytes bytes = movie_test::MakeSeekMovie();
  const movie_test::DecodedMovie m = movie_test::DecodeMovie(bytes);
  // What the cases below rely on, read back from the file.
  ASSERT_EQ(m.key.size(), 24u);
  for (int k = 0; k < 24; ++k) ASSERT_EQ(m.key[static_cast<std::size_t>(k)], k % 8 == 0 || k == 7) << k;
  auto pageOf = [&](int frame) {
    for (const auto& p : m.pages)
      if (std::find(p.frames.begin(), p.frames.end(), frame) != p.frames.end()) return p;
    return movie_test::DecodedMovie::Page{-1, false, {}};
  };
  EXPECT_TRUE(pageOf(7).continued);  // key frames 7 and 8 span pages
  EXPECT_EQ(pageOf(7).frames, std::vector<int>{7});
  EXPECT_TRUE(pageOf(8).continued);
  EXPECT_EQ(pageOf(8).frames, std::vector<int>{8});
  EXPECT_EQ(pageOf(15).frames, (std::vector<int>{15, 16}));  // a key frame after a plain one
  EXPECT_FALSE(pageOf(15).continued);
  for (int k : {1, 2, 3, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20}) {
    EXPECT_FALSE(pageOf(k).continued) << k;
    EXPECT_EQ(pageOf(k).frames, std::vector<int>{k}) << k;
  }
  // Without their key frame (after frames of another scene) the inter frames
  // come out wrong, and every frame differs from every other.
  struct Stale {
    int warm, warmLast, from, last;
  };
  for (Stale s : {Stale{16, 18, 9, 11}, Stale{16, 20, 14, 15}, Stale{0, 9, 17, 19}, Stale{0, 3, 9, 11}})
    EXPECT_NE(movie_test::DecodeFrom(m, s.warm, s.warmLast, s.from, s.last), m.luma[static_cast<std::size_t>(s.last)])
        << s.from << ".." << s.last;
  for (int a = 0; a < 24; ++a)
    for (int b = a + 1; b < 24; ++b)
      ASSERT_NE(m.luma[static_cast<std::size_t>(a)], m.luma[static_cast<std::size_t>(b)]) << a << " " << b;

  ASSERT_NE(Open(bytes), nullptr);
  // The index has an entry for every page on which video frames end: its
  // offset (the first is 0, the start of the file), first frame, frame
  // count and key flag.
  std::vector<TheoraPageEntry> want;
  for (const auto& p : m.pages) {
    if (p.frames.empty()) continue;
    bool key = false;
    for (int k : p.frames) key |= m.key[static_cast<std::size_t>(k)];
    want.push_back({want.empty() ? 0 : static_cast<std::int32_t>(p.offset), p.frames.front(), key ? 1 : 0,
                    static_cast<std::int32_t>(p.frames.size())});
  }
  ASSERT_EQ(reader_->pageCount, static_cast<int>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const TheoraPageEntry& e = reader_->pages[i];
    EXPECT_EQ(e.offset, want[i].offset) << i;
    EXPECT_EQ(e.firstFrame, want[i].firstFrame) << i;
    EXPECT_EQ(e.keyFlag, want[i].keyFlag) << i;
    EXPECT_EQ(e.frameCount, want[i].frameCount) << i;
  }
  struct Case {
    int from;    // where the decoder was (it decodes on from there)
    int target;
  };
  const Case cases[] = {
      {20, 11},  // back over 10 and 9 to key frame 8, then to frame 7's last page (its packet is lost)
      {20, 8},   // the key frame itself
      {20, 15},  // a page whose key frame (16) ends after the target: back to 8
      {0, 19},   // past the page that 15 and 16 share
      {10, 3},   // back to the first page
      {2, 23},
      {20, 7},
  };
  for (const Case& c : cases) {
    SeekTheoraFrame(reader_, c.from);
    ASSERT_EQ(ConvertTheoraFrame(reader_, 1, 0), 1) << c.from;
    SeekTheoraFrame(reader_, c.target);
    ASSERT_EQ(ConvertTheoraFrame(reader_, 1, 0), 1) << c.target;
    std::lock_guard stockGuard(reader_->stockLock);
    const TheoraFrame* f = nullptr;
    for (int i = 0; i < reader_->stockSize; ++i)
      if (reader_->stock[i].used.load() && reader_->stock[i].frameNumber == c.target) f = &reader_->stock[i];
    ASSERT_NE(f, nullptr) << c.target;
    ASSERT_EQ(f->yStride, 64);
    std::vector<std::uint8_t> shown(f->y, f->y + 64 * f->yHeight);
    EXPECT_TRUE(shown == m.luma[static_cast<std::size_t>(c.target)]) << "from " << c.from << " to " << c.target;
  }
}

// A jump ahead of the stock decodes the frames up to the wanted one in one
// batch, passing to the decoder only the packets from the batch's last key
// frame on: from 3 to 12 that is key frame 8, not the frames of the scene
// before it.
TEST_F(TheoraReaderTest, AJumpAheadDecodesFromTheLastKeyFrameOfItsBatch) {
  OggBytes bytes = movie_test::MakeSeekMovie();
  const movie_test::DecodedMovie m = movie_test::DecodeMovie(bytes);
  ASSERT_TRUE(m.key[7] && m.key[8] && !m.key[9] && !m.key[10] && !m.key[11] && !m.key[12]);
  ASSERT_NE(Open(bytes, 4), nullptr);
  WaitForState(THEORA_IDLE);
  ASSERT_EQ(reader_->decodedFrame.load(), 3);
  SkipTheoraFrames(reader_, 12);
  ASSERT_EQ(ConvertTheoraFrame(reader_, 1, 0), 1);
  std::lock_guard stockGuard(reader_->stockLock);
  const TheoraFrame* f = nullptr;
  for (int i = 0; i < reader_->stockSize; ++i)
    if (reader_->stock[i].used.load() && reader_->stock[i].frameNumber == 12) f = &reader_->stock[i];
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> shown(f->y, f->y + 64 * f->yHeight);
  EXPECT_TRUE(shown == m.luma[12]);
}

TEST_F(TheoraReaderTest, TheStockFillsAroundTheCurrentFrameThenIdles) {
  struct Case {
    int frames;
    int current;
    std::multiset<int> stocked;
  };
  const Case cases[] = {
      {30, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Near the end the stock holds the frames after the end, from the start.
      {30, 25, {25, 26, 27, 28, 29, 0, 1, 2, 3, 4}},
      // Shorter than the stock: decoding wraps to the start during the fill.
      {4, 0, {0, 0, 0, 1, 1, 1, 2, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    TheoraMovieShape shape;
    shape.width = 16;
    shape.height = 16;
    shape.frames = c.frames;
    if (reader_) CloseTheoraStream(reader_), CloseEngineFile(file_);
    ASSERT_NE(Open(MakeTheoraMovie(shape)), nullptr);
    SeekTheoraFrame(reader_, c.current);
    WaitForState(THEORA_IDLE);
    ASSERT_EQ(reader_->threadState.load(), THEORA_IDLE) << c.frames << " from " << c.current;
    std::multiset<int> stocked;
    for (int i = 0; i < reader_->stockSize; ++i) {
      ASSERT_EQ(reader_->stock[i].used.load(), 1);
      stocked.insert(reader_->stock[i].frameNumber);
      // Each slot holds its own frame's picture.
      EXPECT_EQ(reader_->stock[i].y[0], FrameLuma(reader_->stock[i].frameNumber)) << c.frames;
    }
    EXPECT_EQ(stocked, c.stocked) << c.frames << " from " << c.current;
  }
}

TEST_F(TheoraReaderTest, ASkipRoundTheEndPastAFullStockBringsTheFrame) {
  // Frames 20-29 of 30 in stock, then one skip of 10 to frame 0 before the
  // thread looks again: the stock lies behind the game and must make room.
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 30;
  shape.keyEvery = 8;
  ASSERT_NE(Open(MakeTheoraMovie(shape)), nullptr);
  SeekTheoraFrame(reader_, 20);
  WaitForState(THEORA_IDLE);
  ASSERT_EQ(reader_->threadState.load(), THEORA_IDLE);
  ASSERT_EQ(reader_->decodedFrame.load(), 29);
  SkipTheoraFrames(reader_, 10);
  ASSERT_EQ(GetTheoraFrameNumber(reader_), 0);
  bool stocked = false;
  for (int i = 0; i < 5000 && !stocked; ++i) {
    {
      std::lock_guard stockGuard(reader_->stockLock);
      for (int k = 0; k < reader_->stockSize; ++k)
        stocked |= reader_->stock[k].used.load() && reader_->stock[k].frameNumber == 0;
    }
    if (!stocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(stocked) << "frame 0 never came";
  ASSERT_EQ(ConvertTheoraFrame(reader_, 1, 0), 1);
  EXPECT_EQ(ShownLuma(), FrameLuma(0));
  // And on from there as usual.
  SkipTheoraFrames(reader_, 1);
  ASSERT_EQ(ConvertTheoraFrame(reader_, 1, 0), 1);
  EXPECT_EQ(ShownLuma(), FrameLuma(1));
}

// Frames of empty packets (each an unchanged picture), 255 a page, over
// several growths of the index: every frame and every page is counted, and
// the index doubles as it grows (from 1,000 entries: 16,000 hold 10,201
// frames, where growing by a fixed step would stop at 11,000 and index a
// movie of many empty frames in quadratic time).
TEST_F(TheoraReaderTest, TheIndexHoldsEveryFrameOfPagesOfEmptyPackets) {
  TheoraMovieShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.frames = 1;
  const OggBytes one = MakeTheoraMovie(shape);
  // The header pages (all but the last, the one frame's), then the frame's
  // page, then pages of empty packets.
  const auto pages = test_support::OggPages(one);
  OggBytes movie(one.begin(), one.end());
  long number = static_cast<long>(pages.size());
  movie[pages.back().first + 5] &= ~0x04;  // the stream goes on
  {
    ogg_page page{movie.data() + pages.back().first, 27 + movie[pages.back().first + 26],
                  movie.data() + pages.back().first + 27 + movie[pages.back().first + 26],
                  static_cast<long>(pages.back().second) - 27 - movie[pages.back().first + 26]};
    ogg_page_checksum_set(&page);
  }
  const std::vector<unsigned char> lacing(255, 0);
  constexpr int kPages = 40;
  for (int i = 0; i < kPages; ++i, ++number)
    movie_test::PutRawPage(movie, 101, number, false, static_cast<ogg_int64_t>(255 * (i + 1)) << 6, lacing, {});
  ASSERT_NE(Open(movie), nullptr);
  ASSERT_EQ(reader_->frameCount, 1 + 255 * kPages);
  ASSERT_EQ(reader_->pageCount, 1 + kPages);
  EXPECT_EQ(reader_->keyCapacity, 16000);
  EXPECT_EQ(reader_->pages[0].keyFlag, 1);
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(reader_->pages[1 + i].firstFrame, 1 + 255 * i);
    EXPECT_EQ(reader_->pages[1 + i].frameCount, 255);
    EXPECT_EQ(reader_->pages[1 + i].keyFlag, 0);
  }
  EXPECT_EQ(reader_->keyFrames[0], 1);
  for (int f = 1; f < 1 + 255 * kPages; ++f) ASSERT_EQ(reader_->keyFrames[f], 0) << f;
}

// A movie of 24 key frames, each on a page of its own, with one picture
// page damaged, lost, cut short, repeated or given a wrong granule
// position: every
// other picture is shown at the time its page gives it, played through and
// sought to, and a lost picture's time shows the picture before it (black
// before the first).
TEST_F(TheoraReaderTest, APicturePageLostCostsOnlyItsOwnPictures) {
  TheoraMovieShape shape;
  shape.frames = 24;
  shape.keyEvery = 1;
  const OggBytes honest = MakeTheoraMovie(shape);
  const auto pages = test_support::OggPages(honest);
  // The page of each picture, from its granule position (shift 6, frames
  // counted from 1).
  std::vector<std::size_t> pageOf(24, pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::int64_t g = test_support::OggGranule(honest, pages[i].first);
    if (g > 0) pageOf[static_cast<std::size_t>((g >> 6) + (g & 63) - 1)] = i;
  }
  for (int k = 0; k < 24; ++k) ASSERT_LT(pageOf[static_cast<std::size_t>(k)], pages.size()) << k;
  auto withGranule = [&](int frame, std::int64_t granule) {
    OggBytes b = honest;
    const auto [at, size] = pages[pageOf[static_cast<std::size_t>(frame)]];
    for (int i = 0; i < 8; ++i) b[at + 6 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i));
    const std::size_t header = 27 + b[at + 26];
    ogg_page page{b.data() + at, static_cast<long>(header), b.data() + at + header, static_cast<long>(size - header)};
    ogg_page_checksum_set(&page);
    return b;
  };
  auto damaged = [&](int frame) {
    OggBytes b = honest;
    const auto [at, size] = pages[pageOf[static_cast<std::size_t>(frame)]];
    b[at + size - 1] ^= 0x5A;
    return b;
  };
  auto missing = [&](int frame) {
    OggBytes b = honest;
    const auto [at, size] = pages[pageOf[static_cast<std::size_t>(frame)]];
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size));
    return b;
  };
  auto repeated = [&](int frame) {
    OggBytes b = honest;
    const auto [at, size] = pages[pageOf[static_cast<std::size_t>(frame)]];
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + size), honest.begin() + static_cast<std::ptrdiff_t>(at),
             honest.begin() + static_cast<std::ptrdiff_t>(at + size));
    return b;
  };
  auto cut = [&](int frame) {
    OggBytes b = honest;
    const auto [at, size] = pages[pageOf[static_cast<std::size_t>(frame)]];
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at + size / 2), b.begin() + static_cast<std::ptrdiff_t>(at + size));
    return b;
  };
  // Picture 10 begun on a page of its own and ended on the page of picture
  // 11 (the split layout below): with the first page lost, the second page's first packet is the
  // 11th, and a seek that starts on that page must not count a lost part.
  for (int k = 0; k < 24; ++k) ASSERT_EQ(pageOf[static_cast<std::size_t>(k)], pageOf[0] + static_cast<std::size_t>(k));
  auto split = [&](bool loseFirstPart) {
    OggBytes b(honest.begin(), honest.begin() + static_cast<std::ptrdiff_t>(pages[pageOf[0]].first));
    long sequence = static_cast<long>(pageOf[0]);
    auto packet = [&](int k) {
      const auto [at, size] = pages[pageOf[static_cast<std::size_t>(k)]];
      return OggBytes(honest.begin() + static_cast<std::ptrdiff_t>(at + 27 + honest[at + 26]),
                      honest.begin() + static_cast<std::ptrdiff_t>(at + size));
    };
    auto lace = [](std::vector<unsigned char>& lacing, std::size_t bytes, bool ends) {
      for (; bytes >= 255; bytes -= 255) lacing.push_back(255);
      if (ends) lacing.push_back(static_cast<unsigned char>(bytes));
    };
    for (int k = 0; k < 24; ++k) {
      OggBytes p = packet(k);
      // Trailing bytes past a picture's last bit are read by no decoder:
      // they make picture 10 long enough to span two pages.
      if (k == 10) p.resize(p.size() + 300, 0);
      const std::int64_t granule = test_support::OggGranule(honest, pages[pageOf[static_cast<std::size_t>(k)]].first);
      if (k != 10) {
        std::vector<unsigned char> lacing;
        lace(lacing, p.size(), true);
        movie_test::PutRawPage(b, 101, sequence++, false, granule, lacing, p);
        continue;
      }
      const OggBytes next = packet(11);
      if (!loseFirstPart) movie_test::PutRawPage(b, 101, sequence, false, -1, std::vector<unsigned char>(1, 255),
                                                  OggBytes(p.begin(), p.begin() + 255));
      ++sequence;
      std::vector<unsigned char> rest;
      lace(rest, p.size() - 255, true);
      lace(rest, next.size(), true);
      OggBytes body(p.begin() + 255, p.end());
      body.insert(body.end(), next.begin(), next.end());
      movie_test::PutRawPage(b, 101, sequence++, true,
                             test_support::OggGranule(honest, pages[pageOf[11]].first), rest, body);
      ++k;
    }
    return b;
  };
  struct Case {
    std::string name;
    OggBytes bytes;
    int lost;    // the picture whose page is gone, or -1
    int frames;  // the movie's length in frames
  };
  std::vector<Case> cases = {{"honest", honest, -1, 24}};
  for (int at : {0, 11, 23}) {
    const int frames = at == 23 ? 23 : 24;
    cases.push_back({"damaged " + std::to_string(at), damaged(at), at, frames});
    cases.push_back({"missing " + std::to_string(at), missing(at), at, frames});
    cases.push_back({"cut " + std::to_string(at), cut(at), at, frames});
    cases.push_back({"repeated " + std::to_string(at), repeated(at), -1, 24});
  }
  // Granule positions not believed: behind the frames already counted, or
  // claiming more lost frames than the file has bytes. The page's picture
  // follows the one before.
  // A stream cut from a longer one: its positions start at frame 10, no
  // page is missing, and its pictures start at once.
  OggBytes later = honest;
  for (int k = 0; k < 24; ++k) {
    const auto [at, size] = pages[pageOf[static_cast<std::size_t>(k)]];
    const std::int64_t g = test_support::OggGranule(honest, at) + (std::int64_t{10} << 6);
    for (int i = 0; i < 8; ++i) later[at + 6 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(g) >> (8 * i));
    const std::size_t header = 27 + later[at + 26];
    ogg_page page{later.data() + at, static_cast<long>(header), later.data() + at + header, static_cast<long>(size - header)};
    ogg_page_checksum_set(&page);
  }
  cases.push_back({"positions from frame 10", later, -1, 24});
  cases.push_back({"split", split(false), -1, 24});
  cases.push_back({"split, its first part lost", split(true), 10, 24});
  cases.push_back({"granule behind", withGranule(12, std::int64_t{4} << 6), -1, 24});
  cases.push_back({"granule far ahead", withGranule(12, std::int64_t{1} << 40), -1, 24});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Open(c.bytes, 10, "lost.ogv"), nullptr);
    TheoraStreamInfo info{};
    GetTheoraInfo(reader_, &info);
    EXPECT_EQ(info.frameCount, c.frames);
    // The picture shown at frame f: its own, the one before a lost one,
    // black (luma 0 as ShownLuma reads it) before the first picture.
    auto want = [&](int f) {
      if (f == c.lost) return f == 0 ? 0 : FrameLuma(f - 1);
      return FrameLuma(f);
    };
    ExpectEveryFrameInPlayAndSeek(c.frames, want);
  }
}

TEST_F(TheoraReaderTest, DamagedFilesAreRefused) {
  TheoraMovieShape plain;
  OggBytes good = MakeTheoraMovie(plain);
  TheoraMovieShape soundOnly;
  soundOnly.theora = false;
  soundOnly.vorbis = true;
  soundOnly.soundSeconds = 0.5;
  TheoraMovieShape huge;
  huge.codedWidthMacroblocks = 2000;  // 32000 pixels wide
  OggBytes notOgg = good;
  notOgg[0] = 'X';
  // A whole movie behind four other bytes: the Ogg layer would find its
  // pages, but the file does not start with them.
  OggBytes behindJunk = {'J', 'U', 'N', 'K'};
  behindJunk.insert(behindJunk.end(), good.begin(), good.end());
  struct Case {
    const char* name;
    OggBytes bytes;
  };
  const Case cases[] = {
      {"not OggS", notOgg},
      {"OggS after four other bytes", behindJunk},
      {"Vorbis only", MakeTheoraMovie(soundOnly)},
      {"cut inside the headers", OggBytes(good.begin(), good.begin() + 60)},
      {"absurd width", MakeTheoraMovie(huge)},
      {"headers and no frame", [] {
         TheoraMovieShape none;
         none.frames = 0;
         return MakeTheoraMovie(none);
       }()},
      {"empty", OggBytes()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.bytes, 10, "bad.ogv"), nullptr) << c.name;
    CloseEngineFile(file_);
    file_ = 0;
  }
  // None of them logged anything.
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("Theora"), std::string::npos) << line;
}

}  // namespace

namespace {
// The movie with its pictures re-paged `perPage` packets to a page as an Ogg
// writer pages them (each page where the first of its pictures was, the
// sound's pages staying where they were), `offsetFrames` frames added to
// every position: a movie cut from a longer one.
OggBytes Repaged(const OggBytes& honest, int perPage, std::int64_t offsetFrames) {
  const auto pages = test_support::OggPages(honest);
  OggBytes out;
  ogg_stream_state os;
  ogg_stream_init(&os, 101);
  int headerPages = 0;
  std::vector<OggBytes> packets;
  std::vector<std::int64_t> granules;
  struct Piece {
    bool video;
    OggBytes bytes;
  };
  std::vector<Piece> pieces;
  for (auto [at, size] : pages) {
    const int serial = honest[at + 14] | honest[at + 15] << 8 | honest[at + 16] << 16 | honest[at + 17] << 24;
    const std::int64_t g = test_support::OggGranule(honest, at);
    OggBytes bytes(honest.begin() + at, honest.begin() + at + size);
    if (serial != 101 || g == 0) {  // the sound's pages and the headers
      if (serial == 101) ++headerPages;
      pieces.push_back({false, bytes});
      continue;
    }
    packets.emplace_back(honest.begin() + at + 27 + honest[at + 26], honest.begin() + at + size);
    granules.push_back(g + (offsetFrames << 6));
    pieces.push_back({true, {}});
  }
  os.pageno = headerPages;
  os.b_o_s = 1;  // the headers' pages began the stream
  std::size_t p = 0;
  for (auto& piece : pieces) {
    if (!piece.video) {
      out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
      continue;
    }
    if (p++ % perPage != 0) continue;
    --p;
    for (std::size_t i = p; i < packets.size() && i < p + perPage; ++i) {
      ogg_packet op{packets[i].data(), static_cast<long>(packets[i].size()), 0, i + 1 == packets.size() ? 1 : 0,
                    granules[i], 0};
      ogg_stream_packetin(&os, &op);
    }
    ogg_page og;
    while (ogg_stream_flush(&os, &og)) movie_test::PutPage(out, og);
    ++p;
  }
  ogg_stream_clear(&os);
  return out;
}
}  // namespace

// Honest layouts: key frames every 1, 4 or 7 frames, 1, 3 or 5 pictures a
// page, with sound pages between and without, positions from frame 0 and
// from frame 10. Each picture is shown at its own time, played through and
// sought to from the end.
TEST_F(TheoraReaderTest, HonestLayoutsNumberEachPictureOnce) {
  for (int key : {1, 4, 7})
    for (int per : {1, 3, 5})
      for (bool snd : {false, true})
        for (int off : {0, 10}) {
    TheoraMovieShape shape;
    shape.frames = 30;
    shape.keyEvery = key;
    shape.vorbis = snd;
    const OggBytes m = Repaged(MakeTheoraMovie(shape), per, off);
    SCOPED_TRACE(testing::Message() << "key " << key << " per " << per << " snd " << snd << " off " << off);
    ASSERT_NE(Open(m, 10, "layout.ogv"), nullptr);
    TheoraStreamInfo info{};
    GetTheoraInfo(reader_, &info);
    EXPECT_EQ(info.frameCount, 30);
    ExpectEveryFrameInPlayAndSeek(30, [](int f) { return FrameLuma(f); });
  }
}

// A page of later pictures repeated early (page 20 again after page 5, and
// after page 12 of a movie with 3 pictures a page and sound between) costs
// no picture: the pages between it and its own place are no repeats.
TEST_F(TheoraReaderTest, APageRepeatedAheadOfItsPlaceCostsNoPicture) {
  for (int per : {1, 3}) {
    TheoraMovieShape shape;
    shape.frames = 24;
    shape.keyEvery = per == 1 ? 1 : 4;
    shape.vorbis = per == 3;
    const OggBytes honest = per == 1 ? MakeTheoraMovie(shape) : Repaged(MakeTheoraMovie(shape), per, 0);
    const auto pages = test_support::OggPages(honest);
    std::vector<std::size_t> pictures;  // the picture pages in order
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const auto [at, size] = pages[i];
      if (honest[at + 14] == 101 && test_support::OggGranule(honest, at) > 0) pictures.push_back(i);
    }
    OggBytes b = honest;
    const auto [later, laterSize] = pages[pictures[per == 1 ? 20 : 6]];
    const auto [early, earlySize] = pages[pictures[per == 1 ? 5 : 1]];
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(early + earlySize),
             honest.begin() + static_cast<std::ptrdiff_t>(later),
             honest.begin() + static_cast<std::ptrdiff_t>(later + laterSize));
    SCOPED_TRACE(per);
    ASSERT_NE(Open(b, 10, "stray.ogv"), nullptr);
    TheoraStreamInfo info{};
    GetTheoraInfo(reader_, &info);
    EXPECT_EQ(info.frameCount, 24);
    ExpectEveryFrameInPlayAndSeek(24, [](int f) { return FrameLuma(f); });
  }
}
