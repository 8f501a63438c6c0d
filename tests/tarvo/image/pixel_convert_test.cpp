/*
 * Tests pixel-format conversion and the basic image operations built on it. Row and Values turn
 * integer pixel values into little-endian byte rows and back. ConvertRow wraps ConvertPixelRect on
 * a one-row rectangle, so each case compares plain numbers. Image and ImageValues do the same for
 * whole BasicImages, honouring their pitch. The cases cover the fixed and general conversion
 * paths, colour keys and other flags, alpha pictures, palettes, dithering, rectangle copy and
 * scaling, flips, DIB export and full 16-bit round trips.
 */
#include "tarvo/image/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tarvo/core/geometry.h"
#include "tarvo/core/memory.h"

namespace {

// A zero alpha mask gives a format without alpha; the depth is passed through as given.
ColorFormat Masks(int depth, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  ColorFormat f{};
  InitColorFormatFromMasks(&f, depth, r, g, b, a);
  return f;
}
const ColorFormat k565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
const ColorFormat kX555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
const ColorFormat kA555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
const ColorFormat kRgb24 = Masks(24, 0xFF0000, 0xFF00, 0xFF, 0);
const ColorFormat kXrgb = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
const ColorFormat kArgb = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);

// A row of pixels of one format, as raw bytes.
std::vector<std::uint8_t> Row(const ColorFormat& f, const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v : values)
    for (int i = 0; i < f.bytesPerPixel; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return bytes;
}

std::vector<std::uint32_t> Values(const ColorFormat& f, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> out;
  // Stops once a whole pixel no longer fits, so trailing partial bytes are ignored.
  for (size_t p = 0; p + f.bytesPerPixel <= bytes.size(); p += f.bytesPerPixel) {
    std::uint32_t v = 0;
    // Rebuilds each value from its bytes, least significant first, matching Row's layout.
    for (int i = 0; i < f.bytesPerPixel; ++i) v |= std::uint32_t{bytes[p + i]} << (8 * i);
    out.push_back(v);
  }
  return out;
}

// Each field feeds the flag of the same name in ConvertPixelRect's trailing arguments, in call
// order; zero leaves that option off.
struct Options {
  int mirror = 0, transToAlpha = 0;
  std::uint32_t transColor = 0;
  int dither = 0, zeroColor = 0, redToAlpha = 0, skip = 0, remap = 0;
};

// Converts one row; `dstInit` is what the destination held before.
std::vector<std::uint32_t> ConvertRow(const ColorFormat& dst, const ColorFormat& src,
                                      const std::vector<std::uint32_t>& pixels,
                                      const Options& o = {}, std::uint32_t dstInit = 0,
                                      int* result = nullptr) {
  std::vector<std::uint8_t> in = Row(src, pixels);
  // The destination is prefilled with dstInit in every pixel, so skip tests can tell kept pixels
  // from written ones.
  std::vector<std::uint8_t> out = Row(dst, std::vector<std::uint32_t>(pixels.size(), dstInit));
  // IntRect is left, top, right, bottom: this covers the whole row, one pixel high.
  IntRect rect{0, 0, static_cast<int>(pixels.size()), 1};
  // The three arguments after the source format pass no alpha picture; AlphaPictureSuppliesAlpha
  // fills those slots instead.
  int r = ConvertPixelRect(out.data(), static_cast<int>(out.size()), &dst, in.data(),
                           static_cast<int>(in.size()), &src, nullptr, 0, nullptr, 0, 0, &rect,
                           o.mirror, o.transToAlpha, o.transColor, o.dither, o.zeroColor,
                           o.redToAlpha, o.skip, o.remap);
  // The raw return value is optional; Palettes reads it to check the highest index reported.
  if (result) *result = r;
  return Values(dst, out);
}

using V = std::vector<std::uint32_t>;

