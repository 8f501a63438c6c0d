// Orvi's 3D sprites and font sprites on the software device: 1,000
// textured 32 x 32 3D sprites a frame (clear, DrawRect, flush, render) and
// 2,000 font-sprite characters a frame (Begin, DrawText, Flush, Render),
// each beside the same quads sent straight to the device from a vertex
// buffer with the same states. Counters: frames and pixels per second.
// Beside them, segmented draws (rings, cylinder walls, ribbons) none of
// whose segments can be kept: wholly outside the clip rectangle, at a depth
// the sorted store cannot take, or of a size that is not a number; the
// argument is the segment count, the time is one draw.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "orvi/core/posture.h"
#include "orvi/graphics/font.h"
#include "orvi/graphics/font_sprite.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/sprite_3d.h"
#include "orvi/graphics/texture.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "orvi_bench_start.h"

namespace {

// Forty lines of fifty characters make the 2,000 characters. The sprite positions are taken modulo
// (kWidth - kSprite) and (kHeight - kSprite) and then moved by kSprite / 2, so each 32 x 32 sprite
// stays inside the 640 x 480 screen.
constexpr int kWidth = 640, kHeight = 480, kSprite = 32, kSprites = 1000, kChars = 2000, kLine = 50;

// Built once by Get. It holds the engine objects, and copies of their vertices in bare vertex
// buffers. textPixels is the summed area of the glyph quads, which is the text frame's pixel
// count.
struct Scene {
  HWND window = nullptr;
  CTexture* texture = nullptr;
  CSprite3D* sprite = nullptr;
  IDirect3DVertexBuffer9* bare3D = nullptr;
  CFont* font = nullptr;
  CFontSprite2D* text = nullptr;
  IDirect3DVertexBuffer9* bareText = nullptr;
  std::string lines[kChars / kLine];
  double textPixels = 0;
};

// Makes a managed, write-only vertex buffer of the given size and copies an engine sprite's stored
// vertices into it. The bare-device benchmarks then draw exactly the vertices Orvi built.
IDirect3DVertexBuffer9* CopyOf(const unsigned char* store, std::uint32_t bytes, std::uint32_t fvf) {
  IDirect3DVertexBuffer9* vb = nullptr;
  Orvi3D::GetDevice()->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb, nullptr);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, store, bytes);
  vb->Unlock();
  return vb;
}

// The positions come from multiplying by 37 and 53, so the sprites spread over the screen. For
// example, i = 20 gives x = 740 % 608 + 16 = 148 and y = 1060 % 448 + 16 = 180. Every sprite
// samples the whole texture at depth 0.5.
void DrawSprites(Scene& s) {
  static const CPosture posture;
  RectF src{0, 0, kSprite, kSprite};
  for (int i = 0; i < kSprites; ++i) {
    float x = static_cast<float>((i * 37) % (kWidth - kSprite)) + kSprite / 2;
    float y = static_cast<float>((i * 53) % (kHeight - kSprite)) + kSprite / 2;
    s.sprite->DrawRect(posture, x, y, 0.5f, kSprite, kSprite, &src, 0xC0FFE0C0, 1);
  }
}

void DrawLines(Scene& s) {
  for (int i = 0; i < kChars / kLine; ++i) s.text->DrawText(s.lines[i].c_str(), (i * 7) % 40, (i * 11) % 460, 0.5f, 0xFFFFFFFF);
}

