// The OAG image archive reader.
#include "orvi/graphics/oag_loader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "orvi/core/file_system.h"
#include "orvi/core/lzss.h"
#include "orvi/core/memory.h"
#include "orvi/core/sjis.h"
#include "orvi/graphics/ref_object.h"
#include "platform/cp932.h"

namespace {

// Four-by-four tables indexed by y & 3 and x & 3, which the Dither functions add to a scaled
// channel value.
constexpr int kD56[4][4] = {{0, 4, 1, 5}, {6, 2, 7, 3}, {1, 5, 0, 4}, {7, 3, 6, 2}};
constexpr int kD4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {2, 10, 0, 8}, {14, 6, 12, 4}};
// Both tables are indexed by format & 3; format 1 takes four bytes per pixel, one byte per
// channel.
constexpr std::uint32_t kBytesPerPixel[4] = {2, 4, 8, 16};
constexpr std::uint32_t kBits[4] = {4, 8, 16, 0};  // 0: float
// Multipliers for formats 0 to 2 that bring an integer channel to about 0..1; for example, 255 ×
// 0.003921569 is about 1.0.
constexpr float kToFloat[3] = {0.06666667f, 0.003921569f, 0.000015259022f};

// One static ring and one static error text: main thread only.
unsigned char gRing[4096];
char gError[128];

// Copies text into gError, cut to 127 characters, and returns that buffer, which the next call
// overwrites.
const char* Error(const char* text) {
  std::snprintf(gError, sizeof gError, "%s", text);
  return gError;
}

// Little-endian 32-bit read; Wr32 below is its inverse.
std::uint32_t Rd32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Wr32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Channel c (0 B, 1 G, 2 R, 3 A) of pixel i as an integer or a float.
struct Channel {
  // value carries integer formats 0 to 2 and real carries the float format; only the field that
  // matches the format is read or written.
  std::uint32_t value;
  float real;
};

// Format 0 packs four 4-bit channels into a little-endian 16-bit word with B in the top nibble;
// for example, the word 0x1234 reads as B 1, G 2, R 3, A 4. Format 1 uses one byte per channel,
// format 2 a little-endian 16-bit word per channel, and any other format four floats.
Channel ReadChannel(const unsigned char* base, std::uint32_t format, std::size_t i, int c) {
  Channel ch{0, 0.0f};
  switch (format) {
    case 0: {
      std::uint32_t v = base[i * 2] | (static_cast<std::uint32_t>(base[i * 2 + 1]) << 8);
      static const int kShift[4] = {12, 8, 4, 0};  // B, G, R, A
      ch.value = (v >> kShift[c]) & 0xF;
      break;
    }
    case 1: ch.value = base[i * 4 + c]; break;
    case 2: ch.value = base[i * 8 + c * 2] | (static_cast<std::uint32_t>(base[i * 8 + c * 2 + 1]) << 8); break;
    default: std::memcpy(&ch.real, base + i * 16 + c * 4, 4); break;
  }
  return ch;
}

void WriteChannel(unsigned char* base, std::uint32_t format, std::size_t i, int c, const Channel& ch) {
  switch (format) {
    case 0: {
      static const int kShift[4] = {12, 8, 4, 0};
      std::uint32_t v = base[i * 2] | (static_cast<std::uint32_t>(base[i * 2 + 1]) << 8);
      // Only channel c's nibble is cleared before it is set, so the word's other three channels
      // keep their values; just the low 4 bits of value are stored.
      v = (v & ~(0xFu << kShift[c])) | ((ch.value & 0xF) << kShift[c]);
      base[i * 2] = static_cast<unsigned char>(v);
      base[i * 2 + 1] = static_cast<unsigned char>(v >> 8);
      break;
    }
    case 1: base[i * 4 + c] = static_cast<unsigned char>(ch.value); break;
    case 2:
      base[i * 8 + c * 2] = static_cast<unsigned char>(ch.value);
      base[i * 8 + c * 2 + 1] = static_cast<unsigned char>(ch.value >> 8);
      break;
    default: std::memcpy(base + i * 16 + c * 4, &ch.real, 4); break;
  }
}

