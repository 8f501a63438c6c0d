// Device textures and image upload.
#include "tarvo/graphics/device_textures.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/cp932.h"
#include "platform/win32.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/memimg.h"
#include "tarvo/image/pixel_convert.h"

namespace {

// A 4x4 block takes 8 bytes in DXT1 and 16 in the other block formats.
int BlockBytes(int dataKind) { return dataKind == kColorDataDxt1 ? 8 : 16; }

// Sides are rounded up to whole blocks, at least one each: a 10 x 6 DXT5 level is 3 x 2 blocks (96
// bytes), and a 1 x 1 level still takes one block.
int DxtLevelBytes(int w, int h, int dataKind) {
  int bw = (w + 3) / 4, bh = (h + 3) / 4;
  if (bw < 1) bw = 1;
  if (bh < 1) bh = 1;
  return bw * bh * BlockBytes(dataKind);
}

bool IsDxtIndex(int index) { return index >= kTexFmtDxt1 && index <= kTexFmtDxt5; }

// A format code outside the table gives D3DFMT_UNKNOWN, which CreateGraphSourceTextures treats as
// no usable format.
D3DFORMAT TableFormat(const GraphSource* s) {
  if (s->formatCode < 0 || s->formatCode >= kTexFmtCount) return D3DFMT_UNKNOWN;
  return g_graphics.textureFormats[s->formatCode];
}

bool IsDxtFormat(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

// UploadPiece compares these numbers 1-5 with the picture's data kind, so a compressed picture
// only goes unchanged into a texture of the same kind.
int DxtKindOf(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_DXT1: return 1;
    case D3DFMT_DXT2: return 2;
    case D3DFMT_DXT3: return 3;
    case D3DFMT_DXT4: return 4;
    case D3DFMT_DXT5: return 5;
    default: return 0;
  }
}

// Repeats the last copied column and row into the extra edge of a lock.
void RepeatEdges(unsigned char* bits, int pitch, int bpp, int w, int h, bool extraCol, bool extraRow) {
  // Column w is filled from column w-1 in every row, then row h from row h-1 including that extra
  // column. A sample reaching one texel past the covered edge therefore reads the edge colour.
  if (extraCol)
    for (int y = 0; y < h; ++y) std::memcpy(bits + y * pitch + w * bpp, bits + y * pitch + (w - 1) * bpp, bpp);
  if (extraRow) std::memcpy(bits + h * pitch, bits + (h - 1) * pitch, (w + (extraCol ? 1 : 0)) * bpp);
}

// What every piece's upload shares: the pictures, where the area starts in them, the area itself
// and the colour-to-alpha options; UploadPiece cuts the area to each piece.
struct UploadArgs {
  const BasicImage* image;
  const BasicImage* alpha;
  int imgX, imgY;  // image position of the area's top-left
  int areaX, areaY, areaW, areaH;  // the area in source coordinates
  int redToAlpha;
  int transToAlpha;
  std::uint32_t transColor;
};

// Where level `k` of a plain picture starts, and its pitch: level 0 keeps the
// picture's pitch, the smaller levels follow it with packed rows.
const std::uint8_t* PlainLevel(const BasicImage* img, int k, int* pitch) {
  // A 100 x 60 picture of 4-byte pixels with pitch 400 has level 1 at offset 24000 with pitch 200,
  // and level 2 at 30000 with pitch 100.
  std::int64_t offset = static_cast<std::int64_t>(img->pitch) * img->height;
  const int bpp = img->format.bytesPerPixel;
  for (int i = 1; i < k; ++i) {
    std::int64_t w = img->width >> i, h = img->height >> i;
    offset += (w > 0 ? w : 1) * bpp * (h > 0 ? h : 1);
  }
  const int w = img->width >> k;
  *pitch = k == 0 ? img->pitch : (w > 0 ? w : 1) * bpp;
  return img->pixels + (k == 0 ? 0 : offset);
}

// A picture that brings its own mip levels: each level goes into the
// texture's level as it is, the covered area scaled down with the level.
int UploadOwnLevels(IDirect3DTexture9* target, const ColorFormat* cf, int levels, const BasicImage* img,
                    const BasicImage* al, int sx, int sy, int cw, int ch, int tx, int ty, const TexturePiece* p,
                    const UploadArgs& a) {
  // A side at level k, never below 1 (the shift stays below the int's width).
  auto side = [](int v, int k) { return k < 31 && (v >> k) > 0 ? v >> k : 1; };
  // The loop also stops at level 31, so no shift reaches the int's width.
  for (int k = 0; k < levels && k < 31; ++k) {
    const int iw = side(img->width, k), ih = side(img->height, k);
    const int texW = side(p->textureWidth, k), texH = side(p->textureHeight, k);
    // Positions shift with the level: a source x of 6 and a width of 10 become 3 and 5 at level 1.
    const int lsx = sx >> k, lsy = sy >> k, lx = tx >> k, ly = ty >> k;
    int w = side(cw, k), h = side(ch, k);
    // Never past the picture's level nor the texture's.
    if (w > iw - lsx) w = iw - lsx;
    if (h > ih - lsy) h = ih - lsy;
    if (w > texW - lx) w = texW - lx;
    if (h > texH - ly) h = texH - ly;
    // A level whose covered part falls outside the picture or the texture is skipped, not treated
    // as an error.
    if (w <= 0 || h <= 0) continue;
    RECT lockRect = {lx, ly, lx + w, ly + h};
    D3DLOCKED_RECT lr{};
    if (FAILED(target->LockRect(k, &lr, &lockRect, 0))) {
      WriteLog(SJIS("ミップマップテクスチャのロックに失敗しました\n"));
      return -1;
    }
    int pitch = 0, alphaPitch = 0;
    const std::uint8_t* level = PlainLevel(img, k, &pitch);
    const std::uint8_t* alphaLevel = al ? PlainLevel(al, k, &alphaPitch) : nullptr;
    IntRect sr = {lsx, lsy, lsx + w, lsy + h};
    // Each level is converted from its own rows in the picture (and from the alpha picture's
    // matching level), with the source rectangle in that level's coordinates.
    ConvertPixelRect(lr.pBits, lr.Pitch, cf, level, pitch, &img->format, alphaLevel, alphaPitch,
                     al ? &al->format : nullptr, 0, 0, &sr, 0, a.transToAlpha, a.transColor, kDitherNone, 0,
                     a.redToAlpha, 0, 0);
    target->UnlockRect(k);
  }
  return 0;
}

// Plain upload of one piece's covered part (level 0, or a mip chain).
int UploadPiece(GraphSource* s, TexturePiece* p, const UploadArgs& a) {
  IDirect3DDevice9* d = g_graphics.device;
  D3DFORMAT fmt = TableFormat(s);
  const ColorFormat* cf = GetD3DFormatColorFormat(fmt);
  // A dynamic source is written through its system-memory staging texture, which UpdateTexture
  // copies into the device texture at the end; otherwise the device texture is locked directly.
  IDirect3DTexture9* target = s->kind.dynamic && p->staging ? p->staging : p->texture;
  if (!target) return -1;
  // The area is cut to this piece. For a piece at x 256 with width 256 and an area at x 200 with
  // width 100, the covered part runs from 256 to 300: 44 wide, at texture x 0. An area that misses
  // the piece returns 0.
  int cx0 = a.areaX > p->x ? a.areaX : p->x;
  int cy0 = a.areaY > p->y ? a.areaY : p->y;
  int cx1 = a.areaX + a.areaW < p->x + p->width ? a.areaX + a.areaW : p->x + p->width;
  int cy1 = a.areaY + a.areaH < p->y + p->height ? a.areaY + a.areaH : p->y + p->height;
  if (cx0 >= cx1 || cy0 >= cy1) return 0;
  int cw = cx1 - cx0, ch = cy1 - cy0;
  int tx = cx0 - p->x, ty = cy0 - p->y;
  // mipCount 0 and 1 both mean one level.
  int levels = s->mipCount > 1 ? s->mipCount : 1;
  const BasicImage* img = a.image;
  bool imgDxt = img->format.dataKind >= kColorDataDxt1 && img->format.dataKind <= kColorDataDxt5;
  bool whole = tx == 0 && ty == 0 && cw == p->textureWidth && ch == p->textureHeight;
  if (IsDxtFormat(fmt)) {
    int kind = DxtKindOf(fmt);
    int imgLevels = img->mipCount > 1 ? img->mipCount : 1;
    // The picture's blocks go unchanged into the texture when they cover the
    // piece from its top-left corner: the whole texture, or a picture that is
    // smaller than its power-of-two texture (a 16 x 4 picture in a 16 x 8
    // texture), whose blocks then land at the top-left of every level.
    bool fromCorner = tx == 0 && ty == 0 && p->x == 0 && p->y == 0 && a.imgX + (cx0 - a.areaX) == 0 &&
                      a.imgY + (cy0 - a.areaY) == 0;
    bool coversPiece = whole || (cw == p->width && ch == p->height && cw == img->width && ch == img->height);
    // Any other case is refused with a log: a plain picture, a different block kind, fewer picture
    // levels than the texture's, or a part that does not start at the corner or cover the piece.
    if (!fromCorner || !coversPiece || !imgDxt || static_cast<int>(img->format.dataKind) != kind ||
        imgLevels < levels) {
      WriteLog(SJIS("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n"));
      return -1;
    }
    // Level sizes counted in whole blocks; never read past the picture.
    int available = ComputeBasicImageByteSize(img);
    int offset = 0;
    int w = img->width, h = img->height;
    int tw = p->textureWidth, th = p->textureHeight;
    for (int k = 0; k < levels; ++k) {
      int bytes = DxtLevelBytes(w, h, kind);
      if (offset + bytes > available) {
        WriteLog(SJIS("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n"));
        return -1;
      }
      D3DLOCKED_RECT lr{};
      if (FAILED(target->LockRect(k, &lr, nullptr, 0))) {
        WriteLog(SJIS("テクスチャのロックに失敗しました\n"));
        return -1;
      }
      int rowBytes = ((w + 3) / 4 > 0 ? (w + 3) / 4 : 1) * BlockBytes(kind);
      int blockRows = (h + 3) / 4 > 0 ? (h + 3) / 4 : 1;
      int texBlockRows = (th + 3) / 4 > 0 ? (th + 3) / 4 : 1;
      auto* bits = static_cast<unsigned char*>(lr.pBits);
      // When the picture's level has fewer block rows, or is narrower than the texture's level,
      // the whole level is zeroed first so the blocks outside the picture are cleared. Each block
      // row is then copied at the lock's pitch.
      if (blockRows < texBlockRows || w < tw) std::memset(bits, 0, static_cast<size_t>(lr.Pitch) * texBlockRows);
      for (int r = 0; r < blockRows; ++r)
        std::memcpy(bits + static_cast<size_t>(r) * lr.Pitch, img->pixels + offset + r * rowBytes, rowBytes);
      target->UnlockRect(k);
      offset += bytes;
      // Picture and texture sides halve separately, never below 1. A 16 x 4 picture in a 16 x 8
      // texture therefore copies one block row against two at level 0.
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
      tw = tw > 1 ? tw / 2 : 1;
      th = th > 1 ? th / 2 : 1;
    }
    if (target != p->texture) d->UpdateTexture(target, p->texture);
    return 0;
  }
  if (!cf) return -1;
  BasicImage decoded;  // only for a compressed picture (see TransferPictureToGraph)
  decoded.pixels = nullptr;
  if (imgDxt) {
    // A compressed picture for a plain texture: decode a copy first.
    int bytes = ComputeBasicImageByteSize(img);
    decoded = *img;
    decoded.pixels = static_cast<std::uint8_t*>(TV_ALLOC(bytes));
    if (!decoded.pixels) {
      WriteLog(SJIS("標準イメージ用のメモリ確保に失敗しました\n"));
      return -1;
    }
    std::memcpy(decoded.pixels, img->pixels, bytes);
    // The copy's mipCount is cleared, so only level 0 is decoded; any further levels are then
    // built by halving.
    decoded.mipCount = 0;
    if (DecodeDxtBasicImage(&decoded) != 0) {
      FreeBasicImage(&decoded);
      WriteLog(SJIS("標準イメージ用のメモリ確保に失敗しました\n"));
      return -1;
    }
    img = &decoded;
  }
  // Where the covered part starts in the picture: the area's picture position moved by however
  // much the piece cut off the area's top-left.
  int sx = a.imgX + (cx0 - a.areaX), sy = a.imgY + (cy0 - a.areaY);
  int result = 0;
  const BasicImage* al = a.alpha;
  if (levels <= 1) {
    // The extra column or row applies when the texture is larger than the piece and the covered
    // part reaches the piece's right or bottom edge. The lock then takes one more column or row
    // for RepeatEdges.
    bool extraCol = p->textureWidth > p->width && cx1 == p->x + p->width;
    bool extraRow = p->textureHeight > p->height && cy1 == p->y + p->height;
    RECT lockRect = {tx, ty, tx + cw + (extraCol ? 1 : 0), ty + ch + (extraRow ? 1 : 0)};
    D3DLOCKED_RECT lr{};
    if (FAILED(target->LockRect(0, &lr, &lockRect, 0))) {
      WriteLog(SJIS("テクスチャのロックに失敗しました\n"));
      result = -1;
    } else {
      IntRect sr = {sx, sy, sx + cw, sy + ch};
      ConvertPixelRect(lr.pBits, lr.Pitch, cf, img->pixels, img->pitch, &img->format, al ? al->pixels : nullptr,
                       al ? al->pitch : 0, al ? &al->format : nullptr, 0, 0, &sr, 0, a.transToAlpha,
                       a.transColor, kDitherNone, 0, a.redToAlpha, 0, 0);
      RepeatEdges(static_cast<unsigned char*>(lr.pBits), lr.Pitch, cf->bytesPerPixel, cw, ch, extraCol, extraRow);
      target->UnlockRect(0);
    }
  } else if (img->mipCount >= levels && (!al || al->mipCount >= levels)) {
    result = UploadOwnLevels(target, cf, levels, img, al, sx, sy, cw, ch, tx, ty, p, a);
  } else {
    // Mip chain built by halving in two power-of-two buffers.
    int bw = NextPowerOfTwo(cw), bh = NextPowerOfTwo(ch);
    int bpp = cf->bytesPerPixel;
    auto* buf0 = static_cast<unsigned char*>(TV_ALLOC_CLEARED(bw * bh * bpp));
    auto* buf1 = static_cast<unsigned char*>(TV_ALLOC_CLEARED(bw * bh * bpp));
    if (!buf0 || !buf1) {
      WriteLog(SJIS("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"));
      result = -1;
    } else {
      IntRect sr = {sx, sy, sx + cw, sy + ch};
      ConvertPixelRect(buf0, bw * bpp, cf, img->pixels, img->pitch, &img->format, al ? al->pixels : nullptr,
                       al ? al->pitch : 0, al ? &al->format : nullptr, 0, 0, &sr, 0, a.transToAlpha, a.transColor,
                       kDitherNone, 0, a.redToAlpha, 0, 0);
      unsigned char* cur = buf0;
      unsigned char* other = buf1;
      int w = cw, h = ch;
      for (int k = 0; k < levels && result == 0; ++k) {
        if (k > 0) {
          // An odd side drops its last texel: a width of 5 halves its first 4 columns into 2.
          int hw = w > 1 ? w / 2 : 1, hh = h > 1 ? h / 2 : 1;
          int ew = w > 1 ? hw * 2 : 1, eh = h > 1 ? hh * 2 : 1;
          HalfScaleImageRect(cf, other, bw * bpp, cur, bw * bpp, 0, 0, 0, 0, ew, eh);
          std::swap(cur, other);
          w = hw;
          h = hh;
        }
        // Each level lands at the piece offset shifted by the level, with the size just halved.
        int lx = tx >> k, ly = ty >> k;
        RECT lockRect = {lx, ly, lx + w, ly + h};
        D3DLOCKED_RECT lr{};
        if (FAILED(target->LockRect(k, &lr, &lockRect, 0))) {
          WriteLog(SJIS("ミップマップテクスチャのロックに失敗しました\n"));
          result = -1;
          break;
        }
        IntRect lr2 = {0, 0, w, h};
        ConvertPixelRect(lr.pBits, lr.Pitch, cf, cur, bw * bpp, cf, nullptr, 0, nullptr, 0, 0, &lr2, 0, 0, 0,
                         kDitherNone, 0, 0, 0, 0);
        target->UnlockRect(k);
      }
    }
    if (buf0) FreeMemory(buf0);
    if (buf1) FreeMemory(buf1);
  }
  if (decoded.pixels) FreeBasicImage(&decoded);
  // Staging changes reach the device texture only when every level succeeded.
  if (result == 0 && target != p->texture) d->UpdateTexture(target, p->texture);
  return result;
}

}  // namespace

