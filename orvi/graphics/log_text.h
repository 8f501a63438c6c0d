// Small helpers for the graphics classes' log lines: printf-style
// formatting into a string (Shift_JIS formats from SJIS() are fine: no
// second byte of a double-byte character is '%').
#pragma once

#include <string>

namespace orvi_gfx {

std::string Format(const char* format, ...);

}  // namespace orvi_gfx
