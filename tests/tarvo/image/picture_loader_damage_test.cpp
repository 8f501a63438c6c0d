#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "picture_fixtures.h"
#include "tarvo/image/picture_loader.h"
#include "tarvo/image/pixel_convert.h"

using namespace fixtures;

namespace {

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  BmpSpec bmp;
  bmp.bits = 8;
  bmp.width = 5;
  bmp.height = 3;
  bmp.palette = std::vector<std::uint32_t>(256, 1);
  bmp.pixels = Bytes(24, 3);
  seeds.push_back(MakeBmp(bmp));
  bmp.compression = 1;
  bmp.pixels = {3, 1, 0, 4, 1, 2, 3, 4, 0, 0, 0, 2, 1, 1, 5, 5, 0, 1};
  seeds.push_back(MakeBmp(bmp));
  bmp.bits = 4;
  bmp.compression = 2;
  bmp.palette.resize(16);
  seeds.push_back(MakeBmp(bmp));
  BmpSpec fields;
  fields.bits = 16;
  fields.compression = 3;
  fields.masks = {0xF800, 0x7E0, 0x1F};
  fields.width = 3;
  fields.height = 2;
  fields.pixels = Bytes(16, 0x55);
  seeds.push_back(MakeBmp(fields));
  TgaSpec rle;
  rle.type = 10;
  rle.width = 4;
  rle.height = 3;
  rle.pixelBits = 32;
  rle.data = {0x83, 1, 2, 3, 4, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x85, 0, 0, 0, 0};
  seeds.push_back(MakeTga(rle));
  TgaSpec mapped;
  mapped.type = 9;
  mapped.pixelBits = 8;
  mapped.mapType = 1;
  mapped.mapLength = 3;
  mapped.mapEntryBits = 24;
  mapped.map = Bytes(9, 7);
  mapped.width = 3;
  mapped.height = 2;
  mapped.data = {0x85, 1};
  seeds.push_back(MakeTga(mapped));
  DdsSpec dds;
  dds.width = 8;
  dds.height = 8;
  dds.data = Bytes(32, 0x3C);
  seeds.push_back(MakeDds(dds));
  seeds.push_back(MakeBgra(0x10101010, 2, 2, Bytes(32, 9)));
  seeds.push_back(MakePng({4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 9)}));
  seeds.push_back(MakeJpeg(16, 16, 3, Bytes(768, 100)));
  return seeds;
}

// Seeded random damage to valid pictures of every format: whatever a loader
// makes of it, nothing is read or written outside its buffers (the sanitizer
// build checks that), and an accepted picture can be read to its last pixel.
TEST(PictureLoaders, DamagedPicturesNeverBreakTheLoaders) {
  const std::vector<Bytes> seeds = Seeds();
  std::mt19937 rng(1);
  int accepted = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    Bytes file = seeds[iter % seeds.size()];
    int changes = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < changes; ++k) {
      size_t at = rng() % file.size();
      switch (rng() % 3) {
        case 0: file[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: file[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        default: file.resize(at + 1); break;
      }
    }
    BasicImage image{};
    if (LoadPictureToBasicImage(nullptr, file.data(), static_cast<int>(file.size()), 1, &image,
                                iter & 1) != 0)
      continue;
    ++accepted;
    int r = 0;
    EXPECT_EQ(ReadBasicImagePixel(&image, image.width - 1, image.height - 1, &r, nullptr, nullptr,
                                  nullptr),
              0);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) ReadBasicImagePixelARGB(&image, x, y);
    FreeBasicImage(&image);
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
