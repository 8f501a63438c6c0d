// Font handles, the glyph cache and the font system on both paths, against
// the fake GDI of font_fixture.h.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "font_fixture.h"
#include "platform/cp932.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/vertex_batch.h"

namespace {

// level(x) of a cache texture format: alpha x - 1 in a 4-bit field, white.
std::uint32_t Level(const ColorFormat& cf, int x) {
  const std::uint32_t white = cf.redMask | cf.greenMask | cf.blueMask;
  if (x == 0) return white;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) << (cf.alphaWidth + cf.alphaShift - 4)) - 1) |
         white;
}

class FontHandles : public FontFixture {
 protected:
  int Make(const char* face = nullptr, int size = -1, int type = -1, int edge = -1) {
    return CreateFontToHandle(face, size, -1, type, -1, edge, 0, -1, -1);
  }
  // Renders the characters of a text into the font's cache.
  void Cache(int font, const char* text) { ASSERT_EQ(CacheTextGlyphs(text, -1, font, nullptr, nullptr), 0); }
  const GlyphSlot* SlotOf(int font, int code) {
    const GlyphLookupEntry& e = Font(font)->lookup[code];
    return e.inUse ? e.slot : nullptr;
  }
  // A cache pixel of the cell that holds `code`, relative to the glyph
  // origin of the cell; layer 1 is the edge layer of the texture cache.
  std::uint32_t CachePixel(int font, int code, int x, int y, int layer = 0) {
    FontRecord* f = Font(font);
    const GlyphSlot* s = SlotOf(font, code);
    if (!s) return 0xDEADBEEF;
    int cx = 0, cy = 0;
    FontCellCorner(f, s->cell, &cx, &cy);
    if (f->textureCache) {
      cx += 1 + x + layer * f->cacheWidth;
      cy += 1 + y;
      const BasicImage& im = f->cacheImage;
      std::uint32_t v = 0;
      std::memcpy(&v, im.pixels + cy * im.pitch + cx * im.format.bytesPerPixel, im.format.bytesPerPixel);
      return v;
    }
    cx += x;
    cy += y;
    if (f->memBits == 1) return (f->memPixels[cy * f->memPitch + cx / 8] >> (7 - cx % 8)) & 1;
    return f->memPixels[cy * f->memPitch + cx];
  }
};

TEST_P(FontHandles, DefaultsGoToTheGdiAndComeBackFromQuery) {
  ASSERT_TRUE(Start());
  gdi_.creates.clear();
  int h = Make();
  ASSERT_NE(h, -1);
  ASSERT_EQ(gdi_.creates.size(), 1u);
  const FakeCreateCall& c = gdi_.creates[0];
  EXPECT_EQ(c.height, 16);
  EXPECT_EQ(c.weight, 600);
  EXPECT_EQ(c.italic, 0u);
  EXPECT_EQ(c.quality, static_cast<DWORD>(NONANTIALIASED_QUALITY));
  EXPECT_EQ(c.pitch, static_cast<DWORD>(FIXED_PITCH));
  EXPECT_EQ(c.face, SJIS("ＭＳ ゴシック"));
  EXPECT_EQ(c.charSet, static_cast<DWORD>(FontCharSetToGdi(g_system.charSet)));
  char face[256] = "x";
  int size = 0, thickness = 0;
  EXPECT_EQ(QueryFontSettings(face, &size, &thickness, h), 0);
  EXPECT_STREQ(face, "");
  EXPECT_EQ(size, 16);
  EXPECT_EQ(thickness, 6);
  EXPECT_EQ(Font(h)->textureCache, Hardware() ? 1 : 0);
  EXPECT_EQ(DestroyFontHandle(h), 0);
}

TEST_P(FontHandles, CreateFontFallsBackInItsOrder) {
  ASSERT_TRUE(Start());
  struct Case {
    const char* face;
    int fails;
    std::vector<std::string> faces;
    std::vector<DWORD> sets;
    bool made;
  };
  const std::string gothic = SJIS("ＭＳ ゴシック");
  const Case cases[] = {
      {"Given", 2, {"Given", "Given", "Given"}, {128, 1, 128}, true},
      {"Given", 3, {"Given", "Given", "Given"}, {128, 1, 128}, false},
      {nullptr, 2, {gothic, gothic, "(null)"}, {128, 1, 1}, true},
      {nullptr, 3, {gothic, gothic, "(null)"}, {128, 1, 1}, false},
  };
  for (const Case& c : cases) {
    gdi_.creates.clear();
    gdi_.failCreates = c.fails;
    int h = CreateFontToHandle(c.face, 20, 4, 0, 1, -1, 1, -1, -1);
    EXPECT_EQ(h != -1, c.made) << (c.face ? c.face : "null");
    ASSERT_EQ(gdi_.creates.size(), c.faces.size());
    for (std::size_t i = 0; i < c.faces.size(); ++i) {
      EXPECT_EQ(gdi_.creates[i].face, c.faces[i]);
      EXPECT_EQ(gdi_.creates[i].charSet, c.sets[i]);
      // Italic only goes with the font's own char set for the built-in face.
      EXPECT_EQ(gdi_.creates[i].italic, (c.face || i == 0) ? 1u : 0u);
    }
    if (h != -1) DestroyFontHandle(h);
  }
  const std::string log = Log();
  EXPECT_NE(log.find(std::string("T:") + SJIS("指定のフォントの作成に失敗しました") + "\r\n"), std::string::npos);
  EXPECT_NE(log.find(std::string("T:") + SJIS("フォントの作成に失敗しました") + "\r\n"), std::string::npos) << log;
}

