// Small pictures of every format the loaders read, built in memory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint32_t v);
void Put32(Bytes& b, std::uint32_t v);
void Set32(Bytes& b, size_t at, std::uint32_t v);

struct BmpPicture {
  int bits = 24;
  int width = 1;
  int height = 1;  // negative: top-down
  std::uint32_t compression = 0;
  std::uint32_t infoSize = 40;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB; written as B, G, R, 0xEE
  std::vector<std::uint32_t> masks;    // after the header (40) or inside it (V4/V5)
  Bytes pixels;                        // as stored in the file
};
Bytes MakeBmp(const BmpPicture& picture);

Bytes MakeBgra(std::uint32_t channelBits, int width, int height, const Bytes& pixels);

struct TgaPicture {
  int type = 2;
  int width = 1, height = 1;
  int pixelBits = 24;
  int descriptor = 0x20;  // top-down, left to right
  Bytes id;
  int mapType = 0, mapFirst = 0, mapLength = 0, mapEntryBits = 0;
  Bytes map;
  Bytes data;
  bool footer = false;
};
Bytes MakeTga(const TgaPicture& picture);

struct DdsPicture {
  std::uint32_t flags = 0x1007;
  int width = 4, height = 4;
  int pitch = 0;
  int mipCount = 0;
  std::uint32_t pfFlags = 0x4;
  std::string fourCc = "DXT1";
  std::uint32_t fourCcNumber = 0;  // used when fourCc is empty
  int bitCount = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::uint32_t caps = 0x1000;
  Bytes data;
};
Bytes MakeDds(const DdsPicture& picture);

// libpng: `rows` hold the packed row bytes the colour type and depth call for.
struct PngPicture {
  PngPicture(int w, int h, int type, int depth, Bytes packedRows)
      : width(w), height(h), colorType(type), bitDepth(depth), rows(std::move(packedRows)) {}
  int width = 1, height = 1;
  int colorType = 2;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  Bytes rows;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  Bytes trns;                          // palette alphas
  int trnsGray = -1;                   // grey value made transparent
  bool interlaced = false;
};
Bytes MakePng(const PngPicture& picture);

// libjpeg at quality 95; components 1 (grey), 3 (RGB) or 4 (CMYK); a
// restart marker every `restartInterval` MCUs (0: none).
Bytes MakeJpeg(int width, int height, int components, const Bytes& pixels, bool progressive = false,
               bool arithmetic = false, int restartInterval = 0);

}  // namespace fixtures
