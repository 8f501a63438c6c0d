// OAG and OFD writers and the FreeType atlas builder.
#include "tools/orvi_assets/oag_writer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/cp932.h"
#include "tools/file_out/file_out.h"

namespace orvi_assets {
namespace {

// A reference stores a 12-bit ring position and a 4-bit length field, so lengths run from
// kMinMatch to kMaxMatch (coded as length minus 3, 0 to 15). The ring position of input byte 0 is
// kRingStart.
constexpr std::size_t kRingSize = 4096, kRingStart = 4080, kMinMatch = 3, kMaxMatch = 18;
constexpr std::size_t kMaxDistance = 4095 - kMaxMatch;  // the ring never overwrites a match's source
// Each position follows at most this many earlier candidates of the same hash. This bounds the
// time per byte, at the cost of sometimes missing a longer match further down the chain.
constexpr int kMaxChain = 64;

// Both writers store the low byte first: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

}  // namespace

// Output is groups of a flag byte and up to eight items. Bit k set marks item k as a literal byte;
// bit k clear marks it as a two-byte reference. Empty input gives empty output, with no flag byte.
std::vector<unsigned char> LzssEncode(const unsigned char* in, std::size_t n) {
  std::vector<unsigned char> out;
  constexpr std::size_t kHashSize = 1 << 15;
  // A reference reaches back at most kMaxDistance bytes, so the chains keep
  // one link per place of a window of the ring's size, not one per input byte.
  std::vector<std::int64_t> head(kHashSize, -1), prev(kRingSize, -1);
  // The hash reads three bytes from i onward, which is why insert skips positions with fewer than
  // kMinMatch bytes left.
  auto hash = [&](std::size_t i) { return ((in[i] << 10) ^ (in[i + 1] << 5) ^ in[i + 2]) & (kHashSize - 1); };
  auto insert = [&](std::size_t i) {
    if (i + kMinMatch > n) return;
    std::size_t h = hash(i);
    prev[i & (kRingSize - 1)] = head[h];
    head[h] = static_cast<std::int64_t>(i);
  };
  // flagBit reaching 8 means the current flag byte is full, so the next item opens a new one at
  // flagAt.
  std::size_t flagAt = 0;
  int flagBit = 8;
  std::size_t i = 0;
  while (i < n) {
    if (flagBit == 8) {
      flagAt = out.size();
      out.push_back(0);
      flagBit = 0;
    }
    std::size_t bestLength = 0, bestDistance = 0;
    if (i + kMinMatch <= n) {
      std::int64_t candidate = head[hash(i)];
      // The compare stops at the end of the input. The source span may run into the bytes being
      // encoded; a run of equal bytes, for example, matches at distance 1.
      std::size_t limit = std::min(kMaxMatch, n - i);
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        std::size_t j = static_cast<std::size_t>(candidate);
        std::size_t distance = i - j;
        // Chains link from newer to older positions, so once one candidate is too far back, every
        // later one is too.
        if (distance > kMaxDistance) break;
        std::size_t length = 0;
        while (length < limit && in[j + length] == in[i + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = distance;
          // A match of the full limit cannot be beaten, so the search ends early.
          if (length == limit) break;
        }
        candidate = prev[j & (kRingSize - 1)];  // j is inside the window: its link is not yet overwritten
      }
    }
    // Matches shorter than three bytes would cost as much as literals, so they fall through to the
    // literal branch.
    if (bestLength >= kMinMatch) {
      // Worked example: i = 100, distance 10, length 5 gives position (4080 + 90) & 4095 = 74,
      // emitted as bytes 0x4A and 0x02.
      std::size_t position = (kRingStart + i - bestDistance) & (kRingSize - 1);
      out.push_back(static_cast<unsigned char>(position & 0xFF));
      // The high four bits of the position go in the upper nibble of the second byte. Position
      // 0x123 with length 7 gives bytes 0x23, 0x14.
      out.push_back(static_cast<unsigned char>(((position >> 4) & 0xF0) | (bestLength - kMinMatch)));
      // Every byte a match covers enters the chains, so later matches can start inside it.
      for (std::size_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      out[flagAt] = static_cast<unsigned char>(out[flagAt] | (1 << flagBit));
      out.push_back(in[i]);
      insert(i);
      ++i;
    }
    // Literals and references each use one flag bit. Unused bits of the last group stay clear.
    ++flagBit;
  }
  return out;
}

// Only the low two bits of the format choose the pixel layout, giving 2, 4, 8 or 16 bytes per
// pixel. Formats 4 to 7 reuse layouts 0 to 3 and are compressed afterwards.
std::vector<unsigned char> EncodePixels(const OagPicture& p) {
  std::vector<unsigned char> out;
  const std::uint32_t f = p.format & 3;
  for (std::uint32_t argb : p.argb) {
    // The ARGB word's bytes, low first, are blue, green, red and alpha.
    const std::uint32_t bgra[4] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF, argb >> 24};
    switch (f) {
      case 0: {
        // A in bits 0-3, R 4-7, G 8-11, B 12-15.
        std::uint16_t v = static_cast<std::uint16_t>((bgra[3] * 15 / 255) | ((bgra[2] * 15 / 255) << 4) |
                                                     ((bgra[1] * 15 / 255) << 8) | ((bgra[0] * 15 / 255) << 12));
        // Each channel is scaled with truncation: 255 becomes 15 and 128 becomes 1920 / 255 = 7.
        Put16(out, v);
        break;
      }
      // Stored little-endian, the word's bytes are B, G, R, A.
      case 1: Put32(out, argb); break;
      case 2:
        // Multiplying by 257 stretches 0-255 to the full 0-65535 range, so 255 becomes 65535.
        for (std::uint32_t c : bgra) Put16(out, static_cast<std::uint16_t>(c * 257));
        break;
      // Layout 3: each channel as a float from 0 to 1, its bit pattern written little-endian, in
      // B, G, R, A order.
      default:
        for (std::uint32_t c : bgra) {
          float v = static_cast<float>(c) / 255.0f;
          std::uint32_t bits;
          std::memcpy(&bits, &v, 4);
          Put32(out, bits);
        }
        break;
    }
  }
  return out;
}

// Building stops at the first refused picture, and *out keeps the bytes appended up to that point.
bool BuildOag(const std::vector<OagPicture>& pictures, std::vector<unsigned char>* out, std::string* error) {
  *out = {'O', 'A', 'G', 0, 0, 0, 0, 0};
  for (const OagPicture& p : pictures)
    if (!AppendOagEntry(p, out, error)) return false;
  return true;
}

// Each entry has a 32-byte head: the name zero-padded to 16 bytes (with no terminator when all 16
// are used), then width, height, format and data size as 32-bit words, followed by the data
// itself.
bool AppendOagEntry(const OagPicture& p, std::vector<unsigned char>* out, std::string* error) {
  if (p.name.empty() || p.name.size() > 16 || p.format > 7 ||
      p.argb.size() != static_cast<std::size_t>(p.width) * p.height) {
    if (error) *error = "bad picture " + p.name;
    return false;
  }
  if (p.width == 0 || p.height == 0 || p.width > kOagMaxSide || p.height > kOagMaxSide) {
    if (error)
      *error = "picture " + p.name + " is " + std::to_string(p.width) + " x " + std::to_string(p.height) +
               " pixels; the engine reads sides of 1 to " + std::to_string(kOagMaxSide) + " only";
    return false;
  }
  std::vector<unsigned char> data = EncodePixels(p);
  if (p.format >= 4) data = LzssEncode(data.data(), data.size());
  char name[16] = {};
  std::memcpy(name, p.name.data(), p.name.size());
  out->insert(out->end(), name, name + 16);
  Put32(*out, p.width);
  Put32(*out, p.height);
  Put32(*out, p.format);
  Put32(*out, static_cast<std::uint32_t>(data.size()));
  out->insert(out->end(), data.begin(), data.end());
  return true;
}

// Only ASCII A-Z is lowered, so "Ab" and "aB" fold alike. The second byte of a double-byte
// character is skipped, because it can fall in the A-Z range and must stay as it is.
std::string FoldedOagName(const std::string& name) {
  std::string folded = name;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (platform::IsCp932LeadByte(static_cast<unsigned char>(folded[i]))) {
      ++i;
      continue;
    }
    if (folded[i] >= 'A' && folded[i] <= 'Z') folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
  }
  return folded;
}

