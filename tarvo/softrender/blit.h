// The software blit and fill kernels: plain blit (with the run-table path),
// scaled and mirrored blit, and the blended rectangle fill. They draw with
// the settings of g_KernelDrawState and the tables of memimg_tables.h.
#pragma once

#include <cstdint>

#include "tarvo/image/memimg.h"

struct IntRect;

void RenderMemImg(MEMIMG* dest, const MEMIMG* src, int x, int y, int transFlag, const MEMIMG* blend);
void RenderMemImgStretched(MEMIMG* dest, const MEMIMG* src, const IntRect* rect, int transFlag,
                           const MEMIMG* blend);
void PaintMemImgRect(MEMIMG* dest, const IntRect* rect, uint32_t color);
