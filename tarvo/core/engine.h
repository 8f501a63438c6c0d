// Engine start-up, shut-down and the message pump: the calls a game makes
// around its frame loop, the engine-wide lock, and the fatal stop.
#pragma once

#include "platform/win32_types.h"

// 0 started (or already started), -1 failed (the start-up is undone).
int InitEngine();
// 0; ends every subsystem and reports the blocks still allocated.
int EndEngine();
// Serves the window once a frame: 0 go on, -1 the program should quit.
// Holds while the window is inactive unless run-while-inactive is on.
int PumpMessages();
// The pump without the lock, for operations that wait inside the engine.
int PumpMessagesUnlocked();
// Waits while the window is inactive (drawing, input and text calls).
void WaitWhileInactive();

// Logs the text and a line end, shuts the engine down and exits with -1.
[[noreturn]] void ExitOnFatalError(const char* text);
[[noreturn]] void ExitOnFatalErrorFormat(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The engine-wide recursive lock; waiters are served in arrival order.
void EnterApiLock();
void LeaveApiLock();

int IsQuitRequested();
HWND GetMainWindow();
int IsWindowed();
int IsWindowActive();
int GetRunWhileInactive();
int IsMmxUsable();
int IsClosePending();
// Out pointers may be null; 0.
int GetDesktopMode(int* width, int* height, int* bits);
// The windowed-mode size factors (1 and 1 in full screen); returns x.
double GetWindowScale(double* x, double* y);

// Start-up settings, made before InitEngine: non-zero skips that subsystem.
int SetNoGraphics(int flag);
int SetNoSound(int flag);
int SetNoInput(int flag);
