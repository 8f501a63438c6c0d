// Stand-ins for the subsystems not built yet (see subsystem_hooks.h). Each
// answers as an engine without that subsystem would: nothing started,
// nothing to serve, the default screen settings.
#include "tarvo/core/subsystem_hooks.h"

#include "tarvo/core/system_state.h"

int ShowInactiveWindowPicture(HDC) { return 0; }
int StartModelSystem() { return 0; }
int EndModelSystem() { return 0; }
int RefreshFrontScreenMask() { return 0; }

int BuildYuvToRgbTables() { return 0; }
int PaintAllWindowMovies() { return 0; }
int ResumeMoviesAfterActivation() { return 0; }
int HaltAllMovies() { return 0; }

int InitKeyInput() { return 0; }
int ProcessActiveKeyInput() { return 0; }
int DeleteAllKeyInputs() { return 0; }
int IsKeyInputBufferFull() { return 0; }
int PutInputByte(unsigned char) { return 0; }
LRESULT CaptureImeCandidates(UINT, WPARAM, HWND, LPARAM) { return 0; }
int IsImeUseOn() { return 0; }
void StartImeResetIfOpen() {}

int EndNetwork() { return 0; }
int PumpNetMessages(int) { return 0; }
LRESULT DispatchSocketEvent(LPARAM, WPARAM) { return 0; }

int UpdateFullScreenMenu() { return 0; }
// Without the cursor code the state applied is only recorded, so the
// window procedure hides the cursor exactly when it is meant to be hidden.
int SetCursorVisible(int visible) {
  g_system.cursorVisible = visible != 0 ? 1 : 0;
  g_system.cursorShown = g_system.cursorVisible;
  return 0;
}
int ClearDroppedFiles() { return 0; }
