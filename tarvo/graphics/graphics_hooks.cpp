// Do-nothing stand-ins for graphics topics not built yet (see
// graphics_hooks.h).
#include "tarvo/graphics/graphics_hooks.h"

#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/softrender/kernel_state.h"

void FlushVertexBatch() {}
int ResetDrawSettings() {
  ResetGraphCreateSettings();
  // The software kernels draw over the whole screen, unblended.
  int w = 0, h = 0;
  GetScreenDimensions(&w, &h);
  g_KernelDrawState = {0, 255, 0xFFFFFFu, {0, 0, w, h}};
  return 0;
}
int ReapplyDeviceStates() { return 0; }
int SetupBlendStages() { return 0; }
int SetupVertexBatchBuffers() { return 0; }
int PrimeVertexBatch() { return 0; }
int GetDrawSettingsAddressMode(int) { return 0; }
int RestoreDrawSettingsMatrices() { return 0; }
int RestoreDrawAreaViewport() { return 0; }
int ClearDrawTarget() { return 0; }
int FlipCore() { return 0; }
int GetBlendGraph() { return -1; }
int GetDrawTargetSize(int* width, int* height) { return GetScreenDimensions(width, height); }
int SaveRestartMatrices() { return 0; }
int RestoreRestartMatrices() { return 0; }

int StartFontSystem() { return 0; }
int StopFontSystem() { return 0; }
int RecreateAllFonts() { return 0; }
int GetDefaultFontSettings(int*, int*) { return -1; }
int SetDefaultFontSizeThickness(int, int) { return 0; }

int ReleaseMaskSurfaces() { return 0; }
int RecreateMaskSurfaces() { return 0; }
int EndMaskScreens() { return 0; }
int ReleaseModelDeviceObjects() { return 0; }
int ReloadModelTextures() { return 0; }
int RestoreModelDeviceState() { return 0; }
int DeleteAllLights() { return 0; }
int ReleaseBufferDeviceObjects() { return 0; }
int RecreateBufferDeviceObjects() { return 0; }
int DeleteAllBuffersAndShaders() { return 0; }
int SetupProgrammableShaders() { return 0; }

int OpenMovieForGraph(const char*, int*, int*, int*, int*) { return -1; }
int SetMovieFrameCallbackForGraph(int, int) { return 0; }
int CloseMovieOfGraph(int) { return 0; }
