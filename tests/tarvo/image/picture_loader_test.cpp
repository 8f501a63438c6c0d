/*
 * Tests the picture loaders on small BMP, BGRA, TGA, DDS, PNG and JPEG files built in memory. Each
 * file is checked for its size, bytes per pixel, pitch and every pixel read back as 0xAARRGGBB.
 * Other cases cover damaged, cut-short and hostile files, which must return -1 and leave no pixels
 * behind. Further tests cover mirroring, the DIB output of LoadPictureCore, alpha pictures given
 * from memory or found on disk under an "_a" name, and building those names. Every image that
 * loads is released with FreeBasicImage, and every DIB buffer with FreeMemory.
 */
#include "tarvo/image/picture_loader.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture_fixtures.h"
#include "tests/support/jpeg_encode.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/pixel_convert.h"

using namespace fixtures;

namespace {

using V = std::vector<std::uint32_t>;

// Every pixel as 0xAARRGGBB (palettized images read their palette entry).
V Argb(const BasicImage& image) {
  V out;
  // Rows run outside and columns inside, so the vector lists pixels row by row from the top, the
  // same order the expected lists below use.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) out.push_back(ReadBasicImagePixelARGB(&image, x, y));
  return out;
}

// The path is null and the buffer is given instead. The fourth argument is 1 wherever a buffer is
// passed here and 0 where the PictureFiles tests pass a path.
int LoadFromMemory(const Bytes& data, BasicImage* image, int mirror = 0) {
  return LoadPictureToBasicImage(nullptr, data.data(), static_cast<int>(data.size()), 1, image,
                                 mirror);
}

// Runs one loader directly over the data.
int RunLoader(ImageLoaderProc loader, const Bytes& data, BasicImage* image) {
  // The stream wraps the caller's bytes, so data must outlive the call. The image is zeroed first,
  // so whatever it held before is dropped and a failing loader starts from an empty image.
  MemoryStream* m = OpenMemoryStream(data.data(), static_cast<int>(data.size()));
  DataStream stream{*GetMemoryStreamFunctions(), m};
  std::memset(image, 0, sizeof(*image));
  int result = loader(&stream, image);
  CloseMemoryStream(m);
  return result;
}

// One expected decode: the bytes of a file, its size, its bytes per pixel, and its pixels in the
// order Argb produces.
struct PictureCase {
  const char* name;
  Bytes file;
  int width, height;
  int bytesPerPixel;
  V pixels;
  int pitch = 0;  // checked when not 0
};

// Each int keeps only its low byte, so the character literals and values up to 0xFF used below
// store as written.
Bytes Rows(std::initializer_list<int> bytes) {
  Bytes b;
  for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// Built afresh on each call, so a test that changes a case cannot affect another.
std::vector<PictureCase> PictureCases() {
  std::vector<PictureCase> cases;
  // Palette indexes 0 to 3 give black, red, green and blue, which the index traces below rely on.
  const std::vector<std::uint32_t> four = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

  BmpPicture bmp24;
  bmp24.width = 1;
  bmp24.height = 2;
  bmp24.pixels = Rows({1, 2, 3, 0, 4, 5, 6, 0});  // bottom row first
  // BMP stores each pixel blue first, so bytes 1, 2, 3 read as 0x030201. Each 3-byte row is padded
  // to 4 bytes. Rows come bottom first, so the top row is 0x060504.
  cases.push_back({"bmp 24 bottom-up", MakeBmp(bmp24), 1, 2, 3, {0x060504, 0x030201}});
  bmp24.height = -2;
  // A negative height turns the same bytes top-down, so the rows come in stored order. The pitch
  // of 4 is the 3-byte row rounded up to four bytes.
  cases.push_back({"bmp 24 top-down", MakeBmp(bmp24), 1, 2, 3, {0x030201, 0x060504}, 4});

  BmpPicture bmp32;
  bmp32.bits = 32;
  bmp32.width = 2;
  bmp32.pixels = Rows({1, 2, 3, 0, 4, 5, 6, 0x80});
  // Four bytes per pixel are kept. The first pixel's fourth byte is 0, so it reads 0x030201 with
  // alpha 0. The second pixel's fourth byte gives alpha 0x80.
  cases.push_back({"bmp 32 keeps byte 4 as alpha", MakeBmp(bmp32), 2, 1, 4, {0x030201, 0x80060504}});

  BmpPicture bmp8;
  bmp8.bits = 8;
  bmp8.width = 3;
  bmp8.height = 1;
  bmp8.palette = four;
  // Entries 4 to 255 are filled with a grey that no pixel uses, so any wrong index would show up
  // as 0x101010.
  bmp8.palette.resize(256, 0x101010);
  bmp8.pixels = Rows({3, 1, 2, 0});
  // Indexes 3, 1 and 2 pick blue, red and green. The trailing 0 pads the row to four bytes.
  cases.push_back({"bmp 8", MakeBmp(bmp8), 3, 1, 1, {0x0000FF, 0xFF0000, 0x00FF00}});
  // A short palette (4 of 256 entries) still loads.
  BmpPicture shortPalette = bmp8;
  shortPalette.palette = four;
  cases.push_back({"bmp 8 short palette", MakeBmp(shortPalette), 3, 1, 1, {0x0000FF, 0xFF0000, 0x00FF00}});
  // The V5 header puts the palette 124 bytes after its start.
  BmpPicture v5 = bmp8;
  v5.infoSize = 124;
  cases.push_back({"bmp 8 v5 header", MakeBmp(v5), 3, 1, 1, {0x0000FF, 0xFF0000, 0x00FF00}});

  BmpPicture bmp4;
  bmp4.bits = 4;
  bmp4.width = 3;
  bmp4.height = -1;
  bmp4.palette = four;
  bmp4.palette.resize(16, 0);
  bmp4.pixels = Rows({0x12, 0x30, 0, 0});
  // Bytes 0x12, 0x30 hold the nibbles 1, 2 and 3: red, green, blue. The pitch of 4 is the 3-byte
  // row rounded up to four bytes, as in the 24-bit top-down case.
  cases.push_back({"bmp 4", MakeBmp(bmp4), 3, 1, 1, {0xFF0000, 0x00FF00, 0x0000FF}, 4});

  BmpPicture rle8 = bmp8;
  rle8.compression = 1;
  rle8.width = 4;
  rle8.height = 3;  // bottom-up: the first line decoded is the last row
  rle8.pixels = Rows({2, 1, 0, 3, 2, 3, 1, 0, 0, 0,  // run, literal of 3 (padded), end of line
                      0, 2, 1, 0,                    // delta: one right, same line
                      1, 3, 0, 0,                    // one pixel, end of line
                      9, 2,                          // a run past the row end is cut
                      0, 1});
  // Trace of the bytes: the first line is the bottom row, red red (a run of 2 of index 1) then
  // green, blue (the literal). The delta leaves pixel 0 of the middle row unset, which reads as
  // black, and puts blue at x=1. The run of 9 of index 2 fills the top row with 4 greens. The 0, 1
  // ends the picture.
  cases.push_back({"bmp rle8", MakeBmp(rle8), 4, 3, 1,
                   {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00,  //
                    0x000000, 0x0000FF, 0x000000, 0x000000,  //
                    0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF}});

  BmpPicture rle4 = bmp4;
  rle4.compression = 2;
  rle4.width = 5;
  rle4.height = 2;
  rle4.pixels = Rows({3, 0x12, 2, 0x33, 0, 0,  // runs of 3 (1, 2, 1) and 2 (3, 3)
                      0, 2, 2, 0, 0, 3, 0x21, 0x30,   // delta 2 right, literal of 3 (2, 1, 3)
                      0, 1});
  // Runs alternate the two nibbles of their byte. The bottom row is therefore 1, 2, 1, 3, 3: red,
  // green, red, blue, blue. In the top row the delta skips two pixels, which stay black, and the
  // literal 0x21, 0x30 gives 2, 1, 3, with the 0 nibble as padding.
  cases.push_back({"bmp rle4", MakeBmp(rle4), 5, 2, 1,
                   {0x000000, 0x000000, 0x00FF00, 0xFF0000, 0x0000FF,  //
                    0xFF0000, 0x00FF00, 0xFF0000, 0x0000FF, 0x0000FF}});

  BmpPicture bmp1;
  bmp1.bits = 1;
  bmp1.width = 3;
  bmp1.height = 1;
  bmp1.palette = {0x000000, 0xFFFFFF};
  bmp1.pixels = Rows({0xA0, 0, 0, 0});
  // 0xA0 is the bits 1, 0, 1, so white, black, white. The loader returns this 1-bit picture at 3
  // bytes per pixel rather than as a palette.
  cases.push_back({"bmp 1 through the system", MakeBmp(bmp1), 3, 1, 3, {0xFFFFFF, 0, 0xFFFFFF}});

  BmpPicture bmp16;
  bmp16.bits = 16;
  bmp16.width = 2;
  bmp16.pixels = Rows({0x1F, 0x7C, 0x10, 0x42});  // 555 default: 0x7C1F, 0x4210
  // 0x7C1F splits into red 31, green 0, blue 31, giving 0xFF00FF. 0x4210 holds 16 in each channel,
  // and 16 shows as 0x84, which is 16<<3 | 16>>2: the top bits are repeated into the low ones.
  cases.push_back({"bmp 16 default 555", MakeBmp(bmp16), 2, 1, 3, {0xFF00FF, 0x848484}});
  BmpPicture bmp565 = bmp16;
  bmp565.compression = 3;
  bmp565.masks = {0xF800, 0x7E0, 0x1F};
  bmp565.pixels = Rows({0xE0, 0x07, 0x1F, 0xF8});
  // With the masks, 0x07E0 is all green and 0xF81F is full red and blue.
  cases.push_back({"bmp 16 bit fields", MakeBmp(bmp565), 2, 1, 3, {0x00FF00, 0xFF00FF}});
  BmpPicture bits32 = bmp32;
  bits32.compression = 3;
  bits32.masks = {0xFF, 0xFF00, 0xFF0000};  // red in the low byte
  // Each pixel reads as the little-endian word 0x00030201. The low-byte mask gives red 1, green 2
  // and blue 3. The fourth byte is not used, so 3 bytes per pixel are kept.
  cases.push_back({"bmp 32 bit fields", MakeBmp(bits32), 2, 1, 3, {0x010203, 0x040506}});
  BmpPicture v4 = bits32;
  v4.infoSize = 108;
  cases.push_back({"bmp 32 v4 masks", MakeBmp(v4), 2, 1, 3, {0x010203, 0x040506}});

  // Each byte is a channel in B, G, R, A order, so 1, 2, 3, 4 read as 0x04030201.
  cases.push_back({"bgra 8", MakeBgra(0x08080808, 2, 1, Rows({1, 2, 3, 4, 5, 6, 7, 8})), 2, 1, 4,
                   {0x04030201, 0x08070605}, 8});
  // Each little-endian 16-bit channel keeps its high byte. 0x1234, 0x5678, 0x9ABC and 0xDEF0 give
  // blue 0x12, green 0x56, red 0x9A and alpha 0xDE.
  cases.push_back({"bgra 16", MakeBgra(0x10101010, 1, 1, Rows({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE})),
                   1, 1, 4, {0xDE9A5612}});

  TgaPicture tga;
  tga.width = 2;
  tga.height = 2;
  tga.descriptor = 0x10;  // bottom-up, right to left
  tga.data = Rows({2, 0, 0, 1, 0, 0, 4, 0, 0, 3, 0, 0});
  // The first stored row becomes the bottom row and its first pixel the rightmost, so the bottom
  // row is 1, 2 and the top row 3, 4. Each pixel's single set byte is its blue. The pitch is 2
  // pixels × 3 bytes.
  cases.push_back({"tga turned", MakeTga(tga), 2, 2, 3, {3, 4, 1, 2}, 6});
  TgaPicture tgaId = tga;
  tgaId.descriptor = 0x20;
  tgaId.id = Rows({9, 9, 9});
  tgaId.footer = true;
  // With 0x20, rows read top-down and left to right in stored order. The 3-byte image id and the
  // footer are skipped without changing any pixel.
  cases.push_back({"tga with image id", MakeTga(tgaId), 2, 2, 3, {2, 1, 4, 3}});
  TgaPicture tgaRle;
  tgaRle.type = 10;
  tgaRle.pixelBits = 32;
  tgaRle.width = 3;
  tgaRle.height = 2;
  tgaRle.data = Rows({0x82, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 0x85, 0, 0, 0, 0});
  // 0x82 is a run packet of 3 copies of one BGRA pixel. 0x01 is a raw packet of 2 pixels. 0x85
  // announces 6 more, but only the sixth pixel is left, so the run is cut to it.
  cases.push_back({"tga rle", MakeTga(tgaRle), 3, 2, 4,
                   {0x04030201, 0x04030201, 0x04030201, 0x08070605, 0x0C0B0A09, 0}});
  TgaPicture mapped;
  mapped.type = 1;
  mapped.pixelBits = 8;
  mapped.mapType = 1;
  mapped.mapFirst = 1;
  mapped.mapLength = 2;
  mapped.mapEntryBits = 16;
  mapped.map = Rows({0x00, 0x7C, 0x1F, 0x00});  // entry 1 red, entry 2 blue
  mapped.width = 3;
  mapped.data = Rows({1, 2, 0});
  // The map starts at index 1, so indexes 1 and 2 select its two entries and index 0 falls outside
  // it and reads 0. The 5-bit 31 becomes 0xF8, a plain shift with no low-bit fill, unlike the BMP
  // 555 case.
  cases.push_back({"tga colour-mapped", MakeTga(mapped), 3, 1, 2, {0xF80000, 0x0000F8, 0}});
  TgaPicture mappedRle = mapped;
  mappedRle.type = 9;
  mappedRle.data = Rows({0x81, 2, 0x00, 1});
  // 0x81 repeats index 2 twice, giving blue, blue. 0x00 is a raw packet of one index, 1, which is
  // red.
  cases.push_back({"tga colour-mapped rle", MakeTga(mappedRle), 3, 1, 2, {0x0000F8, 0x0000F8, 0xF80000}});

  DdsPicture argb;
  argb.pfFlags = 0x41;
  argb.fourCc = "\0\0\0\0";
  argb.bitCount = 32;
  argb.width = 2;
  argb.height = 1;
  argb.masks[0] = 0xFF0000;
  argb.masks[1] = 0xFF00;
  argb.masks[2] = 0xFF;
  argb.masks[3] = 0xFF000000;
  argb.data = Rows({1, 2, 3, 4, 5, 6, 7, 8});
  // With standard ARGB masks the little-endian words 0x04030201 and 0x08070605 come out unchanged.
  cases.push_back({"dds masks", MakeDds(argb), 2, 1, 4, {0x04030201, 0x08070605}});
  DdsPicture numbered;
  numbered.fourCc = "";
  numbered.fourCcNumber = 23;  // 5-6-5
  numbered.width = 1;
  numbered.height = 1;
  numbered.data = Rows({0x1F, 0xF8});
  // The word 0xF81F has red 31, green 0 and blue 31. Red and blue become 0xF8 by shifting alone.
  // The two bytes per pixel are kept.
  cases.push_back({"dds format number", MakeDds(numbered), 1, 1, 2, {0xF800F8}});
  // One byte a pixel of channel masks (R3G3B2): the colours the bytes hold,
  // each channel scaled to the full range as other masked pixels are.
  DdsPicture rgb332 = argb;
  rgb332.pfFlags = 0x40;
  rgb332.bitCount = 8;
  rgb332.width = 4;
  rgb332.masks[0] = 0xE0, rgb332.masks[1] = 0x1C, rgb332.masks[2] = 0x3, rgb332.masks[3] = 0;
  rgb332.data = Rows({0xE0, 0x1C, 0x03, 0x49});
  // 0x49 holds red 2 of 7, green 2 of 7 and blue 1 of 3. 2·255/7 rounds down to 72 (0x48) and
  // 1·255/3 is 85 (0x55), giving 0x484855.
  cases.push_back({"dds 8-bit masks", MakeDds(rgb332), 4, 1, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0x484855}});
  DdsPicture numbered332 = numbered;
  numbered332.fourCcNumber = 27;  // 3-3-2
  numbered332.data = Rows({0xFF});
  // 0xFF sets every bit of all three channels, so the pixel is white.
  cases.push_back({"dds 8-bit format number", MakeDds(numbered332), 1, 1, 1, {0xFFFFFF}});

  auto pngRgb = MakePng({2, 1, PNG_COLOR_TYPE_RGB, 8, Rows({1, 2, 3, 4, 5, 6})});
  cases.push_back({"png rgb", pngRgb, 2, 1, 3, {0x010203, 0x040506}});
  cases.push_back({"png rgba", MakePng({1, 1, PNG_COLOR_TYPE_RGBA, 8, Rows({1, 2, 3, 4})}), 1, 1, 4,
                   {0x04010203}});
  // Each 16-bit sample keeps its high byte. 0x01FF gives 0x01, not a rounded-up 0x02.
  cases.push_back({"png rgb 16", MakePng({1, 1, PNG_COLOR_TYPE_RGB, 16, Rows({1, 0xFF, 2, 0, 3, 0})}), 1, 1, 3,
                   {0x010203}});
  PngPicture pal{3, 1, PNG_COLOR_TYPE_PALETTE, 4, Rows({0x12, 0x00})};
  pal.palette = {0x000000, 0xFF0000, 0x00FF00};
  // The 4-bit indexes 1, 2 and 0 give red, green and black. The rest of the second byte pads the
  // row.
  cases.push_back({"png palette 4-bit", MakePng(pal), 3, 1, 1, {0xFF0000, 0x00FF00, 0x000000}});
  PngPicture palAlpha = pal;
  palAlpha.trns = Rows({0, 0x80});
  // tRNS gives index 0 alpha 0 and index 1 alpha 0x80. Index 2 has no entry, so it is opaque. The
  // picture grows to 4 bytes per pixel.
  cases.push_back({"png palette with tRNS", MakePng(palAlpha), 3, 1, 4, {0x80FF0000, 0xFF00FF00, 0}});
  // The 4-bit greys 15, 1 and 0 scale by 17, giving 0xFF, 0x11 and 0x00.
  cases.push_back({"png grey 4-bit", MakePng({3, 1, PNG_COLOR_TYPE_GRAY, 4, Rows({0xF1, 0x00})}), 3, 1, 1,
                   {0xFFFFFF, 0x111111, 0}});
  cases.push_back({"png grey alpha", MakePng({1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, Rows({0x40, 0x90})}), 1, 1, 2,
                   {0x90404040}});
  PngPicture greyKey{2, 1, PNG_COLOR_TYPE_GRAY, 8, Rows({5, 6})};
  greyKey.trnsGray = 5;
  // The grey value 5 marked in tRNS gets alpha 0. Grey 6 stays opaque. The image keeps grey plus
  // alpha in 2 bytes.
  cases.push_back({"png grey with tRNS", MakePng(greyKey), 2, 1, 2, {0x00050505, 0xFF060606}});
  PngPicture interlaced{3, 3, PNG_COLOR_TYPE_GRAY, 8, Rows({1, 2, 3, 4, 5, 6, 7, 8, 9})};
  interlaced.interlaced = true;
  // Adam7 passes are put back so the pixels come out in plain raster order.
  cases.push_back({"png interlaced", MakePng(interlaced), 3, 3, 1,
                   {0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0x060606, 0x070707, 0x080808, 0x090909}});
  return cases;
}

// ASSERT stops the whole test at the first case that fails to load. The EXPECT checks let every
// other mismatch in a case be reported.
TEST(PictureLoaders, PicturesDecodePixelByPixel) {
  for (const PictureCase& c : PictureCases()) {
    BasicImage image{};
    ASSERT_EQ(LoadFromMemory(c.file, &image), 0) << c.name;
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.format.bytesPerPixel, c.bytesPerPixel) << c.name;
    if (c.pitch != 0) {
      EXPECT_EQ(image.pitch, c.pitch) << c.name;
    }
    EXPECT_EQ(Argb(image), c.pixels) << c.name;
    // None of these files carries mip levels, so each must report a count of 0.
    EXPECT_EQ(image.mipCount, 0) << c.name;
    FreeBasicImage(&image);
  }
}