TEST(ConvertPixelRect, FixedAndGeneralConversions) {
  struct Case {
    const char* name;
    ColorFormat dst, src;
    V in, out;
  };
  // The fixed paths shift without widening low bits: 565 white has red 31 and green 63, and 31 <<
  // 3 = 0xF8, 63 << 2 = 0xFC. The general rule instead turns 565 white into 0xFFFFFFFF. In "5-bit
  // 16", red is 0x8000 >> 11 = 16, and 16 × 255 / 31 = 131.6, expected as 0x83. For ARGB8 to A555,
  // only alpha's top bit survives: 0x80 gives the set bit and 0x7F a clear one.
  const Case cases[] = {
      // Fixed conversions.
      {"565 to XRGB8 keeps byte 3 zero", kXrgb, k565, {0xFFFF, 0x8010}, {0x00F8FCF8, 0x00800080}},
      {"565 to RGB24", kRgb24, k565, {0xF81F}, {0xF800F8}},
      {"565 to X555", kX555, k565, {0xFFFF, 0x07E0}, {0x7FFF, 0x03E0}},
      {"X555 to 565", k565, kX555, {0x7FFF, 0x0021}, {0xFFFF, 0x0061}},
      {"RGB24 to 565", k565, kRgb24, {0xFFFFFF, 0x10FF08}, {0xFFFF, 0x17E1}},
      {"RGB24 to X555", kX555, kRgb24, {0x000000, 0xFF0000}, {0x8000, 0xFC00}},
      {"RGB24 to ARGB8", kArgb, kRgb24, {0x123456}, {0xFF123456}},
      {"XRGB8 to 565", k565, kXrgb, {0xAAFFFFFF, 0x00080408}, {0xFFFF, 0x0821}},
      // General rule: channels widen by 2^(d-s) - 1 / (2^s - 1) steps.
      {"565 white to ARGB8", kArgb, k565, {0xFFFF}, {0xFFFFFFFF}},
      {"5-bit 16 and 6-bit 63", kArgb, k565, {0x8000 | 0x07E0 | 31}, {0xFF83FFFF}},
      {"ARGB8 to A555", kA555, kArgb, {0x80FF0000, 0x7F00FF00}, {0xFC00, 0x03E0}},
      {"A555 to ARGB8", kArgb, kA555, {0x8000 | 0x4210}, {0xFF838383}},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertRow(c.dst, c.src, c.in), c.out) << c.name;
}

TEST(ConvertPixelRect, EmptyRectangleWritesNothing) {
  std::uint32_t dst = 0x11111111, src = 0x22222222;
  // Left and right are both 3, so the rectangle has no width; the call returns -1 and leaves dst
  // as it was.
  IntRect rect{3, 0, 3, 1};
  EXPECT_EQ(ConvertPixelRect(&dst, 4, &kArgb, &src, 4, &kXrgb, nullptr, 0, nullptr, 0, 0, &rect, 0,
                             0, 0, 0, 0, 0, 0, 0),
            -1);
  EXPECT_EQ(dst, 0x11111111u);
}