// The static lambda runs on the first call only, and every benchmark shares its result. The order
// matters: the engine and its managers start first, then the texture and render states are set,
// and then each sprite records one frame so that its store can be copied for the bare draws.
Scene& Get() {
  static Scene scene = [] {
    Scene s;
    s.window = StartOrviHeadless(kWidth, kHeight, "OrviDrawablesBench");
    OrviFont::Initialize();
    OrviSprite2D::Initialize();
    OrviSprite3D::Initialize();
    OrviFontSprite2D::Initialize();
    s.texture = OrviTexture::Create(kSprite, kSprite, 12);
    void* bits = nullptr;
    std::int32_t pitch = 0;
    s.texture->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr);
    for (int y = 0; y < kSprite; ++y)
      for (int x = 0; x < kSprite; ++x) {
        // Alpha ramps with x and y, so the alpha test keeps only part of each sprite. For example,
        // the texel at x = 3, y = 2 is alpha 32, red 24, green 16, blue 0x40.
        std::uint32_t a = static_cast<std::uint32_t>((x * 8 + y * 4) & 255);
        // Each row is reached through the locked pitch rather than through kSprite * 4, because
        // the pitch may be wider than the row.
        reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x] =
            a << 24 | static_cast<std::uint32_t>(x * 8) << 16 | static_cast<std::uint32_t>(y * 8) << 8 | 0x40u;
      }
    s.texture->Unlock();
    Orvi3D::SetBilinearFilter(false);
    Orvi3D::SetAlphaTest(true);
    Orvi3D::SetBlendMode(0);
    // A camera whose world units are screen pixels.
    D3DMATRIX view{}, proj{};
    view._11 = view._22 = view._33 = view._44 = 1.0f;
    // This is an orthographic projection in pixels. x = 0 maps to -1 and x = 640 to +1. y is
    // flipped, so y = 0 maps to +1 and y = 480 to -1.
    proj._11 = 2.0f / kWidth;
    proj._22 = -2.0f / kHeight;
    proj._33 = 1.0f;
    proj._41 = -1.0f;
    proj._42 = 1.0f;
    proj._44 = 1.0f;
    Orvi3D::GetDevice()->SetTransform(D3DTS_VIEW, &view);
    Orvi3D::GetDevice()->SetTransform(D3DTS_PROJECTION, &proj);

    // The capacity is six vertices per sprite, because each quad is two triangles. This matches
    // the kSprites * 2 triangles of BareDevice3D.
    s.sprite = OrviSprite3D::Create(kSprites * 6, 1);
    s.sprite->AttachTexture(0, s.texture);
    s.sprite->ClearBuffer();
    DrawSprites(s);
    // The byte count is the number of stored vertices times the stride. The store holds the one
    // frame that DrawSprites just recorded.
    s.bare3D = CopyOf(s.sprite->GetStore(), s.sprite->GetStoredCount() * s.sprite->GetStride(), s.sprite->GetFvf());

    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < kChars / kLine; ++i)
      for (int k = 0; k < kLine; ++k) s.lines[i] += alphabet[(i * 13 + k * 7) % alphabet.size()];
    // The font name is converted to CP932 before it is passed to the font.
    s.font = OrviFont::Create(platform::Utf8ToCp932("ＭＳ ゴシック").c_str(), 16, false, false);
    s.text = OrviFontSprite2D::GetManager()->Create(alphabet.c_str(), kChars * 6, s.font, 0, 0);
    s.text->Begin(0);
    DrawLines(s);
    CSprite2D* glyphs = s.text->GetSprite(0);
    s.bareText = CopyOf(glyphs->GetStore(), glyphs->GetStoredCount() * glyphs->GetStride(), glyphs->GetFvf());
    // Each glyph is a group of six vertices. Vertex 0 and vertex 2 are read as opposite corners,
    // and the product of their x and y spans is the glyph's area.
    for (std::uint32_t i = 0; i + 2 < glyphs->GetStoredCount(); i += 6) {
      Vertex2D a, c;
      std::memcpy(&a, glyphs->GetStore() + i * glyphs->GetStride(), 20);
      std::memcpy(&c, glyphs->GetStore() + (i + 2) * glyphs->GetStride(), 20);
      s.textPixels += static_cast<double>(c.x - a.x) * (c.y - a.y);
    }
    return s;
  }();
  return scene;
}

// kIsIterationInvariantRate multiplies the value by the iteration count and divides by the elapsed
// time. frames/s is therefore iterations per second, and Mpixel/s is the per-frame pixels times
// that rate.
void Counters(benchmark::State& state, double pixels) {
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Mpixel/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Each iteration is one whole Orvi frame: clear the sprite's buffer, record 1,000 rects, flush,
// render, all between StartScene and FinishScene.
void OrviSprites3D(benchmark::State& state) {
  Scene& s = Get();
  for (auto _ : state) {
    Orvi3D::StartScene();
    s.sprite->ClearBuffer();
    DrawSprites(s);
    s.sprite->FlushBuffer();
    s.sprite->Render();
    Orvi3D::FinishScene();
  }
  // The pixel count is the nominal sprite area, 1,000 * 32 * 32 = 1,024,000 per frame.
  Counters(state, static_cast<double>(kSprites) * kSprite * kSprite);
}

// Draws the same vertices with the same texture and states, but with no recording step. There is
// one DrawPrimitive of 2,000 triangles from the copied buffer under an identity world matrix.
void BareDevice3D(benchmark::State& state) {
  Scene& s = Get();
  IDirect3DDevice9* d = Orvi3D::GetDevice();
  D3DMATRIX world{};
  world._11 = world._22 = world._33 = world._44 = 1.0f;
  for (auto _ : state) {
    d->BeginScene();
    Orvi3D::UpdateVertexProcessing(0, 0);
    Orvi3D::SetTextureStage(0, s.texture);
    d->SetTransform(D3DTS_WORLD, &world);
    d->SetFVF(s.sprite->GetFvf());
    d->SetStreamSource(0, s.bare3D, 0, s.sprite->GetStride());
    d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kSprites * 2);
    d->EndScene();
  }
  Counters(state, static_cast<double>(kSprites) * kSprite * kSprite);
}

