// The one PNG decode (see platform/png_decode.h): libpng's row interface
// with the same transformations for every reader, and the checks that keep
// a header from sizing more than its data holds.
#include "platform/png_decode.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/png_rows.h"

namespace platform {

bool PngMemorySource::ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) {
  if (at > size_ || n > size_ - at) return false;
  if (n != 0) std::memcpy(out, data_ + at, n);
  return true;
}

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// libpng allocates a chunk's stated length before reading it: every chunk up
// to IEND (or the end of the data) must fit, with its CRC, in the bytes that
// follow it. `idat` gets the bytes of every IDAT chunk.
bool ChunksFit(PngSource& source, std::uint64_t size, std::uint64_t& idat) {
  idat = 0;
  std::uint64_t at = 8;
  std::uint8_t head[8];
  while (size - at >= 8) {
    if (!source.ReadAt(at, head, 8)) return false;
    const std::uint32_t length = Be32(head);
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
    if (length > size - at - 8 || size - at - 8 - length < 4) return false;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) idat += length;
    at += 12 + std::uint64_t{length};
  }
  return true;
}

// The IDAT chunks through a row counter: true when `need` bytes of rows came
// before the stream ended, was damaged or the chunks ran out.
bool RowsHeld(PngSource& source, std::uint64_t size, std::uint64_t need) {
  if (need == 0) return true;
  PngRowCounter rows(need);
  std::uint64_t at = 8;
  std::uint8_t head[8];
  std::uint8_t piece[16384];
  while (rows.Wants() && size - at >= 12) {
    if (!source.ReadAt(at, head, 8)) break;
    const std::uint32_t length = Be32(head);
    if (std::memcmp(head + 4, "IEND", 4) == 0 || length > size - at - 12) break;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) {
      for (std::uint64_t done = 0; done < length && rows.Wants();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, sizeof piece));
        if (!source.ReadAt(at + 8 + done, piece, n)) return rows.Holds();
        rows.Feed(piece, n);
        done += n;
      }
    }
    at += 12 + std::uint64_t{length};
  }
  return rows.Holds();
}

struct ReadState {
  PngSource* source;
  PngSink* sink;
  std::uint64_t at, size;
  bool rowsDone = false;  // every row decoded
  bool ranOut = false;    // the library asked for bytes past the end
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (n > state->size - state->at) {
    state->ranOut = true;
    png_error(png, "Read Error");
  }
  if (!state->source->ReadAt(state->at, out, n)) png_error(png, "Read Error");
  state->at += n;
}

void Complain(png_structp png, const char* kind, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  char text[512];
  std::snprintf(text, sizeof text, "libpng %s: %s\n", kind, message ? message : "");
  state->sink->Note(text);
}
void OnError(png_structp png, png_const_charp message) {
  Complain(png, "error", message);
  png_longjmp(png, 1);
}
void OnWarning(png_structp png, png_const_charp message) { Complain(png, "warning", message); }

// Everything between the library's set-up and its tear-down; the library's
// errors jump back here. No local here has a destructor.
PngResult Run(png_structp png, png_infop info, ReadState& state, PngSink& sink, bool pixels, std::uint64_t idat) {
  // A file that ends after its last chunk of pixel data, whole, lacks only
  // its end chunk: every pixel is there, and it is taken.
  if (setjmp(png_jmpbuf(png)))
    return state.rowsDone && (state.ranOut || state.source->RanOut()) ? PngResult::kDecoded : PngResult::kDamaged;
  if (!state.source->SetReader(png)) png_set_read_fn(png, &state, ReadBytes);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  // The samples as stored: 16 bits keep their high byte, packed samples
  // take a byte each, grey below 8 bits is widened, a transparency chunk
  // becomes alpha. Nothing asks for gamma or colour conversion, so the
  // file's gAMA, sRGB, iCCP and cHRM chunks change nothing.
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if ((colourType == PNG_COLOR_TYPE_GRAY && depth <= 8) || transparency) png_set_expand(png);
  png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.channels = png_get_channels(png, info);
  layout.indexed = colourType == PNG_COLOR_TYPE_PALETTE && !transparency;
  layout.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
  layout.rowBytes = png_get_rowbytes(png, info);
  layout.depth = static_cast<unsigned>(depth);
  layout.colourType = static_cast<unsigned>(colourType);
  layout.interlaced = interlace != PNG_INTERLACE_NONE;
  layout.idatBytes = idat;
  if (layout.indexed) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) != 0)
      for (int i = 0; i < count && i < 256; ++i) {
        layout.palette[i][0] = palette[i].red;
        layout.palette[i][1] = palette[i].green;
        layout.palette[i][2] = palette[i].blue;
        layout.paletteCount = static_cast<unsigned>(i + 1);
      }
  }
  if (layout.channels < 1 || layout.channels > 4 || layout.rowBytes != std::size_t{width} * layout.channels)
    return PngResult::kDamaged;
  const std::size_t pitch = sink.Start(layout);
  if (pitch == 0 || pitch < layout.rowBytes) return PngResult::kRefused;

  // A header may state any sides: only the IDAT data shows how many rows
  // are there. Deflate packs at most about 1032 bytes into one, so a stated
  // size the data cannot hold is refused at once; otherwise the data is
  // inflated as far as every row it states before room is made for them.
  // (Rows that come in order may instead take room as they arrive.)
  if (layout.interlaced || !pixels || sink.RowsFirst()) {
    const std::uint64_t plain = PngStatedRowBytes(width, height, layout.depth, layout.colourType, false);
    if ((plain + 1031) / 1032 > idat ||
        !RowsHeld(*state.source, state.size,
                  PngStatedRowBytes(width, height, layout.depth, layout.colourType, layout.interlaced)))
      return PngResult::kShort;
  }

  if (!pixels) {
    // Decoded whole, kept nowhere: the answer is the load's.
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, nullptr, nullptr);
    state.rowsDone = true;
    png_read_end(png, nullptr);
    return PngResult::kDecoded;
  }
  if (layout.interlaced) {
    // The passes fill the whole picture at once.
    std::uint8_t* base = sink.Room(height);
    if (base == nullptr) return PngResult::kRefused;
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, base + std::size_t{y} * pitch, nullptr);
    sink.RowsDone(height);
    state.rowsDone = true;
  } else {
    // The room doubles as rows arrive, up to the stated rows.
    std::uint32_t made = 0;
    std::uint8_t* base = nullptr;
    for (png_uint_32 y = 0; y < height; ++y) {
      if (y >= made) {
        const std::uint64_t wanted = made == 0 ? 16 : std::uint64_t{made} * 2;
        made = static_cast<std::uint32_t>(wanted < height ? wanted : height);
        base = sink.Room(made);
        if (base == nullptr) return PngResult::kRefused;
      }
      png_read_row(png, base + std::size_t{y} * pitch, nullptr);
      sink.RowsDone(y + 1);
    }
    state.rowsDone = true;
  }
  png_read_end(png, nullptr);
  return PngResult::kDecoded;
}

}  // namespace

