// The draw settings every draw call reads: blend mode and parameter, blend
// graph, bright colour, filter, draw area and the 3-D matrices; the colour
// helpers the games use; and the reset to defaults at graphics start-up.
#pragma once

#include <cstdint>

#include "tarvo/core/geometry.h"

struct MEMIMG;

// How a drawn pixel meets the destination (0-15).
enum BlendModeKind : int {
  kBlendNone = 0,
  kBlendAlpha = 1,
  kBlendAdd = 2,
  kBlendSubtract = 3,
  kBlendMultiply = 4,
  kBlendSubtractEmulationAdd = 5,
  kBlendKeepDest = 8,
  kBlendInvertDest = 9,
  kBlendAlphaInvertedSource = 10,
  kBlendMultiplyWeighted = 11,
  kBlendAlphaThirdOp = 12,
  kBlendAddThirdOp = 13,
  kBlendCopy = 14,
  kBlendSubtractDevice = 15,
  kBlendModeCount = 16,
};

// Draw targets that name the screen image rather than a graph.
inline constexpr int BackScreen = -2;
inline constexpr int FrontScreen = -4;

// Multiplied into every drawn pixel (0x00RRGGBB, blue in the lowest byte);
// 0xFFFFFF changes nothing.
using BrightColor = std::uint32_t;

struct FloatColor {
  float r, g, b, a;
};

struct DrawSettings {
  void (*restoreHandler)();  // kept
  int drawTarget;
  IntRect drawArea;
  float drawAreaF[4];
  int targetWidth, targetHeight;
  float projectionScale;
  float cameraNear, cameraFar, cameraFov, cameraScale;
  Mat4 cameraMatrix;
  int depth2d[4];  // enable, write, compare, bias
  int depth3d[4];
  int fillMode;
  int cullMode;
  int addressU[8], addressV[8], addressW[8];
  int fogEnable;
  int fogMode;
  std::uint32_t fogColor;
  float fogStart, fogEnd;
  float vertexDepth2d;
  int filterMode;
  int maxAnisotropy;
  int blendMode;
  int blendParam;
  int blendGraph;
  int blendBorderParam;
  int blendBorderRange;
  int alphaTestFunc;
  int alphaTestRef;
  int specularOff;
  BrightColor brightColor;
  int vsyncWaitOff;           // kept
  int drawAreaEmpty;
  int worldSet;
  Mat4 world;
  int viewSet;
  Mat4 view;
  int projectionSet;
  Mat4 projection;
  Mat4 screenCenter;
  Mat4 drawAreaMatrix;
  Mat4 drawAreaInverse;
  float projectionCenterX, projectionCenterY;
  int clipGiven[4];  // SetDrawClipRect's arguments as given
  // The blend graph's picture for the software kernels (null without one),
  // and its texture's size on the Direct3D path.
  const MEMIMG* blendImage;
  float blendTexWidth, blendTexHeight, blendTexInvWidth, blendTexInvHeight;
  // Set by a restart, read back after it.
  Mat4 savedView, savedProjection, savedScreenCenter;
};

extern DrawSettings g_drawSettings;
// The diffuse colour of every 2-D vertex (0xAARRGGBB).
extern std::uint32_t g_vertexDrawColor;

int ChangeBlendMode(int mode, int parameter);  // -1 for a mode outside 0-15
int SetBrightColor(int red, int green, int blue);
int SetBrightColorPacked(BrightColor color);
std::uint32_t ComputeVertexDrawColor();
unsigned MakeScreenColor(int red, int green, int blue);
int SplitScreenColor(unsigned color, int* red, int* green, int* blue);
FloatColor* MakeFloatColor(FloatColor* out, float r, float g, float b, float a);
int ChangeFilterMode(int mode);
int GetFilterMode();
int SelectBlendGraph(int handle, int borderParameter, int borderRange);
// Called as a graph is freed: a freed blend graph is deselected, as a freed
// draw target is.
void LeaveBlendGraph(int graph);
int SetDrawClipRect(int x1, int y1, int x2, int y2);
int ReapplyDrawClipRect();
int EnableVSyncWait(int flag);
int IsVSyncWaitEnabled();
int SetWorldMatrix(const Mat4* matrix);
int SetViewMatrix(const Mat4* matrix);
int SetProjectionMatrix(const Mat4* matrix);
int SetScreenCenterMatrix(const Mat4* matrix);
int SetProjectionCenter(float x, float y);
int ResetDrawSettings();
int GetBlendGraph();  // -1 when none
// Texture address mode of a stage in the settings (0 = not set).
int GetDrawSettingsAddressMode(int stage);
// The matrices and the draw area sent to the device again after a restart.
int RestoreDrawSettingsMatrices();
int RestoreDrawAreaViewport();
// Kept around a device restart: view, projection and screen-centre matrices.
int SaveRestartMatrices();
int RestoreRestartMatrices();
// The device projection: projection x screen-centre x inverse draw-area.
int ApplyDeviceProjection();
// Keeps the software kernels' copy of mode, parameter, bright colour and
// draw area current.
void SyncKernelDrawState();
