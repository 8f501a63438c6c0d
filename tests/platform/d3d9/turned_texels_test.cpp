// The turned rows' texel kernels on their own: every texel they return
// against the sampler's own addressing, and no read outside the texture,
// which sits against pages that cannot be read (AVX2 gathers escape the
// address sanitiser's checks).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <random>

#include "d3d9/raster_internal.h"

#if defined(__GNUC__) && defined(__x86_64__)
namespace {

using platform::d3d9::raster::i64;
using platform::d3d9::raster::TurnedRow;
using platform::d3d9::raster::u32;
using platform::d3d9::raster::u64;
namespace raster = platform::d3d9::raster;

// A texture of w x h texels `pitch` apart whose first texel starts a page
// or whose last one ends a page, with a page that cannot be read on each side.
class GuardedTexture {
 public:
  GuardedTexture(int w, int h, std::size_t pitch, bool atEnd, std::mt19937_64& rng) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t texels = pitch * static_cast<std::size_t>(h - 1) + static_cast<std::size_t>(w);
    const std::size_t bytes = texels * 4;
    data_ = (bytes + page_ - 1) / page_ * page_;
    void* base = mmap(nullptr, data_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + data_, page_, PROT_NONE);
    px_ = reinterpret_cast<u32*>(base_ + page_ + (atEnd ? data_ - bytes : 0));
    for (std::size_t i = 0; i < texels; ++i) px_[i] = static_cast<u32>(rng());
  }
  ~GuardedTexture() {
    if (base_) munmap(base_, data_ + 2 * page_);
  }
  GuardedTexture(const GuardedTexture&) = delete;
  GuardedTexture& operator=(const GuardedTexture&) = delete;
  const u32* px() const { return px_; }

 private:
  std::size_t page_ = 0, data_ = 0;
  char* base_ = nullptr;
  u32* px_ = nullptr;
};

// The sampler's addressing of a column (or row) of any size.
i64 Addressed(i64 x, int kind, int last) {
  const i64 size = static_cast<i64>(last) + 1;
  switch (kind) {
    case raster::kAxisWrapPow2:
    case raster::kAxisWrap: {
      const i64 m = x % size;
      return m < 0 ? m + size : m;
    }
    case raster::kAxisMirror: {
      const i64 p = 2 * size;
      i64 m = x % p;
      if (m < 0) m += p;
      return m < size ? m : p - 1 - m;
    }
    default: return x < 0 ? 0 : (x > last ? last : x);
  }
}

// Texel i of the row as the sampler finds it: the coordinates stepped
// modulo 2^64, the column the whole part, the filter's from 1/256 texel.
u32 Expected(const TurnedRow& r, bool linear, std::size_t i) {
  const i64 u = static_cast<i64>(static_cast<u64>(r.uw) + static_cast<u64>(r.duw) * i);
  const i64 v = static_cast<i64>(static_cast<u64>(r.vh) + static_cast<u64>(r.dvh) * i);
  auto at = [&](i64 x, i64 y) {
    return r.px[static_cast<std::size_t>(Addressed(y, r.kindV, r.hm)) * r.pitch +
                static_cast<std::size_t>(Addressed(x, r.kindU, r.wm))] |
           r.alphaOr;
  };
  if (!linear) return at(u >> 32, v >> 32);
  const i64 tu = (u >> 24) - 128, tv = (v >> 24) - 128, xa = tu >> 8, ya = tv >> 8;
  const int fx = static_cast<int>(tu & 255), fy = static_cast<int>(tv & 255);
  const u32 c00 = at(xa, ya), c10 = at(xa + 1, ya), c01 = at(xa, ya + 1), c11 = at(xa + 1, ya + 1);
  u32 out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const int top = static_cast<int>((c00 >> sh) & 255) * (256 - fx) + static_cast<int>((c10 >> sh) & 255) * fx;
    const int bot = static_cast<int>((c01 >> sh) & 255) * (256 - fx) + static_cast<int>((c11 >> sh) & 255) * fx;
    out |= static_cast<u32>((top * (256 - fy) + bot * fy + 32768) >> 16) << sh;
  }
  return out;
}