TEST_P(FontHandles, EdgeAndAntiAliasSettleTheFontType) {
  ASSERT_TRUE(Start());
  struct Case {
    int type, edge, depth, expected;
  };
  const Case cases[] = {{0, 2, 32, 1}, {0, 1, 32, 0}, {2, 1, 32, 2}, {2, 3, 32, 3}, {2, 1, 8, 0}, {3, 1, 8, 1}};
  for (const Case& c : cases) {
    g_graphics.screenBits = c.depth;
    int h = Make(nullptr, 16, c.type, c.edge);
    g_graphics.screenBits = 32;
    ASSERT_NE(h, -1);
    EXPECT_EQ(Font(h)->fontType, c.expected) << c.type << " " << c.edge << " " << c.depth;
    DestroyFontHandle(h);
  }
}

// Check ids of fonts made without a fixed one count up and wrap from 2047
// to 0; a fixed check id does not move the count.
TEST_P(FontHandles, CheckIdsWrapFrom2047ToZero) {
  ASSERT_TRUE(Start());
  g_fontSystem.nextCheckId = 2046;
  const int a = Make(), b = Make();
  const int fixed = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, -1, 5);
  const int c = Make();
  EXPECT_EQ(HandleCheckId(a), 2046);
  EXPECT_EQ(HandleCheckId(b), 2047);
  EXPECT_EQ(HandleCheckId(fixed), 5);
  EXPECT_EQ(HandleCheckId(c), 0);
  EXPECT_EQ(g_fontSystem.nextCheckId, 1);
  for (int h : {a, b, fixed, c}) {
    EXPECT_EQ(IsFontHandle(h), 1);
    EXPECT_EQ(DestroyFontHandle(h), 0);
  }
}

// The cell of an edged font holds the widest glyph and its outline: an
// edge whose cell no glyph cache can hold refuses the font, however near
// the int range it lies, and the table slot stays free.
TEST_P(FontHandles, EdgesWhoseCellNoCacheHoldsAreRefused) {
  ASSERT_TRUE(Start());
  // The fake's widest glyph is 14: 14 + 2 + 2 x 1016 = 2048 fits exactly.
  const int fits = (kMaxFontCellSize - 2 - 14) / 2;
  for (int edge : {fits + 1, fits + 2, 1 << 20, INT_MAX / 2, INT_MAX - 1, INT_MAX}) {
    const std::string before = Log();
    const int h = CreateFontToHandle(nullptr, 16, -1, 3, -1, edge, 0, -1, -1);
    EXPECT_EQ(h, -1) << edge;
    if (h != -1) {
      // Drawing with it would spin through a wrapped cell's outline loops.
      DestroyFontHandle(h);
      continue;
    }
    EXPECT_EQ(Log(), before + "T:" + SJIS("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle") +
                         "\r\n")
        << edge;
  }
  for (int i = 1; i < kFontTableSize; ++i) EXPECT_EQ(g_fontSystem.table[i], nullptr) << i;
  // A wide edge that fits still makes a font whose cell holds it.
  const int h = CreateFontToHandle(nullptr, 16, -1, 1, -1, 40, 0, -1, -1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Font(h)->cellSize, 96);  // 14 + 2 + 80 = 96; line 16 + 80
  EXPECT_EQ(Font(h)->lineHeight, 96);
  DestroyFontHandle(h);
}

// Thicknesses and sizes at the ends of the int range: the weight (100 a
// step of thickness) and the height made up for the leading stay at the
// ends of the range instead of wrapping round it.
TEST_P(FontHandles, ThicknessAndSizeAtTheEndsOfTheIntRangeSaturate) {
  ASSERT_TRUE(Start());
  const struct {
    int thickness, weight;
  } weights[] = {{INT_MAX, INT_MAX},
                 {INT_MAX / 100 + 1, INT_MAX},
                 {INT_MAX / 100, INT_MAX / 100 * 100},
                 {INT_MIN, INT_MIN},
                 {INT_MIN / 100 - 1, INT_MIN},
                 {9, 900}};
  for (const auto& w : weights) {
    gdi_.creates.clear();
    const int h = CreateFontToHandle(nullptr, 16, w.thickness, 0, -1, -1, 0, -1, -1);
    ASSERT_NE(h, -1) << w.thickness;
    ASSERT_FALSE(gdi_.creates.empty());
    EXPECT_EQ(gdi_.creates[0].weight, w.weight) << w.thickness;
    DestroyFontHandle(h);
  }
  // A leading makes the second font taller by the share it takes: a size
  // near the top of the range asks for the largest height there is.
  gdi_.internalLeading = 4;
  for (int size : {INT_MAX, INT_MAX - 1, INT_MIN, INT_MIN + 1}) {
    gdi_.creates.clear();
    const int h = CreateFontToHandle(nullptr, size, -1, 0, -1, -1, 0, -1, -1);
    if (h != -1) DestroyFontHandle(h);
    ASSERT_FALSE(gdi_.creates.empty()) << size;
    if (size > 0) {
      ASSERT_EQ(gdi_.creates.size(), 2u) << size;
      EXPECT_EQ(gdi_.creates[1].height, INT_MAX) << size;
    }
  }
  // An ordinary size grows by its leading as before: 16 / (1 - 4 / 16).
  gdi_.creates.clear();
  const int h = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(gdi_.creates.size(), 2u);
  EXPECT_EQ(gdi_.creates[1].height, 21);
  DestroyFontHandle(h);
}

