// The draw target (the screen or a drawable graph), clearing it, and
// showing the finished screen: FlipScreen with its vertical-blank wait, the
// repaint from the last frame and the 32 ms refresh of the front screen.
#pragma once

#include "platform/win32_types.h"

inline constexpr UINT_PTR kFrontScreenTimerId = 0x7FFF;
inline constexpr UINT kFrontScreenPeriodMs = 32;

int SetDrawTarget(int target);
// Called as a graph is deleted: when it is the draw target, the back screen
// takes its place, so no draw lands in the freed graph.
void LeaveDrawTargetGraph(int graph);
int GetDrawTarget();
// The current target's size; -1 for the screen values without a known size.
int GetDrawTargetSize(int* width, int* height);
// Null, or a rectangle with a negative left or top: the whole target.
int ClearDrawTarget(const RECT* rect = nullptr);
int FlipScreen();
int FlipCore();
int RepaintScreen();
void CALLBACK FrontScreenTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
