// Default-font text: the setters write the default font settings and make
// the font match them; the drawers hand the text to the font layer.
#include "tarvo/additions/default_font_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tarvo/core/system_state.h"
#include "tarvo/core/text_rules.h"
#include "tarvo/image/default_font.h"
#include "tarvo/image/font_handles.h"
#include "tarvo/image/text_drawing.h"

namespace {

constexpr int kPrintfBufferSize = 2048;

// Length of the longest prefix of at most `limit` bytes that ends on a whole
// character (a lead byte at the very end is half of one).
int WholeCharacterLength(const char* text, int limit, int charSet) {
  int n = 0;
  while (text[n] != '\0') {
    const bool lead = IsDoubleByteLead(text + n, charSet) != 0;
    if (lead && text[n + 1] == '\0') break;
    int len = lead ? 2 : 1;
    if (n + len > limit) break;
    n += len;
  }
  return n;
}

}  // namespace

int SetDefaultFontSize(int size) {
  g_fontSystem.defaults.size = size == -1 ? 16 : size;
  EnsureDefaultFont();
  return 0;
}

int SetDefaultFontFace(const char* face, int charSet) {
  DefaultFontSettings& d = g_fontSystem.defaults;
  d.charSet = charSet == -1 ? g_system.charSet : charSet;
  const char* src = face ? face : "";
  int n = WholeCharacterLength(src, kDefaultFontFaceSize - 1, d.charSet);
  std::memcpy(d.face, src, static_cast<std::size_t>(n));
  d.face[n] = '\0';
  EnsureDefaultFont();
  return 0;
}

int DrawTextPrintf(int x, int y, unsigned color, const char* format, ...) {
  char buffer[kPrintfBufferSize];
  buffer[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) buffer[0] = '\0';
    // A cut text must not end in half a character.
    if (written >= kPrintfBufferSize) {
      int n = WholeCharacterLength(buffer, kPrintfBufferSize - 1, g_fontSystem.defaults.charSet);
      buffer[n] = '\0';
    }
  }
  EnsureDefaultFont();
  return DrawTextWithHandle(x, y, buffer, color, g_fontSystem.defaultFont, 0, 0);
}

int DrawTextDefault(int x, int y, const char* text, unsigned color, unsigned edgeColor) {
  EnsureDefaultFont();
  return DrawTextWithHandle(x, y, text, color, g_fontSystem.defaultFont, edgeColor, 0);
}
