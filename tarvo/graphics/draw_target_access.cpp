// Back-buffer access and small device helpers.
#include "tarvo/graphics/draw_target_access.h"

#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/log.h"
#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/pixel_convert.h"

namespace {

// Indices per strip. It also sets the span width below: 1000 / 2 - 1 = 499 columns.
constexpr int kGridIndexCapacity = 1000;

// The draw target's surface and format on the Direct3D path.
IDirect3DSurface9* TargetSurface(D3DFORMAT* format) {
  // A Direct3D graph target with at least one piece gives its first piece's surface. Any other
  // target gives the sub back buffer when there is one, otherwise the back buffer.
  GraphRecord* rec = FindGraphRecord(GetDrawTarget());
  if (rec && rec->source && rec->source->kind.hardware && rec->source->pieceCount > 0) {
    *format = g_graphics.textureFormats[rec->source->formatCode];
    return rec->source->pieces[0].surface;
  }
  *format = g_graphics.backBufferFormat;
  return g_graphics.subBackBuffer ? g_graphics.subBackBuffer : g_graphics.backBuffer;
}

// A software graph target gives its view. Any other target gives the screen image.
MEMIMG* TargetMemImg() {
  GraphRecord* rec = FindGraphRecord(GetDrawTarget());
  if (rec && rec->source && !rec->source->kind.hardware) return &rec->view;
  return &g_graphics.screenImage;
}

// The area must be non-empty and lie wholly inside the target. On 640x480, (0, 0, 640, 480) fits
// but (600, 0, 700, 10) does not. If the size query fails, w and h stay 0 and nothing fits.
bool AreaFits(const IntRect* a) {
  int w = 0, h = 0;
  GetDrawTargetSize(&w, &h);
  return a->left >= 0 && a->left < a->right && a->right <= w && a->top >= 0 && a->top < a->bottom && a->bottom <= h;
}

}  // namespace

