// COAGLoader: reads one named picture from an OAG image archive (through
// the engine file system, so plain files and pack members alike), decodes
// it (raw or LZSS), converts it to 32-bit ARGB and wraps it in a minimal
// DDS image in memory that D3DX loads like any picture file.
//
// OAG file (little-endian): an 8-byte head "OAG\0" (compared ignoring
// case as a terminated text), then entries back to back up to the end of
// the file: a 32-byte OAGEntryHeader followed by its stored data. Pixel
// formats 0-3 (u16 A4 R4 G4 B4 from the low bits up; bytes B, G, R, A; four
// u16 B, G, R, A; four f32 B, G, R, A), 4-7 the same LZSS-compressed.
//
// Archives are outside input: sides are at most 65535 (the DDS header's
// 16-bit fields), a raw entry's stored size must equal its pixel bytes, a
// compressed one must fit in the file and could not decode to more than
// the LZSS scheme can produce from it; anything else is not found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9.h"

struct OAGEntryHeader {
  char name[16];  // terminated inside the field, or filling all 16 bytes
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t format;
  std::uint32_t storedSize;
};
static_assert(sizeof(OAGEntryHeader) == 32);

class COAGLoader {
 public:
  static constexpr std::uint32_t kMaxSide = 65535;
  static constexpr std::size_t kHeaderSize = 128;  // the DDS header before the pixels

  COAGLoader() = default;
  virtual ~COAGLoader();
  COAGLoader(const COAGLoader&) = delete;
  COAGLoader& operator=(const COAGLoader&) = delete;

  // Ordered dither for 5- and 6-bit (and 4-bit) channels; x, y count from
  // 0 inside the written area. Both stay within 0-255.
  virtual int Dither56Bit(int value, int x, int y);
  virtual int Dither4Bit(int value, int x, int y);
  // width x height tightly packed pixels of one format to another; formats
  // 4-7 are taken as 0-3; with either above 7 nothing is written.
  virtual void ConvertPixels(std::uint32_t width, std::uint32_t height, std::uint32_t sourceFormat,
                             const void* source, std::uint32_t targetFormat, void* target);
  // The decoded size of the named entry (0 when the archive, its head or
  // the entry is missing or damaged); with a buffer of that size the
  // pixels are read (and decoded) into it.
  virtual std::uint32_t FindEntry(const char* archive, const char* name, std::uint32_t* width,
                                  std::uint32_t* height, void* pixels, std::uint32_t* format);
  // width x height x bytes per pixel in 64 bits; 0 for a format above 7.
  virtual std::uint64_t GetPixelDataSize(std::uint32_t width, std::uint32_t height, std::uint32_t format);
  virtual bool IsCompressed(std::uint32_t format) { return format >= 4 && format <= 7; }
  // Decodes until size bytes are written or the input ends; true.
  virtual bool DecodeLZSS(const void* data, std::size_t dataSize, void* target, std::size_t size);
  // Null on success, else the error text (a static buffer: print it, do
  // not free it). A previous image is freed first.
  virtual const char* LoadImage(const char* archive, const char* name);
  virtual void FreeImage();
  virtual void GetImage(void** image, std::uint32_t* pitch);
  virtual void GetSize(std::uint32_t* width, std::uint32_t* height);
  // width x height x 4 + 128; 0 without an image.
  virtual std::uint32_t GetImageDataSize();
  virtual void* GetImageData() { return image_; }
  // The w x h block of the image at (sourceLeft, sourceTop) into locked
  // surface memory at (left, top). False, with nothing written, for an
  // unlisted format, a block outside the image or a destination row too
  // short for it.
  virtual bool WritePixelsRect(std::int32_t left, std::int32_t top, std::int32_t sourceLeft,
                               std::int32_t sourceTop, std::int32_t width, std::int32_t height, void* dest,
                               std::int32_t pitch, D3DFORMAT format);
  virtual bool WritePixels(void* dest, std::int32_t pitch, D3DFORMAT format);

 private:
  unsigned char* image_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t pitch_ = 0;
};
