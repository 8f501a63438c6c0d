// The 2-D vertex batch and the device states of each draw. The texture-stage
// programs: stage 0 takes the texture (or the diffuse colour without one),
// modulated by the diffuse colour when the bright colour is in use, inverted
// for colour-operation kind 2 and times four for kind 3; kind 1 adds a stage
// that moves the colour towards white by (1 - alpha). Alpha is the texture's
// alpha times the diffuse alpha where each is in use.
#include "tarvo/graphics/vertex_batch.h"

#include <cstring>
#include <utility>

#include "tarvo/core/engine.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"

VertexBatch g_vertexBatch;

const BlendTableRow BlendTable[16] = {
    {-1, -1, 0, 1}, {6, 5, 0, 1}, {2, 5, 0, 1}, {1, 10, 0, 1}, {3, 1, 0, 1}, {2, 5, 0, 1},
    {-1, -1, 0, 1}, {-1, -1, 0, 1}, {2, 1, 0, 1}, {1, 10, 0, 1}, {6, 5, 2, 1}, {3, 1, 1, 1},
    {6, 5, 3, 1},   {2, 5, 3, 1},   {1, 2, 0, 1}, {2, 5, 0, 3},
};

namespace {

IDirect3DDevice9* Dev() { return g_graphics.hardware ? g_graphics.device : nullptr; }

// What the stage set-up was last programmed for.
struct StageInputs {
  int valid;
  int blendMode;
  int alphaUse;   // the texture's alpha is honoured
  int alphaTest;  // the transparent colour is tested
  int brightUse;
  int paramUse;
  int textured;
  int texAlpha;
  int alphaFunc, alphaRef;
  int depthOn;
};
StageInputs g_applied;
StageInputs g_wanted;

void DrawPending() {
  VertexBatch& b = g_vertexBatch;
  IDirect3DDevice9* d = Dev();
  if (!d || b.pending == 0) return;
  if (!g_graphics.sceneOpen) BeginDeviceScene();
  DWORD fvf = b.kind == 0 ? kFvf2DColor : kFvf2DTex;
  if (g_graphics.cache.fvf != fvf) {
    d->SetFVF(fvf);
    g_graphics.cache.fvf = fvf;
  }
  b.lastFvf = fvf;
  int count = b.primitive == D3DPT_TRIANGLELIST ? b.pending / 3 : b.pending - 2;
  if (count > 0) {
    if (b.kind == 0)
      d->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(b.primitive), count, b.colorBuffer, sizeof(Vertex2DColor));
    else
      d->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(b.primitive), count, b.texBuffer, sizeof(Vertex2DTex));
    ++b.drawCalls;
  }
  b.pending = 0;
}

template <typename V>
V* Reserve(int kind, int n, int capacity, V* buffer) {
  VertexBatch& b = g_vertexBatch;
  if (n > capacity) return nullptr;
  if (b.pending > 0 && (b.kind != kind || b.dimension != 0 || b.primitive != D3DPT_TRIANGLELIST ||
                        b.pending + n > capacity))
    DrawPending();
  b.dimension = 0;
  b.kind = kind;
  b.primitive = D3DPT_TRIANGLELIST;
  V* out = buffer + b.pending;
  for (int i = 0; i < n; ++i) out[i].rhw = 1.0f;
  b.pending += n;
  return out;
}

void Rs(D3DRENDERSTATETYPE state, DWORD value) { Dev()->SetRenderState(state, value); }
void Tss(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) { Dev()->SetTextureStageState(stage, type, value); }

}  // namespace

int FlushVertexBatch() {
  VertexBatch& b = g_vertexBatch;
  if (!Dev()) {
    b.pending = 0;
    return -1;
  }
  if (b.pending == 0) return 0;
  // After a quit request pending vertices are dropped; a blend-graph border
  // of 255 hides the whole draw, but only while a blend graph is set.
  if (g_system.quitRequested || (g_drawSettings.blendGraph != -1 && g_drawSettings.blendBorderParam == 255)) {
    b.pending = 0;
    return 0;
  }
  DrawPending();
  return 0;
}

Vertex2DColor* ReserveColorVertices(int n) {
  return Reserve(0, n, kBatchCap2DColor, g_vertexBatch.colorBuffer);
}

Vertex2DTex* ReserveTexVertices(int n) { return Reserve(1, n, kBatchCap2DTex, g_vertexBatch.texBuffer); }

