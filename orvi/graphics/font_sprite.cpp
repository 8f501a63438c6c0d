// Font atlases, OFD files and the 2D and 3D font sprites.
#include "orvi/graphics/font_sprite.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/core/posture.h"
#include "orvi/core/sjis.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/font.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/sprite_3d.h"
#include "orvi/graphics/texture.h"
#include "platform/cp932.h"

namespace {

// Reads a 16-bit value stored low byte first, so the bytes 0x34 0x12 give 0x1234; the OFD header
// and code map are read this way whatever the host's byte order.
std::uint16_t Rd16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Gives a glyph's atlas cell as x, y, width, height in texels. The cell includes the one-texel
// border column on each side that BuildAtlas leaves, so a glyph with abcB 10 at x0 40 gives x 40,
// width 12.
RectF Cell(const GlyphRecord& g) {
  return {static_cast<float>(g.x0), static_cast<float>(g.y0), static_cast<float>(g.x1 - g.x0),
          static_cast<float>(g.y1 - g.y0)};
}

}  // namespace

// ---- CFontSpriteBase ---------------------------------------------------------------

CFontSpriteBase::CFontSpriteBase(CResourceManager* owner) : CDeviceResource(owner) {}

// Derived destructors run first and release their sprites, so by the time this runs, no sprite
// still uses the textures released here.
CFontSpriteBase::~CFontSpriteBase() {
  ClearAtlas();
  if (font_) font_->Release();
  font_ = nullptr;
}

// Puts the atlas back to empty: records freed, every texture slot released and nulled, every map
// entry zero and every count zero. Callers that want "no glyph" entries must refill the map with
// 0xFFFF themselves, as BuildAtlas does.
void CFontSpriteBase::ClearAtlas() {
  OrviMemory::Free(glyphs_);
  glyphs_ = nullptr;
  for (CTexture*& t : textures_) {
    if (t) t->Release();
    t = nullptr;
  }
  std::memset(codeMap_, 0, sizeof codeMap_);
  textureWidth_ = textureHeight_ = textureCount_ = fontSize_ = glyphCount_ = rowsPerTexture_ = 0;
}

// Folds a character code into the code-map index range: codes up to 0xFF keep their value, and
// three higher ranges are shifted down by their first code. For example 0x8041 gives 0 and 0xC100
// gives 0x7E. Any other code gives 0xFFFF, which no caller accepts.
std::uint16_t CFontSpriteBase::CodeToIndex(std::uint16_t code) {
  if (code <= 0xFF) return code;
  if (static_cast<std::uint16_t>(code - 0x8041) <= 0x1FBE) return static_cast<std::uint16_t>(code - 0x8041);
  if (static_cast<std::uint16_t>(code - 0xC082) <= 0x2E7D) return static_cast<std::uint16_t>(code - 0xC082);
  if (static_cast<std::uint16_t>(code - 0xCA23) <= 0x322C) return static_cast<std::uint16_t>(code - 0xCA23);
  return 0xFFFF;
}

// A glyph is found only if the code folds into the map, the map entry is set, and the entry names
// a record that exists; otherwise the result is null and callers treat the character as missing.
const GlyphRecord* CFontSpriteBase::Glyph(std::uint16_t code) {
  std::uint16_t index = CodeToIndex(code);
  if (index >= kMapSize || !glyphs_) return nullptr;  // 12844 (code 0xFC4F) is past the map
  std::uint16_t n = codeMap_[index];
  if (n == 0xFFFF || n >= glyphCount_) return nullptr;
  return &glyphs_[n];
}

