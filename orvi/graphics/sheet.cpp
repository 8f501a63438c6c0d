// Sheets: pictures cut into 256 x 256 tiles.
#include "orvi/graphics/sheet.h"

#include <algorithm>
#include <cstring>

#include "orvi/core/angle_math.h"
#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/oag_loader.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/simple.h"
#include "orvi/graphics/texture.h"
#include "platform/cp932.h"
#include "platform/d3dx9.h"

CSheet::CSheet(CResourceManager* owner) : CDeviceResource(owner) {}

// Releases every tile texture and row block through FreeTiles, so a sheet that never loaded or
// already failed is also handled.
CSheet::~CSheet() { FreeTiles(); }

void CSheet::FreeTiles() {
  // Rows whose block is null are skipped, and every count is reset to zero afterwards. GetTile and
  // each drawing loop then see an empty sheet rather than stale sizes.
  if (tiles_) {
    for (std::int32_t r = 0; r < rows_; ++r) {
      if (!tiles_[r]) continue;
      for (std::int32_t c = 0; c < columns_; ++c)
        if (tiles_[r][c].texture) tiles_[r][c].texture->Release();
      OrviMemory::Free(tiles_[r]);
    }
    OrviMemory::Free(tiles_);
  }
  tiles_ = nullptr;
  columns_ = rows_ = width_ = height_ = 0;
}

const SheetTile* CSheet::GetTile(std::int32_t column, std::int32_t row) const {
  // Any index outside columns_ by rows_, or a row that was never allocated, gives null rather than
  // a tile.
  if (!tiles_ || column < 0 || row < 0 || column >= columns_ || row >= rows_ || !tiles_[row]) return nullptr;
  return &tiles_[row][column];
}

