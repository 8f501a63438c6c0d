// Picture files for the tests (and benchmarks) of readers that size a picture from its
// header: small files whose headers state large pictures their data cannot
// hold (cut, padded with other chunks or segments, of stored deflate
// blocks, runs that stop short), honest files of any size, and a way to run
// a load in a child process and learn how far its address space grew.
// Header only; the including program links zlib and libjpeg.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE first.
#include <jpeglib.h>

#include "tests/support/jpeg_encode.h"

namespace stated_size {

using Bytes = std::vector<std::uint8_t>;

inline void Be32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}
inline void Le(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void PngChunk(Bytes& png, const char* type, const Bytes& data) {
  Be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t from = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

// A grey PNG of 8 bits stating `width` x `height`, whose IDAT data is
// `rows` (filtered row bytes) deflated whole (`stored`: in stored blocks),
// split over IDAT chunks of at most `chunk` bytes, with `padding` bytes of
// a private ancillary chunk (in chunks of at most 1 MB) before them.
inline Bytes Png(std::uint32_t width, std::uint32_t height, const Bytes& rows, bool stored, bool interlaced = false,
                 std::size_t padding = 0, std::size_t chunk = 1 << 20) {
  Bytes header;
  Be32(header, width), Be32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  Bytes z;
  if (stored) {
    z = {0x78, 0x01};
    for (std::size_t at = 0; at < rows.size() || at == 0;) {
      const std::size_t n = std::min<std::size_t>(rows.size() - at, 65535);
      z.push_back(at + n == rows.size() ? 1 : 0);
      z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                         static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
      z.insert(z.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
               rows.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      if (rows.empty()) break;
    }
    Be32(z, static_cast<std::uint32_t>(adler32(1, rows.data(), static_cast<uInt>(rows.size()))));
  } else {
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    z.resize(size);
    compress2(z.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
    z.resize(size);
  }
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngChunk(png, "IHDR", header);
  for (std::size_t left = padding; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 1 << 20);
    PngChunk(png, "prVt", Bytes(n, 'p'));
    left -= n;
  }
  for (std::size_t at = 0; at < z.size(); at += chunk)
    PngChunk(png, "IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(at),
                                z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), at + chunk))));
  PngChunk(png, "IEND", {});
  return png;
}

// The filtered rows of an honest grey picture (filter 0, a pattern).
inline Bytes GreyRows(std::uint32_t width, std::uint32_t height) {
  Bytes rows;
  rows.reserve(static_cast<std::size_t>(width + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) rows.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) >> 2));
  }
  return rows;
}

// The same picture's rows interlaced: the seven passes' rows in turn.
inline Bytes InterlacedGreyRows(std::uint32_t width, std::uint32_t height) {
  static constexpr std::uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes rows;
  for (const auto& p : kPass) {
    if (width <= p[0] || height <= p[1]) continue;
    for (std::uint32_t y = p[1]; y < height; y += p[3]) {
      rows.push_back(0);
      for (std::uint32_t x = p[0]; x < width; x += p[2]) rows.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) >> 2));
    }
  }
  return rows;
}

// A colour JPEG of `width` x `heldRows` with detail everywhere (every
// block costs bits) whose frame states `statedHeight` rows; `padding` bytes
// of application segments follow the start marker. The data ends after the
// held rows' scans, closed with an end marker: the rows past them are in no
// data. `components` 1 writes a grey picture, 4 a CMYK one.
inline Bytes Jpeg(int width, int heldRows, int statedHeight, bool arithmetic = false, bool progressive = false,
                  std::size_t padding = 0, int components = 3) {
  Bytes file = test_support::EncodeJpeg(
      width, heldRows, components,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 90, TRUE);
        c.arith_code = arithmetic ? TRUE : FALSE;
        if (progressive) jpeg_simple_progression(&c);
      },
      [&](unsigned y, std::uint8_t* row) { test_support::DetailedJpegRow(y, row, width, components); });
  for (std::size_t i = 2; i + 8 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] >= 0xC0 && file[i + 1] <= 0xCB && file[i + 1] != 0xC4 &&
        file[i + 1] != 0xC8) {  // the frame: height, then width, high byte first
      file[i + 5] = static_cast<std::uint8_t>(statedHeight >> 8);
      file[i + 6] = static_cast<std::uint8_t>(statedHeight);
      break;
    }
  Bytes app;
  for (std::size_t left = padding; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 65533);
    app.insert(app.end(), {0xFF, 0xEF, static_cast<std::uint8_t>((n + 2) >> 8), static_cast<std::uint8_t>(n + 2)});
    app.insert(app.end(), n, 'p');
    left -= n;
  }
  file.insert(file.begin() + 2, app.begin(), app.end());
  return file;
}

