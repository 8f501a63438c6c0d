// Graph handles and graph sources on both paths, the graph-creation
// settings and the texture split.
#include "tarvo/graphics/graph_handles.h"

#include <cstring>

#include "platform/cp932.h"
#include "tarvo/additions/graph_helpers.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/shader_pack.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/color_format.h"

namespace {
// The slot array behind GraphTable; DeleteAllGraphs walks it up to the table's high-water mark and
// reads each live record's handle.
HandleRecord* g_graphSlots[kGraphTableSize];
}  // namespace

HandleTable GraphTable = {HANDLE_GRAPH, kGraphTableSize, HANDLE_SLOT_HIGH_WATER, kGraphTableSize,
                          g_graphSlots, 0, 0, 0};

GraphCreateSettings g_graphCreate = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

// Restores the creation defaults that g_graphCreate starts with, except wholeTextureMode, which
// survives the reset and is later read by SplitTextureSize.
void ResetGraphCreateSettings() {
  int whole = g_graphCreate.wholeTextureMode;
  g_graphCreate = {0, 0, 1, 0, 0, 0, 0, 0, whole, 0};
}

int SetGraphCreateColorDepth(int bits) { g_graphCreate.colorDepth = bits; return 0; }
int GetGraphCreateColorDepth() { return g_graphCreate.colorDepth; }
int SetGraphCreateDrawableFlag(int flag) { g_graphCreate.drawable = flag; return 0; }
int GetGraphCreateDrawableFlag() { return g_graphCreate.drawable; }
int SetGraphCreateTransColorFlag(int flag) { g_graphCreate.transColorFlag = flag; return 0; }
int GetGraphCreateTransColorFlag() { return g_graphCreate.transColorFlag; }
int SetGraphCreateAlphaFlag(int flag) { g_graphCreate.alpha = flag; return 0; }
int GetGraphCreateAlphaFlag() { return g_graphCreate.alpha; }
int SetGraphCreateDynamicFlag(int flag) { g_graphCreate.dynamic = flag; return 0; }
int GetGraphCreateDynamicFlag() { return g_graphCreate.dynamic; }
// On an 8-bit screen the call is ignored but still returns 0. Otherwise each channel is masked to
// 8 bits and packed as 0x00RRGGBB, e.g. (255, 0, 128) gives 0xFF0080; SetupGraphImage unpacks it
// with the same shifts.
int SetGraphCreateTransColor(int r, int g, int b) {
  if (GetScreenDepthBits() == 8) return 0;
  g_graphCreate.transColor = (static_cast<std::uint32_t>(r & 255) << 16) |
                             (static_cast<std::uint32_t>(g & 255) << 8) | static_cast<std::uint32_t>(b & 255);
  return 0;
}
// The setting is stored inverted, so a nonzero flag stores 0.
int SetUseImageAlphaOnTransfer(int flag) { g_graphCreate.noImageAlphaOnTransfer = flag ? 0 : 1; return 0; }
int GetGraphCreateMovieFlag() { return g_graphCreate.movie; }

GraphRecord* FindGraphRecord(ObjectHandle handle) {
  return reinterpret_cast<GraphRecord*>(FindHandleRecord(&GraphTable, handle));
}

int IsGraphHandleValid(ObjectHandle handle) { return FindGraphRecord(handle) ? 1 : 0; }

// A failed CreateHandleRecord goes to ExitOnFatalError, with the table-full message when it
// reported the table full and the memory message otherwise.
ObjectHandle AllocGraphRecord() {
  HandleRecord* record = nullptr;
  int full = 0;
  ObjectHandle h = CreateHandleRecord(&GraphTable, sizeof(GraphRecord), &record, &full);
  if (h == -1) {
    if (full) ExitOnFatalError(SJIS("グラフィックの数が許容量を越えました終了します"));
    ExitOnFatalError(SJIS("メモリの確保に失敗しました"));
  }
  // -1 marks a graph without a movie; FreeGraphHandle and the draw calls test for it before
  // touching the movie.
  reinterpret_cast<GraphRecord*>(record)->movie = -1;
  return h;
}

