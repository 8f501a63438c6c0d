// The loader table and what sits around it: opening a file or memory as a
// DataStream, trying the loaders in order, mirroring, DIB output, and the
// "_a" alpha picture that goes with a colour picture.
#include "tarvo/image/picture_loader.h"

#include <cstring>

#include "tarvo/core/file_access.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/text_rules.h"
#include "tarvo/image/pixel_convert.h"

const ImageLoaderProc ImageLoaderTable[] = {
    LoadBmpPicture, LoadJpegPicture, LoadPngPicture, LoadBgraPicture,
    LoadTgaPicture, LoadDdsPicture,  nullptr,
};

// Each loader gets a rewound stream and a zeroed image, because a loader that refused may have
// read ahead or filled some fields. The loop stops at the null entry. When every loader refused,
// the image is zeroed once more so the caller never sees half-filled fields.
int RunImageLoaders(DataStream* stream, BasicImage* image) {
  std::memset(image, 0, sizeof(*image));
  for (const ImageLoaderProc* loader = ImageLoaderTable; *loader != nullptr; ++loader) {
    stream->functions.seek(stream->data, 0, 0);
    std::memset(image, 0, sizeof(*image));
    if ((*loader)(stream, image) == 0) return 0;
  }
  std::memset(image, 0, sizeof(*image));
  return -1;
}

int LoadPictureCore(const char* fileName, const void* memory, int memorySize, int fromMemory,
                    int makeDib, int mirror, BasicImage* image, void** dibInfo, void** dibBits) {
  DataStream stream{};
  FileHandle file = 0;
  if (fromMemory) {
    MemoryStream* m = OpenMemoryStream(memory, memorySize);
    if (m == nullptr) return -1;
    stream.functions = *GetMemoryStreamFunctions();
    stream.data = m;
  } else {
    file = OpenEngineFile(fileName, 0, 1, 0);
    if (file == 0) return -1;
    stream.functions = *GetFileStreamFunctions();
    stream.data = FileHandleToStream(file);
  }

  BasicImage local{};
  int accepted = RunImageLoaders(&stream, &local);
  // The stream is closed on both paths before the result is checked. A refused picture leaves
  // local all zero, so there is nothing to free.
  stream.functions.close(stream.data);
  if (accepted != 0) return -1;

  // Mirroring needs decoded pixels, so DXT data is decoded before the flip. Only the value 1
  // mirrors.
  if (mirror == 1) {
    if (DecodeDxtBasicImage(&local) != 0) {
      FreeBasicImage(&local);
      return -1;
    }
    FlipBasicImageHorizontal(&local);
  }
  if (!makeDib) {
    *image = local;
    return 0;
  }

  if (DecodeDxtBasicImage(&local) != 0) {
    FreeBasicImage(&local);
    return -1;
  }
  void* info = TV_ALLOC(kPictureDibInfoBytes);
  if (info == nullptr) {
    FreeBasicImage(&local);
    return -1;
  }
  void* bits = nullptr;
  int result = ConvertBasicImageToDib(&local, info, &bits, 0, 0);
  if (result < 0) {
    FreeBasicImage(&local);
    FreeMemory(info);
    return -1;
  }
  // A result of 1 frees the image's own pixel buffer; other non-negative results leave that buffer
  // alone here. Either way local.pixels is cleared before the image is copied out.
  if (result == 1) FreeMemory(local.pixels);
  // The bits now belong to the caller; the image only describes them.
  local.pixels = nullptr;
  *image = local;
  *dibInfo = info;
  *dibBits = bits;
  return 0;
}

int LoadPictureToBasicImage(const char* fileName, const void* memory, int memorySize,
                            int fromMemory, BasicImage* image, int mirror) {
  return LoadPictureCore(fileName, memory, memorySize, fromMemory, 0, mirror, image, nullptr,
                         nullptr);
}

int LoadPictureWithAlpha(const char* fileName, const void* memory, int memorySize, int fromMemory,
                         const void* alphaMemory, int alphaMemorySize, int alphaMode,
                         BasicImage* image, BasicImage* alphaImage, int mirror) {
  if (LoadPictureCore(fileName, memory, memorySize, fromMemory, 0, mirror, image, nullptr,
                      nullptr) != 0)
    return -1;
  // The alpha image is zeroed first, so on a result of 1 the caller finds it empty. It is loaded
  // with the same mirror value so its rows line up with the colour picture.
  std::memset(alphaImage, 0, sizeof(*alphaImage));
  // A missing alpha picture is normal: no log line.
  if (alphaMode == kAlphaFromFile) {
    char alphaName[kAlphaFileNameBytes];
    // With no file name (a colour picture from memory), or with a name too long for the buffer,
    // only the colour picture counts and the result is 1.
    if (fileName == nullptr || MakeAlphaFileName(fileName, alphaName) != 0) return 1;
    return LoadPictureCore(alphaName, nullptr, 0, 0, 0, mirror, alphaImage, nullptr, nullptr) == 0
               ? 0
               : 1;
  }
  if (alphaMode == kAlphaFromMemory) {
    return LoadPictureCore(nullptr, alphaMemory, alphaMemorySize, 1, 0, mirror, alphaImage,
                           nullptr, nullptr) == 0
               ? 0
               : 1;
  }
  return 1;
}

// Example: "graph\ball.png" has a stem of 10 and a rest of ".png", which needs 10 + 2 + 4 + 1 = 17
// bytes. "readme" has no dot, so rest points at its terminator and the result is "readme_a".
int MakeAlphaFileName(const char* source, char* destination) {
  const char* dot = std::strrchr(source, '.');
  size_t length = std::strlen(source);
  size_t stem = dot != nullptr ? static_cast<size_t>(dot - source) : length;
  int charSet = GetEngineCharSet();
  // The stem is copied character by character so that a double-byte
  // character is never split.
  size_t out = 0, i = 0;
  while (i < stem) {
    // A lead byte counts as two bytes only when another byte follows it, so the walk never steps
    // past the terminator.
    size_t step = (IsDoubleByteLead(source + i, charSet) && source[i + 1] != '\0') ? 2 : 1;
    i += step;
  }
  size_t copied = i;  // may pass the dot by one byte after a final lead byte
  const char* rest = source + (dot != nullptr ? stem : length);
  size_t total = copied + 2 + std::strlen(rest) + 1;
  // The total includes the terminator, so a result of exactly kAlphaFileNameBytes - 1 characters
  // still fits.
  if (total > static_cast<size_t>(kAlphaFileNameBytes)) {
    destination[0] = '\0';
    return -1;
  }
  std::memcpy(destination, source, copied);
  out = copied;
  destination[out++] = '_';
  destination[out++] = 'a';
  std::strcpy(destination + out, rest);
  return 0;
}
