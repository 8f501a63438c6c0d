// Graphics started on a chosen path in a real (headless) 640 x 480 window
// with a 32-bit screen, so that flips can be captured with LastFrame and
// the two paths compared in one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../core/log_fixture.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"

// Gives each test a visible 640 x 480 popup window; StartPath points the engine's globals at it
// and EndPath checks the memory block count is back to its value at StartPath.
class ScreenWindowFixture : public LogDirFixture {
 protected:
  static LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

  void SetUp() override {
    platform::testing::UseHeadless();
    LogDirFixture::SetUp();
    platform::testing::ResetAbsences();
    StartLog();
    // CoUninitialize runs in TearDown only when this succeeded, keeping the two calls paired.
    comInit_ = SUCCEEDED(CoInitialize(nullptr));
    className_ = "TarvoScreenWindow" + std::to_string(getpid());
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = className_.c_str();
    RegisterClassExA(&wc);
    window_ = CreateWindowExA(0, className_.c_str(), "screen", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // TearDown restores this, so the engine's main window outlives the test unchanged.
    savedWindow_ = g_system.mainWindow;
  }
  void TearDown() override {
    // Graphics end before the window they draw to is destroyed.
    if (started_) EndPath();
    g_system.mainWindow = savedWindow_;
    if (IsWindow(window_)) DestroyWindow(window_);
    // Dispatches what DestroyWindow left queued before the class is unregistered.
    Pump();
    UnregisterClassA(className_.c_str(), nullptr);
    platform::testing::ResetAbsences();
    if (comInit_) CoUninitialize();
    LogDirFixture::TearDown();
  }

  bool StartPath(bool hardware) {
    // Baseline for the block count EndPath checks.
    blocks_ = g_system.memory.count;
    // A fresh device state, so a second path started in the same test inherits nothing from the
    // first.
    g_graphics = GraphicsDeviceState{};
    g_graphics.screenBits = 32;
    g_system.windowed = 1;
    g_system.mainWindow = window_;
    g_system.active = 1;
    g_system.minimized = 0;
    g_system.started = 0;
    g_system.initialising = 0;
    SetHardwareRenderFlag(hardware ? 1 : 0);
    started_ = StartGraphicsSystem() == 0;
    EXPECT_TRUE(started_);
    EXPECT_EQ(g_graphics.hardware ? 1 : 0, hardware ? 1 : 0);
    g_system.started = 1;
    return started_;
  }
  void EndPath() {
    g_system.started = 0;
    EndGraphicsSystem();
    started_ = false;
    EXPECT_EQ(g_system.memory.count, blocks_) << "blocks left after the end of graphics";
  }
  // Dispatches every waiting message (timers included); how many.
  int Pump() {
    MSG m;
    int n = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT is dropped without being dispatched or counted.
      if (m.message == WM_QUIT) continue;
      DispatchMessageA(&m);
      ++n;
    }
    return n;
  }

  std::string className_;
  HWND window_ = nullptr;
  HWND savedWindow_ = nullptr;
  bool comInit_ = false;
  bool started_ = false;
  int blocks_ = 0;
};
