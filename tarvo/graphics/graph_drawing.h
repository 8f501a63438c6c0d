// Drawing graphs onto the draw target: whole at a point, a part of one,
// stretched, mirrored and onto a free quadrilateral. The Direct3D path turns
// the graph's draw entries into batch vertices; the software path hands the
// graph's memory image to the blit, stretch and triangle kernels.
#pragma once

int DrawGraphAt(int x, int y, int handle, int transFlag);
int DrawGraphPart(int x, int y, int srcX, int srcY, int width, int height, int handle, int transFlag,
                  int mirrorFlag);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int handle, int transFlag);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int handle, int transFlag);
int DrawGraphMirrored(int x, int y, int handle, int transFlag);
// Corners in the order of the graph's top-left, top-right, bottom-right and
// bottom-left.
int DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                  int handle, int transFlag);
int DrawGraphPartStretched(float x1, float y1, float x2, float y2, int srcX, int srcY, int width,
                           int height, int handle, int transFlag);