// Unsigned 16-bit subtraction wraps for codes below a range's base, so one compare checks both
// ends of each range. The ranges run to 0x9FFF, 0xEEFF and 0xFC4F; they are tried in order, so a
// code in two ranges takes the first. Codes in no range give 0xFFFF.
std::uint16_t CodeToIndex(std::uint16_t code) {
  if (code <= 0xFF) return code;
  if (static_cast<std::uint16_t>(code - 0x8041) <= 0x1FBE) return static_cast<std::uint16_t>(code - 0x8041);
  if (static_cast<std::uint16_t>(code - 0xC082) <= 0x2E7D) return static_cast<std::uint16_t>(code - 0xC082);
  if (static_cast<std::uint16_t>(code - 0xCA23) <= 0x322C) return static_cast<std::uint16_t>(code - 0xCA23);
  return 0xFFFF;
}

// Layout: "OFD" and a zero byte, the font size, the texture count, texture width and height, the
// glyph count, the code map, one 32-byte zero-padded name per texture, then a 12-byte record per
// glyph. All 16-bit values are little-endian.
bool BuildOfd(const OfdFont& font, std::vector<unsigned char>* out, std::string* error) {
  if (font.textureNames.size() > 255 || font.glyphs.size() > 0xFFFF || font.codeMap.size() != OfdFont::kMapSize) {
    if (error) *error = "too many textures or glyphs";
    return false;
  }
  *out = {'O', 'F', 'D', 0};
  out->push_back(font.fontSize);
  out->push_back(static_cast<unsigned char>(font.textureNames.size()));
  Put16(*out, font.textureWidth);
  Put16(*out, font.textureHeight);
  Put16(*out, static_cast<std::uint16_t>(font.glyphs.size()));
  for (std::uint16_t v : font.codeMap) Put16(*out, v);
  for (const std::string& name : font.textureNames) {
    // A refused name leaves *out holding the bytes written so far.
    if (name.size() > 32) {
      if (error) *error = "texture name longer than 32 bytes: " + name;
      return false;
    }
    char field[32] = {};
    std::memcpy(field, name.data(), name.size());
    out->insert(out->end(), field, field + 32);
  }
  for (const OfdGlyph& g : font.glyphs) {
    out->push_back(g.texture);
    out->push_back(static_cast<unsigned char>(g.a));
    out->push_back(g.cellWidth);
    out->push_back(static_cast<unsigned char>(g.c));
    Put16(*out, g.x0);
    Put16(*out, g.y0);
    Put16(*out, g.x1);
    Put16(*out, g.y1);
  }
  return true;
}

