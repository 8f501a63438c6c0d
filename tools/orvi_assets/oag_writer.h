// Writes OAG image archives and OFD font files in the formats the Orvi
// engine reads. Pictures are given as 32-bit ARGB pixels (0xAARRGGBB, top
// row first) and stored in any of the archive's pixel formats, raw or
// LZSS-compressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvi_assets {

// LZSS as the engine decodes it (4096-byte ring from 4080, flags least
// significant bit first), without magic or size: the first byte is a flag byte.
std::vector<unsigned char> LzssEncode(const unsigned char* data, std::size_t size);

struct OagPicture {
  std::string name;  // at most 16 bytes
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // width x height
  std::uint32_t format = 1;         // 0-3 raw, 4-7 the same compressed
};

// One entry's stored pixel bytes in format 0-3 (format & 3).
std::vector<unsigned char> EncodePixels(const OagPicture& picture);
// The longest side the engine takes from an archive.
constexpr std::uint32_t kOagMaxSide = 65535;

// The whole archive: head "OAG\0" and 4 zero bytes, then the entries. False
// (error set) for a name longer than 16 bytes, a format above 7, a pixel
// count that does not match the size, or a side of 0 or beyond kOagMaxSide
// (an entry the engine would refuse).
bool BuildOag(const std::vector<OagPicture>& pictures, std::vector<unsigned char>* out, std::string* error);
// One entry appended to an archive begun with the 8-byte head, checked as BuildOag checks it.
bool AppendOagEntry(const OagPicture& picture, std::vector<unsigned char>* out, std::string* error);
// A name as the engine compares entry names: letters A-Z as a-z, the second
// bytes of double-byte characters unchanged.
std::string FoldedOagName(const std::string& cp932Name);

// An OFD font file.
struct OfdGlyph {
  std::uint8_t texture = 0xFF;
  std::int8_t a = 0;
  std::uint8_t cellWidth = 0;
  std::int8_t c = 0;
  std::uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct OfdFont {
  static constexpr std::size_t kMapSize = 12844;
  std::uint8_t fontSize = 0;
  std::uint16_t textureWidth = 0, textureHeight = 0;
  std::vector<std::string> textureNames;  // at most 32 bytes each
  std::vector<std::uint16_t> codeMap = std::vector<std::uint16_t>(kMapSize, 0xFFFF);
  std::vector<OfdGlyph> glyphs;
};

// The engine's code-map index of a Shift_JIS character code, or 0xFFFF.
std::uint16_t CodeToIndex(std::uint16_t code);
bool BuildOfd(const OfdFont& font, std::vector<unsigned char>* out, std::string* error);

// The largest atlas texture side: what the engine's device takes.
constexpr std::uint32_t kAtlasMaxSide = 8192;

// Renders every distinct character of a Shift_JIS text with a FreeType face
// into atlas pictures (white glyphs, alpha from coverage in 256 levels,
// whether the face gives outlines, 1-bit strikes or colour) laid out as the
// engine's atlas builder lays them: cells of (advance-box width + 2) x
// (size + 2), glyph at +1, +1. textures receives the pictures named
// "<prefix>0", "<prefix>1", ... (format 1, raw). Characters the face has no
// glyph for are left out and listed (UTF-8) in missing.
bool BuildFontAtlas(const std::string& fontPath, int pixelSize, const std::string& sjisText, int textureSide,
                    const std::string& prefix, OfdFont* font, std::vector<OagPicture>* textures,
                    std::string* error, std::vector<std::string>* missing = nullptr);

// Writes the file whole, or leaves any earlier one as it was and says why.
bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes, std::string* why);

}  // namespace orvi_assets
