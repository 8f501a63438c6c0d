// Shared by the picture targets: a loader run over the input as a memory
// stream, the loaded picture read at its corners, then freed.
#pragma once

#include "fuzz/fuzz_target.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/picture_loader.h"

namespace fuzz {

// Reads the first and last pixel (decoding block-compressed pixels) and
// checks the record describes pixels the image owns.
inline void TouchPicture(BasicImage* image) {
  if (image->width <= 0 || image->height <= 0 || image->width > kMaxImageSide ||
      image->height > kMaxImageSide || image->pixels == nullptr)
    Fail("a picture was accepted with an impossible size");
  int r = 0, g = 0, b = 0, a = 0;
  if (ReadBasicImagePixel(image, 0, 0, &r, &g, &b, &a) != 0 ||
      ReadBasicImagePixel(image, image->width - 1, image->height - 1, &r, &g, &b, &a) != 0)
    Fail("an accepted picture cannot be read");
}

inline int RunPictureLoader(ImageLoaderProc loader, const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const int blocks = TarvoBlocks();
  MemoryStream* memory = OpenMemoryStream(data, static_cast<int>(size));
  if (memory == nullptr) Fail("no memory stream");
  DataStream stream{*GetMemoryStreamFunctions(), memory};
  BasicImage image{};
  if (loader(&stream, &image) == 0) {
    TouchPicture(&image);
    FreeBasicImage(&image);
  } else if (image.pixels != nullptr) {
    Fail("a refusing loader kept its pixels");
  }
  CloseMemoryStream(memory);
  CheckTarvoHeap(blocks);
  return 0;
}

}  // namespace fuzz
