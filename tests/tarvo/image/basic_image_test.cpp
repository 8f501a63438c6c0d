/*
 * Checks the plain image store: allocation sets pitch and format and fails without a buffer, byte
 * sizes sum every mip level, pixel access goes through the colour format, and reading DXT data
 * decodes it in place. The handle test fills SoftImageTable by hand and expects it to start empty,
 * since its counts assume only the records it adds.
 */
#include "tarvo/image/basic_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tarvo/core/memory.h"

namespace {

TEST(BasicImage, AllocationSetsPitchAndFormat) {
  BasicImage image{};
  ColorFormat rgb{};
  InitColorFormatRGB24(&rgb);
  ASSERT_EQ(AllocBasicImageWithFormat(3, 2, &rgb, &image), 0);
  EXPECT_EQ(image.pitch, 12);  // 9 bytes rounded up to 4
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.mipCount, 0);
  EXPECT_EQ(image.format.bytesPerPixel, 3);
  EXPECT_EQ(ComputeBasicImageByteSize(&image), 24);
  FreeBasicImage(&image);
  // FreeBasicImage zeroes the whole struct, so a freed image compares equal to a value-initialised
  // one.
  BasicImage zero{};
  EXPECT_EQ(std::memcmp(&image, &zero, sizeof(image)), 0);

  ASSERT_EQ(AllocBasicImageARGB8(5, 1, &image), 0);
  EXPECT_EQ(image.pitch, 20);
  EXPECT_EQ(image.format.alphaMask, 0xFF000000u);
  FreeBasicImage(&image);
  ASSERT_EQ(AllocBasicImageXRGB8(1, 1, &image), 0);
  EXPECT_EQ(image.format.unusedMask, 0xFF000000u);
  FreeBasicImage(&image);

  // Neither failing call attaches a buffer: pixels stays null from the free above.
  EXPECT_EQ(AllocBasicImageARGB8(-1, 4, &image), -1);
  EXPECT_EQ(AllocBasicImageARGB8(4, kMaxImageSide + 1, &image), -1);
  EXPECT_EQ(image.pixels, nullptr);
}

TEST(BasicImage, ByteSizes) {
  struct Case {
    std::uint32_t kind;
    int width, height, pitch, mips, bytes;
  };
  // Worked row: 256 x 256 DXT1 over 9 levels is 32768, 8192, 2048, 512, 128, 32, then three
  // one-block levels of 8, total 43704. Mip counts 0 and 1 both give the top level only, and a
  // plain top level is pitch times height, 12 x 5 = 60.
  const Case cases[] = {
      {kColorDataDxt1, 256, 256, 0, 9, 43704},
      {kColorDataDxt1, 6, 6, 0, 0, 32},  // partial blocks count whole
      {kColorDataDxt1, 1, 1, 0, 0, 8},
      {kColorDataDxt5, 2, 2, 0, 1, 16},
      {kColorDataDxt3, 64, 64, 0, 0, 4096},
      {kColorDataDxt3, 8, 8, 0, 4, 64 + 16 + 16 + 16},  // 16-byte blocks at every level
      {kColorDataDxt1, 256, 64, 0, 6, 8192 + 2048 + 512 + 128 + 32 + 16},
      {kColorDataPlain, 4, 4, 16, 3, 64 + 16 + 4},
      {kColorDataPlain, 3, 5, 12, 0, 60},
  };
  for (const Case& c : cases) {
    BasicImage image{};
    InitColorFormatARGB8(&image.format);
    image.format.dataKind = c.kind;
    image.width = c.width;
    image.height = c.height;
    image.pitch = c.pitch;
    image.mipCount = c.mips;
    EXPECT_EQ(ComputeBasicImageByteSize(&image), c.bytes)
        << c.kind << " " << c.width << "x" << c.height << " mips " << c.mips;
  }
}

