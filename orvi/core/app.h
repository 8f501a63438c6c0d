// OrviApp: the application frame. The program's entry hands control to
// OrviApp::Run, which asks the game for its settings (UserInit), opens the
// log, enforces a single instance, starts COM, the main window and the
// always-present services, runs the game (UserMain, which calls Boot first)
// and shuts everything down in a fixed order. The window, its messages and
// the paced frame loop live in main_window.cpp and frame_loop.cpp.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

// Written by the game; called only by the engine.
bool UserInit();
void UserMain(int argc, char** argv);
bool UserMessageProc(unsigned message, WPARAM wParam, LPARAM lParam);

// The bits of the optional services.
enum UseFlags : int {
  kUseInput = 0x01,
  kUseSound = 0x02,
  kUseMusic = 0x04,
  kUseMedia = 0x08,
  kUseCdda = 0x10,
  kUseFibers = 0x20,
};

// The application record and the frame clock (app_state.h).
struct AppState;
struct FrameTimer;

class OrviApp {
 public:
  static constexpr const char* kBanner = "Orvi for \"DirectX 9.0c\" - Phase 35.58 : 2007.12.01";

  static int Run(HINSTANCE instance, int argc, char** argv);
  static bool InitializeSystems();
  static bool Boot();
  static void Shutdown();
  // printf-style into 1024 bytes; returns the message box's answer.
  static int ShowMessageBox(unsigned icon, const char* caption, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Settings (made by UserInit).
  static void SetAppName(const char* name);
  static void SetScreenSize(int width, int height, bool windowed);
  static void SetFramesPerSecond(unsigned fps);
  static unsigned GetFramesPerSecond();
  static void EnableCursor();
  static void EnableTitleStats();
  static int SetUseFlags(int flags);
  // The directory files are read from; taken from the program's path when
  // not set before Run.
  static void SetProgramDirectory(const char* directory);
  static const char* GetProgramDirectory();

  // Getters and small services.
  static HINSTANCE GetInstance();
  static HWND GetWindow();
  static void GetScreenInfo(int* width, int* height, bool* windowed);
  static float VirtualToScreenX(float x);
  static float VirtualToScreenY(float y);
  static void AddPolygons(int n);
  static void AddPolygons3D(int n);
  static std::int64_t GetCounter();
  static std::int64_t GetCounterFrequency();
  static void RestoreCurrentDirectory();
  static bool IsWorkerThreadDone();

  // The window and the frame loop.
  static bool CreateMainWindow();
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static void UpdateWindowStyle();
  static void RequestExit();
  static bool AdvanceFrame(bool runWhileInactive);
  static void PaceFrame();

  // The records themselves, for the engine's own parts and for tests.
  static AppState& State();
  static FrameTimer& Timer();
  // Back to the values before Run (tests run the frame more than once).
  static void ResetState();
};
