// OrviFep: typed text. WM_CHAR bytes (Shift_JIS, two messages for a
// double-byte character) collect in a text buffer with Enter, Backspace and
// control bytes handled; Backspace removes whole double-byte characters.
// The service also holds the main window's IME input context.
#pragma once

#include "platform/win32_types.h"

class OrviFep {
 public:
  static constexpr int kTextSize = 2048;

  // Always true.
  static bool Initialize();
  static void Finalize();
  static void OnChar(WPARAM character);
  static void DeleteLastChar();

  // The text so far (terminated) and its length in bytes.
  static const char* GetText();
  static int GetLength();
};