// Each iteration re-records all 40 lines into the font sprite, then flushes and renders them.
void OrviFontSprites(benchmark::State& state) {
  Scene& s = Get();
  for (auto _ : state) {
    Orvi3D::StartScene();
    s.text->Begin(0);
    DrawLines(s);
    s.text->Flush();
    s.text->Render();
    Orvi3D::FinishScene();
  }
  Counters(state, s.textPixels);
}

// Draws the recorded glyph quads (kChars * 2 = 4,000 triangles) straight from bareText, textured
// with atlas 0 of the font sprite.
void BareDeviceText(benchmark::State& state) {
  Scene& s = Get();
  IDirect3DDevice9* d = Orvi3D::GetDevice();
  CSprite2D* glyphs = s.text->GetSprite(0);
  for (auto _ : state) {
    d->BeginScene();
    Orvi3D::UpdateVertexProcessing(0, 0);
    Orvi3D::SetTextureStage(0, s.text->GetAtlasTexture(0));
    d->SetFVF(glyphs->GetFvf());
    d->SetStreamSource(0, s.bareText, 0, glyphs->GetStride());
    d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kChars * 2);
    d->EndScene();
  }
  Counters(state, s.textPixels);
}

// Sprites for the segmented draws, made once: plain, clipped to a corner
// the shapes never reach, clipped inside the ring's hole, sorted, and a 3D
// one.
struct Segmented {
  // Every sprite here has a capacity of 6,000. The benchmarks check that huge segment counts are
  // rejected or skipped cheaply, not whether they fit.
  CSprite2D* plain = nullptr;
  CSprite2D* clipped = nullptr;
  CSprite2D* holed = nullptr;
  CSprite2D* sorted = nullptr;
  CSprite3D* sprite3D = nullptr;
};

// Get is called first, so the engine and device exist before these sprites are created.
Segmented& GetSegmented() {
  static Segmented g = [] {
    Get();
    Segmented s;
    s.plain = OrviSprite2D::Create(6000, 1, false);
    s.clipped = OrviSprite2D::Create(6000, 1, false);
    // This 8 x 8 corner lies far outside a ring centred at (320, 240) whose radii are 50 to 100,
    // so no segment lands in it.
    const RECT corner{0, 0, 8, 8};
    s.clipped->SetClipRect(&corner);
    s.holed = OrviSprite2D::Create(6000, 1, false);
    // This 8 x 8 square at the centre lies inside the inner radius of 50. It is within the ring's
    // bounding square (220 to 420 across), but no segment reaches it.
    const RECT hole{316, 236, 324, 244};
    s.holed->SetClipRect(&hole);
    s.sorted = OrviSprite2D::Create(6000, 1, true);
    s.sprite3D = OrviSprite3D::Create(6000, 1);
    return s;
  }();
  return g;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// segments/s is the segment count times the draws per second, because every iteration draws the
// full count.
template <typename Draw>
void SegmentsKeptNothing(benchmark::State& state, Draw draw) {
  Segmented& g = GetSegmented();
  const auto segments = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) draw(g, segments);
  state.counters["segments/s"] =
      benchmark::Counter(static_cast<double>(segments), benchmark::Counter::kIsIterationInvariantRate);
}

void RingClippedAway(benchmark::State& state) {
  SegmentsKeptNothing(state, [](Segmented& g, std::int32_t n) {
    g.clipped->ClearBuffer();
    g.clipped->DrawRing(320, 240, 100, nullptr, 50, 100, 0xFFFFFFFF, 0xFFFFFFFF, n, 1.0f, 0);
  });
}

// The clip rectangle inside the ring's hole: the ring's square reaches it,
// its segments do not.
void RingClippedAroundItsHole(benchmark::State& state) {
  SegmentsKeptNothing(state, [](Segmented& g, std::int32_t n) {
    g.holed->ClearBuffer();
    g.holed->DrawRing(320, 240, 100, nullptr, 50, 100, 0xFFFFFFFF, 0xFFFFFFFF, n, 1.0f, 0);
  });
}

