// Numeric, byte and text helpers shared by every engine part.
#pragma once

#include <cstdarg>
#include <cstdint>

// 128-bit values as four 32-bit words, low word first.
void Mul64To128(std::uint64_t a, std::uint64_t b, std::uint32_t out[4]);
// q receives the full 128-bit quotient n / d (d must not be 0).
void Div128By64(const std::uint32_t n[4], std::uint64_t d, std::uint32_t q[4]);

void ComputeSinCos(float angle, float* sinOut, float* cosOut);
int AbsInt(int value);
float AbsFloat(float value);
// Truncate toward zero whatever the rounding mode; values outside the int
// range are the caller's to avoid.
int FloatToInt(float value);
int DoubleToInt(double value);
float SqrtFloat(float value);
float PowFloat(float x, float y);

void CopyString(char* dst, const char* src);
// At most count bytes, then always a terminator (dst holds count + 1).
void CopyStringN(char* dst, const char* src, int count);
// First single-byte ch outside double-byte characters, or null.
char* FindCharInString(const char* text, int ch);
int StringsDiffer(const char* a, const char* b);
// a-z to A-Z in place, leaving double-byte characters alone.
void UpperCaseString(char* text);
int RangesDiffer(const void* a, const void* b, int count);
void FillBytes(void* dst, int byte, int count);
int BytesDiffer(const void* a, const void* b, int count);
int CopyBytes(void* dst, const void* src, int count);
int MoveBytes(void* dst, const void* src, int count);
// Digits 0-9 then a-z; radix outside 2..36 is taken as 10.
char* IntToString(int value, char* out, int radix);
void FormatVarArgs(char* buffer, const char* format, va_list args);
int FormatText(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
