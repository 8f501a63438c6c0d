// The on-screen log: lines drawn over the screen at flip time.
#pragma once

inline constexpr int kScreenLogLines = 80;
inline constexpr int kScreenLogLineBytes = 255;

// 0, or -1 without a DirectDraw object or main window.
int InitScreenLog();
int DrawScreenLog();
int IsScreenLogShown();
// Deletes the log's font at shut-down when it still exists.
void EndScreenLogFont();
