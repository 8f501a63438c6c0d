/*
 * Checks how ColorFormat is filled from fixed layouts or from channel masks, and how
 * EncodeColorForFormat and DecodeColorForFormat move between 0-255 channels and packed values.
 * Narrowing a channel shifts out its low bits, widening scales by 255 over the channel's maximum,
 * and palette formats encode to the nearest entry.
 */
#include "tarvo/image/color_format.h"

#include <gtest/gtest.h>

namespace {

ColorFormat Masks(int depth, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  ColorFormat f{};
  InitColorFormatFromMasks(&f, depth, r, g, b, a);
  return f;
}

TEST(ColorFormat, FixedFormats) {
  ColorFormat f{};
  InitColorFormatXRGB8(&f);
  EXPECT_EQ(f.bitDepth, 32);
  EXPECT_EQ(f.bytesPerPixel, 4);
  EXPECT_EQ(f.unusedMask, 0xFF000000u);
  EXPECT_EQ(f.unusedShift, 24);
  EXPECT_EQ(f.unusedWidth, 8);
  EXPECT_EQ(f.alphaWidth, 0);

  ColorFormat a{};
  a.unusedShift = 3;  // left alone by every initialiser but XRGB8
  InitColorFormatARGB8(&a);
  EXPECT_EQ(a.alphaMask, 0xFF000000u);
  EXPECT_EQ(a.alphaShift, 24);
  EXPECT_EQ(a.unusedMask, 0u);
  EXPECT_EQ(a.unusedShift, 3);

  ColorFormat rgb{};
  InitColorFormatRGB24(&rgb);
  EXPECT_EQ(rgb.bytesPerPixel, 3);
  EXPECT_EQ(rgb.redShift, 16);
  EXPECT_EQ(rgb.unusedMask, 0u);

  ColorFormat pal{};
  pal.palette[7] = 0x55;
  // Palette8 sets only the layout and keeps palette contents already there.
  InitColorFormatPalette8(&pal);
  EXPECT_EQ(pal.bytesPerPixel, 1);
  EXPECT_EQ(pal.palette[7], 0x55);

  ColorFormat gray{};
  InitColorFormatGray8(&gray);
  // Gray8 fills entry i with the bytes (i, i, i, 0).
  EXPECT_EQ(gray.palette[200 * 4 + 0], 200);
  EXPECT_EQ(gray.palette[200 * 4 + 2], 200);
  EXPECT_EQ(gray.palette[200 * 4 + 3], 0);
}

TEST(ColorFormat, FromMasks) {
  ColorFormat f = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
  EXPECT_EQ(f.bytesPerPixel, 2);
  EXPECT_EQ(f.redWidth, 5);
  EXPECT_EQ(f.redShift, 10);
  // Bit 15, which no channel mask covers, becomes the unused mask.
  EXPECT_EQ(f.unusedMask, 0x8000u);
  EXPECT_EQ(f.unusedShift, 15);
  EXPECT_EQ(f.unusedWidth, 1);

  ColorFormat x = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
  EXPECT_EQ(x.unusedMask, 0xFF000000u);
  // A mask with gaps counts only its lowest run of ones.
  ColorFormat gap = Masks(16, 0xF0F0, 0, 0, 0);
  EXPECT_EQ(gap.redShift, 4);
  EXPECT_EQ(gap.redWidth, 4);
  // Depths past 32 bits have no unused-bit mask.
  ColorFormat wide = Masks(64, 0xFFFF, 0, 0, 0);
  EXPECT_EQ(wide.unusedMask, 0u);
  EXPECT_EQ(wide.unusedWidth, 0);

  ColorFormat u = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
  u.unusedMask = 0x1234;
  // The unused mask is recomputed from the channel masks, not kept: 5-6-5 covers all 16 bits,
  // giving 0, while 32-bit RGB leaves the top byte.
  UpdateColorFormatUnusedMask(&u);
  EXPECT_EQ(u.unusedMask, 0u);
  ColorFormat v = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
  v.unusedMask = 0;
  UpdateColorFormatUnusedMask(&v);
  EXPECT_EQ(v.unusedMask, 0xFF000000u);
}

TEST(ColorFormat, EncodeDecode) {
  struct Case {
    ColorFormat format;
    int r, g, b, a;
    std::uint32_t value;
  };
  // Unused bits encode as ones, so black in 5-5-5 is 0x8000; red 255 with alpha 128 in 1-5-5-5 is
  // 0x7C00 plus the alpha bit, 0xFC00; 4-bit channels take the high nibble, 0x4F to 4; an 8-bit
  // channel given 0x112 keeps only 0x12.
  const Case cases[] = {
      {Masks(16, 0xF800, 0x7E0, 0x1F, 0), 255, 255, 255, 255, 0xFFFF},
      {Masks(16, 0x7C00, 0x3E0, 0x1F, 0), 0, 0, 0, 0, 0x8000},
      {Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000), 255, 0, 0, 128, 0xFC00},
      {Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 0x12, 0x34, 0x56, 0x78, 0x78123456},
      {Masks(32, 0xFF0000, 0xFF00, 0xFF, 0), 0x112, 0x34, 0x56, 0x78, 0xFF123456},
      {Masks(16, 0xF00, 0xF0, 0xF, 0xF000), 0x1F, 0x2F, 0x3F, 0x4F, 0x4123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeColorForFormat(&c.format, c.r, c.g, c.b, c.a), c.value) << std::hex << c.value;
  }

