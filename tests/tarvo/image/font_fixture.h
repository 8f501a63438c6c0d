// Fonts on either path against a fake GDI whose metrics and glyph bitmaps
// the test sets, so that the cache rules do not depend on a rasteriser.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../graphics/graphics_fixture.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/image/default_font.h"
#include "tarvo/image/font_handles.h"
#include "tarvo/image/text_drawing.h"

// A glyph of the fake: w x h values (0/1 for plain fonts' bitmaps, or 0-16;
// a 1-bit bitmap sets every value above 0).
struct FakeGlyph {
  int w = 0, h = 0;
  int originX = 0, originY = 0;  // gmptGlyphOrigin (y up from the baseline)
  int advance = 8;
  std::vector<int> values;
  bool fail = false;
};

struct FakeCreateCall {
  int height, weight;
  DWORD italic, charSet, quality, pitch;
  std::string face;  // "(null)" for a null face
};

struct FakeGdi {
  // Metrics: tmHeight is the height asked for, unless fixedHeight is set.
  int fixedHeight = 0;
  int ascentFromTop = 2;  // tmAscent = tmHeight - this
  int internalLeading = 0;
  int maxCharWidth = 14;
  int failCreates = 0;  // that many CreateFontA calls fail first
  bool failDc = false;
  std::map<UINT, FakeGlyph> glyphs;  // by GDI code (lead byte x 256 + trail)
  std::vector<FakeCreateCall> creates;
  std::map<UINT, int> fills;  // bitmap fills per code
  std::map<std::uintptr_t, int> fontHeights;
  int liveFonts = 0, liveDcs = 0;
  std::uintptr_t nextFont = 0x1000;
  std::map<std::uintptr_t, std::uintptr_t> selected;  // dc -> font

  static FakeGdi*& Current() {
    static FakeGdi* current = nullptr;
    return current;
  }
  static FontGdiFunctions Table();
  // A glyph of the fake that is a filled box.
  static FakeGlyph Box(int w, int h, int advance, int value = 1) {
    FakeGlyph g;
    g.w = w;
    g.h = h;
    g.originY = h;
    g.advance = advance;
    g.values.assign(static_cast<std::size_t>(w) * h, value);
    return g;
  }
};

class FontFixture : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    FakeGdi::Current() = &gdi_;
    g_fontGdi = FakeGdi::Table();
    g_graphics.screenBits = 32;
  }
  void TearDown() override {
    g_system.started = 0;
    GraphicsFixture::TearDown();
    g_fontGdi = PlatformFontGdiFunctions();
    FakeGdi::Current() = nullptr;
    EXPECT_EQ(gdi_.liveFonts, 0) << "GDI fonts left";
    EXPECT_EQ(gdi_.liveDcs, 0) << "DCs left";
  }
  bool StartDrawing() {
    if (!Start()) return false;
    g_system.started = 1;
    SetDrawTarget(BackScreen);
    ClearDrawTarget();
    return true;
  }
  // The draw target as 0x00RRGGBB pixels.
  std::vector<std::uint32_t> ReadTarget(int* width = nullptr, int* height = nullptr);
  FontRecord* Font(int h) { return LookupFontRecord(h); }

  FakeGdi gdi_;
};
