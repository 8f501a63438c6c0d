// Font sprites: text drawn as textured quads from a glyph atlas.
// CFontSpriteBase holds the atlas (up to 32 textures), the glyph records
// and the code map from every Shift_JIS character to its glyph; it is
// built at run time with a CFont or read from an OFD file whose textures
// are picture files or OAG archive entries. CFontSprite2D draws on the
// screen through one CSprite2D per atlas texture, CFontSprite3D in the
// scene through one CSprite3D per atlas texture.
//
// OFD file (little-endian): "OFD\0" (compared ignoring case), font size
// u8, texture count u8, texture width u16, texture height u16, glyph count
// u16, the code map (12844 u16), 32-byte texture names, 12-byte glyph
// records. Files are outside input: the counts, the size, every map entry
// and every record's texture index are checked before anything is used.
#pragma once

#include <cstdint>

#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/resource_manager.h"
#include "orvi/graphics/vertex_object_2d.h"

class CFont;
class CTexture;
class CSprite2D;
class CSprite3D;
class CPosture;

// 12 bytes, the same in memory and in OFD files.
struct GlyphRecord {
  std::uint8_t texture;    // atlas texture index; 0xFF in unused records
  std::uint8_t a;          // ABC A width, low byte
  std::uint8_t cellWidth;  // ABC B width + 2, low byte
  std::uint8_t c;          // ABC C width, low byte
  std::uint16_t x0, y0, x1, y1;
};
static_assert(sizeof(GlyphRecord) == 12);

// The first 12 bytes of an OFD file (little-endian).
struct OFDHeader {
  char magic[4];  // "OFD" and a zero byte, compared ignoring case
  std::uint8_t fontSize;
  std::uint8_t textureCount;
  std::uint16_t textureWidth, textureHeight;
  std::uint16_t glyphCount;
};
static_assert(sizeof(OFDHeader) == 12);

class CFontSpriteBase : public CDeviceResource {
 public:
  static constexpr std::uint32_t kMaxTextures = 32;
  static constexpr std::uint32_t kMapSize = 12844;
  static constexpr std::uint32_t kOfdHeaderSize = sizeof(OFDHeader);
  static constexpr std::uint32_t kOfdNamesOffset = kOfdHeaderSize + kMapSize * 2;  // 25700
  static constexpr std::uint32_t kOfdNameSize = 32;

  explicit CFontSpriteBase(CResourceManager* owner);
  ~CFontSpriteBase() override;

  // The code-map index of a character code, or 0xFFFF; indices of 12844
  // and above have no glyph.
  virtual std::uint16_t CodeToIndex(std::uint16_t code);
  virtual bool BuildAtlas(const char* text, CFont* font, std::uint8_t grey);
  // names: a suffix starting with '.' (textures are the files "name"
  // + suffix) or the path of an OAG archive holding them; null loads none.
  virtual bool LoadOFD(const char* path, const char* names, FormatKind kind);
  virtual bool ParseOFD(const void* data, std::uint32_t size, const char* names, FormatKind kind);
  // Only for an atlas built with a font.
  virtual bool RebuildAtlas(const char* text);
  virtual bool FindGlyph(const char* text, std::uint8_t* a, std::uint8_t* width, std::uint8_t* c);
  virtual void GetFontSize(std::uint32_t* out);

  std::uint32_t GetTextureCount() const { return textureCount_; }
  std::uint32_t GetTextureWidth() const { return textureWidth_; }
  std::uint32_t GetTextureHeight() const { return textureHeight_; }
  std::uint32_t GetGlyphCount() const { return glyphCount_; }
  std::uint32_t GetRowsPerTexture() const { return rowsPerTexture_; }
  CTexture* GetAtlasTexture(std::uint32_t i) const { return i < kMaxTextures ? textures_[i] : nullptr; }
  CFont* GetFont() const { return font_; }
  // The glyph of a character code, or null.
  const GlyphRecord* Glyph(std::uint16_t code);

 protected:
  // Releases the glyph table, the textures, the map and the sizes.
  void ClearAtlas();

