#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tarvo/core/memory.h"
#include "tarvo/image/pixel_convert.h"

namespace {

// An image of `kind` whose data is `blocks` (copied into engine memory).
BasicImage DxtImage(std::uint32_t kind, int width, int height,
                    const std::vector<std::uint8_t>& blocks) {
  BasicImage image{};
  InitColorFormatFromMasks(&image.format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  image.format.dataKind = kind;
  image.format.bitDepth = kind == kColorDataDxt1 ? 4 : 8;
  image.width = width;
  image.height = height;
  image.pixels = static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(blocks.size())));
  std::memcpy(image.pixels, blocks.data(), blocks.size());
  return image;
}

std::uint32_t Pixel(const BasicImage& image, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, image.pixels + y * image.pitch + x * 4, 4);
  return v;
}

// A colour half with endpoints c0, c1 and every pixel of row i using index
// rowIndex[i].
std::vector<std::uint8_t> ColorHalf(std::uint16_t c0, std::uint16_t c1, const int rowIndex[4]) {
  std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8),
                                 static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c1 >> 8)};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(rowIndex[i] * 0x55));
  return b;
}

TEST(DxtDecode, Dxt1ColourModes) {
  struct Case {
    std::uint16_t c0, c1;
    std::uint32_t expect[4];  // pixel of each index
  };
  const Case cases[] = {
      // c0 > c1: four opaque colours, thirds in between.
      {0xF800, 0x001F, {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA}},
      // c0 < c1: the half-way colour, then the same colour with alpha 0.
      {0x001F, 0xF800, {0xFF0000FF, 0xFFFF0000, 0xFF7F007F, 0x007F007F}},
      // c0 = c1: index 3 is the endpoints' colour, transparent.
      {0x07E0, 0x07E0, {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0x0000FF00}},
  };
  const int rows[4] = {0, 1, 2, 3};
  for (const Case& c : cases) {
    BasicImage image = DxtImage(kColorDataDxt1, 4, 4, ColorHalf(c.c0, c.c1, rows));
    ASSERT_EQ(DecodeDxtBasicImage(&image), 0);
    EXPECT_EQ(image.pitch, 16);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Pixel(image, 3, i), c.expect[i]) << std::hex << c.c0 << " index " << i;
    }
    FreeBasicImage(&image);
  }
}

TEST(DxtDecode, AlphaBlocks) {
  const int rows[4] = {0, 0, 0, 0};
  std::vector<std::uint8_t> white = ColorHalf(0xFFFF, 0xFFFF, rows);

  // DXT3: 4 bits per pixel, x17; pixel 0 in the low nibble.
  std::vector<std::uint8_t> dxt3 = {0x1F, 0, 0, 0, 0, 0, 0, 0xA0};
  dxt3.insert(dxt3.end(), white.begin(), white.end());
  BasicImage image = DxtImage(kColorDataDxt3, 4, 4, dxt3);
  ASSERT_EQ(DecodeDxtBasicImage(&image), 0);
  EXPECT_EQ(Pixel(image, 0, 0) >> 24, 15u * 17);
  EXPECT_EQ(Pixel(image, 1, 0) >> 24, 1u * 17);
  EXPECT_EQ(Pixel(image, 3, 3) >> 24, 10u * 17);
  EXPECT_EQ(Pixel(image, 2, 3) >> 24, 0u);
  FreeBasicImage(&image);

  // DXT5: indexes 0..7 on the first 8 pixels (3 bits each, least significant first).
  struct Case {
    std::uint8_t a0, a1;
    std::uint32_t values[8];
  };
  const Case cases[] = {
      {200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},
      {100, 200, {100, 200, 120, 140, 160, 180, 0, 255}},
  };
  for (const Case& c : cases) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(i) << (3 * i);
    std::vector<std::uint8_t> block = {c.a0, c.a1};
    for (int i = 0; i < 6; ++i) block.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    block.insert(block.end(), white.begin(), white.end());
    BasicImage dxt5 = DxtImage(kColorDataDxt5, 4, 4, block);
    ASSERT_EQ(DecodeDxtBasicImage(&dxt5), 0);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(Pixel(dxt5, i % 4, i / 4) >> 24, c.values[i]) << int(c.a0) << " index " << i;
    }
    FreeBasicImage(&dxt5);
  }
}