TEST(ConvertPixelRect, ColourKeysAndOptions) {
  Options skip;
  skip.skip = 1;
  skip.transColor = 0x1234;
  // Same-format copy: keyed pixels keep the destination's old value.
  EXPECT_EQ(ConvertRow(k565, k565, {0x1234, 0x4321}, skip, 0xAAAA), (V{0xAAAA, 0x4321}));
  // XRGB8 into ARGB8 with a key: the rest becomes opaque.
  skip.transColor = 0x00FF00FF;
  EXPECT_EQ(ConvertRow(kArgb, kXrgb, {0x00FF00FF, 0x00010203}, skip, 0x55),
            (V{0x55, 0xFF010203}));

  Options key;
  key.transToAlpha = 1;
  key.transColor = 0x00FF00FF;
  const V magentaRow = {0xFF00FF, 0x00FF00, 0xFF00FE};
  // Only an exact match loses its alpha: 0xFF00FE differs from the key in one bit and comes out
  // opaque.
  const V keyed = {0x00FF00FF, 0xFF00FF00, 0xFFFF00FE};
  EXPECT_EQ(ConvertRow(kArgb, kRgb24, magentaRow, key), keyed);  // fixed conversion
  key.dither = kDitherOrdered;                                    // forces the general rule
  EXPECT_EQ(ConvertRow(kArgb, kRgb24, magentaRow, key), keyed);
  key.dither = 0;
  // Same colour layout: the alpha bits alone change.
  EXPECT_EQ(ConvertRow(kArgb, kXrgb, {0xFF00FF, 0x00FF00}, key), (V{0x00FF00FF, 0xFF00FF00}));
  // 565 into A555: compared as 5-5-5 colours.
  EXPECT_EQ(ConvertRow(kA555, k565, {0xF81F, 0x07E0}, key), (V{0x7C1F, 0x83E0}));
  // A source with alpha of its own keeps it: the key is ignored.
  EXPECT_EQ(ConvertRow(kArgb, kArgb, {0x40FF00FF}, key), (V{0x40FF00FF}));

  Options mirror;
  mirror.mirror = 1;
  // Mirror reverses the pixel order within the row.
  EXPECT_EQ(ConvertRow(kXrgb, kXrgb, {1, 2, 3}, mirror), (V{3, 2, 1}));
  EXPECT_EQ(ConvertRow(kArgb, k565, {0xFFFF, 0x0000}, mirror), (V{0xFF000000, 0xFFFFFFFF}));

  Options red;
  red.redToAlpha = 1;
  // The source's red byte 0x80 becomes the alpha byte, and the colour is kept.
  EXPECT_EQ(ConvertRow(kArgb, kRgb24, {0x804020}, red), (V{0x80804020}));
  Options zero;
  zero.zeroColor = 1;
  // With zeroColor, the colour channels are cleared and the source alpha 0x7F stays.
  EXPECT_EQ(ConvertRow(kArgb, kArgb, {0x7F804020}, zero), (V{0x7F000000}));
}

TEST(ConvertPixelRect, AlphaPictureSuppliesAlpha) {
  ColorFormat gray{};
  InitColorFormatGray8(&gray);
  std::vector<std::uint8_t> colour = Row(kRgb24, {0x102030, 0x405060});
  // Gray8 alpha values for the two pixels: 0x00 gives full transparency, and 0xC0 becomes the
  // output alpha.
  std::vector<std::uint8_t> alpha = {0x00, 0xC0};
  std::uint32_t out[2] = {};
  IntRect rect{0, 0, 2, 1};
  ASSERT_EQ(ConvertPixelRect(out, 8, &kArgb, colour.data(), 6, &kRgb24, alpha.data(), 2, &gray, 0,
                             0, &rect, 0, 0, 0, 0, 0, 0, 0, 0),
            0);
  EXPECT_EQ(out[0], 0x00102030u);
  EXPECT_EQ(out[1], 0xC0405060u);
  // Into a one-bit alpha the alpha picture's red is narrowed (scaling on).
  std::uint16_t narrow[2] = {};
  ASSERT_EQ(ConvertPixelRect(narrow, 4, &kA555, colour.data(), 6, &kRgb24, alpha.data(), 2, &gray,
                             0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0),
            0);
  // Colour channels narrow by dropping 3 bits, and the alpha picture's 0x00 leaves the one-bit
  // alpha clear.
  EXPECT_EQ(narrow[0], 0x0000 | (0x10 >> 3) << 10 | (0x20 >> 3) << 5 | (0x30 >> 3));
  // 0xC0 has its top bit set, so the one-bit alpha is set.
  EXPECT_EQ(narrow[1] & 0x8000, 0x8000);
}

