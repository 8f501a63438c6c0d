/*
 * Tests graph loading, sub-graphs, transfers, fills, device loss and restore, and Direct3D texture
 * layout, with Graphs cases run on both the Direct3D and the software path through
 * GraphicsFixture. Pictures are built in memory from the position-derived Colour, so any pixel
 * read back can be checked against the value it should have, compared through SameColour's 5-6-5
 * mask. Tests of damaged files capture stderr and switch GAMES_DEBUG_OUTPUT off, putting its old
 * value back at the end. The last test calls SplitTextureSize directly on a temporarily altered
 * g_graphics that is restored afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../image/picture_fixtures.h"
#include "graphics_fixture.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/file_access.h"
#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/color_format.h"

namespace {

using fixtures::Bytes;

// A w x h picture whose pixel (x, y) is Colour(x, y).
std::uint32_t Colour(int x, int y) {
  // Each channel keeps only its top five bits (& 0xF8), so values survive a 16-bit screen; for x =
  // 1, y = 1: red 37 & 0xF8 = 0x20, green 53 & 0xF8 = 0x30, blue 22 & 0xF8 = 0x10, giving
  // 0x203010.
  return (static_cast<std::uint32_t>((x * 37) & 0xF8) << 16) | (static_cast<std::uint32_t>((y * 53) & 0xF8) << 8) |
         static_cast<std::uint32_t>(((x + y) * 11) & 0xF8);
}

// Packs rows from the top, three bytes per pixel in red, green, blue order, as the colour type 2,
// 8-bit PNG fixture below takes them.
Bytes Rgb24TopDown(int w, int h) {
  Bytes b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = Colour(x, y);
      b.push_back((c >> 16) & 255);
      b.push_back((c >> 8) & 255);
      b.push_back(c & 255);
    }
  return b;
}

Bytes MakePngPicture(int w, int h) { return fixtures::MakePng(fixtures::PngPicture(w, h, 2, 8, Rgb24TopDown(w, h))); }

// A negative height gives a top-down BMP, and each row is padded to four bytes: for w = 37, pitch
// = (111 + 3) & ~3 = 112. Bytes go blue, green, red.
Bytes MakeBmpPicture(int w, int h) {
  fixtures::BmpPicture s;
  s.bits = 24;
  s.width = w;
  s.height = -h;
  int pitch = (w * 3 + 3) & ~3;
  s.pixels.assign(static_cast<size_t>(pitch) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = Colour(x, y);
      s.pixels[y * pitch + x * 3 + 0] = c & 255;
      s.pixels[y * pitch + x * 3 + 1] = (c >> 8) & 255;
      s.pixels[y * pitch + x * 3 + 2] = (c >> 16) & 255;
    }
  return fixtures::MakeBmp(s);
}

// TGA pixel bytes are written in blue, green, red order with no row padding.
Bytes MakeTgaPicture(int w, int h) {
  fixtures::TgaPicture s;
  s.width = w;
  s.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = Colour(x, y);
      s.data.push_back(c & 255);
      s.data.push_back((c >> 8) & 255);
      s.data.push_back((c >> 16) & 255);
    }
  return fixtures::MakeTga(s);
}

// 16-bit screens keep 5-6-5 bits: compare the bits both paths keep.
bool SameColour(std::uint32_t a, std::uint32_t b) { return (a & 0xF8F8F8) == (b & 0xF8F8F8); }

using Graphs = GraphicsFixture;

TEST_P(Graphs, PicturesOfEachLoaderComeBackAsTheirPixels) {
  ASSERT_TRUE(Start());
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"pic.png", MakePngPicture(300, 200)},
      {"pic.bmp", MakeBmpPicture(37, 21)},
      {"pic.tga", MakeTgaPicture(16, 9)},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.bytes);
    ObjectHandle g = LoadPictureToGraph(c.name, 0);
    ASSERT_NE(g, -1) << c.name;
    int w = 0, h = 0;
    ASSERT_EQ(GetGraphExtent(g, &w, &h), 0);
    int errors = 0;
    // Samples every third pixel; all mismatches are counted but only the first three are reported.
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3)
        if (!SameColour(ReadGraphPixel(g, x, y), Colour(x, y)) && ++errors < 4)
          ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << std::hex << ReadGraphPixel(g, x, y)
                        << " want " << Colour(x, y);
    EXPECT_EQ(errors, 0) << c.name;
    EXPECT_EQ(FreeGraphHandle(g), 0);
    // Freeing the same handle twice must fail the second time.
    EXPECT_EQ(FreeGraphHandle(g), -1) << "a deleted handle is refused";
  }
}

TEST_P(Graphs, MissingAndUndecodableFilesAreRefusedWithTheirLogLines) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(LoadPictureToGraph("none.png", 0), -1);
  WriteFile("junk.png", Bytes(64, 0x5A));
  EXPECT_EQ(LoadPictureToGraph("junk.png", 0), -1);
  std::string log = RawLog();
  EXPECT_NE(log.find(SJIS("グラフィックファイル none.png がありません")), std::string::npos);
  EXPECT_NE(log.find(SJIS("右記のグラフィックファイルのロードに失敗しました：junk.png \r\n")), std::string::npos);
  // The line must end with one CR LF and not be followed by an empty one.
  EXPECT_EQ(log.find(SJIS("右記のグラフィックファイルのロードに失敗しました：junk.png \r\n\r\n")), std::string::npos)
      << "no empty line after it";
}

// A damaged picture is a file that could not be loaded, not a movie to show
// what could be made of it, and the libraries that read it keep their
// remarks to the debugger output.
TEST_P(Graphs, DamagedPicturesAreRefusedQuietlyWithTheirLogLine) {
  ASSERT_TRUE(Start());
  // The variable is saved and unset so any library remark would have to reach stderr for the test
  // to see it; it is restored at the end.
  const char* before = std::getenv("GAMES_DEBUG_OUTPUT");
  const std::string saved = before ? before : "";
  unsetenv("GAMES_DEBUG_OUTPUT");
  auto cut = [](Bytes b, size_t keep) {
    b.resize(keep);
    return b;
  };
  const Bytes png = MakePngPicture(300, 200), bmp = MakeBmpPicture(37, 21);
  fixtures::BmpPicture rle;
  rle.bits = 8;
  rle.compression = 1;
  rle.width = 8;
  rle.height = 4;
  rle.palette = {0x000000, 0xFF0000};
  // Each pair 8, 1 is an RLE8 run of eight index-1 pixels and 0, 0 ends a line, so the data stops
  // after the second row with no end-of-bitmap code.
  rle.pixels = {8, 1, 0, 0, 8, 1, 0, 0};  // two of its four rows
  fixtures::TgaPicture tga;
  tga.type = 10;
  tga.pixelBits = 32;
  tga.width = 8;
  tga.height = 4;
  // In TGA run-length data 0x8F has its high bit set (a run) and a count of 0x0F + 1 = 16 copies
  // of the one 4-byte pixel 1, 2, 3, 4.
  tga.data = {0x8F, 1, 2, 3, 4};  // 16 of its 32 pixels
  Bytes jpegPixels(64 * 64 * 3);
  // Varied bytes give the JPEG scan real content to cut into.
  for (size_t i = 0; i < jpegPixels.size(); ++i) jpegPixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const Bytes jpeg = fixtures::MakeJpeg(64, 64, 3, jpegPixels);  // cut inside its scan
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"half.png", cut(png, png.size() / 2)},
      {"head.png", cut(png, 33)},  // the signature and the header chunk
      {"half.bmp", cut(bmp, bmp.size() / 2)},
      {"rows.bmp", fixtures::MakeBmp(rle)},
      {"runs.tga", fixtures::MakeTga(tga)},
      {"half.jpg", cut(jpeg, jpeg.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, c.bytes);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the load alone, so only the decoders' output is judged.
    const ObjectHandle g = LoadPictureToGraph(c.name, 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g, -1);
    EXPECT_EQ(said, "");
    EXPECT_NE(RawLog().find(SJIS("右記のグラフィックファイルのロードに失敗しました：") + std::string(c.name)),
              std::string::npos);
  }
  // Asked for, the library's remarks are shown.
  setenv("GAMES_DEBUG_OUTPUT", "1", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadPictureToGraph("head.png", 0), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("libpng error: "), std::string::npos);
  if (before) setenv("GAMES_DEBUG_OUTPUT", saved.c_str(), 1);
  else unsetenv("GAMES_DEBUG_OUTPUT");
}

// Every cut of a picture, not only the halves: each one that loses pixel
// data is refused with its log line, and none lets a library speak on stderr.
// Only what follows the pixels (PNG's end chunk, JPEG's end marker) may go.
TEST_P(Graphs, PicturesCutAtEveryLengthAreRefusedQuietly) {
  ASSERT_TRUE(Start());
  const char* before = std::getenv("GAMES_DEBUG_OUTPUT");
  const std::string saved = before ? before : "";
  unsetenv("GAMES_DEBUG_OUTPUT");
  // An interlaced PNG is included so cuts inside later passes are tried as well.
  fixtures::PngPicture interlaced(9, 7, 2, 8, Rgb24TopDown(9, 7));
  interlaced.interlaced = true;
  fixtures::TgaPicture tga;
  tga.type = 2;
  tga.pixelBits = 32;
  tga.width = 5;
  tga.height = 3;
  tga.data = Bytes(5 * 3 * 4, 0x7F);
  const Bytes grey(11 * 9, 0x40);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t trailer;  // bytes after the pixel data that may be lost
  } cases[] = {
      {"cut.png", MakePngPicture(9, 7), 12},
      {"cuti.png", fixtures::MakePng(interlaced), 12},
      {"cut.bmp", MakeBmpPicture(9, 7), 1},  // the last row's padding byte
      {"cut.tga", fixtures::MakeTga(tga), 0},
      {"cut.jpg", fixtures::MakeJpeg(11, 9, 1, grey), 2},
      {"cutp.jpg", fixtures::MakeJpeg(11, 9, 1, grey, true), 2},
  };
  for (const Case& c : cases) {
    // Tries every prefix length from 0 to one short of the full file.
    for (size_t keep = 0; keep < c.bytes.size(); ++keep) {
      SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(keep) + " of " +
                   std::to_string(c.bytes.size()));
      WriteFile(c.name, Bytes(c.bytes.begin(), c.bytes.begin() + keep));
      ::testing::internal::CaptureStderr();
      const ObjectHandle g = LoadPictureToGraph(c.name, 0);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      // A cut must fail unless it removes only trailer bytes; for cut.png with trailer 12, cuts
      // keeping size - 12 bytes or more may load, and there only stderr silence is required.
      if (keep + c.trailer < c.bytes.size()) EXPECT_EQ(g, -1);
      // Dropping exactly the two-byte JPEG end marker must still give a graph.
      if (keep + 2 == c.bytes.size() && std::string(c.name).find(".jpg") != std::string::npos) EXPECT_NE(g, -1) << "no end marker";
      // Frees any graph that did load so handles do not pile up over hundreds of cuts.
      if (g != -1) FreeGraphHandle(g);
    }
  }
  if (before) setenv("GAMES_DEBUG_OUTPUT", saved.c_str(), 1);
  else unsetenv("GAMES_DEBUG_OUTPUT");
}

TEST_P(Graphs, SubGraphsSharePixelsAndOutliveTheirParent) {
  ASSERT_TRUE(Start());
  WriteFile("pic.png", MakePngPicture(64, 48));
  ObjectHandle parent = LoadPictureToGraph("pic.png", 0);
  ASSERT_NE(parent, -1);
  // Asking for 100 x 100 at (10, 20) of a 64 x 48 parent is clipped to 64 - 10 = 54 by 48 - 20 =
  // 28.
  ObjectHandle sub = DeriveSubGraph(10, 20, 100, 100, parent);
  ASSERT_NE(sub, -1);
  int w = 0, h = 0;
  GetGraphExtent(sub, &w, &h);
  EXPECT_EQ(w, 54) << "cut at the parent's edge";
  EXPECT_EQ(h, 28);
  EXPECT_EQ(FindGraphRecord(sub)->source, FindGraphRecord(parent)->source);
  EXPECT_EQ(FindGraphRecord(sub)->reload, FindGraphRecord(parent)->reload);
  // Sub-graph pixel (3, 4) is parent pixel (10 + 3, 20 + 4).
  EXPECT_TRUE(SameColour(ReadGraphPixel(sub, 3, 4), Colour(13, 24)));
  // Bounds: x at the width, negative, and no pixels at all are refused.
  EXPECT_EQ(DeriveSubGraph(64, 0, 4, 4, parent), -1);
  EXPECT_EQ(DeriveSubGraph(0, 48, 4, 4, parent), -1);
  EXPECT_EQ(DeriveSubGraph(-1, 0, 4, 4, parent), -1);
  EXPECT_EQ(DeriveSubGraph(0, 0, 0, 4, parent), -1);
  EXPECT_EQ(DeriveSubGraph(0, 0, 4, -3, parent), -1);
  // The flag starts at 7 to show that registering it writes 0 at once; freeing the parent then
  // writes 1.
  int lost = 7;
  EXPECT_EQ(SetGraphLostFlagPointer(parent, &lost), 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(FreeGraphHandle(parent), 0);
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(SameColour(ReadGraphPixel(sub, 0, 0), Colour(10, 20))) << "pixels live while a sub-graph does";
  int lostSub = 0;
  SetGraphLostFlagPointer(sub, &lostSub);
  // The fixture's End is the end of graphics, which must mark the remaining sub-graph lost too.
  End();
  EXPECT_EQ(lostSub, 1) << "the end of graphics deletes every graph";
}

TEST_P(Graphs, TransfersMustMatchTheGraphSize) {
  ASSERT_TRUE(Start());
  ObjectHandle g = MakeBlankGraph(8, 8);
  ASSERT_NE(g, -1);
  BasicImage img{};
  ASSERT_EQ(AllocBasicImageXRGB8(7, 8, &img), 0);
  // Filling pitch * 8 bytes covers every row including its padding.
  std::memset(img.pixels, 0xFF, static_cast<size_t>(img.pitch) * 8);
  // A 7 x 8 image into an 8 x 8 graph must fail and leave the graph's first pixel black.
  EXPECT_EQ(TransferImageToGraph(&img, nullptr, g), -1);
  EXPECT_EQ(ReadGraphPixel(g, 0, 0) & 0xFFFFFF, 0u) << "nothing written";
  FreeBasicImage(&img);
  ASSERT_EQ(AllocBasicImageXRGB8(8, 8, &img), 0);
  std::memset(img.pixels, 0xFF, static_cast<size_t>(img.pitch) * 8);
  EXPECT_EQ(TransferImageToGraph(&img, nullptr, g), 0);
  EXPECT_TRUE(SameColour(ReadGraphPixel(g, 7, 7), 0xFFFFFF));
  FreeBasicImage(&img);
}

TEST_P(Graphs, EmptySizesAreRefusedOnBothPaths) {
  ASSERT_TRUE(Start());
  // The table's use count is taken first so failed creations can be shown to leave no handle
  // allocated.
  const int used = GraphTable.usedCount;
  const int sizes[][2] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}};
  for (const auto& sz : sizes) EXPECT_EQ(MakeBlankGraph(sz[0], sz[1]), -1) << sz[0] << " x " << sz[1];
  EXPECT_EQ(GraphTable.usedCount, used) << "no handle is left behind";
}

TEST_P(Graphs, DrawableGraphsAreNeitherCompressedNorAlpha) {
  ASSERT_TRUE(Start());
  fixtures::DdsPicture dds;
  dds.width = 8;
  dds.height = 8;
  dds.fourCc = "DXT5";
  // DXT5 takes 16 bytes per 4 x 4 block, and an 8 x 8 picture has four blocks, so 64 bytes.
  dds.data.assign(16 * 4, 0x33);
  WriteFile("t.dds", fixtures::MakeDds(dds));
  // The drawable flag is set only around this load and cleared so later graphs are made as usual.
  SetGraphCreateDrawableFlag(1);
  ObjectHandle g = LoadPictureToGraph("t.dds", 0);
  SetGraphCreateDrawableFlag(0);
  ASSERT_NE(g, -1) << "a drawable graph of a compressed picture is a plain draw target";
  const GraphImageKind& k = FindGraphRecord(g)->source->kind;
  EXPECT_EQ(k.compressed, 0);
  EXPECT_EQ(k.alpha, 0);
  EXPECT_EQ(k.drawable, 1);
}

TEST_P(Graphs, FillWithOneColour) {
  ASSERT_TRUE(Start());
  ObjectHandle plain = MakeBlankGraph(16, 16);
  SetGraphCreateDrawableFlag(1);
  ObjectHandle target = MakeBlankGraph(16, 16);
  SetGraphCreateDrawableFlag(0);
  ASSERT_NE(plain, -1);
  ASSERT_NE(target, -1);
  // Red 300 is clamped to 255, giving 0xFF00FF.
  EXPECT_EQ(FillGraphWithColor(target, 300, 0, 255, 255), 0);
  EXPECT_TRUE(SameColour(ReadGraphPixel(target, 5, 5), 0xFF00FF)) << "channels clamped to 255";
  EXPECT_EQ(FillGraphWithColor(plain, 255, 255, 255, 255), 0);
  // The paths differ: Direct3D leaves a non-drawable graph black, the software path fills it.
  if (Hardware()) {
    EXPECT_EQ(ReadGraphPixel(plain, 5, 5) & 0xFFFFFF, 0u) << "a graph that is not drawable stays as it was";
  } else {
    EXPECT_TRUE(SameColour(ReadGraphPixel(plain, 5, 5), 0xFFFFFF));
  }
  EXPECT_EQ(FillGraphWithColor(-1, 0, 0, 0, 0), -1);
}

TEST_P(Graphs, DeviceLossAndRestartRestoreEveryGraph) {
  // Devices made through the 9Ex object are never lost: use the plain one.
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  ASSERT_TRUE(Start());
  WriteFile("pic.png", MakePngPicture(300, 200));
  ObjectHandle a = LoadPictureToGraph("pic.png", 0);
  ObjectHandle b = DeriveSubGraph(100, 50, 40, 40, a);
  Bytes mem = MakeBmpPicture(20, 10);
  // The BMP bytes are loaded from memory rather than from a file.
  ObjectHandle c = LoadMemPictureToGraph(mem.data(), static_cast<int>(mem.size()), nullptr, 0, 0, 0);
  BasicImage img{};
  ASSERT_EQ(AllocBasicImageXRGB8(4, 4, &img), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) std::memcpy(img.pixels + y * img.pitch + x * 4, "\x10\x20\xF0\x00", 4);
  ObjectHandle d = MakeGraphFromImage(&img, nullptr);
  // The image is also handed to ReloadImageToGraph before being freed; the checks after recovery
  // expect d's pixels back.
  ASSERT_EQ(ReloadImageToGraph(&img, d), 0);
  FreeBasicImage(&img);
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  ASSERT_NE(c, -1);
  ASSERT_NE(d, -1);
  // Only the Direct3D path can lose its device; the software path goes straight to recovery.
  if (Hardware()) {
    platform::testing::LoseD3D9Devices();
    EXPECT_EQ(IsDeviceLost(), 1);
  }
  EXPECT_EQ(RecoverGraphicsDevice(), 0);
  EXPECT_EQ(IsDeviceLost(), 0);
  EXPECT_EQ(g_graphics.hardware, Hardware() ? 1 : 0);
  // The four validity results must add up to 4, one per graph.
  EXPECT_EQ(IsGraphHandleValid(a) + IsGraphHandleValid(b) + IsGraphHandleValid(c) + IsGraphHandleValid(d), 4);
  EXPECT_TRUE(SameColour(ReadGraphPixel(a, 299, 199), Colour(299, 199)));
  EXPECT_TRUE(SameColour(ReadGraphPixel(b, 3, 5), Colour(103, 55)));
  EXPECT_TRUE(SameColour(ReadGraphPixel(c, 19, 9), Colour(19, 9)));
  EXPECT_TRUE(SameColour(ReadGraphPixel(d, 2, 2), 0xF02010));
  if (Hardware()) {
    EXPECT_NE(RawLog().find(SJIS("グラフィックの復帰が完了しました")), std::string::npos);
  }
}

TEST_P(Graphs, ARestartThatCannotMakeADeviceRetriesLater) {
  if (!Hardware()) GTEST_SKIP() << "Direct3D only";
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  ASSERT_TRUE(Start());
  WriteFile("pic.png", MakePngPicture(32, 32));
  ObjectHandle a = LoadPictureToGraph("pic.png", 0);
  ASSERT_NE(a, -1);
  platform::testing::LoseD3D9Devices();
  // With both creation exports absent, no new device can be made while the old one is lost.
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9", true);
  EXPECT_EQ(EnsureGraphicsDeviceReady(), 0) << "drawing refuses while there is no device";
  EXPECT_EQ(IsDeviceLost(), 1);
  // Restoring the plain export lets the next readiness check rebuild the device and restore
  // pixels.
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9", false);
  EXPECT_EQ(EnsureGraphicsDeviceReady(), 1) << "a later frame brings the device back";
  EXPECT_EQ(g_graphics.hardware, 1);
  EXPECT_TRUE(SameColour(ReadGraphPixel(a, 31, 31), Colour(31, 31)));
}

int g_pictureOpens = 0;
// Counts opens of pic.png and forwards every call to the plain file functions unchanged.
FileHandle CountingOpen(const char* path, int readCache, int reserved, int async) {
  if (std::strstr(path, "pic.png")) ++g_pictureOpens;
  return GetPlainFileFunctions()->open(path, readCache, reserved, async);
}

TEST_P(Graphs, ARestoreDecodesAFileOnceForConsecutiveGraphs) {
  ASSERT_TRUE(Start());
  WriteFile("pic.png", MakePngPicture(40, 40));
  ObjectHandle whole = LoadPictureToGraph("pic.png", 0);
  ASSERT_NE(whole, -1);
  // Nine 4 x 4 sub-graphs along the diagonal, from (0, 0) to (32, 32), share the whole graph's
  // file.
  for (int i = 0; i < 9; ++i) ASSERT_NE(DeriveSubGraph(i * 4, i * 4, 4, 4, whole), -1);
  FileFunctionTable counting = *GetPlainFileFunctions();
  counting.open = CountingOpen;
  // The counting table is installed only around the restore so other file access is not counted.
  SetFileFunctionTable(&counting);
  g_pictureOpens = 0;
  RestoreGraphsFromSources();
  SetFileFunctionTable(nullptr);
  EXPECT_EQ(g_pictureOpens, 1) << "ten graphs of one file, one decode";
  // Once the file is gone each graph reports it and keeps its pixels.
  std::remove((dir_ + "/pic.png").c_str());
  RestoreGraphsFromSources();
  EXPECT_NE(RawLog().find(SJIS("がロードできませんでした")), std::string::npos);
}

TEST_P(Graphs, PalettePicturesFindTheirTransparentIndex) {
  if (Hardware()) GTEST_SKIP() << "palettized graphs are memory images";
  ASSERT_TRUE(Start());
  // A colour type 3 PNG with palette indices 0, 1, 2, 1.
  fixtures::PngPicture picture(4, 1, 3, 8, Bytes{0, 1, 2, 1});
  picture.palette = {0x102030, 0xFF00FF, 0x00FF00};
  WriteFile("pal.png", fixtures::MakePng(picture));
  // Magenta is palette entry 1, so the transparent index must be 1; pure blue, used next, is in no
  // entry and gives 0xFFFF.
  SetGraphCreateTransColor(255, 0, 255);
  ObjectHandle g = LoadPictureToGraph("pal.png", 0);
  ASSERT_NE(g, -1);
  const MemImgStore* store = FindGraphRecord(g)->source->image.store;
  ASSERT_EQ(store->palettized, 1);
  EXPECT_EQ(store->transparentColor, 1u);
  SetGraphCreateTransColor(0, 0, 255);
  ObjectHandle none = LoadPictureToGraph("pal.png", 0);
  EXPECT_EQ(FindGraphRecord(none)->source->image.store->transparentColor, 0xFFFFu);
}

TEST_P(Graphs, HandleTableExhaustionIsFatal) {
  ASSERT_TRUE(Start());
  // Allocating one record more than the table holds must end the process with exit code 255.
  EXPECT_EXIT(
      {
        for (int i = 0; i < kGraphTableSize + 1; ++i) AllocGraphRecord();
      },
      ::testing::ExitedWithCode(255), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, Graphs, ::testing::Values(true, false), HardwareName);

using Direct3DGraphs = GraphicsFixture;

TEST_P(Direct3DGraphs, TextureEdgesRepeatTheLastColumnAndRow) {
  ASSERT_TRUE(Start());
  WriteFile("pic.png", MakePngPicture(300, 200));
  ObjectHandle g = LoadPictureToGraph("pic.png", 0);
  ASSERT_NE(g, -1);
  GraphSource* s = FindGraphRecord(g)->source;
  ASSERT_EQ(s->pieceCount, 1);
  // 300 x 200 is rounded up to a 512 x 256 texture.
  EXPECT_EQ(s->pieces[0].textureWidth, 512);
  EXPECT_EQ(s->pieces[0].textureHeight, 256);
  // Pixels are read from the staging texture when there is one, otherwise from the texture itself.
  IDirect3DTexture9* t = s->pieces[0].staging ? s->pieces[0].staging : s->pieces[0].texture;
  const ColorFormat* cf = GetD3DFormatColorFormat(g_graphics.textureFormats[s->formatCode]);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto at = [&](int x, int y) {
    std::uint32_t v = 0;
    // Copies bytesPerPixel bytes from row y at column x of the locked level into a zeroed word.
    std::memcpy(&v, static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * cf->bytesPerPixel, cf->bytesPerPixel);
    return v;
  };
  EXPECT_EQ(at(300, 17), at(299, 17));
  EXPECT_EQ(at(42, 200), at(42, 199));
  EXPECT_EQ(at(300, 200), at(299, 199));
  // Column 301, two past the picture, must still be zero.
  EXPECT_EQ(at(301, 17), 0u) << "only one column repeats";
  t->UnlockRect(0);
}

TEST_P(Direct3DGraphs, DrawEntriesCoverOnlyOverlappedPieces) {
  ASSERT_TRUE(Start());
  // A 256 limit splits 1000 x 300 into four 256-wide columns and rows of 256, 32 and 16, so 12
  // pieces.
  g_graphics.maxTextureWidth = g_graphics.maxTextureHeight = 256;
  ObjectHandle g = MakeBlankGraph(1000, 300);
  ASSERT_NE(g, -1);
  GraphSource* s = FindGraphRecord(g)->source;
  EXPECT_EQ(s->pieceCount, 12) << "four columns of 256, rows of 256, 32 and 16";
  EXPECT_EQ(s->pieces[11].textureHeight, 16);
  // At x = 260 the sub-graph lies in the second column piece (256 to 511), so texX = 260 - 256 = 4
  // and its right edge u = (4 + 100) / 256.
  ObjectHandle inside = DeriveSubGraph(260, 10, 100, 100, g);
  ASSERT_NE(inside, -1);
  GraphRecord* r = FindGraphRecord(inside);
  ASSERT_EQ(r->entryCount, 1);
  EXPECT_EQ(r->entries[0].texX, 4);
  EXPECT_EQ(r->entries[0].texY, 10);
  EXPECT_FLOAT_EQ(r->entries[0].corners[3].u, 104.0f / 256.0f);
  EXPECT_EQ(r->entries[0].onDiagonal[0], 1);  // top-left lies above the diagonal
  EXPECT_EQ(r->entries[0].onDiagonal[3], 0);
  EXPECT_EQ(r->entries[0].onDiagonal[1], 1) << "the diagonal's own corners count";
  // Square-only textures: a 100 x 400 graph gets four 128 x 128 pieces.
  g_graphics.caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
  g_graphics.maxTextureWidth = g_graphics.maxTextureHeight = 2048;
  ObjectHandle tall = MakeBlankGraph(100, 400);
  ASSERT_NE(tall, -1);
  s = FindGraphRecord(tall)->source;
  ASSERT_EQ(s->pieceCount, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s->pieces[i].textureWidth, 128);
    EXPECT_EQ(s->pieces[i].y, 128 * i);
  }
  EXPECT_EQ(s->pieces[3].height, 16);
  // The cap is cleared so later tests see the device's own caps.
  g_graphics.caps.TextureCaps &= ~D3DPTEXTURECAPS_SQUAREONLY;
}

TEST_P(Direct3DGraphs, DynamicSourcesUploadThroughTheirStagingTwin) {
  ASSERT_TRUE(Start());
  // This test needs the 9Ex device, which the fixture makes unless its export is removed.
  ASSERT_NE(g_graphics.deviceEx, nullptr);
  ObjectHandle g = MakeBlankGraph(8, 8);
  GraphSource* s = FindGraphRecord(g)->source;
  EXPECT_EQ(s->kind.dynamic, 1) << "a 9Ex device has no managed pool";
  ASSERT_NE(s->pieces[0].staging, nullptr);
  D3DSURFACE_DESC desc{};
  s->pieces[0].texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
}

TEST_P(Direct3DGraphs, DxtPicturesUploadWholeOrFail) {
  ASSERT_TRUE(Start());
  // 8 x 8 DXT5 with a full chain 8, 4, 2, 1: the small levels take one block.
  fixtures::DdsPicture picture;
  picture.width = 8;
  picture.height = 8;
  picture.fourCc = "DXT5";
  picture.flags |= 0x20000;
  picture.mipCount = 4;
  picture.caps |= 0x400008;
  // Seven blocks of 16 bytes: four for 8 x 8 and one each for 4 x 4, 2 x 2 and 1 x 1.
  for (int i = 0; i < 16 * (4 + 1 + 1 + 1); ++i) picture.data.push_back(static_cast<std::uint8_t>(i * 7));
  WriteFile("t.dds", fixtures::MakeDds(picture));
  ObjectHandle g = LoadPictureToGraph("t.dds", 0);
  ASSERT_NE(g, -1);
  GraphSource* s = FindGraphRecord(g)->source;
  EXPECT_EQ(g_graphics.textureFormats[s->formatCode], D3DFMT_DXT5);
  EXPECT_EQ(s->mipCount, 4);
  IDirect3DTexture9* t = s->pieces[0].staging ? s->pieces[0].staging : s->pieces[0].texture;
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(t->LockRect(3, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Level 3 starts at byte 16 * 6 = 96, whose value 96 * 7 = 672 truncates to 160.
  EXPECT_EQ(static_cast<std::uint8_t*>(lr.pBits)[0], static_cast<std::uint8_t>(16 * 6 * 7)) << "the 1 x 1 level";
  t->UnlockRect(3);
  // A DXT picture that does not fill its power-of-two texture still loads:
  // its blocks go to the texture's top-left corner.
  fixtures::DdsPicture odd;
  odd.width = 12;
  odd.height = 4;
  odd.fourCc = "DXT1";
  // DXT1 takes 8 bytes per block and 12 x 4 holds three blocks.
  odd.data.assign(8 * 3, 0x11);
  WriteFile("odd.dds", fixtures::MakeDds(odd));
  const ObjectHandle oddGraph = LoadPictureToGraph("odd.dds", 0);
  ASSERT_NE(oddGraph, -1);
  // Every block's two colours are 0x1111 (5-6-5: 2, 8, 17), alpha 255.
  for (int x : {0, 5, 11}) EXPECT_EQ(ReadGraphPixel(oddGraph, x, 2), 0xFF10208Bu) << x;

}

// On the Direct3D path a graph with alpha is 32-bit whatever the screen's
// depth, unless the colour-depth setting names one; one without alpha
// follows the screen (with the transparent colour's 1-bit alpha).
TEST_P(Direct3DGraphs, AlphaGraphsOnA16BitScreenAre32Bit) {
  // Full screen: a window takes the 32-bit desktop's depth.
  g_system.windowed = 0;
  // A 16-bit screen is asked for before starting.
  g_graphics.screenBits = 16;
  const bool started = Start();
  // Windowed mode is put back before the assertion so a failed start cannot leave it off.
  g_system.windowed = 1;
  ASSERT_TRUE(started);
  ASSERT_EQ(GetScreenDepthBits(), 16);
  struct Case {
    int alpha, depthSetting, bits;
    D3DFORMAT format;
  } cases[] = {{1, 0, 32, D3DFMT_A8R8G8B8}, {0, 0, 16, D3DFMT_A1R5G5B5}, {1, 16, 16, D3DFMT_A4R4G4B4}};
  for (const Case& c : cases) {
    SetGraphCreateAlphaFlag(c.alpha);
    SetGraphCreateColorDepth(c.depthSetting);
    const ObjectHandle g = MakeBlankGraph(16, 16);
    // Both creation settings are reset right after each graph so cases do not leak into one
    // another.
    SetGraphCreateAlphaFlag(0);
    SetGraphCreateColorDepth(0);
    ASSERT_NE(g, -1);
    const GraphSource* src = FindGraphRecord(g)->source;
    EXPECT_EQ(src->kind.colorBits, c.bits) << "alpha " << c.alpha << " setting " << c.depthSetting;
    EXPECT_EQ(g_graphics.textureFormats[src->formatCode], c.format) << "alpha " << c.alpha;
    FreeGraphHandle(g);
  }
}

INSTANTIATE_TEST_SUITE_P(Direct3D, Direct3DGraphs, ::testing::Values(true), HardwareName);

TEST(SplitTextureSize, PiecesAlongOneAxis) {
  struct Row {
    int max, size;
    std::vector<int> pieces;
  } rows[] = {
      {2048, 100, {128}},          {2048, 300, {512}},          {2048, 639, {1024}},
      {2048, 640, {512, 128}},     {2048, 700, {512, 128, 64}}, {2048, 1000, {1024}},
      {2048, 1500, {1024, 512}},   {256, 300, {256, 32, 16}},   {256, 520, {256, 256, 8}},
      {256, 1000, {256, 256, 256, 256}}, {2048, 1, {8}},        {2048, 8, {8}},
      {2048, 9, {16}},
      // A remainder above half but not above three quarters of the piece
      // is cut further; one above three quarters doubles the piece.
      {2048, 800, {512, 256, 32}}, {2048, 896, {512, 256, 128}}, {2048, 897, {1024}},
  };
  // g_graphics is copied and restored at the end because the rows overwrite its screen width and
  // texture limits.
  GraphicsDeviceState saved = g_graphics;
  g_graphics.screenWidth = 640;
  for (const Row& r : rows) {
    g_graphics.maxTextureWidth = g_graphics.maxTextureHeight = r.max;
    int sizes[32];
    // Returns the number of pieces and writes their sizes into the 32-slot array.
    int n = SplitTextureSize(r.size, 0, sizes);
    EXPECT_EQ(std::vector<int>(sizes, sizes + n), r.pieces) << r.max << " " << r.size;
  }
  g_graphics = saved;
}

}  // namespace
