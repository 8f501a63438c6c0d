// Test pictures: PNGs written byte by byte (chunks, filter bytes, Adam7
// passes, deflate through zlib alone) from samples the test chooses, and
// the pixels they hold worked out from those samples, with no PNG library
// on either side.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

// Ancillary chunks a sample PNG may carry.
enum PngExtra : unsigned {
  kPngGamma = 1,        // gAMA of 1.0 (the farthest from what a viewer assumes)
  kPngSrgb = 2,         // sRGB
  kPngIccp = 4,         // iCCP with a small profile
  kPngChrm = 8,         // cHRM of the usual primaries
  kPngTransparency = 16,  // tRNS (palette: some entries; grey and RGB: one colour)
  kPngGammaLow = 32,    // gAMA of 1/2.2
};

struct SamplePng {
  std::vector<std::uint8_t> file;
  // What the file holds, as 0xAARRGGBB words top-down: 16-bit samples by
  // their high byte, grey below 8 bits widened, palette entries looked up,
  // the transparency chunk as alpha, alpha 255 where there is none.
  std::vector<std::uint32_t> argb;
  bool alpha = false;  // the picture has alpha of its own or a tRNS chunk
};

namespace png_samples_detail {

inline void Be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

inline void Chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  Be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t from = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

inline std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(size);
  compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  z.resize(size);
  return z;
}

// A sample of `bits` bits for pixel (x, y), channel ch.
inline unsigned Sample(unsigned seed, unsigned x, unsigned y, unsigned ch, unsigned bits) {
  std::uint32_t h = seed * 0x9E3779B1u ^ (x * 0x85EBCA77u) ^ (y * 0xC2B2AE3Du) ^ (ch * 0x27D4EB2Fu);
  h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
  return bits == 16 ? h & 0xFFFF : h & ((1u << bits) - 1);
}

}  // namespace png_samples_detail

