// Test pictures: a JPEG encoded into memory by libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace test_support {

// A `width` x `height` JPEG of `components` samples a pixel (1 grey, 3 RGB,
// 4 CMYK): `setup(c)` adjusts the compressor after its defaults (quality,
// coding, scans; what it points the compressor at must live until this
// returns), `fill(y, row)` writes row y's samples.
template <class Setup, class Fill>
std::vector<std::uint8_t> EncodeJpeg(int width, int height, int components, Setup&& setup, Fill&& fill) {
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  setup(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
  while (c.next_scanline < c.image_height) {
    fill(static_cast<unsigned>(c.next_scanline), row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// The detail the picture tests draw: every block costs bits.
inline void DetailedJpegRow(unsigned y, std::uint8_t* row, int width, int components) {
  for (int x = 0; x < width; ++x)
    for (int ch = 0; ch < components; ++ch)
      row[static_cast<std::size_t>(x) * components + ch] =
          static_cast<std::uint8_t>((x * 11 + y * 5 + ch * 80 + (x * y * 7 + ch) % 23 * 6) & 255);
}

}  // namespace test_support
