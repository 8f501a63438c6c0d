// Device textures and image upload: the engine's texture format kinds and
// their pixel formats, the creation of a graph source's texture pieces, the
// draw entries of a graph, and the transfer of pictures into graphs with
// format conversion, transparent colour, DXT data, mip maps and the
// repeated edge that keeps filtered drawing free of seams.
#pragma once

#include "platform/win32_types.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/handles.h"
#include "tarvo/image/basic_image.h"

struct GraphSource;

const ColorFormat* GetTextureIndexColorFormat(int index);  // null above 15
const ColorFormat* GetD3DFormatColorFormat(int d3dFormat);  // null for others
int CreateGraphSourceTextures(GraphSource* source);
int BuildGraphDrawEntries(ObjectHandle graph);
int AttachSubGraph(ObjectHandle parent, ObjectHandle graph, int x, int y, int width, int height);
// With bitmapFlag 1 the pictures are the DIB sections bitmap/alphaBitmap
// (HBITMAP), described by bitmapFormat; else image/alphaImage.
int TransferImageToGraphCore(ObjectHandle graph, const ColorFormat* bitmapFormat, void* bitmap,
                             void* alphaBitmap, const IntRect* srcRect, int x, int y,
                             int bitmapFlag, BasicImage* image, BasicImage* alphaImage,
                             int redToAlpha, int transFlag, int sourceRelative);
int ReleaseGraphSourceTextures(GraphSource* source);
