// One step of the game's frame loop and the frame pacing: the frame is
// released on the first counter reading at or after the previous release
// plus the period; the sleep ends a millisecond early and the rest is spent
// on the counter, so the rate is held by the counter, not by the sleep.
#include <cstdio>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/input.h"
#include "orvi/core/pending_services.h"

bool OrviApp::AdvanceFrame(bool runWhileInactive) {
  AppState& s = State();
  for (;;) {
    if (PeekMessageA(&s.lastMessage, nullptr, 0, 0, PM_REMOVE)) {
      if (s.lastMessage.message == WM_QUIT) {
        s.active = true;
        while (!IsWorkerThreadDone()) SleepEx(100, TRUE);
        return false;
      }
      TranslateMessage(&s.lastMessage);
      DispatchMessageA(&s.lastMessage);
    }
    if (runWhileInactive || s.active) {
      if (!s.mainWindow) return false;
      PaceFrame();
      OrviInput::Refresh();
      OrviInput::UpdatePads();
      return true;
    }
    SleepEx(50, TRUE);
  }
}

void OrviApp::PaceFrame() {
  AppState& s = State();
  FrameTimer& t = Timer();
  t.passStart = GetCounter();
  std::int64_t elapsed = t.passStart - t.lastFrame;
  if (s.framesPerSecond != 0) {
    std::int64_t period = t.frequency / s.framesPerSecond;
    if (elapsed < period) {
      std::int64_t wait = (period - elapsed) * 1000 / t.frequency;
      if (wait > 2) SleepEx(static_cast<DWORD>(wait - 1), TRUE);
      while (GetCounter() - t.lastFrame < period) YieldProcessor();
    }
  } else {
    SleepEx(0, TRUE);
  }
  t.lastFrame = GetCounter();
  ++t.frames;

  if (t.passStart - t.secondStart < t.frequency) return;
  double span = static_cast<double>(t.passStart - t.secondStart);
  int fps = static_cast<int>(static_cast<double>(t.frequency) * t.frames / span + 0.5);
  int pps = t.polygons2D;
  int ppf = static_cast<int>(static_cast<unsigned>(t.polygons2D) / t.frames);
  int ppf3d = static_cast<int>(static_cast<unsigned>(t.polygons3D) / t.frames);
  if (s.titleStats && s.mainWindow) {
    char title[256];
    // A long application name is cut with the statistics.
    int n = std::snprintf(title, sizeof title, "%s FPS[%d] PPS[%d] PPF[%d] PPF3D[%d]", s.appName,
                          fps, pps, ppf, ppf3d);
    if (n >= 0) SetWindowTextA(s.mainWindow, title);
  }
  t.frames = 0;
  t.polygons2D = 0;
  t.polygons3D = 0;
  t.secondStart = GetCounter();
}
