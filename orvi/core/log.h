// OrviLog: the HTML debug log (Shift_JIS, CR LF line ends) in which engine
// operations report their names, successes and failures, mirrored in colour
// on the console when the console switch is on. Every print does nothing
// while no log file is open. Texts from outside (paths, error texts) must be
// passed as arguments, never as the format.
#pragma once

#include <cstdio>

class CLock;

class OrviLog {
 public:
  static void PrintTitle(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void PrintBlue(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void PrintRed(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void PrintGreen(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void PrintBold(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void PrintLineBreak();

  // The log's name (relative to the program directory) and console switch;
  // the engine itself sets neither, a program or test may before start-up.
  static void SetFileName(const char* name);
  static const char* GetFileName();
  static void EnableConsole(bool on);

  // Opened and closed by OrviApp::Run: the file is replaced and starts with
  // the header titled by the application name; Close writes the trailer.
  static bool Open(const char* title);
  static void Close();
  static bool IsOpen();

  // The lock shared with OrviMemory.
  static CLock& Lock();
};
