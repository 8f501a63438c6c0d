// The software renderer's line kernel: one-colour lines into a memory image,
// clipped to the draw area, in the current blend mode, blend parameter and
// bright colour. The end point itself is not drawn.
#pragma once

#include <cstdint>

struct MEMIMG;

// x1, y1, x2, y2, colour and a value the kernel does not read.
struct LineRecord {
  int x1, y1, x2, y2;
  int color;
  int unused;
};
static_assert(sizeof(LineRecord) == 24, "line record layout");

void SoftDrawLine(MEMIMG* dest, int x1, int y1, int x2, int y2, int color);
// Records 0 to count - 1 in order; nothing when count <= 0.
void SoftDrawLines(MEMIMG* dest, const LineRecord* lines, int count);