// Renders each distinct character of the text into one or more square textures and records where
// each one landed. Afterwards the font's target is reset and every texture has been updated.
bool CFontSpriteBase::BuildAtlas(const char* text, CFont* font, std::uint8_t grey) {
  if (!text || !font) return false;
  ClearAtlas();
  grey_ = grey;
  // The new font gains its reference before the old one is released, so passing the font already
  // held, as RebuildAtlas does, never drops its count to zero in between.
  font->AddRef();
  if (font_) font_->Release();
  font_ = font;
  glyphs_ = static_cast<GlyphRecord*>(OrviMemory::Alloc(sizeof(GlyphRecord) * kMapSize));
  if (!glyphs_) return false;
  // Every record starts marked unassigned, and every map entry starts at 0xFFFF, which Glyph reads
  // as "no glyph".
  for (std::uint32_t i = 0; i < kMapSize; ++i) glyphs_[i].texture = 0xFF;
  std::memset(codeMap_, 0xFF, sizeof codeMap_);
  const std::int32_t s = font->GetFontSize();
  if (s <= 0) return false;  // a size of 0 has no cells (and divides the 3D text by 0)
  // Each row is the font size plus two texels tall, for the border. strlen counts bytes, so a
  // double-byte character counts twice.
  const std::uint64_t h = static_cast<std::uint64_t>(s) + 2;
  const std::uint64_t n = std::strlen(text);
  // The side doubles until its square covers one cell-sized square per byte, then the device's
  // limits clamp it. For size 16 and 100 bytes: h 18, 100*324 = 32400, and 128*128 = 16384 falls
  // short, so the side is 256, giving 256/18 = 14 rows.
  std::uint64_t c = 1;
  while (c * c < n * h * h && c < (1u << 20)) c *= 2;
  CapsSummary caps{};
  Orvi3D::GetCapsSummary(&caps);
  textureWidth_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(c, caps.maxTextureWidth));
  textureHeight_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(c, caps.maxTextureHeight));
  rowsPerTexture_ = static_cast<std::uint32_t>(textureHeight_ / h);
  fontSize_ = static_cast<std::uint32_t>(s);
  // A cell taller than the texture fits no row; an empty text (side 1)
  // places nothing and makes an atlas of one empty texture.
  if (rowsPerTexture_ == 0 && n > 0) return false;
  // Each row is filled from the left, and fills[j] is how far row j reaches. Rows are used in
  // order and never revisited, so a narrow glyph never goes back to an earlier row that still has
  // room.
  std::vector<std::uint32_t> fills(rowsPerTexture_, 0);  // one fill position per row
  OrviLog::Print("%s", SJIS("　"));
  textures_[0] = OrviTexture::Create(static_cast<std::int32_t>(textureWidth_), static_cast<std::int32_t>(textureHeight_), 14);
  // Without a texture the font would draw on the back buffer.
  if (!textures_[0]) return false;
  textureCount_ = 1;
  std::uint32_t j = 0;
  // ReadChar returns how many bytes the character took, so single-byte and double-byte characters
  // both advance p correctly.
  for (const char* p = text; *p;) {
    std::uint16_t code = 0;
    p += OrviSjis::ReadChar(p, &code);
    const std::uint16_t index = CodeToIndex(code);
    if (index >= kMapSize) continue;  // no glyph can be kept for it
    // Tries rows in turn until the character fits, opening a new texture when the rows run out.
    // Every pass through the loop pairs BeginDraw with EndDraw, because the font is only drawable
    // between them.
    for (;;) {
      font->SetTarget(textures_[textureCount_ - 1]);
      font->BeginDraw(0);
      ABC abc{};
      font->GetCharMetrics(code, &abc);
      // The cell is the glyph's black-box width plus one border texel on each side. For abcB 10
      // the width is 12.
      const std::int64_t w = static_cast<std::int64_t>(abc.abcB) + 2;
      if (w >= static_cast<std::int64_t>(textureWidth_)) {  // wider than a texture: no row ever fits it
        font->EndDraw();
        return false;
      }
      // The fit test is strict, so a cell never reaches the last texel column.
      if (fills[j] + w < textureWidth_) {
        // A repeated character is drawn only once. Later copies still need a row with room before
        // the loop moves on.
        if (codeMap_[index] == 0xFFFF) {
          codeMap_[index] = static_cast<std::uint16_t>(glyphCount_);
          // The glyph is drawn one texel inside its cell on both axes, while the record keeps the
          // outer cell. Cell and the draw code rely on this offset.
          const std::int32_t x = static_cast<std::int32_t>(fills[j]) + 1;
          const std::int32_t y = static_cast<std::int32_t>(j * h) + 1;
          if (grey)
            font->DrawCharacterGray(x, y, 0xFFFFFFFF, code);
          else
            font->DrawCharacter(x, y, 0xFFFFFFFF, code);
          GlyphRecord& g = glyphs_[glyphCount_];
          g.texture = static_cast<std::uint8_t>(textureCount_ - 1);
          // A and C are kept as bytes. The draw code reads A back as a signed byte, so negative
          // bearings down to -128 survive the narrowing.
          g.a = static_cast<std::uint8_t>(abc.abcA);
          g.cellWidth = static_cast<std::uint8_t>(w);
          g.c = static_cast<std::uint8_t>(abc.abcC);
          g.x0 = static_cast<std::uint16_t>(fills[j]);
          g.y0 = static_cast<std::uint16_t>(j * h);
          g.x1 = static_cast<std::uint16_t>(fills[j] + w);
          g.y1 = static_cast<std::uint16_t>(j * h + h);
          ++glyphCount_;
          fills[j] += static_cast<std::uint32_t>(w);
        }
        font->EndDraw();
        break;
      }
      // Running out of rows starts a fresh texture with all rows empty. The build fails if
      // creation fails or the count reaches kMaxTextures, and a texture made just before that
      // stays counted, so ClearAtlas can release it.
      if (++j == rowsPerTexture_) {
        std::fill(fills.begin(), fills.end(), 0u);
        j = 0;
        OrviLog::Print("%s", SJIS("　"));
        CTexture* next = OrviTexture::Create(static_cast<std::int32_t>(textureWidth_),
                                             static_cast<std::int32_t>(textureHeight_), 14);
        if (next) textures_[textureCount_++] = next;
        if (!next || textureCount_ >= kMaxTextures) {
          font->EndDraw();
          return false;
        }
      }
      font->EndDraw();
    }
  }
  // Pointing the font back at no texture returns its drawing to the back buffer.
  font->SetTarget(nullptr);
  for (std::uint32_t i = 0; i < textureCount_; ++i) textures_[i]->UpdateTexture();
  return true;
}

