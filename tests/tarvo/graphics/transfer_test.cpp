// Pictures written into graphs: rectangles cut to the picture, compressed
// colour and alpha pictures decoded, a transfer that wrote nothing refused.
#include <gtest/gtest.h>

#include <cstring>

#include "../image/picture_fixtures.h"
#include "graphics_fixture.h"
#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/color_format.h"

namespace {

using fixtures::Bytes;

std::uint32_t Pattern(int x, int y) {
  return (static_cast<std::uint32_t>((x * 8) & 0xF8) << 16) | (static_cast<std::uint32_t>((y * 8) & 0xF8) << 8) |
         0x40;
}

// A w x h XRGB picture of the pattern.
void MakePatternImage(int w, int h, BasicImage* img) {
  ASSERT_EQ(AllocBasicImageXRGB8(w, h, img), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = Pattern(x, y);
      std::memcpy(img->pixels + y * img->pitch + x * 4, &c, 4);
    }
}

Bytes PatternPng(int w, int h) {
  Bytes rows;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = Pattern(x, y);
      rows.push_back((c >> 16) & 255);
      rows.push_back((c >> 8) & 255);
      rows.push_back(c & 255);
    }
  return fixtures::MakePng(fixtures::PngPicture(w, h, 2, 8, rows));
}

bool Same(std::uint32_t a, std::uint32_t b) { return (a & 0xF8F8F8) == (b & 0xF8F8F8); }

// One DXT1 block: colour 0 white, colour 1 black; row 0 white, rows 1-3 black.
const std::uint8_t kWhiteThenBlackBlock[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55};

fixtures::DdsPicture Dxt1Picture(int w, int h) {
  fixtures::DdsPicture d;
  d.width = w;
  d.height = h;
  d.fourCc = "DXT1";
  for (int i = 0; i < ((w + 3) / 4) * ((h + 3) / 4); ++i) d.data.insert(d.data.end(), kWhiteThenBlackBlock,
                                                                       kWhiteThenBlackBlock + 8);
  return d;
}

using Transfers = GraphicsFixture;

TEST_P(Transfers, RectanglesAreCutToThePicture) {
  ASSERT_TRUE(Start());
  BasicImage img{};
  MakePatternImage(64, 64, &img);
  ObjectHandle g = MakeBlankGraph(64, 64);
  ASSERT_NE(g, -1);
  // The lower-right quarter at the top-left: the reload position is 32, 32.
  IntRect quarter = {32, 32, 64, 64};
  ASSERT_EQ(TransferImageRectToGraph(&img, nullptr, &quarter, 0, 0, g), 0);
  EXPECT_TRUE(Same(ReadGraphPixel(g, 0, 0), Pattern(32, 32)));
  // A graph-sized rectangle from there reaches past the picture: only the
  // part inside it is written.
  EXPECT_EQ(TransferImageToGraphAt(&img, nullptr, 32, 32, g), 0);
  EXPECT_TRUE(Same(ReadGraphPixel(g, 31, 31), Pattern(63, 63)));
  EXPECT_EQ(ReadGraphPixel(g, 40, 40) & 0xFFFFFF, 0u) << "beyond the picture the graph keeps its pixels";
  // The restore takes the same way.
  ASSERT_EQ(SetGraphReloadSource(g, nullptr, nullptr, 0, nullptr, 0, &img, nullptr, 0, -1), 0);
  IntRect quarter2 = {16, 16, 64, 64};
  ASSERT_EQ(TransferImageRectToGraph(&img, nullptr, &quarter2, 0, 0, g), 0);
  RestoreGraphsFromSources();
  EXPECT_TRUE(Same(ReadGraphPixel(g, 47, 47), Pattern(63, 63)));
  // Wholly outside the picture nothing can be written: refused.
  EXPECT_EQ(TransferImageToGraphAt(&img, nullptr, 64, 0, g), -1);
  IntRect before = {-8, -8, -1, -1};
  EXPECT_EQ(TransferImageRectToGraph(&img, nullptr, &before, 0, 0, g), -1);
  // A rectangle starting left of the picture moves its destination along.
  IntRect left = {-4, 0, 4, 4};
  ASSERT_EQ(TransferImageRectToGraph(&img, nullptr, &left, 0, 0, g), 0);
  EXPECT_TRUE(Same(ReadGraphPixel(g, 4, 0), Pattern(0, 0)));
  // An alpha picture smaller than the colour one cuts the rectangle too.
  BasicImage alpha{};
  MakePatternImage(64, 4, &alpha);
  ObjectHandle withAlpha = MakeGraphForImage(&img, &img);
  ASSERT_NE(withAlpha, -1);
  EXPECT_EQ(TransferImageToGraphAt(&img, &alpha, 0, 0, withAlpha), 0);
  EXPECT_TRUE(Same(ReadGraphPixel(withAlpha, 1, 3), Pattern(1, 3))) << "the rows both pictures hold are written";
  EXPECT_EQ(ReadGraphPixel(withAlpha, 1, 4) & 0xFFFFFF, 0u);
  FreeBasicImage(&alpha);
  FreeBasicImage(&img);
}