TEST_P(FontHandles, FortyFontsAtMostAndFixedSlotsMustBeFree) {
  ASSERT_TRUE(Start());
  std::vector<int> made;
  while (made.size() < static_cast<std::size_t>(kFontTableSize)) {
    int h = Make();
    if (h == -1) break;
    made.push_back(h);
  }
  // The default font holds one slot already.
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kFontTableSize - 1));
  const std::string before = Log();
  EXPECT_EQ(Make(), -1);
  EXPECT_EQ(Log(), before + "T:" + SJIS("作成できるフォントハンドル数 40 の限界を超えました") + "\r\n");
  DestroyFontHandle(made[5]);
  const std::string before2 = Log();
  EXPECT_EQ(CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, 7, -1), -1);
  EXPECT_EQ(CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, 40, -1), -1);
  EXPECT_EQ(CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, -2, -1), -1);
  EXPECT_EQ(Log(), before2);
  int fixed = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, HandleIndex(made[5]), 100);
  EXPECT_EQ(fixed, MakeObjectHandle(HandleIndex(made[5]), 100, HANDLE_FONT));
  made[5] = fixed;
  for (int h : made) EXPECT_EQ(DestroyFontHandle(h), 0);
}

TEST_P(FontHandles, LeadingMakesTheFontAgainTaller) {
  ASSERT_TRUE(Start());
  gdi_.internalLeading = 2;
  gdi_.creates.clear();
  int h = Make(nullptr, 16);
  ASSERT_NE(h, -1);
  ASSERT_EQ(gdi_.creates.size(), 2u);
  EXPECT_EQ(gdi_.creates[0].height, 16);
  EXPECT_EQ(gdi_.creates[1].height, 18);  // 16 / (1 - 2/16) = 18.29
  EXPECT_EQ(Font(h)->heightAdjust, 2);
  EXPECT_EQ(Font(h)->lineHeight, 18);
  DestroyFontHandle(h);
  // A leading of the whole height has nothing to scale by.
  gdi_.internalLeading = 16;
  gdi_.creates.clear();
  h = Make(nullptr, 16);
  ASSERT_NE(h, -1);
  EXPECT_EQ(gdi_.creates.size(), 1u);
  EXPECT_EQ(Font(h)->heightAdjust, 0);
  DestroyFontHandle(h);
}

TEST_P(FontHandles, CacheSizesFollowTheCellSize) {
  ASSERT_TRUE(Start());
  struct Case {
    int cell, width, height, textureSlots, memorySlots;
  };
  const Case cases[] = {{8, 512, 512, 2024, 2024}, {16, 512, 512, 1024, 1280}, {24, 512, 512, 441, 568},
                        {32, 512, 512, 256, 320}, {64, 512, 512, 64, 80},     {200, 1024, 512, 10, 20},
                        {300, 2048, 1024, 18, 20}};
  for (const Case& c : cases) {
    // The line height sets the cell when it is not narrower than the
    // widest character (+ 2, rounded up to 8).
    gdi_.maxCharWidth = 6;
    gdi_.fixedHeight = c.cell;
    int h = Make(nullptr, c.cell);
    ASSERT_NE(h, -1) << c.cell;
    FontRecord* f = Font(h);
    EXPECT_EQ(f->cellSize, c.cell);
    if (Hardware()) {
      EXPECT_EQ(f->slotCount, c.textureSlots) << c.cell;
      EXPECT_EQ(f->cellsPerColumn, f->cacheHeight / c.cell);
      int gw = 0, gh = 0;
      GetGraphExtent(f->cacheGraph, &gw, &gh);
      // The texture: 512 x 512 grown until 10 cells fit.
      EXPECT_EQ(gw, c.width) << c.cell;
      EXPECT_EQ(gh, c.height) << c.cell;
    } else {
      EXPECT_EQ(f->slotCount, c.memorySlots) << c.cell;
      EXPECT_EQ(f->cacheHeight, c.memorySlots * c.cell);
    }
    DestroyFontHandle(h);
  }
  // The cell-count setting: sqrt(n) + 1 cells a side in a power of two.
  g_fontSystem.cacheCellCount = 10;
  gdi_.maxCharWidth = 14;
  gdi_.fixedHeight = 16;
  int h = Make(nullptr, 16);
  EXPECT_EQ(Font(h)->slotCount, Hardware() ? 16 : 10);
  DestroyFontHandle(h);
  g_fontSystem.cacheCellCount = 0;
}

