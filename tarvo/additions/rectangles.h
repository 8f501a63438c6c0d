// Filled and outlined axis-aligned rectangles on the Direct3D and the
// software path. Right and bottom are exclusive: a filled rectangle covers
// x1 <= x < x2, y1 <= y < y2, and the outline runs along its outermost
// pixels. Corners may come in either order on each axis.
#pragma once

int DrawRectangle(int x1, int y1, int x2, int y2, unsigned color, int fill);
// 0 on success or when drawing is suppressed, -1 when the device cannot draw.
int FillRectangle(int x1, int y1, int x2, int y2, unsigned color);
int FrameRectangle(int x1, int y1, int x2, int y2, unsigned color);

// The path routines (corners already ordered).
int DeviceFrameRect(int x1, int y1, int x2, int y2, unsigned color);
int SoftFillRect(int x1, int y1, int x2, int y2, unsigned color);
int SoftFrameRect(int x1, int y1, int x2, int y2, unsigned color);