void CylinderClippedAway(benchmark::State& state) {
  SegmentsKeptNothing(state, [](Segmented& g, std::int32_t n) {
    g.clipped->ClearBuffer();
    g.clipped->DrawCylinderRotatedXYZ(320, 240, 1000, nullptr, 100, 50, 0xFFFFFFFF, n, 100, 200, 300, 1.0f, 0);
  });
}

// The third argument is -1000 here, where the other rings pass 100. That is the depth the sorted
// sprite cannot store.
void RingSortedOutOfRange(benchmark::State& state) {
  SegmentsKeptNothing(state, [](Segmented& g, std::int32_t n) {
    g.sorted->ClearBuffer();
    g.sorted->DrawRing(320, 240, -1000, nullptr, 50, 100, 0xFFFFFFFF, 0xFFFFFFFF, n, 1.0f, 0);
  });
}

// A NaN fifth argument is the size that is not a number, while everything else is the same as the
// ring draws.
void RingOfNaNRadius(benchmark::State& state) {
  SegmentsKeptNothing(state, [](Segmented& g, std::int32_t n) {
    g.plain->ClearBuffer();
    g.plain->DrawRing(320, 240, 100, nullptr, kNaN, 100, 0xFFFFFFFF, 0xFFFFFFFF, n, 1.0f, 0);
  });
}

// The same NaN size on the 3D sprite, drawn with a default posture.
void Ring3DOfNaNRadius(benchmark::State& state) {
  SegmentsKeptNothing(state, [](Segmented& g, std::int32_t n) {
    static const CPosture posture;
    g.sprite3D->ClearBuffer();
    g.sprite3D->DrawRing(posture, 0, 0, 0, nullptr, kNaN, 1, 0xFFFFFFFF, 0xFFFFFFFF, n, 1.0f, 0);
  });
}

// A ribbon's points are the caller's: its walk is one look per point.
void RibbonClippedAway(benchmark::State& state) {
  // x runs over 100 to 499 and y is 240, so every point misses the 8 x 8 corner clip. The arrays
  // are sized to the count, which is why this benchmark has no kMaxSegments run: six arrays of
  // 2^31 four-byte elements would need 48 GiB.
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> xs(n), ys(n, 240.0f), zs(n, 100.0f), ws(n, 4.0f);
  for (std::size_t i = 0; i < n; ++i) xs[i] = 100.0f + static_cast<float>(i % 400);
  const std::vector<std::int32_t> angles(n, 0);
  const std::vector<std::uint32_t> colors(n, 0xFFFFFFFF);
  SegmentsKeptNothing(state, [&](Segmented& g, std::int32_t count) {
    g.clipped->ClearBuffer();
    g.clipped->DrawRibbon(xs.data(), ys.data(), zs.data(), ws.data(), angles.data(), colors.data(), count,
                          nullptr);
  });
}

// This is 2,147,483,647, the largest count that the std::int32_t segment parameter can carry.
constexpr std::int64_t kMaxSegments = std::numeric_limits<std::int32_t>::max();

// Each segmented draw runs at 4,194,304 segments and at the int32 maximum. Each runs with the
// default iteration count.
BENCHMARK(RingClippedAway)->Arg(1 << 22)->Arg(kMaxSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(RingClippedAroundItsHole)->Arg(1 << 22)->Arg(kMaxSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(CylinderClippedAway)->Arg(1 << 22)->Arg(kMaxSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(RingSortedOutOfRange)->Arg(1 << 22)->Arg(kMaxSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(RingOfNaNRadius)->Arg(1 << 22)->Arg(kMaxSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(Ring3DOfNaNRadius)->Arg(1 << 22)->Arg(kMaxSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(RibbonClippedAway)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

BENCHMARK(OrviSprites3D)->Unit(benchmark::kMillisecond);
BENCHMARK(BareDevice3D)->Unit(benchmark::kMillisecond);
BENCHMARK(OrviFontSprites)->Unit(benchmark::kMillisecond);
BENCHMARK(BareDeviceText)->Unit(benchmark::kMillisecond);

}  // namespace

// The engine's program callbacks: the benchmark drives the engine itself.
bool UserInit() { return true; }
void UserMain(int, char**) {}
bool UserMessageProc(unsigned, WPARAM, LPARAM) { return false; }

BENCHMARK_MAIN();
