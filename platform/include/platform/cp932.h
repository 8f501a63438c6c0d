// The one conversion between the engines' CP932 (Shift_JIS) bytes and UTF-8.
// Sources hold Japanese text in UTF-8; everything the engines keep is CP932.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Converts; characters with no mapping become '?'. Never fails.
std::string Utf8ToCp932(std::string_view utf8);
std::string Cp932ToUtf8(std::string_view cp932);

// Exact conversion: false (and `out` untouched) when a byte sequence is
// invalid or a character has no mapping.
bool TryUtf8ToCp932(std::string_view utf8, std::string& out);
bool TryCp932ToUtf8(std::string_view cp932, std::string& out);

// The CP932 text of a UTF-8 literal, converted once and kept for the life of
// the program, so it can stand wherever a `const char*` literal would.
const char* Cp932Literal(const char* utf8);

// True for the first byte of a CP932 double-byte character.
inline bool IsCp932LeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace platform

// Shorthand for Japanese literals in engine and game code.
#define SJIS(utf8_literal) (::platform::Cp932Literal(utf8_literal))
