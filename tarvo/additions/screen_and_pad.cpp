/*
 * Records or applies a screen mode, and fills the table that maps keyboard keys to virtual-pad
 * bits. Before start-up, SelectScreenMode only stores the requested mode in the graphics state.
 * After start-up it calls the applier and compares the mode it reads back before and after to
 * classify the result. MapKeysToPadBits writes four key codes into the table for each selected bit
 * of one pad.
 */
#include "tarvo/additions/screen_and_pad.h"

#include "tarvo/core/input.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/screen_mode.h"

namespace {

// Null means the default ApplyScreenMode is used.
ScreenModeApplier g_applier = nullptr;

struct ModeSettings {
  int width, height, bits, refresh;
  bool operator==(const ModeSettings&) const = default;
};

// Reads back the mode actually in force, not the one that was requested.
ModeSettings CurrentSettings() {
  ModeSettings m{};
  GetScreenDimensions(&m.width, &m.height);
  m.bits = GetScreenDepthBits();
  m.refresh = g_graphics.refreshRate;
  return m;
}

}  // namespace

void SetScreenModeApplier(ScreenModeApplier applier) { g_applier = applier; }

int SelectScreenMode(int width, int height, int colorBits, int refreshRate) {
  // A size below 1 would reach the window and the screen image's sizing.
  if (width <= 0 || height <= 0) return -1;
  if (colorBits != 8 && colorBits != 16 && colorBits != 32) return -1;
  if (!g_system.started) {
    g_graphics.screenWidth = width;
    g_graphics.screenHeight = height;
    g_graphics.screenBits = colorBits;
    g_graphics.refreshRate = refreshRate;
    return 0;
  }
  const ModeSettings before = CurrentSettings();
  (g_applier ? g_applier : ApplyScreenMode)(width, height, colorBits, 0, refreshRate);
  const ModeSettings after = CurrentSettings();
  // All four values must match the request; the refresh rate read back counts too.
  if (after == ModeSettings{width, height, colorBits, refreshRate}) return 0;
  // Returns -2 only when the mode changed and ended up at 640 x 480 x 16 with refresh 0; an
  // unchanged mode gives -1.
  if (!(after == before) && after == ModeSettings{640, 480, 16, 0}) return -2;
  return -1;
}

int MapKeysToPadBits(int padType, unsigned padBits, int key1, int key2, int key3, int key4) {
  // In 64 bits: INT_MIN less one is no int.
  const long long pad = static_cast<long long>(padType & ~kPadKeyboard) - 1;
  // The keyboard flag is masked out and the result made zero-based, so the keyboard flag with pad
  // number 1 gives index 0. An out-of-range index leaves the table untouched.
  if (pad < 0 || pad >= kMaxPads) return 0;
  // Every set bit below kPadMapBits gets the same four codes; higher bits are ignored.
  for (int bit = 0; bit < kPadMapBits; ++bit) {
    if (!(padBits & (1u << bit))) continue;
    int* codes = g_input.keyToPadMap[pad][bit];
    codes[0] = key1;
    codes[1] = key2;
    codes[2] = key3;
    codes[3] = key4;
  }
  return 0;
}
