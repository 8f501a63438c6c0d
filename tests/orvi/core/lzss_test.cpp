/*
 * Builds LZSS blocks by hand and checks GetDecodedSize and Decode against them. A block is the
 * magic LZSS, then the decoded size as four little-endian bytes, then a stream. In the stream,
 * each flag byte governs eight items, read from its low bit up. A set bit is one literal byte; a
 * clear bit is a two-byte reference into a zero-filled ring of 4096 bytes, whose writes start at
 * 4080. In a reference, the first byte and the high nibble of the second give the ring position,
 * and the low nibble plus 3 gives the length, so F0 F0 copies 3 bytes from 4080.
 */
#include "orvi/core/lzss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The size goes low byte first, so 5 is written as 05 00 00 00.
std::string Block(std::uint32_t decodedSize, const std::string& stream) {
  std::string b = "LZSS";
  for (int i = 0; i < 4; ++i) b += static_cast<char>((decodedSize >> (8 * i)) & 0xFF);
  return b + stream;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

struct DecodeCase {
  const char* name;
  std::string block;
  bool ok;
  std::string expected;
};

TEST(OrviLzssTest, DecodesReferenceStreams) {
  // r starts at 4080 (0xFF0): b0 = 0xF0, b1 high nibble 0xF.
  const DecodeCase cases[] = {
      {"literals only", Block(3, Bytes({0xFF, 'a', 'b', 'c'})), true, "abc"},
      {"reference of 3 (b1 low nibble 0)",
       Block(5, Bytes({0x03, 'x', 'y', 0xF0, 0xF0})), true, "xyxyx"},
      {"reference of 18 (b1 low nibble F)",
       Block(19, Bytes({0x01, 'q', 0xF0, 0xFF})), true, std::string(19, 'q')},
      {"overlapping copy sees the bytes just written",
       Block(7, Bytes({0x03, 'a', 'b', 0xF0, 0xF2})), true, "abababa"},
      {"reference into the zero-filled ring",
       Block(4, Bytes({0x02, 0x00, 0x00, 'z'})), true, std::string("\0\0\0z", 4)},
      {"stops in the middle of a reference",
       Block(5, Bytes({0x01, 'k', 0xF0, 0xFF})), true, "kkkkk"},
      {"eight flags per flag byte, then the next flag byte",
       Block(10, Bytes({0xFF, '0', '1', '2', '3', '4', '5', '6', '7', 0x03, '8', '9'})), true,
       "0123456789"},
      {"decoded size 0 is an empty success", Block(0, ""), true, ""},
      {"stream ends before the output is complete", Block(4, Bytes({0xFF, 'a', 'b'})), false, ""},
      {"stream ends inside a reference", Block(4, Bytes({0x02, 'a', 0xF0})), false, ""},
      {"stream ends before a flag byte", Block(9, Bytes({0xFF, '1', '2', '3', '4', '5', '6', '7', '8'})),
       false, ""},
      {"no magic", "LZSX" + Block(1, Bytes({0xFF, 'a'})).substr(4), false, ""},
  };
  // For a good case, the size must match the expected text. Decode writes into 64 bytes of '#',
  // and only the expected prefix is compared. In the overlapping case, the reference of 5 from
  // 4080 reads a and b and then the bytes it has just written, so ab is followed by ababa.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    int size = OrviLzss::GetDecodedSize(c.block.data(), c.block.size());
    if (c.ok) {
      ASSERT_EQ(size, static_cast<int>(c.expected.size()));
    }
    std::vector<char> out(64, '#');
    bool ok = OrviLzss::Decode(c.block.data(), c.block.size(), out.data(), out.size());
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(std::string(out.data(), c.expected.size()), c.expected);
    }
  }
}

// Each header here makes GetDecodedSize answer -1: too short for the magic or for the size, a size
// of 100 from a four-byte stream, or a size above INT_MAX. Decode also refuses an output buffer
// smaller than the decoded size, here 3 bytes for 4.
TEST(OrviLzssTest, RefusesHeadersItCannotTrust) {
  struct Case {
    const char* name;
    std::string block;
  } cases[] = {
      {"shorter than the magic", "LZS"},
      {"magic without a size", "LZSS\x01"},
      {"size the stream cannot produce", Block(100, Bytes({0x01, 'a', 0xF0, 0xFF}))},
      {"size beyond an int", Block(0x80000000u, std::string(0x100, '\0'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrviLzss::GetDecodedSize(c.block.data(), c.block.size()), -1);
  }
  EXPECT_EQ(OrviLzss::GetDecodedSize(nullptr, 0), -1);
  std::string block = Block(4, Bytes({0xFF, 'a', 'b', 'c', 'd'}));
  char out[3];
  EXPECT_FALSE(OrviLzss::Decode(block.data(), block.size(), out, sizeof out));
}

}  // namespace