TEST(PictureLoaders, PalettesHaveAlphaZero) {
  BmpPicture bmp;
  bmp.bits = 8;
  bmp.palette = std::vector<std::uint32_t>(256, 0x123456);
  bmp.pixels = Rows({0, 0, 0, 0});
  BasicImage image{};
  ASSERT_EQ(LoadFromMemory(MakeBmp(bmp), &image), 0);
  // Each palette entry takes four bytes, and the fourth is expected to be 0 even though 0x123456
  // itself has no alpha.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(image.format.palette[i * 4 + 3], 0) << i;
  FreeBasicImage(&image);
}

TEST(PictureLoaders, LoadersRefuseOtherFormats) {
  Bytes png = MakePng({1, 1, PNG_COLOR_TYPE_RGB, 8, Rows({1, 2, 3})});
  BasicImage image{};
  // The PNG bytes are given to each loader directly, so a loader must reject data not in its own
  // format instead of decoding it.
  EXPECT_NE(RunLoader(LoadBmpPicture, png, &image), 0);
  EXPECT_NE(RunLoader(LoadJpegPicture, png, &image), 0);
  EXPECT_EQ(RunLoader(LoadPngPicture, png, &image), 0);
  FreeBasicImage(&image);
  Bytes junk = Rows({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Twenty bytes of text and zeros match no loader, so the format search as a whole returns -1.
  EXPECT_EQ(LoadFromMemory(junk, &image), -1);
  EXPECT_EQ(LoadFromMemory(Bytes{}, &image), -1);
  // After the last failed load the image still has no pixels, so there is nothing for the test to
  // free.
  EXPECT_EQ(image.pixels, nullptr);
}

// A picture whose data stops before all of it is drawn would show only part
// of itself: it is refused like any damaged file. Beside each cut, a file
// that is whole but ends unusually still loads.
TEST(PictureLoaders, PicturesThatStopShortAreRefused) {
  // Drops the last tail bytes. tail must not exceed the size.
  auto without = [](Bytes b, size_t tail) {
    b.resize(b.size() - tail);
    return b;
  };
  BmpPicture rle8;
  rle8.bits = 8;
  rle8.compression = 1;
  rle8.width = 4;
  rle8.height = 3;
  rle8.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // Runs of 4 pixels of indexes 1, 2 and 3 fill every row. The data stops after the third run,
  // with no end-of-line or end code.
  const Bytes threeRows = Rows({4, 1, 0, 0, 4, 2, 0, 0, 4, 3});
  auto rle8With = [&](Bytes data) {
    BmpPicture b = rle8;
    b.pixels = std::move(data);
    return MakeBmp(b);
  };
  BmpPicture rle4;
  rle4.bits = 4;
  rle4.compression = 2;
  rle4.width = 6;
  rle4.height = 2;
  rle4.palette = rle8.palette;
  rle4.palette.resize(16, 0);
  // Each row is 0, 6, three bytes holding 1, 2, 3, 1, 2, 3, a padding byte, then 0, 0. That makes
  // 8 bytes per row and 18 with the final 0, 1. Dropping 15 bytes leaves 3, which ends inside the
  // first literal. Dropping 10 leaves exactly the first row.
  rle4.pixels = Rows({0, 6, 0x12, 0x31, 0x23, 0, 0, 0,  // literal of 6 (padded), end of line
                      0, 6, 0x12, 0x31, 0x23, 0, 0, 0, 0, 1});
  TgaPicture tga;
  tga.type = 10;
  tga.pixelBits = 32;
  tga.width = 4;
  tga.height = 3;
  // 0x8B is one run of 12 pixels, the whole 4 × 3 picture.
  tga.data = Rows({0x8B, 1, 2, 3, 4});
  TgaPicture tgaShort = tga;
  // A run of 6 covers half the pixels. The raw packet that follows announces 3 pixels but holds
  // only one.
  tgaShort.data = Rows({0x85, 1, 2, 3, 4, 0x02, 5, 6, 7, 8});
  Bytes jpegPixels(64 * 64 * 3);
  for (size_t i = 0; i < jpegPixels.size(); ++i) jpegPixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const Bytes jpeg = MakeJpeg(64, 64, 3, jpegPixels);
  // The last two bytes must be 0xFF 0xD9, the JPEG end-of-image marker, so that without(jpeg, 2)
  // removes only the marker.
  ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  // A progressive picture is read whole before its rows: one cut before its
  // last scan holds every block, but not their finer detail.
  const Bytes progressive = MakeJpeg(64, 64, 3, jpegPixels, true);
  // The scan that follows 0xFF 0xDA (start of scan) is tracked until the last one. Cutting there
  // keeps every earlier scan but none of the last.
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) lastScan = i;
  ASSERT_GT(lastScan, 0u);

  struct Case {
    const char* name;
    Bytes file;
    bool loads;
  };
  const Case cases[] = {
      {"rle8 with its end code", rle8With(Rows({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 0, 1})), true},
      {"rle8 without its end code", rle8With(Rows({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0})), true},
      {"rle8 ending in its last row", rle8With(threeRows), true},
      {"rle8 ending before its last row", rle8With(Rows({4, 1, 0, 0, 4, 2, 0, 0})), false},
      {"rle8 ending after its first row", rle8With(Rows({4, 1, 0, 0})), false},
      {"rle8 ending inside a literal run", rle8With(Rows({0, 4, 1, 2})), false},
      {"rle4 whole", MakeBmp(rle4), true},
      {"rle4 ending inside its first literal run", without(MakeBmp(rle4), 15), false},
      {"rle4 ending after its first row", without(MakeBmp(rle4), 10), false},
      {"tga rle whole", MakeTga(tga), true},
      {"tga rle with runs for half its pixels", MakeTga(tgaShort), false},
      {"jpeg whole", jpeg, true},
      {"jpeg without its end marker", without(jpeg, 2), true},
      {"jpeg cut inside its scan", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), false},
      {"jpeg cut three bytes before its end", without(jpeg, 5), false},
      {"progressive jpeg whole", progressive, true},
      {"progressive jpeg without its end marker", without(progressive, 2), true},
      {"progressive jpeg cut inside a scan", Bytes(progressive.begin(), progressive.begin() + progressive.size() / 2),
       false},
      {"progressive jpeg cut before its last scan", Bytes(progressive.begin(), progressive.begin() + lastScan), false},
  };
  // The whole baseline decode is the reference that every loaded Huffman cut is compared against.
  BasicImage whole{};
  ASSERT_EQ(LoadFromMemory(jpeg, &whole), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicImage image{};
    const int result = LoadFromMemory(c.file, &image);
    EXPECT_EQ(result, c.loads ? 0 : -1);
    if (result != 0) {
      EXPECT_EQ(image.pixels, nullptr);
      continue;
    }
    // Only names starting with "jpeg" are compared with the whole picture. Progressive cases come
    // from a different file and are not compared.
    if (std::string(c.name).rfind("jpeg", 0) == 0) {
      EXPECT_EQ(Argb(image), Argb(whole));
    }
    FreeBasicImage(&image);
  }
  FreeBasicImage(&whole);
}