int LockDrawTargetPixels(const IntRect* area, BasicImage* image) {
  GraphicsDeviceState& g = g_graphics;
  // Pending batched draws are finished before the pixels are read.
  FlushVertexBatch();
  EndDeviceScene();
  if (!AreaFits(area)) return -1;
  std::memset(image, 0, sizeof *image);
  int w = area->right - area->left, h = area->bottom - area->top;
  if (g.hardware) {
    if (!g.device) return -1;
    D3DFORMAT fmt;
    IDirect3DSurface9* surface = TargetSurface(&fmt);
    const ColorFormat* cf = GetD3DFormatColorFormat(fmt);
    if (!surface || !cf) return -1;
    RECT rc = {area->left, area->top, area->right, area->bottom};
    D3DLOCKED_RECT lr{};
    bool locked = false;
    // A direct read-only lock is tried only when backBufferLock is set. Such a surface is not
    // owned here, so unlocking does not release it.
    if (g.backBufferLock && SUCCEEDED(surface->LockRect(&lr, &rc, D3DLOCK_READONLY))) {
      g.lockedSurface = surface;
      g.lockTempSurface = nullptr;
      locked = true;
    }
    // Fallback copy: the area is stretched into a w-by-h render target, read back into system
    // memory, and that whole surface is locked. The system-memory surface is owned until
    // UnlockDrawTargetPixels releases it.
    if (!locked) {
      IDirect3DSurface9* rt = nullptr;
      IDirect3DSurface9* sys = nullptr;
      if (FAILED(g.device->CreateRenderTarget(w, h, fmt, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr))) {
        WriteLog(SJIS("バックバッファロック用描画可能サーフェスの作成に失敗しました\n"));
        return -1;
      }
      if (FAILED(g.device->CreateOffscreenPlainSurface(w, h, fmt, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
        WriteLog(SJIS("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n"));
        rt->Release();
        return -1;
      }
      g.device->StretchRect(surface, &rc, rt, nullptr, D3DTEXF_NONE);
      g.device->GetRenderTargetData(rt, sys);
      rt->Release();
      if (FAILED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        sys->Release();
        return -1;
      }
      g.lockTempSurface = sys;
      g.lockedSurface = nullptr;
    }
    image->format = *cf;
    image->pitch = lr.Pitch;
    image->pixels = static_cast<std::uint8_t*>(lr.pBits);
  } else {
    MEMIMG* m = TargetMemImg();
    if (!IsMemImgValid(m)) return -1;
    const MemImgStore* s = m->store;
    image->format = *s->colorFormat;
    image->pitch = s->pitch;
    // Points into the store at the area's corner but keeps the store's pitch. For 4 bytes per
    // pixel, pitch 2560 and corner (10, 2), that is 40 + 5120 bytes in.
    image->pixels = m->pixels + area->left * MemImgBytesPerPixel(s) + area->top * s->pitch;
  }
  image->width = w;
  image->height = h;
  image->mipCount = 0;
  // UnlockDrawTargetPixels does nothing unless this flag is set.
  g.pixelsLocked = 1;
  return 0;
}

int UnlockDrawTargetPixels() {
  GraphicsDeviceState& g = g_graphics;
  if (!g.pixelsLocked) return 0;
  // A temporary copy takes priority and is released. A directly locked surface is only unlocked.
  if (g.lockTempSurface) {
    g.lockTempSurface->UnlockRect();
    g.lockTempSurface->Release();
    g.lockTempSurface = nullptr;
  } else if (g.lockedSurface) {
    g.lockedSurface->UnlockRect();
    g.lockedSurface = nullptr;
  }
  g.pixelsLocked = 0;
  return 0;
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, ObjectHandle graph) {
  GraphRecord* rec = FindGraphRecord(graph);
  if (!rec || !rec->source) return -1;
  FlushVertexBatch();
  EndDeviceScene();
  IntRect area = {x1, y1, x2, y2};
  // The graph must be exactly the area's size, e.g. 64x32 for (10, 10, 74, 42).
  if (!AreaFits(&area) || rec->width != x2 - x1 || rec->height != y2 - y1) return -1;
  GraphSource* s = rec->source;
  if (!s->kind.hardware) {
    CopyMemImgRect(&rec->view, TargetMemImg(), &area, 0, 0);
    return 0;
  }
  IDirect3DDevice9* d = g_graphics.device;
  if (!d) return -1;
  // Same-size surface to surface, so D3DTEXF_NONE does no scaling.
  if (s->kind.drawable) {
    D3DFORMAT fmt;
    IDirect3DSurface9* from = TargetSurface(&fmt);
    RECT src = {x1, y1, x2, y2};
    RECT dst = {0, 0, rec->width, rec->height};
    return SUCCEEDED(d->StretchRect(from, &src, s->pieces[0].surface, &dst, D3DTEXF_NONE)) ? 0 : -1;
  }
  BasicImage pixels{};
  if (LockDrawTargetPixels(&area, &pixels) != 0) return -1;
  const ColorFormat* cf = GetD3DFormatColorFormat(g_graphics.textureFormats[s->formatCode]);
  // Each draw entry's part of the locked area is converted into its texture piece. A piece that
  // fails to lock is skipped. An unknown format ends the loop, but the pixels are still unlocked.
  for (int i = 0; i < rec->entryCount && cf; ++i) {
    const GraphDrawEntry& e = rec->entries[i];
    TexturePiece* p = e.piece;
    // A dynamic graph with a staging texture is written there and then uploaded to the piece's
    // texture.
    IDirect3DTexture9* t = s->kind.dynamic && p->staging ? p->staging : p->texture;
    RECT rc = {e.texX, e.texY, e.texX + e.width, e.texY + e.height};
    D3DLOCKED_RECT lr{};
    if (FAILED(t->LockRect(0, &lr, &rc, 0))) continue;
    IntRect sr = {e.xOffset, e.yOffset, e.xOffset + e.width, e.yOffset + e.height};
    ConvertPixelRect(lr.pBits, lr.Pitch, cf, pixels.pixels, pixels.pitch, &pixels.format, nullptr, 0, nullptr, 0, 0,
                     &sr, 0, cf->alphaWidth ? 1 : 0, s->transColor, kDitherNone, 0, 0, 0, 0);
    t->UnlockRect(0);
    if (t != p->texture) d->UpdateTexture(t, p->texture);
  }
  UnlockDrawTargetPixels();
  return 0;
}

int GetGraphExtent(ObjectHandle graph, int* width, int* height) {
  // Only -2 and -4 are read as the screen. Any other handle goes through the graph lookup.
  if (graph == -2 || graph == -4) return GetScreenDimensions(width, height);
  GraphRecord* rec = FindGraphRecord(graph);
  if (!rec) return -1;
  if (width) *width = rec->width;
  if (height) *height = rec->height;
  return 0;
}

int IsBlendGraphTooSmall(const GraphRecord* graph) {
  GraphRecord* blend = FindGraphRecord(GetBlendGraph());
  if (!blend || !graph) return -1;
  // Returns -1 when either graph is missing or the blend graph is smaller in either direction. A
  // 128x128 blend graph under a 128x256 graph gives -1.
  return blend->width < graph->width || blend->height < graph->height ? -1 : 0;
}

Vector3* TransformPointByMatrix(Vector3* out, const Vector3* v, const Mat4* m) {
  // Row vector times matrix, with translation in row 3. The result is built in a local, so out may
  // be the same object as v.
  Vector3 r;
  r.x = v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0] + m->m[3][0];
  r.y = v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1] + m->m[3][1];
  r.z = v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2] + m->m[3][2];
  *out = r;
  return out;
}