// Only an atlas built from a font can be rebuilt. ParseOFD drops the font, so after loading a file
// this returns false.
bool CFontSpriteBase::RebuildAtlas(const char* text) {
  if (!font_) return false;
  // The build keeps the font's one reference (it gives the old one back).
  ClearAtlas();
  return BuildAtlas(text, font_, grey_);
}

bool CFontSpriteBase::LoadOFD(const char* path, const char* names, FormatKind kind) {
  void* data = nullptr;
  unsigned size = 0;
  // The loaded buffer is freed whatever the parse result. ParseOFD copies what it keeps.
  if (!path || !OrviFileSystem::LoadFile(path, &data, &size) || !data) return false;
  bool ok = ParseOFD(data, size, names, kind);
  OrviMemory::Free(data);
  return ok;
}

// Header layout: bytes 0 to 3 hold the magic, byte 4 the font size, byte 5 the texture count, then
// 16-bit width, height and glyph count at 6, 8 and 10. The code map follows the header, texture
// names start at kOfdNamesOffset at kOfdNameSize bytes each, and the glyph records come straight
// after the names.
bool CFontSpriteBase::ParseOFD(const void* data, std::uint32_t size, const char* names, FormatKind kind) {
  if (!data || size < kOfdHeaderSize) return false;
  const auto* d = static_cast<const unsigned char*>(data);
  OFDHeader header{};
  std::memcpy(header.magic, d, 4);
  header.fontSize = d[4];
  header.textureCount = d[5];
  header.textureWidth = Rd16(d + 6);
  header.textureHeight = Rd16(d + 8);
  header.glyphCount = Rd16(d + 10);
  // The four magic bytes are copied into a zeroed five-byte buffer, so the compare gets a
  // terminated string.
  char magic[5] = {};
  std::memcpy(magic, header.magic, 4);
  if (!OrviSameTextNoCase(magic, "OFD")) return false;
  const std::uint32_t fontSize = header.fontSize, textureCount = header.textureCount;
  const std::uint32_t width = header.textureWidth, height = header.textureHeight, glyphCount = header.glyphCount;
  // Everything the file states is checked before anything is kept.
  if (fontSize == 0 || textureCount > kMaxTextures) return false;
  // Computed in 64 bits, so a large glyph count cannot wrap the size needed. Example: 2 textures
  // and 300 glyphs need kOfdNamesOffset + 2*kOfdNameSize + 300*sizeof(GlyphRecord) bytes.
  const std::uint64_t need = static_cast<std::uint64_t>(kOfdNamesOffset) + kOfdNameSize * textureCount +
                             sizeof(GlyphRecord) * static_cast<std::uint64_t>(glyphCount);
  if (size < need) return false;
  const unsigned char* map = d + kOfdHeaderSize;
  // Every map entry must be 0xFFFF or name an existing record, so Glyph can never index past the
  // copied records.
  for (std::uint32_t i = 0; i < kMapSize; ++i) {
    const std::uint16_t v = Rd16(map + i * 2);
    if (v != 0xFFFF && v >= glyphCount) return false;
  }
  const unsigned char* records = d + kOfdNamesOffset + kOfdNameSize * textureCount;
  // The first byte of each record is checked against the texture count.
  for (std::uint32_t i = 0; i < glyphCount; ++i)
    if (records[i * sizeof(GlyphRecord)] >= textureCount) return false;

  // Nothing changes until every check has passed, so a rejected file leaves the current atlas as
  // it was.
  ClearAtlas();
  if (font_) font_->Release();
  font_ = nullptr;
  GlyphRecord* glyphs = nullptr;
  if (glyphCount > 0) {
    glyphs = static_cast<GlyphRecord*>(OrviMemory::Alloc(sizeof(GlyphRecord) * glyphCount));
    if (!glyphs) return false;
    std::memcpy(glyphs, records, sizeof(GlyphRecord) * glyphCount);
  }
  fontSize_ = fontSize;
  textureCount_ = textureCount;
  textureWidth_ = width;
  textureHeight_ = height;
  glyphCount_ = glyphCount;
  glyphs_ = glyphs;
  for (std::uint32_t i = 0; i < kMapSize; ++i) codeMap_[i] = Rd16(map + i * 2);
  // With no names, no textures are loaded. Those slots stay null after ClearAtlas, and the draw
  // code skips glyphs that use them.
  for (std::uint32_t i = 0; i < textureCount; ++i) {
    char name[kOfdNameSize + 1] = {};
    std::memcpy(name, d + kOfdNamesOffset + i * kOfdNameSize, kOfdNameSize);
    if (!names) continue;
    OrviLog::Print("%s", SJIS("　"));
    // A names string starting with '.' is appended to each stored name to form a file path, so the
    // name "font0" with ".dds" loads "font0.dds". Any other string is passed to CreateFromOAG
    // along with the name.
    if (names[0] == '.') {
      char file[OrviSjis::kPathSize];
      int n = std::snprintf(file, sizeof file, "%s%s", name, names);
      // A name that does not fit a path loads nothing.
      textures_[i] = (n > 0 && static_cast<std::size_t>(n) < sizeof file) ? OrviTexture::CreateFromFile(file, kind, 0)
                                                                           : nullptr;
    } else {
      textures_[i] = OrviTexture::CreateFromOAG(names, name, kind);
    }
  }
  return true;
}

