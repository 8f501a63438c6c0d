// The 2-D vertex batch and the device states of each draw. The texture-stage
// programs: stage 0 takes the texture (or the diffuse colour without one),
// modulated by the diffuse colour when the bright colour is in use, inverted
// for colour-operation kind 2 and times four for kind 3; kind 1 adds a stage
// that moves the colour towards white by (1 - alpha). Alpha is the texture's
// alpha times the diffuse alpha where each is in use. With a blend graph the
// blend texture's alpha, offset and scaled into a soft edge (or compared
// with the border for a hard one), comes first, and the graph's own stages
// follow on the second coordinate set.
#include "tarvo/graphics/vertex_batch.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "tarvo/core/engine.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/lights_camera.h"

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
  IDirect3DBaseTexture9* blendTexture;  // set only for textured draws through a blend graph
  int borderParam, borderRange;
  int kindHasAlpha;  // the graph has alpha or a transparent colour
  int kindTrans;     // ... a transparent colour, honoured
  int texOpaque;     // the texture's format has no alpha: its alpha reads 1
  int screenTarget;  // drawing onto a screen whose format keeps no alpha
  // Field by field, inline: compared at every draw.
  bool operator==(const StageInputs&) const = default;
};
StageInputs g_applied;
StageInputs g_wanted;

// The caller's own stage program, while one is set (SetUserBlendStages).
bool g_userStagesOn = false;
UserBlendStageList g_userStages;
DWORD g_userValue = 0;

void DrawPending() {
  VertexBatch& b = g_vertexBatch;
  IDirect3DDevice9* d = Dev();
  if (!d || b.pending == 0) return;
  if (!g_graphics.sceneOpen) BeginDeviceScene();
  DWORD fvf = b.dimension == 1 ? (b.kind == 0 ? kFvf3DColor : kFvf3DTex)
                               : (b.kind == 0 ? kFvf2DColor : (b.kind == 1 ? kFvf2DTex : kFvf2DBlendTex));
  if (g_graphics.cache.fvf != fvf) {
    d->SetFVF(fvf);
    g_graphics.cache.fvf = fvf;
  }
  b.lastFvf = fvf;
  NoteDeviceDraw(d);
  int count = 0;
  switch (b.primitive) {
    case D3DPT_POINTLIST: count = b.pending; break;
    case D3DPT_LINELIST: count = b.pending / 2; break;
    case D3DPT_LINESTRIP: count = b.pending - 1; break;
    case D3DPT_TRIANGLELIST: count = b.pending / 3; break;
    default: count = b.pending - 2; break;  // strips and fans
  }
  if (count > 0 && b.dimension == 1) {
    // 3-D vertices are already in world space: the world transform is the
    // identity for the draw and the settings' own afterwards.
    Mat4 identity;
    MakeIdentityMatrix(&identity);
    d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&identity));
    d->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(b.primitive), count, b.buffer3D,
                       b.kind == 0 ? sizeof(Vertex3DColor) : sizeof(Vertex3DTex));
    d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&g_drawSettings.world));
    ++b.drawCalls;
  } else if (count > 0) {
    auto type = static_cast<D3DPRIMITIVETYPE>(b.primitive);
    if (b.kind == 0) d->DrawPrimitiveUP(type, count, b.colorBuffer, sizeof(Vertex2DColor));
    else if (b.kind == 1) d->DrawPrimitiveUP(type, count, b.texBuffer, sizeof(Vertex2DTex));
    else d->DrawPrimitiveUP(type, count, b.blendBuffer, sizeof(Vertex2DBlendTex));
    ++b.drawCalls;
  }
  b.pending = 0;
}

template <typename V>
V* Reserve(int kind, int n, int capacity, V* buffer, int primitive = D3DPT_TRIANGLELIST) {
  VertexBatch& b = g_vertexBatch;
  if (n > capacity) return nullptr;
  // A batch that these vertices would fill is drawn first: it never holds
  // its whole capacity (2334 of 2340 textured vertices, 389 quads).
  if (b.pending > 0 && (b.kind != kind || b.dimension != 0 || b.primitive != primitive ||
                        b.pending + n >= capacity))
    DrawPending();
  b.dimension = 0;
  b.kind = kind;
  b.primitive = primitive;
  V* out = buffer + b.pending;
  for (int i = 0; i < n; ++i) out[i].rhw = 1.0f;
  b.pending += n;
  return out;
}