// A destination left of or above the graph loses the part outside it, on
// both paths alike; one wholly outside writes nothing.
TEST_P(Transfers, DestinationsLeftOfOrAboveTheGraphAreCut) {
  ASSERT_TRUE(Start());
  BasicImage img{};
  MakePatternImage(64, 64, &img);
  struct Case {
    IntRect rect;
    int x, y;
  } cases[] = {
      {{0, 0, 8, 8}, -3, -2},     // left and above
      {{8, 4, 16, 12}, -1, 5},    // one column left
      {{0, 0, 8, 8}, 4, -7},      // one row left of the bottom
      {{0, 0, 64, 64}, -4, -4},   // past every side
      {{0, 0, 8, 8}, -8, 0},      // wholly left
      {{0, 0, 8, 8}, 0, -8},      // wholly above
  };
  for (const Case& c : cases) {
    ObjectHandle g = MakeBlankGraph(16, 16);
    ASSERT_NE(g, -1);
    const int result = TransferImageRectToGraph(&img, nullptr, &c.rect, c.x, c.y, g);
    const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
    const bool empty = c.x + w <= 0 || c.y + h <= 0;
    // As for a destination wholly right of the graph: refused on the
    // software path, nothing written on the Direct3D one.
    EXPECT_EQ(result, empty && !Hardware() ? -1 : 0) << c.x << "," << c.y;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int sx = x - c.x, sy = y - c.y;
        const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
        const std::uint32_t got = ReadGraphPixel(g, x, y);
        if (inside) {
          ASSERT_TRUE(Same(got, Pattern(c.rect.left + sx, c.rect.top + sy)))
              << c.x << "," << c.y << " at " << x << "," << y << ": " << std::hex << got;
        } else {
          ASSERT_EQ(got & 0xFFFFFF, 0u) << c.x << "," << c.y << " at " << x << "," << y;
        }
      }
    FreeGraphHandle(g);
  }
  FreeBasicImage(&img);
}

// On the software path the pixel store takes the write; a write it refuses
// wrote nothing, and the transfer must say so.
TEST_P(Transfers, AWriteThePixelStoreRefusesFails) {
  if (Hardware()) GTEST_SKIP() << "no pixel store of its own on the Direct3D path";
  ASSERT_TRUE(Start());
  BasicImage img{};
  MakePatternImage(16, 16, &img);
  ObjectHandle g = MakeBlankGraph(16, 16);
  ASSERT_NE(g, -1);
  // A store narrower than its graph cannot hold the graph-sized rectangle.
  MEMIMG& store = FindGraphRecord(g)->source->image;
  const int width = store.width;
  store.width = 8;
  EXPECT_EQ(TransferImageToGraphAt(&img, nullptr, 0, 0, g), -1);
  store.width = width;
  EXPECT_EQ(ReadGraphPixel(g, 0, 0) & 0xFFFFFF, 0u) << "nothing was written";
  EXPECT_EQ(TransferImageToGraphAt(&img, nullptr, 0, 0, g), 0);
  EXPECT_TRUE(Same(ReadGraphPixel(g, 15, 15), Pattern(15, 15)));
  FreeBasicImage(&img);
}

TEST_P(Transfers, ARestoreAfterThePictureShrankWritesWhatIsLeft) {
  ASSERT_TRUE(Start());
  WriteFile("pic.png", PatternPng(40, 40));
  ObjectHandle g = LoadPictureToGraph("pic.png", 0);
  ASSERT_NE(g, -1);
  ObjectHandle sub = DeriveSubGraph(24, 24, 16, 16, g);
  ASSERT_NE(sub, -1);
  Bytes small = PatternPng(20, 20);
  WriteFile("pic.png", small);
  RestoreGraphsFromSources();
  EXPECT_TRUE(Same(ReadGraphPixel(g, 19, 19), Pattern(19, 19)));
  EXPECT_TRUE(Same(ReadGraphPixel(g, 30, 30), Pattern(30, 30))) << "beyond the new picture nothing changes";
}

