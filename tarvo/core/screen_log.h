// The on-screen log: lines drawn over the screen at flip time.
#pragma once

inline constexpr int kScreenLogLines = 80;
inline constexpr int kScreenLogLineBytes = 255;

// 0, or -1 without a DirectDraw object or main window.
int InitScreenLog();
int DrawScreenLog();
int IsScreenLogShown();
// The engine itself neither writes the lines nor shows the log; these let a
// program (and the tests) do so. A line outside 0-79 gives -1; a text is cut
// to 254 bytes.
void SetScreenLogShown(int shown);
int SetScreenLogLine(int line, const char* text);
// Deletes the log's font at shut-down when it still exists.
void EndScreenLogFont();