// The cell is the widest character + 2 (+ twice the edge) rounded up to a
// multiple of 8, or the line height (+ twice the edge, made even) when that
// is larger.
TEST_P(FontHandles, CellWidthsRoundUpToAMultipleOfEight) {
  ASSERT_TRUE(Start());
  struct Case {
    int maxCharWidth, height, type, edge, cell;
  } cases[] = {{6, 4, 0, -1, 8},   {14, 10, 0, -1, 16}, {15, 10, 0, -1, 24}, {22, 10, 0, -1, 24},
               {23, 10, 0, -1, 32}, {13, 10, 1, 1, 24},  {12, 10, 1, 1, 16},  {6, 17, 0, -1, 18}};
  for (const Case& c : cases) {
    gdi_.maxCharWidth = c.maxCharWidth;
    gdi_.fixedHeight = c.height;
    const int h = Make(nullptr, c.height, c.type, c.edge);
    ASSERT_NE(h, -1);
    EXPECT_EQ(Font(h)->cellSize, c.cell) << "widest " << c.maxCharWidth << " height " << c.height << " edge "
                                         << c.edge;
    DestroyFontHandle(h);
  }
}

// Making a font's cache texture sets the graph-creation settings it needs
// and gives the caller's back, whatever they were.
TEST_P(FontHandles, CacheTexturesLeaveTheGraphCreationSettings) {
  ASSERT_TRUE(Start());
  for (int alpha : {0, 1})
    for (int trans : {0, 1})
      for (int depth : {0, 32})
        for (int type : {0, 1, 2}) {
          SetGraphCreateAlphaFlag(alpha);
          SetGraphCreateTransColorFlag(trans);
          SetGraphCreateColorDepth(depth);
          const int h = Make(nullptr, 16, type);
          ASSERT_NE(h, -1);
          EXPECT_EQ(GetGraphCreateAlphaFlag(), alpha) << "type " << type;
          EXPECT_EQ(GetGraphCreateTransColorFlag(), trans) << "type " << type;
          EXPECT_EQ(GetGraphCreateColorDepth(), depth) << "type " << type;
          DestroyFontHandle(h);
        }
  SetGraphCreateAlphaFlag(0);
  SetGraphCreateTransColorFlag(0);
  SetGraphCreateColorDepth(0);
}

// An emptied cache fills again from slot 0.
TEST_P(FontHandles, EmptiedCachesStartAgainAtTheFirstSlot) {
  ASSERT_TRUE(Start());
  const int h = Make();
  Cache(h, "ABC");
  EXPECT_EQ(SlotOf(h, 'C'), &Font(h)->slots[2]);
  ASSERT_EQ(ResetFontCache(h), 0);
  EXPECT_EQ(SlotOf(h, 'A'), nullptr);
  Cache(h, "D");
  EXPECT_EQ(SlotOf(h, 'D'), &Font(h)->slots[0]);
  DestroyFontHandle(h);
}

TEST_P(FontHandles, RepeatedCharactersRenderOnceAndSlotsAreReusedInTurn) {
  ASSERT_TRUE(Start());
  g_fontSystem.cacheCellCount = 10;
  int h = Make();
  FontRecord* f = Font(h);
  const int slots = f->slotCount;
  Cache(h, "AAAA");
  EXPECT_EQ(gdi_.fills['A'], 1);
  // More new characters than slots: only slot-count of them here.
  std::string text;
  for (int i = 0; i < slots + 3; ++i) text += static_cast<char>('a' + i);
  Cache(h, text.c_str());
  EXPECT_EQ(gdi_.fills['a' + slots - 1], 1);
  EXPECT_EQ(gdi_.fills['a' + slots], 0);
  // "A" held slot 0; the first new character took it over.
  EXPECT_EQ(SlotOf(h, 'A'), nullptr);
  EXPECT_EQ(SlotOf(h, 'a'), &f->slots[1]);
  EXPECT_EQ(SlotOf(h, 'a' + slots - 1), &f->slots[0]);
  EXPECT_EQ(f->slots[0].entry, &f->lookup['a' + slots - 1]);
  Cache(h, "A");
  EXPECT_EQ(gdi_.fills['A'], 2);
  EXPECT_EQ(SlotOf(h, 'A'), &f->slots[1]);
  EXPECT_EQ(SlotOf(h, 'a'), nullptr);
  g_fontSystem.cacheCellCount = 0;
  DestroyFontHandle(h);
}

