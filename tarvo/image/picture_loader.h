// Picture loaders: an encoded picture (file or memory) into a BasicImage.
// The built-in loaders are tried in order BMP, JPEG, PNG, raw "BGRA", TGA,
// DDS; the first that accepts the data fills the image.
#pragma once

#include "tarvo/core/data_stream.h"
#include "tarvo/image/basic_image.h"

// Called with the stream at position 0 and an all-zero image. 0 when the
// data was recognised and loaded (the image owns its pixels); any other value
// refuses, after freeing what the loader allocated.
using ImageLoaderProc = int (*)(DataStream* stream, BasicImage* image);

// Null-terminated, in the order tried.
extern const ImageLoaderProc ImageLoaderTable[];

int LoadBmpPicture(DataStream* stream, BasicImage* image);
int LoadJpegPicture(DataStream* stream, BasicImage* image);
int LoadPngPicture(DataStream* stream, BasicImage* image);
int LoadBgraPicture(DataStream* stream, BasicImage* image);
int LoadTgaPicture(DataStream* stream, BasicImage* image);
int LoadDdsPicture(DataStream* stream, BasicImage* image);

// 0 when a loader accepted, -1 when none did.
int RunImageLoaders(DataStream* stream, BasicImage* image);

// Bytes of the BITMAPINFO block LoadPictureCore allocates for a DIB.
constexpr int kPictureDibInfoBytes = 1068;

// Loads from a file (`fromMemory` 0, through the engine's file functions) or
// from memory. `mirror` 1 mirrors every row. With `makeDib` the result is
// also a DIB: *dibInfo receives a BITMAPINFO block from AllocMemory and
// *dibBits the bits, which the caller owns. 0 or -1.
int LoadPictureCore(const char* fileName, const void* memory, int memorySize, int fromMemory,
                    int makeDib, int mirror, BasicImage* image, void** dibInfo, void** dibBits);
int LoadPictureToBasicImage(const char* fileName, const void* memory, int memorySize,
                            int fromMemory, BasicImage* image, int mirror);

// Alpha modes of LoadPictureWithAlpha.
enum PictureAlphaMode {
  kAlphaFromFile = 0,    // the "_a" file next to the colour file
  kAlphaFromMemory = 1,  // the alpha memory image
};

// 0 when both pictures loaded, 1 when only the colour picture did, -1 when
// the colour picture failed.
int LoadPictureWithAlpha(const char* fileName, const void* memory, int memorySize, int fromMemory,
                         const void* alphaMemory, int alphaMemorySize, int alphaMode,
                         BasicImage* image, BasicImage* alphaImage, int mirror);

// Size of the buffer MakeAlphaFileName writes.
constexpr int kAlphaFileNameBytes = 260;
// "graph\ball.png" -> "graph\ball_a.png": "_a" before the last "." of the
// name (anywhere), or at the end. 0; -1 (and an empty name) when the result
// would not fit in kAlphaFileNameBytes.
int MakeAlphaFileName(const char* source, char* destination);
