// Text drawn headless on each path with a 16-pixel font: a 40-character
// Japanese line from the glyph cache, the same number of glyph-sized
// sprites drawn with DrawGraphAt from one graph, and first drawings whose
// every glyph is new to the cache, beside FreeType's own load-and-render
// rate for the same characters. Items are glyphs.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cp932.h"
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
#include "tarvo/image/font_handles.h"
#include "tarvo/image/text_drawing.h"

namespace {

constexpr int kLineChars = 40;
constexpr int kFontSize = 16;

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND BenchWindow() {
  static HWND window = [] {
    platform::testing::UseHeadless();
    CoInitialize(nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "TarvoTextBench";
    RegisterClassExA(&wc);
    return CreateWindowExA(0, "TarvoTextBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  return window;
}

// The cached line: 40 characters of Japanese prose.
const std::string& CachedLine() {
  static const std::string line = SJIS("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじ");
  return line;
}

// Every first-level kanji (about 3000, more than the 1024 cells of a
// 16-pixel font's cache), so that walking through them in turn always meets
// characters the cache has dropped.
const std::vector<std::string>& KanjiPool() {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> out;
    for (int lead = 0x88; lead <= 0x98; ++lead)
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F || (lead == 0x88 && trail < 0x9F) || (lead == 0x98 && trail > 0x72)) continue;
        std::string c{static_cast<char>(lead), static_cast<char>(trail)};
        std::string utf8;
        if (platform::TryCp932ToUtf8(c, utf8)) out.push_back(c);
      }
    return out;
  }();
  return pool;
}

// The next 40 characters of the pool as one line.
std::string NextPoolLine(std::size_t* at) {
  const auto& pool = KanjiPool();
  std::string line;
  for (int i = 0; i < kLineChars; ++i) {
    line += pool[*at];
    *at = (*at + 1) % pool.size();
  }
  return line;
}

struct Session {
  int font = -1, sprite = -1;
  bool ok = false;

  explicit Session(bool hardware) {
    HWND window = BenchWindow();
    g_system.logOff = 1;
    g_graphics = GraphicsDeviceState{};
    g_graphics.screenBits = 32;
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
    font = CreateFontToHandle(nullptr, kFontSize, -1, 0, -1, -1, 0, -1, -1);
    // A glyph-sized sprite: a cell of the font with a ring drawn in it and
    // the transparent colour around it.
    const int side = font != -1 ? LookupFontRecord(font)->lineHeight : kFontSize;
    BasicImage image{};
    if (AllocBasicImageXRGB8(side, side, &image) == 0) {
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          int dx = 2 * x - side, dy = 2 * y - side, d = dx * dx + dy * dy;
          bool on = d < side * side && d > side * side / 3;
          WriteBasicImagePixel(&image, x, y, on ? 255 : 0, on ? 255 : 0, on ? 255 : 0, 255);
        }
      SetGraphCreateTransColor(0, 0, 0);
      sprite = MakeGraphFromImage(&image, nullptr);
      FreeBasicImage(&image);
    }
    ok = font != -1 && sprite != -1 && (g_graphics.hardware != 0) == hardware;
  }
  ~Session() {
    if (font != -1) DestroyFontHandle(font);
    if (sprite != -1) FreeGraphHandle(sprite);
    g_system.started = 0;
    EndGraphicsSystem();
    EnableVSyncWait(1);
  }
};

void Glyphs(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLineChars);
}

void BM_CachedText(benchmark::State& state) {
  Session s(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  const unsigned white = MakeScreenColor(255, 255, 255);
  DrawTextWithHandle(0, 0, CachedLine().c_str(), white, s.font, 0, 0);
  int row = 0;
  for (auto _ : state) {
    DrawTextWithHandle(0, (row++ * 17) % 460, CachedLine().c_str(), white, s.font, 0, 0);
    FlushVertexBatch();
  }
  Glyphs(state);
}

void BM_GlyphSprites(benchmark::State& state) {
  Session s(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  int row = 0;
  for (auto _ : state) {
    const int y = (row++ * 17) % 460;
    for (int i = 0; i < kLineChars; ++i) DrawGraphAt(i * kFontSize, y, s.sprite, 1);
    FlushVertexBatch();
  }
  Glyphs(state);
}

void BM_FirstDrawing(benchmark::State& state) {
  Session s(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  const unsigned white = MakeScreenColor(255, 255, 255);
  std::size_t at = 0;
  // One pass over the pool first, so every cell is in use when timing starts.
  for (std::size_t i = 0; i < KanjiPool().size() / kLineChars; ++i)
    DrawTextWithHandle(0, 0, NextPoolLine(&at).c_str(), white, s.font, 0, 0);
  std::vector<std::string> lines;
  for (int i = 0; i < 64; ++i) lines.push_back(NextPoolLine(&at));
  int row = 0;
  for (auto _ : state) {
    // The lines follow one another through the pool, so none is cached.
    state.PauseTiming();
    if (row % 64 == 0)
      for (std::string& l : lines) l = NextPoolLine(&at);
    state.ResumeTiming();
    DrawTextWithHandle(0, (row * 17) % 460, lines[row % 64].c_str(), white, s.font, 0, 0);
    ++row;
    FlushVertexBatch();
  }
  Glyphs(state);
}

// FreeType alone: FT_Load_Char and FT_Render_Glyph of the same characters
// in the face and size the font above uses, rendered in two levels as its
// plain glyphs are.
void BM_FreeTypeOwn(benchmark::State& state) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0 ||
      FT_New_Face(lib, "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 0, &face) != 0) {
    state.SkipWithError("no FreeType face");
    if (lib) FT_Done_FreeType(lib);
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, kFontSize);
  std::vector<char32_t> codes;
  for (const std::string& c : KanjiPool()) {
    std::string utf8;
    platform::TryCp932ToUtf8(c, utf8);
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    codes.push_back(static_cast<char32_t>((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F)));
  }
  std::size_t at = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLineChars; ++i) {
      FT_Load_Char(face, codes[at], FT_LOAD_TARGET_MONO);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      at = (at + 1) % codes.size();
    }
  }
  Glyphs(state);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

void Paths(benchmark::internal::Benchmark* b) {
  b->ArgName("direct3d")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_CachedText)->Apply(Paths);
BENCHMARK(BM_GlyphSprites)->Apply(Paths);
BENCHMARK(BM_FirstDrawing)->Apply(Paths);
BENCHMARK(BM_FreeTypeOwn)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
