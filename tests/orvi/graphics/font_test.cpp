// The GDI font rasteriser: advances, placement, clipping, the blits and
// the font stack.
#include <algorithm>
#include <cstring>

#include "graphics_fixture.h"
#include "orvi/graphics/font.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/texture.h"

namespace {

using orvi_gfx_test::GraphicsTest;

class OrviFontTest : public GraphicsTest {
 protected:
  int Width() const override { return 400; }
  int Height() const override { return 160; }

  CFont* Make(int size, bool italic = false) {
    return OrviFont::Create(J("ＭＳ ゴシック").c_str(), size, italic, false);
  }
  int Set(const std::vector<std::uint32_t>& px, std::uint32_t value) {
    int n = 0;
    for (std::uint32_t p : px) n += p == value;
    return n;
  }
};

TEST_F(OrviFontTest, FixedAdvanceOnTheBackBuffer) {
  CFont* f = Make(52, true);
  ASSERT_NE(f, nullptr);
  OrviFont::Push(f, true);
  EXPECT_EQ(f->GetMetrics().tmHeight, 52);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  // Six single-byte letters advance H / 2 each, whatever their widths.
  EXPECT_EQ(OrviFont::DrawFormattedText(10, 20, 0x000000FF, "STAGE%d", 1), 156);
  std::vector<std::uint32_t> px = Pixels();
  // Only the text colour is written, and only inside the text's cells.
  int blue = Set(px, 0x0000FF);
  EXPECT_GT(blue, 200);
  EXPECT_EQ(blue + Set(px, 0), static_cast<int>(px.size()));
  for (int y = 0; y < Height(); ++y)
    for (int x = 0; x < Width(); ++x)
      if (px[y * Width() + x]) {
        EXPECT_GE(y, 20);
        EXPECT_LT(y, 20 + 52);
        EXPECT_LT(x, 10 + 156 + 26);
      }
  // A double-byte character advances H; the ideographic space A + H and
  // draws nothing.
  EXPECT_EQ(f->DrawText(0, 0, 0xFFFFFF, J("漢").c_str()), 52);
  ABC abc;
  f->GetCharMetrics(0x8140, &abc);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  EXPECT_EQ(f->DrawText(0, 0, 0xFFFFFF, J("　").c_str()), abc.abcA + 52);
  EXPECT_EQ(Set(Pixels(), 0), Width() * Height());
  OrviFont::Pop();
  OrviFont::Release(f);
}

// A space draws nothing and moves the pen by H / 2 in whole pixels (after
// its A in the fixed drawing, which adds A to every character); with an
// odd height the half is rounded down.
TEST_F(OrviFontTest, ASpaceMovesThePenByHalfTheHeight) {
  CFont* f = Make(21);
  ASSERT_NE(f, nullptr);
  OrviFont::Push(f, false);
  ASSERT_EQ(f->GetMetrics().tmHeight, 21);
  ABC space;
  f->GetCharMetrics(0x20, &space);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  EXPECT_EQ(f->DrawText(0, 0, 0xFFFFFF, " "), space.abcA + 10);
  EXPECT_EQ(f->DrawText(0, 0, 0xFFFFFF, "A A"), 10 + space.abcA + 10 + 10);
  EXPECT_EQ(f->DrawTextEx(0, 40, 0xFFFFFF, "  "), 20);
  EXPECT_EQ(f->GetTextWidth(" "), space.abcA + 10);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  f->DrawText(0, 0, 0xFFFFFF, " ");
  f->DrawTextEx(0, 40, 0xFFFFFF, " ");
  EXPECT_EQ(Set(Pixels(), 0), Width() * Height());
  OrviFont::Pop();
  OrviFont::Release(f);
}

// Tab, backspace and the ideographic space draw nothing and move the pen
// by H multiples: tab 4 H and the ideographic space H everywhere (after the
// character's A where A counts: the fixed drawing and the measured width),
// backspace H back in the proportional drawing and the measured width.
TEST_F(OrviFontTest, TabBackspaceAndIdeographicSpaceMoveThePenByHeights) {
  CFont* f = Make(20);
  ASSERT_NE(f, nullptr);
  OrviFont::Push(f, false);
  const int H = f->GetMetrics().tmHeight;
  ASSERT_EQ(H, 20);
  ABC tab{}, back{}, wide{};
  f->GetCharMetrics(9, &tab);
  f->GetCharMetrics(8, &back);
  f->GetCharMetrics(0x8140, &wide);
  const std::string ideographic = J("　");
  const struct {
    std::string text;
    int fixed, proportional, measured;
  } cases[] = {
      {"\t", tab.abcA + 4 * H, 4 * H, tab.abcA + 4 * H},
      {"\b", 0, -H, back.abcA - H},
      {ideographic, wide.abcA + H, H, wide.abcA + H},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
    if (c.text != "\b") {
      EXPECT_EQ(f->DrawText(100, 0, 0xFFFFFF, c.text.c_str()), c.fixed);
    }
    EXPECT_EQ(f->DrawTextEx(100, 40, 0xFFFFFF, c.text.c_str()), c.proportional);
    EXPECT_EQ(Set(Pixels(), 0), Width() * Height());
    EXPECT_EQ(f->GetTextWidth(c.text.c_str()), c.measured);
  }
  OrviFont::Pop();
  OrviFont::Release(f);
}

TEST_F(OrviFontTest, NewlinesClippingAndWidths) {
  CFont* f = Make(20);
  ASSERT_NE(f, nullptr);
  OrviFont::Push(f, false);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  // The result is the advance of the last line only.
  EXPECT_EQ(OrviFont::DrawFormattedText(50, 0, 0xFFFFFF, "AB\nC"), 10);
  std::vector<std::uint32_t> px = Pixels();
  bool secondLine = false;
  for (int y = 20; y < 40; ++y)
    for (int x = 50; x < 60; ++x) secondLine |= px[y * Width() + x] != 0;
  EXPECT_TRUE(secondLine);
  EXPECT_EQ(f->GetTextWidth("AB\n"), 0);
  EXPECT_GT(f->GetTextWidth("AB"), 0);

  // A glyph three columns left of the target loses those columns only.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  f->DrawCharacter(0, 40, 0xFFFFFF, 'H');
  std::vector<std::uint32_t> whole = Pixels();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  f->DrawCharacter(-3, 40, 0xFFFFFF, 'H');
  std::vector<std::uint32_t> cut = Pixels();
  for (int y = 40; y < 60; ++y)
    for (int x = 0; x + 3 < 20; ++x) EXPECT_EQ(cut[y * Width() + x], whole[y * Width() + x + 3]) << x << "," << y;

  // Without a texture target the grey drawing is the plain one.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  int plain = f->DrawText(0, 80, 0xFF8040, "Ag");
  std::vector<std::uint32_t> a = Pixels();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  EXPECT_EQ(f->DrawTextGray(0, 80, 0xFF8040, "Ag"), plain);
  EXPECT_EQ(Pixels(), a);
  // A lone lead byte at the end is not read past.
  EXPECT_EQ(f->DrawText(0, 80, 0xFF8040, "A\x83"), 10 + 10);
  // Pens far outside the target draw nothing and never overflow.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  EXPECT_EQ(f->DrawText(2147483600, 0, 0xFFFFFF, "ABCDEFGHIJ"), 100);
  EXPECT_EQ(f->DrawText(-2147483600, -2147483600, 0xFFFFFF, "AB"), 20);
  EXPECT_EQ(Set(Pixels(), 0), Width() * Height());
  OrviFont::Pop();
  OrviFont::Release(f);
}

// The proportional drawings move the pen by each glyph's black box B only;
// the measured width adds A + B + C of every character. A glyph above the
// target's top edge loses its top rows only.
TEST_F(OrviFontTest, ProportionalPenMeasuredWidthAndTopClipping) {
  CFont* f = Make(20, true);
  ASSERT_NE(f, nullptr);
  OrviFont::Push(f, false);
  ABC a{}, w{}, j{};
  f->GetCharMetrics('A', &a);
  f->GetCharMetrics('W', &w);
  f->GetCharMetrics('j', &j);
  // The italic glyphs overhang: A and C are not all zero, so B alone differs from A + B + C.
  ASSERT_TRUE(a.abcA || a.abcC || w.abcA || w.abcC || j.abcA || j.abcC)
      << a.abcA << " " << a.abcB << " " << a.abcC << " / " << w.abcA << " " << w.abcB << " " << w.abcC << " / "
      << j.abcA << " " << j.abcB << " " << j.abcC;
  EXPECT_EQ(f->GetTextWidth("AWj"), a.abcA + static_cast<int>(a.abcB) + a.abcC + w.abcA +
                                         static_cast<int>(w.abcB) + w.abcC + j.abcA + static_cast<int>(j.abcB) +
                                         j.abcC);
  // The drawn text is each glyph at the pen, the pen moved by B.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  f->DrawCharacter(10, 30, 0xFFFFFF, 'A');
  f->DrawCharacter(10 + static_cast<int>(a.abcB), 30, 0xFFFFFF, 'W');
  f->DrawCharacter(10 + static_cast<int>(a.abcB + w.abcB), 30, 0xFFFFFF, 'j');
  std::vector<std::uint32_t> glyphs = Pixels();
  ASSERT_GT(Set(glyphs, 0xFFFFFF), 0);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  EXPECT_EQ(f->DrawTextEx(10, 30, 0xFFFFFF, "AWj"), static_cast<int>(a.abcB + w.abcB + j.abcB));
  EXPECT_EQ(Pixels(), glyphs);
  // Without a grey target the grey drawing is the same.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  EXPECT_EQ(f->DrawTextExGray(10, 30, 0xFFFFFF, "AWj"), static_cast<int>(a.abcB + w.abcB + j.abcB));
  EXPECT_EQ(Pixels(), glyphs);

  // Three of the glyph's rows above the top: the rest is the whole glyph moved up.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  f->DrawCharacter(40, 0, 0xFFFFFF, 'H');
  std::vector<std::uint32_t> whole = Pixels();
  int top = 0;
  while (top < Height() && std::count(whole.begin() + top * Width(), whole.begin() + (top + 1) * Width(), 0u) == Width())
    ++top;
  ASSERT_LT(top, 20);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  f->DrawCharacter(40, -top - 3, 0xFFFFFF, 'H');
  std::vector<std::uint32_t> cut = Pixels();
  int lost = 0;
  for (int y = top; y < top + 3; ++y)
    for (int x = 0; x < Width(); ++x) lost += whole[y * Width() + x] != 0;
  EXPECT_GT(lost, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 30; x < 70; ++x)
      ASSERT_EQ(cut[y * Width() + x], whole[(y + top + 3) * Width() + x]) << x << "," << y;
  EXPECT_EQ(Set(cut, 0xFFFFFF), Set(whole, 0xFFFFFF) - lost);
  // Into a grey texture target the pen moves the same way.
  CTexture* t = OrviTexture::Create(128, 32, 12);
  ASSERT_NE(t, nullptr);
  f->SetTarget(t);
  f->BeginDraw(1);
  EXPECT_EQ(f->DrawTextExGray(0, 0, 0xFFFFFF, "AWj"), static_cast<int>(a.abcB + w.abcB + j.abcB));
  f->EndDraw();
  f->SetTarget(nullptr);
  OrviTexture::Release(t);
  OrviFont::Pop();
  OrviFont::Release(f);
}

TEST_F(OrviFontTest, GreyTextIntoATexture) {
  CFont* f = Make(16);
  CTexture* t = OrviTexture::Create(64, 16, 12);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(t, nullptr);
  t->Fill(0x00000000);
  f->SetTarget(t);
  f->BeginDraw(1);
  EXPECT_GT(f->DrawTextGray(0, 0, 0x00FF0000, "W"), 0);
  f->EndDraw();
  void* bits = nullptr;
  std::int32_t pitch = 0;
  ASSERT_TRUE(t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr));
  int opaque = 0, partial = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint32_t p = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x];
      std::uint32_t alpha = p >> 24;
      if (alpha == 0xFF) ++opaque;
      if (alpha > 0 && alpha < 0xFF) ++partial;
      if (alpha) {
        EXPECT_EQ(p & 0xFFFFFF, 0xFF0000u);
      }
    }
  t->Unlock();
  EXPECT_GT(opaque, 0);
  EXPECT_GT(partial, 0);  // grey levels become alpha
  f->SetTarget(nullptr);
  EXPECT_EQ(t->GetRefCount(), 1);
  OrviTexture::Release(t);
  OrviFont::Release(f);
}

