// Drawing texts with a font handle, horizontally or turned 90 degrees
// clockwise, in a text colour and an edge colour. Texture-cached fonts draw
// glyphs as parts of their cache graph on the Direct3D path; memory-cached
// fonts write glyph pixels into a MEMIMG on the software path, straight into
// the draw target or through a text work image that is then blended.
#pragma once

#include <cstdint>

#include "tarvo/core/geometry.h"

struct MEMIMG;

// 0, or -1 for a bad font handle (logged).
int DrawTextWithHandle(int x, int y, const char* text, unsigned color, int font, unsigned edgeColor,
                       int vertical);
int DrawTextByCache(int handle, const char* text, int x, int y, unsigned color, unsigned edgeColor, int vertical);
int DrawTextToMemImg(int handle, const char* text, int x, int y, unsigned color, unsigned edgeColor, int vertical);
// mode 1 draws, any other value only measures. The pen's final length, or
// -1; sizeOut (two ints, may be null) gets the text's width and height.
int DrawTextCore(int mode, int x, int y, std::uint8_t scaleFlag, double scaleX, double scaleY, const char* text,
                 unsigned color, MEMIMG* image, const IntRect* clip, int transparent, int handle,
                 unsigned edgeColor, int lengthLimit, int vertical, int* sizeOut);
