// CFont: text drawn by asking GDI for each character's glyph bitmap and
// writing its pixels straight into locked memory: the back buffer, or a
// texture set as the target. Valid between BeginDraw and EndDraw.
#pragma once

#include <cstdint>
#include <vector>

#include "orvi/graphics/resource_manager.h"
#include "platform/win32.h"

class CTexture;

// A glyph's rectangle (right and bottom exclusive), row pitch and pixels.
struct GlyphImage {
  std::int32_t left, top, right, bottom;
  std::int32_t pitch;
  unsigned char* pixels;
};

class CFont : public CDeviceResource {
 public:
  explicit CFont(CResourceManager* owner);
  ~CFont() override;

  void OnLostDevice() override {}
  void OnResetDevice() override {}

  virtual bool Setup(const char* face, std::int32_t size, std::uint8_t italic, std::uint8_t bold);
  // The bitmap's size in bytes; *buffer points at the bitmap afterwards.
  virtual std::uint32_t GetGlyph(HDC dc, std::uint32_t code, GLYPHMETRICS* metrics, unsigned char** buffer,
                                 std::uint8_t grey);
  virtual bool LockTarget(void** pixels, std::int32_t* pitch, D3DFORMAT* format, std::uint32_t* width,
                          std::uint32_t* height);
  virtual void UnlockTarget();
  virtual void BlitGlyph1555(std::uint32_t color, GlyphImage* dest, const GlyphImage* source);
  virtual void BlitGlyph565(std::uint32_t color, GlyphImage* dest, const GlyphImage* source);
  virtual void BlitGlyph4444(std::uint32_t color, GlyphImage* dest, const GlyphImage* source);
  virtual void BlitGlyph8888(std::uint32_t color, GlyphImage* dest, const GlyphImage* source);
  virtual void BlitGrayGlyph4444(std::uint32_t color, GlyphImage* dest, const GlyphImage* source);
  virtual void BlitGrayGlyph8888(std::uint32_t color, GlyphImage* dest, const GlyphImage* source);
  virtual bool ClipGlyphRect(GlyphImage* dest, GlyphImage* source, std::int32_t width, std::int32_t height);
  virtual void SetTarget(CTexture* texture);
  virtual void DrawCharacter(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code);
  virtual void DrawCharacterGray(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code);
  virtual std::int32_t DrawText(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);
  virtual std::int32_t DrawTextGray(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);
  virtual std::int32_t DrawTextEx(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);
  virtual std::int32_t DrawTextExGray(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);
  virtual void GetCharMetrics(std::uint32_t code, ABC* abc);
  virtual void BeginDraw(std::uint8_t update);
  virtual void EndDraw();
  virtual std::int32_t GetTextWidth(const char* text);
  virtual std::int32_t GetFontSize() { return size_; }

  const TEXTMETRICA& GetMetrics() const { return metrics_; }
  bool IsDrawing() const { return drawing_; }

  // The 65-entry table turning GDI's 0-64 grey levels into alpha.
  static const std::uint8_t* GreyTable();

 private:
  // Metrics of step "ABC widths and grey metrics": B becomes the larger of
  // B and the black box width.
  void CharWidths(std::uint32_t code, ABC* abc);
  // Draws one glyph at the pen into locked memory.
  void DrawGlyph(void* bits, std::int32_t pitch, D3DFORMAT format, std::uint32_t width, std::uint32_t height,
                 std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code, bool grey);
  std::int32_t Text(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text, bool proportional,
                    bool grey);

  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  HWND dcWindow_ = nullptr;
  TEXTMETRICA metrics_{};
  std::int32_t size_ = 0;
  CTexture* target_ = nullptr;
  std::vector<unsigned char> glyphs_;
  bool hasBuffer_ = false;
  bool drawing_ = false;
  bool grey_ = false;
  bool update_ = false;
};
