// Honest pictures of every kind a reader meets, written with libpng and
// libjpeg: PNGs of every colour type and depth, interlaced or not, with a
// transparency or gamma chunk; JPEGs of either coding, grey, colour or CMYK,
// any sampling, with restart intervals, in any scan script (progressive with
// successive approximation, one scan a component). Header only; the
// including program links libpng and libjpeg.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "tests/support/jpeg_encode.h"

namespace picture_kinds {

using Bytes = std::vector<std::uint8_t>;

struct PngKind {
  int colourType, depth;
  bool interlaced, trns, gamma;
};

inline void PngWriteTo(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void PngFlushNothing(png_structp) {}

inline Bytes Png(std::uint32_t w, std::uint32_t h, const PngKind& k) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWriteTo, PngFlushNothing);
  png_set_IHDR(png, info, w, h, k.depth, k.colourType, k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (k.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[256];
    for (int i = 0; i < 256; ++i) pal[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 3)};
    png_set_PLTE(png, info, pal, 1 << k.depth);
    if (k.trns) {
      png_byte alpha[4] = {0, 128, 255, 64};
      png_set_tRNS(png, info, alpha, 2, nullptr);
    }
  } else if (k.trns && (k.colourType == PNG_COLOR_TYPE_GRAY || k.colourType == PNG_COLOR_TYPE_RGB)) {
    png_color_16 c{};
    c.gray = c.red = c.green = c.blue = 1;
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  if (k.gamma) png_set_gAMA(png, info, 0.5);
  png_write_info(png, info);
  const int channels = k.colourType == 2 ? 3 : k.colourType == 4 ? 2 : k.colourType == 6 ? 4 : 1;
  const std::size_t rowBytes = (static_cast<std::size_t>(w) * channels * k.depth + 7) / 8;
  std::vector<Bytes> rows(h, Bytes(rowBytes));
  std::vector<png_bytep> pointers(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < rowBytes; ++x) rows[y][x] = static_cast<std::uint8_t>((x * 13 + y * 7 + (x * y) % 11) & 255);
    pointers[y] = rows[y].data();
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

enum class JpegScript { kBaseline, kSimpleProgressive, kSuccessive, kNonInterleaved, kSpectralOnly };

struct JpegKind {
  int components;  // 1, 3 or 4
  bool arithmetic;
  JpegScript script;
  int restartRows;  // 0: none
  int hSamp, vSamp;  // of the first component
  bool optimize;
};

inline Bytes Jpeg(int w, int h, const JpegKind& k) {
  std::vector<jpeg_scan_info> scans;  // read until the compression ends
  return test_support::EncodeJpeg(
      w, h, k.components,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 85, TRUE);
        c.arith_code = k.arithmetic ? TRUE : FALSE;
        c.optimize_coding = k.optimize ? TRUE : FALSE;
        c.restart_in_rows = k.restartRows;
        if (k.components >= 3) {
          c.comp_info[0].h_samp_factor = k.hSamp;
          c.comp_info[0].v_samp_factor = k.vSamp;
        }
        const int n = c.num_components;
        auto scan = [&](std::vector<int> comps, int ss, int se, int ah, int al) {
          jpeg_scan_info s{};
          s.comps_in_scan = static_cast<int>(comps.size());
          for (std::size_t i = 0; i < comps.size(); ++i) s.component_index[i] = comps[i];
          s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
          scans.push_back(s);
        };
        std::vector<int> all;
        for (int i = 0; i < n; ++i) all.push_back(i);
        switch (k.script) {
          case JpegScript::kBaseline: break;
          case JpegScript::kSimpleProgressive: jpeg_simple_progression(&c); break;
          case JpegScript::kSuccessive:
            // DC in two bits' steps, AC in bands refined twice.
            scan(all, 0, 0, 0, 2);
            for (int i = 0; i < n; ++i) scan({i}, 1, 9, 0, 2), scan({i}, 10, 63, 0, 1);
            scan(all, 0, 0, 2, 1);
            for (int i = 0; i < n; ++i) scan({i}, 1, 9, 2, 1);
            scan(all, 0, 0, 1, 0);
            for (int i = 0; i < n; ++i) scan({i}, 1, 63, 1, 0);
            break;
          case JpegScript::kNonInterleaved:
            for (int i = 0; i < n; ++i) scan({i}, 0, 63, 0, 0);
            break;
          case JpegScript::kSpectralOnly:
            for (int i = 0; i < n; ++i) scan({i}, 0, 0, 0, 0);
            for (int i = n - 1; i >= 0; --i) scan({i}, 1, 5, 0, 0), scan({i}, 6, 63, 0, 0);
            break;
        }
        if (!scans.empty()) {
          c.scan_info = scans.data();
          c.num_scans = static_cast<int>(scans.size());
        }
      },
      [&](unsigned y, std::uint8_t* row) { test_support::DetailedJpegRow(y, row, w, k.components); });
}

inline std::string Name(const JpegKind& k) {
  static const char* scripts[] = {"baseline", "progressive", "successive", "non-interleaved", "spectral"};
  return std::to_string(k.components) + "c " + (k.arithmetic ? "arith " : "huff ") +
         scripts[static_cast<int>(k.script)] + " rst" + std::to_string(k.restartRows) + " " + std::to_string(k.hSamp) +
         "x" + std::to_string(k.vSamp) + (k.optimize ? " opt" : "");
}

// Every colour type at every depth it allows, with and without a
// transparency chunk where the type takes one, each with a gamma chunk.
inline std::vector<PngKind> PngKinds(bool interlaced) {
  const std::vector<std::pair<int, std::vector<int>>> types = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<PngKind> kinds;
  for (const auto& [type, depths] : types)
    for (const int depth : depths)
      for (const bool trns : {false, true})
        if (!trns || type == 0 || type == 2 || type == 3) kinds.push_back({type, depth, interlaced, trns, true});
  return kinds;
}

// Grey and colour JPEGs (colour at 4:4:4, 4:2:0, 4:1:1 and 4:4:0) of both
// codings in every scan script, with and without a restart each row.
inline std::vector<JpegKind> JpegKinds() {
  std::vector<JpegKind> kinds;
  for (const int components : {1, 3})
    for (const bool arithmetic : {false, true})
      for (const JpegScript script : {JpegScript::kBaseline, JpegScript::kSimpleProgressive, JpegScript::kSuccessive,
                                      JpegScript::kNonInterleaved, JpegScript::kSpectralOnly})
        for (const int restartRows : {0, 1})
          for (const auto& [h, v] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {4, 1}, {1, 2}}) {
            if (components == 1 && h != 1) continue;
            kinds.push_back({components, arithmetic, script, restartRows, h, v, !arithmetic && restartRows == 0});
          }
  return kinds;
}

}  // namespace picture_kinds