TEST_F(OrviFontTest, BlitFormulas) {
  CFont* f = Make(16);
  ASSERT_NE(f, nullptr);
  unsigned char bit[4] = {0x80, 0, 0, 0};      // one set pixel, then a clear one
  unsigned char grey[4] = {64, 32, 0, 0};       // levels 64 and 32
  struct Case {
    const char* name;
    void (CFont::*blit)(std::uint32_t, GlyphImage*, const GlyphImage*);
    bool wide, isGrey;
    std::uint32_t first, second;
  };
  const std::uint32_t c = 0x80FF8040;
  const Case cases[] = {
      {"1555", &CFont::BlitGlyph1555, false, false, 0xFE08, 0x1234},
      {"565", &CFont::BlitGlyph565, false, false, 0xFC08, 0x1234},
      {"4444", &CFont::BlitGlyph4444, false, false, 0xFF84, 0x1234},
      {"8888", &CFont::BlitGlyph8888, true, false, 0xFFFF8040, 0x1234},
      {"grey 4444", &CFont::BlitGrayGlyph4444, false, true, 0xFF84, 0x7F84},
      {"grey 8888", &CFont::BlitGrayGlyph8888, true, true, 0xFFFF8040, 0x7FFF8040},
  };
  EXPECT_EQ(CFont::GreyTable()[32], 127);
  EXPECT_EQ(CFont::GreyTable()[1], 3);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::uint32_t dst32[2] = {0x1234, 0x1234};
    std::uint16_t dst16[2] = {0x1234, 0x1234};
    GlyphImage d{0, 0, 2, 1, k.wide ? 8 : 4,
                 k.wide ? reinterpret_cast<unsigned char*>(dst32) : reinterpret_cast<unsigned char*>(dst16)};
    GlyphImage s{0, 0, 2, 1, 4, k.isGrey ? grey : bit};
    (f->*k.blit)(c, &d, &s);
    std::uint32_t got0 = k.wide ? dst32[0] : dst16[0], got1 = k.wide ? dst32[1] : dst16[1];
    EXPECT_EQ(got0, k.first);
    EXPECT_EQ(got1, k.second);
  }
  OrviFont::Release(f);
}

