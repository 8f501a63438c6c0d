// The rasteriser: triangles, lines and points in screen space with Direct3D
// 9's rules (pixel centres on integer coordinates, top-left fill rule), and
// the pixel pipeline behind them (texture stages, specular, fog, alpha test,
// depth and stencil, blending). One generic span routine handles every state;
// a few specialised ones serve the common 2D cases and give the same bytes.
#pragma once

#include <cstdint>

#include "d3d9/objects.h"
#include "d3d9/rounding.h"

namespace platform::d3d9 {

constexpr int kMaxStages = 8;
// The largest point the device draws and reports (no point sprites or sizes).
constexpr float kMaxPointSize = 1.0f;
constexpr int kMaxTexSets = 8;
// Varyings carried by a screen vertex: diffuse RGBA and specular RGBA on a
// 0..255 scale, the vertex fog factor (0..1, 1 = no fog), then u, v, w of each
// texture-coordinate set.
constexpr int kVarDiffuse = 0;
constexpr int kVarSpecular = 4;
constexpr int kVarFog = 8;
constexpr int kVarTex = 9;
constexpr int kNumVaryings = kVarTex + 3 * kMaxTexSets;

struct ScreenVertex {
  float x, y, z, rhw;
  float v[kNumVaryings];
};

// One mip level as the sampler reads it: ARGB pixels.
struct LevelView {
  const std::uint32_t* px = nullptr;
  int w = 0, h = 0, d = 1;
  std::size_t pitch = 0, slice = 0;
};

struct SamplerInfo {
  LevelView views[16];
  const Image* levels[16] = {};
  int levelCount = 0;
  int firstLevel = 0;  // from MAXMIPLEVEL and the texture's LOD
  DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP, addressW = D3DTADDRESS_WRAP;
  DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT, mipFilter = D3DTEXF_NONE;
  D3DCOLOR border = 0;
  float lodBias = 0;
  bool volume = false;
  std::uint32_t alphaOr = 0;  // 0xff000000 for formats without alpha bits stored as 32-bit
};

struct StageInfo {
  DWORD colorOp = D3DTOP_DISABLE, alphaOp = D3DTOP_DISABLE;
  DWORD colorArg[3] = {D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT};  // arg0, arg1, arg2
  DWORD alphaArg[3] = {D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT};
  DWORD resultArg = D3DTA_CURRENT;
  D3DCOLOR constant = 0;
  int texSet = 0;
  bool hasTexture = false;
  // The colour or alpha operation reads D3DTA_TEXTURE (set by Prepare).
  bool colorReadsTexture = false, alphaReadsTexture = false;
};

struct PsProgram;
struct RasterState;
struct Triangle;
using SpanFn = void (*)(const RasterState&, const Triangle&, int y, int x0, int x1);
// One row's span of a triangle: the pixels x0..x1 of row y.
struct RowSpan {
  int y, x0, x1;
};
// Several rows' spans of one triangle, top to bottom.
using SpanRowsFn = void (*)(const RasterState&, const Triangle&, const RowSpan* rows, int count);

struct RasterState {
  Image* target = nullptr;
  Image* depth = nullptr;
  RECT clip{};  // viewport, scissor and target bounds, right/bottom exclusive
  float viewportMinZ = 0, viewportMaxZ = 1;

  bool zTest = false, zWrite = false;
  DWORD zFunc = D3DCMP_LESSEQUAL;
  bool stencil = false;
  DWORD stencilFunc = D3DCMP_ALWAYS, stencilFail = D3DSTENCILOP_KEEP, stencilZFail = D3DSTENCILOP_KEEP,
        stencilPass = D3DSTENCILOP_KEEP, stencilRef = 0, stencilMask = ~0u, stencilWriteMask = ~0u;
  bool alphaTest = false;
  DWORD alphaFunc = D3DCMP_ALWAYS;
  int alphaRef = 0;
  bool blend = false;
  DWORD srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
  bool separateAlpha = false;
  DWORD srcBlendAlpha = D3DBLEND_ONE, destBlendAlpha = D3DBLEND_ZERO, blendOpAlpha = D3DBLENDOP_ADD;
  D3DCOLOR blendFactor = 0xffffffff;
  DWORD colorWrite = 0xf;
  bool flat = false;
  bool specular = false;
  bool fog = false;
  DWORD fogTableMode = D3DFOG_NONE;
  D3DCOLOR fogColor = 0;
  float fogStart = 0, fogEnd = 1, fogDensity = 1;
  bool fogFromW = false;  // table fog on w (perspective projections)
  D3DCOLOR tfactor = 0xffffffff;
  float depthBias = 0, slopeScaleDepthBias = 0;
  DWORD fillMode = D3DFILL_SOLID;
  bool lastPixel = true;

  StageInfo stages[kMaxStages];
  int numStages = 0;
  // A pixel shader takes the place of the stages, specular and the fast
  // spans; its samplers are the stages' samplers of the same numbers.
  const PsProgram* pixelShader = nullptr;
  const float* psConstF = nullptr;
  SamplerInfo samplers[kMaxStages];

