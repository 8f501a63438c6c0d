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
// Transformed by the device's matrices (the world transform is the identity
// while a 3-D batch draws).
struct Vertex3DColor {
  float x, y, z;
  std::uint32_t color;
};
struct Vertex3DTex {
  float x, y, z;
  std::uint32_t color;
  float u, v;
};
static_assert(sizeof(Vertex3DColor) == 16 && sizeof(Vertex3DTex) == 24, "device vertex layouts");

inline constexpr DWORD kFvf2DColor = 0x44;
inline constexpr DWORD kFvf2DTex = 0x144;
inline constexpr DWORD kFvf2DBlendTex = 0x2C4;
inline constexpr int kBatchCap2DColor = 3225;
inline constexpr int kBatchCap2DTex = 2340;
inline constexpr int kBatchCap2DBlendTex = 1638;
inline constexpr DWORD kFvf3DColor = 0x42;
inline constexpr DWORD kFvf3DTex = 0x142;
// Both 3-D kinds share one buffer of this many bytes.
inline constexpr int kBatchBytes3D = 65536;
inline constexpr int kBatchCap3DColor = kBatchBytes3D / static_cast<int>(sizeof(Vertex3DColor));  // 4096
inline constexpr int kBatchCap3DTex = kBatchBytes3D / static_cast<int>(sizeof(Vertex3DTex));      // 2730

// ApplyDrawStates flag bits.
enum DrawStateFlags : int {
  kDrawTrans = 0x0001,
  kDrawUnscaled = 0x0002,
  kDrawSmooth = 0x0008,
  kDrawDiffuse = 0x0020,
  kDrawParamAlpha = 0x0040,
  kDrawFog = 0x0080,
  kDrawKeepStages = 0x0100,
  kDrawLighting = 0x0200,  // 3-D draws: lighting with the lights of the light handles
  kDrawSpecular = 0x0400,  // unless specular is switched off in the draw settings
  kDrawDepth3D = 0x0800,   // the 3-D depth states; otherwise the 2-D ones
  kDrawAddressFromSettings = 0x1000,
  kDrawKeepShaders = 0x2000,
};

struct VertexBatch {
  int dimension;  // 0 2-D, 1 3-D
  int kind;       // 0 colour, 1 textured, 2 textured with the blend graph (2-D only)
  int primitive;  // D3DPRIMITIVETYPE
  int pending;
  DWORD lastFvf;
  Vertex2DColor colorBuffer[kBatchCap2DColor];
  Vertex2DTex texBuffer[kBatchCap2DTex];
  Vertex2DBlendTex blendBuffer[kBatchCap2DBlendTex];
  std::uint64_t drawCalls;  // batches sent to the device, for the statistics
  alignas(16) std::uint8_t buffer3D[kBatchBytes3D];
};

extern VertexBatch g_vertexBatch;

int FlushVertexBatch();
// Room for n vertices of a 2-D kind in a triangle list, drawing the batch
// first when it cannot take them; the caller writes x, y, z, colour (and
// u, v) of each and must not touch rhw.
Vertex2DColor* ReserveColorVertices(int n);
Vertex2DTex* ReserveTexVertices(int n);
Vertex2DBlendTex* ReserveBlendTexVertices(int n);
// Room for n 3-D vertices of the primitive kind (D3DPT_POINTLIST ...
// D3DPT_TRIANGLEFAN). Whatever the batch holds is drawn first: a 3-D batch
// is drawn before any further vertices are added. Null for a count beyond
// the kind's capacity or an unknown primitive kind.
Vertex3DColor* Reserve3DColorVertices(int n, int primitive);
Vertex3DTex* Reserve3DTexVertices(int n, int primitive);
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

// A caller's own stage program (the mask screens'): blend factors and
// operation, alpha test and up to eight texture stages; the list's value is
// the texture factor. Its textures are graph handles (their source's first
// texture; an invalid handle gives none) or device textures, as the caller
// says.
struct UserBlendStage {
  std::intptr_t texture;
  DWORD texCoordIndex;
  DWORD resultArg;  // D3DTA_CURRENT or D3DTA_TEMP
  DWORD colorOp, colorArg1, colorArg2;
  DWORD alphaOp, alphaArg1, alphaArg2;
};
struct UserBlendStageList {
  int alphaBlendEnable;
  int srcBlend, destBlend;  // -1 leaves the device's factor
  int blendOp;
  int alphaTestEnable, alphaFunc, alphaRef;
  int stageCount;  // 1-8; the stages after the last are disabled
  UserBlendStage stages[8];
};

int ApplyDrawStates(const GraphImageKind* kind, IDirect3DBaseTexture9* texture, int flags);
// The stages of the draw settings (or of the stored user list, whose
// textures are graph handles); with a user list, that list instead.
int SetupBlendStages();
int SetupBlendStages(int handleTextures, const UserBlendStageList* userStages, DWORD userValue);
// Keeps a copy of the list and its value and programs the stages from it;
// every draw then uses it until a null list turns it off. -1 for a list of
// no stage or more than eight.
int SetUserBlendStages(const UserBlendStageList* stages, DWORD value);
// Programs the list once and leaves the stages to be programmed again by
// the next draw.
int SetMaskBlendStages(const UserBlendStageList* stages, DWORD value, int handleTextures);
int DeviceFillRect(const IntRect* rect, unsigned color);
// Mode 3 on a device without blend operations: the draw's rectangle is
// inverted before the draw (which then adds, mode 5) and again after it.
int BeginSubtractEmulation(const IntRect* rect);
int EndSubtractEmulation(const IntRect* rect);
int SetDeviceRenderTarget(IDirect3DSurface9* surface);
// The device's depth test on for flag 1, off otherwise; -1 without a device.
int SetDeviceDepthEnable(int flag);
// SetDeviceLight and EnableDeviceLight together; -1 without a device.
int SetLightAndEnable(int index, int enable, const D3DLIGHT9* light);
int CopyBackBufferToSubBackBuffer();
int ReapplyDeviceStates();
int SetupVertexBatchBuffers();
int PrimeVertexBatch();

// One row of the blend table.
struct BlendTableRow {
  int destFactor, srcFactor, colorOpKind, blendOp;
};
extern const BlendTableRow BlendTable[16];