PngResult DecodePng(PngSource& source, PngSink& sink, bool pixels) {
  const std::uint64_t size = source.Size();
  std::uint8_t signature[8];
  if (size < 8 || !source.ReadAt(0, signature, 8) || png_sig_cmp(signature, 0, 8) != 0) return PngResult::kNotPng;
  std::uint64_t idat = 0;
  if (!ChunksFit(source, size, idat)) return PngResult::kDamaged;
  ReadState state{&source, &sink, 0, size};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (png == nullptr) return PngResult::kRefused;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return PngResult::kRefused;
  }
  PngResult result;
  try {
    result = Run(png, info, state, sink, pixels, idat);
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);  // the library's own memory, before the refusal leaves
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

namespace {

// Rows as 0xAARRGGBB words, made in place over the words that hold them:
// a pixel's samples take at most the four bytes of its word, and the
// pixels of a row are made from the right, so every sample is read before
// its bytes are written.
class ArgbSink final : public PngSink {
 public:
  ArgbSink(std::uint32_t maxSide, std::vector<std::uint32_t>* out, PngLayout* told)
      : maxSide_(maxSide), out_(out), told_(told) {}
  std::size_t Start(const PngLayout& layout) override {
    layout_ = layout;
    if (told_ != nullptr) *told_ = layout;
    if (layout.width == 0 || layout.height == 0 || layout.width > maxSide_ || layout.height > maxSide_) return 0;
    return std::size_t{layout.width} * 4;
  }
  std::uint8_t* Room(std::uint32_t rows) override {
    if (out_ == nullptr) return nullptr;
    out_->resize(std::size_t{rows} * layout_.width);
    return reinterpret_cast<std::uint8_t*>(out_->data());
  }
  void RowsDone(std::uint32_t rows) override {
    for (; done_ < rows; ++done_) MakeRow(out_->data() + std::size_t{done_} * layout_.width);
  }

 private:
  void MakeRow(std::uint32_t* row) {
    const PngLayout& l = layout_;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row);
    for (std::uint32_t x = l.width; x-- > 0;) {
      const std::uint8_t* s = bytes + std::size_t{x} * l.channels;
      std::uint32_t r, g, b, a = 255;
      switch (l.channels) {
        case 1:
          if (l.indexed) {
            const unsigned i = s[0];
            r = i < l.paletteCount ? l.palette[i][0] : 0;
            g = i < l.paletteCount ? l.palette[i][1] : 0;
            b = i < l.paletteCount ? l.palette[i][2] : 0;
          } else {
            r = g = b = s[0];
          }
          break;
        case 2: r = g = b = s[0], a = s[1]; break;
        case 3: b = s[0], g = s[1], r = s[2]; break;
        default: b = s[0], g = s[1], r = s[2], a = s[3]; break;
      }
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  std::uint32_t maxSide_;
  std::vector<std::uint32_t>* out_;
  PngLayout* told_;
  PngLayout layout_;
  std::uint32_t done_ = 0;
};

}  // namespace

PngResult DecodePngArgb(const std::uint8_t* data, std::size_t size, std::uint32_t maxSide, bool pixels,
                        PngLayout* layout, std::vector<std::uint32_t>* argb) {
  PngMemorySource source(data, size);
  ArgbSink sink(maxSide, argb, layout);
  return DecodePng(source, sink, pixels);
}

}  // namespace platform