// A run-length TGA of 24 bits stating `width` x `height` whose runs (each of
// 128 pixels) make `heldPixels` of them.
inline Bytes Tga(std::uint32_t width, std::uint32_t height, std::uint64_t heldPixels) {
  Bytes b(18, 0);
  b[2] = 10, b[16] = 24, b[17] = 0x20;
  Le(b, 12, width, 2), Le(b, 14, height, 2);
  for (std::uint64_t made = 0; made < heldPixels;) {
    const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(heldPixels - made, 128));
    b.insert(b.end(), {static_cast<std::uint8_t>(0x80 | (n - 1)), static_cast<std::uint8_t>(made), 0x40, 0x80});
    made += n;
  }
  return b;
}

// A BMP of 24 bits stating `width` x `height` with `held` bytes of rows.
inline Bytes Bmp(std::uint32_t width, std::uint32_t height, std::size_t held) {
  Bytes b(54 + held, 0x33);
  std::fill(b.begin(), b.begin() + 54, 0);
  b[0] = 'B', b[1] = 'M';
  Le(b, 2, static_cast<std::uint32_t>(b.size()), 4), Le(b, 10, 54, 4), Le(b, 14, 40, 4);
  Le(b, 18, width, 4), Le(b, 22, height, 4), Le(b, 26, 1, 2), Le(b, 28, 24, 2);
  return b;
}

// A run-length BMP of 8 bits stating `width` x `height` whose runs fill
// `heldRows` rows and then stop, without an end code.
inline Bytes BmpRle8(std::uint32_t width, std::uint32_t height, std::uint32_t heldRows) {
  Bytes b(54 + 1024, 0);
  b[0] = 'B', b[1] = 'M';
  Le(b, 10, static_cast<std::uint32_t>(b.size()), 4), Le(b, 14, 40, 4);
  Le(b, 18, width, 4), Le(b, 22, height, 4), Le(b, 26, 1, 2), Le(b, 28, 8, 2), Le(b, 30, 1, 4);
  for (std::uint32_t y = 0; y < heldRows; ++y) {
    for (std::uint32_t x = 0; x < width; x += 255) b.insert(b.end(), {static_cast<std::uint8_t>(std::min(255u, width - x)), 7});
    b.insert(b.end(), {0, 0});
  }
  Le(b, 2, static_cast<std::uint32_t>(b.size()), 4);
  return b;
}

// A DDS of 32-bit pixels stating `width` x `height` with `held` bytes of them.
inline Bytes Dds(std::uint32_t width, std::uint32_t height, std::size_t held) {
  Bytes b(128 + held, 0x44);
  std::fill(b.begin(), b.begin() + 128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  Le(b, 4, 124, 4), Le(b, 8, 0x1007, 4), Le(b, 12, height, 4), Le(b, 16, width, 4);
  Le(b, 76, 32, 4), Le(b, 80, 0x41, 4), Le(b, 88, 32, 4);
  Le(b, 92, 0xFF0000, 4), Le(b, 96, 0xFF00, 4), Le(b, 100, 0xFF, 4), Le(b, 104, 0xFF000000u, 4);
  Le(b, 108, 0x1000, 4);
  return b;
}

// What one load in a child process did: its result, how far the address
// space's peak grew past where the load began, and its CPU time.
struct ChildLoad {
  int result = -999;
  long long peakGrowth = -1;  // bytes
  double cpuSeconds = 0;
};

inline long long VmPeakBytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmPeak:", 7) == 0) kb = std::atoll(line + 7);
  std::fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

// Runs `load` (a small int result) in a child process, which starts with
// its address space's peak where the parent stands. Ends a child that
// takes more than a minute.
inline ChildLoad LoadInChild(const std::function<int()>& load) {
  ChildLoad out;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return out;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    alarm(60);
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    const long long before = VmPeakBytes();
    ChildLoad done;
    done.result = load();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    done.peakGrowth = VmPeakBytes() - before;
    done.cpuSeconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    const ssize_t wrote = write(pipeEnds[1], &done, sizeof done);
    _exit(wrote == static_cast<ssize_t>(sizeof done) ? 0 : 1);
  }
  close(pipeEnds[1]);
  if (child > 0) {
    ChildLoad got;
    if (read(pipeEnds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) out = got;
    int status = 0;
    waitpid(child, &status, 0);
  }
  close(pipeEnds[0]);
  return out;
}

}  // namespace stated_size