// f x (2^m - 1) truncated; values outside 0..1 (and NaN) from a damaged
// archive are held at the channel's ends rather than converted undefined.
std::uint32_t FloatToInt(float f, std::uint32_t bits) {
  // Example: f of 0.5 with 8 bits gives 127.5, truncated to 127; the test !(v > 0) also catches
  // NaN.
  const float top = static_cast<float>((1u << bits) - 1);
  float v = f * top;
  if (!(v > 0.0f)) return 0;
  if (v >= top) return (1u << bits) - 1;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

COAGLoader::~COAGLoader() { FreeImage(); }

// value × 249 >> 8 takes 255 to 248, and adding the table's largest entry, 7, keeps the sum at
// most 255, so a shift right by 3 or 2 keeps a 5- or 6-bit channel in range.
int COAGLoader::Dither56Bit(int value, int x, int y) { return kD56[y & 3][x & 3] + ((value * 249) >> 8); }

// Same scheme with 242: 255 becomes 241, and adding the largest entry, 14, gives 255, which >> 4
// keeps within 4 bits.
int COAGLoader::Dither4Bit(int value, int x, int y) { return kD4[y & 3][x & 3] + ((value * 242) >> 8); }

// Formats 4 to 7 share the sizes of formats 0 to 3, and the product is 64-bit so large sides
// cannot wrap. Example: 64 × 32 in format 5 uses 5 & 3 = 1, four bytes each, so 8192 bytes. A
// format above 7 gives 0.
std::uint64_t COAGLoader::GetPixelDataSize(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
  if (format > 7) return 0;
  return static_cast<std::uint64_t>(width) * height * kBytesPerPixel[format & 3];
}

void COAGLoader::ConvertPixels(std::uint32_t width, std::uint32_t height, std::uint32_t sourceFormat,
                               const void* source, std::uint32_t targetFormat, void* target) {
  if (sourceFormat > 7 || targetFormat > 7 || !source || !target) return;
  const std::uint32_t sf = sourceFormat & 3, tf = targetFormat & 3;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  const auto* in = static_cast<const unsigned char*>(source);
  auto* out = static_cast<unsigned char*>(target);
  // Equal low bits need no conversion, and memmove lets source and target overlap.
  if (sf == tf) {
    std::memmove(out, in, count * kBytesPerPixel[sf]);
    return;
  }
  const std::uint32_t n = kBits[sf], m = kBits[tf];
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 4; ++c) {
      Channel ch = ReadChannel(in, sf, i, c);
      Channel o{0, 0.0f};
      // Integer to integer rescales by full-scale values: 4-bit 15 becomes 15 × 255 / 15 = 255,
      // and 8-bit 128 becomes 128 × 15 / 255 = 7. Integer to float scales by kToFloat, and float
      // to integer goes through FloatToInt; float to float never reaches this point because it
      // matches sf == tf.
      if (n && m) {
        o.value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ch.value) * ((1u << m) - 1) /
                                             ((1u << n) - 1));
      } else if (n) {
        o.real = static_cast<float>(ch.value) * kToFloat[sf];
      } else {
        o.value = FloatToInt(ch.real, m);
      }
      WriteChannel(out, tf, i, c, o);
    }
  }
}

bool COAGLoader::DecodeLZSS(const void* data, std::size_t dataSize, void* target, std::size_t size) {
  // An empty request or a null buffer writes nothing and returns true.
  if (size == 0 || !data || !target) return true;
  std::memset(gRing, 0, sizeof gRing);
  const auto* in = static_cast<const unsigned char*>(data);
  auto* out = static_cast<unsigned char*>(target);
  // The ring starts zeroed with its write position at 4080, so early back-references read zeros or
  // bytes already output.
  std::size_t r = 4080, pos = 0, written = 0;
  unsigned flags = 0;
  int flagBits = 0;
  auto put = [&](unsigned char c) {
    out[written++] = c;
    gRing[r] = c;
    r = (r + 1) & 4095;
    return written == size;
  };
  for (;;) {
    if (flagBits == 0) {
      // Running out of input ends the decode and leaves any remaining target bytes unwritten.
      if (pos >= dataSize) return true;
      flags = in[pos++];
      flagBits = 8;
    }
    // Flag bits are taken lowest first, eight per flag byte; a set bit means one literal byte and
    // a clear bit means a two-byte back-reference.
    bool literal = flags & 1;
    flags >>= 1;
    --flagBits;
    if (literal) {
      if (pos >= dataSize) return true;
      if (put(in[pos++])) return true;
    } else {
      if (dataSize - pos < 2) return true;
      std::size_t b0 = in[pos], b1 = in[pos + 1];
      pos += 2;
      // The offset is 12 bits, b0 plus b1's high nibble as bits 8 to 11, and the length is b1's
      // low nibble plus 3, so 3 to 18. Example: b0 0x10 and b1 0x25 give offset 0x210 and length
      // 8. Each copied byte re-enters the ring, so an offset just behind r repeats recent output.
      std::size_t offset = b0 | ((b1 & 0xF0) << 4);
      std::size_t length = (b1 & 0x0F) + 3;
      for (std::size_t k = 0; k < length; ++k)
        if (put(gRing[(offset + k) & 4095])) return true;
    }
  }
}