Vector3* TransformDirectionByMatrix(Vector3* out, const Vector3* v, const Mat4* m) {
  Vector3 r;
  // The same as the point transform, but row 3 is left out, so translation does not move a
  // direction.
  r.x = v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0];
  r.y = v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1];
  r.z = v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2];
  *out = r;
  return out;
}

int BuildVertexGridBatches(int columns, int rows, GridBatchSink sink, void* context) {
  if (columns < 2 || rows < 2) return -1;
  unsigned short idx[kGridIndexCapacity];
  int n = 0;
  auto flush = [&] {
    // Fewer than 3 indices make no triangle, so they are never sent.
    if (n >= 3) sink(idx, n, context);
    n = 0;
  };
  // A row pair wider than the buffer is cut into column spans that share
  // their edge column, each drawn as its own strip.
  const int spanMax = kGridIndexCapacity / 2 - 1;  // columns per span
  for (int r = 0; r + 1 < rows; ++r) {
    // Spans start 498 columns apart and hold up to 499 columns, so neighbours share an edge
    // column.
    for (int c0 = 0; c0 + 1 < columns; c0 += spanMax - 1) {
      int c1 = c0 + spanMax;
      if (c1 > columns) c1 = columns;
      // Two indices per column plus the leading join and the trailing repeat. A full span needs 2
      // * 499 + 2 = 1000, so a span always fits an empty buffer.
      int need = 2 * (c1 - c0) + 2;
      if (n > 0 && n + need > kGridIndexCapacity) flush();
      // Joining a strip already in the buffer repeats its first index. With the trailing repeat,
      // this forms degenerate triangles. For a 3x3 grid the batch is 3,0,4,1,5,2,2,6,6,3,7,4,8,5,
      // which is 14 indices.
      if (n > 0) idx[n++] = static_cast<unsigned short>((r + 1) * columns + c0);
      for (int c = c0; c < c1; ++c) {
        idx[n++] = static_cast<unsigned short>((r + 1) * columns + c);
        idx[n++] = static_cast<unsigned short>(r * columns + c);
      }
      bool last = r + 2 == rows && c1 == columns;
      if (!last) idx[n] = idx[n - 1], ++n;
      if (c1 == columns) break;
    }
  }
  flush();
  return 0;
}

int DrawVertexGrid(int columns, int rows, const GridVertex* vertices) {
  IDirect3DDevice9* d = g_graphics.device;
  if (!d) return 0;
  if (columns < 2 || rows < 2) return -1;
  // 16-bit indices address at most 65536 vertices.
  if (static_cast<long long>(columns) * rows > 65536) return -1;
  FlushVertexBatch();
  SetDeviceFvf(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  struct Ctx {
    IDirect3DDevice9* d;
    int count;
    const GridVertex* v;
  } ctx = {d, columns * rows, vertices};
  NoteDeviceDraw(d);
  BuildVertexGridBatches(
      columns, rows,
      [](const unsigned short* indices, int count, void* context) {
        // The lambda captures nothing. The device, the vertex count and the vertices reach it
        // through context.
        auto* c = static_cast<Ctx*>(context);
        // Every grid vertex is passed on each batch, and a strip of count indices draws count - 2
        // triangles.
        c->d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, c->count, count - 2, indices, D3DFMT_INDEX16, c->v,
                                     sizeof(GridVertex));
      },
      &ctx);
  return 0;
}