TEST(ConvertPixelRect, Palettes) {
  ColorFormat pal{};
  InitColorFormatGray8(&pal);
  int result = 0;
  std::vector<std::uint32_t> indexes = {3, 7, 0, 5};
  EXPECT_EQ(ConvertRow(pal, pal, indexes, {}, 0, &result), indexes);
  // Same-format palette copies report the highest index written (7), not 0.
  EXPECT_EQ(result, 7);  // a plain index copy reports the highest index

  // Remapping into a palette of other colours picks the nearest entry.
  ColorFormat inverted = pal;
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) inverted.palette[i * 4 + c] = static_cast<std::uint8_t>(255 - i);
  Options remap;
  remap.remap = 1;
  // Index 10 is grey 10 in the source, and grey 10 is entry 245 of the inverted palette.
  EXPECT_EQ(ConvertRow(inverted, pal, {0, 10, 255}, remap), (V{255, 245, 0}));

  // Colours into a palette are compared at 8-bit scale, whatever the width.
  EXPECT_EQ(ConvertRow(pal, k565, {0xFFFF, 0x8410}), (V{255, 130}));
  EXPECT_EQ(ConvertRow(pal, kXrgb, {0x00303030}), (V{0x30}));

  // Palette entries through the fixed conversions.
  ColorFormat colours{};
  InitColorFormatPalette8(&colours);
  // Every entry starts black, so entry 0 converts to 0 in each format.
  std::memset(colours.palette, 0, sizeof(colours.palette));
  // Byte 0 of an entry is blue and byte 2 is red, as the expected 0x1F and 0xF800 show.
  colours.palette[4] = 0xFF;       // entry 1: blue
  colours.palette[8 + 2] = 0xFF;   // entry 2: red
  EXPECT_EQ(ConvertRow(k565, colours, {0, 1, 2}), (V{0, 0x1F, 0xF800}));
  EXPECT_EQ(ConvertRow(kX555, colours, {2}), (V{0xFC00}));
  // Into XRGB8 from this palette, the top byte comes out as 0xFF.
  EXPECT_EQ(ConvertRow(kXrgb, colours, {1}), (V{0xFF0000FF}));
  Options key;
  key.transToAlpha = 1;
  key.transColor = 0x0000FF;
  // The blue entry matches the key and gets alpha 0; the red entry stays opaque.
  EXPECT_EQ(ConvertRow(kArgb, colours, {1, 2}, key), (V{0x000000FF, 0xFFFF0000}));
  EXPECT_EQ(ConvertRow(kA555, colours, {1, 2}, key), (V{0x001F, 0xFC00}));
}

TEST(ConvertPixelRect, Dithering) {
  // Grey 133 (0x85) into 5-6-5: red and blue drop 3 bits (5), green 2 (1).
  const V grey(4, 0x858585);
  auto pack = [](int r, int g, int b) { return static_cast<std::uint32_t>(r << 11 | g << 5 | b); };
  Options none;
  // Without dithering, channels truncate: 133 >> 3 = 16 and 133 >> 2 = 33.
  EXPECT_EQ(ConvertRow(k565, kXrgb, grey, none), V(4, pack(16, 33, 16)));
  // Ordered: thresholds for 3 dropped bits 0, 4, 1, 5 and for 2 bits 0, 2, 0, 2 in row 0.
  Options ordered;
  ordered.dither = kDitherOrdered;
  // A channel steps up when its dropped remainder exceeds the pixel's threshold. For red,
  // remainder 5 beats 0, 4 and 1 but not 5. For green, remainder 1 beats only the thresholds of 0.
  EXPECT_EQ(ConvertRow(k565, kXrgb, grey, ordered),
            (V{pack(17, 34, 17), pack(17, 33, 17), pack(17, 34, 17), pack(16, 33, 16)}));
  // Running error: sums 5, 10 -> 2, 7, 12 -> 4 and 1, 2, 3, 4 -> 0.
  Options running;
  running.dither = kDitherRunning;
  // Remainders accumulate along the row and carry one step when the sum reaches 8 for red or 4 for
  // green; the excess is kept for the next pixel.
  EXPECT_EQ(ConvertRow(k565, kXrgb, grey, running),
            (V{pack(16, 33, 16), pack(17, 33, 17), pack(16, 33, 16), pack(17, 34, 17)}));
  // A channel already at its top stays there.
  EXPECT_EQ(ConvertRow(k565, kXrgb, {0xFFFFFF}, ordered), (V{0xFFFF}));
}

