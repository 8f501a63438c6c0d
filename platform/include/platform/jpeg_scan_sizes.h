// What a JPEG's scans can hold against the blocks they carry. A picture of
// several scans (progressive, or one scan for each component) is decoded
// into coefficient arrays of the whole picture, made when decoding starts:
// a header may state any size, so the scans are measured first. In a scan
// of Huffman codes that carries the first bits of the DC values, every block
// of its components costs at least a bit (its code), whatever else the
// file holds; such a scan shorter than that is cut. And a picture whose
// scans leave a coefficient of a component short of its bits (a scan that
// never came) is refused after its decoding anyway: the scan headers tell
// that before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// True unless a Huffman-coded scan carrying the first DC bits of its
// components holds fewer bits than their blocks, or the scans (to the end
// marker or the end of the data) leave a coefficient of a component
// without its last bit. Walks the markers once
// (a step for each byte at most); data it cannot follow is left to the
// decoder's own checks (true).
inline bool JpegScansHoldTheirBlocks(const std::uint8_t* d, std::size_t size) {
  struct Component {
    int id, h, v;
  };
  Component comps[4] = {};
  int count = 0, hMax = 1, vMax = 1;
  std::uint32_t width = 0, height = 0;
  bool huffman = true, framed = false, progressive = false;
  // The lowest bit each coefficient of each component has reached (the
  // successive approximation's Al); 255 before any scan carried it.
  std::uint8_t lowest[4][64];
  for (auto& component : lowest)
    for (std::uint8_t& bit : component) bit = 255;
  const auto whole = [&] {
    for (int c = 0; c < count; ++c)
      for (const std::uint8_t bit : lowest[c])
        if (bit != 0) return false;
    return true;
  };
  if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return true;
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (d[at] != 0xFF) return true;
    const int marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return !framed || whole();
    const std::size_t length = (std::size_t{d[at + 2]} << 8) | d[at + 3];
    if (length < 2 || length > size - at - 2) return true;
    const std::uint8_t* seg = d + at + 4;
    const std::size_t segBytes = length - 2;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (segBytes < 6) return true;
      huffman = marker < 0xC9;
      progressive = marker == 0xC2 || marker == 0xCA;
      height = (std::uint32_t{seg[1]} << 8) | seg[2];
      width = (std::uint32_t{seg[3]} << 8) | seg[4];
      count = seg[5];
      if (count < 1 || count > 4 || segBytes < 6 + 3 * static_cast<std::size_t>(count)) return true;
      for (int i = 0; i < count; ++i) {
        comps[i] = {seg[6 + 3 * i], seg[7 + 3 * i] >> 4, seg[7 + 3 * i] & 15};
        if (comps[i].h < 1 || comps[i].v < 1) return true;
        hMax = comps[i].h > hMax ? comps[i].h : hMax;
        vMax = comps[i].v > vMax ? comps[i].v : vMax;
      }
      framed = true;
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    // A scan: its components, spectral start and successive approximation.
    if (!framed || segBytes < 1) return true;
    const int inScan = seg[0];
    if (inScan < 1 || inScan > 4 || segBytes < 1 + 2 * static_cast<std::size_t>(inScan) + 3) return true;
    const int ss = seg[1 + 2 * inScan], se = seg[2 + 2 * inScan], ah = seg[3 + 2 * inScan] >> 4,
              al = seg[3 + 2 * inScan] & 15;
    if (ss > 63 || se > 63 || ss > se) return true;
    std::uint64_t blocks = 0;
    for (int i = 0; i < inScan; ++i) {
      const int id = seg[1 + 2 * i];
      for (int c = 0; c < count; ++c)
        if (comps[c].id == id) {
          const std::uint64_t w = (std::uint64_t{width} * comps[c].h + hMax - 1) / hMax;
          const std::uint64_t h = (std::uint64_t{height} * comps[c].v + vMax - 1) / vMax;
          blocks += ((w + 7) / 8) * ((h + 7) / 8);
          // A sequential scan carries every coefficient whole.
          const int last = progressive ? se : 63;
          for (int k = progressive ? ss : 0; k <= last; ++k)
            if (ah != 0 || lowest[c][k] == 255) lowest[c][k] = static_cast<std::uint8_t>(progressive ? al : 0);
          break;
        }
    }
    // Its coded data runs to the next marker other than a restart marker.
    std::size_t coded = 0;
    while (at < size) {
      if (d[at] == 0xFF && at + 1 < size && d[at + 1] != 0x00 && !(d[at + 1] >= 0xD0 && d[at + 1] <= 0xD7)) break;
      ++coded;
      ++at;
    }
    if (huffman && ss == 0 && ah == 0 && std::uint64_t{coded} * 8 < blocks) return false;
  }
  return !framed || whole();
}

}  // namespace platform
