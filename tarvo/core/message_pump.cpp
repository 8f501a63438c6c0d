// The message pump: at most five window messages a call while the window is
// active; while it is inactive (and run-while-inactive is off) the call
// holds, sleeping and repainting now and then, until the window is active
// again or quit is requested. Activations that arrive while it runs are
// handled after its dispatch loop, never inside a nested dispatch.
#include "platform/win32.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/subsystem_hooks.h"
#include "tarvo/core/system_state.h"

namespace {

constexpr int kDispatchesPerPass = 5;
constexpr int kRepaintIntervalMs = 64;

// Set while the key-input pass runs; a pump called from inside it returns
// at once.
bool g_inKeyInputPass = false;

bool Idle() {
  const SystemState& s = g_system;
  return s.runWhileInactive == 0 && (s.active == 0 || s.minimized != 0);
}

bool Held() {
  const SystemState& s = g_system;
  return Idle() && s.closePending == 0 && s.activationCount == 0;
}

bool OneProcessor() { return g_system.processorCount <= 1; }

// Takes the next message: any window's, else a thread message, else the
// main window's.
bool TakeMessage(MSG* msg) {
  if (PeekMessageA(msg, nullptr, 0, 0, PM_NOREMOVE)) {
    return PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
  }
  if (PeekMessageA(msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE)) {
    return true;
  }
  return PeekMessageA(msg, g_system.mainWindow, 0, 0, PM_REMOVE) != FALSE;
}

// One pass over the queue; true when it ended quiet (nothing dispatched, or
// the per-pass limit reached).
bool DispatchPass(int* dispatchCounter) {
  SystemState& s = g_system;
  bool quiet = true;
  MSG msg{};
  while (TakeMessage(&msg)) {
    if (msg.message == WM_ACTIVATEAPP && s.windowed != 0) s.active = LOWORD(msg.wParam);
    if (s.quitRequested != 0) break;  // dropped: the program is quitting
    if (msg.message == WM_QUIT) s.quitRequested = 1;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    quiet = false;
    if (++*dispatchCounter == kDispatchesPerPass) {
      *dispatchCounter = 0;
      quiet = true;
      break;
    }
  }
  return quiet;
}

void ServiceWhileIdle() {
  PumpNetMessages(1);
  if (OneProcessor()) {
    ServiceStreamSounds();
    ServiceSoftSoundPlayers();
  }
  PaintAllWindowMovies();
  Sleep(24);
}

void RepaintWhileIdle() {
  SystemState& s = g_system;
  Sleep(1);
  const std::int32_t now = EngineClockMs();
  if (ClockMsElapsed(now, s.lastRepaintMs) > kRepaintIntervalMs) {
    RepaintScreen();
    s.lastRepaintMs = now;
    s.repaintPending = 0;
  }
}

void DrainActivations() {
  SystemState& s = g_system;
  while (s.activationCount > 0) {
    const std::uint32_t wParam = s.activationQueue[s.activationRead];
    s.activationRead = (s.activationRead + 1) % kActivationQueueSize;
    --s.activationCount;
    HandleActivation(wParam);
  }
}

}  // namespace

int PumpMessagesUnlocked() {
  SystemState& s = g_system;
  if (g_inKeyInputPass) return 0;
  ++s.pumping;
  if (s.mainWindow == nullptr) {
    --s.pumping;
    return s.quitRequested == 1 ? -1 : 0;
  }
  int dispatchCounter = 0;
  bool quiet = false;
  bool firstPass = true;
  for (;;) {
    if (!Held() && (s.quitRequested != 0 || (!firstPass && quiet))) break;
    firstPass = false;
    if (Idle()) RepaintWhileIdle();
    quiet = DispatchPass(&dispatchCounter);
    if (Idle()) ServiceWhileIdle();
    if (s.quitRequested != 0 || GetCurrentThreadId() != s.mainThreadId) break;
  }
  const bool mainThread = GetCurrentThreadId() == s.mainThreadId;
  if (mainThread) UpdateFullScreenMenu();
  DrainActivations();
  if (OneProcessor()) {
    ServiceStreamSounds();
    ServiceSoftSoundPlayers();
  }
  PollMidiPlayback();
  UpdateKeyboardState();
  ServicePadEffects();
  PumpNetMessages(1);
  g_inKeyInputPass = true;
  ProcessActiveKeyInput();
  g_inKeyInputPass = false;
  --s.pumping;
  return s.quitRequested == 1 ? -1 : 0;
}

void WaitWhileInactive() {
  const SystemState& s = g_system;
  auto activeNow = [&s] { return s.active != 0 && s.minimized == 0; };
  // Without a window there is nothing to wait for (and the pump could never
  // report a change).
  if (s.mainWindow == nullptr || s.inPaint != 0 || activeNow()) return;
  // Inside the key-input pass the pump returns at once, so no activation
  // could ever end the wait (its Shift read for an editing key taken in the
  // pump that saw the window go inactive).
  if (g_inKeyInputPass) return;
  if (s.windowed != 0 && s.runWhileInactive == 1) return;
  while (PumpMessagesUnlocked() == 0 && !activeNow()) {
  }
}