// Built once on first call, guarded by std::call_once. Entries 5 and 11-13 repeat earlier entries.
// Entries 6-10 copy entry 3 with data kinds 1-5 and a bit depth of 4 for the first and 8 for the
// rest. Entries 14 and 15 carry only the sizes of 64- and 128-bit pixels. Out-of-range indices
// give null.
const ColorFormat* GetTextureIndexColorFormat(int index) {
  static ColorFormat formats[16];
  static std::once_flag once;
  std::call_once(once, [] {
    InitColorFormatFromMasks(&formats[0], 16, 0xF800, 0x07E0, 0x001F, 0);
    InitColorFormatFromMasks(&formats[1], 32, 0xFF0000, 0xFF00, 0xFF, 0);
    InitColorFormatFromMasks(&formats[2], 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    InitColorFormatFromMasks(&formats[3], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    InitColorFormatFromMasks(&formats[4], 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
    formats[5] = formats[3];
    for (int i = 0; i < 5; ++i) {
      formats[6 + i] = formats[3];
      formats[6 + i].bitDepth = i == 0 ? 4 : 8;
      formats[6 + i].dataKind = static_cast<std::uint32_t>(i + 1);
    }
    formats[11] = formats[0];
    formats[12] = formats[1];
    formats[13] = formats[3];
    std::memset(&formats[14], 0, sizeof formats[14]);
    formats[14].bitDepth = 64;
    formats[14].bytesPerPixel = 8;
    formats[14].dataKind = 6;
    std::memset(&formats[15], 0, sizeof formats[15]);
    formats[15].bitDepth = 128;
    formats[15].bytesPerPixel = 16;
    formats[15].dataKind = 7;
  });
  if (index < 0 || index > 15) return nullptr;
  return &formats[index];
}

// Masked formats are found by a linear search of the table by format number. The two
// floating-point formats map to the two entries after the table, which hold only sizes and data
// kinds; any other format gives null.
const ColorFormat* GetD3DFormatColorFormat(int d3dFormat) {
  struct Entry {
    int format, bits;
    std::uint32_t r, g, b, a;
  };
  static const Entry kTable[] = {
      {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},          {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
      {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},          {23, 16, 0xF800, 0x07E0, 0x001F, 0},
      {24, 16, 0x7C00, 0x03E0, 0x001F, 0},          {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
      {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},     {27, 8, 0xE0, 0x1C, 0x03, 0},
      {29, 16, 0xE0, 0x1C, 0x03, 0xFF00},           {30, 16, 0x0F00, 0x00F0, 0x000F, 0},
      {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u}, {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
      {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
  };
  constexpr int kCount = sizeof kTable / sizeof kTable[0];
  static ColorFormat formats[kCount + 2];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < kCount; ++i)
      InitColorFormatFromMasks(&formats[i], kTable[i].bits, kTable[i].r, kTable[i].g, kTable[i].b, kTable[i].a);
    std::memset(&formats[kCount], 0, sizeof(ColorFormat) * 2);
    formats[kCount].bitDepth = 64;
    formats[kCount].bytesPerPixel = 8;
    formats[kCount].dataKind = 6;
    formats[kCount + 1].bitDepth = 128;
    formats[kCount + 1].bytesPerPixel = 16;
    formats[kCount + 1].dataKind = 7;
  });
  for (int i = 0; i < kCount; ++i)
    if (kTable[i].format == d3dFormat) return &formats[i];
  if (d3dFormat == D3DFMT_A16B16G16R16F) return &formats[kCount];
  if (d3dFormat == D3DFMT_A32B32G32R32F) return &formats[kCount + 1];
  return nullptr;
}

// Only textures still missing are made, so a call after a release fills the gaps. With
// g_graphics.deviceEx set, every source is switched to dynamic. The managed pool is used only for
// sources that are neither dynamic nor drawable; the others go to the default pool.
int CreateGraphSourceTextures(GraphSource* s) {
  IDirect3DDevice9* d = g_graphics.device;
  if (!d) return -1;
  if (!s->kind.hardware) return 0;
  D3DFORMAT fmt = TableFormat(s);
  if (!fmt) {
    WriteLog(SJIS("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  int levels = s->mipCount > 0 ? s->mipCount : 1;
  for (int i = 0; i < s->pieceCount; ++i) {
    TexturePiece* p = &s->pieces[i];
    if (g_graphics.deviceEx) s->kind.dynamic = 1;
    bool drawable = s->kind.drawable != 0;
    bool dynamic = s->kind.dynamic != 0;
    if (!p->texture &&
        FAILED(d->CreateTexture(p->textureWidth, p->textureHeight, levels, drawable ? D3DUSAGE_RENDERTARGET : 0, fmt,
                                (!dynamic && !drawable) ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, &p->texture, nullptr))) {
      p->texture = nullptr;
      WriteLog(SJIS("書き込み専用テクスチャの作成に失敗しました\n"));
      return -1;
    }
    // A dynamic, non-drawable piece also needs a system-memory staging texture; if that cannot be
    // made, the device texture is released as well, leaving the piece with neither.
    if (dynamic && !drawable && !p->staging &&
        FAILED(d->CreateTexture(p->textureWidth, p->textureHeight, levels, D3DUSAGE_DYNAMIC, fmt, D3DPOOL_SYSTEMMEM,
                                &p->staging, nullptr))) {
      p->staging = nullptr;
      p->texture->Release();
      p->texture = nullptr;
      WriteLog(SJIS("メモリテクスチャの作成に失敗しました\n"));
      return -1;
    }
    if (!p->surface && FAILED(p->texture->GetSurfaceLevel(0, &p->surface))) {
      p->surface = nullptr;
      WriteLog(SJIS("テクスチャのサーフェスアドレスの取得に失敗しました\n"));
      return -1;
    }
    // Drawable textures are cleared by the device. Plain uncompressed ones have each level zeroed
    // by lock (through the staging texture when dynamic) and then copied to the device texture
    // when dynamic. Compressed textures are left as made.
    if (drawable) {
      d->ColorFill(p->surface, nullptr, 0);
    } else if (!IsDxtIndex(s->formatCode)) {
      IDirect3DTexture9* t = dynamic ? p->staging : p->texture;
      int h = p->textureHeight;
      for (int k = 0; k < levels; ++k) {
        D3DLOCKED_RECT lr{};
        if (SUCCEEDED(t->LockRect(k, &lr, nullptr, 0))) {
          std::memset(lr.pBits, 0, static_cast<size_t>(lr.Pitch) * h);
          t->UnlockRect(k);
        }
        // The row count halves with each level, never below 1.
        h = h > 1 ? h / 2 : 1;
      }
      if (dynamic) d->UpdateTexture(p->staging, p->texture);
    }
  }
  return 0;
}

// Software sources just get a memory-image view of the graph's area. For hardware sources, each
// piece overlapping the graph's rectangle gets one entry, and a graph touching no piece fails.
int BuildGraphDrawEntries(ObjectHandle graph) {
  GraphRecord* rec = FindGraphRecord(graph);
  if (!rec || !rec->source) return -1;
  GraphSource* s = rec->source;
  if (!s->kind.hardware) {
    MakeMemImgView(&rec->view, &s->image, rec->srcX, rec->srcY, rec->width, rec->height);
    return IsMemImgValid(&rec->view) ? 0 : -1;
  }
  int gx0 = rec->srcX, gy0 = rec->srcY, gx1 = gx0 + rec->width, gy1 = gy0 + rec->height;
  int count = 0;
  for (int i = 0; i < s->pieceCount; ++i) {
    const TexturePiece* p = &s->pieces[i];
    if (p->x < gx1 && gx0 < p->x + p->width && p->y < gy1 && gy0 < p->y + p->height) ++count;
  }
  if (count == 0) {
    WriteLog(SJIS("テクスチャ描画情報の作成に失敗しました\n"));
    return -1;
  }
  auto* entries = static_cast<GraphDrawEntry*>(TV_ALLOC_CLEARED(count * static_cast<int>(sizeof(GraphDrawEntry))));
  if (!entries) {
    WriteLog(SJIS("画像描画情報格納用メモリの確保に失敗しました\n"));
    return -1;
  }
  // The old entries are freed only once the new array exists, so a failed allocation leaves them
  // in place.
  if (rec->entries) FreeMemory(rec->entries);
  rec->entries = entries;
  rec->entryCount = count;
  float gw = static_cast<float>(rec->width), gh = static_cast<float>(rec->height);
  int n = 0;
  for (int i = 0; i < s->pieceCount; ++i) {
    TexturePiece* p = &s->pieces[i];
    if (!(p->x < gx1 && gx0 < p->x + p->width && p->y < gy1 && gy0 < p->y + p->height)) continue;
    GraphDrawEntry& e = entries[n++];
    int x0 = gx0 > p->x ? gx0 : p->x, y0 = gy0 > p->y ? gy0 : p->y;
    int x1 = gx1 < p->x + p->width ? gx1 : p->x + p->width;
    int y1 = gy1 < p->y + p->height ? gy1 : p->y + p->height;
    // A graph from x 200, 300 wide, over a piece at x 256, 256 wide in a 256-wide texture, gives
    // xOffset 56, texX 0, width 244 and a right-edge u of 244/256.
    e.xOffset = x0 - gx0;
    e.yOffset = y0 - gy0;
    e.texX = x0 - p->x;
    e.texY = y0 - p->y;
    e.width = x1 - x0;
    e.height = y1 - y0;
    e.piece = p;
    for (int c = 0; c < 4; ++c) {
      // Corner bit 0 picks the right edge and bit 1 the bottom: 0 is top-left, 1 top-right, 2
      // bottom-left and 3 bottom-right.
      int right = c & 1, bottom = c >> 1;
      GraphDrawCorner& k = e.corners[c];
      k.x = static_cast<float>(e.xOffset + (right ? e.width : 0));
      k.y = static_cast<float>(e.yOffset + (bottom ? e.height : 0));
      k.u = static_cast<float>(e.texX + (right ? e.width : 0)) / static_cast<float>(p->textureWidth);
      k.v = static_cast<float>(e.texY + (bottom ? e.height : 0)) / static_cast<float>(p->textureHeight);
      // A corner counts when it lies on or above the line from the graph's bottom-left (0, gh) to
      // its top-right (gw, 0). In a 100 x 100 graph the corner at (0, 0) counts and the one at
      // (100, 100) does not.
      e.onDiagonal[c] = k.y <= gh - k.x * (gh / gw) ? 1 : 0;
    }
  }
  return 0;
}

// The child shares the parent's source, with one more reference on it. Its position and reload
// position are the parent's plus (x, y), its width and height are taken as given, and then its
// draw entries are built.
int AttachSubGraph(ObjectHandle parent, ObjectHandle graph, int x, int y, int width, int height) {
  GraphRecord* p = FindGraphRecord(parent);
  GraphRecord* r = FindGraphRecord(graph);
  if (!p || !r || !p->source) return -1;
  r->source = p->source;
  r->source->refCount++;
  ShareGraphReloadSource(graph, parent);
  r->reloadX = p->reloadX + x;
  r->reloadY = p->reloadY + y;
  r->srcX = p->srcX + x;
  r->srcY = p->srcY + y;
  r->width = width;
  r->height = height;
  return BuildGraphDrawEntries(graph);
}

// Releases every device object of every piece and nulls the pointers, so CreateGraphSourceTextures
// can make them again.
int ReleaseGraphSourceTextures(GraphSource* s) {
  if (!s || !s->kind.hardware) return 0;
  for (int i = 0; i < s->pieceCount; ++i) {
    TexturePiece* p = &s->pieces[i];
    if (p->surface) p->surface->Release();
    if (p->msTarget) p->msTarget->Release();
    if (p->depth) p->depth->Release();
    if (p->texture) p->texture->Release();
    if (p->staging) p->staging->Release();
    p->surface = p->msTarget = p->depth = nullptr;
    p->texture = p->staging = nullptr;
  }
  return 0;
}

namespace {

bool IsBlockImage(const BasicImage* image) {
  return image->format.dataKind >= kColorDataDxt1 && image->format.dataKind <= kColorDataDxt5;
}

// A decoded level-0 copy of a block-compressed picture, in `out`.
int DecodeImageCopy(const BasicImage* image, BasicImage* out) {
  // The copy takes all the picture's bytes before decoding; on failure `out` is left empty or
  // freed.
  int bytes = ComputeBasicImageByteSize(image);
  if (bytes <= 0) return -1;
  *out = *image;
  out->pixels = static_cast<std::uint8_t*>(TV_ALLOC(bytes));
  if (!out->pixels) {
    *out = BasicImage{};
    return -1;
  }
  std::memcpy(out->pixels, image->pixels, bytes);
  out->mipCount = 0;
  if (DecodeDxtBasicImage(out) != 0) {
    FreeBasicImage(out);
    return -1;
  }
  return 0;
}

int TransferClippedImage(GraphRecord* rec, const IntRect* srcRect, int x, int y, BasicImage* image,
                         BasicImage* alphaImage, int redToAlpha, int transFlag, int sourceRelative);
int TransferPictureToGraph(ObjectHandle graph, GraphRecord* rec, const IntRect* srcRect, int x, int y,
                           BasicImage* image, BasicImage* alphaImage, int redToAlpha, int transFlag,
                           int sourceRelative);

// A DIB section seen as a picture in `format`: its size and bits from
// GetObjectA, the pitch its row bytes rounded up to 4. Rows of a bottom-up
// section are copied top-down into memory of the picture's own (`owned`
// is then 1). -1 for a bitmap without bits, or one whose depth is not the
// format's.
int BitmapAsImage(const ColorFormat* format, void* bitmap, BasicImage* out, int* owned) {
  *out = BasicImage{};
  *owned = 0;
  if (!format || !bitmap || format->dataKind != kColorDataPlain) return -1;
  DIBSECTION ds{};
  const int got = GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof(ds), &ds);
  // Without bits the bitmap is no DIB section, and it is refused.
  if (got < static_cast<int>(sizeof(BITMAP)) || !ds.dsBm.bmBits) return -1;
  const BITMAP& bm = ds.dsBm;
  // The bitmap's depth must equal the format's and fill whole bytes, with both sides positive and
  // within kMaxImageSide.
  if (bm.bmWidth <= 0 || bm.bmHeight <= 0 || bm.bmWidth > kMaxImageSide || bm.bmHeight > kMaxImageSide ||
      bm.bmBitsPixel != format->bitDepth || format->bytesPerPixel * 8 != format->bitDepth) {
    return -1;
  }
  // Rows are rounded up to 4 bytes: 3 pixels of 24 bits take 12 bytes.
  const int pitch = (bm.bmWidth * bm.bmBitsPixel + 31) / 32 * 4;
  out->format = *format;
  out->width = bm.bmWidth;
  out->height = bm.bmHeight;
  out->pitch = pitch;
  // Only a full DIBSECTION answer with a positive header height counts as bottom-up; a top-down
  // section is used in place and never freed here.
  const bool bottomUp = got == static_cast<int>(sizeof(DIBSECTION)) && ds.dsBmih.biHeight > 0;
  if (!bottomUp) {
    out->pixels = static_cast<std::uint8_t*>(bm.bmBits);
    return 0;
  }
  out->pixels = static_cast<std::uint8_t*>(TV_ALLOC(pitch * bm.bmHeight));
  if (!out->pixels) {
    *out = BasicImage{};
    return -1;
  }
  const auto* bits = static_cast<const std::uint8_t*>(bm.bmBits);
  for (int y = 0; y < bm.bmHeight; ++y)
    std::memcpy(out->pixels + static_cast<std::size_t>(y) * pitch,
                bits + static_cast<std::size_t>(bm.bmHeight - 1 - y) * pitch, pitch);
  *owned = 1;
  return 0;
}

}  // namespace

int TransferImageToGraphCore(ObjectHandle graph, const ColorFormat* bitmapFormat, void* bitmap, void* alphaBitmap,
                             const IntRect* srcRect, int x, int y, int bitmapFlag, BasicImage* image,
                             BasicImage* alphaImage, int redToAlpha, int transFlag, int sourceRelative) {
  GraphRecord* rec = FindGraphRecord(graph);
  if (!g_graphics.started || !rec || !rec->source || !srcRect) return -1;
  FlushVertexBatch();
  // The subtraction is widened so extreme coordinates cannot overflow; an empty rectangle counts
  // as success with nothing done.
  if (srcRect->right - static_cast<std::int64_t>(srcRect->left) <= 0 ||
      srcRect->bottom - static_cast<std::int64_t>(srcRect->top) <= 0) {
    return 0;
  }
  if (!bitmapFlag) {
    return TransferPictureToGraph(graph, rec, srcRect, x, y, image, alphaImage, redToAlpha, transFlag,
                                  sourceRelative);
  }
  // Window-system bitmaps: DIB sections described by the caller's format.
  BasicImage colour{}, alpha{};
  int colourOwned = 0, alphaOwned = 0;
  if (BitmapAsImage(bitmapFormat, bitmap, &colour, &colourOwned) != 0) return -1;
  // If the alpha bitmap fails, the colour copy already made is freed before returning.
  if (alphaBitmap && BitmapAsImage(bitmapFormat, alphaBitmap, &alpha, &alphaOwned) != 0) {
    if (colourOwned) FreeBasicImage(&colour);
    return -1;
  }
  const int result = TransferPictureToGraph(graph, rec, srcRect, x, y, &colour, alphaBitmap ? &alpha : nullptr,
                                            redToAlpha, transFlag, sourceRelative);
  if (colourOwned) FreeBasicImage(&colour);
  if (alphaOwned) FreeBasicImage(&alpha);
  return result;
}

namespace {

int TransferPictureToGraph(ObjectHandle, GraphRecord* rec, const IntRect* srcRect, int x, int y,
                           BasicImage* image, BasicImage* alphaImage, int redToAlpha, int transFlag,
                           int sourceRelative) {
  // All clipping runs in 64 bits, and the result must fit an int before it is used.
  std::int64_t left = srcRect->left, top = srcRect->top, right = srcRect->right, bottom = srcRect->bottom;
  if (!image || !image->pixels) return -1;
  // The rectangle is cut to the pictures: a restore after the file shrank,
  // or a reload position near the picture's edge, must not read past them.
  std::int64_t imgW = image->width, imgH = image->height;
  if (alphaImage) {
    if (!alphaImage->pixels) return -1;
    if (alphaImage->width < imgW) imgW = alphaImage->width;
    if (alphaImage->height < imgH) imgH = alphaImage->height;
  }
  // A negative left or top moves the destination by the same amount: left -5 at x 10 becomes left
  // 0 at x 15.
  std::int64_t dx = x, dy = y;
  if (left < 0) {
    dx -= left;
    left = 0;
  }
  if (top < 0) {
    dy -= top;
    top = 0;
  }
  if (right > imgW) right = imgW;
  if (bottom > imgH) bottom = imgH;
  if (left >= right || top >= bottom || dx > INT_MAX || dy > INT_MAX) return -1;
  IntRect clipped = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                     static_cast<int>(bottom)};
  // Compressed pictures are decoded first, except where their blocks go
  // unchanged into a compressed texture.
  GraphSource* s = rec->source;
  // Blocks are kept only for a non-drawable hardware source with a compressed texture format,
  // where UploadPiece copies them unchanged; a compressed alpha picture is always decoded.
  bool keepBlocks = s->kind.hardware && !s->kind.drawable && IsDxtIndex(s->formatCode);
  // Filled only for compressed pictures: a picture carries its palette, and
  // clearing two of them costs a plain glyph's upload as much as its pixels.
  BasicImage decoded, decodedAlpha;
  decoded.pixels = decodedAlpha.pixels = nullptr;
  if (IsBlockImage(image) && !keepBlocks) {
    if (DecodeImageCopy(image, &decoded) != 0) {
      WriteLog(SJIS("標準イメージ用のメモリ確保に失敗しました\n"));
      return -1;
    }
    image = &decoded;
  }
  if (alphaImage && IsBlockImage(alphaImage)) {
    if (DecodeImageCopy(alphaImage, &decodedAlpha) != 0) {
      if (decoded.pixels) FreeBasicImage(&decoded);
      WriteLog(SJIS("標準イメージ用のメモリ確保に失敗しました\n"));
      return -1;
    }
    alphaImage = &decodedAlpha;
  }
  int result = TransferClippedImage(rec, &clipped, static_cast<int>(dx), static_cast<int>(dy), image, alphaImage,
                                    redToAlpha, transFlag, sourceRelative);
  if (decoded.pixels) FreeBasicImage(&decoded);
  if (decodedAlpha.pixels) FreeBasicImage(&decodedAlpha);
  return result;
}

int TransferClippedImage(GraphRecord* rec, const IntRect* srcRect, int x, int y, BasicImage* image,
                         BasicImage* alphaImage, int redToAlpha, int transFlag, int sourceRelative) {
  int sw = srcRect->right - srcRect->left, sh = srcRect->bottom - srcRect->top;
  GraphSource* s = rec->source;
  // With sourceRelative, the position counts from the source's top-left and is limited by the
  // source's size; otherwise it counts from the graph's own offset and is limited by the graph's
  // size.
  int baseX = sourceRelative ? 0 : rec->srcX, baseY = sourceRelative ? 0 : rec->srcY;
  int limitW = sourceRelative ? s->width : rec->width, limitH = sourceRelative ? s->height : rec->height;
  if (!s->kind.hardware) {
    std::int64_t w = sw, h = sh, sx = srcRect->left, sy = srcRect->top, dx = x, dy = y;
    // A destination left of or above the graph loses the part outside it,
    // as on the Direct3D path.
    if (dx < 0) sx -= dx, w += dx, dx = 0;
    if (dy < 0) sy -= dy, h += dy, dy = 0;
    if (dx + w > limitW) w = limitW - dx;
    if (dy + h > limitH) h = limitH - dy;
    if (w <= 0 || h <= 0) return -1;
    if (WriteBasicImageToMemImg(image, alphaImage, &s->image, static_cast<int>(sx), static_cast<int>(sy),
                                static_cast<int>(w), static_cast<int>(h), static_cast<int>(baseX + dx),
                                static_cast<int>(baseY + dy), transFlag) != 0) {
      return -1;
    }
    MemImgStore* store = s->image.store;
    // A palettized store's transparent index is looked up again after every write. It becomes the
    // first palette entry whose colour bits (24 for 32-bit entries, 16 otherwise) equal the
    // source's transparent colour, or 0xFFFF when none does.
    if (store->palettized && store->palette) {
      // The creation transparent colour names the first palette entry of
      // that colour; none leaves the image without a transparent index.
      bool k32 = store->formatKind == MemImgKind32;
      const ColorFormat* plain = GetMemImgColorFormat(store->formatKind, 0, 0);
      std::uint32_t want = EncodeColorForFormat(plain, (s->transColor >> 16) & 255, (s->transColor >> 8) & 255,
                                                s->transColor & 255, 255);
      std::uint32_t mask = k32 ? 0xFFFFFFu : 0xFFFFu;
      store->transparentColor = 0xFFFF;
      for (int i = 0; i < 256; ++i) {
        std::uint32_t entry = 0;
        std::memcpy(&entry, store->palette + i * (k32 ? 4 : 2), k32 ? 4 : 2);
        if ((entry & mask) == (want & mask)) {
          store->transparentColor = static_cast<std::uint32_t>(i);
          break;
        }
      }
    }
    return 0;
  }
  IDirect3DDevice9* d = g_graphics.device;
  if (!d) return -1;
  // The area in source coordinates, clipped to the graph (or the source).
  std::int64_t lax0 = static_cast<std::int64_t>(baseX) + x, lay0 = static_cast<std::int64_t>(baseY) + y;
  std::int64_t lax1 = lax0 + sw, lay1 = lay0 + sh;
  std::int64_t limgX = srcRect->left, limgY = srcRect->top;
  if (lax0 < baseX) {
    limgX += baseX - lax0;
    lax0 = baseX;
  }
  if (lay0 < baseY) {
    limgY += baseY - lay0;
    lay0 = baseY;
  }
  if (lax1 > baseX + limitW) lax1 = baseX + limitW;
  if (lay1 > baseY + limitH) lay1 = baseY + limitH;
  if (lax0 >= lax1 || lay0 >= lay1) return 0;
  // Clipped to the graph and to the picture: every value fits an int now.
  int ax0 = static_cast<int>(lax0), ay0 = static_cast<int>(lay0), ax1 = static_cast<int>(lax1),
      ay1 = static_cast<int>(lay1), imgX = static_cast<int>(limgX), imgY = static_cast<int>(limgY);
  D3DFORMAT fmt = TableFormat(s);
  const ColorFormat* cf = GetD3DFormatColorFormat(fmt);
  // Drawable textures are filled through a system-memory surface: the area is converted into it
  // once, then UpdateSurface copies each piece's share to that piece's surface.
  if (s->kind.drawable) {
    if (!cf) return -1;
    int w = ax1 - ax0, h = ay1 - ay0;
    IDirect3DSurface9* sys = nullptr;
    if (FAILED(d->CreateOffscreenPlainSurface(w, h, fmt, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
      WriteLog(SJIS("画像転送用のシステムメモリテクスチャの作成に失敗しました\n"));
      return -1;
    }
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_DISCARD))) {
      IntRect sr = {imgX, imgY, imgX + w, imgY + h};
      ConvertPixelRect(lr.pBits, lr.Pitch, cf, image->pixels, image->pitch, &image->format,
                       alphaImage ? alphaImage->pixels : nullptr, alphaImage ? alphaImage->pitch : 0,
                       alphaImage ? &alphaImage->format : nullptr, 0, 0, &sr, 0, 0, 0, kDitherNone, 0, redToAlpha, 0,
                       0);
      sys->UnlockRect();
    }
    int result = 0;
    for (int i = 0; i < s->pieceCount && result == 0; ++i) {
      TexturePiece* p = &s->pieces[i];
      int cx0 = ax0 > p->x ? ax0 : p->x, cy0 = ay0 > p->y ? ay0 : p->y;
      int cx1 = ax1 < p->x + p->width ? ax1 : p->x + p->width;
      int cy1 = ay1 < p->y + p->height ? ay1 : p->y + p->height;
      if (cx0 >= cx1 || cy0 >= cy1) continue;
      // `from` is measured from the surface's top-left and `to` from the piece's.
      RECT from = {cx0 - ax0, cy0 - ay0, cx1 - ax0, cy1 - ay0};
      POINT to = {cx0 - p->x, cy0 - p->y};
      if (FAILED(d->UpdateSurface(sys, &from, p->surface, &to))) {
        WriteLog(SJIS("描画可能テクスチャへの画像の転送に失敗しました\n"));
        result = -1;
      }
    }
    sys->Release();
    return result;
  }
  UploadArgs a{};
  a.image = image;
  a.alpha = alphaImage;
  a.imgX = imgX;
  a.imgY = imgY;
  a.areaX = ax0;
  a.areaY = ay0;
  a.areaW = ax1 - ax0;
  a.areaH = ay1 - ay0;
  a.redToAlpha = redToAlpha;
  // The transparent colour becomes alpha only when it is asked for, the texture format has alpha
  // bits, and no alpha picture is given.
  a.transToAlpha = transFlag && cf && cf->alphaWidth && !alphaImage ? 1 : 0;
  a.transColor = s->transColor;
  // The first piece that fails stops the upload, leaving the earlier pieces already written.
  for (int i = 0; i < s->pieceCount; ++i)
    if (UploadPiece(s, &s->pieces[i], a) != 0) return -1;
  return 0;
}

}  // namespace
