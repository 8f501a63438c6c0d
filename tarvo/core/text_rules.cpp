// Double-byte text rules of the engine's code pages.
#include "tarvo/core/text_rules.h"

#include "tarvo/core/system_state.h"

int CharSetKindFromCodePage(int codePage) {
  switch (codePage) {
    case 949: return CHARSET_CP949;
    case 950: return CHARSET_CP950;
    case 936: return CHARSET_CP936;
    default: return CHARSET_SHIFT_JIS;
  }
}

int IsDoubleByteLead(const void* p, int kind) {
  const unsigned c = *static_cast<const unsigned char*>(p);
  if (kind == CHARSET_CP949 || kind == CHARSET_CP950 || kind == CHARSET_CP936) return c >= 0x80 ? 1 : 0;
  return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 1 : 0;
}

int GetCharPartAt(const char* text, int index, int kind) {
  if (index < 0) return -1;
  int i = 0;
  while (text[i] != '\0') {
    if (IsDoubleByteLead(text + i, kind)) {
      if (index == i) return 1;
      // A lone lead byte before the terminator is not a pair.
      if (text[i + 1] == '\0') return -1;
      if (index == i + 1) return 2;
      i += 2;
    } else {
      if (index == i) return 0;
      i += 1;
    }
  }
  return -1;
}

// The system record's kind; 0 before start-up, which takes the Shift_JIS rules.
int GetEngineCharSet() { return g_system.charSet; }
void SetEngineCharSet(int kind) { g_system.charSet = kind; }
