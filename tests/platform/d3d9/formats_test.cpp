// Pixel formats: every colour format round-trips the values it can hold,
// DXT blocks decode to their documented colours, and the 8-bit rounding
// helper is exact.
#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d9/formats.h"

namespace {

using platform::d3d9::DecodeBlocks;
using platform::d3d9::DecodeRow;
using platform::d3d9::EncodeBlocks;
using platform::d3d9::EncodeRow;

TEST(D3D9Formats, ColourFormatsRoundTripWhatTheyStore) {
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,  D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,
                               D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_R3G3B2, D3DFMT_A8R3G3B2, D3DFMT_A8,
                               D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A8B8G8R8, D3DFMT_A2R10G10B10,
                               D3DFMT_A16B16G16R16, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F};
  for (D3DFORMAT f : formats) {
    // Decode every stored byte pattern of a few seeds, encode, decode again:
    // the second decode must equal the first (what is stored survives).
    std::uint8_t stored[16 * 64];
    for (int i = 0; i < 16 * 64; ++i) stored[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::uint32_t first[64], second[64];
    std::uint8_t again[16 * 64];
    DecodeRow(f, stored, first, 64);
    EncodeRow(f, first, again, 64);
    DecodeRow(f, again, second, 64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(first[i], second[i]) << "format " << f << " pixel " << i;
  }
}

TEST(D3D9Formats, SixteenBitExpansionUsesTheFullRange) {
  std::uint16_t white = 0xffff, black = 0;
  std::uint32_t out[2];
  DecodeRow(D3DFMT_R5G6B5, reinterpret_cast<std::uint8_t*>(&white), &out[0], 1);
  DecodeRow(D3DFMT_R5G6B5, reinterpret_cast<std::uint8_t*>(&black), &out[1], 1);
  EXPECT_EQ(out[0], 0xffffffffu);
  EXPECT_EQ(out[1], 0xff000000u);
}

// The 16-bit colour formats decode eight texels at a time where a row has
// them: every texel value, at every place in rows of every length up to 19,
// decodes as the rounded expansion of its fields, round(v * 255 / max).
TEST(D3D9Formats, SixteenBitRowsDecodeEveryValueByRounding) {
  auto expand = [](unsigned v, unsigned max) { return (v * 255 + max / 2) / max; };
  auto reference = [&](D3DFORMAT f, unsigned c) -> std::uint32_t {
    if (f == D3DFMT_R5G6B5)
      return 0xff000000u | expand(c >> 11, 31) << 16 | expand((c >> 5) & 63, 63) << 8 | expand(c & 31, 31);
    const std::uint32_t a = (f == D3DFMT_X1R5G5B5 || (c >> 15)) ? 0xff000000u : 0u;
    return a | expand((c >> 10) & 31, 31) << 16 | expand((c >> 5) & 31, 31) << 8 | expand(c & 31, 31);
  };
  std::vector<std::uint16_t> all(65536 + 19);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i * 40503u);  // every value once
  std::vector<std::uint32_t> out(all.size());
  for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5}) {
    DecodeRow(f, reinterpret_cast<const std::uint8_t*>(all.data()), out.data(), static_cast<int>(all.size()));
    for (std::size_t i = 0; i < all.size(); ++i)
      ASSERT_EQ(out[i], reference(f, all[i])) << "format " << f << " value " << all[i];
    for (int n = 1; n <= 19; ++n)
      for (int at = 0; at < 3; ++at) {
        std::uint32_t row[20] = {};
        DecodeRow(f, reinterpret_cast<const std::uint8_t*>(all.data() + 1000 * at + n), row, n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(row[i], reference(f, all[1000 * at + n + i])) << "format " << f << " n " << n;
        EXPECT_EQ(row[n], 0u) << "format " << f << " wrote past " << n;
      }
    // Rectangles of every width up to 19 (rows read 40 texels apart, written
    // 24 apart) give each row's decode and leave the pixels between alone.
    for (int w = 1; w <= 19; ++w) {
      std::vector<std::uint32_t> rect(24 * 5, 0xdeadbeefu), expected(24 * 5, 0xdeadbeefu);
      platform::d3d9::DecodeRect(f, reinterpret_cast<const std::uint8_t*>(all.data() + 7 * w), 80, rect.data(), 24,
                                 w, 5);
      for (int y = 0; y < 5; ++y)
        DecodeRow(f, reinterpret_cast<const std::uint8_t*>(all.data() + 7 * w + 40 * y), expected.data() + 24 * y, w);
      EXPECT_EQ(rect, expected) << "format " << f << " width " << w;
    }
  }
}

TEST(D3D9Formats, DxtBlocksDecodeAndFlatBlocksEncodeExactly) {
  // DXT1 with c0 > c1: four colours; index 1 of every pixel selects c1.
  std::uint8_t block[8] = {0x00, 0xf8, 0x1f, 0x00, 0x55, 0x55, 0x55, 0x55};  // red, blue
  std::uint32_t px[16];
  DecodeBlocks(D3DFMT_DXT1, block, 8, 4, 4, px, 4);
  for (std::uint32_t p : px) EXPECT_EQ(p, 0xff0000ffu);
  // c0 <= c1: index 3 is transparent black.
  std::uint8_t punch[8] = {0x1f, 0x00, 0x00, 0xf8, 0xff, 0xff, 0xff, 0xff};
  DecodeBlocks(D3DFMT_DXT1, punch, 8, 4, 4, px, 4);
  EXPECT_EQ(px[0], 0u);
  // Flat colours survive DXT5 encoding, alpha included.
  std::uint32_t flat[16];
  for (auto& f : flat) f = 0x80ff0000u;
  std::uint8_t enc[16];
  EncodeBlocks(D3DFMT_DXT5, flat, 4, 4, 4, enc, 16);
  DecodeBlocks(D3DFMT_DXT5, enc, 16, 4, 4, px, 4);
  for (std::uint32_t p : px) EXPECT_EQ(p, 0x80ff0000u);
}

TEST(D3D9Formats, Mul255RoundsExactly) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) ASSERT_EQ(platform::d3d9::Mul255(a, b), (2 * a * b + 255) / 510) << a << "*" << b;
}

}  // namespace