// An arithmetic-coded JPEG cut anywhere in its data is refused (its decoder
// fills what it lacks without a word); whole, and whole of one colour at
// 4,096 x 4,096 (a few hundred bytes), it loads.
TEST(PictureLoaders, ArithmeticJpegsCutAnywhereAreRefusedAndWholeOnesLoad) {
  Bytes pixels(64 * 48 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    // The sixth argument set to true selects arithmetic coding, as the Huffman twin built below
    // shows.
    const Bytes jpeg = MakeJpeg(64, 48, 3, pixels, progressive, true);
    BasicImage whole{};
    ASSERT_EQ(LoadFromMemory(jpeg, &whole), 0);
    // Arithmetic and Huffman coding of the same pixels must decode to the same image.
    EXPECT_EQ(Argb(whole), [&] {
      BasicImage huffman{};
      EXPECT_EQ(LoadFromMemory(MakeJpeg(64, 48, 3, pixels, progressive), &huffman), 0);
      V argb = Argb(huffman);
      FreeBasicImage(&huffman);
      return argb;
    }());
    FreeBasicImage(&whole);
    size_t firstScan = 0;
    // The loop stops at the first 0xFF 0xDA, so the cuts below start at the first scan's marker.
    for (size_t i = 0; i + 1 < jpeg.size() && !firstScan; ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) firstScan = i;
    ASSERT_GT(firstScan, 0u);
    // length stays below size - 2, so each cut loses at least the end marker and one byte before
    // it.
    for (size_t length = firstScan; length + 2 < jpeg.size(); ++length) {
      BasicImage image{};
      ASSERT_EQ(LoadFromMemory(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(length)), &image), -1)
          << length << " of " << jpeg.size();
      ASSERT_EQ(image.pixels, nullptr);
    }
  }
  // 16M identical grey samples arithmetic-code into under 4,096 bytes, so a very small file can
  // still describe a full 4096 × 4096 picture.
  const Bytes flat = MakeJpeg(4096, 4096, 1, Bytes(4096 * 4096, 0x5A), false, true);
  ASSERT_LT(flat.size(), 4096u);
  BasicImage image{};
  ASSERT_EQ(LoadFromMemory(flat, &image), 0);
  EXPECT_EQ(image.width, 4096);
  EXPECT_EQ(image.height, 4096);
  // A flat source should give the same value at opposite corners. This checks that the
  // bottom-right of the picture was decoded like the top-left.
  EXPECT_EQ(ReadBasicImagePixelARGB(&image, 4095, 4095), ReadBasicImagePixelARGB(&image, 0, 0));
  FreeBasicImage(&image);
}

