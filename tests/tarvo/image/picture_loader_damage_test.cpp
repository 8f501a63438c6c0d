#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "picture_fixtures.h"
#include "platform/d3dx9.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"
#include "tarvo/image/pixel_convert.h"

using namespace fixtures;

namespace {

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  BmpPicture bmp;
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
  BmpPicture fields;
  fields.bits = 16;
  fields.compression = 3;
  fields.masks = {0xF800, 0x7E0, 0x1F};
  fields.width = 3;
  fields.height = 2;
  fields.pixels = Bytes(16, 0x55);
  seeds.push_back(MakeBmp(fields));
  TgaPicture rle;
  rle.type = 10;
  rle.width = 4;
  rle.height = 3;
  rle.pixelBits = 32;
  rle.data = {0x83, 1, 2, 3, 4, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x85, 0, 0, 0, 0};
  seeds.push_back(MakeTga(rle));
  TgaPicture mapped;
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
  DdsPicture dds;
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

std::uint32_t Crc(const std::uint8_t* p, size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void PutBig16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Small pictures whose headers claim 16384 x 16384: the data cannot hold
// that, and they are refused before their pixels are allocated.
TEST(PictureLoaders, StatedSizesTheDataCannotHoldAreRefused) {
  Bytes png = MakePng({4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 9)});
  for (size_t at : {16u, 20u}) {
    png[at] = 0, png[at + 1] = 0;
    PutBig16(png, at + 2, 16384);
  }
  const std::uint32_t crc = Crc(png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  D3DXIMAGE_INFO info{};
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(png.data(), static_cast<UINT>(png.size()), &info), D3DXERR_INVALIDDATA);

  Bytes jpeg = MakeJpeg(16, 16, 3, Bytes(768, 100));
  size_t sof = 0;
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);
  PutBig16(jpeg, sof + 5, 16384);
  PutBig16(jpeg, sof + 7, 16384);
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(jpeg.data(), static_cast<UINT>(jpeg.size()), &info),
            D3DXERR_INVALIDDATA);
  BasicImage image{};
  EXPECT_EQ(LoadPictureToBasicImage(nullptr, jpeg.data(), static_cast<int>(jpeg.size()), 1, &image, 0), -1);
  FreeBasicImage(&image);
  // A size the pixel limit lets through (4096 x 4096) but a few hundred
  // bytes cannot hold: refused too, not decoded into grey.
  PutBig16(jpeg, sof + 5, 4096);
  PutBig16(jpeg, sof + 7, 4096);
  EXPECT_EQ(LoadPictureToBasicImage(nullptr, jpeg.data(), static_cast<int>(jpeg.size()), 1, &image, 0), -1);
  FreeBasicImage(&image);
}

// Decoded pixels are capped at 256 MB (the fuzzing build lowers the cap) and
// each side at 16384.
TEST(PictureLoaders, PixelBytesStopAtTheCap) {
  static_assert(!platform::kFuzzingBuild && picture_io::kMaxPixelBytes == 1LL << 28);
  struct Case {
    long long width, height, bytesPerPixel, bytes;
  } cases[] = {
      {16384, 4096, 4, 1LL << 28},  // exactly the cap
      {16384, 4097, 4, -1},         // a row over it
      {16384, 16384, 1, 1LL << 28},
      {16385, 1, 1, -1},
      {1, 16385, 1, -1},
      {0, 5, 4, -1},
      {5, -1, 4, -1},
      {5, 5, 0, -1},
      {3, 5, 3, 45},
  };
  for (const Case& c : cases)
    EXPECT_EQ(picture_io::PixelBytes(c.width, c.height, c.bytesPerPixel), c.bytes)
        << c.width << " x " << c.height << " x " << c.bytesPerPixel;
}

// Colour masks of a DDS picture must each be one run of bits.
TEST(PictureLoaders, DdsMasksWithGapsAreRefused) {
  struct Case {
    std::uint32_t r, g, b, a;
    bool loads;
  } cases[] = {
      {0xF800, 0x07E0, 0x001F, 0, true},
      {0xF801, 0x07E0, 0x001E, 0, false},  // red split in two
      {0xF800, 0x0FE0, 0x001F, 0, false},  // green overlaps red
      {0x1F800, 0x07E0, 0x001F, 0, false},  // red beyond the 16 bits
  };
  for (const Case& c : cases) {
    DdsPicture dds;
    dds.width = 2;
    dds.height = 2;
    dds.pfFlags = 0x40;
    dds.fourCc = "";
    dds.bitCount = 16;
    dds.masks[0] = c.r, dds.masks[1] = c.g, dds.masks[2] = c.b, dds.masks[3] = c.a;
    dds.data = Bytes(8, 0xFF);
    Bytes file = MakeDds(dds);
    BasicImage image{};
    int result = LoadPictureToBasicImage(nullptr, file.data(), static_cast<int>(file.size()), 1, &image, 0);
    EXPECT_EQ(result == 0, c.loads) << std::hex << c.r << " " << c.g;
    if (result == 0) {
      int r = 0, g = 0, b = 0;
      ReadBasicImagePixel(&image, 1, 1, &r, &g, &b, nullptr);
      EXPECT_EQ(r, 255);
      FreeBasicImage(&image);
    }
  }
}

}  // namespace
