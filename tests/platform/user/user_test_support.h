// A recording window class on the headless backend, shared by the user and
// GDI tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win32.h"

namespace platform_test {

struct Recorded {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

inline std::vector<Recorded>& Log() {
  static std::vector<Recorded> log;
  return log;
}

// Optional per-message override: return true and set *result to handle.
using Hook = bool (*)(HWND, UINT, WPARAM, LPARAM, LRESULT*);
inline Hook& CurrentHook() {
  static Hook hook = nullptr;
  return hook;
}

inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Log().push_back({h, m, w, l});
  LRESULT r = 0;
  if (CurrentHook() && CurrentHook()(h, m, w, l, &r)) return r;
  return DefWindowProcA(h, m, w, l);
}

// Messages of one kind (or all, with 0) in the order the procedure saw them.
inline std::vector<Recorded> Seen(UINT msg = 0) {
  std::vector<Recorded> out;
  for (const Recorded& r : Log())
    if (msg == 0 || r.msg == msg) out.push_back(r);
  return out;
}

// The sequence of message numbers among those in `interesting`.
inline std::vector<UINT> Sequence(std::initializer_list<UINT> interesting) {
  std::vector<UINT> out;
  for (const Recorded& r : Log())
    for (UINT m : interesting)
      if (r.msg == m) out.push_back(r.msg);
  return out;
}

class HeadlessWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    // Presses an earlier test's window took are no look of this test's: one
    // look at the whole keyboard forgets them.
    BYTE keys[256];
    GetKeyboardState(keys);
    Log().clear();
    CurrentHook() = nullptr;
    className_ = "PlatformTest" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = className_.c_str();
    ASSERT_NE(RegisterClassExA(&wc), 0);
  }

  void TearDown() override {
    for (HWND h : windows_)
      if (IsWindow(h)) DestroyWindow(h);
    Drain();
    UnregisterClassA(className_.c_str(), nullptr);
    CurrentHook() = nullptr;
  }

  HWND Make(DWORD style = WS_POPUP, int w = 64, int h = 48, DWORD exStyle = 0) {
    HWND hwnd = CreateWindowExA(exStyle, className_.c_str(), "test", style, 0, 0, w, h, nullptr,
                                nullptr, nullptr, nullptr);
    if (hwnd) windows_.push_back(hwnd);
    return hwnd;
  }

  // Runs every message waiting for this thread; returns how many.
  int Drain() {
    MSG m;
    int n = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
      ++n;
    }
    return n;
  }

  std::string className_;
  std::vector<HWND> windows_;
};

}  // namespace platform_test