// An arithmetic-coded JPEG cut short and closed with an end marker (a common
// repair), or with a marker written into its scan, is refused unless the cut
// lies in its last row of blocks, where its coder's data may end anyway: a
// loaded one is the whole picture above that row. A Huffman-coded one is
// refused wherever it is cut.
TEST(PictureLoaders, JpegsCutAndClosedWithAMarkerAreRefused) {
  Bytes pixels(64 * 48 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  for (bool arithmetic : {false, true}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "huffman");
    const Bytes jpeg = MakeJpeg(64, 48, 3, pixels, false, arithmetic);
    BasicImage whole{};
    ASSERT_EQ(LoadFromMemory(jpeg, &whole), 0);
    const V expected = Argb(whole);
    FreeBasicImage(&whole);
    // From the scan's data on, past its header.
    size_t scan = 0;
    // A segment's length field counts its own two bytes but not the marker, so i + 2 + length is
    // the first byte of entropy-coded data.
    for (size_t i = 0; i + 3 < jpeg.size() && !scan; ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scan = i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    ASSERT_GT(scan, 0u);
    // Every cut point from the start of the data up to three bytes before the end is tried, each
    // ended two ways.
    for (size_t length = scan; length + 2 < jpeg.size(); ++length) {
      Bytes closed(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(length));
      closed.push_back(0xFF);
      closed.push_back(0xD9);
      Bytes marked = closed;  // the marker written into the scan, its data after it
      marked.insert(marked.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(length), jpeg.end());
      for (const Bytes* file : {&closed, &marked}) {
        if (file == &marked && jpeg[length - 1] == 0xFF) continue;  // not between a 0xFF and its stuffed zero
        BasicImage image{};
        if (LoadFromMemory(*file, &image) != 0) {
          ASSERT_EQ(image.pixels, nullptr);
          continue;
        }
        const V got = Argb(image);
        FreeBasicImage(&image);
        // Only arithmetic-coded files may load at all. Of them, the first 31 rows (64 × 31 pixels)
        // must match the whole decode exactly.
        ASSERT_TRUE(arithmetic) << length;
        // Colour upsampling blends the row above the last row of blocks with it.
        ASSERT_EQ(V(got.begin(), got.begin() + 64 * 31), V(expected.begin(), expected.begin() + 64 * 31)) << length;
      }
    }
  }
}

// A colour JPEG of one scan for each component (64 x 64, 4:2:0).
Bytes MakeNonInterleavedJpeg(const Bytes& rgb, bool arithmetic) {
  // Each scan_info entry is one component, the full coefficient range 0 to 63 and no successive
  // approximation, so this makes three sequential single-component scans.
  jpeg_scan_info scans[3];
  for (int i = 0; i < 3; ++i) scans[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
  return test_support::EncodeJpeg(
      64, 64, 3,
      [&](jpeg_compress_struct& c) {
        // The first callback adjusts the compressor before encoding. The second copies row y of
        // the 64 × 64 RGB input.
        jpeg_set_quality(&c, 95, TRUE);
        c.arith_code = arithmetic ? TRUE : FALSE;
        c.scan_info = scans;
        c.num_scans = 3;
      },
      [&](unsigned y, std::uint8_t* row) { std::memcpy(row, &rgb[y * 64 * 3], 64 * 3); });
}

// The same cut and closed with an end marker anywhere in the scans of a
// picture of one scan per component: refused, arithmetic-coded as its
// Huffman twin is, unless the cut lies in the last row of blocks of its
// last scan (a loaded one is the whole picture above that row). Whole, and
// with grey content whose chroma scans end early over flat blocks, it loads.
// A restart interval repeated with its marker: the library reads the copy
// in place of the next interval and passes over that one's data to its
// marker, or, at the last marker, takes the copy for the last interval and
// finds the true one past the scan behind a restart marker. Either way the
// picture shows blocks its file does not hold there, and is refused. A
// restart marker after the last interval with nothing behind it is left as
// it is: the picture loads whole.
TEST(PictureLoaders, JpegsWithARestartIntervalRepeatedAreRefused) {
  struct Shape {
    int width, height, interval;
  };
  // The shapes vary width, height and restart interval, so intervals end at different places
  // within the rows of blocks.
  for (const Shape shape : {Shape{40, 24, 1}, Shape{33, 9, 1}, Shape{33, 17, 2}, Shape{57, 31, 3}, Shape{256, 8, 5}})
    for (const int components : {1, 3})
      for (const bool arithmetic : {false, true}) {
        SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height) + ", interval " +
                     std::to_string(shape.interval) + (components == 1 ? ", grey" : ", colour") +
                     (arithmetic ? ", arithmetic" : ", Huffman"));
        // The product is cast after the multiplication in int. The sizes here are small.
        Bytes pixels(static_cast<std::size_t>(shape.width * shape.height * components));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
        const Bytes jpeg = MakeJpeg(shape.width, shape.height, components, pixels, false, arithmetic, shape.interval);
        BasicImage whole{};
        ASSERT_EQ(LoadFromMemory(jpeg, &whole), 0);
        const V expected = Argb(whole);
        FreeBasicImage(&whole);
        std::vector<size_t> restarts;
        // Entropy data stuffs a 0x00 after every 0xFF, so 0xFF followed by 0xD0 to 0xD7 is found
        // only at real restart markers.
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
          if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) restarts.push_back(i);
        ASSERT_GE(restarts.size(), 2u);
        // Interval i is the data between marker i-1 and marker i. The first interval, before
        // marker 0, is never the one repeated.
        for (size_t i = 1; i < restarts.size(); ++i) {
          SCOPED_TRACE("interval " + std::to_string(i) + " of " + std::to_string(restarts.size()));
          // from and to both point past a marker, so the copied range is interval i's data
          // followed by its own marker.
          const auto from = jpeg.begin() + static_cast<std::ptrdiff_t>(restarts[i - 1] + 2),
                     to = jpeg.begin() + static_cast<std::ptrdiff_t>(restarts[i] + 2);
          // repeated is the file up to and including marker i, a second copy of interval i and its
          // marker, then the rest unchanged.
          Bytes repeated(jpeg.begin(), to);
          repeated.insert(repeated.end(), from, to);
          repeated.insert(repeated.end(), to, jpeg.end());
          BasicImage image{};
          ASSERT_NE(LoadFromMemory(repeated, &image), 0);
          ASSERT_EQ(image.pixels, nullptr);
        }
        // Drops the end marker so a restart marker can go in front of a new one.
        Bytes trailing(jpeg.begin(), jpeg.end() - 2);
        // Restart markers cycle through 0xD0 to 0xD7. After N markers the next one is 0xD0 + N %
        // 8: with 2 markers, 0xD2.
        const std::uint8_t next = static_cast<std::uint8_t>(0xD0 + restarts.size() % 8);
        for (const std::uint8_t b : {std::uint8_t{0xFF}, next, std::uint8_t{0xFF}, std::uint8_t{0xD9}}) trailing.push_back(b);
        BasicImage image{};
        ASSERT_EQ(LoadFromMemory(trailing, &image), 0);
        EXPECT_EQ(Argb(image), expected);
        FreeBasicImage(&image);
      }
}