  CFont* font_ = nullptr;
  GlyphRecord* glyphs_ = nullptr;
  CTexture* textures_[kMaxTextures] = {};
  std::uint16_t codeMap_[kMapSize] = {};
  std::uint32_t textureWidth_ = 0;
  std::uint32_t textureHeight_ = 0;
  std::uint32_t textureCount_ = 0;
  std::uint32_t fontSize_ = 0;
  std::uint32_t glyphCount_ = 0;
  std::uint32_t rowsPerTexture_ = 0;
  std::uint8_t grey_ = 0;
};

struct TextPoint {
  std::int32_t x, y;
};

class CFontSprite2D : public CFontSpriteBase {
 public:
  explicit CFontSprite2D(CResourceManager* owner);
  ~CFontSprite2D() override;

  void OnLostDevice() override {}
  void OnResetDevice() override {}

  virtual bool Setup(const char* text, std::uint32_t count, CFont* font, std::uint8_t sorted, std::uint8_t grey);
  virtual bool SetupFromFile(const char* path, const char* names, std::uint32_t count, std::uint8_t sorted,
                             FormatKind kind);
  virtual void DisableHalfWidth() { halfWidth_ = 0; }
  virtual std::uint32_t Resize(std::uint32_t count);
  virtual bool Rebuild(const char* text, std::uint32_t count);
  virtual void Begin(std::int32_t spacing);
  virtual void Flush();
  virtual void Render();
  virtual void DrawText(const char* text, std::int32_t x, std::int32_t y, float z, std::uint32_t color);
  virtual void DrawTextEx(const char* text, std::int32_t x, std::int32_t y, float z, std::uint32_t color);
  virtual std::int32_t DrawChar(const char* text, const RectF* dest, float z, std::uint32_t color);
  virtual std::int32_t DrawCharRotated(const char* text, const RectF* dest, float z, std::uint32_t color,
                                       std::int32_t angle);
  virtual std::int32_t DrawCharRotatedXYZ(const char* text, const RectF* dest, float z, std::uint32_t color,
                                          std::int32_t a, std::int32_t b, std::int32_t c);
  virtual TextPoint MeasureText(const char* text, std::int32_t x, std::int32_t y);
  virtual TextPoint MeasureTextEx(const char* text, std::int32_t x, std::int32_t y);

  CSprite2D* GetSprite(std::uint32_t i) const { return i < kMaxTextures ? sprites_[i] : nullptr; }

 private:
  bool MakeSprites(std::uint32_t count);
  void ReleaseSprites();
  // The glyph's sprite when it can draw (its texture loaded), else null.
  CSprite2D* SpriteFor(const GlyphRecord& g) const;
  std::int32_t Char(const char* text, int mode, const RectF* dest, float z, std::uint32_t color, std::int32_t a,
                    std::int32_t b, std::int32_t c);
  TextPoint Walk(const char* text, std::int32_t x, std::int32_t y, bool proportional, bool draw, bool measure,
                 float z, std::uint32_t color);

  std::uint8_t sorted_ = 0;
  std::uint8_t halfWidth_ = 1;
  std::int32_t spacing_ = 0;
  CSprite2D* sprites_[kMaxTextures] = {};
};

class CFontSprite3D : public CFontSpriteBase {
 public:
  explicit CFontSprite3D(CResourceManager* owner);
  ~CFontSprite3D() override;

  void OnLostDevice() override {}
  void OnResetDevice() override {}

  virtual std::uint32_t GetMaxLineLength(const char* text);
  virtual bool Setup(const char* text, std::uint32_t count, CFont* font, std::uint8_t grey);
  virtual bool CreateFromFile(const char* path, const char* names, std::uint32_t count, FormatKind kind);
  virtual bool Rebuild(const char* text, std::uint32_t count);
  virtual void Begin();
  virtual void Flush();
  virtual void Render();
  virtual void DrawText(const char* text, const CPosture& posture, float height, std::uint32_t color);
  virtual void DrawTextEx(const char* text, const CPosture& posture, float height, std::uint32_t color);

  CSprite3D* GetSprite(std::uint32_t i) const { return i < kMaxTextures ? sprites_[i] : nullptr; }

 private:
  bool MakeSprites(std::uint32_t count);
  void ReleaseSprites();
  void Draw(const char* text, const CPosture& posture, float height, std::uint32_t color, bool proportional);

  CSprite3D* sprites_[kMaxTextures] = {};
};
