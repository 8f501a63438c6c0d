// Default-font text: the size and face setters and the two drawers, on both
// paths against the fake GDI.
#include <gtest/gtest.h>

#include <string>

#include "../image/font_fixture.h"
#include "platform/cp932.h"
#include "tarvo/additions/default_font_text.h"

namespace {

class DefaultFontText : public FontFixture {
 protected:
  void SetUp() override {
    FontFixture::SetUp();
    for (UINT c = 0x21; c < 0x7F; ++c) gdi_.glyphs[c] = FakeGdi::Box(4, 6, 8);
  }
  std::vector<std::uint32_t> Drawn(int x, int y, const char* text, unsigned color) {
    ClearDrawTarget();
    DrawTextWithHandle(x, y, text, color, CurrentDefaultFontHandle(), 0, 0);
    return ReadTarget();
  }
};

TEST_P(DefaultFontText, SizeSetterMakesTheFontOnceForEachSize) {
  ASSERT_TRUE(StartDrawing());
  const int first = CurrentDefaultFontHandle();
  gdi_.creates.clear();
  EXPECT_EQ(SetDefaultFontSize(-1), 0);
  EXPECT_EQ(CurrentDefaultFontHandle(), first);
  EXPECT_EQ(GetFontHandleSize(first), 16);
  EXPECT_EQ(SetDefaultFontSize(24), 0);
  EXPECT_EQ(SetDefaultFontSize(24), 0);
  EXPECT_EQ(gdi_.creates.size(), 1u);
  EXPECT_EQ(GetFontHandleSize(CurrentDefaultFontHandle()), 24);
  // The next text uses the new size at once.
  gdi_.glyphs['T'] = FakeGdi::Box(4, 20, 8);
  ClearDrawTarget();
  EXPECT_EQ(DrawTextDefault(0, 0, "T", MakeScreenColor(255, 255, 255), 0), 0);
  EXPECT_EQ(gdi_.creates.size(), 1u);
}

TEST_P(DefaultFontText, FaceSetterTakesNullAsTheBuiltInFace) {
  ASSERT_TRUE(StartDrawing());
  const int savedCharSet = g_system.charSet;
  g_system.charSet = 1;
  EXPECT_EQ(SetDefaultFontFace("Other", 2), 0);
  EXPECT_STREQ(LookupFontRecord(CurrentDefaultFontHandle())->face, "Other");
  EXPECT_EQ(LookupFontRecord(CurrentDefaultFontHandle())->charSet, 2);
  gdi_.creates.clear();
  EXPECT_EQ(SetDefaultFontFace(nullptr, -1), 0);
  FontRecord* f = LookupFontRecord(CurrentDefaultFontHandle());
  EXPECT_STREQ(f->face, "");
  EXPECT_EQ(f->charSet, 1);
  ASSERT_FALSE(gdi_.creates.empty());
  EXPECT_EQ(gdi_.creates[0].face, SJIS("ＭＳ ゴシック"));
  EXPECT_EQ(gdi_.creates[0].charSet, static_cast<DWORD>(SHIFTJIS_CHARSET));
  // The setting holds the system's set itself, so that the font made for it
  // matches it: default-font texts after it make no other font.
  EXPECT_EQ(g_fontSystem.defaults.charSet, 1);
  const std::size_t made = gdi_.creates.size();
  EXPECT_EQ(DrawTextDefault(0, 0, "A", MakeScreenColor(255, 255, 255), 0), 0);
  EXPECT_EQ(DrawTextPrintf(0, 0, MakeScreenColor(255, 255, 255), "%d", 7), 0);
  EXPECT_EQ(gdi_.creates.size(), made);
  // A face longer than the setting holds is cut at a whole character.
  std::string longFace = "a";
  for (int i = 0; i < 100; ++i) longFace += SJIS("字");
  SetDefaultFontFace(longFace.c_str(), -1);
  EXPECT_EQ(std::string(g_fontSystem.defaults.face), longFace.substr(0, 127));
  g_system.charSet = savedCharSet;
}

TEST_P(DefaultFontText, PrintfDrawsTheFormattedTextWithoutAnEdge) {
  ASSERT_TRUE(StartDrawing());
  const unsigned green = MakeScreenColor(0, 255, 0);
  const std::vector<std::uint32_t> expected = Drawn(30, 40, "1234", green);
  ClearDrawTarget();
  EXPECT_EQ(DrawTextPrintf(30, 40, green, "%d", 1234), 0);
  EXPECT_EQ(ReadTarget(), expected);
  std::size_t lit = 0;
  for (std::uint32_t p : expected) lit += p == 0x00FF00 ? 1 : (p == 0 ? 0 : 1000);
  EXPECT_EQ(lit, 4u * 24u);
  // Text as given, with its edge colour.
  ClearDrawTarget();
  EXPECT_EQ(DrawTextDefault(30, 40, "1234", green, 0), 0);
  EXPECT_EQ(ReadTarget(), expected);
}

TEST_P(DefaultFontText, PrintfCutsLongTextsAtAWholeCharacter) {
  ASSERT_TRUE(StartDrawing());
  // 2 + 2 x 1100 bytes: the 2047 bytes that fit end with half of a 字.
  std::string text = "ab";
  for (int i = 0; i < 1100; ++i) text += SJIS("字");
  gdi_.fills.clear();
  EXPECT_EQ(DrawTextPrintf(0, 0, MakeScreenColor(255, 255, 255), "%s", text.c_str()), 0);
  EXPECT_EQ(gdi_.fills[0x8E9A], 1);
  EXPECT_EQ(gdi_.fills.count(0x8E), 0u) << "a lone lead byte was drawn";
  // A null format draws nothing.
  EXPECT_EQ(DrawTextPrintf(0, 0, 0, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, DefaultFontText, ::testing::Bool(), HardwareName);

}  // namespace
