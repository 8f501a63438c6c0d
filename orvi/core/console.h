// OrviConsole: the optional console that mirrors the log in colour. Here it
// is the process's standard error, coloured with terminal escapes mapped
// from the console attribute bytes (low nibble foreground, high nibble
// background; bits blue 1, green 2, red 4, intensity 8).
#pragma once

class OrviConsole {
 public:
  static void Open();
  static void Close();
  static bool IsOpen();
  // Formats into 1024 bytes (longer text is cut) and writes the text.
  static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void SetColor(unsigned short attributes);
  // Where the console writes (standard error by default); for tests.
  static void SetOutputDescriptor(int fd);
};
