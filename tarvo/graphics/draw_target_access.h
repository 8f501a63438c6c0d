// Back-buffer access and small device helpers: locking the draw target's
// pixels as a BasicImage, copying them into a graph, a graph's size for any
// target, the blend-graph size test, vector transforms, and vertex grids
// drawn as indexed triangle strips.
#pragma once

#include "tarvo/core/geometry.h"
#include "tarvo/core/handles.h"
#include "tarvo/image/basic_image.h"

struct GraphRecord;

int LockDrawTargetPixels(const IntRect* area, BasicImage* image);
int UnlockDrawTargetPixels();
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, ObjectHandle graph);
// -2 (back screen) and -4 (front screen) give the screen size.
int GetGraphExtent(ObjectHandle graph, int* width, int* height);
int IsBlendGraphTooSmall(const GraphRecord* graph);
Vector3* TransformPointByMatrix(Vector3* out, const Vector3* v, const Mat4* m);
Vector3* TransformDirectionByMatrix(Vector3* out, const Vector3* v, const Mat4* m);

// The textured 2D vertex (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1).
struct GridVertex {
  float x, y, z, rhw;
  unsigned int color;
  float u, v;
};
static_assert(sizeof(GridVertex) == 28, "vertex layout the device reads");
int DrawVertexGrid(int columns, int rows, const GridVertex* vertices);
// The index lists DrawVertexGrid would send, each at most 1000 indices;
// the callback gets each batch (tests read them through it).
using GridBatchSink = void (*)(const unsigned short* indices, int count, void* context);
int BuildVertexGridBatches(int columns, int rows, GridBatchSink sink, void* context);
