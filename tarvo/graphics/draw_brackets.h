// The two brackets every graph, text and rectangle draw runs inside, over
// the rectangle it may touch: the mask screen's, while one is active, and,
// where a subtracting draw goes through a device without blend operations,
// the two inverting fills that stand in for subtraction.
#pragma once

#include "tarvo/core/geometry.h"
#include "tarvo/graphics/mask_screen.h"
#include "tarvo/graphics/vertex_batch.h"

template <typename Draw>
int DrawInBrackets(const IntRect& bounds, bool emulateSubtract, Draw draw) {
  const bool masked = g_maskScreen.active != 0;
  if (masked) BeginMaskedDraw(&bounds);
  if (emulateSubtract) BeginSubtractEmulation(&bounds);
  const int result = draw();
  if (emulateSubtract) EndSubtractEmulation(&bounds);
  if (masked) EndMaskedDraw(&bounds);
  return result;
}
