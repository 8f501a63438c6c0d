// The records behind OrviApp: the application state and the frame clock.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "platform/win32_user.h"

// The engine's application record (one, static).
struct AppState {
  HINSTANCE instance;
  HWND mainWindow;
  char menuName[260];
  HMENU menu;
  char appName[260];
  int screenWidth, screenHeight;
  int virtualWidth, virtualHeight;
  float ratioX, ratioY;
  bool windowed;
  bool active;
  int useFlags;
  unsigned framesPerSecond;
  bool cursorVisible;
  bool titleStats;
  bool exitRequested;
  bool exitDisabled;
  bool exitPending;
  bool windowModeSwitchDisabled;
  bool cursorClipped;
  bool allowSecondInstance;
  void (*preStart)();
  bool booted;
  // A start-up step failed (Run's own or Boot's): the run ends with exit
  // code 1, not as a finished game.
  bool startFailed;
  HANDLE instanceMutex;
  MSG lastMessage;
};

// The frame clock of the pacing and the once-a-second statistics.
struct FrameTimer {
  std::int64_t frequency;
  std::int64_t passStart;
  std::int64_t lastFrame;
  std::int64_t secondStart;
  unsigned frames;
  int polygons2D;
  int polygons3D;
};