// A `width` x `height` PNG of the given depth and colour type (0, 2, 3, 4,
// 6), plain or interlaced, with the extras of PngExtra.
inline SamplePng MakeSamplePng(unsigned width, unsigned height, unsigned depth, unsigned colourType, bool interlaced,
                               unsigned extras, unsigned seed = 1) {
  using namespace png_samples_detail;
  const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const bool transparency = (extras & kPngTransparency) != 0 && (colourType == 0 || colourType == 2 || colourType == 3);
  const unsigned maxSample = depth == 16 ? 0xFFFF : (1u << depth) - 1;
  // the samples, channel by channel, at the file's depth
  std::vector<unsigned> samples(std::size_t{width} * height * channels);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      for (unsigned ch = 0; ch < channels; ++ch)
        samples[(std::size_t{y} * width + x) * channels + ch] = Sample(seed, x, y, ch, depth);
  // A palette of every index the depth allows (at most 256), whose first
  // half has alpha in a tRNS chunk shorter than the palette.
  const unsigned entries = colourType == 3 ? 1u << depth : 0;
  std::vector<std::uint8_t> plte, trns;
  for (unsigned i = 0; i < entries; ++i)
    for (unsigned ch = 0; ch < 3; ++ch) plte.push_back(static_cast<std::uint8_t>(Sample(seed + 7, i, 0, ch, 8)));
  // The transparent colour of grey and RGB pictures is pixel (0, 0)'s; with
  // 16 bits the last pixel differs from it in the low byte only, and must
  // stay opaque.
  if (transparency) {
    if (colourType == 3) {
      for (unsigned i = 0; i < (entries + 1) / 2; ++i) trns.push_back(static_cast<std::uint8_t>(Sample(seed + 9, i, 0, 0, 8)));
    } else {
      for (unsigned ch = 0; ch < channels; ++ch) {
        trns.push_back(static_cast<std::uint8_t>(samples[ch] >> 8));
        trns.push_back(static_cast<std::uint8_t>(samples[ch]));
      }
      const std::size_t last = (std::size_t{width} * height - 1) * channels;
      if (depth == 16 && last != 0)
        for (unsigned ch = 0; ch < channels; ++ch) samples[last + ch] = samples[ch] ^ (ch == 0 ? 1u : 0u);
    }
  }

  // rows, filtered with filter 0 (None) or 1 (Sub) by turns
  const unsigned bitsPerPixel = channels * depth;
  const unsigned bytesPerPixel = (bitsPerPixel + 7) / 8;
  std::vector<std::uint8_t> raw;
  auto addRows = [&](unsigned x0, unsigned y0, unsigned dx, unsigned dy) {
    const unsigned w = width > x0 ? (width - x0 + dx - 1) / dx : 0, h = height > y0 ? (height - y0 + dy - 1) / dy : 0;
    if (w == 0 || h == 0) return;
    for (unsigned r = 0; r < h; ++r) {
      const unsigned y = y0 + r * dy;
      std::vector<std::uint8_t> row((std::size_t{w} * bitsPerPixel + 7) / 8, 0);
      for (unsigned c = 0; c < w; ++c) {
        const unsigned x = x0 + c * dx;
        for (unsigned ch = 0; ch < channels; ++ch) {
          const unsigned v = samples[(std::size_t{y} * width + x) * channels + ch];
          const std::size_t bit = (std::size_t{c} * channels + ch) * depth;
          if (depth == 16) {
            row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
            row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
          } else if (depth == 8) {
            row[bit / 8] = static_cast<std::uint8_t>(v);
          } else {
            row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
          }
        }
      }
      const unsigned filter = (y + x0) % 2;
      raw.push_back(static_cast<std::uint8_t>(filter));
      for (std::size_t i = 0; i < row.size(); ++i)
        raw.push_back(static_cast<std::uint8_t>(filter == 1 && i >= bytesPerPixel ? row[i] - row[i - bytesPerPixel]
                                                                                   : row[i]));
    }
  };
  if (interlaced) {
    static constexpr unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : kPass) addRows(p[0], p[1], p[2], p[3]);
  } else {
    addRows(0, 0, 1, 1);
  }

  SamplePng out;
  std::vector<std::uint8_t>& png = out.file;
  png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  Be32(ihdr, width), Be32(ihdr, height);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0,
                           static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  Chunk(png, "IHDR", ihdr);
  if (extras & kPngGamma) {
    std::vector<std::uint8_t> g;
    Be32(g, 100000);
    Chunk(png, "gAMA", g);
  }
  if (extras & kPngGammaLow) {
    std::vector<std::uint8_t> g;
    Be32(g, 45455);
    Chunk(png, "gAMA", g);
  }
  if (extras & kPngChrm) {
    std::vector<std::uint8_t> c;
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) Be32(c, v);
    Chunk(png, "cHRM", c);
  }
  if (extras & kPngSrgb) Chunk(png, "sRGB", {0});
  if (extras & kPngIccp) {
    // A profile header of the picture's colour space and no tags.
    std::vector<std::uint8_t> profile(132, 0);
    profile[3] = 132;
    profile[8] = 2, profile[9] = 0x10;  // version 2.1
    const bool grey = colourType == 0 || colourType == 4;
    const char* fields[] = {"mntr", grey ? "GRAY" : "RGB ", "XYZ "};
    for (int i = 0; i < 3; ++i) std::memcpy(profile.data() + 12 + 4 * i, fields[i], 4);
    std::memcpy(profile.data() + 36, "acsp", 4);
    // the illuminant D50 as s15.16
    const std::uint32_t illuminant[3] = {0x0000F6D6u, 0x00010000u, 0x0000D32Du};
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 4; ++i) profile[68 + 4 * k + i] = static_cast<std::uint8_t>(illuminant[k] >> (24 - 8 * i));
    std::vector<std::uint8_t> c = {'i', 'c', 'c', 0, 0};
    const std::vector<std::uint8_t> z = Deflate(profile);
    c.insert(c.end(), z.begin(), z.end());
    Chunk(png, "iCCP", c);
  }
  if (colourType == 3) Chunk(png, "PLTE", plte);
  if (transparency) Chunk(png, "tRNS", trns);
  const std::vector<std::uint8_t> z = Deflate(raw);
  // two IDAT chunks where there is room for them
  const std::size_t half = z.size() / 2;
  Chunk(png, "IDAT", std::vector<std::uint8_t>(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(half)));
  Chunk(png, "IDAT", std::vector<std::uint8_t>(z.begin() + static_cast<std::ptrdiff_t>(half), z.end()));
  Chunk(png, "IEND", {});

  // the pixels
  out.alpha = transparency || colourType == 4 || colourType == 6;
  auto eight = [&](unsigned v) -> std::uint32_t {
    return depth == 16 ? v >> 8 : depth == 8 ? v : v * 255 / maxSample;
  };
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const unsigned* s = &samples[(std::size_t{y} * width + x) * channels];
      std::uint32_t r, g, b, a = 255;
      if (colourType == 3) {
        r = plte[s[0] * 3], g = plte[s[0] * 3 + 1], b = plte[s[0] * 3 + 2];
        if (transparency && s[0] < trns.size()) a = trns[s[0]];
      } else if (colourType == 0 || colourType == 4) {
        r = g = b = eight(s[0]);
        if (colourType == 4) a = eight(s[1]);
        if (transparency && s[0] == samples[0]) a = 0;
      } else {
        r = eight(s[0]), g = eight(s[1]), b = eight(s[2]);
        if (colourType == 6) a = eight(s[3]);
        if (transparency && s[0] == samples[0] && s[1] == samples[1] && s[2] == samples[2]) a = 0;
      }
      out.argb.push_back(a << 24 | r << 16 | g << 8 | b);
    }
  return out;
}

}  // namespace test_support
