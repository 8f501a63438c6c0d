// Numeric, byte and text helpers.
#include "tarvo/core/helpers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tarvo/core/text_rules.h"

void Mul64To128(std::uint64_t a, std::uint64_t b, std::uint32_t out[4]) {
  // unsigned __int128 is a GCC/Clang extension. Word i gets bits 32i to 32i+31 of the product.
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint32_t>(p >> (32 * i));
}

void Div128By64(const std::uint32_t n[4], std::uint64_t d, std::uint32_t q[4]) {
  unsigned __int128 value = 0;
  // n[3] is the most significant word, so the words are shifted in from the top down. A d of 0
  // yields a zero quotient.
  for (int i = 3; i >= 0; --i) value = (value << 32) | n[i];
  const unsigned __int128 quotient = d == 0 ? 0 : value / d;
  for (int i = 0; i < 4; ++i) q[i] = static_cast<std::uint32_t>(quotient >> (32 * i));
}

void ComputeSinCos(float angle, float* sinOut, float* cosOut) {
  *sinOut = std::sin(angle);
  *cosOut = std::cos(angle);
}

int AbsInt(int value) { return value < 0 ? -value : value; }
float AbsFloat(float value) { return value < 0.0f ? -value : value; }
// The conversion instructions truncate regardless of the rounding mode.
int FloatToInt(float value) { return static_cast<int>(value); }
int DoubleToInt(double value) { return static_cast<int>(value); }
float SqrtFloat(float value) { return std::sqrt(value); }
float PowFloat(float x, float y) { return std::pow(x, y); }

void CopyString(char* dst, const char* src) { std::strcpy(dst, src); }

// The loop stops at count bytes or at src's terminator. The terminator goes at dst[i], which is at
// most dst[count].
void CopyStringN(char* dst, const char* src, int count) {
  int i = 0;
  for (; i < count && src[i] != '\0'; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

char* FindCharInString(const char* text, int ch) {
  const int kind = GetEngineCharSet();
  for (const char* p = text; *p != '\0'; ++p) {
    // A lead byte and its trail are skipped together, so a trail byte that equals ch never
    // matches. A lead byte just before the terminator ends the search.
    if (IsDoubleByteLead(p, kind)) {
      if (p[1] == '\0') break;
      ++p;
      continue;
    }
    // Both sides are compared as unsigned char, so a negative ch matches the byte with the same
    // low eight bits.
    if (static_cast<unsigned char>(*p) == static_cast<unsigned char>(ch)) return const_cast<char*>(p);
  }
  return nullptr;
}

int StringsDiffer(const char* a, const char* b) { return std::strcmp(a, b) != 0 ? 1 : 0; }

void UpperCaseString(char* text) {
  const int kind = GetEngineCharSet();
  for (char* p = text; *p != '\0'; ++p) {
    // The same double-byte skip as FindCharInString, so trail bytes in the a-z range stay
    // unchanged.
    if (IsDoubleByteLead(p, kind)) {
      if (p[1] == '\0') break;
      ++p;
      continue;
    }
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
}

// Zero or negative counts compare as equal. The result is 1 or 0, not memcmp's sign.
int RangesDiffer(const void* a, const void* b, int count) {
  if (count <= 0) return 0;
  return std::memcmp(a, b, count) != 0 ? 1 : 0;
}

void FillBytes(void* dst, int byte, int count) {
  if (count > 0) std::memset(dst, byte, count);
}

int BytesDiffer(const void* a, const void* b, int count) { return RangesDiffer(a, b, count); }

// The count is returned even when nothing is copied because it is zero or negative.
int CopyBytes(void* dst, const void* src, int count) {
  if (count > 0) std::memcpy(dst, src, count);
  return count;
}

int MoveBytes(void* dst, const void* src, int count) {
  if (count > 0) std::memmove(dst, src, count);
  return count;
}

char* IntToString(int value, char* out, int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  // Wide enough for the magnitude of INT_MIN.
  std::int64_t magnitude = value;
  char* p = out;
  if (magnitude < 0) {
    *p++ = '-';
    magnitude = -magnitude;
  }
  char digits[40];
  // Digits are produced least significant first and then written out in reverse. For example, -255
  // in radix 16 collects "ff" and gives "-ff". Forty slots cover the 32 binary digits of INT_MIN.
  int n = 0;
  do {
    const int d = static_cast<int>(magnitude % radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= radix;
  } while (magnitude != 0);
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  return out;
}

void FormatVarArgs(char* buffer, const char* format, va_list args) { std::vsprintf(buffer, format, args); }

int FormatText(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatVarArgs(buffer, format, args);
  va_end(args);
  // The result is 0 whatever vsprintf wrote.
  return 0;
}