TEST(PictureLoaders, NonInterleavedJpegsCutInALaterScanAreRefused) {
  // grey uses the pixel index i / 3 for all three bytes of a pixel, so every pixel is grey. detail
  // varies each byte.
  Bytes detail(64 * 64 * 3), grey(64 * 64 * 3);
  for (size_t i = 0; i < detail.size(); ++i) {
    detail[i] = static_cast<std::uint8_t>(i * 7 % 251);
    grey[i] = static_cast<std::uint8_t>(i / 3 * 7 % 251);
  }
  for (bool arithmetic : {true, false}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "huffman");
    BasicImage image{};
    // The grey picture is loaded first to show that a whole file of this shape loads, chroma scans
    // included.
    ASSERT_EQ(LoadFromMemory(MakeNonInterleavedJpeg(grey, arithmetic), &image), 0);
    FreeBasicImage(&image);
    const Bytes jpeg = MakeNonInterleavedJpeg(detail, arithmetic);
    ASSERT_EQ(LoadFromMemory(jpeg, &image), 0);
    const V expected = Argb(image);
    FreeBasicImage(&image);
    // The conditional assignment gives the first scan's data start to firstScan and each later one
    // to lastScan, so lastScan ends at the third scan's data.
    size_t firstScan = 0, lastScan = 0, scans = 0;
    for (size_t i = 0; i + 3 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
        ++scans;
        (firstScan ? lastScan : firstScan) = i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
      }
    ASSERT_EQ(scans, 3u);
    for (size_t length = firstScan; length + 2 < jpeg.size(); ++length) {
      Bytes closed(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(length));
      closed.push_back(0xFF);
      closed.push_back(0xD9);
      BasicImage cut{};
      if (LoadFromMemory(closed, &cut) != 0) {
        ASSERT_EQ(cut.pixels, nullptr);
        continue;
      }
      const V got = Argb(cut);
      FreeBasicImage(&cut);
      // Only arithmetic cuts past the start of the last scan may load, and their first 47 rows (64
      // × 47 pixels) must match the whole picture.
      ASSERT_TRUE(arithmetic) << length;
      ASSERT_GT(length, lastScan) << length;
      ASSERT_EQ(V(got.begin(), got.begin() + 64 * 47), V(expected.begin(), expected.begin() + 64 * 47)) << length;
    }
  }
}

