// UTF-16 text at the Win32 boundary: CP932 to UTF-16, and the wide file
// deletion that goes back through the CP932 path mapping.
#include <string>

#include "platform/cp932.h"
#include "platform/win32_wide.h"

namespace {

// The lead byte gives the first payload bits and the number of continuation bytes, each of which
// adds 6 bits. The function returns false on a bad lead byte, a sequence cut off by the end, or a
// byte that is not 10xxxxxx. Because out is cleared first, a failure leaves only a partial result.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::uint32_t cp;
    int extra;
    if (c < 0x80) cp = c, extra = 0;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, extra = 2;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, extra = 3;
    else return false;
    for (int k = 1; k <= extra; ++k) {
      // i + k reaching the size means the sequence runs past the end of the input.
      if (i + k >= in.size()) return false;
      unsigned char t = static_cast<unsigned char>(in[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Code points above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000 is
    // 0xF600, which gives high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

}  // namespace

namespace platform {

bool Utf16ToUtf8(const char16_t* text, std::string& out) {
  out.clear();
  // Reads up to the first zero unit, so the text must be zero-terminated.
  for (const char16_t* p = text; *p; ++p) {
    std::uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate just before the terminator sees p[1] == 0, fails the range check and
      // returns false without reading past the end.
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two-byte form, for example U+00E9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace platform

int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR wide, int wideLength) {
  // Only code page 932 and CP_ACP or CP_OEMCP are accepted. GetACP and GetOEMCP both report 932.
  if (!text || length < -1 || wideLength < 0 || (wideLength > 0 && !wide) ||
      (codePage != 932 && codePage != CP_ACP && codePage != CP_OEMCP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With length -1 the input is zero-terminated, and the terminator is appended so that it is
  // converted and counted too.
  std::string bytes = length == -1 ? std::string(text) + '\0' : std::string(text, static_cast<std::size_t>(length));
  std::string utf8;
  std::u16string out;
  if (!platform::TryCp932ToUtf8(bytes, utf8) || !Utf8ToUtf16(utf8, out)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // A wideLength of 0 is a size query: it returns the UTF-16 units needed and writes nothing.
  if (wideLength == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(wideLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (std::size_t i = 0; i < out.size(); ++i) wide[i] = out[i];
  return static_cast<int>(out.size());
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
  std::string utf8, cp932;
  // The wide name goes UTF-16 to UTF-8 to CP932 and then through the narrow path. A character
  // CP932 cannot hold fails with ERROR_INVALID_PARAMETER.
  if (!fileName || !platform::Utf16ToUtf8(fileName, utf8) || !platform::TryUtf8ToCp932(utf8, cp932)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DeleteFileA(cp932.c_str());
}
