// CSheet: a picture of any size shown as tiles of 256 x 256 pixels, each
// in a managed texture of its own, drawn as textured quads through
// OrviSimple: placed, scaled or rotated.
#pragma once

#include <cstdint>

#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/resource_manager.h"

class CTexture;

struct SheetVertex {
  float x, y, z, rhw;
  std::uint32_t color;
  float u, v;
};

struct SheetTile {
  std::int32_t x, y;           // top-left pixel inside the picture
  std::int32_t width, height;  // at most 256 each
  CTexture* texture;           // one reference held
  SheetVertex vertices[4];     // top-left, top-right, bottom-right, bottom-left
};

class CSheet : public CDeviceResource {
 public:
  static constexpr std::int32_t kTileSize = 256;

  explicit CSheet(CResourceManager* owner);
  ~CSheet() override;

  // Tiles are managed textures: nothing to do.
  void OnLostDevice() override {}
  void OnResetDevice() override {}

  virtual void SetPosition(float x, float y, std::uint32_t color);
  virtual void Draw();
  // Cuts the picture into tiles. False (and no tiles) when the picture or
  // one of its tiles cannot be made.
  virtual bool LoadFromMemory(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey);
  virtual bool CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey);
  // Takes the data (an OrviMemory block) and frees it on every path.
  virtual bool CreateFromMemory(void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey);
  virtual bool CreateFromOAG(const char* archive, const char* entry, FormatKind kind);
  virtual std::int32_t GetWidth() { return width_; }
  virtual std::int32_t GetHeight() { return height_; }
  virtual void DrawAt(float x, float y, std::uint32_t color);
  virtual void DrawScaled(float x, float y, float scale, std::uint32_t color, float offsetX, float offsetY);
  virtual void DrawRotated(float x, float y, std::int32_t angle, std::uint32_t color, float offsetX, float offsetY);
  virtual void DrawRotatedScaled(float x, float y, std::int32_t angle, float scale, std::uint32_t color,
                                 float offsetX, float offsetY);

  std::int32_t GetColumnCount() const { return columns_; }
  std::int32_t GetRowCount() const { return rows_; }
  // Null outside the sheet.
  const SheetTile* GetTile(std::int32_t column, std::int32_t row) const;

 private:
  void FreeTiles();
  // Every vertex V becomes C + scale x (V - C) turned by angle.
  void Transform(float cx, float cy, std::int32_t angle, float scale);

  SheetTile** tiles_ = nullptr;  // one block of tiles per row
  std::int32_t columns_ = 0;
  std::int32_t rows_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};