TEST(PictureLoaders, JpegMatchesTheLibrarysOwnDecode) {
  Bytes rgb;
  // Builds 128 RGB pixels with red rising, green falling and blue cycling in steps of 30, so no
  // two neighbouring pixels match.
  for (int i = 0; i < 16 * 8; ++i) {
    rgb.push_back(static_cast<std::uint8_t>(i * 2));
    rgb.push_back(static_cast<std::uint8_t>(255 - i));
    rgb.push_back(static_cast<std::uint8_t>(i % 7 * 30));
  }
  for (int components : {1, 3}) {
    // The grey source reuses the first 128 bytes of the RGB buffer as one sample per pixel.
    Bytes source = components == 3 ? rgb : Bytes(rgb.begin(), rgb.begin() + 16 * 8);
    Bytes file = MakeJpeg(16, 8, components, source);
    // Reference: the library decoding from memory on its own.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Bytes expected(16 * 8 * components);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Each decoded row lands at its own offset, 16 × components bytes apart, since the reference
      // has no row padding.
      JSAMPROW row = &expected[cinfo.output_scanline * 16 * components];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);

    BasicImage image{};
    ASSERT_EQ(LoadFromMemory(file, &image), 0) << components;
    EXPECT_EQ(image.pitch, 16 * components);
    EXPECT_EQ(image.format.bytesPerPixel, components);
    for (int p = 0; p < 16 * 8; ++p) {
      // A grey sample times 0x010101 repeats it into red, green and blue. Colour samples are
      // packed red high, blue low.
      std::uint32_t want = components == 1 ? expected[p] * 0x010101u
                                           : (expected[p * 3] << 16 | expected[p * 3 + 1] << 8 |
                                              expected[p * 3 + 2]);
      ASSERT_EQ(ReadBasicImagePixelARGB(&image, p % 16, p / 16), want) << components << " " << p;
    }
    FreeBasicImage(&image);
  }
  BasicImage image{};
  // CMYK pictures load as colour (their colours: picture_roads_test).
  Bytes cmyk(16 * 8 * 4, 0x40);
  // A four-component JPEG comes out as three bytes per pixel.
  ASSERT_EQ(RunLoader(LoadJpegPicture, MakeJpeg(16, 8, 4, cmyk), &image), 0);
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.height, 8);
  EXPECT_EQ(image.format.bytesPerPixel, 3);
  FreeBasicImage(&image);
}

