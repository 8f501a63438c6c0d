// The draw settings record, its setters, the colour helpers and the reset
// to defaults. On the Direct3D path changes reach the device through the
// state cache; the software kernels read their copy (g_KernelDrawState).
#include "tarvo/graphics/draw_settings.h"

#include <cstring>
#include <utility>

#include "tarvo/core/engine.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/lights_camera.h"
#include "tarvo/graphics/mask_screen.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/memimg.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/kernel_state.h"

// The one settings record every setter here writes and every draw reads. ResetDrawSettings
// zero-fills it and keeps only restoreHandler and vsyncWaitOff across the reset.
DrawSettings g_drawSettings;
// Starts as opaque white. Only UpdateVertexDrawColor changes it, and only on the Direct3D path.
std::uint32_t g_vertexDrawColor = 0xFFFFFFFFu;

namespace {

// Pins to the byte range: 300 becomes 255 and -5 becomes 0.
int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Chosen by the hardware flag alone. The device may still be null, so setters that touch the
// device check g_graphics.device as well.
bool D3dPath() { return g_graphics.hardware != 0; }

// The software kernels get blend and bright colour through SyncKernelDrawState instead, so this
// colour is rebuilt only for Direct3D.
void UpdateVertexDrawColor() {
  if (D3dPath()) g_vertexDrawColor = ComputeVertexDrawColor();
}

void Identity(Mat4* m) { MakeIdentityMatrix(m); }

// The format MakeScreenColor writes in.
const ColorFormat* ScreenColorFormat() {
  // Both formats are fetched once, on the first call. The depth is checked on every call, so a
  // depth change needs no refresh; any depth other than 16 gets the 32-bit format.
  static ColorFormat f16, f32;
  static bool made = false;
  if (!made) {
    f16 = *GetMemImgColorFormat(MemImgKind16, 0, 0);
    f32 = *GetMemImgColorFormat(MemImgKind32, 0, 0);
    made = true;
  }
  return GetScreenDepthBits() == 16 ? &f16 : &f32;
}

}  // namespace

// Each setter that changes one of these four fields calls this after writing g_drawSettings, so
// the kernels never see a half-updated pair.
void SyncKernelDrawState() {
  g_KernelDrawState.blendMode = g_drawSettings.blendMode;
  g_KernelDrawState.blendParam = g_drawSettings.blendParam;
  g_KernelDrawState.brightColor = g_drawSettings.brightColor;
  g_KernelDrawState.drawArea = g_drawSettings.drawArea;
}

std::uint32_t ComputeVertexDrawColor() {
  // Alpha comes from the parameter only while a blend mode is set. For example, mode 1 with
  // parameter 128 and bright 0xFFFFFF gives 0x80FFFFFF, while kBlendNone gives 0xFFFFFFFF.
  std::uint32_t alpha = g_drawSettings.blendMode != kBlendNone
                            ? static_cast<std::uint32_t>(g_drawSettings.blendParam)
                            : 255u;
  return (alpha << 24) | (g_drawSettings.brightColor & 0xFFFFFFu);
}

int ChangeBlendMode(int mode, int parameter) {
  // The device programs index a 16-row table with the mode.
  if (mode < 0 || mode >= kBlendModeCount) return -1;
  // An unchanged pair returns before any wait, sync or colour rebuild.
  if (mode == g_drawSettings.blendMode && parameter == g_drawSettings.blendParam) return 0;
  WaitWhileInactive();
  g_drawSettings.blendMode = mode;
  // The stored parameter is clamped, so 300 is kept as 255.
  g_drawSettings.blendParam = Clamp255(parameter);
  SyncKernelDrawState();
  UpdateVertexDrawColor();
  return 0;
}

int SetBrightColor(int red, int green, int blue) {
  // Packs as 0x00RRGGBB after clamping: (255, 128, 0) gives 0xFF8000, and (-3, 0, 999) gives
  // 0x0000FF.
  std::uint32_t color = (static_cast<std::uint32_t>(Clamp255(red)) << 16) |
                        (static_cast<std::uint32_t>(Clamp255(green)) << 8) |
                        static_cast<std::uint32_t>(Clamp255(blue));
  return SetBrightColorPacked(color);
}

int SetBrightColorPacked(BrightColor color) {
  // The top byte is dropped so that a packed value carrying alpha compares equal to the stored
  // colour.
  color &= 0xFFFFFFu;
  if (color == g_drawSettings.brightColor) return 0;
  g_drawSettings.brightColor = color;
  SyncKernelDrawState();
  UpdateVertexDrawColor();
  return 0;
}