// Blocks with alpha of their own (DXT3, DXT5) always take four colours,
// whatever the order of the endpoints: index 3 is a colour, never a hole.
TEST(DxtDecode, AlphaFormatsTakeFourColoursWhateverTheEndpointOrder) {
  struct Case {
    std::uint16_t c0, c1;
    std::uint32_t expect[4];
  };
  const Case cases[] = {
      {0x001F, 0xF800, {0xFF0000FF, 0xFFFF0000, 0xFF5500AA, 0xFFAA0055}},  // first below second
      {0x07E0, 0x07E0, {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00}},  // equal
  };
  const int rows[4] = {0, 1, 2, 3};
  // Opaque alpha halves: every nibble 15; both DXT5 endpoints 255.
  const std::vector<std::uint8_t> alphaHalves[] = {std::vector<std::uint8_t>(8, 0xFF),
                                                   {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}};
  const std::uint32_t kinds[] = {kColorDataDxt3, kColorDataDxt5};
  for (int k = 0; k < 2; ++k)
    for (const Case& c : cases) {
      std::vector<std::uint8_t> block = alphaHalves[k];
      const std::vector<std::uint8_t> colour = ColorHalf(c.c0, c.c1, rows);
      block.insert(block.end(), colour.begin(), colour.end());
      BasicImage image = DxtImage(kinds[k], 4, 4, block);
      ASSERT_EQ(DecodeDxtBasicImage(&image), 0);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Pixel(image, 3, i), c.expect[i]) << "DXT" << (k ? 5 : 3) << " " << std::hex << c.c0 << " index " << i;
      FreeBasicImage(&image);
    }
}

TEST(DxtDecode, PremultipliedColoursAreDividedBack) {
  const int rows[4] = {0, 0, 0, 0};
  // Colour 0x8410: 16/31, 32/63, 16/31 -> 131, 129, 131.
  std::vector<std::uint8_t> colour = ColorHalf(0x8410, 0x8410, rows);
  std::vector<std::uint8_t> block = {0xFF, 0, 0, 0, 0, 0, 0, 0};  // pixels 0, 1 alpha 255, 0
  block[0] = 0x0F;                                                // pixel 0: 255, pixel 1: 0
  block.insert(block.end(), colour.begin(), colour.end());
  // DXT2 pixel 2 has alpha 0: no division, the stored colour stays.
  BasicImage image = DxtImage(kColorDataDxt2, 4, 4, block);
  ASSERT_EQ(DecodeDxtBasicImage(&image), 0);
  EXPECT_EQ(Pixel(image, 0, 0), 0xFF838183u);
  EXPECT_EQ(Pixel(image, 1, 0), 0x00838183u);
  FreeBasicImage(&image);

  // DXT4 with alpha 170: 131 x 255 / 170 = 196, 129 -> 193.
  std::vector<std::uint8_t> dxt4 = {170, 170, 0, 0, 0, 0, 0, 0};
  dxt4.insert(dxt4.end(), colour.begin(), colour.end());
  image = DxtImage(kColorDataDxt4, 4, 4, dxt4);
  ASSERT_EQ(DecodeDxtBasicImage(&image), 0);
  EXPECT_EQ(Pixel(image, 2, 2), 0xAAC4C1C4u);
  FreeBasicImage(&image);
}

TEST(DxtDecode, PartialBlocksDecodeEveryPixel) {
  // 6x6 DXT1: four blocks, each a different solid colour.
  const int rows[4] = {0, 0, 0, 0};
  const std::uint16_t colors[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  std::vector<std::uint8_t> data;
  for (std::uint16_t c : colors) {
    auto b = ColorHalf(c, 0, rows);
    data.insert(data.end(), b.begin(), b.end());
  }
  BasicImage image = DxtImage(kColorDataDxt1, 6, 6, data);
  ASSERT_EQ(DecodeDxtBasicImage(&image), 0);
  EXPECT_EQ(Pixel(image, 3, 3), 0xFFFF0000u);
  EXPECT_EQ(Pixel(image, 5, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(image, 0, 5), 0xFF0000FFu);
  EXPECT_EQ(Pixel(image, 5, 5), 0xFFFFFFFFu);
  FreeBasicImage(&image);

  BasicImage tiny = DxtImage(kColorDataDxt1, 1, 1, ColorHalf(0x07E0, 0, rows));
  ASSERT_EQ(DecodeDxtBasicImage(&tiny), 0);
  EXPECT_EQ(tiny.pitch, 4);
  EXPECT_EQ(Pixel(tiny, 0, 0), 0xFF00FF00u);
  FreeBasicImage(&tiny);

  // Plain data is left alone.
  BasicImage plain{};
  ASSERT_EQ(AllocBasicImageXRGB8(1, 1, &plain), 0);
  std::uint8_t* before = plain.pixels;
  EXPECT_EQ(DecodeDxtBasicImage(&plain), 0);
  EXPECT_EQ(plain.pixels, before);
  FreeBasicImage(&plain);
}

}  // namespace