bool CSheet::LoadFromMemory(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey) {
  // Reloading a sheet first drops the old tiles, so a failed load leaves no tiles at all rather
  // than the previous picture.
  FreeTiles();
  D3DXIMAGE_INFO info{};
  HRESULT hr = D3DXGetImageInfoFromFileInMemory(data, size, &info);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("ファイルの読み込みに失敗しました [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  OrviLog::Print("[ %u x %u ] : {", info.Width, info.Height);
  OrviLog::PrintLineBreak();
  // A zero size is refused. The upper bound keeps width, height and the rounded-up tile positions
  // within int32: 0x7FFFFF00 + 255 is still 0x7FFFFFFF.
  if (info.Width == 0 || info.Height == 0 || info.Width > 0x7FFFFF00u || info.Height > 0x7FFFFF00u) return false;
  // The tile counts round up. For a 600 x 300 picture, columns = (600 + 255) / 256 = 3 and rows =
  // (300 + 255) / 256 = 2, so the last column and row hold partial tiles.
  const std::int32_t columns = static_cast<std::int32_t>((info.Width + kTileSize - 1) / kTileSize);
  const std::int32_t rows = static_cast<std::int32_t>((info.Height + kTileSize - 1) / kTileSize);
  tiles_ = static_cast<SheetTile**>(OrviMemory::Alloc(sizeof(SheetTile*) * static_cast<std::size_t>(rows)));
  if (!tiles_) return false;
  width_ = static_cast<std::int32_t>(info.Width);
  height_ = static_cast<std::int32_t>(info.Height);
  columns_ = columns;
  rows_ = rows;
  // A picture of more than one tile is decoded once, into one system-memory
  // surface, and each tile is loaded from its part of that: decoding the file
  // for every tile would cost the whole picture once per tile.
  IDirect3DSurface9* picture = nullptr;
  D3DLOCKED_RECT pixels{};
  // A picture that fits in one tile skips the shared surface and is loaded straight from the file
  // into that tile, so picture stays null.
  if (columns > 1 || rows > 1) {
    IDirect3DDevice9* device = Orvi3D::GetDevice();
    // Without a device the call fails with D3DERR_INVALIDCALL, and the load is refused like any
    // other decoding failure.
    hr = device ? device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                      &picture, nullptr)
                : D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr))
      hr = D3DXLoadSurfaceFromFileInMemory(picture, nullptr, nullptr, data, size, nullptr, D3DX_FILTER_NONE, colorKey,
                                           nullptr);
    if (SUCCEEDED(hr)) hr = picture->LockRect(&pixels, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) {
      // Why the picture could not be had (memory running short among them).
      OrviLog::PrintRed(SJIS("ファイルの読み込みに失敗しました [ %s ]"), GetErrorText(hr));
      OrviLog::PrintLineBreak();
      if (picture) picture->Release();
      FreeTiles();
      return false;
    }
  }
  // Unlocks and releases the shared picture on every exit after the lock succeeded. When there is
  // no picture (single tile), it does nothing.
  const auto release = [&] {
    if (!picture) return;
    picture->UnlockRect();
    picture->Release();
  };
  int number = 0;
  for (std::int32_t r = 0; r < rows; ++r) {
    // Each row gets its own block of columns tiles. If it cannot be had, the shared picture is
    // released and all tiles made so far are freed.
    tiles_[r] = static_cast<SheetTile*>(OrviMemory::Alloc(sizeof(SheetTile) * static_cast<std::size_t>(columns)));
    if (!tiles_[r]) {
      release();
      FreeTiles();
      return false;
    }
    for (std::int32_t c = 0; c < columns; ++c) {
      SheetTile& tile = tiles_[r][c];
      OrviLog::Print("%s", SJIS("　"));
      tile.x = kTileSize * c;
      tile.y = kTileSize * r;
      // Edge tiles are cut short. In the 600 x 300 example, tile (2, 1) has x = 512, y = 256,
      // width = min(88, 256) = 88 and height = min(44, 256) = 44.
      tile.width = std::min(width_ - tile.x, kTileSize);
      tile.height = std::min(height_ - tile.y, kTileSize);
      // Every texture is a full 256 x 256, whatever the tile's size. Only the dest rectangle of
      // width by height is filled below.
      tile.texture = OrviTexture::Create(kTileSize, kTileSize, kind);
      // A tile without a texture has nowhere to load into: the sheet fails.
      IDirect3DSurface9* surface = nullptr;
      if (tile.texture) tile.texture->GetSystemSurface(&surface);
      if (!surface) {
        release();
        FreeTiles();
        return false;
      }
      // Dest is placed at the texture's origin, and src picks the tile's part of the picture, so
      // each tile's pixels start at texel (0, 0).
      RECT dest{0, 0, tile.width, tile.height};
      RECT src{tile.x, tile.y, tile.x + tile.width, tile.y + tile.height};
      // Copies the tile's part from the locked A8R8G8B8 pixels, using their pitch. For a single
      // tile it decodes the file directly into the tile instead.
      hr = picture ? D3DXLoadSurfaceFromMemory(surface, nullptr, &dest, pixels.pBits, D3DFMT_A8R8G8B8,
                                               static_cast<UINT>(pixels.Pitch), nullptr, &src, D3DX_FILTER_TRIANGLE, 0)
                   : D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &dest, data, size, &src, D3DX_FILTER_TRIANGLE,
                                                     colorKey, nullptr);
      // The surface reference taken by GetSystemSurface is dropped right after the copy, whether
      // or not the copy succeeded.
      surface->Release();
      if (FAILED(hr)) {
        OrviLog::PrintRed(SJIS("ファイルの読み込みに失敗しました [ %s ]"), GetErrorText(hr));
        OrviLog::PrintLineBreak();
        release();
        FreeTiles();
        return false;
      }
      tile.texture->UpdateTexture();
      OrviLog::Print(SJIS("　SheetNo.%02d : (%4d, %4d) - (%4d, %4d)"), number++, tile.x, tile.y, tile.width,
                     tile.height);
      OrviLog::PrintLineBreak();
    }
  }
  release();
  // Places every tile at its own spot in the picture with opaque white vertices, so the sheet can
  // be drawn without a SetPosition call first.
  SetPosition(0.0f, 0.0f, 0xFFFFFFFF);
  return true;
}

bool CSheet::CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey) {
  OrviLog::PrintBlue("CSheet::CreateFromFile");
  OrviLog::Print(" : [ %s ] : ", path ? path : "");
  void* data = nullptr;
  unsigned size = 0;
  // A null path, a failed load or a null buffer are all refused before decoding. The buffer is
  // freed only after LoadFromMemory, on both outcomes.
  if (!path || !OrviFileSystem::LoadFile(path, &data, &size) || !data) {
    OrviLog::PrintRed("%s", SJIS("ファイルの読み込みに失敗しました"));
    OrviLog::PrintLineBreak();
    return false;
  }
  bool ok = LoadFromMemory(data, size, kind, colorKey);
  if (ok) {
    OrviLog::PrintGreen("Success!");
  } else {
    OrviLog::PrintRed("%s", SJIS("データの展開に失敗しました"));
  }
  OrviLog::PrintLineBreak();
  OrviMemory::Free(data);
  return ok;
}

bool CSheet::CreateFromMemory(void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey) {
  OrviLog::PrintBlue("CSheet::CreateFromMemory");
  bool ok = data && LoadFromMemory(data, size, kind, colorKey);
  if (ok) {
    OrviLog::PrintGreen("Success!");
  } else {
    OrviLog::PrintRed("%s", SJIS("データの展開に失敗しました"));
  }
  OrviLog::PrintLineBreak();
  OrviMemory::Free(data);
  return ok;
}

