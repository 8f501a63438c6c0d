// Choosing the screen mode (recorded before start-up, applied at once
// after it) and binding keyboard keys to the input bits of a virtual pad.
#pragma once

// 0 recorded or in force as asked; -1 a zero size, bits not 8, 16 or 32, or
// not set; -2 the screen fell back to 640 x 480 at 16 bits.
int SelectScreenMode(int width, int height, int colorBits, int refreshRate);

// Stores key1-key4 as the key codes of every input bit set in padBits, for
// the pad (padType without 0x1000) - 1; other pads change nothing. Always 0.
int MapKeysToPadBits(int padType, unsigned padBits, int key1, int key2, int key3, int key4);

// The mode change SelectScreenMode makes after start-up; tests put a stand-in
// here to see the fall-back. Null restores ApplyScreenMode.
using ScreenModeApplier = int (*)(int width, int height, int bits, int windowModeChanged, int refreshRate);
void SetScreenModeApplier(ScreenModeApplier applier);
