// Do-nothing stand-ins for graphics topics not built yet (see
// graphics_hooks.h).
#include "tarvo/graphics/graphics_hooks.h"

#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/softrender/kernel_state.h"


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
