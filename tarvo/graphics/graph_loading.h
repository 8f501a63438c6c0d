// Loading pictures into graphs, writing pixels into existing graphs, filling
// a graph with one colour, and the refilling of every graph from its reload
// source after the Direct3D device was lost and made again.
#pragma once

#include "tarvo/core/geometry.h"
#include "tarvo/core/handles.h"
#include "tarvo/image/basic_image.h"

// Where a graph's pixels came from; shared by a graph and its sub-graphs.
struct GraphReloadSource {
  char* fileName;
  BasicImage* image;
  BasicImage* alphaImage;
  unsigned char* picture;
  int pictureSize;
  unsigned char* alphaPicture;
  int alphaPictureSize;
  int flip;
  int refCount;
};

ObjectHandle LoadPictureToGraph(const char* path, int flag);
ObjectHandle LoadPictureCoreToGraph(const char* path, int ignoredFlag, int flip);
ObjectHandle LoadMemPictureToGraph(const void* picture, int size, const void* alphaPicture,
                                   int alphaSize, int ignoredFlag, int flip);
int ReloadMemPictureToGraph(const void* picture, int size, ObjectHandle handle,
                            const void* alphaPicture, int alphaSize, int ignored, int flip);
int ReloadImageToGraph(BasicImage* image, ObjectHandle handle);
ObjectHandle MakeGraphFromImage(BasicImage* image, BasicImage* alphaImage);
int TransferImageToGraph(BasicImage* image, BasicImage* alphaImage, ObjectHandle handle);
int TransferImageToGraphAt(BasicImage* image, BasicImage* alphaImage, int x, int y,
                           ObjectHandle handle);
int TransferImageRectToGraph(BasicImage* image, BasicImage* alphaImage, const IntRect* rect,
                             int destX, int destY, ObjectHandle handle);
int FillGraphWithColor(ObjectHandle handle, int r, int g, int b, int a);
int SetGraphReloadSource(ObjectHandle handle, const char* fileName, const void* picture,
                         int pictureSize, const void* alphaPicture, int alphaSize,
                         const BasicImage* image, const BasicImage* alphaImage, int flip,
                         ObjectHandle shareFrom);
int ShareGraphReloadSource(ObjectHandle handle, ObjectHandle shareFrom);
// Drops the graph's reference (freed at 0).
void DropGraphReloadSource(struct GraphRecord* record);
int RegisterGraphRestoreHandler(void (*handler)());
int HasGraphRestoreHandler();
int RestoreGraphs();
void RestoreGraphsFromSources();
