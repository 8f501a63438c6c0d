// PNG pictures through the platform's one PNG decode: palettized pictures
// stay palettized, grey ones become Gray8 (or grey with alpha), everything
// else RGB24 or ARGB8.
#include <cstdint>
#include <cstring>

#include "platform/png_decode.h"
#include "platform/win32.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"

using namespace picture_io;

namespace {

// The stream as the PNG decode reads it: from any offset, seeking only when
// the reads do not follow one another.
class PngStreamSource final : public platform::PngSource {
 public:
  explicit PngStreamSource(DataStream* stream) : stream_(stream), size_(StreamSize(stream)) {}
  std::uint64_t Size() override { return static_cast<std::uint64_t>(size_); }
  bool ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) override {
    if (at > static_cast<std::uint64_t>(size_) || n > static_cast<std::uint64_t>(size_) - at) return false;
    if (static_cast<long long>(at) != position_) {
      if (Seek(stream_, static_cast<int>(at), 0) != 0) return false;
      position_ = static_cast<long long>(at);
    }
    if (!ReadExact(stream_, out, static_cast<long long>(n))) {
      position_ = -1;
      return false;
    }
    position_ += static_cast<long long>(n);
    return true;
  }

 private:
  DataStream* stream_;
  int size_;
  long long position_ = -1;
};

// The rows go to engine memory at the library's own row size; the
// library's complaints are its own, not the player's: they go to the
// debugger output.
class PngImageSink final : public platform::PngSink {
 public:
  ~PngImageSink() override {
    if (pixels_ != nullptr) FreeMemory(pixels_);
  }
  std::size_t Start(const platform::PngLayout& layout) override {
    if (PixelBytes(layout.width, layout.height, 4) < 0) return 0;
    if (static_cast<long long>(layout.rowBytes) * layout.height > kMaxPixelBytes) return 0;
    layout_ = layout;
    return layout.rowBytes;
  }
  std::uint8_t* Room(std::uint32_t rows) override {
    void* grown = ReallocMemory(pixels_, static_cast<int>(static_cast<long long>(rows) * static_cast<long long>(layout_.rowBytes)),
                                __FILE__, __LINE__);
    if (grown == nullptr) return nullptr;
    pixels_ = static_cast<std::uint8_t*>(grown);
    return pixels_;
  }
  // Rows in order take room as they arrive.
  bool RowsFirst() const override { return false; }
  void Note(const char* text) override { OutputDebugStringA(text); }

  // The pixels, now the caller's.
  std::uint8_t* Take() {
    std::uint8_t* p = pixels_;
    pixels_ = nullptr;
    return p;
  }
  const platform::PngLayout& layout() const { return layout_; }

 private:
  std::uint8_t* pixels_ = nullptr;
  platform::PngLayout layout_;
};

// Grey with alpha: the grey byte serves as red, green and blue, the second
// byte is the alpha.
void InitColorFormatGrayAlpha(ColorFormat* f) {
  InitColorFormatFromMasks(f, 16, 0xFF, 0xFF, 0xFF, 0xFF00);
  f->unusedMask = 0;
}

}  // namespace

int LoadPngPicture(DataStream* stream, BasicImage* image) {
  // Data that is not PNG is refused without a library message.
  PngStreamSource source(stream);
  PngImageSink sink;
  if (platform::DecodePng(source, sink, true) != platform::PngResult::kDecoded) return -1;
  const platform::PngLayout& layout = sink.layout();
  ColorFormat& format = image->format;
  if (layout.indexed) {
    // entries past the palette stay black
    InitColorFormatPalette8(&format);
    std::memset(format.palette, 0, sizeof(format.palette));
    for (unsigned i = 0; i < layout.paletteCount; ++i) {
      format.palette[i * 4 + 0] = layout.palette[i][2];
      format.palette[i * 4 + 1] = layout.palette[i][1];
      format.palette[i * 4 + 2] = layout.palette[i][0];
    }
  } else if (layout.channels == 1) {
    InitColorFormatGray8(&format);
  } else if (layout.channels == 2) {
    InitColorFormatGrayAlpha(&format);
  } else if (layout.channels == 4) {
    InitColorFormatARGB8(&format);
  } else {
    InitColorFormatRGB24(&format);
  }
  image->pixels = sink.Take();
  image->width = static_cast<int>(layout.width);
  image->height = static_cast<int>(layout.height);
  image->pitch = static_cast<int>(layout.rowBytes);
  image->mipCount = 0;
  return 0;
}
