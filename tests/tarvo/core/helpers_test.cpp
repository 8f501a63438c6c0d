/*
 * Checks the core helpers against known answers. The 128-bit multiply and divide are compared with
 * the compiler's unsigned __int128, the conversions run under each rounding mode, and the copy,
 * compare and fill routines run on small buffers. Text scans and case changes run under a
 * double-byte character set, and the lead-byte and character-part queries are checked byte by
 * byte. Each test feeds fixed or seeded inputs and compares them with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <random>
#include <string>

#include "tarvo/core/helpers.h"
#include "tarvo/core/text_rules.h"

namespace {

TEST(Helpers, WideMultiplyAndDivideMatchInt128) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t a = rng(), b = rng(), d = rng() >> (i % 60);
    std::uint32_t p[4], q[4];
    Mul64To128(a, b, p);
    unsigned __int128 expected = static_cast<unsigned __int128>(a) * b;
    // Words run from low to high: p[0] holds bits 0-31 of the product and p[3] holds bits 96-127.
    for (int w = 0; w < 4; ++w) ASSERT_EQ(p[w], static_cast<std::uint32_t>(expected >> (32 * w)));
    if (d == 0) continue;
    // The divide takes the four-word product straight from p, and all 128 bits of the quotient are
    // compared.
    Div128By64(p, d, q);
    const unsigned __int128 quotient = expected / d;
    for (int w = 0; w < 4; ++w) ASSERT_EQ(q[w], static_cast<std::uint32_t>(quotient >> (32 * w)));
  }
}

TEST(Helpers, ConversionsTruncateInEveryRoundingMode) {
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  const struct { double in; int out; } cases[] = {{2.7, 2}, {-2.7, -2}, {0.5, 0}, {-0.5, 0}, {1e9 + 0.9, 1000000000}};
  for (int mode : modes) {
    // The rounding mode is global; the conversions must still truncate toward zero, so 2.7 gives 2
    // under FE_UPWARD and -2.7 gives -2 under FE_DOWNWARD.
    std::fesetround(mode);
    for (const auto& c : cases) {
      EXPECT_EQ(DoubleToInt(c.in), c.out) << c.in << " mode " << mode;
      // At 1e9 the spacing between floats is 64, so the float path is checked only on the small
      // cases.
      if (c.in < 1e6) {
        EXPECT_EQ(FloatToInt(static_cast<float>(c.in)), c.out);
      }
    }
  }
  // Put back the default so later tests run with round-to-nearest.
  std::fesetround(FE_TONEAREST);
}

TEST(Helpers, CopyStringN) {
  char buf[16];
  // The 'x' fill shows any missing terminator as extra characters.
  std::memset(buf, 'x', sizeof buf);
  // Zero and negative counts both still leave an empty, terminated string.
  CopyStringN(buf, "hello", 0);
  EXPECT_STREQ(buf, "");
  CopyStringN(buf, "hello", -3);
  EXPECT_STREQ(buf, "");
  CopyStringN(buf, "hello", 5);
  EXPECT_STREQ(buf, "hello");
  CopyStringN(buf, "hello", 3);
  EXPECT_STREQ(buf, "hel");
}

TEST(Helpers, DoubleByteAwareScans) {
  // The scans below depend on this global character set.
  SetEngineCharSet(CHARSET_SHIFT_JIS);
  // 0x83 0x5C is one character whose second byte is a backslash.
  const char text[] = "\x83\x5C" "a\\b";
  // The 0x5C inside the two-byte character is skipped; the first real backslash comes after those
  // two bytes and 'a', at offset 3.
  EXPECT_EQ(FindCharInString(text, '\\'), text + 3);
  EXPECT_EQ(FindCharInString("\x83\x5C", '\\'), nullptr);
  // The scan must not step past the terminator that follows a lead byte left on its own.
  EXPECT_EQ(FindCharInString("abc\x83", 'z'), nullptr);  // lone lead byte stops at the terminator
  char upper[] = "ab\x82\x61z";
  // Only the single-byte letters change; the two-byte character's trail byte lies in the lowercase
  // ASCII range and is left as it is.
  UpperCaseString(upper);
  EXPECT_STREQ(upper, "AB\x82\x61Z");
}

TEST(Helpers, IntToString) {
  char buf[40];
  const struct { int value; int radix; const char* text; } cases[] = {
      {-255, 16, "-ff"}, {0, 10, "0"}, {35, 36, "z"}, {5, 2, "101"},
      {-2147483647 - 1, 10, "-2147483648"}, {42, 0, "42"}, {42, 99, "42"}};
  // Radix 0 and radix 99 both give decimal here, and INT_MIN is formatted in full.
  for (const auto& c : cases) EXPECT_STREQ(IntToString(c.value, buf, c.radix), c.text);
}

TEST(Helpers, ByteHelpers) {
  char buf[] = "abcdefgh";
  // Overlapping moves behave like memmove in both directions, as the second case shows.
  MoveBytes(buf + 2, buf, 4);
  EXPECT_STREQ(buf, "ababcdgh");
  char buf2[] = "abcdefgh";
  MoveBytes(buf2, buf2 + 2, 4);
  EXPECT_STREQ(buf2, "cdefefgh");
  // A zero count compares nothing, so 0 is returned even though the bytes differ.
  EXPECT_EQ(BytesDiffer("ab", "ac", 0), 0);
  EXPECT_EQ(BytesDiffer("ab", "ac", 2), 1);
  // Comparison runs past the embedded NUL, up to the given length.
  EXPECT_EQ(RangesDiffer("ab\0x", "ab\0y", 4), 1);
  EXPECT_EQ(StringsDiffer("ab", "ab"), 0);
  // The result is a 0/1 flag, and a string that is a prefix of another counts as different.
  EXPECT_EQ(StringsDiffer("ab", "abc"), 1);
  char f[4] = {1, 2, 3, 4};
  FillBytes(f, 9, 0);
  EXPECT_EQ(f[0], 1);
  FillBytes(f, 9, 3);
  EXPECT_EQ(std::string(f, 4), std::string("\x09\x09\x09\x04", 4));
  char out[64];
  // FormatText returns 0 on success, not the number of characters written.
  EXPECT_EQ(FormatText(out, "%d-%s", 7, "x"), 0);
  EXPECT_STREQ(out, "7-x");
}

TEST(TextRules, LeadBytesAndCharParts) {
  const unsigned char a0 = 0xA0, x81 = 0x81;
  EXPECT_EQ(IsDoubleByteLead(&a0, CHARSET_SHIFT_JIS), 0);
  EXPECT_EQ(IsDoubleByteLead(&a0, CHARSET_CP936), 1);
  EXPECT_EQ(IsDoubleByteLead(&x81, CHARSET_SHIFT_JIS), 1);
  EXPECT_EQ(IsDoubleByteLead(&x81, CHARSET_CP936), 1);
  // The edges of the Shift_JIS lead ranges, the upper one with the user
  // area 0xF0-0xFC; the other kinds take every byte from 0x80.
  struct Row {
    unsigned char byte;
    int shiftJis;
  };
  const Row rows[] = {{0x00, 0}, {0x5C, 0}, {0x7F, 0}, {0x80, 0}, {0x81, 1}, {0x9F, 1}, {0xA0, 0}, {0xDF, 0},
                      {0xE0, 1}, {0xEF, 1}, {0xF0, 1}, {0xF5, 1}, {0xFC, 1}, {0xFD, 0}, {0xFF, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(IsDoubleByteLead(&r.byte, CHARSET_SHIFT_JIS), r.shiftJis) << int{r.byte};
    // Kind 0 behaves like Shift_JIS.
    EXPECT_EQ(IsDoubleByteLead(&r.byte, 0), r.shiftJis) << int{r.byte};
    for (const int kind : {CHARSET_CP949, CHARSET_CP950, CHARSET_CP936})
      EXPECT_EQ(IsDoubleByteLead(&r.byte, kind), r.byte >= 0x80 ? 1 : 0) << int{r.byte} << " kind " << kind;
  }
  const char text[] = "\x82\xA0" "a";
  // 1 marks a lead byte, 2 a trail byte, 0 a single-byte character, and -1 the terminator and
  // anything past it.
  const int parts[] = {1, 2, 0, -1, -1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetCharPartAt(text, i, CHARSET_SHIFT_JIS), parts[i]) << i;
  // A lone lead byte: the walk stops at the terminator.
  EXPECT_EQ(GetCharPartAt("a\x82", 1, CHARSET_SHIFT_JIS), 1);
  EXPECT_EQ(GetCharPartAt("a\x82", 2, CHARSET_SHIFT_JIS), -1);
  EXPECT_EQ(GetCharPartAt("a\x82", 3, CHARSET_SHIFT_JIS), -1);
  EXPECT_EQ(CharSetKindFromCodePage(932), 1);
  EXPECT_EQ(CharSetKindFromCodePage(949), 2);
  EXPECT_EQ(CharSetKindFromCodePage(950), 3);
  EXPECT_EQ(CharSetKindFromCodePage(936), 4);
  // A code page outside the four double-byte ones falls back to kind 1.
  EXPECT_EQ(CharSetKindFromCodePage(1252), 1);
}

}  // namespace