// Precedence runs compressed kind, then drawable, then alpha, then transparent colour, then plain;
// any depth other than 16 counts as 32. For example, alpha at 32 bits and not drawable gives 3,
// and compressed kind 2 gives 7.
int SelectTextureFormatIndex(const GraphImageKind* kind, int* is32) {
  int bits32 = kind->colorBits != 16;
  if (is32) *is32 = bits32;
  if (kind->compressed >= 1 && kind->compressed <= 5) return 5 + kind->compressed;
  if (kind->compressed == 6) return 14;
  if (kind->compressed == 7) return 15;
  if (kind->drawable) return (kind->alpha || kind->transColor) ? 13 : (bits32 ? 12 : 11);
  if (kind->alpha) return bits32 ? 3 : 2;
  if (kind->transColor) return bits32 ? 5 : 4;
  return bits32 ? 1 : 0;
}

// The kind is built with compressed 0, so only the drawable, alpha, transparent-colour and plain
// branches can be chosen.
const ColorFormat* GetGraphTextureColorFormat(int alpha, int transColor, int is32Bit, int drawable) {
  GraphImageKind k{};
  k.alpha = alpha ? 1 : 0;
  k.transColor = transColor ? 1 : 0;
  k.colorBits = is32Bit ? 32 : 16;
  k.drawable = drawable ? 1 : 0;
  return GetTextureIndexColorFormat(SelectTextureFormatIndex(&k, nullptr));
}

// Fills sizes with texture extents whose sum covers size and returns how many there are, at most
// 32. With a maximum of 256 and size 300, e is 256 and 2e exceeds the maximum, so it tiles: 256,
// then 32 for the remaining 44, then 8 and 8 for the remaining 12. The two equal 8s are merged,
// giving 256, 32, 16 (304 pixels).
int SplitTextureSize(int size, int single, int* sizes) {
  const GraphicsDeviceState& g = g_graphics;
  int mw = g.maxTextureWidth ? g.maxTextureWidth : 256;
  int mh = g.maxTextureHeight ? g.maxTextureHeight : 256;
  int m = mw < mh ? mw : mh;
  if (size <= 8) {
    sizes[0] = 8;
    return 1;
  }
  // e becomes the largest halving of the maximum that does not exceed size, but never below 8.
  int e = m;
  while (e > 8 && e > size) e >>= 1;
  int screenW = 0;
  GetScreenDimensions(&screenW, nullptr);
  // One texture is used when the graph is a draw target, whole-texture mode is set or size is
  // under the screen width, provided 2e fits. It is e if that already covers size, else 2e; with a
  // maximum of 2048, size 300 gives one 512.
  if ((single || g_graphCreate.wholeTextureMode || size < screenW) && 2 * e <= m) {
    sizes[0] = e >= size ? e : 2 * e;
    return 1;
  }
  int n = 0;
  int remaining = size;
  while (n < 32) {
    sizes[n] = e;
    remaining -= e;
    if (remaining <= 0) {
      ++n;
      break;
    }
    // When more than three quarters of e is still left, the last tile doubles instead of adding
    // smaller ones, and tiling stops.
    if (remaining > 3 * e / 4 && e < m) {
      sizes[n] = 2 * e;
      ++n;
      break;
    }
    ++n;
    while (e > remaining && e > 8) e >>= 1;
  }
  if (n >= 2 && sizes[n - 1] == sizes[n - 2] && 2 * sizes[n - 1] <= m) {
    sizes[n - 2] *= 2;
    --n;
  }
  return n;
}