// Reads only the first character of the text. The width it reports is the cell width, which
// includes both border texels.
bool CFontSpriteBase::FindGlyph(const char* text, std::uint8_t* a, std::uint8_t* width, std::uint8_t* c) {
  if (!text) return false;
  const GlyphRecord* g = Glyph(OrviSjis::CharCode(text));
  if (!g) return false;
  if (a) *a = g->a;
  if (width) *width = g->cellWidth;
  if (c) *c = g->c;
  return true;
}

void CFontSpriteBase::GetFontSize(std::uint32_t* out) {
  if (out) *out = fontSize_;
}

// ---- CFontSprite2D -----------------------------------------------------------------

CFontSprite2D::CFontSprite2D(CResourceManager* owner) : CFontSpriteBase(owner) {}

// Sprites are released here; the base destructor then releases the atlas textures and the font.
CFontSprite2D::~CFontSprite2D() {
  OrviLog::PrintRed("CFontSprite2D Destruct [%s]", GetName());
  OrviLog::PrintLineBreak();
  ReleaseSprites();
}

void CFontSprite2D::ReleaseSprites() {
  for (CSprite2D*& s : sprites_) {
    if (s) s->Release();
    s = nullptr;
  }
}

// Makes one sprite per atlas texture, at the same index, so a glyph with texture t is drawn by
// sprites_[t]. If creation fails partway, the sprites already made stay in place until
// ReleaseSprites runs.
bool CFontSprite2D::MakeSprites(std::uint32_t count) {
  for (std::uint32_t i = 0; i < textureCount_; ++i) {
    OrviLog::Print("%s", SJIS("　"));
    sprites_[i] = OrviSprite2D::Create(count, 1, sorted_ != 0);
    if (!sprites_[i]) return false;
    sprites_[i]->AttachTexture(0, textures_[i]);
  }
  return true;
}