int ApplyDrawStates(const GraphImageKind* kind, IDirect3DBaseTexture9* texture, int flags) {
  IDirect3DDevice9* d = Dev();
  if (!d) return -1;
  const DrawSettings& s = g_drawSettings;
  if (!(flags & kDrawKeepShaders)) {
    if (g_graphics.cache.vertexShader) {
      FlushVertexBatch();
      d->SetVertexShader(nullptr);
      g_graphics.cache.vertexShader = nullptr;
    }
    if (g_graphics.cache.pixelShader) {
      FlushVertexBatch();
      d->SetPixelShader(nullptr);
      g_graphics.cache.pixelShader = nullptr;
    }
  }
  SetDeviceLighting(0);
  SetDeviceSpecularEnable(0);
  SetDeviceZEnable(s.depth2d[0]);
  SetDeviceZWrite(s.depth2d[1]);
  // Before the first reset of the settings the compare function is unset.
  SetDeviceZFunc(s.depth2d[2] ? s.depth2d[2] : static_cast<int>(D3DCMP_LESSEQUAL));
  SetDeviceFillMode(s.fillMode ? s.fillMode : 3);
  SetDeviceFogEnable((flags & kDrawFog) && s.fogEnable ? 1 : 0);
  if (!(flags & kDrawKeepStages)) {
    StageInputs w{};
    w.valid = 1;
    w.blendMode = s.blendMode;
    if (texture && (flags & kDrawTrans) && kind && (kind->transColor || kind->alpha)) {
      if ((s.blendMode == kBlendNone || s.blendMode == kBlendKeepDest) &&
          ((flags & kDrawUnscaled) || s.filterMode != 1)) {
        w.alphaUse = kind->alpha;
        w.alphaTest = kind->transColor;
      } else {
        w.alphaUse = 1;
        w.alphaTest = 0;
      }
    }
    w.brightUse = (flags & kDrawDiffuse) || (s.brightColor & 0xFFFFFFu) != 0xFFFFFFu;
    w.paramUse = (flags & kDrawParamAlpha) || s.blendMode != kBlendNone;
    w.textured = texture != nullptr;
    w.alphaFunc = s.alphaTestFunc;
    w.alphaRef = s.alphaTestRef;
    w.depthOn = s.depth2d[0];
    if (g_graphics.cache.texture != texture) {
      FlushVertexBatch();
      d->SetTexture(0, texture);
      g_graphics.cache.texture = texture;
    }
    g_wanted = w;
    if (g_graphics.cache.force || std::memcmp(&g_wanted, &g_applied, sizeof w) != 0) SetupBlendStages();
  }
  SetDeviceShadeMode((flags & kDrawSmooth) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
  SetDeviceFilterMode(s.filterMode);
  for (int i = 0; i < 4; ++i) {
    SetTextureAddressU(D3DTADDRESS_CLAMP, i);
    SetTextureAddressV(D3DTADDRESS_CLAMP, i);
  }
  return 0;
}

int SetupBlendStages() {
  IDirect3DDevice9* d = Dev();
  if (!d) return -1;
  FlushVertexBatch();
  const StageInputs& w = g_wanted;
  int mode = w.blendMode < 0 || w.blendMode > 15 ? 0 : w.blendMode;
  BlendTableRow row = BlendTable[mode];
  if (mode == kBlendSubtract && g_graphics.blendOperation) row = {2, 5, 0, 3};
  bool blend = mode != kBlendNone && mode != 6;
  bool alphaTest = false;
  DWORD alphaRef = 0, alphaFunc = D3DCMP_GREATER;
  if (w.textured) {
    if (w.alphaTest) {
      alphaTest = true;
      alphaRef = 16;
    } else if (w.depthOn) {
      alphaTest = true;
    }
    if (w.alphaUse && (mode == kBlendNone || mode == 6)) {
      blend = true;
      row.destFactor = D3DBLEND_INVSRCALPHA;
      row.srcFactor = D3DBLEND_SRCALPHA;
    }
  }
  if (w.alphaFunc != -1) {
    alphaTest = true;
    alphaFunc = static_cast<DWORD>(w.alphaFunc);
    alphaRef = static_cast<DWORD>(w.alphaRef);
  }
  Rs(D3DRS_ALPHAFUNC, alphaFunc);
  Rs(D3DRS_ALPHAREF, alphaRef);
  Rs(D3DRS_ALPHATESTENABLE, alphaTest);
  Rs(D3DRS_ALPHABLENDENABLE, blend);
  Rs(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
  if (row.srcFactor != -1) Rs(D3DRS_SRCBLEND, static_cast<DWORD>(row.srcFactor));
  if (row.destFactor != -1) Rs(D3DRS_DESTBLEND, static_cast<DWORD>(row.destFactor));
  Rs(D3DRS_BLENDOP, static_cast<DWORD>(row.blendOp));

  // Colour of stage 0.
  DWORD source = w.textured ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
  if (row.colorOpKind == 2) source |= D3DTA_COMPLEMENT;
  if (row.colorOpKind == 3) {
    // Without a texture the diffuse colour stands for the white texture.
    Tss(0, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
    Tss(0, D3DTSS_COLORARG1, w.textured ? D3DTA_TEXTURE : D3DTA_TFACTOR);
    Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  } else if (w.textured && w.brightUse) {
    Tss(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Tss(0, D3DTSS_COLORARG1, source);
    Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  } else {
    Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Tss(0, D3DTSS_COLORARG1, source);
    Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  }
  // Alpha of stage 0.
  bool texAlpha = w.textured && w.alphaUse;
  if (texAlpha && w.paramUse) {
    Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    Tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  } else if (texAlpha || (w.textured && w.alphaTest)) {
    Tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  } else {
    Tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Tss(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
  Tss(0, D3DTSS_TEXCOORDINDEX, 0);
  int stages = 1;
  if (row.colorOpKind == 1) {
    // colour x alpha + white x (1 - alpha): towards no change as alpha falls.
    Tss(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    Tss(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Tss(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    Tss(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Tss(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    stages = 2;
  }
  Tss(stages, D3DTSS_COLOROP, D3DTOP_DISABLE);
  Tss(stages, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  g_graphics.cache.stagesInUse = stages;
  g_applied = g_wanted;
  g_graphics.cache.stageSetupNeeded = 0;
  return 0;
}

int DeviceFillRect(const IntRect* rect, unsigned color) {
  if (!Dev() || !rect) return -1;
  IntRect r = *rect;
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  ClipRect(&r, &g_drawSettings.drawArea);
  if (r.left >= r.right || r.top >= r.bottom) return 0;
  if (g_graphics.cache.texture) {
    FlushVertexBatch();
    Dev()->SetTexture(0, nullptr);
    g_graphics.cache.texture = nullptr;
  }
  ApplyDrawStates(nullptr, nullptr, kDrawDiffuse);
  int cr = 0, cg = 0, cb = 0;
  SplitScreenColor(color, &cr, &cg, &cb);
  std::uint32_t dc = g_vertexDrawColor;
  std::uint32_t c = (dc & 0xFF000000u) | (static_cast<std::uint32_t>(cr * ((dc >> 16) & 255) / 255) << 16) |
                    (static_cast<std::uint32_t>(cg * ((dc >> 8) & 255) / 255) << 8) |
                    static_cast<std::uint32_t>(cb * (dc & 255) / 255);
  Vertex2DColor* v = ReserveColorVertices(6);
  if (!v) return -1;
  float x1 = static_cast<float>(r.left), y1 = static_cast<float>(r.top);
  float x2 = static_cast<float>(r.right), y2 = static_cast<float>(r.bottom);
  float z = g_drawSettings.vertexDepth2d;
  const float xs[6] = {x1, x2, x1, x2, x1, x2}, ys[6] = {y1, y1, y2, y2, y2, y1};
  for (int i = 0; i < 6; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = z;
  }
  // Flat shading takes each triangle's first vertex.
  v[0].color = c;
  v[3].color = c;
  return 0;
}

int SetDeviceRenderTarget(IDirect3DSurface9* surface) {
  IDirect3DDevice9* d = Dev();
  if (!d || !surface) return -1;
  FlushVertexBatch();
  d->SetRenderTarget(0, surface);
  g_graphics.cache.renderTarget = surface;
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  SetDeviceViewportRect(0, 0, static_cast<int>(desc.Width), static_cast<int>(desc.Height));
  return 0;
}

int CopyBackBufferToSubBackBuffer() {
  IDirect3DDevice9* d = Dev();
  if (!d) return -1;
  FlushVertexBatch();
  EndDeviceScene();
  if (!g_graphics.subBackBuffer && CreateSubBackBuffer() != 0) return -1;
  if (!g_graphics.subBackBuffer || !g_graphics.backBuffer) return -1;
  if (FAILED(d->StretchRect(g_graphics.backBuffer, nullptr, g_graphics.subBackBuffer, nullptr, D3DTEXF_NONE)))
    return -1;
  int force = g_graphics.cache.force;
  g_graphics.cache.force = 1;
  SetDeviceRenderTarget(g_graphics.subBackBuffer);
  g_graphics.cache.force = force;
  return 0;
}

int ReapplyDeviceStates() {
  if (!Dev()) return -1;
  std::memset(&g_applied, 0, sizeof g_applied);
  if (g_wanted.valid) SetupBlendStages();
  return 0;
}

int SetupVertexBatchBuffers() {
  VertexBatch& b = g_vertexBatch;
  for (auto& v : b.colorBuffer) v.rhw = 1.0f, v.z = 0.0f;
  for (auto& v : b.texBuffer) v.rhw = 1.0f, v.z = 0.0f;
  b.pending = 0;
  return 0;
}

int PrimeVertexBatch() {
  std::memset(&g_applied, 0, sizeof g_applied);
  if (Dev()) ApplyDrawStates(nullptr, nullptr, 0);
  return 0;
}