  // Filled by Prepare.
  std::uint64_t activeVaryings = 0;  // bit per varying
  // What the enabled stages read besides varyings and textures: the texture
  // factor, the temp register, and each stage's constant (a bit per stage).
  bool stagesReadFactor = false, stagesReadTemp = false;
  unsigned stagesReadConstant = 0;
  SpanFn span = nullptr;
  // The flat span's rows a few at a time (perspective triangles find their
  // texels for several short rows at once).
  SpanRowsFn spanRows = nullptr;
  SpanFn gouraudSpan = nullptr;  // the same with per-pixel diffuse
  SpanFn constSpan = nullptr;  // untextured constant colour, for flat triangles
  // Bilinear states: the point-sampled spans, for triangles whose pixels
  // all fall on texel centres.
  SpanFn pointSpan = nullptr, pointGouraudSpan = nullptr;
  int spanBlend = -1;  // the blend the specialised spans compute (-1: none)
  // Unique to each draw (set by Prepare): what a span keeps between rows
  // (filtered texture rows) holds only within the draw that made it.
  std::uint64_t drawSerial = 0;
  int depthKind = 0;
  int depthBpp = 0;
  int targetBpp = 4;
  bool dstAlphaOne = false;  // the target has no alpha bits: destination alpha reads as 1
  // A stage's texture shares memory with the target (a texture drawn onto
  // itself): the draw changes what it reads, so its pixels go one by one,
  // in order, through the generic span, each reading what those before it
  // wrote.
  bool readsTarget = false;
  // The specialised spans' extras: the texel colour inverted (D3DTA_COMPLEMENT),
  // and a second stage moving the colour towards the texture factor as the
  // alpha falls (BLENDCURRENTALPHA of current and TFACTOR).
  bool fastInvertTexel = false, fastTowardsFactor = false;
  // The specialised spans' texture wraps over a size no power of two or is
  // mirrored: their texels are gathered a run at a time, addressed as the
  // generic sampler addresses them.
  bool fastAnyAddress = false;
  int lodLevel[kMaxStages] = {};  // per triangle
  void Prepare();
};

// Triangle set-up shared by the span routines.
struct Triangle {
  double x0, y0;
  double z0, dzdx, dzdy;
  double q0, dqdx, dqdy;  // 1/w
  bool affine;
  double v0[kNumVaryings], dvdx[kNumVaryings], dvdy[kNumVaryings];  // v (affine) or v*q
  // Affine triangles: each varying in 32.32 fixed point at pixel (xr, yr)
  // and its steps, so that every span routine steps the same integers.
  int xr, yr;
  std::int64_t fv[kNumVaryings], fdx[kNumVaryings], fdy[kNumVaryings];
  float flatDiffuse[4], flatSpecular[4];
  int flatDiffuseByte[4], flatSpecularByte[4];  // the same rounded once
  bool constDiffuse;  // diffuse is the same everywhere (flat shading or equal vertices)
  // Per-triangle sampling choice per stage.
  int level[kMaxStages];
  int level2[kMaxStages];  // second level for linear mip filtering, -1 when none
  int levelFrac[kMaxStages];
  bool magnify[kMaxStages];
  bool lodPerPixel;  // perspective with a measured stage: the choice is made again at each pixel
  double depthOffset;
  std::uint32_t constColor;  // the pixel colour of constSpan triangles
};

// The specialised paths (spans, rectangles, pre-transformed vertices) are on
// unless a test has turned them off to compare with the general ones.
bool FastPathsEnabled();

void DrawTriangle(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
// Two triangles in drawing order. When they make one upright rectangle with
// the same values at every pixel they are drawn as that rectangle, row by
// row (the same pixels and bytes as drawing them one after the other).
void DrawTrianglePair(RasterState& rs, const ScreenVertex* first[3], const ScreenVertex* second[3]);
// Two triangles of pre-transformed corners (in drawing order) with one
// depth, one rhw and one colour, and no varying in use but the diffuse
// colour and stage 0's texel coordinates: drawn as DrawTrianglePair draws
// them when they map texels one to one onto pixels; false (nothing drawn)
// otherwise. `u`, `v`: the coordinates as the screen vertex holds them.
struct OneToOneQuad {
  float x[6], y[6], u[6], v[6];
  float diffuse[4];
};
bool DrawOneToOneQuad(RasterState& rs, const OneToOneQuad& q);
void DrawLine(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b, bool last);
// False while a test has the specialised paths switched off.
bool FastPathsEnabled();
void DrawPoint(RasterState& rs, const ScreenVertex& a, float size);

// Depth values as stored for a depth format (for Clear and the tests).
std::uint32_t QuantiseDepth(D3DFORMAT format, float z);
void FillDepth(Image& depth, const RECT& r, bool clearZ, float z, bool clearStencil, DWORD stencil);

}  // namespace platform::d3d9