bool CFontSprite2D::Setup(const char* text, std::uint32_t count, CFont* font, std::uint8_t sorted,
                          std::uint8_t grey) {
  OrviLog::Print(" : Texture {");
  OrviLog::PrintLineBreak();
  if (!BuildAtlas(text, font, grey)) {
    OrviLog::PrintRed("Failed!");
    return false;
  }
  OrviLog::PrintLineBreak();
  OrviLog::Print("} Sprite {");
  sorted_ = sorted;
  if (!MakeSprites(count)) return false;
  OrviLog::Print("} : SHEET COUNT [ %u ] : ", textureCount_);
  return true;
}

bool CFontSprite2D::SetupFromFile(const char* path, const char* names, std::uint32_t count, std::uint8_t sorted,
                                  FormatKind kind) {
  OrviLog::Print(" : Texture {");
  OrviLog::PrintLineBreak();
  if (!LoadOFD(path, names, kind)) {
    OrviLog::PrintRed("Failed!");
    return false;
  }
  OrviLog::PrintLineBreak();
  OrviLog::Print("} Sprite {");
  sorted_ = sorted;
  if (!MakeSprites(count)) return false;
  OrviLog::Print("} : SHEET COUNT [ %u ] : ", textureCount_);
  return true;
}

// Returns the texture count, which is also the number of sprites that were resized.
std::uint32_t CFontSprite2D::Resize(std::uint32_t count) {
  for (CSprite2D* s : sprites_)
    if (s) s->Resize(count);
  return textureCount_;
}

// The sprites are made again because the rebuilt atlas may have a different number of textures.
bool CFontSprite2D::Rebuild(const char* text, std::uint32_t count) {
  if (!RebuildAtlas(text)) return false;
  ReleaseSprites();
  return MakeSprites(count);
}

// The spacing is stored for later fixed-pitch text. Its step is font size plus spacing, so size 16
// with spacing 2 gives 18.
void CFontSprite2D::Begin(std::int32_t spacing) {
  for (CSprite2D* s : sprites_)
    if (s) s->ClearBuffer();
  spacing_ = spacing;
}

void CFontSprite2D::Flush() {
  for (CSprite2D* s : sprites_)
    if (s) s->FlushBuffer();
}

void CFontSprite2D::Render() {
  for (CSprite2D* s : sprites_)
    if (s) s->Render();
}

