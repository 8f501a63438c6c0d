// Double-byte text rules: which bytes start a two-byte character under the
// engine's code page, so scanners of paths and texts never split one.
#pragma once

// Char-set kinds, chosen from the code page.
enum CharSetKind {
  CHARSET_SHIFT_JIS = 1,  // 932 and any code page not listed
  CHARSET_CP949 = 2,
  CHARSET_CP950 = 3,
  CHARSET_CP936 = 4,
};

int CharSetKindFromCodePage(int codePage);

// 1 when *p starts a double-byte character under the kind, else 0.
int IsDoubleByteLead(const void* p, int kind);
// 0 single byte, 1 first byte, 2 second byte of a double-byte character,
// -1 when index lies at or past the terminating zero.
int GetCharPartAt(const char* text, int index, int kind);

// The engine-wide kind that the text helpers use (the system record's).
int GetEngineCharSet();
void SetEngineCharSet(int kind);
