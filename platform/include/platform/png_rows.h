// What a PNG's rows take against what its data holds, for every PNG reader
// that sizes a picture from its header (the D3DX pictures, Tarvo's picture
// loader, oag_pack). The
// rows are filtered before they are deflated: each is a filter byte and its
// samples at the header's depth and channels, and an interlaced picture is
// seven smaller pictures in a row. A header may state any sides; only the
// IDAT data shows how many rows are there, so the picture's buffer is made
// once that data has been inflated as far as the stated rows, never before.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

// The bytes of filtered rows the header states (depth 1-16; colour type 0,
// 2, 3, 4 or 6; interlace 0 or 1). 0 for a header that states none.
inline std::uint64_t PngStatedRowBytes(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colourType,
                                       bool interlaced) {
  const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const std::uint64_t bitsPerPixel = std::uint64_t{channels} * (depth ? depth : 1);
  const auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  // Adam7: each pass's first column and row, and its steps
  static constexpr unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : kPass) {
    const std::uint64_t w = width > p[0] ? (std::uint64_t{width} - p[0] + p[2] - 1) / p[2] : 0;
    const std::uint64_t h = height > p[1] ? (std::uint64_t{height} - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(w, h);
  }
  return total;
}

// Counts the rows of a PNG's IDAT data as it comes, chunk by chunk, in any
// pieces: the data is inflated as one stream into a small scratch area
// until `need` bytes have come, the stream ends or is damaged. The work is
// the inflating of at most `need` bytes (and a scratch area's worth past
// them); nothing is kept of what came.
class PngRowCounter {
 public:
  explicit PngRowCounter(std::uint64_t need) : need_(need) {
    std::memset(&z_, 0, sizeof z_);
    ready_ = inflateInit(&z_) == Z_OK;
    if (!ready_) ended_ = true;
  }
  ~PngRowCounter() {
    if (ready_) inflateEnd(&z_);
  }
  PngRowCounter(const PngRowCounter&) = delete;
  PngRowCounter& operator=(const PngRowCounter&) = delete;

  // One piece of IDAT data, in the order of the file.
  void Feed(const std::uint8_t* data, std::size_t length) {
    while (length > 0 && Wants()) {
      // zlib takes at most 4 GB a call
      const uInt piece = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
      z_.next_in = const_cast<Bytef*>(data);
      z_.avail_in = piece;
      while (Wants() && z_.avail_in > 0) {
        z_.next_out = scratch_;
        z_.avail_out = sizeof scratch_;
        const int r = inflate(&z_, Z_NO_FLUSH);
        got_ += sizeof scratch_ - z_.avail_out;
        if (r == Z_STREAM_END) ended_ = true;
        else if (r != Z_OK && r != Z_BUF_ERROR) ended_ = true;  // damaged: what came is all there is
        else if (r == Z_BUF_ERROR && z_.avail_out != 0) break;  // wants more data
      }
      data += piece - z_.avail_in;
      length -= piece - z_.avail_in;
      if (z_.avail_in != 0) break;
    }
  }
  // True while more data could still bring rows that are wanted.
  bool Wants() const { return !ended_ && got_ < need_; }
  bool Holds() const { return got_ >= need_; }

 private:
  z_stream z_;
  bool ready_ = false;
  bool ended_ = false;
  std::uint64_t need_;
  std::uint64_t got_ = 0;
  unsigned char scratch_[16384];
};

// The IDAT chunks of a PNG held in memory (signature first), through a
// PngRowCounter: true when `need` bytes of rows came before the stream
// ended, was damaged or the chunks ran out.
inline bool PngIdatHolds(const std::uint8_t* data, std::size_t size, std::uint64_t need) {
  if (need == 0) return true;
  if (size < 8) return false;
  PngRowCounter rows(need);
  std::size_t at = 8;
  while (rows.Wants() && size - at >= 8) {
    const std::uint32_t length = (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
                                 (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
    if (std::memcmp(data + at + 4, "IEND", 4) == 0 || length > size - at - 8) break;
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) rows.Feed(data + at + 8, length);
    if (size - at - 8 - length < 4) break;  // no room for the CRC
    at += 12 + static_cast<std::size_t>(length);
  }
  return rows.Holds();
}

}  // namespace platform