CSprite2D* CFontSprite2D::SpriteFor(const GlyphRecord& g) const {
  // A glyph whose atlas texture did not load draws nothing.
  if (g.texture >= kMaxTextures || !textures_[g.texture]) return nullptr;
  return sprites_[g.texture];
}

// Moves a pen through the text and optionally queues each glyph. Fixed pitch advances one step per
// character, or half a step for single-byte codes when halfWidth_ is set. Proportional advances by
// the cell width plus one. Either way the end point is returned, with x truncated toward zero.
TextPoint CFontSprite2D::Walk(const char* text, std::int32_t x, std::int32_t y, bool proportional, bool draw,
                              bool measure, float z, std::uint32_t color) {
  const float S = static_cast<float>(fontSize_);
  const std::int32_t Si = static_cast<std::int32_t>(fontSize_);
  const float step = static_cast<float>(Si + spacing_);
  float penX = static_cast<float>(x);
  std::int32_t penY = y;
  for (const char* p = text; p && *p;) {
    std::uint16_t code = 0;
    p += OrviSjis::ReadChar(p, &code);
    // Control codes only move the pen. Backspace moves back one size or step, tab moves forward
    // four, and space moves forward half. CR and LF each return to x and go down a line, so "\r\n"
    // goes down two lines.
    if (code == 8) {
      penX -= proportional ? S : step;
    } else if (code == 9) {
      penX += proportional ? 4 * S : step * 4;
    } else if (code == 10 || code == 13) {
      penX = static_cast<float>(x);
      // Only fixed-pitch measuring adds the spacing to a line. Drawing and proportional text go
      // down by the font size alone.
      penY += (measure && !proportional) ? Si + spacing_ : Si;
    } else if (code == 0x20) {
      if (proportional)
        penX += measure ? static_cast<float>(Si / 2) : S * 0.5f;
      else
        penX += step * 0.5f;
    } else if (const GlyphRecord* g = Glyph(code)) {
      // Proportional text starts one texel right of the pen. Fixed pitch shifts by the glyph's
      // signed A, so an A of 0xFE moves the glyph 2 left.
      const float left = std::trunc(penX) + (proportional ? 1.0f : static_cast<float>(static_cast<std::int8_t>(g->a)));
      if (draw) {
        if (CSprite2D* sprite = SpriteFor(*g)) {
          RectF dest{left, static_cast<float>(penY), static_cast<float>(g->cellWidth), static_cast<float>(g->y1 - g->y0)};
          RectF cell = Cell(*g);
          sprite->DrawRect(&dest, z, &cell, color, 1);
        }
      }
      if (proportional)
        penX += static_cast<float>(g->cellWidth) + 1.0f;
      else
        penX += (code <= 0xFF && halfWidth_) ? step * 0.5f : step;
    } else {
      // A character with no glyph still moves the pen, so the text after it keeps its place.
      penX += proportional ? static_cast<float>(Si / 2) : step;
    }
  }
  return {static_cast<std::int32_t>(penX), penY};
}

void CFontSprite2D::DrawText(const char* text, std::int32_t x, std::int32_t y, float z, std::uint32_t color) {
  Walk(text, x, y, false, true, false, z, color);
}

void CFontSprite2D::DrawTextEx(const char* text, std::int32_t x, std::int32_t y, float z, std::uint32_t color) {
  Walk(text, x, y, true, true, false, z, color);
}

TextPoint CFontSprite2D::MeasureText(const char* text, std::int32_t x, std::int32_t y) {
  return Walk(text, x, y, false, false, true, 0.0f, 0);
}

TextPoint CFontSprite2D::MeasureTextEx(const char* text, std::int32_t x, std::int32_t y) {
  return Walk(text, x, y, true, false, true, 0.0f, 0);
}