TEST(BasicImage, PixelAccessAcrossFormats) {
  struct Case {
    int depth;
    std::uint32_t r, g, b, a;
    int in[4];
    int out[4];
  };
  // In 5-5-5 with one alpha bit, red 132 keeps 16 of 31 steps and reads back as 16 x 255 / 31 =
  // 131; the 24-bit format has no alpha, so alpha reads as 0.
  const Case cases[] = {
      {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {24, 0xFF0000, 0xFF00, 0xFF, 0, {10, 20, 30, 40}, {10, 20, 30, 0}},
      {16, 0xF800, 0x7E0, 0x1F, 0, {255, 255, 255, 0}, {255, 255, 255, 0}},
      {16, 0x7C00, 0x3E0, 0x1F, 0x8000, {132, 0, 255, 255}, {131, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    BasicImage image{};
    ColorFormat f{};
    InitColorFormatFromMasks(&f, c.depth, c.r, c.g, c.b, c.a);
    ASSERT_EQ(AllocBasicImageWithFormat(2, 2, &f, &image), 0);
    ASSERT_EQ(WriteBasicImagePixel(&image, 1, 1, c.in[0], c.in[1], c.in[2], c.in[3]), 0);
    int out[4];
    ASSERT_EQ(ReadBasicImagePixel(&image, 1, 1, &out[0], &out[1], &out[2], &out[3]), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.out[i]) << c.depth << " channel " << i;
    // Out-of-range coordinates fail with -1, here even with null outputs.
    EXPECT_EQ(ReadBasicImagePixel(&image, -1, 0, &out[0], nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ReadBasicImagePixel(&image, 0, 2, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(WriteBasicImagePixel(&image, 2, 0, 0, 0, 0, 0), -1);
    FreeBasicImage(&image);
  }

  // Palettized: the nearest entry is written, the entry's bytes are read.
  BasicImage pal{};
  ColorFormat gray{};
  InitColorFormatGray8(&gray);
  ASSERT_EQ(AllocBasicImageWithFormat(1, 1, &gray, &pal), 0);
  // Gray entry i is (i, i, i, 0), so (10, 20, 30) is nearest to entry 20, and reading returns that
  // entry's bytes, hence alpha 0 despite the 99 written.
  ASSERT_EQ(WriteBasicImagePixel(&pal, 0, 0, 10, 20, 30, 99), 0);
  EXPECT_EQ(pal.pixels[0], 20);
  int r, g, b, a;
  ReadBasicImagePixel(&pal, 0, 0, &r, &g, &b, &a);
  EXPECT_EQ(r, 20);
  EXPECT_EQ(a, 0);
  FreeBasicImage(&pal);
}

TEST(BasicImage, ReadingDxtDecodesTheWholeImage) {
  BasicImage image{};
  InitColorFormatFromMasks(&image.format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  image.format.dataKind = kColorDataDxt5;
  image.format.bitDepth = 8;
  image.width = 8;
  image.height = 4;
  image.pixels = static_cast<std::uint8_t*>(TV_ALLOC_CLEARED(32));
  // Both blocks: alpha endpoints 255/0 with index 0; colour endpoints white.
  for (int i = 0; i < 2; ++i) {
    std::uint8_t* blk = image.pixels + i * 16;
    blk[0] = 255;
    blk[8] = blk[9] = blk[10] = blk[11] = 0xFF;
  }
  int r, g, b, a;
  // Reading one pixel converts the whole image to plain 32-bit data in place, changing format and
  // pitch: 8 pixels x 4 bytes = 32.
  ASSERT_EQ(ReadBasicImagePixel(&image, 7, 3, &r, &g, &b, &a), 0);
  EXPECT_EQ(image.format.dataKind, kColorDataPlain);
  EXPECT_EQ(image.format.bitDepth, 32);
  EXPECT_EQ(image.pitch, 32);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(a, 255);
  FreeBasicImage(&image);
}

TEST(BasicImage, ClearRectStaysInsideTheImage) {
  BasicImage image{};
  ASSERT_EQ(AllocBasicImageARGB8(4, 4, &image), 0);
  std::memset(image.pixels, 0xAB, 64);
  // Arguments are left, top, width, height, clipped to the image: from (2, 3) only columns 2 and 3
  // of the last row are cleared, and the 6 x 6 rectangle from (-5, -5) stops before column 1 and
  // row 1.
  ClearBasicImageRect(&image, 2, 3, 10, 10);  // runs past the right and bottom edges
  ClearBasicImageRect(&image, -5, -5, 6, 6);  // covers only pixel (0, 0)
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      bool cleared = (x >= 2 && y == 3) || (x == 0 && y == 0);
      EXPECT_EQ(image.pixels[y * 16 + x * 4], cleared ? 0 : 0xAB) << x << "," << y;
    }
  }
  FreeBasicImage(&image);
}

// Puts a 2 x 2 record straight into the table with the bookkeeping that DeleteImageHandle and
// EndImageHandles undo: usedCount up, highWater one past the highest slot.
SoftImage* AddSoftImage(int slot, int checkId) {
  auto* record = static_cast<SoftImage*>(TV_ALLOC_CLEARED(sizeof(SoftImage)));
  AllocBasicImageARGB8(2, 2, &record->image);
  record->record.checkId = checkId;
  record->record.handle = MakeObjectHandle(slot, checkId, HANDLE_SOFT_IMAGE);
  SoftImageTable.slots[slot] = &record->record;
  ++SoftImageTable.usedCount;
  if (slot >= SoftImageTable.highWater) SoftImageTable.highWater = slot + 1;
  return record;
}

TEST(SoftImages, DeleteValidatesHandlesAndLowersHighWater) {
  AddSoftImage(0, 5);
  AddSoftImage(3, 7);
  // Slot in the low bits, check id from bit 16, a tag from bit 27; h3 being accepted below shows
  // it matches MakeObjectHandle(3, 7, HANDLE_SOFT_IMAGE).
  const int h0 = 0 | (5 << 16) | (11 << 27);
  const int h3 = 3 | (7 << 16) | (11 << 27);
  // Refused in turn: negative, zero, the same slot and check id under another tag, check id 8
  // where 7 is stored, the empty slot 2, and slot 9000.
  const int rejected[] = {-1, 0, (h3 & ~(11 << 27)) | (1 << 27), 3 | (8 << 16) | (11 << 27),
                          2 | (7 << 16) | (11 << 27), 9000 | (11 << 27)};
  for (int h : rejected) EXPECT_EQ(DeleteImageHandle(h), -1) << std::hex << h;
  EXPECT_EQ(DeleteImageHandle(h3), 0);
  EXPECT_EQ(SoftImageTable.highWater, 1);  // past the free slots 1 and 2
  EXPECT_EQ(SoftImageTable.usedCount, 1);
  EXPECT_EQ(DeleteImageHandle(h3), -1);
  AddSoftImage(2, 2047);
  // EndImageHandles frees every remaining record, including slot 2 added after the delete, and
  // resets both counters, so h0 no longer resolves.
  EXPECT_EQ(EndImageHandles(), 0);
  EXPECT_EQ(SoftImageTable.usedCount, 0);
  EXPECT_EQ(SoftImageTable.highWater, 0);
  EXPECT_EQ(SoftImageTable.slots[0], nullptr);
  EXPECT_EQ(DeleteImageHandle(h0), -1);
}

}  // namespace