unsigned MakeScreenColor(int red, int green, int blue) {
  const ColorFormat* f = ScreenColorFormat();
  // Keeps the top width bits of each 8-bit component and moves them to the field. For a red field
  // 5 bits wide at shift 11, 255 becomes 31 << 11 = 0xF800.
  unsigned r = static_cast<unsigned>(red & 255) >> (8 - f->redWidth) << f->redShift;
  unsigned g = static_cast<unsigned>(green & 255) >> (8 - f->greenWidth) << f->greenShift;
  unsigned b = static_cast<unsigned>(blue & 255) >> (8 - f->blueWidth) << f->blueShift;
  // unusedMask sets the bits that belong to no colour field.
  return r + g + b + f->unusedMask;
}

// Scales each field back to 0-255. For a 5-bit field, 31 gives 255 and 16 gives 16 * 255 / 31 =
// 131. A null output pointer skips that channel.
int SplitScreenColor(unsigned color, int* red, int* green, int* blue) {
  const ColorFormat* f = ScreenColorFormat();
  auto split = [&](std::uint32_t mask, int shift, int width) {
    unsigned max = (1u << width) - 1;
    return static_cast<int>(((color & mask) >> shift) * 255u / max);
  };
  if (red) *red = split(f->redMask, f->redShift, f->redWidth);
  if (green) *green = split(f->greenMask, f->greenShift, f->greenWidth);
  if (blue) *blue = split(f->blueMask, f->blueShift, f->blueWidth);
  return 0;
}

FloatColor* MakeFloatColor(FloatColor* out, float r, float g, float b, float a) {
  out->r = r;
  out->g = g;
  out->b = b;
  out->a = a;
  return out;
}

int ChangeFilterMode(int mode) {
  // Only modes 0-2 are accepted. The software path just records the mode.
  if (mode < 0 || mode > 2) return -1;
  if (mode == g_drawSettings.filterMode) return 0;
  g_drawSettings.filterMode = mode;
  if (D3dPath()) SetDeviceFilterMode(mode);
  return 0;
}

int GetFilterMode() { return g_drawSettings.filterMode; }

int GetBlendGraph() { return g_drawSettings.blendGraph; }

int SelectBlendGraph(int handle, int borderParameter, int borderRange) {
  DrawSettings& s = g_drawSettings;
  // An unchanged triple returns at once. Handle -1 deselects, and an unknown handle returns -1
  // with nothing changed.
  if (handle == s.blendGraph && borderParameter == s.blendBorderParam && borderRange == s.blendBorderRange)
    return 0;
  GraphRecord* graph = nullptr;
  if (handle != -1) {
    graph = FindGraphRecord(handle);
    if (!graph) return -1;
  }
  WaitWhileInactive();
  // The software path stores the picture and border for the kernels. blendImage points into the
  // graph's source, so LeaveBlendGraph must clear it when that graph is freed.
  if (!D3dPath()) {
    s.blendGraph = handle;
    s.blendBorderParam = Clamp255(borderParameter);
    s.blendBorderRange = Clamp255(borderRange);
    s.blendImage = graph ? &graph->source->image : nullptr;
    SetMemImgBlendImageBorder(s.blendBorderParam, s.blendBorderRange);
    return 0;
  }
  if (!g_graphics.device) return -1;
  // Direct3D can only sample a graph that has a texture, so a software graph is refused here.
  if (graph && !graph->source->kind.hardware) return -1;
  // Vertices already in the batch were made under the old blend graph.
  FlushVertexBatch();
  s.blendGraph = handle;
  s.blendBorderParam = Clamp255(borderParameter);
  s.blendBorderRange = Clamp255(borderRange);
  s.blendImage = nullptr;
  // Only the first piece's texture is bound. A graph without pieces clears the stage, as -1 does,
  // but blendGraph still records its handle.
  if (graph && graph->source->pieceCount > 0) {
    const TexturePiece& piece = graph->source->pieces[0];
    FlushVertexBatch();
    SetStageBlendTexture(s.blendBorderRange, piece.texture, s.blendBorderParam);
    s.blendTexWidth = static_cast<float>(piece.textureWidth);
    s.blendTexHeight = static_cast<float>(piece.textureHeight);
    // Reciprocals are stored next to the sizes, e.g. a 256-wide texture gives 0.00390625.
    s.blendTexInvWidth = 1.0f / s.blendTexWidth;
    s.blendTexInvHeight = 1.0f / s.blendTexHeight;
  } else {
    FlushVertexBatch();
    SetStageBlendTexture(0, nullptr, 0);
  }
  return 0;
}

void LeaveBlendGraph(int graph) {
  DrawSettings& s = g_drawSettings;
  // Acts only when the freed graph is the one selected, and -1 never matches.
  if (graph == -1 || s.blendGraph != graph) return;
  // No wait while inactive here: freeing a graph never waits. Vertices in
  // the batch were made under the blend texture about to be released.
  if (D3dPath() && g_graphics.device) {
    FlushVertexBatch();
    SetStageBlendTexture(0, nullptr, 0);
  }
  s.blendGraph = -1;
  s.blendImage = nullptr;
}

