// What the test driver reads back from the headless backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::backend::headless {

struct CapturedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint64_t serial = 0;
};

// The last frame presented to a headless window (empty when none).
CapturedFrame FrameOf(void* window);

struct CapturedMessageBox {
  std::string text;
  std::string caption;
  unsigned type = 0;
};
// The desktop's colour bits (0: the usual 32).
void SetDesktopBits(int bits);

std::vector<CapturedMessageBox> MessageBoxes();
void ClearMessageBoxes();

// The headless window's state as the backend last heard it.
struct WindowState {
  int clientWidth = 0;
  int clientHeight = 0;
  std::string titleUtf8;
  bool shown = false;
  bool minimized = false;
  // The title-bar icon (0xAARRGGBB, top-down; empty: none).
  std::vector<std::uint32_t> icon;
  int iconWidth = 0;
  int iconHeight = 0;
  // Where the mouse is kept, in client coordinates.
  bool mouseConfined = false;
  int confineX = 0, confineY = 0, confineWidth = 0, confineHeight = 0;
  // Text input through an input method: on unless turned off, as on a
  // real display.
  bool textInput = true;
};
bool StateOf(void* window, WindowState* out);

}  // namespace platform::backend::headless
