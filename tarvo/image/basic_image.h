// Base images: pixel rows together with their ColorFormat, the form every
// picture takes in memory (loaded files, movie frames, glyphs, textures).
// Allocation, sizing, clearing, single-pixel access, and the soft-image handle
// table, of which the engine keeps only the deletion.
#pragma once

#include <cstdint>

#include "tarvo/core/handles.h"
#include "tarvo/image/color_format.h"

// An image that holds nothing is all zero. Rows run top to bottom.
struct BasicImage {
  ColorFormat format;     // held by value: it carries the palette
  std::int32_t width;     // pixels
  std::int32_t height;
  std::int32_t pitch;     // bytes from one row to the next; 0 for DXT blocks
  std::uint8_t* pixels;   // from AllocMemory, owned by the image
  std::int32_t mipCount;  // 0 or 1: one level; n > 1: n levels, each a quarter
};

// Largest width or height an image may have; keeps every byte count in int.
constexpr int kMaxImageSide = 16384;

// Pitch = width x bytes per pixel rounded up to 4; pixels not cleared.
// -1 when memory runs out or the size is impossible.
int AllocBasicImageWithFormat(int width, int height, const ColorFormat* format,
                              BasicImage* image);
int AllocBasicImageARGB8(int width, int height, BasicImage* image);
int AllocBasicImageXRGB8(int width, int height, BasicImage* image);
// Bytes of pixel data, mip levels included (DXT levels count partial blocks).
int ComputeBasicImageByteSize(const BasicImage* image);
// Frees the pixels and zeroes the record.
int FreeBasicImage(BasicImage* image);
// Sets the rectangle's bytes to 0; the part outside the image is ignored.
int ClearBasicImageRect(BasicImage* image, int x, int y, int width, int height);
// Block-compressed images are decoded to ARGB8 in place first. -1 outside the
// image or when decoding fails.
int WriteBasicImagePixel(BasicImage* image, int x, int y, int r, int g, int b, int a);
int ReadBasicImagePixel(BasicImage* image, int x, int y, int* r, int* g, int* b, int* a);

// Soft images (handle kind 11). Nothing in the engine creates one; the table
// exists so the end of the engine deletes whatever it holds.
struct SoftImage {
  HandleRecord record;  // handle and check id
  BasicImage image;
};

constexpr int kSoftImageTableSize = 8192;
extern HandleTable SoftImageTable;

// 0, or -1 when the handle is not a live soft image.
int DeleteImageHandle(ObjectHandle handle);
int DeleteAllImageHandles();
int EndImageHandles();