// Mode 0 draws straight, mode 1 rotated by a, and any other mode by a, b and c. The return value
// is the byte count of the character, 2 for codes above 0xFF, so a caller can step through the
// text. It returns 0 if there is no text, no rectangle or no glyph.
std::int32_t CFontSprite2D::Char(const char* text, int mode, const RectF* dest, float z, std::uint32_t color,
                                 std::int32_t a, std::int32_t b, std::int32_t c) {
  if (!text || !dest) return 0;
  const std::uint16_t code = OrviSjis::CharCode(text);
  const GlyphRecord* g = Glyph(code);
  if (!g) return 0;
  if (CSprite2D* sprite = SpriteFor(*g)) {
    RectF cell = Cell(*g);
    if (mode == 0)
      sprite->DrawRect(dest, z, &cell, color, 1);
    else if (mode == 1)
      sprite->DrawRectRotated(dest, z, &cell, color, a, 1, 0.0f, 0.0f);
    else
      sprite->DrawRectRotatedXYZ(dest, z, &cell, color, a, b, c, 1);
  }
  return code > 0xFF ? 2 : 1;
}

std::int32_t CFontSprite2D::DrawChar(const char* text, const RectF* dest, float z, std::uint32_t color) {
  return Char(text, 0, dest, z, color, 0, 0, 0);
}

std::int32_t CFontSprite2D::DrawCharRotated(const char* text, const RectF* dest, float z, std::uint32_t color,
                                            std::int32_t angle) {
  return Char(text, 1, dest, z, color, angle, 0, 0);
}

std::int32_t CFontSprite2D::DrawCharRotatedXYZ(const char* text, const RectF* dest, float z, std::uint32_t color,
                                               std::int32_t a, std::int32_t b, std::int32_t c) {
  return Char(text, 2, dest, z, color, a, b, c);
}

// ---- CFontSprite3D -----------------------------------------------------------------

CFontSprite3D::CFontSprite3D(CResourceManager* owner) : CFontSpriteBase(owner) {}

CFontSprite3D::~CFontSprite3D() {
  OrviLog::PrintRed("CFontSprite3D Destruct [%s]", GetName());
  OrviLog::PrintLineBreak();
  ReleaseSprites();
}

void CFontSprite3D::ReleaseSprites() {
  for (CSprite3D*& s : sprites_) {
    if (s) s->Release();
    s = nullptr;
  }
}

bool CFontSprite3D::MakeSprites(std::uint32_t count) {
  for (std::uint32_t i = 0; i < textureCount_; ++i) {
    sprites_[i] = OrviSprite3D::Create(count, 1);
    if (!sprites_[i]) return false;
    sprites_[i]->AttachTexture(0, textures_[i]);
  }
  return true;
}

// Counts bytes per line, with a tab as 4 and a newline resetting the count. A double-byte
// character counts 2, matching the 3D pen, which moves one font size for it and half a size for a
// single-byte code.
std::uint32_t CFontSprite3D::GetMaxLineLength(const char* text) {
  std::uint32_t longest = 0, line = 0;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '\n') {
      line = 0;
      continue;
    }
    line += *p == '\t' ? 4 : 1;
    if (line > longest) longest = line;
  }
  return longest;
}

bool CFontSprite3D::Setup(const char* text, std::uint32_t count, CFont* font, std::uint8_t grey) {
  OrviLog::PrintBlue("CFontSprite3D::Create");
  if (!BuildAtlas(text, font, grey)) {
    OrviLog::PrintRed("Failed!");
    return false;
  }
  if (!MakeSprites(count)) return false;
  OrviLog::Print(" : SHEET COUNT [ %u ] : ", textureCount_);
  OrviLog::PrintGreen("Success!");
  return true;
}

bool CFontSprite3D::CreateFromFile(const char* path, const char* names, std::uint32_t count, FormatKind kind) {
  OrviLog::PrintBlue("CFontSprite3D::CreateFromFile");
  if (!LoadOFD(path, names, kind)) {
    OrviLog::PrintRed("Failed!");
    return false;
  }
  if (!MakeSprites(count)) return false;
  OrviLog::Print(" : SHEET COUNT [ %u ] : ", textureCount_);
  OrviLog::PrintGreen("Success!");
  return true;
}

