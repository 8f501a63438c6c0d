// The software triangle kernel: textured and flat-filled triangles drawn
// into 16-bit and 32-bit memory images with the settings of
// g_KernelDrawState (blend mode and parameter, bright colour, draw area).
// The software path draws a free quadrilateral as two of these.
#pragma once

#include <cstdint>

#include "tarvo/image/memimg.h"

// One corner: destination position (x, y) in pixels and source position
// (u, v) in texels.
struct TriangleVertex {
  int x;
  int y;
  int u;
  int v;
};

// Draws the triangle of vertices[0..2] onto dest. With src the pixels come
// from src at the interpolated (u, v), weighed by blend's bytes when blend is
// given; without src the triangle is filled with color (a pixel of dest's
// format). transFlag switches on the source's transparent colour. Nothing is
// drawn for a source of another format kind, a palettized or alpha
// destination, collinear vertices or a blend mode the software path lacks.
// With openFirstEdge the pixels of the edge from vertices[0] to vertices[1]
// are left out, so that two triangles sharing that edge draw it once.
void RenderMemImgTriangle(MEMIMG* dest, const MEMIMG* src, const TriangleVertex* vertices, int transFlag,
                          const MEMIMG* blend, uint32_t color, int openFirstEdge = 0);
