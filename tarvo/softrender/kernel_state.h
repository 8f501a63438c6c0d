// What the software kernels read of the engine's draw settings at each
// call: the blend mode and parameter, the bright colour and the draw area.
// The draw-settings code keeps this record current; the kernels only read it.
#pragma once

#include <cstdint>

#include "tarvo/core/geometry.h"

struct KernelDrawState {
  int blendMode;         // BlendModeKind
  int blendParam;        // 0-255
  uint32_t brightColor;  // blue, green, red in bytes 0-2; plain when 0xFFFFFF
  IntRect drawArea;      // right and bottom exclusive
};

extern KernelDrawState g_KernelDrawState;

// The bright colour has no effect when its low 24 bits are all set.
inline bool IsPlainBrightColor(uint32_t bright) { return (bright & 0xFFFFFFu) == 0xFFFFFFu; }