// Any failure after the record is found frees the handle, so a caller that gets -1 must not use it
// again.
int SetupGraphImage(int mipLevels, ObjectHandle handle, int width, int height, int alpha, int palette,
                    int compressedKind) {
  GraphRecord* rec = FindGraphRecord(handle);
  if (!rec) return -1;
  // A graph without pixels is refused on both paths.
  if (width <= 0 || height <= 0) {
    FreeGraphHandle(handle);
    return -1;
  }
  const GraphicsDeviceState& g = g_graphics;
  GraphImageKind k{};
  k.hardware = g.hardware ? 1 : 0;
  k.dynamic = g_graphCreate.dynamic ? 1 : 0;
  k.compressed = static_cast<std::uint8_t>(compressedKind);
  // -1 asks for the default single mip level.
  k.mipLevels = static_cast<std::uint8_t>(mipLevels == -1 ? 1 : mipLevels);
  if (g_graphCreate.drawable) {
    // A draw target holds plain pixels without alpha, whatever the picture.
    k.drawable = 1;
    k.dynamic = 1;
    k.mipLevels = 1;
    k.compressed = 0;
    k.alpha = 0;
  } else {
    k.transColor = g_graphCreate.transColorFlag ? 1 : 0;
    k.alpha = alpha ? 1 : 0;
  }
  int pieceCount = 0;
  int colSizes[32], rowSizes[32];
  int cols = 0, rows = 0;
  int extra = 0;  // square-only pieces appended after the grid
  if (g.hardware) {
    k.colorBits = static_cast<std::uint8_t>(g_graphCreate.colorDepth ? g_graphCreate.colorDepth
                                                                     : (alpha ? 32 : GetScreenDepthBits()));
    // On the device path alpha replaces the transparent colour.
    if (k.alpha) k.transColor = 0;
    int single = k.drawable ? 1 : 0;
    cols = SplitTextureSize(width, single, colSizes);
    rows = SplitTextureSize(height, single, rowSizes);
    // With square-only textures a w by h tile becomes max/min squares; for example, 256 by 64
    // makes four, and three of them are counted as extra pieces.
    if (g.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          int w = colSizes[c], h = rowSizes[r];
          if (h > w) extra += h / w - 1;
          if (w > h) extra += w / h - 1;
        }
    pieceCount = cols * rows + extra;
  } else {
    k.compressed = 0;
    k.colorBits = static_cast<std::uint8_t>(g_graphCreate.colorDepth ? g_graphCreate.colorDepth : GetScreenDepthBits());
    k.palette = palette ? 1 : 0;
    k.memImage = 1;
    k.dynamic = 0;
    k.mipLevels = 0;
    k.drawable = 1;
    k.transColor = 0;
    k.alpha = alpha && !g_graphCreate.drawable ? 1 : 0;
  }
  int bytes = static_cast<int>(sizeof(GraphSource) + pieceCount * sizeof(TexturePiece));
  auto* src = static_cast<GraphSource*>(TV_ALLOC_CLEARED(bytes));
  if (!src) {
    WriteLog(SJIS("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n"));
    FreeGraphHandle(handle);
    return -1;
  }
  src->refCount = 1;
  src->kind = k;
  src->transColor = g_graphCreate.transColor;
  src->width = width;
  src->height = height;
  rec->source = src;
  rec->srcX = rec->srcY = 0;
  rec->width = width;
  rec->height = height;
  if (g.hardware) {
    src->formatCode = SelectTextureFormatIndex(&k, nullptr);
    src->mipCount = k.mipLevels;
    src->pieceCount = pieceCount;
    src->pieces = reinterpret_cast<TexturePiece*>(src + 1);
    int n = 0;
    int y = 0;
    // Extra square pieces are stored after the cols * rows grid, in the order their tiles are
    // visited.
    TexturePiece* appended = src->pieces + cols * rows;
    int a = 0;
    bool square = (g.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    // The used width and height are clamped to the pixels the picture still has. With width 300
    // and columns 256, 32, 16, the piece at x 288 uses 12 of its 16 texels; a piece wholly beyond
    // the picture gets 0.
    auto place = [&](TexturePiece* p, int px, int py, int tw, int th) {
      p->x = px;
      p->y = py;
      p->textureWidth = tw;
      p->textureHeight = th;
      int uw = width - px, uh = height - py;
      p->width = uw < 0 ? 0 : (uw > tw ? tw : uw);
      p->height = uh < 0 ? 0 : (uh > th ? th : uh);
    };
    for (int r = 0; r < rows; ++r) {
      int x = 0;
      for (int c = 0; c < cols; ++c) {
        int tw = colSizes[c], th = rowSizes[r];
        if (square && th > tw) {
          place(&src->pieces[n], x, y, tw, tw);
          for (int i = 1; i < th / tw; ++i) place(&appended[a++], x, y + i * tw, tw, tw);
        } else if (square && tw > th) {
          place(&src->pieces[n], x, y, th, th);
          for (int i = 1; i < tw / th; ++i) place(&appended[a++], x + i * th, y, th, th);
        } else {
          place(&src->pieces[n], x, y, tw, th);
        }
        ++n;
        // x advances by the tile's column size, so the squares split from a tile stay inside that
        // tile's area.
        x += colSizes[c];
      }
      y += rowSizes[r];
    }
    if (CreateGraphSourceTextures(src) != 0) {
      FreeGraphHandle(handle);
      return -1;
    }
  } else {
    int bits32 = k.colorBits == 32;
    // Software format codes are 18 or 20 by depth, plus one with alpha.
    src->formatCode = (bits32 ? 20 : 18) + (k.alpha ? 1 : 0);
    int kind = bits32 ? MemImgKind32 : MemImgKind16;
    const ColorFormat* cf = GetMemImgColorFormat(kind, k.alpha, k.palette);
    // A palette image takes 0xFFFF as its transparent key; otherwise the stored RGB is encoded in
    // the memory image's format with alpha 255.
    std::uint32_t trans = k.palette ? 0xFFFF
                                    : EncodeColorForFormat(cf, (src->transColor >> 16) & 255,
                                                           (src->transColor >> 8) & 255, src->transColor & 255, 255);
    if (SetupMemImg(&src->image, width, height, -1, trans, kind, k.palette, k.alpha, 0, nullptr) != 0) {
      WriteLog(SJIS("メモリイメージの作成に失敗しました\n"));
      FreeGraphHandle(handle);
      return -1;
    }
    // A new graph starts cleared, as its textures do on the other path.
    std::memset(src->image.store->pixels, 0,
                static_cast<size_t>(src->image.store->pitch) * static_cast<size_t>(height));
  }
  // Draw entries are built only after the textures or memory image exist.
  if (BuildGraphDrawEntries(handle) != 0) {
    FreeGraphHandle(handle);
    return -1;
  }
  return 0;
}

ObjectHandle MakeBlankGraph(int width, int height) {
  if (!g_graphics.started) return -1;
  WaitWhileInactive();
  ObjectHandle h = AllocGraphRecord();
  // A blank graph takes its alpha from the creation settings and has no palette and no
  // compression.
  if (SetupGraphImage(1, h, width, height, g_graphCreate.alpha, 0, 0) != 0) return -1;
  return h;
}

ObjectHandle MakeGraphForImage(const BasicImage* image, const BasicImage* alphaImage) {
  if (!g_graphics.started || !image) return -1;
  WaitWhileInactive();
  if (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
  // Alpha comes from a separate alpha image or from alpha bits in the format; a palette is used
  // only for 1-byte pixels without alpha.
  int alpha = alphaImage || image->format.alphaWidth ? 1 : 0;
  int palette = image->format.bytesPerPixel == 1 && !alpha ? 1 : 0;
  ObjectHandle h = AllocGraphRecord();
  int mips = image->mipCount > 1 ? image->mipCount : -1;
  int compressed = static_cast<int>(image->format.dataKind);
  if (SetupGraphImage(mips, h, image->width, image->height, alpha, palette, compressed) != 0) return -1;
  return h;
}

// The origin must lie inside the parent, and the size is cut at the parent's edges. For example,
// in a parent 100 wide, x 90 with width 30 becomes width 10.
ObjectHandle DeriveSubGraph(int x, int y, int width, int height, ObjectHandle handle) {
  GraphRecord* parent = FindGraphRecord(handle);
  if (!parent) return -1;
  // A sub-graph of no pixels is refused (it would be a degenerate view).
  if (x < 0 || y < 0 || x >= parent->width || y >= parent->height || width <= 0 || height <= 0) return -1;
  if (width > parent->width - x) width = parent->width - x;
  if (height > parent->height - y) height = parent->height - y;
  ObjectHandle h = AllocGraphRecord();
  if (AttachSubGraph(handle, h, x, y, width, height) != 0) {
    FreeGraphHandle(h);
    return -1;
  }
  return h;
}

// The graph first stops being the draw target or the blend graph. Its source is released only when
// its reference count falls to zero, so other records sharing it keep it.
int FreeGraphHandle(ObjectHandle handle) {
  GraphRecord* rec = FindGraphRecord(handle);
  if (!rec) return -1;
  LeaveDrawTargetGraph(handle);
  LeaveBlendGraph(handle);
  if (rec->movie != -1) CloseMovieOfGraph(rec->movie);
  rec->movie = -1;
  if (IsMemImgValid(&rec->view)) ReleaseMemImg(&rec->view);
  if (GraphSource* src = rec->source) {
    if (--src->refCount <= 0) {
      ReleaseGraphSourceImage(src);
      if (src->kind.hardware) {
        ReleaseGraphSourceTextures(src);
      } else if (IsMemImgValid(&src->image)) {
        ReleaseMemImg(&src->image);
      }
      FreeMemory(src);
    }
    rec->source = nullptr;
  }
  DropGraphReloadSource(rec);
  if (rec->entries) FreeMemory(rec->entries);
  rec->entries = nullptr;
  // The lost-flag pointer is read before the record is freed and is written after the slot is
  // detached.
  int* lost = rec->lostFlag;
  DetachHandleSlot(&GraphTable, HandleIndex(handle));
  if (lost) *lost = 1;
  FreeMemory(rec);
  return 0;
}

// Does nothing when graphics have not started, and frees every occupied slot below the high-water
// mark.
int DeleteAllGraphs() {
  if (!g_graphics.started) return 0;
  for (int i = 0; i < GraphTable.highWater; ++i) {
    auto* r = GraphTable.slots[i];
    if (r) FreeGraphHandle(r->handle);
  }
  return 0;
}

// Registering the pointer sets the flag to 0; FreeGraphHandle sets it to 1.
int SetGraphLostFlagPointer(ObjectHandle handle, int* flag) {
  GraphRecord* rec = FindGraphRecord(handle);
  if (!rec) return -1;
  rec->lostFlag = flag;
  if (flag) *flag = 0;
  return 0;
}

// Fonts are stopped even when the system never started. Graphs, buffers, masks and lights are
// freed before ReleaseDirect3D; the cleared flags let a later start begin afresh.
int EndGraphicsSystem() {
  GraphicsDeviceState& g = g_graphics;
  StopFontSystem();
  if (!g.started) {
    // A start-up that failed half-way still holds its device objects.
    ReleaseDirect3D();
    return 0;
  }
  DeleteAllGraphs();
  DeleteAllBuffersAndShaders();
  EndMaskScreens();
  DeleteAllLights();
  ReleaseDirect3D();
  FreeShaderPack();
  if (IsMemImgValid(&g.screenImage)) ReleaseMemImg(&g.screenImage);
  if (IsMemImgValid(&g.TextWorkImage)) ReleaseMemImg(&g.TextWorkImage);
  if (IsMemImgValid(&g.TextWorkAlphaImage)) ReleaseMemImg(&g.TextWorkAlphaImage);
  g.drawTargetImage = nullptr;
  g.started = 0;
  g.hardware = 0;
  g.restartPending = 0;
  return 0;
}

// Releases only device-side objects and keeps graph records; with no graphics configured it
// returns 0 at once.
int ReleaseDeviceResources() {
  if (g_system.noGraphics) return 0;
  if (g_graphics.hardware) {
    ReleaseMaskSurfaces();
    ReleaseAllDeviceObjects();
  }
  ReleaseDirect3D();
  return 0;
}