template <typename V>
V* Reserve3D(int kind, int n, int capacity, int primitive) {
  VertexBatch& b = g_vertexBatch;
  if (n <= 0 || n > capacity || primitive < static_cast<int>(D3DPT_POINTLIST) ||
      primitive > static_cast<int>(D3DPT_TRIANGLEFAN))
    return nullptr;
  // A 2-D batch differs in dimension, and a 3-D one is never added to.
  if (b.pending > 0) DrawPending();
  b.dimension = 1;
  b.kind = kind;
  b.primitive = primitive;
  b.pending = n;
  return reinterpret_cast<V*>(b.buffer3D);
}

void Rs(D3DRENDERSTATETYPE state, DWORD value) { Dev()->SetRenderState(state, value); }
void Tss(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) { Dev()->SetTextureStageState(stage, type, value); }

void Stage(DWORD stage, DWORD colorOp, DWORD c1, DWORD c2, DWORD alphaOp, DWORD a1, DWORD a2, DWORD texSet) {
  Tss(stage, D3DTSS_COLOROP, colorOp);
  Tss(stage, D3DTSS_COLORARG1, c1);
  Tss(stage, D3DTSS_COLORARG2, c2);
  Tss(stage, D3DTSS_ALPHAOP, alphaOp);
  Tss(stage, D3DTSS_ALPHAARG1, a1);
  Tss(stage, D3DTSS_ALPHAARG2, a2);
  Tss(stage, D3DTSS_TEXCOORDINDEX, texSet);
}