BasicImage Image(const ColorFormat& f, int w, int h, const V& values) {
  BasicImage image{};
  EXPECT_EQ(AllocBasicImageWithFormat(w, h, &f, &image), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t v = values[y * w + x];
      for (int i = 0; i < f.bytesPerPixel; ++i)
        image.pixels[y * image.pitch + x * f.bytesPerPixel + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  return image;
}

V ImageValues(const BasicImage& image) {
  V out;
  int bpp = image.format.bytesPerPixel;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t v = 0;
      for (int i = 0; i < bpp; ++i) v |= std::uint32_t{image.pixels[y * image.pitch + x * bpp + i]} << (8 * i);
      out.push_back(v);
    }
  return out;
}

TEST(BasicImageOps, CopyClipsToBothImages) {
  BasicImage src = Image(kXrgb, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  BasicImage dst = Image(kXrgb, 2, 2, {0, 0, 0, 0});
  // Arguments are source left, top, right, bottom, then a destination offset. Source column -1
  // maps to destination column 0 but lies outside the source, so that column keeps its 0. Source
  // (0,1) = 4 lands at (1,0) and (0,2) = 7 at (1,1).
  EXPECT_EQ(CopyBasicImageRect(-1, 1, 3, 5, 0, 0, &src, &dst), 0);
  EXPECT_EQ(ImageValues(dst), (V{0, 4, 0, 7}));
  // Only source (2,2) = 9 falls inside the destination, at (0,0).
  EXPECT_EQ(CopyBasicImageRect(0, 0, 3, 3, -2, -2, &src, &dst), 0);
  EXPECT_EQ(ImageValues(dst), (V{9, 4, 0, 7}));
  // A rectangle starting right of the source copies nothing, yet still returns 0.
  EXPECT_EQ(CopyBasicImageRect(5, 0, 3, 3, 0, 0, &src, &dst), 0);
  EXPECT_EQ(ImageValues(dst), (V{9, 4, 0, 7}));
  FreeBasicImage(&src);
  FreeBasicImage(&dst);
}

TEST(BasicImageOps, Scaling) {
  BasicImage src = Image(kXrgb, 2, 2, {0x10, 0x20, 0x30, 0x40});
  BasicImage dst = Image(kXrgb, 4, 4, V(16, 0));
  EXPECT_EQ(ScaleBasicImageRect(0, 0, 2, 2, &src, 0, 0, 4, 4, &dst, 0), 0);
  // Nearest-neighbour doubling; the output's top byte comes out as 0xFF although the source's is
  // 0.
  EXPECT_EQ(ImageValues(dst), (V{0xFF000010, 0xFF000010, 0xFF000020, 0xFF000020,  //
                                 0xFF000010, 0xFF000010, 0xFF000020, 0xFF000020,  //
                                 0xFF000030, 0xFF000030, 0xFF000040, 0xFF000040,  //
                                 0xFF000030, 0xFF000030, 0xFF000040, 0xFF000040}));
  // Rejected in turn: past the right edge, zero width, a negative left, and zero height.
  const int bad[][4] = {{0, 0, 3, 2}, {1, 0, 1, 2}, {-1, 0, 2, 2}, {0, 2, 2, 2}};
  for (const auto& r : bad)
    EXPECT_EQ(ScaleBasicImageRect(r[0], r[1], r[2], r[3], &src, 0, 0, 4, 4, &dst, 0), -1);
  EXPECT_EQ(ScaleBasicImageRect(0, 0, 2, 2, &src, 0, 0, 5, 4, &dst, 0), -1);

  // A step that is no exact ratio is truncated: 2 to 6 steps 21845 (not
  // 21845.33), so column 3 lands at 65535 and still reads the first pixel.
  BasicImage pair = Image(kXrgb, 2, 1, {0x10, 0x20});
  BasicImage six = Image(kXrgb, 6, 1, V(6, 0));
  EXPECT_EQ(ScaleBasicImageRect(0, 0, 2, 1, &pair, 0, 0, 6, 1, &six, 0), 0);
  EXPECT_EQ(ImageValues(six), (V{0xFF000010, 0xFF000010, 0xFF000010, 0xFF000010, 0xFF000020, 0xFF000020}));
  FreeBasicImage(&pair);
  FreeBasicImage(&six);

  // Bilinear: neighbours past the edge repeat the edge pixel.
  BasicImage row = Image(kXrgb, 2, 1, {0, 200});
  BasicImage wide = Image(kXrgb, 3, 1, V(3, 0));
  EXPECT_EQ(ScaleBasicImageRect(0, 0, 2, 1, &row, 0, 0, 3, 1, &wide, 1), 0);
  // Byte 8 is the third pixel's blue; its source position falls just short of the second pixel,
  // hence 199 rather than 200.
  EXPECT_EQ(wide.pixels[8], 199);  // 200 x 65534 >> 16
  FreeBasicImage(&src);
  FreeBasicImage(&dst);
  FreeBasicImage(&row);
  FreeBasicImage(&wide);
}

TEST(BasicImageOps, HalfScale) {
  BasicImage src = Image(kArgb, 4, 2, {0x04000004, 0x08000008, 1, 1, 0x0C0000FF, 0x100000FF, 3, 4});
  std::uint32_t out[2] = {};
  EXPECT_EQ(HalfScaleImageRect(&kArgb, out, 8, src.pixels, src.pitch, 0, 0, 0, 0, 4, 2), 0);
  // Worked through: alpha 4 + 8 + 12 + 16 = 40 >> 2 = 0x0A, and blue 4 + 8 + 255 + 255 = 522 >> 2
  // = 0x82.
  EXPECT_EQ(out[0], 0x0A000082u);  // each channel summed and >> 2
  EXPECT_EQ(out[1], 0x00000002u);
  // A source one pixel wide averages pairs vertically.
  EXPECT_EQ(HalfScaleImageRect(&kArgb, out, 8, src.pixels, src.pitch, 0, 0, 0, 0, 1, 2), 0);
  // (4 + 255) / 2 = 129 = 0x81 for blue, and (4 + 12) / 2 = 8 for alpha.
  EXPECT_EQ(out[0], 0x08000081u);
  // An odd width other than 1 is refused with -1.
  EXPECT_EQ(HalfScaleImageRect(&kArgb, out, 8, src.pixels, src.pitch, 0, 0, 0, 0, 3, 2), -1);
  FreeBasicImage(&src);
}

TEST(BasicImageOps, ReadPixelAsArgb) {
  BasicImage a = Image(k565, 1, 1, {0xFFFF});
  // A format without alpha reads back with alpha 0, and channels are shifted without low-bit fill.
  EXPECT_EQ(ReadBasicImagePixelARGB(&a, 0, 0), 0x00F8FCF8u);
  BasicImage b = Image(kA555, 1, 1, {0x8000 | 0x001F});
  // The set one-bit alpha reads as 0x80, and blue 31 reads as 0xF8.
  EXPECT_EQ(ReadBasicImagePixelARGB(&b, 0, 0), 0x800000F8u);
  BasicImage empty{};
  // A zeroed image reads as 0 rather than failing.
  EXPECT_EQ(ReadBasicImagePixelARGB(&empty, 0, 0), 0u);
  FreeBasicImage(&a);
  FreeBasicImage(&b);
}

TEST(BasicImageOps, FlipsAndTurns) {
  BasicImage h = Image(kRgb24, 3, 1, {1, 2, 3});
  EXPECT_EQ(FlipBasicImageHorizontal(&h), 0);
  EXPECT_EQ(ImageValues(h), (V{3, 2, 1}));
  FreeBasicImage(&h);

  BasicImage two = Image(kXrgb, 2, 2, {1, 2, 3, 4});
  EXPECT_EQ(FlipBasicImageVertical(&two), 0);
  EXPECT_EQ(ImageValues(two), (V{4, 3, 2, 1}));
  FreeBasicImage(&two);
  // An odd height turns its middle row too.
  BasicImage three = Image(k565, 2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(FlipBasicImageVertical(&three), 0);
  EXPECT_EQ(ImageValues(three), (V{6, 5, 4, 3, 2, 1}));
  FreeBasicImage(&three);

  BasicImage empty{};
  EXPECT_EQ(FlipBasicImageHorizontal(&empty), -1);
  BasicImage dxt{};
  dxt.format.dataKind = kColorDataDxt1;
  // DXT1 data cannot be flipped row by row and is refused.
  EXPECT_EQ(FlipBasicImageVertical(&dxt), -1);
}

TEST(BasicImageOps, Dib) {
  unsigned char info[1068];
  void* bits = nullptr;
  ColorFormat gray{};
  InitColorFormatGray8(&gray);
  BasicImage pal = Image(gray, 4, 2, V(8, 9));
  // A result of 0 means bits points straight at the image's own pixels, and nothing is to be
  // freed.
  EXPECT_EQ(ConvertBasicImageToDib(&pal, info, &bits, 0, 0), 0);
  EXPECT_EQ(bits, pal.pixels);
  std::int32_t height;
  std::memcpy(&height, info + 8, 4);
  // The header's height at offset 8 is negative, marking rows stored top-down.
  EXPECT_EQ(height, -2);
  EXPECT_EQ(info[14], 8);
  EXPECT_EQ(info[40 + 4 * 9], 9);  // palette follows the header

  BasicImage argb = Image(kArgb, 2, 1, {0xFF010203, 0x00040506});
  // A result of 1 means a new 24-bit buffer is made: alpha is dropped and bytes run blue, green,
  // red. The caller frees it with FreeMemory.
  ASSERT_EQ(ConvertBasicImageToDib(&argb, info, &bits, 0, 0), 1);
  EXPECT_EQ(info[14], 24);
  const unsigned char* p = static_cast<unsigned char*>(bits);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3], p[4], p[5]}), (std::vector<int>{3, 2, 1, 6, 5, 4}));
  FreeMemory(bits);
  ASSERT_EQ(ConvertBasicImageToDib(&pal, info, &bits, 0, 1), 1);  // forced to 24 bits
  // With the last argument set, the grey palette image is expanded; byte 5 is the second pixel's
  // red, grey 9.
  EXPECT_EQ(static_cast<unsigned char*>(bits)[5], 9);
  FreeMemory(bits);
  FreeBasicImage(&pal);
  FreeBasicImage(&argb);
}

}  // namespace

namespace {

// Every 16-bit value survives a trip through each wider format and back.
TEST(ConvertPixelRect, RoundTripsThroughWiderFormats) {
  const ColorFormat narrow[] = {k565, kX555, kA555};
  const ColorFormat wide[] = {kXrgb, kArgb, kRgb24};
  V all(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) all[v] = v;
  for (const ColorFormat& n : narrow) {
    for (const ColorFormat& w : wide) {
      V back = ConvertRow(n, w, ConvertRow(w, n, all));
      for (std::uint32_t v = 0; v < 65536; ++v) {
        // Unused bits come back set; a one-bit alpha comes back opaque from a
        // format without alpha.
        std::uint32_t want = v | n.unusedMask;
        // A format without alpha makes A555's alpha bit opaque on the way back, whatever v held.
        if (n.alphaMask == 0x8000 && w.alphaMask == 0) want |= 0x8000;
        ASSERT_EQ(back[v], want) << std::hex << "value " << v << " narrow " << n.redMask
                                 << " wide depth " << std::dec << w.bitDepth << " alpha "
                                 << w.alphaMask;
      }
    }
  }
}

}  // namespace