std::uint32_t COAGLoader::FindEntry(const char* archive, const char* name, std::uint32_t* width,
                                    std::uint32_t* height, void* pixels, std::uint32_t* format) {
  // Returns the decoded byte size of the first entry whose name matches, or 0. With pixels null it
  // only reports the entry's size, dimensions and format.
  if (!archive || !name) return 0;
  FileHandle* file = OrviFileSystem::Open(archive, true);
  if (!file) return 0;
  std::uint32_t result = 0;
  const std::uint64_t fileSize = OrviFileSystem::GetSize(file);
  char head[9] = {};
  // After the 8-byte header come 32-byte records, each followed by its size bytes of data; a
  // record holds a 16-byte name and a little-endian width, height, format and size.
  if (OrviFileSystem::Read(file, 8, head) == 8 && OrviSameTextNoCase(head, "OAG")) {
    std::uint64_t pos = 8;
    unsigned char raw[32];
    while (OrviFileSystem::Read(file, 32, raw) == 32) {
      pos += 32;
      char stored[17] = {};
      std::memcpy(stored, raw, 16);  // compared over at most 16 bytes
      const std::uint32_t w = Rd32(raw + 16), h = Rd32(raw + 20), f = Rd32(raw + 24), size = Rd32(raw + 28);
      const std::uint64_t left = fileSize > pos ? fileSize - pos : 0;
      // pos is the offset just past the record, so left is the data that remains; a size larger
      // than that ends the scan.
      if (size > left) break;  // the entry runs past the end of the file
      if (!OrviSameTextNoCase(stored, name)) {
        pos += size;
        // Skipping moves pos past the entry's data, and positions beyond int range end the scan
        // because the seek takes an int.
        if (pos > 0x7FFFFFFFu || !OrviFileSystem::Seek(file, static_cast<int>(pos), 1)) break;
        continue;
      }
      const std::uint64_t decoded = GetPixelDataSize(w, h, f);
      // The first matching name decides the result: a failed check breaks out with 0, and later
      // entries with that name are not tried. Example: 64 × 32 in format 1 stored uncompressed
      // must have a size of exactly 8192.
      bool sound = f <= 7 && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && decoded <= 0x7FFFFFFFu;
      if (sound && !IsCompressed(f)) sound = decoded == size;
      // A compressed entry may not claim more output than its size times kMaxExpansion, which
      // bounds decoded by the stored bytes.
      if (sound && IsCompressed(f)) sound = decoded <= static_cast<std::uint64_t>(size) * OrviLzss::kMaxExpansion;
      if (!sound) break;
      if (width) *width = w;
      if (height) *height = h;
      if (format) *format = f;
      result = static_cast<std::uint32_t>(decoded);
      if (pixels) {
        if (IsCompressed(f)) {
          // At least one byte is requested, so a zero size still yields a block to read into and
          // free.
          void* block = OrviMemory::Alloc(size ? size : 1);
          if (!block || OrviFileSystem::Read(file, size, block) != size)
            result = 0;
          else
            DecodeLZSS(block, size, pixels, result);
          OrviMemory::Free(block);
        } else if (OrviFileSystem::Read(file, result, pixels) != result) {
          result = 0;
        }
      }
      break;
    }
  }
  OrviFileSystem::Close(file);
  return result;
}