bool CSheet::CreateFromOAG(const char* archive, const char* entry, FormatKind kind) {
  OrviLog::PrintBlue("CSheet::CreateFromOAG");
  OrviLog::Print(": [ %s / %s ] : ", archive ? archive : "", entry ? entry : "");
  COAGLoader loader;
  // A non-null string from LoadImage is the error to report. Archive images are decoded with
  // colour key 0, and FreeImage runs after either outcome.
  if (const char* error = loader.LoadImage(archive, entry)) {
    OrviLog::PrintRed(SJIS("ファイルの読み込みに失敗しました [ %s ]"), error);
    OrviLog::PrintLineBreak();
    return false;
  }
  bool ok = LoadFromMemory(loader.GetImageData(), loader.GetImageDataSize(), kind, 0);
  if (ok) {
    OrviLog::PrintGreen("Success!");
  } else {
    OrviLog::PrintRed("%s", SJIS("データの展開に失敗しました"));
  }
  OrviLog::PrintLineBreak();
  loader.FreeImage();
  return ok;
}

// Fills each tile's corners in the header's order, offset by (x, y). For example, a tile at (256,
// 0) that is 88 wide, placed at x = 10, spans 266 to 354.
void CSheet::SetPosition(float x, float y, std::uint32_t color) {
  for (std::int32_t r = 0; tiles_ && r < rows_; ++r) {
    for (std::int32_t c = 0; c < columns_; ++c) {
      SheetTile& t = tiles_[r][c];
      const float left = x + static_cast<float>(t.x), top = y + static_cast<float>(t.y);
      const float right = x + static_cast<float>(t.x + t.width), bottom = y + static_cast<float>(t.y + t.height);
      const float xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
      for (int k = 0; k < 4; ++k) {
        t.vertices[k].x = xs[k];
        t.vertices[k].y = ys[k];
        t.vertices[k].color = color;
      }
    }
  }
}

void CSheet::Draw() {
  // Texture coordinates stay in pixels, inset by the texel offset. DrawVertices turns them into
  // texels and the positions into screen space.
  const float o = OrviTexture::GetTexelOffset();
  for (std::int32_t r = 0; tiles_ && r < rows_; ++r) {
    for (std::int32_t c = 0; c < columns_; ++c) {
      SheetTile& t = tiles_[r][c];
      const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
      const float us[4] = {o, w - o, w - o, o}, vs[4] = {o, o, h - o, h - o};
      // The quad is copied into a local array because DrawVertices converts its vertices in place.
      // The tile's stored vertices therefore keep their virtual coordinates for later draws and
      // Transforms.
      Vertex2D v[4];
      std::memset(v, 0, sizeof v);
      for (int k = 0; k < 4; ++k) {
        v[k].x = t.vertices[k].x;
        v[k].y = t.vertices[k].y;
        v[k].z = 0.0f;
        v[k].rhw = 1.0f;
        v[k].color = t.vertices[k].color;
        v[k].uv[0][0] = us[k];
        v[k].uv[0][1] = vs[k];
      }
      CTexture* texture = t.texture;
      OrviSimple::DrawVertices(v, 4, &texture, 1);
    }
  }
}

void CSheet::Transform(float cx, float cy, std::int32_t angle, float scale) {
  for (std::int32_t r = 0; tiles_ && r < rows_; ++r) {
    for (std::int32_t c = 0; c < columns_; ++c) {
      for (SheetVertex& v : tiles_[r][c].vertices) {
        float p[2] = {v.x - cx, v.y - cy};
        // The angle is passed as an unsigned value. Scaling is applied after the turn, about the
        // same centre.
        OrviMath::Rotate2D(p, static_cast<unsigned>(angle));
        v.x = cx + scale * p[0];
        v.y = cy + scale * p[1];
      }
    }
  }
}

void CSheet::DrawAt(float x, float y, std::uint32_t color) {
  SetPosition(x, y, color);
  Draw();
}

void CSheet::DrawScaled(float x, float y, float scale, std::uint32_t color, float offsetX, float offsetY) {
  SetPosition(x, y, color);
  // Scales about the picture's centre plus the offset. Integer halving drops the odd pixel: a
  // width of 601 gives a centre 300 to the right of x.
  Transform(x + static_cast<float>(width_ / 2) + offsetX, y + static_cast<float>(height_ / 2) + offsetY, 0, scale);
  Draw();
}

void CSheet::DrawRotated(float x, float y, std::int32_t angle, std::uint32_t color, float offsetX, float offsetY) {
  SetPosition(x, y, color);
  // The pivot here is the top-left corner (x, y) plus the offset, not the centre used by
  // DrawScaled.
  Transform(x + offsetX, y + offsetY, angle, 1.0f);
  Draw();
}

void CSheet::DrawRotatedScaled(float x, float y, std::int32_t angle, float scale, std::uint32_t color,
                               float offsetX, float offsetY) {
  SetPosition(x, y, color);
  Transform(x + offsetX, y + offsetY, angle, scale);
  Draw();
}
