// Orvi's 2D drawing on the software device: 2,000 textured 32 x 32 sprites
// a frame with vertex colour, in each blend kind, through CSprite2D (clear,
// draw, flush, render), beside the same quads sent straight to the device
// from a vertex buffer with the same states, and once more on the device's
// generic span. Counters: pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/simple.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/texture.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "orvi_bench_start.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kSprite = 32, kSprites = 2000;

struct Scene {
  HWND window = nullptr;
  CTexture* texture = nullptr;
  CSprite2D* sprite = nullptr;
  IDirect3DVertexBuffer9* bare = nullptr;
};

Scene& Get() {
  static Scene scene = [] {
    Scene s;
    s.window = StartOrviHeadless(kWidth, kHeight, "OrviSpriteBench");
    OrviSprite2D::Initialize();
    s.texture = OrviTexture::Create(kSprite, kSprite, 12);
    void* bits = nullptr;
    std::int32_t pitch = 0;
    s.texture->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr);
    for (int y = 0; y < kSprite; ++y)
      for (int x = 0; x < kSprite; ++x) {
        std::uint32_t a = static_cast<std::uint32_t>((x * 8 + y * 4) & 255);
        reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x] =
            a << 24 | static_cast<std::uint32_t>(x * 8) << 16 | static_cast<std::uint32_t>(y * 8) << 8 | 0x40u;
      }
    s.texture->Unlock();
    s.sprite = OrviSprite2D::Create(kSprites * 6, 1, false);
    OrviSprite2D::AttachTexture(s.sprite, 0, s.texture);
    Orvi3D::SetBilinearFilter(false);
    Orvi3D::SetAlphaTest(true);
    // The same quads, as the sprite stores them, in a buffer of their own.
    RectF src{0, 0, kSprite, kSprite};
    OrviSprite2D::ClearBuffer(s.sprite);
    for (int i = 0; i < kSprites; ++i) {
      RectF dest{static_cast<float>((i * 37) % (kWidth - kSprite)), static_cast<float>((i * 53) % (kHeight - kSprite)),
                 kSprite, kSprite};
      OrviSprite2D::DrawRect(s.sprite, &dest, 1.0f, &src, 0xC0FFE0C0, 1);
    }
    std::uint32_t bytes = s.sprite->GetStoredCount() * s.sprite->GetStride();
    Orvi3D::GetDevice()->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, s.sprite->GetFvf(), D3DPOOL_MANAGED, &s.bare,
                                            nullptr);
    void* p = nullptr;
    s.bare->Lock(0, 0, &p, 0);
    std::memcpy(p, s.sprite->GetStore(), bytes);
    s.bare->Unlock();
    return s;
  }();
  return scene;
}

void OrviSprites(benchmark::State& state) {
  Scene& s = Get();
  Orvi3D::SetBlendMode(static_cast<BlendKind>(state.range(0)));
  RectF src{0, 0, kSprite, kSprite};
  for (auto _ : state) {
    Orvi3D::StartScene();
    OrviSprite2D::ClearBuffer(s.sprite);
    for (int i = 0; i < kSprites; ++i) {
      RectF dest{static_cast<float>((i * 37) % (kWidth - kSprite)), static_cast<float>((i * 53) % (kHeight - kSprite)),
                 kSprite, kSprite};
      OrviSprite2D::DrawRect(s.sprite, &dest, 1.0f, &src, 0xC0FFE0C0, 1);
    }
    OrviSprite2D::FlushBuffer(s.sprite);
    OrviSprite2D::Render(s.sprite);
    Orvi3D::FinishScene();
  }
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(kSprites) * kSprite * kSprite, benchmark::Counter::kIsIterationInvariantRate);
}

// Only the engine's side: clearing, building 2,000 quads and flushing them
// into the vertex buffer, without drawing.
void OrviSpritesBuildOnly(benchmark::State& state) {
  Scene& s = Get();
  RectF src{0, 0, kSprite, kSprite};
  for (auto _ : state) {
    OrviSprite2D::ClearBuffer(s.sprite);
    for (int i = 0; i < kSprites; ++i) {
      RectF dest{static_cast<float>((i * 37) % (kWidth - kSprite)), static_cast<float>((i * 53) % (kHeight - kSprite)),
                 kSprite, kSprite};
      OrviSprite2D::DrawRect(s.sprite, &dest, 1.0f, &src, 0xC0FFE0C0, 1);
    }
    OrviSprite2D::FlushBuffer(s.sprite);
  }
  state.counters["sprites/s"] = benchmark::Counter(kSprites, benchmark::Counter::kIsIterationInvariantRate);
}

void BareDevice(benchmark::State& state) {
  Scene& s = Get();
  Orvi3D::SetBlendMode(static_cast<BlendKind>(state.range(0)));
  IDirect3DDevice9* d = Orvi3D::GetDevice();
  for (auto _ : state) {
    d->BeginScene();
    Orvi3D::SetTextureStage(0, s.texture);
    d->SetFVF(s.sprite->GetFvf());
    d->SetStreamSource(0, s.bare, 0, s.sprite->GetStride());
    d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kSprites * 2);
    d->EndScene();
  }
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(kSprites) * kSprite * kSprite, benchmark::Counter::kIsIterationInvariantRate);
}

// The same quads on the device's generic span, for comparison.
void BareDeviceGenericSpan(benchmark::State& state) {
  platform::testing::SetD3D9FastPaths(false);
  BareDevice(state);
  platform::testing::SetD3D9FastPaths(true);
}

BENCHMARK(OrviSprites)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(OrviSpritesBuildOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BareDevice)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BareDeviceGenericSpan)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace

// The engine's program callbacks: the benchmark drives the engine itself.
bool UserInit() { return true; }
void UserMain(int, char**) {}
bool UserMessageProc(unsigned, WPARAM, LPARAM) { return false; }

BENCHMARK_MAIN();
