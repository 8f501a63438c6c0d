/*
 * Checks the CP932 conversions: UTF-8 to CP932 and back, the strict Try forms that fail and leave
 * their output untouched where the lenient forms put '?', and the SJIS macro, which gives the same
 * pointer for the same text and a new result when a buffer's contents change.
 */
#include "platform/cp932.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(Cp932, RoundTripsJapaneseAndKeepsTrailByte5C) {
  // "ソ" is 0x83 0x5C in CP932: its second byte is a backslash.
  const std::string so = platform::Utf8ToCp932("ソ表");
  EXPECT_EQ(so, std::string("\x83\x5C\x95\x5C"));
  EXPECT_EQ(platform::Cp932ToUtf8(so), "ソ表");
  EXPECT_TRUE(platform::IsCp932LeadByte(0x83));
  EXPECT_FALSE(platform::IsCp932LeadByte(0x5C));
}

TEST(Cp932, StrictConversionRefusesWhatLenientReplaces) {
  std::string out = "kept";
  EXPECT_FALSE(platform::TryCp932ToUtf8(std::string("a\x83"), out));  // truncated pair
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(platform::Cp932ToUtf8(std::string("a\x83")), "a?");
  EXPECT_FALSE(platform::TryUtf8ToCp932("\xF0\x9F\x98\x80", out));  // no CP932 form
}

TEST(Cp932, LiteralIsConvertedOnceAndStable) {
  static const char kText[] = "そらミルテ Ver0.5";
  // Both calls on one literal must give the same pointer, so the text is converted once.
  const char* a = SJIS(kText);
  const char* b = SJIS(kText);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::string(a), platform::Utf8ToCp932(kText));
}

TEST(Cp932, ABufferWithNewContentsIsConvertedAgain) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "DXT%d です", 1);
  // first must keep its text after the same buffer is converted with new contents.
  const char* first = SJIS(buffer);
  std::string firstText = first;
  std::snprintf(buffer, sizeof buffer, "DXT%d です", 2);
  const char* second = SJIS(buffer);
  EXPECT_EQ(std::string(second), platform::Utf8ToCp932("DXT2 です"));
  EXPECT_EQ(std::string(first), firstText) << "earlier results stay as they were";
  std::snprintf(buffer, sizeof buffer, "DXT%d です", 1);
  EXPECT_EQ(SJIS(buffer), first) << "the same text gives the same result";
}

}  // namespace