// Returns null on success and an error text otherwise. Any earlier image is freed first, so a
// failed load leaves no image.
const char* COAGLoader::LoadImage(const char* archive, const char* name) {
  FreeImage();
  const char* cannotLoad = "Can't Load OAG File";
  // The requested name, letters A-Z lowered, in 260 bytes with its
  // terminator; a longer name is not an entry of any archive. Double-byte
  // characters stay as they are: the second byte of one is no letter (ア is
  // 83 41), and lowering it would ask for another character (83 61, ャ).
  char lowered[260] = {};
  if (!name || std::strlen(name) >= sizeof lowered) return Error(cannotLoad);
  for (std::size_t i = 0; name[i]; ++i) {
    char c = name[i];
    if (OrviSjis::IsLeadByte(static_cast<unsigned char>(c)) && name[i + 1]) {
      lowered[i] = c;
      lowered[i + 1] = name[i + 1];
      ++i;
      continue;
    }
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::uint32_t w = 0, h = 0, f = 0;
  // The first lookup only sizes the buffer and the second reads into it; both lookups' results
  // must agree.
  std::uint32_t size = FindEntry(archive, lowered, &w, &h, nullptr, &f);
  if (size == 0) return Error(cannotLoad);
  void* decoded = OrviMemory::Alloc(size);
  if (!decoded) return Error(SJIS("メモリ確保に失敗 空きメモリが不足している可能性があります"));
  const char* result = nullptr;
  std::uint32_t w2 = 0, h2 = 0, f2 = 0;
  if (FindEntry(archive, lowered, &w2, &h2, decoded, &f2) != size || w2 != w || h2 != h || f2 != f) {
    result = Error(cannotLoad);  // the archive changed between the two reads
  } else {
    // The stored image is always format 1, four bytes per pixel, behind a header of kHeaderSize
    // bytes, and allocation is attempted only when the total fits in 32 bits.
    const std::uint64_t bytes = GetPixelDataSize(w, h, 1) + kHeaderSize;
    image_ = bytes <= 0xFFFFFFFFu ? static_cast<unsigned char*>(OrviMemory::Alloc(bytes)) : nullptr;
    if (!image_) {
      result = Error(SJIS("メモリ確保に失敗 空きメモリが不足している可能性があります"));
    } else {
      ConvertPixels(w, h, f, decoded, 1, image_ + kHeaderSize);
      // The header is cleared after the pixels are written; the two regions do not overlap because
      // the pixels start at kHeaderSize.
      std::memset(image_, 0, kHeaderSize);
      // The masks put red in bits 16 to 23, green in 8 to 15, blue in 0 to 7 and alpha in 24 to
      // 31, which matches format 1's B, G, R, A bytes read as a little-endian 32-bit value; width
      // and height are cut to 16 bits.
      std::memcpy(image_, "DDS ", 4);
      Wr32(image_ + 4, 124);
      Wr32(image_ + 8, 0x1007);
      Wr32(image_ + 12, h & 0xFFFF);
      Wr32(image_ + 16, w & 0xFFFF);
      Wr32(image_ + 76, 32);
      Wr32(image_ + 80, 0x41);
      Wr32(image_ + 88, 32);
      Wr32(image_ + 92, 0x00FF0000);
      Wr32(image_ + 96, 0x0000FF00);
      Wr32(image_ + 100, 0x000000FF);
      Wr32(image_ + 104, 0xFF000000);
      width_ = w;
      height_ = h;
      // Rows are packed, so the pitch is four bytes per pixel with no padding.
      pitch_ = w * 4;
    }
  }
  OrviMemory::Free(decoded);
  return result;
}

void COAGLoader::FreeImage() {
  OrviMemory::Free(image_);
  image_ = nullptr;
  width_ = height_ = pitch_ = 0;
}

void COAGLoader::GetImage(void** image, std::uint32_t* pitch) {
  if (image) *image = image_;
  if (pitch) *pitch = pitch_;
}

void COAGLoader::GetSize(std::uint32_t* width, std::uint32_t* height) {
  if (width) *width = width_;
  if (height) *height = height_;
}

std::uint32_t COAGLoader::GetImageDataSize() {
  // Header plus four bytes per pixel, or 0 when no image is held.
  return image_ ? width_ * height_ * 4 + static_cast<std::uint32_t>(kHeaderSize) : 0;
}

bool COAGLoader::WritePixelsRect(std::int32_t left, std::int32_t top, std::int32_t sourceLeft,
                                 std::int32_t sourceTop, std::int32_t width, std::int32_t height, void* dest,
                                 std::int32_t pitch, D3DFORMAT format) {
  int bytes = 0;
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: bytes = 4; break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: bytes = 2; break;
    default: return false;
  }
  if (!image_ || !dest || left < 0 || top < 0 || sourceLeft < 0 || sourceTop < 0 || width < 0 || height < 0)
    return false;
  // The source rectangle must lie inside the stored image, and the sums are widened so large
  // offsets cannot wrap.
  if (static_cast<std::uint64_t>(sourceLeft) + static_cast<std::uint32_t>(width) > width_ ||
      static_cast<std::uint64_t>(sourceTop) + static_cast<std::uint32_t>(height) > height_)
    return false;
  // The destination pitch is rounded down to a whole number of pixels, so 1022 with 4-byte pixels
  // becomes 1020, and each row must hold left + width pixels.
  const std::int64_t rowStep = pitch & ~(bytes - 1);
  if (rowStep < (static_cast<std::int64_t>(left) + width) * bytes) return false;
  const unsigned char* src = image_ + kHeaderSize;
  for (std::int32_t y = 0; y < height; ++y) {
    unsigned char* row = static_cast<unsigned char*>(dest) + (static_cast<std::int64_t>(top) + y) * rowStep +
                         static_cast<std::int64_t>(left) * bytes;
    const unsigned char* in = src + (static_cast<std::size_t>(sourceTop) + y) * pitch_ +
                              static_cast<std::size_t>(sourceLeft) * 4;
    for (std::int32_t x = 0; x < width; ++x) {
      const unsigned char* p = in + x * 4;
      // 4-byte formats, X8R8G8B8 included, copy the B, G, R, A bytes as they are.
      const int B = p[0], G = p[1], R = p[2], A = p[3];
      if (bytes == 4) {
        std::memcpy(row + x * 4, p, 4);
        continue;
      }
      std::uint32_t v = 0;
      switch (format) {
        case D3DFMT_R5G6B5:
          // After dithering, R and B keep their top 5 bits and G keeps its top 6; x and y count
          // from the destination rectangle, not from the image.
          v = (static_cast<std::uint32_t>(Dither56Bit(R, x, y) >> 3) << 11) |
              (static_cast<std::uint32_t>(Dither56Bit(G, x, y) >> 2) << 5) |
              static_cast<std::uint32_t>(Dither56Bit(B, x, y) >> 3);
          break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
          // Alpha becomes one bit, set when A is above 127.
          v = (static_cast<std::uint32_t>(A > 127) << 15) |
              (static_cast<std::uint32_t>(Dither56Bit(R, x, y) >> 3) << 10) |
              (static_cast<std::uint32_t>(Dither56Bit(G, x, y) >> 3) << 5) |
              static_cast<std::uint32_t>(Dither56Bit(B, x, y) >> 3);
          break;
        default:
          // The remaining formats, A4R4G4B4 and X4R4G4B4, keep 4 bits of each channel.
          v = (static_cast<std::uint32_t>(Dither4Bit(A, x, y) >> 4) << 12) |
              (static_cast<std::uint32_t>(Dither4Bit(R, x, y) >> 4) << 8) |
              (static_cast<std::uint32_t>(Dither4Bit(G, x, y) >> 4) << 4) |
              static_cast<std::uint32_t>(Dither4Bit(B, x, y) >> 4);
          break;
      }
      // Stored little-endian, low byte first.
      row[x * 2] = static_cast<unsigned char>(v);
      row[x * 2 + 1] = static_cast<unsigned char>(v >> 8);
    }
  }
  return true;
}

bool COAGLoader::WritePixels(void* dest, std::int32_t pitch, D3DFORMAT format) {
  // Sizes beyond int32 range are refused before the casts to the signed parameters; the whole
  // image is written at the destination origin.
  if (width_ > 0x7FFFFFFFu || height_ > 0x7FFFFFFFu) return false;
  return WritePixelsRect(0, 0, 0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_), dest,
                         pitch, format);
}