TEST_P(Transfers, CompressedPicturesAreDecodedForPlainGraphs) {
  ASSERT_TRUE(Start());
  // Colour: on the software path the blocks become pixels.
  WriteFile("c.dds", fixtures::MakeDds(Dxt1Picture(8, 8)));
  ObjectHandle c = LoadPictureToGraph("c.dds", 0);
  ASSERT_NE(c, -1);
  if (!Hardware()) {
    EXPECT_EQ(ReadGraphPixel(c, 5, 4) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(ReadGraphPixel(c, 5, 5) & 0xFFFFFF, 0u);
  }
  // Alpha: a 4 x 3 compressed alpha picture under a 4 x 3 colour picture.
  Bytes colour = PatternPng(4, 3);
  Bytes alpha = fixtures::MakeDds(Dxt1Picture(4, 3));
  ObjectHandle g = LoadMemPictureToGraph(colour.data(), static_cast<int>(colour.size()), alpha.data(),
                                         static_cast<int>(alpha.size()), 0, 0);
  ASSERT_NE(g, -1);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(ReadGraphPixel(g, x, 0) >> 24, 255u) << x;
    EXPECT_EQ(ReadGraphPixel(g, x, 1) >> 24, 0u) << x;
    EXPECT_EQ(ReadGraphPixel(g, x, 2) >> 24, 0u) << x;
  }
}