namespace {

// The rendered glyph's coverage as 0-255, one byte per pixel, rows top
// first, whatever form the face gives it in: 1-bit strikes (bitmap fonts,
// or embedded in an outline font), 2- and 4-bit grey, colour.
bool Coverage(FT_GlyphSlot g, std::vector<unsigned char>* out, int* pitch) {
  FT_Bitmap grey;
  FT_Bitmap_Init(&grey);
  // Converting with alignment 1 gives 8-bit levels counted up to num_grays, and rows exactly width
  // bytes apart.
  if (FT_Bitmap_Convert(g->library, &g->bitmap, &grey, 1) || grey.pixel_mode != FT_PIXEL_MODE_GRAY ||
      grey.num_grays < 2 || grey.width != g->bitmap.width || grey.rows != g->bitmap.rows) {
    FT_Bitmap_Done(g->library, &grey);
    return false;
  }
  *pitch = static_cast<int>(grey.width);
  out->assign(static_cast<std::size_t>(grey.width) * grey.rows, 0);
  // With a negative pitch, the rows in memory run bottom first, so the top row starts (rows - 1)
  // rows into the buffer and each next row lies one pitch back.
  const int top = grey.pitch < 0 ? -grey.pitch * static_cast<int>(grey.rows - 1) : 0;
  for (unsigned y = 0; y < grey.rows; ++y)
    for (unsigned x = 0; x < grey.width; ++x) {
      // Levels are scaled to 0-255: a 1-bit 1 becomes 255, and level 8 of 16 becomes 8 * 255 / 15
      // = 136.
      const unsigned v = grey.buffer[top + static_cast<int>(y) * grey.pitch + static_cast<int>(x)];
      (*out)[static_cast<std::size_t>(y) * grey.width + x] =
          static_cast<unsigned char>(std::min(255u, v * 255u / (grey.num_grays - 1u)));
    }
  FT_Bitmap_Done(g->library, &grey);
  return true;
}

// The atlas of one open face; an empty result is success.
std::string LayOutAtlas(FT_Face face, int size, const std::string& text, int side, const std::string& prefix,
                        OfdFont* font, std::vector<OagPicture>* textures, std::vector<std::string>* missing) {
  *font = OfdFont();
  textures->clear();
  font->fontSize = static_cast<std::uint8_t>(size);
  font->textureWidth = font->textureHeight = static_cast<std::uint16_t>(side);
  // Each row of cells is the font size plus a one-pixel margin above and below. For example, size
  // 16 on a 256 side gives cells 18 high and 14 rows.
  const int h = size + 2;
  const int rows = side / h;
  if (rows < 1) return "the font size does not fit a texture";
  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  auto newTexture = [&] {
    OagPicture p;
    p.name = prefix + std::to_string(textures->size());
    p.width = p.height = static_cast<std::uint32_t>(side);
    // Textures start as white with zero alpha. Glyph pixels keep the white and take their coverage
    // as alpha.
    p.argb.assign(static_cast<std::size_t>(side) * side, 0x00FFFFFFu);
    p.format = 1;
    textures->push_back(std::move(p));
    font->textureNames.push_back(textures->back().name);
  };
  newTexture();
  int row = 0, fill = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end of the text is read as a one-byte code.
    std::size_t len = (platform::IsCp932LeadByte(lead) && i + 1 < text.size()) ? 2 : 1;
    std::uint16_t code =
        len == 2 ? static_cast<std::uint16_t>((lead << 8) | static_cast<unsigned char>(text[i + 1])) : lead;
    std::string utf8 = platform::Cp932ToUtf8(text.substr(i, len));
    i += len;
    std::uint16_t index = CodeToIndex(code);
    // The skipped characters are those outside the map, those seen before, control codes, and
    // those with no UTF-8 form.
    if (index >= OfdFont::kMapSize || font->codeMap[index] != 0xFFFF || code < 0x20 || utf8.empty()) continue;
    // The character's Unicode value from its UTF-8 form.
    std::uint32_t cp = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    if (u[0] < 0x80) {
      cp = u[0];
    } else if ((u[0] & 0xE0) == 0xC0 && utf8.size() >= 2) {
      cp = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
    } else if ((u[0] & 0xF0) == 0xE0 && utf8.size() >= 3) {
      cp = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
    }
    // A character the face has no glyph for would get its "missing" box.
    const FT_UInt glyphIndex = FT_Get_Char_Index(face, cp);
    if (glyphIndex == 0) {
      if (missing) missing->push_back(utf8);
      continue;
    }
    // Outlines are rendered in 256 greys even where the face also holds a strike of this size.
    const FT_Int32 load = FT_LOAD_RENDER | (FT_IS_SCALABLE(face) ? FT_LOAD_NO_BITMAP : 0);
    if (FT_Load_Glyph(face, glyphIndex, load)) return "the font cannot render " + utf8;
    const FT_GlyphSlot g = face->glyph;
    std::vector<unsigned char> cover;
    int coverPitch = 0;
    if (!Coverage(g, &cover, &coverPitch)) return "the font renders " + utf8 + " in a form that has no grey levels";
    // Advance and ascender arrive in 26.6 fixed point, and shifting by 6 gives whole pixels.
    const int advance = static_cast<int>(g->advance.x >> 6);
    const int B = static_cast<int>(g->bitmap.width);
    const int A = g->bitmap_left;
    // The right bearing is whatever the advance leaves after the left bearing and the bitmap:
    // advance 9, left 1, width 7 gives C = 1.
    const int C = advance - A - B;
    const int w = B + 2;
    // This check guarantees that a glyph fits an empty row. The cell adds one pixel of margin on
    // each side of the bitmap.
    if (w >= side || w > 255) return "a character is wider than a texture";
    if (fill + w >= side) {
      fill = 0;
      if (++row >= rows) {
        row = 0;
        if (textures->size() >= 31) return "the text needs more than 31 textures";
        newTexture();
      }
    }
    OagPicture& t = textures->back();
    const int cellX = fill, cellY = row * h;
    for (unsigned by = 0; by < g->bitmap.rows; ++by) {
      // The baseline sits ascender pixels below the cell's top margin, and bitmap_top measures up
      // from it. Ascender 14 and top 10 put the first bitmap row at cellY + 5.
      const int y = cellY + 1 + (ascender - g->bitmap_top) + static_cast<int>(by);
      if (y < cellY || y >= cellY + h) continue;  // the cell clips what the font draws beyond it
      for (int bx = 0; bx < B; ++bx) {
        const std::uint32_t c = cover[static_cast<std::size_t>(by) * static_cast<unsigned>(coverPitch) + static_cast<unsigned>(bx)];
        t.argb[static_cast<std::size_t>(y) * side + cellX + 1 + bx] = (c << 24) | 0x00FFFFFFu;
      }
    }
    OfdGlyph rec;
    rec.texture = static_cast<std::uint8_t>(textures->size() - 1);
    rec.a = static_cast<std::int8_t>(std::clamp(A, -128, 127));
    rec.cellWidth = static_cast<std::uint8_t>(w);
    rec.c = static_cast<std::int8_t>(std::clamp(C, -128, 127));
    rec.x0 = static_cast<std::uint16_t>(cellX);
    rec.y0 = static_cast<std::uint16_t>(cellY);
    rec.x1 = static_cast<std::uint16_t>(cellX + w);
    rec.y1 = static_cast<std::uint16_t>(cellY + h);
    // The glyph's number in the records becomes the map entry for its code, so codeMap no longer
    // holds 0xFFFF there.
    font->codeMap[index] = static_cast<std::uint16_t>(font->glyphs.size());
    font->glyphs.push_back(rec);
    fill += w;
  }
  return "";
}

}  // namespace

