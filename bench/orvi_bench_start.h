// Orvi brought up headless for the benchmarks: the engine's state reset,
// the screen size set, a plain window made and the software device created
// on it with the texture manager ready. Returns the window.
#pragma once

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/texture.h"
#include "platform/testing.h"
#include "platform/win32.h"

inline HWND StartOrviHeadless(int width, int height, const char* className) {
  platform::testing::UseHeadless();
  OrviApp::ResetState();
  OrviApp::SetScreenSize(width, height, true);
  OrviFileSystem::Initialize();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, className, "bench", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  OrviApp::State().mainWindow = window;
  Orvi3D::Initialize();
  Orvi3D::CreateDevice(window, true);
  OrviTexture::Initialize();
  return window;
}
