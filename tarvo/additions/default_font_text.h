// Text without a font handle: drawing through the engine's default font,
// printf-style or as given, and changing the default font's size and face.
#pragma once

// -1 means 16. Returns 0.
int SetDefaultFontSize(int size);
// Null means the built-in face; charSet -1 the system's. Returns 0. A face
// longer than the 127 bytes the setting holds is cut at a whole character.
int SetDefaultFontFace(const char* face, int charSet);
// Formats like printf (at most 2047 bytes, cut at a whole character) and
// draws without an edge colour. 0, or -1 when drawing failed.
int DrawTextPrintf(int x, int y, unsigned color, const char* format, ...) __attribute__((format(printf, 4, 5)));
// 0, or -1 when drawing failed.
int DrawTextDefault(int x, int y, const char* text, unsigned color, unsigned edgeColor);
