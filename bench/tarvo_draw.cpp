// Whole Tarvo frames drawn headless on each path: a full-screen background
// and 100 sprites with the transparent colour, then FlipScreen; the same
// frame with blend modes, bright colour and turned sprites mixed in; and
// FlipScreen alone. Frames per second are reported as "fps". The vertical
// blank wait is off, so the figures are the drawing cost alone. The two
// frame benchmarks also split each frame's cost in microseconds: "draw_us"
// for the drawing calls (with any batches they hand to the Direct3D device
// on the way), "device_us" for the last batch handed to the device, and
// "flip_us" for FlipScreen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/image/basic_image.h"

namespace {

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND BenchWindow() {
  static HWND window = [] {
    platform::testing::UseHeadless();
    CoInitialize(nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "TarvoDrawBench";
    RegisterClassExA(&wc);
    return CreateWindowExA(0, "TarvoDrawBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  return window;
}

template <typename F>
int MakePicture(int w, int h, F colour) {
  BasicImage image{};
  if (AllocBasicImageXRGB8(w, h, &image) != 0) return -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = colour(x, y);
      WriteBasicImagePixel(&image, x, y, (c >> 16) & 255, (c >> 8) & 255, c & 255, 255);
    }
  int handle = MakeGraphFromImage(&image, nullptr);
  FreeBasicImage(&image);
  return handle;
}

// Graphics on one path for the length of a benchmark, with its pictures.
struct Session {
  int background = -1, sheet = -1;
  bool ok = false;

  explicit Session(bool hardware) {
    HWND window = BenchWindow();
    g_system.logOff = 1;
    g_graphics = GraphicsDeviceState{};
    g_system.windowed = 1;
    g_system.mainWindow = window;
    g_system.active = 1;
    g_system.minimized = 0;
    g_system.started = 0;
    g_system.initialising = 0;
    EnableVSyncWait(0);
    SetHardwareRenderFlag(hardware ? 1 : 0);
    if (StartGraphicsSystem() != 0) return;
    g_system.started = 1;
    SetDrawTarget(BackScreen);
    background = MakePicture(640, 480, [](int x, int y) {
      return static_cast<std::uint32_t>((x * 255 / 639) << 16 | (y * 255 / 479) << 8 | ((x + y) & 255));
    });
    SetGraphCreateTransColor(255, 0, 255);
    sheet = MakePicture(128, 32, [](int x, int y) {
      int cx = x % 32 - 16, cy = y - 16;
      if (cx * cx + cy * cy > 15 * 15) return 0xFF00FFu;
      return static_cast<std::uint32_t>(0x402010 * (x / 32 + 1) ^ (x * 5 & 63) << 8 ^ (y * 7 & 63));
    });
    SetGraphCreateTransColor(0, 0, 0);
    ok = background != -1 && sheet != -1 && (g_graphics.hardware != 0) == hardware;
  }
  ~Session() {
    if (background != -1) FreeGraphHandle(background);
    if (sheet != -1) FreeGraphHandle(sheet);
    g_system.started = 0;
    EndGraphicsSystem();
    EnableVSyncWait(1);
  }

  // The background and 100 sprites (parts of the sheet) spread over the screen.
  void PlainFrame(int frame) {
    DrawGraphAt(0, 0, background, 0);
    for (int i = 0; i < 100; ++i) {
      int x = (i * 61 + frame * 3) % 620 - 10, y = (i * 37 + frame) % 470 - 10;
      DrawGraphPart(x, y, 32 * (i % 4), 0, 32, 32, sheet, 1, 0);
    }
  }
  // The same with every fifth sprite in a blend mode, bright colour on some
  // and four turned sprites.
  void MixedFrame(int frame) {
    static const int modes[] = {kBlendAlpha, kBlendAdd, kBlendSubtract, kBlendMultiply};
    DrawGraphAt(0, 0, background, 0);
    for (int i = 0; i < 100; ++i) {
      int x = (i * 61 + frame * 3) % 620 - 10, y = (i * 37 + frame) % 470 - 10;
      if (i % 5 == 0) ChangeBlendMode(modes[(i / 5) % 4], 160);
      if (i % 7 == 0) SetBrightColor(255, 160, 96);
      DrawGraphPart(x, y, 32 * (i % 4), 0, 32, 32, sheet, 1, 0);
      if (i % 5 == 0) ChangeBlendMode(kBlendNone, 0);
      if (i % 7 == 0) SetBrightColor(255, 255, 255);
    }
    for (int i = 0; i < 4; ++i) {
      double a = 0.1 * frame + i * 1.5707963267948966;
      float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
      float cx = 160.0f + 100.0f * i, cy = 240.0f;
      auto px = [&](float u, float v) { return cx + u * c - v * s; };
      auto py = [&](float u, float v) { return cy + u * s + v * c; };
      DrawGraphQuad(px(-64, -16), py(-64, -16), px(64, -16), py(64, -16), px(64, 16), py(64, 16), px(-64, 16),
                    py(-64, 16), sheet, 1);
    }
  }
};

void Report(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Runs frames of `draw` and FlipScreen, timing the three steps of each.
template <class Draw>
void SplitFrames(benchmark::State& state, Draw draw) {
  using Clock = std::chrono::steady_clock;
  Clock::duration drawing{}, device{}, flip{};
  int frame = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    draw(frame++);
    const Clock::time_point t1 = Clock::now();
    FlushVertexBatch();
    const Clock::time_point t2 = Clock::now();
    FlipScreen();
    const Clock::time_point t3 = Clock::now();
    drawing += t1 - t0;
    device += t2 - t1;
    flip += t3 - t2;
  }
  Report(state);
  const auto perFrame = [&](Clock::duration d) {
    return benchmark::Counter(std::chrono::duration<double, std::micro>(d).count(), benchmark::Counter::kAvgIterations);
  };
  state.counters["draw_us"] = perFrame(drawing);
  state.counters["device_us"] = perFrame(device);
  state.counters["flip_us"] = perFrame(flip);
}

void BM_Frame(benchmark::State& state) {
  Session s(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  SplitFrames(state, [&](int frame) { s.PlainFrame(frame); });
}

void BM_MixedFrame(benchmark::State& state) {
  Session s(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  SplitFrames(state, [&](int frame) { s.MixedFrame(frame); });
}

void BM_FlipScreen(benchmark::State& state) {
  Session s(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  s.PlainFrame(0);
  FlipScreen();
  for (auto _ : state) FlipScreen();
  Report(state);
}

void Paths(benchmark::internal::Benchmark* b) {
  b->ArgName("direct3d")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Frame)->Apply(Paths);
BENCHMARK(BM_MixedFrame)->Apply(Paths);
BENCHMARK(BM_FlipScreen)->Apply(Paths);

BENCHMARK_MAIN();