TEST_P(FontHandles, SpacesTakeASlotWithAnEmptyBoxAndTheirAdvance) {
  ASSERT_TRUE(Start());
  gdi_.glyphs[0x20] = FakeGdi::Box(3, 3, 5);
  gdi_.glyphs[0x8140] = FakeGdi::Box(3, 3, 11);
  for (int edge : {1, 3}) {
    int h = Make(nullptr, 16, -1, edge);
    const int e = edge > 1 ? edge : 0;
    Cache(h, " \x81\x40");
    const GlyphSlot* half = SlotOf(h, 0x20);
    const GlyphSlot* full = SlotOf(h, 0x4081);
    ASSERT_NE(half, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(half->boxWidth, 2 * e);
    EXPECT_EQ(half->boxHeight, 2 * e);
    EXPECT_EQ(half->advance, 5 + 2 * e);
    EXPECT_EQ(full->advance, 11 + 2 * e);
    EXPECT_EQ(gdi_.fills[0x20], 0);  // no bitmap asked for
    DestroyFontHandle(h);
  }
}

TEST_P(FontHandles, DeletedNoticeIsSetAndASecondDeleteFails) {
  ASSERT_TRUE(Start());
  int h = Make();
  int deleted = 7;
  EXPECT_EQ(AttachFontDeleteNotice(h, &deleted), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(DestroyFontHandle(h), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(DestroyFontHandle(h), -1);
  EXPECT_EQ(IsFontHandle(h), 0);
  EXPECT_EQ(GetFontHandleSize(h), -1);
  EXPECT_EQ(AttachFontDeleteNotice(h, &deleted), -1);
}

TEST_P(FontHandles, PlainAndGreyGlyphsAreWrittenAsTheirCacheValues) {
  ASSERT_TRUE(Start());
  FakeGlyph g;
  g.w = 4;
  g.h = 2;
  g.originY = 2;
  g.values = {0, 1, 8, 16, 16, 0, 2, 0};
  gdi_.glyphs['G'] = g;
  for (int type : {0, 2}) {
    int h = Make(nullptr, 16, type, 1);
    Cache(h, "G");
    const FontRecord* f = Font(h);
    for (int i = 0; i < 8; ++i) {
      const int v = g.values[i];
      std::uint32_t expected;
      if (f->textureCache) {
        const ColorFormat& cf = f->cacheImage.format;
        const std::uint32_t white = cf.redMask | cf.greenMask | cf.blueMask;
        if (type == 0)
          expected = v ? (cf.alphaMask | white) : white;
        else
          expected = Level(cf, v);
      } else {
        expected = type == 0 ? (v ? 1u : 0u) : (v ? static_cast<std::uint32_t>(v - 1) : 0u);
      }
      EXPECT_EQ(CachePixel(h, 'G', i % 4, i / 4), expected) << "type " << type << " pixel " << i;
    }
    // The rest of the cell stays empty.
    EXPECT_EQ(CachePixel(h, 'G', 5, 0), f->textureCache ? 0u : 0u);
    DestroyFontHandle(h);
  }
}

// A glyph box larger than its cell is cut at the cell's right and bottom
// edges: the cell is full to its edges and the next cells (below, and to
// the right in the texture) stay empty.
TEST_P(FontHandles, GlyphsLargerThanTheirCellAreCutAtItsEdges) {
  ASSERT_TRUE(Start());
  FakeGlyph g;
  g.w = 21;
  g.h = 19;
  g.originY = 2;
  g.values.assign(static_cast<std::size_t>(g.w * g.h), 16);
  gdi_.glyphs['G'] = g;
  for (int type : {0, 2}) {
    int h = Make(nullptr, 16, type, 1);
    // The memory cache is not cleared when made (its cells are, when used).
    FontRecord* made = Font(h);
    if (!made->textureCache)
      std::memset(made->memPixels, 0, static_cast<std::size_t>(made->memPitch) * static_cast<std::size_t>(made->cacheHeight));
    Cache(h, "G");
    const FontRecord* f = Font(h);
    const int inside = f->cellSize - (f->textureCache ? 1 : 0);
    ASSERT_LT(inside, g.w);
    ASSERT_LT(inside, g.h);
    std::uint32_t full = 1;
    if (f->textureCache) {
      const ColorFormat& cf = f->cacheImage.format;
      full = type == 0 ? (cf.alphaMask | cf.redMask | cf.greenMask | cf.blueMask) : Level(cf, 16);
    } else if (type == 2) {
      full = 15;
    }
    for (int y = 0; y < inside; ++y) {
      for (int x = 0; x < inside; ++x)
        ASSERT_EQ(CachePixel(h, 'G', x, y), full) << "type " << type << " at " << x << "," << y;
    }
    // The first row of the next cell down, and (in the texture, whose
    // columns of cells lie side by side) the first column of the next.
    for (int x = 0; x < inside; ++x) {
      EXPECT_EQ(CachePixel(h, 'G', x, inside), 0u) << "type " << type << " below at " << x;
    }
    if (f->textureCache) {
      for (int y = 0; y < inside; ++y)
        EXPECT_EQ(CachePixel(h, 'G', inside, y), 0u) << "type " << type << " right of the cell at " << y;
    }
    DestroyFontHandle(h);
  }
}

// Two-level glyphs of every width around a whole byte of bits (and wider
// than the cell) land bit for bit: each pixel is the bit's value, the box
// is cut at the cell's edge, and the pixel after a narrower box stays empty.
TEST_P(FontHandles, PlainGlyphBitsLandPixelForPixelAtEveryWidth) {
  ASSERT_TRUE(Start());
  for (int w : {1, 3, 7, 8, 9, 12, 15, 16, 17, 21}) {
    FakeGlyph g;
    g.w = w;
    g.h = 3;
    g.originY = 2;
    unsigned seed = 12345u + static_cast<unsigned>(w);
    for (int i = 0; i < g.w * g.h; ++i) {
      seed = seed * 1103515245u + 12345u;
      g.values.push_back((seed >> 16) & 1 ? 16 : 0);
    }
    gdi_.glyphs['P'] = g;
    int h = Make(nullptr, 16, 0, 1);
    Cache(h, "P");
    const FontRecord* f = Font(h);
    const int inside = f->cellSize - (f->textureCache ? 1 : 0);
    std::uint32_t on = 1, off = 0;
    if (f->textureCache) {
      const ColorFormat& cf = f->cacheImage.format;
      off = cf.redMask | cf.greenMask | cf.blueMask;
      on = off | cf.alphaMask;
    }
    for (int y = 0; y < g.h; ++y) {
      for (int x = 0; x < std::min(w, inside); ++x) {
        ASSERT_EQ(CachePixel(h, 'P', x, y), g.values[static_cast<std::size_t>(y * w + x)] ? on : off)
            << "width " << w << " at " << x << "," << y;
      }
      if (w < inside) {
        EXPECT_EQ(CachePixel(h, 'P', w, y), 0u) << "width " << w << " after the box in row " << y;
      }
    }
    DestroyFontHandle(h);
  }
}

// The cache texture holds what the cache image holds once text is cached:
// glyphs down one column and into the next, with a glyph that failed (its
// cell left alone) between them, in one call and then one more glyph in a
// second. The texture's top-left corner, drawn with its colour key, shows
// white exactly where the image's pixels have their alpha bit.
TEST_P(FontHandles, CacheTextureMatchesTheImageAcrossColumnsAndGaps) {
  if (!Hardware()) GTEST_SKIP() << "only the Direct3D path has a cache texture";
  ASSERT_TRUE(StartDrawing());
  const int h = Make();
  FontRecord* f = Font(h);
  ASSERT_NE(f, nullptr);
  const int n = f->cellsPerColumn + 6;
  ASSERT_LE(n, 90);
  std::string text;
  unsigned seed = 99;
  for (int i = 0; i < n; ++i) {
    const char c = static_cast<char>(0x21 + i);
    text += c;
    FakeGlyph g;
    g.w = 5 + i % 9;
    g.h = 4 + i % 7;
    g.originY = 10;
    g.fail = i == 7;
    for (int k = 0; k < g.w * g.h; ++k) {
      seed = seed * 1103515245u + 12345u;
      g.values.push_back((seed >> 16) & 1 ? 16 : 0);
    }
    gdi_.glyphs[static_cast<unsigned char>(c)] = g;
  }
  Cache(h, text.substr(0, static_cast<std::size_t>(n - 1)).c_str());
  Cache(h, text.substr(static_cast<std::size_t>(n - 1)).c_str());
  // The rows that do not fit the screen are seen in a second drawing, the
  // texture moved up.
  const BasicImage& im = f->cacheImage;
  const int columns = 2 * f->cellSize, rows = f->cellsPerColumn * f->cellSize;
  int lit = 0;
  for (int pass = 0; pass < 2; ++pass) {
    int w = 0, ht = 0;
    ReadTarget(&w, &ht);
    ASSERT_LE(columns, w);
    const int shift = pass == 0 ? 0 : std::max(0, rows - ht);
    ClearDrawTarget();
    ASSERT_EQ(DrawGraphAt(0, -shift, f->cacheGraph, 1), 0);
    FlushVertexBatch();
    const std::vector<std::uint32_t> shown = ReadTarget(&w, &ht);
    for (int y = shift; y < std::min(rows, shift + ht); ++y)
      for (int x = 0; x < columns; ++x) {
        std::uint32_t v = 0;
        std::memcpy(&v, im.pixels + y * im.pitch + x * im.format.bytesPerPixel, im.format.bytesPerPixel);
        const bool on = (v & im.format.alphaMask) != 0;
        lit += on;
        ASSERT_EQ(shown[static_cast<std::size_t>((y - shift) * w + x)], on ? 0xFFFFFFu : 0u) << "at " << x << "," << y;
      }
  }
  EXPECT_GT(lit, 0);
  DestroyFontHandle(h);
}

// The outline neighbourhoods, drawn by hand around one glyph pixel.
TEST_P(FontHandles, OutlinesFollowTheirNeighbourhoods) {
  ASSERT_TRUE(Start());
  const std::vector<std::vector<std::string>> shapes = {
      {".X.", "XGX", ".X."},
      {".XXX.", "XXXXX", "XXGXX", "XXXXX", ".XXX."},
      {"...X...", ".XXXXX.", ".XXXXX.", "XXXGXXX", ".XXXXX.", ".XXXXX.", "...X..."},
      {"..XXXXX..", ".XXXXXXX.", "XXXXXXXXX", "XXXXXXXXX", "XXXXGXXXX", "XXXXXXXXX", "XXXXXXXXX", ".XXXXXXX.",
       "..XXXXX.."},
      {"XXXXXXXXXXX", "XXXXXXXXXXX", "XXXXXXXXXXX", "XXXXXXXXXXX", "XXXXXXXXXXX", "XXXXXGXXXXX", "XXXXXXXXXXX",
       "XXXXXXXXXXX", "XXXXXXXXXXX", "XXXXXXXXXXX", "XXXXXXXXXXX"},
  };
  gdi_.glyphs['o'] = FakeGdi::Box(1, 1, 4);
  for (int r = 1; r <= 5; ++r) {
    // Edge 1 needs an edged type to be edged at all.
    int h = Make(nullptr, 16, 1, r);
    Cache(h, "o");
    const FontRecord* f = Font(h);
    ASSERT_EQ(f->fontType, 1);
    const auto& shape = shapes[r - 1];
    const ColorFormat& cf = f->cacheImage.format;
    const std::uint32_t on = f->textureCache ? (cf.alphaMask | cf.redMask | cf.greenMask | cf.blueMask) : 0;
    for (int y = 0; y < 2 * r + 1; ++y)
      for (int x = 0; x < 2 * r + 1; ++x) {
        const char want = shape[y][x];
        if (f->textureCache) {
          EXPECT_EQ(CachePixel(h, 'o', x, y, 0), want == 'G' ? on : 0u) << r << " main " << x << "," << y;
          EXPECT_EQ(CachePixel(h, 'o', x, y, 1), want == 'X' || (want == 'G' && r > 1) ? on : 0u)
              << r << " edge " << x << "," << y;
        } else {
          std::uint32_t expected = want == 'G' ? 1 : want == 'X' ? 2 : 0;
          EXPECT_EQ(CachePixel(h, 'o', x, y), expected) << r << " " << x << "," << y;
        }
      }
    EXPECT_EQ(SlotOf(h, 'o')->boxWidth, 1 + 2 * r);
    DestroyFontHandle(h);
  }
}

TEST_P(FontHandles, GreyOutlinesAccumulateCoverage) {
  ASSERT_TRUE(Start());
  FakeGlyph g;
  g.w = 2;
  g.h = 1;
  g.originY = 1;
  g.values = {16, 8};
  gdi_.glyphs['m'] = g;
  int h = Make(nullptr, 16, 3, 1);
  Cache(h, "m");
  const FontRecord* f = Font(h);
  // Row 1 of the area (the glyph row), edge radius 1: x 0 is left of the
  // glyph, x 1 and 2 the glyph pixels, x 3 right of them.
  if (f->textureCache) {
    auto level = [&](int x) { return Level(f->cacheImage.format, x); };
    EXPECT_EQ(CachePixel(h, 'm', 1, 1, 0), level(16));
    EXPECT_EQ(CachePixel(h, 'm', 2, 1, 0), level(8));
    EXPECT_EQ(CachePixel(h, 'm', 0, 1, 1), level(16));  // (256 - 16 * 0) >> 4
    // Neighbour of both: 16 from the first, then (256 - 0 * 8) >> 4.
    EXPECT_EQ(CachePixel(h, 'm', 2, 1, 1), level(16));
    EXPECT_EQ(CachePixel(h, 'm', 3, 1, 1), level(8));  // (256 - 16 * 8) >> 4
    EXPECT_EQ(CachePixel(h, 'm', 2, 0, 1), level(8));
  } else {
    EXPECT_EQ(CachePixel(h, 'm', 1, 1), 15u | (7u << 4));  // glyph 15, outline from its neighbour 8
    EXPECT_EQ(CachePixel(h, 'm', 2, 1), 7u | (15u << 4));
    EXPECT_EQ(CachePixel(h, 'm', 0, 1), 15u << 4);
    EXPECT_EQ(CachePixel(h, 'm', 3, 1), 7u << 4);
    EXPECT_EQ(CachePixel(h, 'm', 2, 0), 7u << 4);
  }
  DestroyFontHandle(h);
}

TEST_P(FontHandles, FailedOutlinesLeaveTheSlotFreeAndAreLoggedOnce) {
  ASSERT_TRUE(Start());
  FakeGlyph bad;
  bad.fail = true;
  gdi_.glyphs['x'] = bad;
  FakeGlyph flat = FakeGdi::Box(5, 0, 6);  // a box of height 0
  gdi_.glyphs['_'] = flat;
  int h = Make();
  const std::string before = Log();
  Cache(h, "x_x");
  Cache(h, "x");
  EXPECT_EQ(SlotOf(h, 'x'), nullptr);
  const GlyphSlot* f = SlotOf(h, '_');
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->boxHeight, 0);
  EXPECT_EQ(f->advance, 6);
  EXPECT_EQ(Font(h)->nextSlot, 1);
  EXPECT_EQ(Log(), before + "T:" + SJIS("GetGlyphOutline 関数が失敗しました") + "\r\n");
  DestroyFontHandle(h);
}

TEST_P(FontHandles, LostCacheTextureIsMadeAgainAndEmptied) {
  if (!Hardware()) GTEST_SKIP() << "only the Direct3D path has a cache texture";
  ASSERT_TRUE(StartDrawing());
  int h = Make();
  Cache(h, "AB");
  FontRecord* f = Font(h);
  const int oldGraph = f->cacheGraph;
  EXPECT_EQ(RebuildFontCacheTexture(h), 0);
  EXPECT_EQ(f->cacheGraph, oldGraph);  // nothing lost, nothing done
  FreeGraphHandle(oldGraph);           // as a device loss deletes every graph
  EXPECT_EQ(f->cacheLost, 1);
  EXPECT_EQ(DrawTextWithHandle(0, 0, "A", MakeScreenColor(255, 255, 255), h, 0, 0), 0);
  EXPECT_EQ(f->cacheLost, 0);
  EXPECT_NE(FindGraphRecord(f->cacheGraph), nullptr);
  EXPECT_EQ(gdi_.fills['A'], 2);
  EXPECT_EQ(SlotOf(h, 'B'), nullptr);
  EXPECT_EQ(SlotOf(h, 'A'), &f->slots[0]) << "the emptied cache starts again at its first slot";
  DestroyFontHandle(h);
}

TEST_P(FontHandles, FontSystemKeepsTheDefaultFontMatchingItsSettings) {
  ASSERT_TRUE(Start());
  const int def = CurrentDefaultFontHandle();
  char face[256] = "x";
  int size = 0, thickness = 0;
  ASSERT_EQ(QueryFontSettings(face, &size, &thickness, def), 0);
  EXPECT_STREQ(face, "");
  EXPECT_EQ(size, 16);
  EXPECT_EQ(thickness, 6);
  SetDefaultFontSizeThickness(face, 16, 6);
  EXPECT_EQ(CurrentDefaultFontHandle(), def);
  EnsureDefaultFont();
  EXPECT_EQ(CurrentDefaultFontHandle(), def);
  SetDefaultFontSizeThickness(face, 28, -1);
  const int big = CurrentDefaultFontHandle();
  EXPECT_NE(big, def);
  EXPECT_EQ(IsFontHandle(def), 0);
  EXPECT_EQ(GetFontHandleSize(big), 28);
  EXPECT_EQ(Font(big)->thickness, 6);
  // Thickness -1 is stored as 6, so the font made from it matches its
  // settings and stays; size -1 is 16.
  EXPECT_EQ(g_fontSystem.defaults.thickness, 6);
  SetDefaultFontSizeThickness(face, 28, -1);
  EnsureDefaultFont();
  EXPECT_EQ(CurrentDefaultFontHandle(), big);
  SetDefaultFontSizeThickness(face, -1, -1);
  EXPECT_EQ(g_fontSystem.defaults.size, 16);
  EXPECT_EQ(GetFontHandleSize(CurrentDefaultFontHandle()), 16);
  const int sixteen = CurrentDefaultFontHandle();
  SetDefaultFontSizeThickness(face, -1, -1);
  EXPECT_EQ(CurrentDefaultFontHandle(), sixteen);
  SetDefaultFontSizeThickness(face, 28, -1);
  const int big2 = CurrentDefaultFontHandle();
  ASSERT_EQ(GetFontHandleSize(big2), 28);
  std::snprintf(g_fontSystem.defaults.face, sizeof g_fontSystem.defaults.face, "%s", "Other");
  EnsureDefaultFont();
  EXPECT_NE(CurrentDefaultFontHandle(), big2);
  EXPECT_NE(HandleCheckId(CurrentDefaultFontHandle()), HandleCheckId(big2));
  EXPECT_STREQ(Font(CurrentDefaultFontHandle())->face, "Other");

  // A restart deletes the user's fonts and makes the default font again.
  int users[3] = {Make(), Make(), Make()};
  const std::string before = Log();
  RestartFontSystem();
  for (int u : users) EXPECT_EQ(IsFontHandle(u), 0);
  ASSERT_EQ(IsFontHandle(CurrentDefaultFontHandle()), 1);
  EXPECT_STREQ(Font(CurrentDefaultFontHandle())->face, "Other");
  EXPECT_EQ(GetFontHandleSize(CurrentDefaultFontHandle()), 28);
  EXPECT_EQ(Log(), before + "T:" + SJIS("フォントの初期化を行います") + "\r\nT:" +
                       SJIS("フォントの初期化は正常に終了しました") + "\r\n");
  StopFontSystem();
  for (FontRecord* f : g_fontSystem.table) EXPECT_EQ(f, nullptr);
}

TEST_P(FontHandles, RecreatingEveryFontKeepsHandlesAndSpacing) {
  ASSERT_TRUE(Start());
  int h = CreateFontToHandle("Face", 20, 3, 1, 1, 2, 0, 3, 100);
  ASSERT_EQ(h, MakeObjectHandle(3, 100, HANDLE_FONT));
  SetFontCharSpacing(4, h);
  int notice = 0;
  AttachFontDeleteNotice(h, &notice);
  RecreateAllFonts();
  ASSERT_EQ(IsFontHandle(h), 1);
  FontRecord* f = Font(h);
  EXPECT_EQ(f->charSpacing, 4);
  EXPECT_EQ(f->size, 20);
  EXPECT_EQ(f->edgeSize, 2);
  EXPECT_STREQ(f->face, "Face");
  EXPECT_EQ(notice, 1);
  EXPECT_EQ(f->deletedNotice, nullptr);
  EXPECT_EQ(IsFontHandle(CurrentDefaultFontHandle()), 1);
  DestroyFontHandle(h);
}

TEST_P(FontHandles, LongFacesAreCutToTheirFields) {
  ASSERT_TRUE(Start());
  // 200 double-byte characters: 400 bytes.
  std::string face;
  for (int i = 0; i < 200; ++i) face += SJIS("字");
  int h = CreateFontToHandle(face.c_str(), -1, -1, -1, 1, -1, 0, -1, -1);
  ASSERT_NE(h, -1);
  char out[256];
  std::memset(out, 'x', sizeof out);
  QueryFontSettings(out, nullptr, nullptr, h);
  EXPECT_EQ(std::strlen(out), 254u);  // 127 whole characters
  EXPECT_EQ(std::string(out), face.substr(0, 254));
  DestroyFontHandle(h);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, FontHandles, ::testing::Bool(), HardwareName);

}  // namespace
