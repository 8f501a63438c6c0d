// The vertex batch of the Direct3D path and the device states each draw
// needs: blend factors, alpha test and texture-stage arithmetic for every
// blend mode, bright colour, parameter and transparent colour; filled
// rectangles; render-target changes.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "tarvo/core/geometry.h"

struct GraphImageKind;

struct Vertex2DColor {
  float x, y, z, rhw;
  std::uint32_t color;
};
struct Vertex2DTex {
  float x, y, z, rhw;
  std::uint32_t color;
  float u, v;
};
// Drawn while a blend graph is set: coordinate set 0 reads the blend graph,
// set 1 the graph drawn; the specular colour stays white (a constant 1 the
// stages use).
struct Vertex2DBlendTex {
  float x, y, z, rhw;
  std::uint32_t color;
  std::uint32_t specular;
  float bu, bv;
  float u, v;
};
static_assert(sizeof(Vertex2DColor) == 20 && sizeof(Vertex2DTex) == 28 && sizeof(Vertex2DBlendTex) == 40,
              "device vertex layouts");

inline constexpr DWORD kFvf2DColor = 0x44;
inline constexpr DWORD kFvf2DTex = 0x144;
inline constexpr DWORD kFvf2DBlendTex = 0x2C4;
inline constexpr int kBatchCap2DColor = 3225;
inline constexpr int kBatchCap2DTex = 2340;
inline constexpr int kBatchCap2DBlendTex = 1638;

// ApplyDrawStates flag bits.
enum DrawStateFlags : int {
  kDrawTrans = 0x0001,
  kDrawUnscaled = 0x0002,
  kDrawSmooth = 0x0008,
  kDrawDiffuse = 0x0020,
  kDrawParamAlpha = 0x0040,
  kDrawFog = 0x0080,
  kDrawKeepStages = 0x0100,
  kDrawAddressFromSettings = 0x1000,
  kDrawKeepShaders = 0x2000,
};

struct VertexBatch {
  int dimension;  // 0 2-D
  int kind;       // 0 colour, 1 textured, 2 textured with the blend graph
  int primitive;  // D3DPRIMITIVETYPE
  int pending;
  DWORD lastFvf;
  Vertex2DColor colorBuffer[kBatchCap2DColor];
  Vertex2DTex texBuffer[kBatchCap2DTex];
  Vertex2DBlendTex blendBuffer[kBatchCap2DBlendTex];
  std::uint64_t drawCalls;  // batches sent to the device, for the statistics
};

extern VertexBatch g_vertexBatch;

int FlushVertexBatch();
// Room for n vertices of a 2-D kind in a triangle list, drawing the batch
// first when it cannot take them; the caller writes x, y, z, colour (and
// u, v) of each and must not touch rhw.
Vertex2DColor* ReserveColorVertices(int n);
Vertex2DTex* ReserveTexVertices(int n);
Vertex2DBlendTex* ReserveBlendTexVertices(int n);
// 1 while the stages are programmed for drawing through the blend graph:
// textured draws then write blend-textured vertices.
int IsBlendGraphDrawing();
// Binds the texture of the graph drawn to the stage(s) the current program
// reads it from, drawing the batch first when it changes.
void BindDrawTexture(IDirect3DBaseTexture9* texture);

// The soft edge of a blend graph with a border range above 1: the stages
// compute alpha = (blend alpha + offset) x slope, saturating at 0 and 255.
struct BlendGraphEdge {
  int slope;   // 1, 2 or 4
  int offset;  // -255..255
};
BlendGraphEdge ComputeBlendGraphEdge(int parameter, int range);

int ApplyDrawStates(const GraphImageKind* kind, IDirect3DBaseTexture9* texture, int flags);
int SetupBlendStages();
int DeviceFillRect(const IntRect* rect, unsigned color);
// Mode 3 on a device without blend operations: the draw's rectangle is
// inverted before the draw (which then adds, mode 5) and again after it.
int BeginSubtractEmulation(const IntRect* rect);
int EndSubtractEmulation(const IntRect* rect);
int SetDeviceRenderTarget(IDirect3DSurface9* surface);
int CopyBackBufferToSubBackBuffer();
int ReapplyDeviceStates();
int SetupVertexBatchBuffers();
int PrimeVertexBatch();

// One row of the blend table.
struct BlendTableRow {
  int destFactor, srcFactor, colorOpKind, blendOp;
};
extern const BlendTableRow BlendTable[16];
