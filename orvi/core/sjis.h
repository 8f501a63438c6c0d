// OrviSjis: the Shift_JIS character helpers of the engine (paths, fonts,
// text input). A lead byte followed by the terminator ends the text: the
// terminator is never taken as a second byte.
#pragma once

#include <cstddef>
#include <cstdint>

class OrviSjis {
 public:
  // The room every path buffer of the engine has, terminator included.
  static constexpr std::size_t kPathSize = 260;

  // 0x81-0x9F and 0xE0-0xFE.
  static bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFE);
  }
  // (lead << 8) | next for a double-byte character, else the byte itself.
  static std::uint16_t CharCode(const char* text);
  // Stores the code as CharCode does; returns the character's length (2 or 1).
  static int ReadChar(const char* text, std::uint16_t* code);
  // Copies text, replacing each single-byte `from` by `to`. Like
  // NormalizePath it writes no terminator (callers pass zeroed buffers) and
  // stops before byte `capacity` - 1, so the copy always stays terminated.
  static void ReplaceChar(char* out, const char* text, char to, char from,
                          std::size_t capacity = kPathSize);
  // Copies path with 'a'-'z' upper-cased and '/' turned into '\'; double-byte
  // characters unchanged.
  static void NormalizePath(char* out, const char* path, std::size_t capacity = kPathSize);
};
