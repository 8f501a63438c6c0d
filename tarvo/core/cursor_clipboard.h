// The small desktop services around the main window: the mouse cursor and
// its position in screen pixels, text through the clipboard, and the list of
// files dropped onto the window.
#pragma once

inline constexpr int kMaxDroppedFiles = 1000;

struct DroppedFileList {
  char* names[kMaxDroppedFiles];
  int count;
};
extern DroppedFileList g_droppedFiles;

// 1 show, 0 hide, -1 apply the stored setting again.
int SetCursorVisible(int flag);
// Either pointer may be null.
int ReadMousePosition(int* x, int* y);
int UpdateFullScreenMenu();
// With a null buffer: the size to reserve for the text (its terminator
// included). With a buffer: copies the text, at most the size the last
// query answered, always terminated; 0, or -1.
int ReadClipboardText(char* buffer);
int WriteClipboardText(const char* text);
int ClearDroppedFiles();