// Textured draw through a blend graph. Stage 0 takes the blend texture's
// alpha (plus or minus the edge offset carried in the texture factor's
// alpha); stage 1 the graph's colour and the edge slope (times the white
// specular colour); then, where in use, the graph's alpha, the parameter
// alpha and the weighted multiply's move towards white.
int SetupBlendGraphStages(const StageInputs& w, int mode, BlendTableRow row) {
  IDirect3DDevice9* d = Dev();
  bool graphAlpha = w.alphaUse || w.alphaTest;
  bool soft = w.borderRange > 1;
  BlendGraphEdge edge = ComputeBlendGraphEdge(w.borderParam, w.borderRange);
  DWORD alphaRef = static_cast<DWORD>(w.borderParam == 0 && w.kindHasAlpha ? 1 : w.borderParam);
  DWORD alphaFunc = D3DCMP_GREATEREQUAL;
  bool alphaTest = !soft;
  bool blend = soft && mode != 6;
  DWORD factor = 0x00FFFFFFu;
  if (soft) {
    int off = edge.offset < 0 ? -edge.offset : edge.offset;
    factor = static_cast<DWORD>(off) << 24 | 0x00FFFFFFu;
    if (mode == kBlendNone || mode == 6) {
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
  Rs(D3DRS_TEXTUREFACTOR, factor);
  if (row.srcFactor != -1) Rs(D3DRS_SRCBLEND, static_cast<DWORD>(row.srcFactor));
  if (row.destFactor != -1) Rs(D3DRS_DESTBLEND, static_cast<DWORD>(row.destFactor));
  Rs(D3DRS_BLENDOP, static_cast<DWORD>(row.blendOp));

  IDirect3DBaseTexture9* graph = g_graphics.cache.texture;
  d->SetTexture(0, w.blendTexture);
  d->SetTexture(1, graph);
  d->SetTexture(2, graphAlpha ? graph : nullptr);
  DWORD edgeOp = !soft || edge.offset == 0 ? D3DTOP_SELECTARG1 : (edge.offset > 0 ? D3DTOP_ADD : D3DTOP_SUBTRACT);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, edgeOp, D3DTA_TEXTURE, D3DTA_TFACTOR, 0);
  DWORD slopeOp = !soft || edge.slope == 1 ? D3DTOP_SELECTARG1 : (edge.slope == 2 ? D3DTOP_MODULATE2X : D3DTOP_MODULATE4X);
  DWORD colorOp = D3DTOP_SELECTARG1, c1 = D3DTA_TEXTURE;
  if (row.colorOpKind == 2) c1 |= D3DTA_COMPLEMENT;
  if (row.colorOpKind == 3) colorOp = D3DTOP_MODULATE4X;
  else if (w.brightUse) colorOp = D3DTOP_MODULATE;
  Stage(1, colorOp, c1, D3DTA_DIFFUSE, slopeOp, D3DTA_CURRENT, D3DTA_SPECULAR, 1);
  DWORD n = 2;
  if (graphAlpha)
    Stage(n++, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, 1);
  // The hard edge compares the blend alpha alone; the parameter then plays
  // no part.
  if (w.paramUse && soft)
    Stage(n++, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE, 1);
  if (row.colorOpKind == 1)
    Stage(n++, D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_CURRENT,
          D3DTA_CURRENT, 1);
  Tss(n, D3DTSS_COLOROP, D3DTOP_DISABLE);
  Tss(n, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  if (g_graphics.cache.stagesInUse != static_cast<int>(n)) {
    g_graphics.cache.stagesInUse = static_cast<int>(n);
    // Newly used stages take the filter and address modes too.
    int filter = g_graphics.cache.filterMode;
    g_graphics.cache.filterMode = 3;
    SetDeviceFilterMode(filter == 3 ? g_drawSettings.filterMode : filter);
  }
  g_applied = g_wanted;
  g_graphics.cache.stageSetupNeeded = 0;
  return 0;
}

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

Vertex2DBlendTex* ReserveBlendTexVertices(int n) {
  return Reserve(2, n, kBatchCap2DBlendTex, g_vertexBatch.blendBuffer);
}

Vertex3DColor* Reserve3DColorVertices(int n, int primitive) {
  if (!Dev()) return nullptr;
  return Reserve3D<Vertex3DColor>(0, n, kBatchCap3DColor, primitive);
}

Vertex3DTex* Reserve3DTexVertices(int n, int primitive) {
  if (!Dev()) return nullptr;
  return Reserve3D<Vertex3DTex>(1, n, kBatchCap3DTex, primitive);
}

int IsBlendGraphDrawing() { return g_applied.valid && g_applied.blendTexture ? 1 : 0; }

void BindDrawTexture(IDirect3DBaseTexture9* texture) {
  IDirect3DDevice9* d = Dev();
  if (!d || g_graphics.cache.texture == texture) return;
  FlushVertexBatch();
  g_graphics.cache.texture = texture;
  // A caller's own program keeps its own textures.
  if (g_userStagesOn) return;
  if (IsBlendGraphDrawing()) {
    d->SetTexture(1, texture);
    if (g_applied.alphaUse || g_applied.alphaTest) d->SetTexture(2, texture);
  } else {
    d->SetTexture(0, texture);
  }
}

BlendGraphEdge ComputeBlendGraphEdge(int parameter, int range) {
  BlendGraphEdge e{1, 0};
  if (range > 128) {
    int n = parameter * 512 / 255, m = 512 - n;
    e.offset = m < 256 ? -(255 - m * 255 / 256) : (m - 256) * 255 / 256;
  } else if (range > 64) {
    e.slope = 2;
    int q = parameter * 768 / 255;
    e.offset = q < 257 ? (256 - q) * 128 / 256 : -(255 - (195840 - q * 255) / 512);
  } else {
    e.slope = 4;
    int q = parameter * 1280 / 255;
    e.offset = q < 257 ? (256 - q) * 64 / 256 : -(255 - (326400 - q * 255) / 1024);
  }
  return e;
}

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
  if (flags & kDrawLighting) {
    // Lighting on, with the lights brought up to date first.
    ApplyLightsToDevice();
  } else {
    SetDeviceLighting(0);
  }
  SetDeviceSpecularEnable((flags & kDrawSpecular) && s.specularOff == 0 ? 1 : 0);
  const int* depth = (flags & kDrawDepth3D) ? s.depth3d : s.depth2d;
  SetDeviceZEnable(depth[0]);
  SetDeviceZWrite(depth[1]);
  // Before the first reset of the settings the compare function is unset.
  SetDeviceZFunc(depth[2] ? depth[2] : static_cast<int>(D3DCMP_LESSEQUAL));
  SetDeviceDepthBias(depth[3]);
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
      w.kindHasAlpha = 1;
      w.kindTrans = kind->transColor;
    }
    w.brightUse = (flags & kDrawDiffuse) || (s.brightColor & 0xFFFFFFu) != 0xFFFFFFu;
    w.paramUse = (flags & kDrawParamAlpha) || s.blendMode != kBlendNone;
    w.textured = texture != nullptr;
    w.texOpaque = texture && kind && !kind->alpha && !kind->transColor && !kind->drawable;
    D3DFORMAT bb = g_graphics.backBufferFormat;
    w.screenTarget = s.drawTarget < 0 && (bb == D3DFMT_X8R8G8B8 || bb == D3DFMT_R5G6B5 || bb == D3DFMT_X1R5G5B5);
    w.alphaFunc = s.alphaTestFunc;
    w.alphaRef = s.alphaTestRef;
    w.depthOn = s.depth2d[0];
    // The blend graph's texture is looked up at each change: a device
    // restart makes its textures anew.
    const GraphRecord* blendGraph = texture && s.blendGraph != -1 ? FindGraphRecord(s.blendGraph) : nullptr;
    if (blendGraph && blendGraph->source->pieceCount > 0 && blendGraph->source->pieces[0].texture) {
      w.blendTexture = blendGraph->source->pieces[0].texture;
      w.borderParam = s.blendBorderParam;
      w.borderRange = s.blendBorderRange;
    }
    // A change of draw target or an unbound texture leaves the stages'
    // textures to be bound again.
    if (g_graphics.cache.force || g_graphics.cache.textureChanged || !(w == g_applied)) {
      FlushVertexBatch();
      g_wanted = w;
      g_graphics.cache.texture = texture;
      SetupBlendStages();
      g_graphics.cache.textureChanged = 0;
    } else {
      BindDrawTexture(texture);
    }
  }
  SetDeviceShadeMode((flags & kDrawSmooth) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
  SetDeviceFilterMode(s.filterMode);
  if (flags & kDrawAddressFromSettings) {
    for (int i = 0; i < 8; ++i) {
      SetTextureAddressU(s.addressU[i], i);
      SetTextureAddressV(s.addressV[i], i);
    }
  } else {
    SetTextureAddressClamp(4);
  }
  return 0;
}