// Window-system bitmaps: DIB sections read through GetObjectA, top-down and
// bottom-up alike giving the picture as it looks.
TEST_P(Transfers, DibSectionsGoIntoGraphsAsTheyLook) {
  ASSERT_TRUE(Start());
  ColorFormat xrgb{};
  InitColorFormatXRGB8(&xrgb);
  ObjectHandle g = MakeBlankGraph(8, 4);
  ASSERT_NE(g, -1);
  const IntRect whole = {0, 0, 8, 4};
  for (LONG height : {-4, 4}) {
    SCOPED_TRACE(height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 8;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    for (int y = 0; y < 4; ++y) {
      const int row = height < 0 ? y : 3 - y;  // memory row of picture row y
      for (int x = 0; x < 8; ++x) static_cast<std::uint32_t*>(bits)[row * 8 + x] = Pattern(x + 8 * (height > 0), y);
    }
    ASSERT_EQ(TransferImageToGraphCore(g, &xrgb, dib, nullptr, &whole, 0, 0, 1, nullptr, nullptr, 0, 0, 0), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_TRUE(Same(ReadGraphPixel(g, x, y), Pattern(x + 8 * (height > 0), y))) << x << "," << y;
    DeleteObject(dib);
  }
  // A bitmap without bits of its own, one whose depth the format does not
  // describe, and no bitmap at all are refused.
  HDC screen = GetDC(nullptr);
  HBITMAP plain = CreateCompatibleBitmap(screen, 8, 4);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(TransferImageToGraphCore(g, &xrgb, plain, nullptr, &whole, 0, 0, 1, nullptr, nullptr, 0, 0, 0), -1);
  DeleteObject(plain);
  BITMAPINFO info16{};
  info16.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -4, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
  void* bits16 = nullptr;
  HBITMAP dib16 = CreateDIBSection(nullptr, &info16, DIB_RGB_COLORS, &bits16, nullptr, 0);
  ASSERT_NE(dib16, nullptr);
  EXPECT_EQ(TransferImageToGraphCore(g, &xrgb, dib16, nullptr, &whole, 0, 0, 1, nullptr, nullptr, 0, 0, 0), -1);
  DeleteObject(dib16);
  EXPECT_EQ(TransferImageToGraphCore(g, &xrgb, nullptr, nullptr, &whole, 0, 0, 1, nullptr, nullptr, 0, 0, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Paths, Transfers, ::testing::Values(true, false), HardwareName);

using Direct3DTransfers = GraphicsFixture;

TEST_P(Direct3DTransfers, ACompressedPictureSmallerThanItsTextureLoads) {
  ASSERT_TRUE(Start());
  // 16 x 4 goes into a 16 x 8 texture: its blocks fill the top block row.
  WriteFile("t.dds", fixtures::MakeDds(Dxt1Picture(16, 4)));
  ObjectHandle g = LoadPictureToGraph("t.dds", 0);
  ASSERT_NE(g, -1);
  GraphSource* s = FindGraphRecord(g)->source;
  ASSERT_EQ(g_graphics.textureFormats[s->formatCode], D3DFMT_DXT1);
  EXPECT_EQ(s->pieces[0].textureHeight, 8);
  IDirect3DTexture9* t = s->pieces[0].staging ? s->pieces[0].staging : s->pieces[0].texture;
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto* bits = static_cast<std::uint8_t*>(lr.pBits);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(std::memcmp(bits + b * 8, kWhiteThenBlackBlock, 8), 0) << b;
  std::uint8_t zero[32] = {};
  EXPECT_EQ(std::memcmp(bits + lr.Pitch, zero, 32), 0) << "the block row below the picture is cleared";
  t->UnlockRect(0);
}

// A picture that brings as many mip levels as its texture has: each level
// is its own, not a halving of the level above.
TEST_P(Direct3DTransfers, OwnMipLevelsAreKeptAsTheyAre) {
  ASSERT_TRUE(Start());
  const std::uint32_t levelColour[4] = {0xFFF00000u, 0xFF00F000u, 0x800000F0u, 0xFFF0F0F0u};
  fixtures::DdsPicture d;
  d.width = 8;
  d.height = 8;
  d.fourCc = "";
  d.pfFlags = 0x41;  // RGB with alpha
  d.bitCount = 32;
  d.masks[0] = 0xFF0000;
  d.masks[1] = 0xFF00;
  d.masks[2] = 0xFF;
  d.masks[3] = 0xFF000000;
  d.flags |= 0x20000;
  d.mipCount = 4;
  d.caps |= 0x400008;
  for (int k = 0; k < 4; ++k) {
    const int side = 8 >> k;
    for (int i = 0; i < side * side; ++i) {
      // Level 0 carries a lighter dot, so a halved level would differ too.
      const std::uint32_t c = k == 0 && i == 0 ? 0xFFFFFFFFu : levelColour[k];
      for (int b = 0; b < 4; ++b) d.data.push_back(static_cast<std::uint8_t>(c >> (8 * b)));
    }
  }
  WriteFile("mips.dds", fixtures::MakeDds(d));
  ObjectHandle g = LoadPictureToGraph("mips.dds", 0);
  ASSERT_NE(g, -1);
  GraphSource* s = FindGraphRecord(g)->source;
  ASSERT_EQ(s->mipCount, 4);
  const D3DFORMAT format = g_graphics.textureFormats[s->formatCode];
  ASSERT_EQ(format, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* t = s->pieces[0].staging ? s->pieces[0].staging : s->pieces[0].texture;
  for (int k = 0; k < 4; ++k) {
    const int side = 8 >> k;
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(k, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        std::uint32_t px = 0;
        std::memcpy(&px, static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
        const std::uint32_t want = k == 0 && x == 0 && y == 0 ? 0xFFFFFFFFu : levelColour[k];
        EXPECT_EQ(px, want) << "level " << k << " at " << x << "," << y;
      }
    t->UnlockRect(k);
  }
}

// A rectangle written at a destination other than the graph's corner comes
// back to the same place when a device loss makes the graph again.
TEST_P(Direct3DTransfers, ARestoreAfterADeviceLossPutsARectangleWhereItWasWritten) {
  // Devices made through the 9Ex object are never lost: use the plain one.
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  ASSERT_TRUE(Start());
  BasicImage img{};
  MakePatternImage(64, 64, &img);
  ObjectHandle g = MakeBlankGraph(32, 32);
  ASSERT_NE(g, -1);
  ASSERT_EQ(SetGraphReloadSource(g, nullptr, nullptr, 0, nullptr, 0, &img, nullptr, 0, -1), 0);
  const IntRect r = {8, 4, 24, 20};
  ASSERT_EQ(TransferImageRectToGraph(&img, nullptr, &r, 5, 3, g), 0);
  auto check = [&](const char* when) {
    for (int y = 3; y < 19; y += 5)
      for (int x = 5; x < 21; x += 5)
        EXPECT_TRUE(Same(ReadGraphPixel(g, x, y), Pattern(x + 3, y + 1))) << when << " " << x << "," << y;
  };
  check("written");
  platform::testing::LoseD3D9Devices();
  ASSERT_EQ(IsDeviceLost(), 1);
  ASSERT_EQ(RecoverGraphicsDevice(), 0);
  check("restored");
  FreeBasicImage(&img);
}

INSTANTIATE_TEST_SUITE_P(Direct3D, Direct3DTransfers, ::testing::Values(true), HardwareName);

}  // namespace