// Rows over textures of 1 to 8,192 texels a side, each axis clamped,
// wrapped or mirrored: coordinates near 0, a few periods out, near 2^22,
// 2^23 and 2^24 texels, anywhere in the 64-bit range and where its sums
// wrap; steps of none, of about a texel, of many texels and of up to 2^21
// texels a pixel (the lanes past a row's end then land anywhere); rows of
// 1 to 2,048 pixels. The kernels that take a row (AVX2 where the processor
// has it, SSE4.1) and the one-by-one road must return the sampler's texels
// and read nothing outside the texture.
TEST(TurnedTexels, MatchTheSamplerAndReadOnlyTheTexture) {
  const bool avx2 = __builtin_cpu_supports("avx2"), sse41 = __builtin_cpu_supports("sse4.1");
  std::mt19937_64 rng(9117);
  alignas(32) static u32 out[2048 + 8];
  int taken[2] = {};
  for (int round = 0; round < 1000; ++round) {
    auto side = [&]() -> int {
      switch (rng() % 6) {
        case 0: return 1 + static_cast<int>(rng() % 8);
        case 1: return 1 << (rng() % 14);
        case 2: return 1 + static_cast<int>(rng() % 300);
        case 3: return 8192 - static_cast<int>(rng() % 4);
        case 4: return 4095 + static_cast<int>(rng() % 3);
        default: return 1 + static_cast<int>(rng() % 8192);
      }
    };
    int w = side(), h = side();
    // Long and thin textures keep their long side; the area stays small.
    while (static_cast<i64>(w) * h > 65536) (w > h ? h : w) /= 2;
    const std::size_t pitch = static_cast<std::size_t>(w) + (rng() % 3 == 0 ? rng() % 5 : 0);
    GuardedTexture texture(w, h, pitch, rng() & 1, rng);
    ASSERT_NE(texture.px(), nullptr);
    auto kindOf = [&](int size) {
      const bool pow2 = (size & (size - 1)) == 0;
      switch (rng() % 4) {
        case 0: return static_cast<int>(raster::kAxisClamp);
        case 1: return static_cast<int>(raster::kAxisMirror);
        default: return static_cast<int>(pow2 ? raster::kAxisWrapPow2 : raster::kAxisWrap);
      }
    };
    for (int row = 0; row < 8; ++row) {
      auto coordinate = [&](int size) -> i64 {
        constexpr i64 kOne = static_cast<i64>(1) << 32;
        const i64 fraction = static_cast<i64>(rng() & 0xffffffffu), sign = rng() & 1 ? 1 : -1;
        switch (rng() % 7) {
          case 0: return static_cast<i64>(rng() % (16ull * static_cast<u64>(size) << 32)) - 8 * size * kOne;
          case 1: return sign * ((static_cast<i64>(1) << 22) - static_cast<i64>(rng() % 4096)) * kOne + fraction;
          case 2: return sign * ((static_cast<i64>(1) << 23) - static_cast<i64>(rng() % 4096)) * kOne + fraction;
          case 3: return sign * ((static_cast<i64>(1) << 24) - static_cast<i64>(rng() % 4096)) * kOne + fraction;
          case 4: return static_cast<i64>(rng()) >> (rng() % 40);
          case 5: {
            // Where the 64-bit sums wrap within a row.
            const i64 in = static_cast<i64>(rng() % (1ull << 42));
            return sign > 0 ? INT64_MAX - in : INT64_MIN + in;
          }
          default: {
            // A whole number of periods out, a texel either side of one.
            const i64 k = static_cast<i64>(rng() % 100000) - 50000;
            return k * size * kOne + static_cast<i64>(rng() % (3ull << 32)) - kOne;
          }
        }
      };
      auto step = [&]() -> i64 {
        constexpr i64 kOne = static_cast<i64>(1) << 32;
        switch (rng() % 5) {
          case 0: return 0;
          case 1: return static_cast<i64>(rng() % (4ull << 32)) - 2 * kOne;
          case 2: return static_cast<i64>(rng() % (64ull << 32)) - 32 * kOne;
          case 3: return static_cast<i64>(rng() >> 10) - (static_cast<i64>(1) << 53);
          default: return static_cast<i64>(rng() % (1ull << 30)) - (static_cast<i64>(1) << 29);
        }
      };
      TurnedRow r{texture.px(), pitch, w - 1, h - 1, kindOf(w), kindOf(h), 0, 0, 0, 0,
                  rng() & 1 ? 0xff000000u : 0u};
      r.uw = coordinate(w), r.vh = coordinate(h), r.duw = step(), r.dvh = step();
      const std::size_t n = 1 + static_cast<std::size_t>(rng() % (rng() % 4 ? 256 : 2048));
      for (const bool linear : {false, true}) {
        for (int road = 0; road < 3; ++road) {
          if ((road == 0 && !avx2) || (road == 1 && !sse41)) continue;
          bool took = true;
          if (road == 0)
            took = linear ? raster::TurnedTexelsAvx2<true>(out, n, r) : raster::TurnedTexelsAvx2<false>(out, n, r);
          else if (road == 1)
            took = linear ? raster::TurnedTexelsSse41<true>(out, n, r) : raster::TurnedTexelsSse41<false>(out, n, r);
          else if (linear)
            raster::TurnedTexelsAnywhere<true>(out, n, r);
          else
            raster::TurnedTexelsAnywhere<false>(out, n, r);
          if (!took) continue;
          if (road < 2) ++taken[road];
          for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], Expected(r, linear, i))
                << (road == 0 ? "AVX2" : road == 1 ? "SSE4.1" : "one by one") << (linear ? " bilinear" : " point")
                << ", texture " << w << "x" << h << " pitch " << pitch << ", kinds " << r.kindU << "/" << r.kindV
                << ", uw " << r.uw << " duw " << r.duw << " vh " << r.vh << " dvh " << r.dvh << ", n " << n
                << ", pixel " << i;
        }
      }
    }
  }
  // Most rows are the lanes' (the rest are rows they refuse).
  if (avx2) {
    EXPECT_GT(taken[0], 1000);
  }
  if (sse41) {
    EXPECT_GT(taken[1], 1000);
  }
}

