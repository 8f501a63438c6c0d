// Small memory images for the kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "tarvo/image/memimg.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/kernel_state.h"

namespace fixtures {

// A memory image released when the test ends.
struct Img {
  // Value-initialised, so every field is zero until SetupMemImg fills it.
  MEMIMG m{};
  Img() = default;
  // Copying is deleted because the destructor releases m; two copies would release the same image
  // twice.
  Img(const Img&) = delete;
  Img& operator=(const Img&) = delete;
  ~Img() { ReleaseMemImg(&m); }
  MemImgStore* store() const { return m.store; }
  // Byte address of pixel (x, y): rows are pitch bytes apart, and the offsets are computed in 64
  // bits.
  uint8_t* at(int x, int y) const {
    return m.pixels + int64_t(y) * m.store->pitch + int64_t(x) * MemImgBytesPerPixel(m.store);
  }
  uint32_t get(int x, int y) const {
    uint32_t v = 0;
    // Only bytes-per-pixel bytes are copied into a zeroed word, so the rest of the word stays 0.
    std::memcpy(&v, at(x, y), MemImgBytesPerPixel(m.store));
    return v;
  }
  void set(int x, int y, uint32_t v) { std::memcpy(at(x, y), &v, MemImgBytesPerPixel(m.store)); }
  void fill(uint32_t v) {
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) set(x, y, v);
  }
  void setPalette(int index, uint32_t v) {
    const int size = m.store->formatKind == MemImgKind32 ? 4 : 2;
    std::memcpy(m.store->palette + index * size, &v, size);
    std::memcpy(m.store->palette2 + index * size, &v, size);
  }
};

inline void Setup(Img& img, int kind, int w, int h, int palettized = 0, int alpha = 0, uint32_t trans = 0,
                  int work = 0) {
  // ASSERT_EQ returns only from Setup on failure. fill(0) then gives every test a zero background
  // to count changes against.
  ASSERT_EQ(SetupMemImg(&img.m, w, h, -1, trans, kind, palettized, alpha, work, nullptr), 0);
  img.fill(0);
}

// Draw settings for a call: mode, parameter, bright colour and draw area.
inline void Settings(int mode, int p, uint32_t bright, IntRect area) {
  // The kernel calls in these tests take no mode or area of their own; each test sets these
  // globals before drawing.
  g_KernelDrawState.blendMode = mode;
  g_KernelDrawState.blendParam = p;
  g_KernelDrawState.brightColor = bright;
  g_KernelDrawState.drawArea = area;
}

// Builds the blend tables and sets the blend image border once per process; later calls do
// nothing.
inline void EnsureTables() {
  static bool built = false;
  if (!built) {
    BuildMemImgBlendTables();
    SetMemImgBlendImageBorder(0, 0);
    built = true;
  }
}

}  // namespace fixtures
