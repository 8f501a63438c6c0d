// The typed-text buffer of OrviFep.
#include "orvi/core/fep.h"

#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"
#include "orvi/core/sjis.h"
#include "platform/imm.h"
#include "platform/win32.h"

namespace {

struct FepState {
  HWND window = nullptr;
  bool enabled = false;
  HIMC context = nullptr;
  void* conversion = nullptr;  // no operation of the engine fills it
  char text[OrviFep::kTextSize] = {};
  int length = 0;
  unsigned previous = 0;
  bool leadDropped = false;  // the lead byte in `previous` was not stored
};

FepState& State() {
  static FepState state;
  return state;
}

void Append(FepState& s, unsigned c, bool completesDoubleByte) {
  if (completesDoubleByte && s.leadDropped) {
    // The first byte found no room: its second byte goes with it.
    s.leadDropped = false;
    s.previous = 0;
    return;
  }
  if (s.length >= OrviFep::kTextSize - 1) return;  // the terminator stays
  // A lead byte needs room for its second byte too, so the text never ends
  // in half a character.
  if (!completesDoubleByte && OrviSjis::IsLeadByte(static_cast<unsigned char>(c)) &&
      s.length >= OrviFep::kTextSize - 2) {
    s.leadDropped = true;
    s.previous = c;
    return;
  }
  s.text[s.length++] = static_cast<char>(c);
  s.previous = completesDoubleByte ? 0 : c;
}

}  // namespace

bool OrviFep::Initialize() {
  orvi::pending::Step("OrviFep::Initialize");
  FepState& s = State();
  if (s.conversion) OrviMemory::Free(s.conversion);
  s = FepState{};
  s.window = OrviApp::GetWindow();
  s.enabled = true;
  SendMessageA(ImmGetDefaultIMEWnd(s.window), WM_CLOSE, 0, 0);
  s.context = ImmGetContext(s.window);
  return true;
}

void OrviFep::Finalize() {
  orvi::pending::Step("OrviFep::Finalize");
  FepState& s = State();
  if (s.conversion) {
    OrviMemory::Free(s.conversion);
    s.conversion = nullptr;
  }
  if (s.context) {
    ImmReleaseContext(s.window, s.context);
    s.context = nullptr;
  }
}

void OrviFep::OnChar(WPARAM character) {
  orvi::pending::Step("OrviFep::OnChar");
  FepState& s = State();
  if (!s.enabled) return;
  const unsigned c = static_cast<unsigned>(character & 0xFF);
  if (OrviSjis::IsLeadByte(static_cast<unsigned char>(s.previous))) {
    // The second byte of a double-byte character, whatever its value.
    Append(s, c, true);
    return;
  }
  if (c == 13) {
    s.previous = c;
    return;
  }
  if (c == 8) {
    DeleteLastChar();
    return;
  }
  if (c < 32) return;
  Append(s, c, false);
}

void OrviFep::DeleteLastChar() {
  FepState& s = State();
  if (!s.context || !s.enabled || s.length == 0) return;
  int at = 0, last = 0;
  while (at < s.length) {
    last = at;
    at += (OrviSjis::IsLeadByte(static_cast<unsigned char>(s.text[at])) && at + 1 < s.length) ? 2 : 1;
  }
  while (s.length > last) s.text[--s.length] = 0;
}

const char* OrviFep::GetText() { return State().text; }

int OrviFep::GetLength() { return State().length; }