TEST(PictureLoaders, DdsDxtAndMipMaps) {
  DdsPicture dxt3;
  dxt3.fourCc = "DXT3";
  dxt3.width = 64;
  dxt3.height = 64;
  dxt3.data = Bytes(4096, 0x11);
  BasicImage image{};
  // 64 × 64 is 16 × 16 blocks of 16 bytes, 4096 bytes in all. These stay compressed, so the pitch
  // is 0 and the size is read from the block count.
  ASSERT_EQ(RunLoader(LoadDdsPicture, MakeDds(dxt3), &image), 0);
  EXPECT_EQ(image.format.dataKind, kColorDataDxt3);
  EXPECT_EQ(image.format.bitDepth, 8);
  EXPECT_EQ(image.pitch, 0);
  EXPECT_EQ(ComputeBasicImageByteSize(&image), 4096);
  FreeBasicImage(&image);
  // With 4095 bytes the last block is incomplete, and the file is refused.
  dxt3.data.resize(4095);  // one byte short
  EXPECT_NE(RunLoader(LoadDdsPicture, MakeDds(dxt3), &image), 0);

  // A 6x6 DXT1 picture with its mip chain (4 + 1 + 1 blocks).
  DdsPicture mips;
  mips.width = 6;
  mips.height = 6;
  mips.flags |= 0x20000;
  mips.caps |= 0x400008;
  mips.mipCount = 3;
  // The 6 × 6 top level needs 2 × 2 blocks, and the 3 × 3 and 1 × 1 levels need one block each.
  // Six 8-byte blocks make 48 bytes.
  mips.data = Bytes(48, 0);
  ASSERT_EQ(RunLoader(LoadDdsPicture, MakeDds(mips), &image), 0);
  EXPECT_EQ(image.mipCount, 3);
  EXPECT_EQ(ComputeBasicImageByteSize(&image), 48);
  FreeBasicImage(&image);
  // Without both the mip-map and the complex caps the count is ignored.
  for (std::uint32_t caps : {0x1000u, 0x401000u, 0x1008u}) {
    // Each value leaves out at least one of the two caps that the 0x400008 case sets.
    mips.caps = caps;
    ASSERT_EQ(RunLoader(LoadDdsPicture, MakeDds(mips), &image), 0);
    EXPECT_EQ(image.mipCount, 0) << std::hex << caps;
    FreeBasicImage(&image);
  }

  // Mirroring decodes the blocks first.
  DdsPicture solid;
  solid.width = 4;
  solid.height = 4;
  // c0 = 0xF800 is red and c1 = 0x001F is blue. Rows 0 to 2 use index 0. Row 3's 0x55 sets index 1
  // for every pixel, so the mirrored picture is red at the top left and blue at the bottom left.
  solid.data = Rows({0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x55});  // row 3 uses c1
  ASSERT_EQ(LoadFromMemory(MakeDds(solid), &image, 1), 0);
  EXPECT_EQ(image.format.dataKind, kColorDataPlain);
  // Decoded DXT colour expands red 31 to 0xFF with full alpha, not the 0xF8 of the plain 5-6-5
  // pixels above.
  EXPECT_EQ(ReadBasicImagePixelARGB(&image, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(ReadBasicImagePixelARGB(&image, 0, 3), 0xFF0000FFu);
  FreeBasicImage(&image);
}

TEST(PictureLoaders, MirrorAndDib) {
  Bytes png = MakePng({3, 1, PNG_COLOR_TYPE_RGB, 8, Rows({1, 1, 1, 2, 2, 2, 3, 3, 3})});
  BasicImage image{};
  // The mirror argument reverses each row, so 1, 2, 3 comes out as 3, 2, 1.
  ASSERT_EQ(LoadFromMemory(png, &image, 1), 0);
  EXPECT_EQ(Argb(image), (V{0x030303, 0x020202, 0x010101}));
  FreeBasicImage(&image);

  void* info = nullptr;
  void* bits = nullptr;
  // Here the pixels go to a separate info header and a bits buffer that the caller frees with
  // FreeMemory, not into image.
  ASSERT_EQ(LoadPictureCore(nullptr, png.data(), static_cast<int>(png.size()), 1, 1, 0, &image,
                            &info, &bits),
            0);
  EXPECT_EQ(image.pixels, nullptr);  // the caller owns the bits
  const auto* header = static_cast<const std::uint8_t*>(info);
  // Byte 14 of a DIB info header is the bit count, and 24 means three bytes per pixel.
  EXPECT_EQ(header[14], 24);
  // At 3 bytes per pixel, byte 6 starts the third pixel. Its value 3 comes from the third source
  // pixel, so this copy is not mirrored.
  EXPECT_EQ(static_cast<const std::uint8_t*>(bits)[6], 3);
  FreeMemory(bits);
  FreeMemory(info);
}

TEST(PictureLoaders, AlphaFromMemory) {
  Bytes colour = MakePng({1, 1, PNG_COLOR_TYPE_RGB, 8, Rows({1, 2, 3})});
  Bytes alpha = MakePng({1, 1, PNG_COLOR_TYPE_GRAY, 8, Rows({0x80})});
  BasicImage image{}, alphaImage{};
  EXPECT_EQ(LoadPictureWithAlpha(nullptr, colour.data(), static_cast<int>(colour.size()), 1,
                                 alpha.data(), static_cast<int>(alpha.size()), kAlphaFromMemory,
                                 &image, &alphaImage, 0),
            0);
  // The alpha picture is loaded as an image of its own, and its 0x80 grey reads back as 0x808080.
  EXPECT_EQ(ReadBasicImagePixelARGB(&alphaImage, 0, 0), 0x808080u);
  FreeBasicImage(&image);
  FreeBasicImage(&alphaImage);
  // No alpha data gives 1: the colour picture loads, and the alpha image stays empty.
  EXPECT_EQ(LoadPictureWithAlpha(nullptr, colour.data(), static_cast<int>(colour.size()), 1,
                                 nullptr, 0, kAlphaFromMemory, &image, &alphaImage, 0),
            1);
  EXPECT_EQ(alphaImage.pixels, nullptr);
  FreeBasicImage(&image);
  // The same data under the mode value 7 also gives 1, and the alpha is not loaded.
  EXPECT_EQ(LoadPictureWithAlpha(nullptr, colour.data(), static_cast<int>(colour.size()), 1,
                                 alpha.data(), static_cast<int>(alpha.size()), 7, &image,
                                 &alphaImage, 0),
            1);
  FreeBasicImage(&image);
  // Only 4 bytes of a PNG cannot be decoded, so the call fails outright with -1.
  EXPECT_EQ(LoadPictureWithAlpha(nullptr, alpha.data(), 4, 1, nullptr, 0, kAlphaFromMemory, &image,
                                 &alphaImage, 0),
            -1);
}

TEST(PictureLoaders, AlphaFileNames) {
  struct Case {
    const char* source;
    const char* alpha;
  };
  // "_a" goes before the last dot of the final name component only. "data.old\\pic" has no dot
  // after its last backslash, so "_a" goes after the directory's base name, giving
  // "data_a.old\\pic". A name without any dot gets "_a" at its end.
  const Case cases[] = {
      {"graph\\ball.png", "graph\\ball_a.png"},
      {"data.old\\pic", "data_a.old\\pic"},
      {"pic", "pic_a"},
      {"a.b.c", "a.b_a.c"},
      {"\x83\x5C.bmp", "\x83\x5C_a.bmp"},  // a double-byte character ending in 0x5C
  };
  char out[kAlphaFileNameBytes];
  for (const Case& c : cases) {
    ASSERT_EQ(MakeAlphaFileName(c.source, out), 0) << c.source;
    EXPECT_STREQ(out, c.alpha);
  }
  std::string longName(257, 'x');
  // 257 characters plus "_a" is 259 bytes, which still fits with its terminator.
  EXPECT_EQ(MakeAlphaFileName(longName.c_str(), out), 0);  // 259 bytes and the terminator
  longName += ".png";
  // 261 characters plus "_a" does not fit. The call fails and leaves out empty rather than holding
  // a cut name.
  EXPECT_EQ(MakeAlphaFileName(longName.c_str(), out), -1);
  EXPECT_STREQ(out, "");
}

// Headers that lie about sizes, depths and offsets are refused cleanly.
TEST(PictureLoaders, HostileHeadersAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  BmpPicture bmp;
  bmp.width = 2;
  bmp.height = 2;
  bmp.pixels = Bytes(16, 7);
  // Overwrites one 32-bit little-endian header field of an otherwise valid 2 × 2 24-bit BMP, whose
  // 16 pixel bytes are two padded 8-byte rows.
  auto bmpWith = [&](size_t at, std::uint32_t value) {
    Bytes b = MakeBmp(bmp);
    Set32(b, at, value);
    return b;
  };
  // In the standard BMP layout, offset 18 is the width, 22 the height, 10 the pixel data offset,
  // 14 the info header size, 28 the bit count and 30 the compression.
  cases.push_back({"bmp width 0", bmpWith(18, 0)});
  cases.push_back({"bmp negative width", bmpWith(18, 0xFFFFFFFF)});
  cases.push_back({"bmp height INT_MIN", bmpWith(22, 0x80000000)});
  cases.push_back({"bmp huge width", bmpWith(18, 0x40000000)});
  // A height of 3 asks for 24 bytes of rows where only 16 are present.
  cases.push_back({"bmp rows missing", bmpWith(22, 3)});
  cases.push_back({"bmp offset past the end", bmpWith(10, 5000)});
  cases.push_back({"bmp offset negative", bmpWith(10, 0xFFFFFFF0)});
  cases.push_back({"bmp header size 12", bmpWith(14, 12)});
  cases.push_back({"bmp header size huge", bmpWith(14, 100000)});
  Bytes badBits = MakeBmp(bmp);
  badBits[28] = 7;
  cases.push_back({"bmp 7 bits", badBits});
  cases.push_back({"bmp compression 4", bmpWith(30, 4)});
  Bytes truncated = MakeBmp(bmp);
  // 40 bytes keep the 14-byte file header but only 26 bytes of the 40-byte info header.
  truncated.resize(40);
  cases.push_back({"bmp truncated header", truncated});

  cases.push_back({"bgra negative width", MakeBgra(0x08080808, -2, 1, Bytes(8, 0))});
  cases.push_back({"bgra zero height", MakeBgra(0x08080808, 2, 0, Bytes(8, 0))});
  cases.push_back({"bgra huge", MakeBgra(0x08080808, 0x10000, 0x10000, Bytes(8, 0))});
  // Three 4-byte pixels need 12 bytes and only 8 are given.
  cases.push_back({"bgra short data", MakeBgra(0x08080808, 3, 1, Bytes(8, 0))});
  // One pixel with 16-bit channels needs 8 bytes and only 7 are given.
  cases.push_back({"bgra short 16-bit data", MakeBgra(0x10101010, 1, 1, Bytes(7, 0))});
  cases.push_back({"bgra channel bits", MakeBgra(0x08080800, 1, 1, Bytes(4, 0))});

  TgaPicture tga;
  tga.width = 2;
  tga.height = 1;
  tga.data = Bytes(6, 1);
  auto tgaWith = [&](auto change) {
    TgaPicture t = tga;
    change(t);
    return MakeTga(t);
  };
  // One column past 8192, the size used by the rle bomb below.
  cases.push_back({"tga width 8193", tgaWith([](TgaPicture& t) { t.width = 8193; })});
  cases.push_back({"tga type 3", tgaWith([](TgaPicture& t) { t.type = 3; t.pixelBits = 8; })});
  cases.push_back({"tga depth 15", tgaWith([](TgaPicture& t) { t.pixelBits = 15; })});
  cases.push_back({"tga data short", tgaWith([](TgaPicture& t) { t.data.resize(5); })});
  cases.push_back({"tga mapped 16-bit indexes", tgaWith([](TgaPicture& t) {
                     t.type = 1; t.mapType = 1; t.mapLength = 2; t.mapEntryBits = 24;
                     t.map = Bytes(6, 0); t.pixelBits = 16; t.data = Bytes(4, 0);
                   })});
  cases.push_back({"tga mapped without a map", tgaWith([](TgaPicture& t) {
                     t.type = 1; t.pixelBits = 8; t.mapEntryBits = 24; t.data = Bytes(2, 0);
                   })});
  // 0xFF is one run packet of 128 pixels, against 8192 × 8192 pixels announced, so the data runs
  // out long before the picture is filled.
  cases.push_back({"tga rle bomb", tgaWith([](TgaPicture& t) {
                     t.type = 10; t.width = 8192; t.height = 8192; t.data = Rows({0xFF, 1, 2, 3});
                   })});
  Bytes tgaOrigin = MakeTga(tga);
  // Offset 8 of a TGA header is the x origin.
  tgaOrigin[8] = 1;
  cases.push_back({"tga x origin 1", tgaOrigin});

  DdsPicture dds;
  dds.data = Bytes(8, 0);
  auto ddsWith = [&](auto change) {
    DdsPicture d = dds;
    change(d);
    return MakeDds(d);
  };
  cases.push_back({"dds luminance", ddsWith([](DdsPicture& d) { d.pfFlags = 0x20000; d.bitCount = 8; })});
  cases.push_back({"dds unknown fourcc", ddsWith([](DdsPicture& d) { d.fourCc = "ATI2"; })});
  cases.push_back({"dds width 0", ddsWith([](DdsPicture& d) { d.width = 0; })});
  cases.push_back({"dds huge", ddsWith([](DdsPicture& d) { d.width = 1 << 20; })});
  // The fourth byte of the four-byte magic at the start of the file is changed.
  cases.push_back({"dds magic", [&] { Bytes b = MakeDds(dds); b[3] = 'X'; return b; }()});
  // flags 0x8 makes the header's pitch count, and 8 bytes is less than a 32-bit row of this width
  // needs.
  cases.push_back({"dds pitch too small", ddsWith([](DdsPicture& d) {
                     d.pfFlags = 0x40; d.fourCc = "\0\0\0\0"; d.bitCount = 32; d.flags |= 0x8;
                     d.pitch = 8; d.masks[0] = 0xFF0000; d.data = Bytes(64, 0);
                   })});
  cases.push_back({"dds bit count 0", ddsWith([](DdsPicture& d) {
                     d.pfFlags = 0x40; d.fourCc = "\0\0\0\0"; d.bitCount = 0; d.data = Bytes(64, 0);
                   })});
  cases.push_back({"dds endless mips", ddsWith([](DdsPicture& d) {
                     d.flags |= 0x20000; d.caps |= 0x400008; d.mipCount = 0x7FFFFFFF;
                   })});
  cases.push_back({"dds truncated header", [&] { Bytes b = MakeDds(dds); b.resize(60); return b; }()});

  Bytes png = MakePng({4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 9)});
  cases.push_back({"png truncated", Bytes(png.begin(), png.begin() + png.size() / 2)});
  Bytes pngBig = png;
  // Offset 16 is the IHDR width: 8 signature bytes, then the chunk's 4-byte length and 4-byte
  // type.
  Set32(pngBig, 16, 0x00400000);  // width in IHDR (big-endian field, any big value)
  cases.push_back({"png bad IHDR", pngBig});

  Bytes jpeg = MakeJpeg(8, 8, 3, Bytes(192, 100));
  // 20 bytes hold only the start of the headers, with no scan data.
  cases.push_back({"jpeg header only", Bytes(jpeg.begin(), jpeg.begin() + 20)});

  // Every case must fail with -1 and leave no pixels behind.
  for (const Case& c : cases) {
    BasicImage image{};
    EXPECT_EQ(LoadFromMemory(c.file, &image), -1) << c.name;
    EXPECT_EQ(image.pixels, nullptr) << c.name;
  }
}

}  // namespace

