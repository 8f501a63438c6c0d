/*
 * Tests the in-memory image store. SetupMemImg either allocates pixels or wraps a caller's buffer
 * in a reference-counted MemImgStore, whose pitch, pitch exponent, colour format and palette
 * follow the kind, palette and alpha arguments. MakeMemImgView shares that store, and
 * ReleaseMemImg drops one reference. Run tables and premultiplied copies are built per store;
 * WriteBasicImageToMemImg leaves them valid after a whole-image write and clears them after a
 * partial one. The blend and border tables are process-wide, so the test that changes the border
 * puts it back to (0, 0) before it ends.
 */
#include "tarvo/image/memimg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tarvo/core/geometry.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/memimg_tables.h"

namespace {

// Holds a zeroed MEMIMG, the state SetupMemImg accepts, and releases it at scope end. The release
// also runs after a failed setup, which this test file expects to do nothing.
struct Released {
  MEMIMG m{};
  ~Released() { ReleaseMemImg(&m); }
};

// Worked rows: Kind16 at width 640 is 640 * 2 = 1280 bytes, not a power of two, so the exponent is
// -1. Kind32 at width 256 is 1024 = 2^10. The shorter rows are padded to 16 or 32 bytes: 9 * 2 =
// 18 becomes 32 = 2^5. The palettized rows expect -1 even at pitch 16.
TEST(MemImg, PitchAndExponentFollowKindAndWidth) {
  struct Row {
    int kind, palettized, alpha, width, pitch, exponent, bpp;
  } rows[] = {
      {MemImgKind16, 0, 0, 640, 1280, -1, 2},  {MemImgKind32, 0, 0, 256, 1024, 10, 4},
      {MemImgKind32, 1, 0, 4, 16, -1, 1},      {MemImgKind16, 0, 1, 3, 16, 4, 4},
      {MemImgKind16, 0, 0, 8, 16, 4, 2},       {MemImgKindChannel8, 1, 1, 5, 16, -1, 1},
      {MemImgKindChannel16, 0, 1, 9, 32, 5, 2},
  };
  for (const Row& r : rows) {
    Released img;
    ASSERT_EQ(SetupMemImg(&img.m, r.width, 2, -1, 0, r.kind, r.palettized, r.alpha, 0, nullptr), 0);
    const MemImgStore* s = img.m.store;
    EXPECT_EQ(s->pitch, r.pitch) << r.kind << " " << r.width;
    EXPECT_EQ(s->pitchExponent, r.exponent) << r.kind << " " << r.width;
    EXPECT_EQ(MemImgBytesPerPixel(s), r.bpp);
    ASSERT_NE(s->colorFormat, nullptr);
    EXPECT_EQ(s->colorFormat->bytesPerPixel, r.bpp);
    // Only palettized Kind16 and Kind32 images get a palette; channel kinds get none even with the
    // palette flag set.
    EXPECT_EQ(s->palette != nullptr, r.palettized == 1 && r.kind <= MemImgKind32);
    EXPECT_EQ(s->refCount, 1);
    EXPECT_EQ(img.m.valid, kMemImgValid);
  }
  // A given pitch that is a power of two gives its exponent.
  Released img;
  // A requested pitch of 512 = 2^9 is kept, and its exponent is 9.
  ASSERT_EQ(SetupMemImg(&img.m, 100, 2, 512, 0, MemImgKind32, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(img.m.store->pitchExponent, 9);
  // Set up twice: refused.
  EXPECT_EQ(SetupMemImg(&img.m, 100, 2, -1, 0, MemImgKind32, 0, 0, 0, nullptr), -1);
  // A pitch shorter than a row would write past the pixels.
  Released bad;
  // A row needs 100 * 4 = 400 bytes, so a pitch of 200 is refused and no store is left behind.
  EXPECT_EQ(SetupMemImg(&bad.m, 100, 2, 200, 0, MemImgKind32, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(bad.m.store, nullptr);
}

TEST(MemImg, FormatsOfTheKinds) {
  // With alpha, Kind16 widens to 4 bytes: the 565 colour sits in the low half and alpha in bits 16
  // to 23.
  const ColorFormat* f = GetMemImgColorFormat(MemImgKind16, 1, 0);
  EXPECT_EQ(f->bytesPerPixel, 4);
  EXPECT_EQ(f->alphaMask, 0xFF0000u);
  EXPECT_EQ(f->redMask, 0xF800u);
  f = GetMemImgColorFormat(MemImgKind32, 0, 0);
  EXPECT_EQ(f->unusedMask, 0xFF000000u);
  EXPECT_EQ(GetMemImgColorFormat(MemImgKind32, 1, 0)->alphaMask, 0xFF000000u);
  EXPECT_EQ(GetMemImgColorFormat(MemImgKind32, 0, 1)->bytesPerPixel, 1);
  f = GetMemImgColorFormat(MemImgKindChannel16, 0, 0);
  EXPECT_EQ(f->bytesPerPixel, 2);
  EXPECT_EQ(f->redWidth, 16);
  EXPECT_EQ(f->unusedMask, 0u);
  // A kind value with no format yields null rather than a default format.
  EXPECT_EQ(GetMemImgColorFormat(4, 0, 0), nullptr);
}

TEST(MemImg, ViewsShareTheStoreUntilTheLastRelease) {
  Released whole, view, bad;
  ASSERT_EQ(SetupMemImg(&whole.m, 256, 40, -1, 0, MemImgKind32, 0, 0, 0, nullptr), 0);
  MakeMemImgView(&view.m, &whole.m, 10, 10, 20, 20);
  ASSERT_EQ(IsMemImgValid(&view.m), 1);
  // The view starts 10 pixels of 4 bytes in and 10 rows of pitch 256 * 4 = 1024 down.
  EXPECT_EQ(view.m.pixels - whole.m.pixels, 10 * 4 + 10 * 1024);
  EXPECT_EQ(view.m.width, 20);
  EXPECT_EQ(whole.m.store->refCount, 2);
  // Outside the source, or empty: nothing happens.
  const int rects[][4] = {{-1, 0, 5, 5}, {0, -1, 5, 5}, {237, 0, 20, 5}, {0, 21, 5, 20}, {0, 0, 0, 5}, {0, 0, 5, -3}};
  for (const auto& r : rects) {
    MakeMemImgView(&bad.m, &whole.m, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(IsMemImgValid(&bad.m), 0);
  }
  // Refused views take no reference, so the count stays at the whole image plus one view.
  EXPECT_EQ(whole.m.store->refCount, 2);
  MemImgStore* store = whole.m.store;
  ReleaseMemImg(&view.m);
  // Release clears the store pointer and the valid mark, which is what makes the second release a
  // no-op.
  EXPECT_EQ(view.m.store, nullptr);
  EXPECT_EQ(view.m.valid, 0u);
  EXPECT_EQ(store->refCount, 1);
  ReleaseMemImg(&view.m);  // not set up any more: nothing
  EXPECT_EQ(store->refCount, 1);
}

TEST(MemImg, ExternalPixelsOutliveTheStore) {
  std::vector<uint32_t> pixels(16, 0xAABBCCDD);
  MEMIMG img{};
  // The pitch of 16 is exactly 4 pixels of 4 bytes, and the last argument hands over the caller's
  // buffer instead of allocating one.
  ASSERT_EQ(SetupMemImg(&img, 4, 4, 16, 0, MemImgKind32, 0, 0, 0, pixels.data()), 0);
  EXPECT_EQ(img.store->externalPixels, 1);
  EXPECT_EQ(img.pixels, reinterpret_cast<uint8_t*>(pixels.data()));
  ReleaseMemImg(&img);
  EXPECT_EQ(pixels[5], 0xAABBCCDDu);  // still ours, still readable
}

// Copies the first bpp bytes of v in memory, which are its low bytes on a little-endian host, so a
// 2-byte pixel gets v & 0xFFFF.
void SetPixel(MEMIMG& m, int x, int y, uint32_t v) {
  std::memcpy(m.pixels + y * m.store->pitch + x * MemImgBytesPerPixel(m.store), &v, MemImgBytesPerPixel(m.store));
}

TEST(MemImg, RunTableRowsEndWithTheEndByte) {
  Released alpha, opaque, pal;
  ASSERT_EQ(SetupMemImg(&alpha.m, 5, 1, -1, 0, MemImgKind32, 0, 1, 1, nullptr), 0);
  const uint32_t alphas[] = {0, 0, 255, 128, 255};
  for (int x = 0; x < 5; ++x) SetPixel(alpha.m, x, 0, alphas[x] << 24 | 0x123456);
  BuildMemImgRunTable(alpha.m.store);
  EXPECT_EQ(std::vector<uint8_t>(alpha.m.store->MemImgRunTable, alpha.m.store->MemImgRunTable + 5),
            (std::vector<uint8_t>{0x01, 0x40, 0x80, 0x40, 0xC0}));

  // Row 1 differs from row 0 only from x = 3 on, where pixels equal the 0xF81F passed to setup.
  // Row 0's 70 equal pixels need two run bytes before the end byte.
  ASSERT_EQ(SetupMemImg(&opaque.m, 70, 2, -1, 0xF81F, MemImgKind16, 0, 0, 1, nullptr), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 70; ++x) SetPixel(opaque.m, x, y, y == 1 && x >= 3 ? 0xF81F : 0x1234);
  BuildMemImgRunTable(opaque.m.store);
  const uint8_t* rt = opaque.m.store->MemImgRunTable;
  EXPECT_EQ((std::vector<uint8_t>(rt, rt + 7)), (std::vector<uint8_t>{0x7F, 0x45, 0xC0, 0x42, 0x3F, 0x02, 0xC0}));

  // Pixels 0 and 2 equal the value 9 given to setup, and they produce the same run byte, 0x00.
  ASSERT_EQ(SetupMemImg(&pal.m, 3, 1, -1, 9, MemImgKind16, 1, 0, 1, nullptr), 0);
  SetPixel(pal.m, 0, 0, 9);
  SetPixel(pal.m, 1, 0, 8);
  SetPixel(pal.m, 2, 0, 9);
  BuildMemImgRunTable(pal.m.store);
  EXPECT_EQ((std::vector<uint8_t>(pal.m.store->MemImgRunTable, pal.m.store->MemImgRunTable + 4)),
            (std::vector<uint8_t>{0x00, 0x40, 0x00, 0xC0}));
}

TEST(MemImg, PremultipliedCopy) {
  Released a32, a16;
  ASSERT_EQ(SetupMemImg(&a32.m, 1, 1, -1, 0, MemImgKind32, 0, 1, 1, nullptr), 0);
  SetPixel(a32.m, 0, 0, 0x80FF4010);
  BuildMemImgPremul(a32.m.store);
  uint32_t v;
  std::memcpy(&v, a32.m.store->premul, 4);
  // Each colour byte is scaled by alpha 128 and shifted right by 8: 255 → 127, 64 → 32, 16 → 8.
  // Alpha itself is kept.
  EXPECT_EQ(v, 0x807F2008u);
  ASSERT_EQ(SetupMemImg(&a16.m, 1, 1, -1, 0, MemImgKind16, 0, 1, 1, nullptr), 0);
  SetPixel(a16.m, 0, 0, 0x0080FFFF);
  BuildMemImgPremul(a16.m.store);
  std::memcpy(&v, a16.m.store->premul, 4);
  EXPECT_EQ(v, 0x00807BEFu);  // 31 * 128 >> 8 = 15, 63 * 128 >> 8 = 31
}

TEST(MemImg, BlendTables) {
  BuildMemImgBlendTables();
  // The expected values fit a * (i - 255) / 255 truncated toward zero: 128 * -255 / 255 = -128,
  // and 1 * -1 / 255 = 0.
  EXPECT_EQ(MemImgScaleTable[128][0], -128);
  EXPECT_EQ(MemImgScaleTable[255][510], 255);
  EXPECT_EQ(MemImgScaleTable[1][254], 0);
  // MemImgScaleRow(a) points at column 255 of row a, so negative offsets are valid: 200 * -100 /
  // 255 = -78.4 → -78.
  EXPECT_EQ(MemImgScaleRow(128)[-1], 0);  // truncated toward zero
  EXPECT_EQ(MemImgScaleRow(200)[-100], -78);
  EXPECT_EQ(MemImgProductTable[255][77], 77);
  EXPECT_EQ(MemImgProductTable[128][255], 128);
  // Products fit a * b / 255 truncated: 100 * 100 / 255 = 39.2 → 39.
  EXPECT_EQ(MemImgProductTable[100][100], 39);
  EXPECT_EQ(MemImgMixTable[25 * 4096 + 63 * 64 + 0], 25);
  EXPECT_EQ(MemImgMixBlock(255)[10 * 64 + 40], 10);

  struct Border {
    int parameter, range;
    uint8_t at[4][2];  // {index, value}
  } borders[] = {
      {0, 0, {{0, 255}, {1, 255}, {128, 255}, {255, 255}}},
      {128, 0, {{0, 0}, {127, 0}, {128, 128}, {129, 255}}},
      {255, 255, {{0, 0}, {200, 0}, {254, 0}, {255, 1}}},
  };
  for (const Border& b : borders) {
    SetMemImgBlendImageBorder(b.parameter, b.range);
    for (const auto& e : b.at) EXPECT_EQ(MemImgBorderTable[e[0]], e[1]) << b.parameter << "," << b.range << " @" << int(e[0]);
  }
  // Restores the (0, 0) border, which maps every index to 255, so tests run after this one see the
  // same table.
  SetMemImgBlendImageBorder(0, 0);
}

TEST(MemImg, FillRectIsClippedToTheImageAndRaw) {
  Released img;
  ASSERT_EQ(SetupMemImg(&img.m, 6, 4, -1, 0, MemImgKind16, 0, 0, 0, nullptr), 0);
  FillMemImgRect(&img.m, nullptr, 0x1111);
  // An IntRect is left, top, right, bottom with right and bottom exclusive. This one starts at x =
  // 6, the image width, so nothing is filled.
  const IntRect outside{6, 0, 9, 4};
  FillMemImgRect(&img.m, &outside, 0x2222);
  const IntRect part{4, 2, 10, 10};
  // The rectangle is clipped to x 4..5 and y 2..3. The value is stored raw, so a 2-byte pixel
  // keeps only 0xEF12.
  FillMemImgRect(&img.m, &part, 0xABCDEF12);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      uint16_t v;
      std::memcpy(&v, img.m.pixels + y * img.m.store->pitch + x * 2, 2);
      EXPECT_EQ(v, x >= 4 && y >= 2 ? 0xEF12 : 0x1111) << x << "," << y;
    }
}

// Rows are filled in whole vector blocks with the rest pixel by pixel: every
// width and start around the block sizes fills exactly its rectangle.
TEST(MemImg, FillRectOfEveryWidthAndStartTouchesOnlyItsPixels) {
  for (int kind : {MemImgKind16, MemImgKind32}) {
    const int bpp = kind == MemImgKind16 ? 2 : 4;
    const uint32_t value = kind == MemImgKind16 ? 0xF81F : 0x80C0FFEE;
    for (int left : {0, 1, 3})
      for (int w : {1, 2, 3, 7, 8, 9, 16, 31, 33, 64, 65}) {
        SCOPED_TRACE(::testing::Message() << "bpp " << bpp << " left " << left << " width " << w);
        Released img;
        ASSERT_EQ(SetupMemImg(&img.m, 72, 4, -1, 0, kind, 0, 0, 0, nullptr), 0);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 72; ++x) {
            // Every pixel gets a distinct nonzero mark, at most 4 * 72 = 288, which fits in 2
            // bytes. A stray write of the fill value therefore shows at the exact pixel.
            const uint32_t mark = static_cast<uint32_t>(y * 72 + x + 1);
            std::memcpy(img.m.pixels + y * img.m.store->pitch + x * bpp, &mark, bpp);
          }
        const IntRect r{left, 1, left + w, 3};
        FillMemImgRect(&img.m, &r, value);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 72; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, img.m.pixels + y * img.m.store->pitch + x * bpp, bpp);
            const bool inside = x >= left && x < left + w && y >= 1 && y < 3;
            // The 2-byte kind expects only the low half of the fill value, 0xF81F.
            const uint32_t want = inside ? (bpp == 2 ? value & 0xFFFF : value) : static_cast<uint32_t>(y * 72 + x + 1);
            ASSERT_EQ(v, want) << x << "," << y;
          }
      }
  }
}

}  // namespace

namespace {

TEST(MemImgWrite, WholeWritesRebuildRunsAndPremultipliedCopy) {
  BasicImage pic{};
  ASSERT_EQ(AllocBasicImageARGB8(3, 2, &pic), 0);
  // Row 0 holds a transparent, an opaque and a half-alpha pixel; row 1 holds two opaque pixels and
  // one transparent pixel.
  const uint32_t argb[] = {0x00FF0000, 0xFF00FF00, 0x800000FF, 0xFF123456, 0xFF123456, 0x00000000};
  for (int i = 0; i < 6; ++i) std::memcpy(pic.pixels + (i / 3) * pic.pitch + (i % 3) * 4, &argb[i], 4);
  Released img;
  ASSERT_EQ(SetupMemImg(&img.m, 3, 2, -1, 0, MemImgKind32, 0, 1, 1, nullptr), 0);
  ASSERT_EQ(WriteBasicImageToMemImg(&pic, nullptr, &img.m, 0, 0, 3, 2, 0, 0, 0), 0);
  uint32_t v;
  std::memcpy(&v, img.m.pixels + 8, 4);
  EXPECT_EQ(v, 0x800000FFu);
  EXPECT_EQ(img.m.store->runTableValid, 1);
  EXPECT_EQ(img.m.store->premulValid, 1);
  EXPECT_EQ((std::vector<uint8_t>(img.m.store->MemImgRunTable, img.m.store->MemImgRunTable + 6)),
            (std::vector<uint8_t>{0x00, 0x40, 0x80, 0xC0, 0x41, 0x00}));
  std::memcpy(&v, img.m.store->premul + 8, 4);
  // The half-alpha blue pixel premultiplies to 255 * 128 >> 8 = 127, keeping alpha 0x80.
  EXPECT_EQ(v, 0x8000007Fu);
  // A partial write clears both and leaves them so.
  ASSERT_EQ(WriteBasicImageToMemImg(&pic, nullptr, &img.m, 1, 1, 2, 1, 0, 0, 0), 0);
  EXPECT_EQ(img.m.store->runTableValid, 0);
  EXPECT_EQ(img.m.store->premulValid, 0);
  // Rectangles outside either image are refused, not written.
  EXPECT_EQ(WriteBasicImageToMemImg(&pic, nullptr, &img.m, 2, 0, 2, 1, 0, 0, 0), -1);
  EXPECT_EQ(WriteBasicImageToMemImg(&pic, nullptr, &img.m, 0, 0, 2, 1, 2, 0, 0), -1);
  EXPECT_EQ(WriteBasicImageToMemImg(&pic, nullptr, &img.m, 0, 0, 0, 1, 0, 0, 0), -1);
  FreeBasicImage(&pic);
}

TEST(MemImgWrite, PalettesAreConvertedIntoBothHalves) {
  BasicImage pic{};
  ColorFormat pal{};
  InitColorFormatPalette8(&pal);
  for (int i = 0; i < 256; ++i) {
    // Palette entries are stored blue, green, red, reserved. Entry 9 is therefore blue 9, green
    // 246, red 0xF8.
    pal.palette[i * 4 + 0] = static_cast<uint8_t>(i);        // blue
    pal.palette[i * 4 + 1] = static_cast<uint8_t>(255 - i);  // green
    pal.palette[i * 4 + 2] = 0xF8;                           // red
  }
  ASSERT_EQ(AllocBasicImageWithFormat(2, 1, &pal, &pic), 0);
  pic.pixels[0] = 4;
  pic.pixels[1] = 9;
  Released img16, img32;
  ASSERT_EQ(SetupMemImg(&img16.m, 2, 1, -1, 0, MemImgKind16, 1, 0, 0, nullptr), 0);
  ASSERT_EQ(WriteBasicImageToMemImg(&pic, nullptr, &img16.m, 0, 0, 2, 1, 0, 0, 0), 0);
  EXPECT_EQ(img16.m.pixels[1], 9);
  // The count is one past the highest index the picture uses (4 and 9), not the full 256 entries.
  EXPECT_EQ(img16.m.store->paletteEntryCount, 10);
  uint16_t e16, f16;
  std::memcpy(&e16, img16.m.store->palette + 9 * 2, 2);
  std::memcpy(&f16, img16.m.store->palette2 + 9 * 2, 2);
  // 565 packing of entry 9: red 0xF8 >> 3 = 31, green 246 >> 2 = 61, blue 9 >> 3 = 1.
  EXPECT_EQ(e16, (0xF8 >> 3) << 11 | (246 >> 2) << 5 | 9 >> 3);
  EXPECT_EQ(f16, e16);
  ASSERT_EQ(SetupMemImg(&img32.m, 2, 1, -1, 0, MemImgKind32, 1, 0, 0, nullptr), 0);
  ASSERT_EQ(WriteBasicImageToMemImg(&pic, nullptr, &img32.m, 0, 0, 2, 1, 0, 0, 0), 0);
  uint32_t e32;
  std::memcpy(&e32, img32.m.store->palette2 + 4 * 4, 4);
  // Entry 4 in 32 bits is red 0xF8, green 251 = 0xFB, blue 4, with the top byte zero.
  EXPECT_EQ(e32, 0x00F8FB04u);
  FreeBasicImage(&pic);
}

TEST(MemImgWrite, CopyBetweenImagesConvertsAndChecksBounds) {
  Released a, b;
  ASSERT_EQ(SetupMemImg(&a.m, 4, 4, -1, 0, MemImgKind32, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(SetupMemImg(&b.m, 4, 4, -1, 0, MemImgKind16, 0, 0, 0, nullptr), 0);
  FillMemImgRect(&a.m, nullptr, 0x00FF0000);
  FillMemImgRect(&b.m, nullptr, 0);
  const IntRect r{1, 1, 3, 2};
  // The 2 x 1 rectangle at (1, 1) lands at (2, 3) and (3, 3). Red 0x00FF0000 converts to 565 red
  // 0xF800, and (1, 3) keeps its 0.
  EXPECT_EQ(CopyMemImgRect(&b.m, &a.m, &r, 2, 3), 0);
  uint16_t v;
  std::memcpy(&v, b.m.pixels + 3 * b.m.store->pitch + 2 * 2, 2);
  EXPECT_EQ(v, 0xF800);
  std::memcpy(&v, b.m.pixels + 3 * b.m.store->pitch + 1 * 2, 2);
  EXPECT_EQ(v, 0);
  // At x = 3, the 2-pixel width would end at 5, past the 4-pixel destination.
  EXPECT_EQ(CopyMemImgRect(&b.m, &a.m, &r, 3, 3), -1);  // would pass the right edge
  EXPECT_EQ(CopyMemImgRect(&b.m, &a.m, nullptr, 0, 0), 0);
}

}  // namespace