  int r, g, b, a;
  ColorFormat f565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
  DecodeColorForFormat(&f565, 0xFFFF, &r, &g, &b, &a);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(a, 0);
  // Blue 1 of 31 widens to 1 x 255 / 31 = 8; the null alpha output is skipped.
  DecodeColorForFormat(&f565, 16 << 11 | 32 << 5 | 1, &r, &g, &b, nullptr);
  EXPECT_EQ(r, 131);  // 16 x 255 / 31
  EXPECT_EQ(g, 129);  // 32 x 255 / 63
  EXPECT_EQ(b, 8);

  ColorFormat argb = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  DecodeColorForFormat(&argb, 0x80102030, &r, &g, &b, &a);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(b, 0x30);
  EXPECT_EQ(a, 0x80);
  // 8-bit colour channels with a narrow alpha scale only the alpha.
  ColorFormat a2 = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0xC0000000);
  DecodeColorForFormat(&a2, 0x80000001, &r, &g, &b, &a);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(a, 170);  // 2 x 255 / 3
  // A 10-bit channel scales down to 0-255.
  ColorFormat ten = Masks(32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000);
  DecodeColorForFormat(&ten, 0x3FF, &r, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, 255);
}

TEST(ColorFormat, NearestPaletteEntry) {
  ColorFormat gray{};
  InitColorFormatGray8(&gray);
  EXPECT_EQ(EncodeColorForFormat(&gray, 10, 20, 30, 0), 20u);
  EXPECT_EQ(EncodeColorForFormat(&gray, 255, 255, 255, 0), 255u);

  ColorFormat pal{};
  InitColorFormatPalette8(&pal);
  for (int i = 0; i < 256; ++i) {  // every entry far from pure red
    pal.palette[i * 4 + 0] = 0;
    pal.palette[i * 4 + 1] = 255;
    pal.palette[i * 4 + 2] = 0;
  }
  // Bytes 0, 1, 2 of an entry are blue, green, red, as entry 250 below shows, so these two entries
  // become pure red.
  for (int i : {9, 5}) {
    pal.palette[i * 4 + 1] = 0;
    pal.palette[i * 4 + 2] = 255;
  }
  // Entries 5 and 9 are equally near; the lower index wins.
  EXPECT_EQ(EncodeColorForFormat(&pal, 255, 0, 0, 0), 5u);
  // Entries past the used ones are searched too.
  pal.palette[250 * 4 + 0] = 1;
  pal.palette[250 * 4 + 1] = 2;
  pal.palette[250 * 4 + 2] = 3;
  EXPECT_EQ(EncodeColorForFormat(&pal, 3, 2, 1, 0), 250u);
}

}  // namespace
