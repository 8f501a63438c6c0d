#include <gtest/gtest.h>

#include <string>

#include "orvi/core/crc32.h"
#include "orvi/core/sjis.h"

namespace {

TEST(OrviCrc32Test, CheckValueAndPathKey) {
  EXPECT_EQ(orvi::Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(orvi::Crc32("", 0), 0u);
}

std::string Normalize(const std::string& in, std::size_t capacity = OrviSjis::kPathSize) {
  std::string out(capacity, '\0');
  OrviSjis::NormalizePath(out.data(), in.c_str(), capacity);
  return std::string(out.c_str());
}

TEST(OrviSjisTest, NormalizePath) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"case and slashes", "Graph/Crystal.png", "GRAPH\\CRYSTAL.PNG"},
      {"already normal", "A\\B.WAV", "A\\B.WAV"},
      // 0x82 0x61 is a double-byte letter: its trail byte is not upper-cased.
      {"trail byte a-z untouched", "\x82\x61x", "\x82\x61X"},
      // 0x95 0x5C: the trail byte looks like a backslash and stays as it is.
      {"trail byte 0x5C untouched", "\x95\x5C/b", "\x95\x5C\\B"},
      {"trail byte 0x2F not a slash", "\x88\x2F" "a", "\x88\x2F" "A"},
      {"lead byte before the terminator ends the text", "ab\x82", "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Normalize(c.in), c.out);
  }
}

TEST(OrviSjisTest, CopiesAreBoundedAndStayTerminated) {
  std::string longPath(400, 'a');
  std::string out = Normalize(longPath);
  EXPECT_EQ(out, std::string(259, 'A'));
  // A double-byte character that would cross the bound is left out whole.
  std::string dbcs = std::string(258, 'a') + "\x82\xA0";
  EXPECT_EQ(Normalize(dbcs), std::string(258, 'A'));

  char buffer[8] = {};
  OrviSjis::ReplaceChar(buffer, "a/b/c/d/e/f", '\\', '/', sizeof buffer);
  EXPECT_STREQ(buffer, "a\\b\\c\\d");
}

TEST(OrviSjisTest, CharacterCodes) {
  std::uint16_t code = 0;
  EXPECT_TRUE(OrviSjis::IsLeadByte(0x81));
  EXPECT_TRUE(OrviSjis::IsLeadByte(0x9F));
  EXPECT_TRUE(OrviSjis::IsLeadByte(0xE0));
  EXPECT_TRUE(OrviSjis::IsLeadByte(0xFE));
  EXPECT_FALSE(OrviSjis::IsLeadByte(0x80));
  EXPECT_FALSE(OrviSjis::IsLeadByte(0xA0));
  EXPECT_FALSE(OrviSjis::IsLeadByte(0xFF));
  EXPECT_EQ(OrviSjis::ReadChar("\x82\xA0", &code), 2);
  EXPECT_EQ(code, 0x82A0);
  EXPECT_EQ(OrviSjis::ReadChar("A", &code), 1);
  EXPECT_EQ(code, 'A');
  EXPECT_EQ(OrviSjis::CharCode("\xB1"), 0xB1);  // half-width kana: one byte
}

}  // namespace
