// PNG pictures through the platform's one PNG decode: palettized pictures
// stay palettized, grey ones become Gray8 (or grey with alpha), everything
// else RGB24 or ARGB8.
#include <png.h>

#include <cstdint>
#include <cstring>

#include "platform/png_decode.h"
#include "platform/win32.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"

using namespace picture_io;

// What the read callback reads from: the stream, the bytes left in it, and
// whether a read asked for more than were left.
struct PngReadContext {
  DataStream* stream;
  long long remaining;
  bool ranOut;
};

void PngStreamRead(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
  if (context->remaining < static_cast<long long>(length)) {
    context->ranOut = true;
    png_error(png, "Read Error");
  }
  if (!ReadExact(context->stream, data, static_cast<long long>(length))) png_error(png, "Read Error");
  context->remaining -= static_cast<long long>(length);
}

void SetPngStreamReader(png_structp png, PngReadContext* context, DataStream* stream) {
  int position = Tell(stream);
  Seek(stream, 0, 2);
  int end = Tell(stream);
  Seek(stream, position, 0);
  context->stream = stream;
  context->remaining = end - position;
  context->ranOut = false;
  png_set_read_fn(png, context, PngStreamRead);
}

namespace {

// The stream as the PNG decode reads it: the library through
// PngStreamRead from the start, the decode's own look at the chunks from
// any offset, leaving the library's position where it was.
class PngStreamSource final : public platform::PngSource {
 public:
  explicit PngStreamSource(DataStream* stream) : stream_(stream), size_(StreamSize(stream)) {}
  std::uint64_t Size() override { return size_ < 0 ? 0 : static_cast<std::uint64_t>(size_); }
  bool ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) override {
    if (size_ < 0 || at > static_cast<std::uint64_t>(size_) || n > static_cast<std::uint64_t>(size_) - at) return false;
    const int resume = Tell(stream_);
    const bool read = Seek(stream_, static_cast<int>(at), 0) == 0 && ReadExact(stream_, out, static_cast<long long>(n));
    return Seek(stream_, resume, 0) == 0 && read;
  }
  bool SetReader(png_struct_def* png) override {
    if (Seek(stream_, 0, 0) != 0) return false;
    SetPngStreamReader(png, &context_, stream_);
    return true;
  }
  bool RanOut() const override { return context_.ranOut; }

 private:
  DataStream* stream_;
  int size_;
  PngReadContext context_{};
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