int SetDeviceDepthEnable(int flag) {
  if (!Dev()) return -1;
  // The cached setter flushes the batch and sends only a change (or every
  // value while the force flag is on).
  return SetDeviceZEnable(flag == 1 ? 1 : 0);
}

int SetLightAndEnable(int index, int enable, const D3DLIGHT9* light) {
  if (!Dev()) return -1;
  SetDeviceLight(index, light);
  EnableDeviceLight(index, enable);
  return 0;
}

namespace {

bool ValidUserList(const UserBlendStageList* list) {
  return list && list->stageCount >= 1 && list->stageCount <= 8;
}

IDirect3DBaseTexture9* UserStageTexture(std::intptr_t texture, int handleTextures) {
  if (!handleTextures) return reinterpret_cast<IDirect3DBaseTexture9*>(texture);
  if (texture < INT32_MIN || texture > INT32_MAX) return nullptr;
  const GraphRecord* rec = FindGraphRecord(static_cast<ObjectHandle>(texture));
  if (!rec || !rec->source || rec->source->pieceCount < 1) return nullptr;
  return rec->source->pieces[0].texture;
}

int ProgramUserStages(const UserBlendStageList& list, DWORD value, int handleTextures) {
  IDirect3DDevice9* d = Dev();
  Rs(D3DRS_ALPHAFUNC, static_cast<DWORD>(list.alphaFunc));
  Rs(D3DRS_ALPHAREF, static_cast<DWORD>(list.alphaRef));
  Rs(D3DRS_ALPHATESTENABLE, list.alphaTestEnable ? TRUE : FALSE);
  Rs(D3DRS_ALPHABLENDENABLE, list.alphaBlendEnable ? TRUE : FALSE);
  Rs(D3DRS_TEXTUREFACTOR, value);
  if (list.srcBlend != -1) Rs(D3DRS_SRCBLEND, static_cast<DWORD>(list.srcBlend));
  if (list.destBlend != -1) Rs(D3DRS_DESTBLEND, static_cast<DWORD>(list.destBlend));
  Rs(D3DRS_BLENDOP, static_cast<DWORD>(list.blendOp));
  for (int i = 0; i < list.stageCount; ++i) {
    const UserBlendStage& st = list.stages[i];
    d->SetTexture(static_cast<DWORD>(i), UserStageTexture(st.texture, handleTextures));
    Stage(static_cast<DWORD>(i), st.colorOp, st.colorArg1, st.colorArg2, st.alphaOp, st.alphaArg1, st.alphaArg2,
          st.texCoordIndex);
    Tss(static_cast<DWORD>(i), D3DTSS_RESULTARG, st.resultArg ? st.resultArg : D3DTA_CURRENT);
  }
  int stages = list.stageCount;
  if (stages < 8) {
    Tss(static_cast<DWORD>(stages), D3DTSS_COLOROP, D3DTOP_DISABLE);
    Tss(static_cast<DWORD>(stages), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  if (g_graphics.cache.stagesInUse != stages) {
    g_graphics.cache.stagesInUse = stages;
    int filter = g_graphics.cache.filterMode;
    g_graphics.cache.filterMode = 3;
    SetDeviceFilterMode(filter == 3 ? g_drawSettings.filterMode : filter);
  }
  // The stages no longer hold what the draw settings would program.
  std::memset(&g_applied, 0, sizeof g_applied);
  g_graphics.cache.stageSetupNeeded = 0;
  return 0;
}

}  // namespace

int SetupBlendStages(int handleTextures, const UserBlendStageList* userStages, DWORD userValue) {
  if (!Dev()) return -1;
  if (userStages) {
    if (!ValidUserList(userStages)) return -1;
    FlushVertexBatch();
    return ProgramUserStages(*userStages, userValue, handleTextures);
  }
  if (g_userStagesOn) {
    FlushVertexBatch();
    return ProgramUserStages(g_userStages, g_userValue, 1);
  }
  return SetupBlendStages();
}

int SetUserBlendStages(const UserBlendStageList* stages, DWORD value) {
  if (!stages) {
    g_userStagesOn = false;
    std::memset(&g_applied, 0, sizeof g_applied);  // the next draw programs its own stages
    return 0;
  }
  if (!ValidUserList(stages)) return -1;
  g_userStages = *stages;
  g_userValue = value;
  g_userStagesOn = true;
  if (!Dev()) return 0;
  FlushVertexBatch();
  return ProgramUserStages(g_userStages, g_userValue, 1);
}

int SetMaskBlendStages(const UserBlendStageList* stages, DWORD value, int handleTextures) {
  if (!Dev()) return -1;
  FlushVertexBatch();
  const int result = SetupBlendStages(handleTextures, stages, value);
  g_graphics.cache.stageSetupNeeded = 1;
  return result;
}

int SetupBlendStages() {
  IDirect3DDevice9* d = Dev();
  if (!d) return -1;
  FlushVertexBatch();
  if (g_userStagesOn) {
    ProgramUserStages(g_userStages, g_userValue, 1);
    // Drawn textures still bind to stage 0 through the stored program.
    g_applied = g_wanted;
    return 0;
  }
  const StageInputs& w = g_wanted;
  int mode = w.blendMode < 0 || w.blendMode > 15 ? 0 : w.blendMode;
  BlendTableRow row = BlendTable[mode];
  if (mode == kBlendSubtract && g_graphics.blendOperation) row = {2, 5, 0, 3};
  if (w.blendTexture) return SetupBlendGraphStages(w, mode, row);
  if (g_applied.valid && g_applied.blendTexture) {
    d->SetTexture(1, nullptr);
    d->SetTexture(2, nullptr);
  }
  d->SetTexture(0, g_graphics.cache.texture);
  bool blend = mode != kBlendNone && mode != 6;
  bool alphaTest = false;
  DWORD alphaRef = 0, alphaFunc = D3DCMP_GREATER;
  if (w.textured) {
    if (w.alphaTest) {
      alphaTest = true;
      alphaRef = 16;
    } else if (w.depthOn || (w.alphaUse && w.kindTrans)) {
      // Blended transparent colour: the modes whose factors ignore the
      // source alpha (multiply, invert, copy) would still draw the
      // transparent pixels, so those are tested away in every mode.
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
  } else if (w.texOpaque || (w.textured && !blend && !alphaTest && w.screenTarget)) {
    // The texture's alpha is 1 here, so texture x diffuse is the diffuse
    // alpha (or the alpha is used by nothing at all: no blending, no test
    // and a target without alpha): a value in the form the device draws
    // fastest.
    Tss(0, D3DTSS_ALPHAOP, w.paramUse ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    Tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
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

namespace {
int g_subtractParameter = 0;

// A white fill in mode 3 with its non-blending row (destination zero,
// source inverse destination colour) inverts the rectangle.
void InvertRect(const IntRect* rect) {
  const BrightColor bright = g_drawSettings.brightColor;
  SetBrightColor(255, 255, 255);
  ChangeBlendMode(kBlendSubtract, 255);
  DeviceFillRect(rect, MakeScreenColor(255, 255, 255));
  SetBrightColorPacked(bright);
}
}  // namespace

int BeginSubtractEmulation(const IntRect* rect) {
  if (!Dev() || !rect) return -1;
  g_subtractParameter = g_drawSettings.blendParam;
  InvertRect(rect);
  // The draw then adds to the inverted destination.
  ChangeBlendMode(kBlendSubtractEmulationAdd, g_subtractParameter);
  return 0;
}

int EndSubtractEmulation(const IntRect* rect) {
  if (!Dev() || !rect) return -1;
  // Inverted back, the rectangle holds destination - source.
  InvertRect(rect);
  ChangeBlendMode(kBlendSubtract, g_subtractParameter);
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
  // The device has just reset its viewport to the whole surface; the cache
  // must say so, or a later draw area equal to the old one is never sent.
  g_graphics.cache.viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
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
  // Textures of an earlier device are gone; the next draw binds its own.
  g_wanted.blendTexture = nullptr;
  if (g_wanted.valid) SetupBlendStages();
  return 0;
}

int SetupVertexBatchBuffers() {
  VertexBatch& b = g_vertexBatch;
  for (auto& v : b.colorBuffer) v.rhw = 1.0f, v.z = 0.0f;
  for (auto& v : b.texBuffer) v.rhw = 1.0f, v.z = 0.0f;
  for (auto& v : b.blendBuffer) v.rhw = 1.0f, v.z = 0.0f, v.specular = 0xFFFFFFFFu;
  b.pending = 0;
  return 0;
}

int PrimeVertexBatch() {
  std::memset(&g_applied, 0, sizeof g_applied);
  if (!Dev()) return 0;
  ApplyDrawStates(nullptr, nullptr, 0);
  // The initial states end with one point at (0, 0, 0) in the batch.
  Vertex2DColor* v = Reserve(0, 1, kBatchCap2DColor, g_vertexBatch.colorBuffer, D3DPT_POINTLIST);
  if (v) {
    v->x = v->y = v->z = 0.0f;
    v->color = g_vertexDrawColor;
  }
  return 0;
}