namespace {

// Gives each test its own temporary directory, so file names such as ball.png cannot clash between
// runs.
class PictureFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory name afterwards.
  void SetUp() override {
    char pattern[] = "/tmp/tarvo_pictures_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // rmdir only removes an empty directory, so every file written through Write is recorded and
  // deleted first.
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  // Writes data to name inside the test directory and returns the full path.
  std::string Write(const std::string& name, const Bytes& data) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(PictureFiles, ColourAndAlphaPictures) {
  // The colour picture alone, with no ball_a.png next to it yet.
  std::string colour = Write("ball.png", MakePng({2, 1, PNG_COLOR_TYPE_RGB, 8, Rows({1, 2, 3, 4, 5, 6})}));
  BasicImage image{}, alpha{};
  // No "_a" file: only the colour picture.
  EXPECT_EQ(LoadPictureWithAlpha(colour.c_str(), nullptr, 0, 0, nullptr, 0, kAlphaFromFile, &image,
                                 &alpha, 0),
            1);
  EXPECT_EQ(Argb(image), (V{0x010203, 0x040506}));
  EXPECT_EQ(alpha.pixels, nullptr);
  FreeBasicImage(&image);

  BmpPicture mask;
  mask.width = 2;
  mask.pixels = Rows({0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0});
  // The BMP bytes under a .png name load, so the alpha file's format comes from its content, not
  // its extension. Bytes 0, 0, 0 then 0xFF × 3 give black then white, padded to 8 bytes.
  Write("ball_a.png", MakeBmp(mask));  // any format will do for the alpha picture
  EXPECT_EQ(LoadPictureWithAlpha(colour.c_str(), nullptr, 0, 0, nullptr, 0, kAlphaFromFile, &image,
                                 &alpha, 0),
            0);
  EXPECT_EQ(Argb(alpha), (V{0x000000, 0xFFFFFF}));
  FreeBasicImage(&image);
  FreeBasicImage(&alpha);

  // none.png is never written, so loading it fails with -1, unlike a missing alpha file, which
  // gives 1.
  std::string missing = dir_ + "/none.png";
  EXPECT_EQ(LoadPictureWithAlpha(missing.c_str(), nullptr, 0, 0, nullptr, 0, kAlphaFromFile, &image,
                                 &alpha, 0),
            -1);
  // Three bytes match no format, so loading from a path fails the same way loading from memory
  // does.
  Write("junk.bin", Rows({1, 2, 3}));
  EXPECT_EQ(LoadPictureToBasicImage((dir_ + "/junk.bin").c_str(), nullptr, 0, 0, &image, 0), -1);
}

}  // namespace