// Rows far out on a wrapped axis, a power of two or not, or a mirrored one
// are moved by whole periods and taken by the lanes, whatever the other
// axis is: a texture scrolled far (its coordinates in the millions of
// texels) is not left to the one-by-one road.
TEST(TurnedTexels, RowsFarOutOnRepeatingAxesTakeTheLanes) {
  const bool avx2 = __builtin_cpu_supports("avx2"), sse41 = __builtin_cpu_supports("sse4.1");
  std::mt19937_64 rng(4096);
  GuardedTexture texture(256, 48, 256, false, rng);
  ASSERT_NE(texture.px(), nullptr);
  constexpr i64 kOne = static_cast<i64>(1) << 32;
  const struct {
    int kindU, kindV;
    i64 u, v;
  } rows[] = {
      {raster::kAxisWrapPow2, raster::kAxisMirror, 20000000 * kOne + 12345, 7 * kOne},
      {raster::kAxisWrapPow2, raster::kAxisWrap, -30000000 * kOne, 3 * kOne},
      {raster::kAxisWrapPow2, raster::kAxisClamp, 1000000000 * kOne, 5 * kOne},
      {raster::kAxisMirror, raster::kAxisWrap, 9000000 * kOne, -40000000 * kOne},
      {raster::kAxisClamp, raster::kAxisMirror, 100 * kOne, 25000000 * kOne},
  };
  alignas(32) static u32 out[264];
  for (const auto& row : rows) {
    const TurnedRow r{texture.px(), 256, 255, 47, row.kindU, row.kindV, row.u, kOne + 777, row.v, kOne / 3,
                      0xff000000u};
    for (const bool linear : {false, true}) {
      for (int road = 0; road < 2; ++road) {
        if ((road == 0 && !avx2) || (road == 1 && !sse41)) continue;
        const bool took = road == 0 ? (linear ? raster::TurnedTexelsAvx2<true>(out, 256, r)
                                              : raster::TurnedTexelsAvx2<false>(out, 256, r))
                                    : (linear ? raster::TurnedTexelsSse41<true>(out, 256, r)
                                              : raster::TurnedTexelsSse41<false>(out, 256, r));
        ASSERT_TRUE(took) << (road == 0 ? "AVX2" : "SSE4.1") << ", kinds " << row.kindU << "/" << row.kindV;
        for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(out[i], Expected(r, linear, i)) << "pixel " << i;
      }
    }
  }
}

}  // namespace
#endif
