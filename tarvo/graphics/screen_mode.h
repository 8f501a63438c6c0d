// Screen modes and display modes: the engine screen's size, colour depth and
// refresh rate (640 x 480, 16 bits, the driver's rate by default), the list
// of the display's modes, the full-screen mode change, and a change of
// screen mode after start-up (the graphics system stops and starts again).
#pragma once

struct DisplayModeEntry {
  int width;
  int height;
  int bits;
  int refreshRate;
};

// -1 keeps a value. Always 0; an unavailable full-screen mode changes nothing.
int ApplyScreenMode(int width, int height, int bits, int windowModeChanged, int refreshRate);
int ChangeDisplayModeForFullScreen();
void BuildDisplayModeList(int* count, DisplayModeEntry** list);
int CountDisplayModes();
// An index outside the list fills all four fields with -1.
DisplayModeEntry* GetDisplayModeEntry(DisplayModeEntry* entry, int index);
int HasDisplayMode(int width, int height, int bits);
void FreeDisplayModeList();
// 320 x 240 while either 320 x 240 flag is set. Out pointers may be null.
int QueryScreenMode(int* width, int* height, int* bits);
int GetScreenDimensions(int* width, int* height);  // 640 x 480 while not set
int GetScreenDepthBits();                          // 16 while not set
int IsFullScreenMode();
// The 320 x 240 emulation asked for before start-up: on, the size 640 x 480.
void StartScreenEmulation320x240();
int SetEmulation320x240(int on);  // the 320 x 240 fall-back flag