int SetDrawClipRect(int x1, int y1, int x2, int y2) {
  DrawSettings& s = g_drawSettings;
  // The arguments are stored before any check, so ReapplyDrawClipRect can recompute them against a
  // new target size even if this call fails.
  s.clipGiven[0] = x1;
  s.clipGiven[1] = y1;
  s.clipGiven[2] = x2;
  s.clipGiven[3] = y2;
  int width = 0, height = 0;
  if (GetDrawTargetSize(&width, &height) != 0) return -1;
  // Reversed corners are swapped, then clamped to 0..size. On a 640x480 target, (700, -10, 100,
  // 50) becomes (100, -10, 700, 50) and then (100, 0, 640, 50).
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  x1 = clamp(x1, width);
  x2 = clamp(x2, width);
  y1 = clamp(y1, height);
  y2 = clamp(y2, height);
  // Batched vertices were made under the old area, so they are drawn before it changes.
  FlushVertexBatch();
  s.drawArea = {x1, y1, x2, y2};
  s.drawAreaF[0] = static_cast<float>(x1);
  s.drawAreaF[1] = static_cast<float>(y1);
  s.drawAreaF[2] = static_cast<float>(x2);
  s.drawAreaF[3] = static_cast<float>(y2);
  SyncKernelDrawState();
  // A zero-width or zero-height area is only flagged. The device keeps its previous viewport and
  // scissor.
  if (x1 == x2 || y1 == y2) {
    s.drawAreaEmpty = 1;
    return 0;
  }
  s.drawAreaEmpty = 0;
  if (!D3dPath()) return 0;
  if (!g_graphics.device) return -1;
  SetDeviceViewportRect(x1, y1, x2, y2);
  RECT scissor = {x1, y1, x2, y2};
  SetDeviceScissorRect(&scissor);
  float w = static_cast<float>(x2 - x1), h = static_cast<float>(y2 - y1);
  // A viewport matrix centred on the area. If it cannot be inverted, the inverse falls back to
  // identity, so ApplyDeviceProjection still gets a usable matrix.
  MakeViewportMatrix(&s.drawAreaMatrix, x1 + w * 0.5f, y1 + h * 0.5f, w, h);
  if (InvertMatrix(&s.drawAreaInverse, &s.drawAreaMatrix) != 0) Identity(&s.drawAreaInverse);
  return ApplyDeviceProjection();
}

int ReapplyDrawClipRect() {
  const int* c = g_drawSettings.clipGiven;
  // Re-running with the given corners makes the clamp follow the current target size.
  return SetDrawClipRect(c[0], c[1], c[2], c[3]);
}

int RestoreDrawAreaViewport() { return ReapplyDrawClipRect(); }

int ApplyDeviceProjection() {
  DrawSettings& s = g_drawSettings;
  if (!D3dPath()) return 0;
  Mat4 a, b;
  // The order is projection, then screen centre, then inverse draw area. The software path sends
  // nothing.
  MakeProductMatrix(&a, &s.projection, &s.screenCenter);
  MakeProductMatrix(&b, &a, &s.drawAreaInverse);
  SetDeviceProjectionMatrix(&b);
  s.projectionSet = 1;
  return 0;
}

int EnableVSyncWait(int flag) {
  // Stored as "off", so the zero-filled record at start-up means waiting is on.
  g_drawSettings.vsyncWaitOff = flag ? 0 : 1;
  return 0;
}

int IsVSyncWaitEnabled() { return g_drawSettings.vsyncWaitOff ? 0 : 1; }

namespace {

// The combined world x view x projection x screen-centre matrix follows
// every change of its parts.
void KeepCombinedMatrix() {
  g_projection.combinedUpToDate = 0;
  UpdateCombinedMatrices();
}

}  // namespace

// Each matrix setter refuses null, flushes the batch made under the old matrix, stores the matrix
// and recombines. Projection and screen centre go through ApplyDeviceProjection, because the
// device sees only their product.
int SetWorldMatrix(const Mat4* matrix) {
  if (!matrix) return -1;
  FlushVertexBatch();
  g_drawSettings.world = *matrix;
  g_drawSettings.worldSet = 1;
  KeepCombinedMatrix();
  if (D3dPath()) SetDeviceWorldMatrix(matrix);
  return 0;
}

int SetViewMatrix(const Mat4* matrix) {
  if (!matrix) return -1;
  FlushVertexBatch();
  g_drawSettings.view = *matrix;
  g_drawSettings.viewSet = 1;
  KeepCombinedMatrix();
  if (D3dPath()) SetDeviceViewMatrix(matrix);
  return 0;
}

