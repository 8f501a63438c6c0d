// Memory images: the software renderer's surfaces. A MEMIMG is a view of
// pixel rows held in a reference-counted MemImgStore; the screen, every
// software graph and every mask work surface is one, and the software
// kernels draw from one into another.
#pragma once

#include <cstdint>

struct ColorFormat;
struct BasicImage;
struct IntRect;

constexpr uint32_t kMemImgValid = 0x12345678;

// Format kinds of a store.
enum MemImgFormatKind : int {
  MemImgKind16 = 0,       // RGB565; with alpha 4 bytes (colour, alpha in byte 2)
  MemImgKind32 = 1,       // 0xAARRGGBB / 0x00RRGGBB
  MemImgKindChannel8 = 2,
  MemImgKindChannel16 = 3,
};

struct MemImgStore {
  int refCount;
  int width, height;
  int pitch;
  int pitchExponent;                // n when pitch is 2^n, else -1
  const ColorFormat* colorFormat;
  uint32_t transparentColor;        // a pixel value of the store's format, or an index
  int formatKind;
  int palettized;
  int paletteEntryCount;
  int alpha;
  int premulValid;
  int runTableValid;
  int externalPixels;
  uint8_t* palette;                 // 2048 bytes; the same 256 entries in both halves
  uint8_t* palette2;                // palette + 1024
  uint8_t* pixels;
  uint8_t* premul;                  // pitch * height, or null
  uint8_t* MemImgRunTable;          // (width + 5) * height, or null
};

struct MEMIMG {
  uint32_t valid;                   // kMemImgValid while set up
  int width, height;
  uint8_t* pixels;                  // this view's top-left pixel
  uint8_t* premulPixels;            // the same place in the pre-multiplied copy, or null
  MemImgStore* store;
};

// Run-table bytes: bits 7-6 the type, bits 5-0 the length - 1.
constexpr uint8_t kMemImgRunEnd = 0xC0;
constexpr int kMemImgRunTransparent = 0;
constexpr int kMemImgRunOpaque = 1;
constexpr int kMemImgRunAlpha = 2;

int SetupMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor,
                int formatKind, int palettized, int alpha, int workBuffers, void* externalPixels);
// The screen image: zeroed first, then set up with its own pixels and no
// palette, alpha or work buffers. Kind -1 follows the screen: 16-bit for a
// 16-bit screen, else 32-bit.
int SetupScreenMemImg(MEMIMG* image, int width, int height, int formatKind);
void MakeMemImgView(MEMIMG* dest, const MEMIMG* src, int x, int y, int width, int height);
int IsMemImgValid(const MEMIMG* image);
void ReleaseMemImg(MEMIMG* image);
const ColorFormat* GetMemImgColorFormat(int formatKind, int alpha, int palettized);
// Writes a rectangle of a picture (with an optional alpha picture) into the
// image; a whole-image write also rebuilds the run table and pre-multiplied
// copy when the store has them. -1 when a rectangle leaves its image.
int WriteBasicImageToMemImg(const BasicImage* image, const BasicImage* alphaImage, MEMIMG* target,
                            int srcX, int srcY, int width, int height, int destX, int destY,
                            int transparentToAlpha);
void FillMemImgRect(MEMIMG* image, const IntRect* rect, uint32_t value);
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* src, const IntRect* srcRect, int destX, int destY);

// Bytes per pixel of a store, from its kind and flags (what its ColorFormat says).
inline int MemImgBytesPerPixel(int formatKind, int palettized, int alpha) {
  if (palettized) return 1;
  switch (formatKind) {
    case MemImgKind16: return alpha ? 4 : 2;
    case MemImgKind32: return 4;
    case MemImgKindChannel8: return 1;
    case MemImgKindChannel16: return 2;
    default: return 0;
  }
}
inline int MemImgBytesPerPixel(const MemImgStore* store) {
  return MemImgBytesPerPixel(store->formatKind, store->palettized, store->alpha);
}

// Rebuilds the store's run table and pre-multiplied copy from its pixels
// (whole-image writes do this when the store has the work buffers).
void BuildMemImgRunTable(MemImgStore* store);
void BuildMemImgPremul(MemImgStore* store);