bool BuildFontAtlas(const std::string& fontPath, int size, const std::string& text, int side,
                    const std::string& prefix, OfdFont* font, std::vector<OagPicture>* textures,
                    std::string* error, std::vector<std::string>* missing) {
  std::string why;
  if (missing) missing->clear();
  // On any failure, *font and *textures may hold a partly built atlas.
  if (size < 1 || size > 253 || side < 1 || side > 65535) {
    why = "bad size";
  } else if (side > static_cast<int>(kAtlasMaxSide)) {
    // each texture is held whole, and the engine's device takes no larger one
    why = "a texture side of " + std::to_string(side) + " pixels is more than the engine's textures take (" +
          std::to_string(kAtlasMaxSide) + ")";
  } else {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) {
      why = "FreeType did not start";
    } else {
      FT_Face face = nullptr;
      // Width 0 asks FreeType for the same pixel size as the height.
      if (FT_New_Face(library, fontPath.c_str(), 0, &face) || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)))
        why = "cannot open font " + fontPath;
      else
        why = LayOutAtlas(face, size, text, side, prefix, font, textures, missing);
      // The face and the library are released on every path once the library has started.
      if (face) FT_Done_Face(face);
      FT_Done_FreeType(library);
    }
  }
  if (!why.empty() && error) *error = why;
  return why.empty();
}

bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes, std::string* why) {
  // The bytes reach path whole or not at all, and the failure reason goes to *why.
  return tool_files::WriteWhole(path, bytes.data(), bytes.size(), why);
}

}  // namespace orvi_assets