int SetProjectionMatrix(const Mat4* matrix) {
  if (!matrix) return -1;
  FlushVertexBatch();
  g_drawSettings.projection = *matrix;
  KeepCombinedMatrix();
  return ApplyDeviceProjection();
}

int SetScreenCenterMatrix(const Mat4* matrix) {
  if (!matrix) return -1;
  FlushVertexBatch();
  g_drawSettings.screenCenter = *matrix;
  KeepCombinedMatrix();
  return ApplyDeviceProjection();
}

int SetProjectionCenter(float x, float y) {
  DrawSettings& s = g_drawSettings;
  s.projectionCenterX = x;
  s.projectionCenterY = y;
  Mat4 m;
  // Sized by target size times projectionScale. A 640x480 target with scale 1 and centre (320,
  // 240) gives a 640x480 viewport centred on the screen.
  MakeViewportMatrix(&m, x, y, s.targetWidth * s.projectionScale, s.targetHeight * s.projectionScale);
  return SetScreenCenterMatrix(&m);
}

int RestoreDrawSettingsMatrices() {
  DrawSettings& s = g_drawSettings;
  // Only resends what the record holds, so it does nothing on the software path.
  if (!D3dPath()) return 0;
  SetDeviceWorldMatrix(&s.world);
  SetDeviceViewMatrix(&s.view);
  return ApplyDeviceProjection();
}

int SaveRestartMatrices() {
  DrawSettings& s = g_drawSettings;
  // The world matrix is not saved.
  s.savedView = s.view;
  s.savedProjection = s.projection;
  s.savedScreenCenter = s.screenCenter;
  return 0;
}

int RestoreRestartMatrices() {
  DrawSettings& s = g_drawSettings;
  s.view = s.savedView;
  s.projection = s.savedProjection;
  s.screenCenter = s.savedScreenCenter;
  return RestoreDrawSettingsMatrices();
}

int GetDrawSettingsAddressMode(int stage) {
  // A stage outside 0-7 reads as 0, the same as an unset stage.
  if (stage < 0 || stage >= 8) return 0;
  return g_drawSettings.addressU[stage];
}

int ResetDrawSettings() {
  DrawSettings& s = g_drawSettings;
  auto handler = s.restoreHandler;
  int vsyncOff = s.vsyncWaitOff;
  // Zero-fill first, then put back the two kept fields before the defaults go in.
  std::memset(&s, 0, sizeof s);
  s.restoreHandler = handler;
  s.vsyncWaitOff = vsyncOff;

  s.blendGraph = -1;
  for (int i = 0; i < 8; ++i) s.addressU[i] = s.addressV[i] = s.addressW[i] = 3;
  s.vertexDepth2d = 0.2f;
  s.depth2d[2] = s.depth3d[2] = 4;
  s.filterMode = 0;
  s.maxAnisotropy = 1;
  s.fillMode = 3;
  s.blendMode = kBlendNone;
  s.alphaTestFunc = -1;
  s.projectionScale = 1.0f;
  s.cameraNear = 10.0f;
  s.cameraFar = 10000.0f;
  s.cameraFov = 1.0471976f;
  s.cameraScale = 1.0f;
  Identity(&s.cameraMatrix);
  Identity(&s.world);
  Identity(&s.view);
  Identity(&s.projection);
  Identity(&s.screenCenter);
  Identity(&s.drawAreaMatrix);
  Identity(&s.drawAreaInverse);
  ResetGraphCreateSettings();

  s.brightColor = 0;  // differs from white, so the setter runs in full
  SetBrightColor(255, 255, 255);
  s.fogMode = 3;
  s.fogColor = 0xFFFFFFFFu;
  s.fogStart = 0.0f;
  s.fogEnd = 1500.0f;
  // Fog reaches the device only when one exists. Otherwise the values are just recorded.
  if (D3dPath() && g_graphics.device) {
    FlushVertexBatch();
    SetDeviceFogMode(s.fogMode);
    SetDeviceFogColor(s.fogColor);
    SetDeviceFogStartEnd(s.fogStart, s.fogEnd);
  }
  SyncKernelDrawState();
  UpdateVertexDrawColor();

  ResetMaskScreenFlags();
  if (g_graphics.started) ResetLightsAndCamera();

  // If graphics has not started, SetDrawTarget refuses and the target stays BackScreen. Its screen
  // size then still sizes the clip rectangle below.
  s.drawTarget = BackScreen;
  SetDrawTarget(FrontScreen);
  int w = 0, h = 0;
  GetDrawTargetSize(&w, &h);
  SetDrawClipRect(0, 0, w, h);
  return 0;
}
