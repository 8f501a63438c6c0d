// The engine's picture entry points from memory: every loader in turn, the
// mirrored and the DIB forms, and a colour picture with its "_a" alpha
// picture.
//   byte 0: bit 0 mirror, bit 1 a DIB (colour picture only)
//   bytes 1-4: colour picture size (little-endian); the colour picture;
//   the rest: the alpha picture.
#include "fuzz/picture_target.h"
#include "tarvo/core/memory.h"

FUZZ_TARGET(picture_core) {
  fuzz::Input in(data, size);
  const std::uint8_t options = in.Byte();
  std::size_t colourSize = 0;
  const std::uint8_t* colour = in.Take(in.U32(), &colourSize);
  const std::uint8_t* alpha = in.Rest();
  const std::size_t alphaSize = in.Remaining();
  const int mirror = options & 1;
  const int blocks = fuzz::TarvoBlocks();
  BasicImage image{}, alphaImage{};
  if (options & 2) {
    void* info = nullptr;
    void* bits = nullptr;
    if (LoadPictureCore(nullptr, colour, static_cast<int>(colourSize), 1, 1, mirror, &image, &info,
                        &bits) == 0) {
      if (info == nullptr || bits == nullptr || image.pixels != nullptr)
        fuzz::Fail("a DIB was made without its blocks");
      FreeMemory(info);
      FreeMemory(bits);
    }
  } else {
    const int result = LoadPictureWithAlpha(nullptr, colour, static_cast<int>(colourSize), 1, alpha,
                                            static_cast<int>(alphaSize), kAlphaFromMemory, &image,
                                            &alphaImage, mirror);
    if (result >= 0) fuzz::TouchPicture(&image);
    if (result == 0) fuzz::TouchPicture(&alphaImage);
    if (result != 0 && alphaImage.pixels != nullptr) fuzz::Fail("a refused alpha picture kept its pixels");
    FreeBasicImage(&image);
    FreeBasicImage(&alphaImage);
  }
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
