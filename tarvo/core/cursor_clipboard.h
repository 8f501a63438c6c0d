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
// included). With a buffer of `size` bytes: copies the text with its
// terminator and returns 0; a text that does not fit (the clipboard changed
// since the size query) copies nothing and returns the size to reserve now.
// -1 when there is no text or the clipboard is held elsewhere.
int ReadClipboardText(char* buffer, int size = 0);
int WriteClipboardText(const char* text);
int ClearDroppedFiles();