bool CFontSprite3D::Rebuild(const char* text, std::uint32_t count) {
  if (!RebuildAtlas(text)) return false;
  ReleaseSprites();
  return MakeSprites(count);
}

void CFontSprite3D::Begin() {
  for (CSprite3D* s : sprites_)
    if (s) s->ClearBuffer();
}

void CFontSprite3D::Flush() {
  for (CSprite3D* s : sprites_)
    if (s) s->FlushBuffer();
}

void CFontSprite3D::Render() {
  for (CSprite3D* s : sprites_)
    if (s) s->Render();
}

// Lays the text out in font pixels around the posture. k turns font pixels into world units, so
// height 2 with size 16 gives k 0.125. Each glyph's centre goes through the turned matrix and is
// then moved by the posture's position.
void CFontSprite3D::Draw(const char* text, const CPosture& posture, float height, std::uint32_t color,
                         bool proportional) {
  if (!text || fontSize_ == 0) return;
  // The orientation: the posture at the origin, turned half a turn for M
  // and back again for the quads.
  CPosture copy(posture);
  const CVector3 p = copy.position;
  copy.position.Set(0.0f, 0.0f, 0.0f);
  copy.RotateYaw(0x8000);
  copy.UpdateMatrices();
  const CMatrix m(copy.world);
  copy.RotateYaw(0x8000);
  copy.UpdateMatrices();
  const float S = static_cast<float>(fontSize_);
  const std::int32_t Si = static_cast<std::int32_t>(fontSize_);
  const float k = height / S;
  const float L = static_cast<float>(GetMaxLineLength(text));
  // Starting a quarter of the longest line's byte count times the size to the left centres that
  // line. For 8 bytes at size 16 the pen starts at -32, and the line spans 8*8 = 64 pixels.
  float penX = -0.25f * L * S, penY = 0.5f * S;
  for (const char* q = text; *q;) {
    std::uint16_t code = 0;
    q += OrviSjis::ReadChar(q, &code);
    if (code == 9) {
      penX += 4 * S;
    } else if (code == 8) {
      penX += S;
    } else if (code == 10 || code == 13) {
      penX = -0.25f * L * S;
      // Proportional lines move up the y axis and fixed-pitch lines move down.
      penY += proportional ? S : -S;
    } else if (code == 0x20) {
      penX += 0.5f * S;
    } else if (const GlyphRecord* g = Glyph(code)) {
      const std::int32_t w = g->cellWidth, h = g->y1 - g->y0;
      const float a = static_cast<float>(static_cast<std::int8_t>(g->a));
      CVector3 point = proportional
                           ? CVector3((penX + static_cast<float>(w / 2)) * k, penY * k, 0.0f)
                           : CVector3((penX + static_cast<float>(w / 2) + a) * k, (penY + static_cast<float>(h / 2)) * k, 0.0f);
      point.TransformCoord(m);
      point.Add(p);
      if (g->texture < kMaxTextures && textures_[g->texture] && sprites_[g->texture]) {
        RectF cell = Cell(*g);
        // Each quad keeps the cell's aspect. It is height tall and w*height/S wide, so a 12-texel
        // cell at size 16 with height 2 is 1.5 wide.
        sprites_[g->texture]->DrawRect(copy, point.x, point.y, point.z, static_cast<float>(w) * height / S, height,
                                       &cell, color, 1);
      }
      if (proportional)
        penX += static_cast<float>(w + 1);
      else
        penX += code > 0xFF ? S : static_cast<float>(Si / 2);
    } else {
      penX += proportional ? 0.5f * S : S;
    }
  }
}

void CFontSprite3D::DrawText(const char* text, const CPosture& posture, float height, std::uint32_t color) {
  Draw(text, posture, height, color, false);
}

void CFontSprite3D::DrawTextEx(const char* text, const CPosture& posture, float height, std::uint32_t color) {
  Draw(text, posture, height, color, true);
}