TEST_F(OrviFontTest, StackLimitsAndEmptyStack) {
  CFontManager* m = OrviFont::GetManager();
  EXPECT_EQ(m->DrawText(0, 0, 0, "A"), 0);  // nothing pushed
  OrviFont::Pop();                            // nothing to pop
  OrviFont::Push(nullptr, true);
  EXPECT_EQ(m->GetTopIndex(), -1);
  CFont* f = Make(12);
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 17; ++i) OrviFont::Push(f, false);
  EXPECT_EQ(m->GetTopIndex(), 15);
  EXPECT_EQ(f->GetRefCount(), 17);
  EXPECT_TRUE(f->IsDrawing());
  for (int i = 0; i < 16; ++i) OrviFont::Pop();
  EXPECT_EQ(m->GetTopIndex(), -1);
  EXPECT_FALSE(f->IsDrawing());
  EXPECT_EQ(f->GetRefCount(), 1);
  // Longer formatted texts are cut at 1023 bytes, never overrun.
  OrviFont::Push(f, false);
  std::string longText(3000, 'x');
  EXPECT_EQ(OrviFont::DrawFormattedText(0, 0, 0xFFFFFF, "%s", longText.c_str()), 1023 * 6);
  OrviFont::Pop();
  OrviFont::Release(f);
  // A font GDI cannot make is refused.
  EXPECT_EQ(OrviFont::Create("x", 0, false, false), nullptr);
}

}  // namespace
