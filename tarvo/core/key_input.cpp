// Key inputs: the character ring, the editing rules of the active input,
// and the IME messages and reset.
#include "tarvo/core/key_input.h"

#include <algorithm>
#include <cstring>

#include "platform/cp932.h"
#include "platform/imm.h"
#include "platform/win32.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/cursor_clipboard.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/input.h"
#include "tarvo/core/log.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"
#include "tarvo/core/text_rules.h"

// The one key-input state that the character ring, the records and the IME handlers share.
// InitKeyInput clears it and sets `active` to -1, which means that no input is active.
KeyInputState g_keyInput;

namespace {

// Editing codes the window procedure stores for keys; never lead bytes.
bool IsEditCode(unsigned char b) {
  // The control-code table ends at the entry whose virtualKey is 0. Only the stored character is
  // compared.
  for (const KeyCharPair* p = KeyInputControlCodes; p->virtualKey != 0; ++p)
    if (p->character == b) return true;
  return false;
}

// Double-byte tests follow the engine's current character set, so whether a byte counts as a lead
// depends on that setting when the test runs.
int Kind() { return GetEngineCharSet(); }

bool Lead(const char* p) { return IsDoubleByteLead(p, Kind()) != 0; }

// Shift as held with the editing key, not latched for the frame.
bool ShiftDown() { return CheckKeyHeld(0x2A) != 0 || CheckKeyHeld(0x36) != 0; }

// The bound IME entry points.
const Imm32Functions& Imm() { return g_system.imm32; }

// Each IME wrapper does nothing, or returns a neutral value (null, -1, FALSE or 0), when its entry
// point is not bound. Callers therefore need no separate check for a missing IME.
HIMC GetContext(HWND w) {
  if (Imm().pImmGetContext == nullptr || w == nullptr) return nullptr;
  return BoundCall<HIMC (*)(HWND)>(Imm().pImmGetContext)(w);
}
void ReleaseContext(HWND w, HIMC c) {
  if (Imm().pImmReleaseContext != nullptr && c != nullptr)
    BoundCall<BOOL (*)(HWND, HIMC)>(Imm().pImmReleaseContext)(w, c);
}
// An unbound call returns -1. FetchString and the message handler read that as an empty result.
LONG GetComposition(HIMC c, DWORD index, void* buffer, DWORD length) {
  if (Imm().pImmGetCompositionStringA == nullptr) return -1;
  return BoundCall<LONG (*)(HIMC, DWORD, void*, DWORD)>(Imm().pImmGetCompositionStringA)(
      c, index, buffer, length);
}
// SCS_SETSTR replaces the composition string. No reading string is passed.
void SetComposition(HIMC c, const char* text, int length) {
  if (Imm().pImmSetCompositionStringA == nullptr) return;
  BoundCall<BOOL (*)(HIMC, DWORD, const void*, DWORD, const void*, DWORD)>(
      Imm().pImmSetCompositionStringA)(c, SCS_SETSTR, text, static_cast<DWORD>(length), nullptr, 0);
}
void CancelComposition(HIMC c) {
  if (Imm().pImmNotifyIME == nullptr) return;
  BoundCall<BOOL (*)(HIMC, DWORD, DWORD, DWORD)>(Imm().pImmNotifyIME)(c, NI_COMPOSITIONSTR,
                                                                       CPS_CANCEL, 0);
}
void SetOpenStatus(HIMC c, BOOL open) {
  if (Imm().pImmSetOpenStatus == nullptr) return;
  BoundCall<BOOL (*)(HIMC, BOOL)>(Imm().pImmSetOpenStatus)(c, open);
}
BOOL GetOpenStatus(HIMC c) {
  if (Imm().pImmGetOpenStatus == nullptr) return FALSE;
  return BoundCall<BOOL (*)(HIMC)>(Imm().pImmGetOpenStatus)(c);
}
// Index 0 asks for the first candidate list. A null buffer with size 0 asks only for the byte size
// needed.
DWORD GetCandidates(HIMC c, void* list, DWORD size) {
  if (Imm().pImmGetCandidateListA == nullptr) return 0;
  return BoundCall<DWORD (*)(HIMC, DWORD, void*, DWORD)>(Imm().pImmGetCandidateListA)(c, 0, list,
                                                                                       size);
}

// Fetches a string of the composition into a buffer of `capacity` bytes
// plus a terminator; its length.
int FetchString(HIMC c, DWORD index, char* buffer, int capacity) {
  // The IME writes at most `capacity` bytes, which leaves the one byte past them for the
  // terminator.
  const LONG n = GetComposition(c, index, buffer, static_cast<DWORD>(capacity));
  // A negative (failed) result reads as empty. A count above capacity is capped so that
  // buffer[length] stays inside the capacity+1 bytes: n=1030 with capacity 1024 gives length 1024.
  const int length = n < 0 ? 0 : std::min(static_cast<int>(n), capacity);
  buffer[length] = '\0';
  return length;
}

// Leaves the list empty whether or not one was held, so it can run before each new fetch and on
// close.
void FreeCandidates() {
  KeyInputState& k = g_keyInput;
  if (k.candidateList != nullptr) FreeMemory(k.candidateList);
  k.candidateList = nullptr;
  k.candidateListSize = 0;
}

// A selection can run in either direction: start is where Shift-movement began and end is where
// the cursor went. Low and high put the two in order.
int SelectionLow(const KeyInputRecord& r) { return std::min(r.selectionStart, r.selectionEnd); }
int SelectionHigh(const KeyInputRecord& r) { return std::max(r.selectionStart, r.selectionEnd); }
// -1 at either end means there is no selection. ClearSelection sets both ends to -1.
bool HasSelection(const KeyInputRecord& r) { return r.selectionStart != -1 && r.selectionEnd != -1; }

void ClearSelection(KeyInputRecord* r) { r->selectionStart = r->selectionEnd = -1; }

// Copies the bytes [low, high) to the clipboard as a terminated string. If the allocation fails,
// nothing is copied.
void CopySelection(const KeyInputRecord& r) {
  const int a = SelectionLow(r);
  const int b = SelectionHigh(r);
  auto* copy = static_cast<char*>(TV_ALLOC(b - a + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, r.text + a, static_cast<std::size_t>(b - a));
  copy[b - a] = '\0';
  WriteClipboardText(copy);
  FreeMemory(copy);
}

void RemoveBytes(KeyInputRecord* r, int at, int n) {
  // The count includes the terminator, so the text stays terminated: with length 5, at 1 and n 2,
  // it moves 3 bytes (indices 3 and 4, then the '\0').
  std::memmove(r->text + at, r->text + at + n, static_cast<std::size_t>(r->length - at - n + 1));
  r->length -= n;
  if (r->displayStart > r->length) r->displayStart = r->length;
}

int RingRoom() {
  const KeyInputState& k = g_keyInput;
  // One slot always stays empty so that a full ring differs from an empty one: with write 5 and
  // read 2, used is 3 and room is kCharRingSize - 4. Adding kCharRingSize keeps the difference
  // non-negative after write has wrapped below read.
  const int used = (k.writeIndex - k.readIndex + kCharRingSize) % kCharRingSize;
  return kCharRingSize - 1 - used;
}

// Text that arrives whole (a paste, a committed IME string) is data, not
// keys: its control bytes are dropped, never taken as the editing command
// of the same code (a pasted 0x16 would paste again, for ever, and a pasted
// Enter would end the input). Only whole characters go in: a lead byte
// without its second byte (at the end, before a dropped byte, or where the
// ring fills) is dropped too, so it cannot take the next key as its pair.
void PutTextAsData(const char* text, int length) {
  // Room is counted once and then decremented, so a two-byte character goes in only when both of
  // its bytes fit. PutInputByte's full-ring refusal never splits it.
  int room = RingRoom();
  for (int i = 0; i < length;) {
    const auto b = static_cast<unsigned char>(text[i]);
    int size = 1;
    if (b < 0x20) {
      ++i;
      continue;
    }
    if (Lead(text + i)) {
      // A lead at the last index, or one followed by a byte such as 0x0A, is dropped alone. The
      // next byte is then judged on its own.
      if (i + 1 >= length || static_cast<unsigned char>(text[i + 1]) < 0x20) {
        ++i;
        continue;
      }
      size = 2;
    }
    // Stops at the first character that does not fit. The rest of the text is lost, not delivered
    // later.
    if (size > room) return;
    for (int j = 0; j < size; ++j) PutInputByte(static_cast<unsigned char>(text[i + j]));
    room -= size;
    i += size;
  }
}

void Paste() {
  // The first call, with null, gets the buffer size needed. The second call reads the text, and a
  // zero return from it is taken as success.
  const int size = ReadClipboardText(nullptr);
  if (size <= 0) return;
  auto* text = static_cast<char*>(TV_ALLOC(size));
  if (text == nullptr) return;
  // strlen, rather than the size asked for, bounds the text at its terminator.
  if (ReadClipboardText(text, size) == 0) PutTextAsData(text, static_cast<int>(std::strlen(text)));
  FreeMemory(text);
}

// Without Shift, any movement drops the selection. With Shift, an existing selection keeps its
// anchor and only its end follows the cursor.
void MoveCursor(KeyInputRecord* r, int to, bool shift) {
  const int from = r->cursor;
  r->cursor = to;
  if (shift) {
    if (!HasSelection(*r)) r->selectionStart = from;
    r->selectionEnd = to;
  } else {
    ClearSelection(r);
  }
}

// Typing over a selection replaces it. The selection is deleted first, even when the character is
// then refused.
void Insert(KeyInputRecord* r, const unsigned char* ch, int size) {
  DeleteKeyInputSelection(r);
  // Numeric inputs take digits, a minus only at the start, and one point only: with "1.5" in the
  // text, another '.' is refused.
  if (r->numericOnly != 0) {
    const unsigned char c = ch[0];
    const bool digit = size == 1 && c >= '0' && c <= '9';
    const bool minus = size == 1 && c == '-' && r->cursor == 0;
    const bool stop = size == 1 && c == '.' && std::strchr(r->text, '.') == nullptr;
    if (!digit && !minus && !stop) return;
  }
  if (r->singleByteOnly != 0 && size == 2) return;
  // A character larger than the whole input can never fit.
  if (size > r->maxLength) return;
  // When the input is full, the last whole character of the text is dropped, again and again,
  // until the new one fits; the key is not refused.
  while (r->length + size > r->maxLength) {
    int last = 0;
    int lastSize = 0;
    // The walk goes forward from the start because a trail byte cannot be told from a lead when
    // walking backward. For "ab" followed by a two-byte character (length 4), last is 2 and
    // lastSize is 2, so the length becomes 2.
    for (int i = 0; i < r->length; i += lastSize) {
      last = i;
      lastSize = Lead(r->text + i) && i + 1 < r->length ? 2 : 1;
    }
    const bool atEnd = r->cursor == r->length;
    r->length = last;
    r->text[last] = '\0';
    // A cursor at the end steps back with the dropped character so that it stays at the end. Any
    // other cursor is only clamped.
    if (atEnd) r->cursor -= lastSize;
    if (r->cursor > r->length) r->cursor = r->length;
    if (r->displayStart > r->length) r->displayStart = r->length;
  }
  // Moves the tail, terminator included, right by `size` to open a gap at the cursor.
  std::memmove(r->text + r->cursor + size, r->text + r->cursor,
               static_cast<std::size_t>(r->length - r->cursor + 1));
  std::memcpy(r->text + r->cursor, ch, static_cast<std::size_t>(size));
  r->cursor += size;
  r->length += size;
}

// Two-byte characters are always inserted as text. Single bytes are either the editing codes below
// or, by default, inserted.
void Edit(KeyInputRecord* r, const unsigned char* ch, int size) {
  if (size == 2) {
    Insert(r, ch, 2);
    return;
  }
  // Shift is read before the record changes.
  const unsigned char code = ch[0];
  // Shift matters only for the delete, end, start, right and left codes. CheckKeyHeld leaves out
  // the frame's presses, so a Shift tapped earlier in the frame but released by now does not
  // count.
  const bool shift = (code == 0x10 || code == 0x19 || code == 0x1A || code == 0x1C || code == 0x1D) &&
                     ShiftDown();
  switch (code) {
    case 0x03:
      if (HasSelection(*r)) CopySelection(*r);
      break;
    case 0x08:
      if (HasSelection(*r)) {
        DeleteKeyInputSelection(r);
      } else if (r->cursor > 0) {
        // A double-byte character before the cursor is removed whole: when GetCharPartAt reports 2
        // for the byte before the cursor, that byte is taken as a second byte and both bytes go.
        const int n = r->cursor >= 2 && GetCharPartAt(r->text, r->cursor - 1, Kind()) == 2 ? 2 : 1;
        RemoveBytes(r, r->cursor - n, n);
        r->cursor -= n;
      }
      break;
    case 0x09:
    // These codes are swallowed: nothing is inserted for them.
    case 0x1E:
    case 0x1F:
      break;
    case 0x0D:
      // The end flag stops ProcessActiveKeyInput's loop. Keys after it stay in the ring.
      r->end = 1;
      break;
    case 0x10:
      if (HasSelection(*r)) {
        // With Shift held, deleting a selection copies it first, as a cut does.
        if (shift) CopySelection(*r);
        DeleteKeyInputSelection(r);
      } else if (r->cursor < r->length) {
        // A lead in the last byte of the text counts as a one-byte character, so the removal never
        // runs past the length.
        const int n = Lead(r->text + r->cursor) && r->cursor + 1 < r->length ? 2 : 1;
        RemoveBytes(r, r->cursor, n);
      }
      break;
    case 0x16:
      Paste();
      break;
    case 0x18:
      if (HasSelection(*r)) {
        CopySelection(*r);
        DeleteKeyInputSelection(r);
      }
      break;
    case 0x19:
    case 0x1A: {
      // 0x19 goes to the end and 0x1A to the start. With Shift, the selection grows from the
      // cursor as in MoveCursor.
      const int to = code == 0x19 ? r->length : 0;
      if (shift) {
        if (!HasSelection(*r)) r->selectionStart = r->cursor;
        r->selectionEnd = to;
      } else {
        ClearSelection(r);
      }
      r->cursor = to;
      break;
    }
    case 0x1B:
      // This code ends the input as cancelled only when cancelling was allowed at creation.
      // Otherwise it is ignored.
      if (r->cancelAllowed != 0) {
        r->cancelled = 1;
        r->end = 1;
      }
      break;
    case 0x1C:
      if (r->cursor < r->length) {
        const int n = Lead(r->text + r->cursor) && r->cursor + 1 < r->length ? 2 : 1;
        MoveCursor(r, r->cursor + n, shift);
      }
      break;
    case 0x1D:
      if (r->cursor > 0) {
        const int n = r->cursor >= 2 && GetCharPartAt(r->text, r->cursor - 1, Kind()) == 2 ? 2 : 1;
        MoveCursor(r, r->cursor - n, shift);
      }
      break;
    default:
      Insert(r, ch, 1);
      break;
  }
}

// One IME reset step on the main window's input context.
void RunResetStep(int step) {
  // Steps 1 to 4, in order, do this: save the composition and cancel it, close the IME, reopen it,
  // then put the saved string back. ProcessActiveKeyInput runs every step from resetStep through 4
  // in one call.
  KeyInputState& k = g_keyInput;
  HWND w = g_system.mainWindow;
  HIMC c = GetContext(w);
  // Without an input context, the step is skipped and not retried.
  if (c == nullptr) return;
  switch (step) {
    case 1:
      k.composition[0] = '\0';
      k.savedComposition[0] = '\0';
      // The string is read before the cancel, which discards it. The capacity is one less than the
      // buffer, which leaves room for the terminator.
      FetchString(c, GCS_COMPSTR, k.savedComposition, static_cast<int>(sizeof k.savedComposition) - 1);
      CancelComposition(c);
      break;
    case 2:
      SetOpenStatus(c, FALSE);
      break;
    case 3:
      SetOpenStatus(c, TRUE);
      break;
    case 4:
      SetOpenStatus(c, TRUE);
      SetComposition(c, k.savedComposition, static_cast<int>(std::strlen(k.savedComposition)));
      break;
    default:
      break;
  }
  ReleaseContext(w, c);
}

// Cuts the composition to at most `limit` bytes of whole characters.
void LimitComposition(int limit) {
  KeyInputState& k = g_keyInput;
  HWND w = g_system.mainWindow;
  HIMC c = GetContext(w);
  if (c == nullptr) return;
  // 1024 bytes of composition plus a terminator.
  char text[1025];
  const int length = FetchString(c, GCS_COMPSTR, text, 1024);
  // With limit 3 and bytes lead, trail, lead, trail, cut goes from 0 to 2; the next step would
  // reach 4, which is above 3, so 2 bytes stay. A half character is never left behind.
  if (length > limit) {
    int cut = 0;
    while (cut < length) {
      const int size = Lead(text + cut) && cut + 1 < length ? 2 : 1;
      if (cut + size > limit) break;
      cut += size;
    }
    text[cut] = '\0';
    // Cancelling and then setting replaces the IME's string. The shown copy is updated to match.
    CancelComposition(c);
    SetComposition(c, text, cut);
    std::memcpy(k.composition, text, static_cast<std::size_t>(cut) + 1);
  }
  ReleaseContext(w, c);
}

}  // namespace

// Zeroes every record, the ring and the IME state.
int InitKeyInput() {
  WriteLog(SJIS("文字コードバッファの初期化を行います... "));
  std::memset(&g_keyInput, 0, sizeof g_keyInput);
  g_keyInput.active = -1;
  g_keyInput.blinkIntervalMs = kCaretBlinkMs;
  g_keyInput.caretShown = 1;
  WriteLog(SJIS("完了しました\n"));
  return 0;
}

int PutInputByte(unsigned char byte) {
  KeyInputState& k = g_keyInput;
  const int next = (k.writeIndex + 1) % kCharRingSize;
  // When only the reserved empty slot is left, the byte is dropped and -1 is returned.
  if (next == k.readIndex) return -1;
  k.ring[k.writeIndex] = byte;
  k.writeIndex = next;
  return 0;
}

int IsKeyInputBufferFull() {
  const KeyInputState& k = g_keyInput;
  return (k.writeIndex + 1) % kCharRingSize == k.readIndex ? 1 : 0;
}

// `out` gets up to two bytes, zero-filled when nothing is read. Returns 0 when there is nothing
// whole to read, else 1 or 2. With consume 0 it only peeks: readIndex is put back.
int TakeInputChar(unsigned char* out, int consume) {
  KeyInputState& k = g_keyInput;
  out[0] = out[1] = 0;
  if (k.readIndex == k.writeIndex) return 0;
  const int first = k.readIndex;
  const unsigned char b = k.ring[first];
  k.readIndex = (first + 1) % kCharRingSize;
  out[0] = b;
  int size = 1;
  const char c = static_cast<char>(b);
  // Editing codes are never treated as leads, so a control key cannot take the next byte as its
  // pair.
  if (!IsEditCode(b) && IsDoubleByteLead(&c, Kind()) != 0) {
    if (k.readIndex == k.writeIndex) {
      // A lead without its second byte yet is not taken. It stays in the ring for a later call.
      k.readIndex = first;  // the half character waits for its second byte
      out[0] = 0;
      return 0;
    }
    out[1] = k.ring[k.readIndex];
    if (consume != 0) k.readIndex = (k.readIndex + 1) % kCharRingSize;
    size = 2;
  }
  if (consume == 0) k.readIndex = first;
  return size;
}

KeyInputRecord* FindKeyInput(ObjectHandle handle) {
  // A handle is valid only when its kind, its index range and its check id all match a record in
  // use. A handle to a slot that was deleted and reused fails on the check id.
  if (handle < 0 || HandleKind(handle) != HANDLE_KEY_INPUT) return nullptr;
  const int index = HandleIndex(handle);
  if (index >= kKeyInputCount) return nullptr;
  KeyInputRecord* r = &g_keyInput.records[index];
  if (r->inUse == 0 || r->checkId != HandleCheckId(handle)) return nullptr;
  return r;
}

int ProcessActiveKeyInput() {
  KeyInputState& k = g_keyInput;
  // A pending reset runs all of its remaining steps here, whether or not an input is active.
  if (k.resetStep >= 1 && k.resetStep <= 4) {
    for (int step = k.resetStep; step <= 4; ++step) RunResetStep(step);
    k.resetStep = 0;
  }
  if (k.active == -1) return 0;
  KeyInputRecord* r = FindKeyInput(k.active);
  // A stale active handle returns -1 but stays the active handle.
  if (r == nullptr) return -1;
  // Once an input has ended (Enter or cancel), nothing more is consumed, and later bytes stay in
  // the ring.
  if (r->end != 0) return 0;

  const int compositionLength = static_cast<int>(std::strlen(k.composition));
  int limit = -1;
  // With limitToFreeSpace, the composition is capped to the room that is left: max 10, length 7
  // and composition 5 give a limit of 3.
  if (k.limitToFreeSpace != 0 && r->length + compositionLength > r->maxLength)
    limit = r->maxLength - r->length;
  if (k.maxCompositionLength != 0 && k.maxCompositionLength < compositionLength)
    limit = limit < 0 ? k.maxCompositionLength : std::min(limit, k.maxCompositionLength);
  if (limit >= 0) LimitComposition(limit);

  unsigned char ch[2];
  for (;;) {
    const int size = TakeInputChar(ch, 1);
    if (size == 0) break;
    // Each character restarts the caret blink, so the caret shows while typing.
    RestartCaretBlink();
    Edit(r, ch, size);
    if (r->end != 0) break;
  }
  return 0;
}

int DeleteKeyInputSelection(KeyInputRecord* r) {
  if (r == nullptr || !HasSelection(*r)) return 0;
  // Both ends are clamped to the text length before the bytes are moved.
  const int a = std::clamp(SelectionLow(*r), 0, r->length);
  const int b = std::clamp(SelectionHigh(*r), 0, r->length);
  r->cursor = a;
  // This move leaves out the terminator; the next lines rewrite it at the new length.
  std::memmove(r->text + a, r->text + b, static_cast<std::size_t>(r->length - b));
  r->length -= b - a;
  r->text[r->length] = '\0';
  ClearSelection(r);
  if (r->displayStart > r->length) r->displayStart = r->length;
  return 0;
}

int DeleteKeyInput(ObjectHandle handle) {
  KeyInputState& k = g_keyInput;
  KeyInputRecord* r = FindKeyInput(handle);
  if (r == nullptr) return -1;
  // The text is freed and the record zeroed, which makes the slot free for MakeKeyInput. When the
  // last record goes, IME use is turned off.
  if (r->text != nullptr) FreeMemory(r->text);
  std::memset(r, 0, sizeof *r);
  if (k.active == handle) k.active = -1;
  bool any = false;
  for (const KeyInputRecord& other : k.records) any = any || other.inUse != 0;
  if (!any) SetImeUse(0);
  return 0;
}

int DeleteAllKeyInputs() {
  KeyInputState& k = g_keyInput;
  // Each live handle is rebuilt from its slot and check id, so DeleteKeyInput's lookup accepts it.
  for (int i = 0; i < kKeyInputCount; ++i) {
    if (k.records[i].inUse != 0)
      DeleteKeyInput(MakeObjectHandle(i, k.records[i].checkId, HANDLE_KEY_INPUT));
  }
  k.active = -1;
  return 0;
}

int SetImeUse(int flag) {
  KeyInputState& k = g_keyInput;
  // Setting the same value does nothing. Turning use off also drops the candidates and the
  // composition.
  if (flag == k.imeUse) return 0;
  // The flag is recorded even when the enable entry point is not bound.
  if (g_system.winnlsEnableIme != nullptr)
    BoundCall<BOOL (*)(HWND, BOOL)>(g_system.winnlsEnableIme)(g_system.mainWindow, flag);
  k.imeUse = flag;
  if (flag == 0) {
    FreeCandidates();
    k.composition[0] = '\0';
    k.composing = 0;
  }
  return 0;
}

int IsImeUseOn() { return g_keyInput.imeUse; }

void StartImeResetIfOpen() {
  // The reset only starts when the IME is in use and open. ProcessActiveKeyInput carries it out
  // later.
  if (g_keyInput.imeUse != 0 && g_keyInput.imeOpen != 0) g_keyInput.resetStep = 1;
}

// Counts the characters in the first `bytes` bytes, stopping at a terminator, with a two-byte
// character counted once: lead, trail, 'a' with bytes 3 gives 2.
int CountCharsInBytes(const char* text, int bytes) {
  int count = 0;
  for (int i = 0; i < bytes && text[i] != '\0';) {
    i += Lead(text + i) && text[i + 1] != '\0' ? 2 : 1;
    ++count;
  }
  return count;
}

void RestartCaretBlink() {
  g_keyInput.blinkStartMs = GetClockMs();
  g_keyInput.caretShown = 1;
}

LRESULT CaptureImeCandidates(UINT message, WPARAM wParam, HWND window, LPARAM lParam) {
  KeyInputState& k = g_keyInput;
  RestartCaretBlink();
  // Returns 0 for the messages it handles itself. It passes the set-context message and some
  // notices to DefWindowProcA.
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      k.composing = 1;
      k.compositionCursor = 0;
      return 0;
    case WM_IME_ENDCOMPOSITION:
      k.composition[0] = '\0';
      k.composing = 0;
      return 0;
    case WM_IME_COMPOSITION: {
      HIMC c = GetContext(window);
      if (c == nullptr) return 0;
      if (lParam & GCS_COMPSTR) FetchString(c, GCS_COMPSTR, k.composition, 1024);
      // The committed text goes into the ring as data. The composition is then read again in case
      // the IME keeps a remainder.
      if (lParam & GCS_RESULTSTR) {
        char result[1025];
        const int n = FetchString(c, GCS_RESULTSTR, result, 1024);
        PutTextAsData(result, n);
        k.composition[0] = '\0';
        FetchString(c, GCS_COMPSTR, k.composition, 1024);
      }
      if (lParam & GCS_CURSORPOS) {
        const LONG at = GetComposition(c, GCS_CURSORPOS, nullptr, 0);
        // The IME gives the cursor in bytes, and it is stored as a count of characters.
        k.compositionCursor = CountCharsInBytes(k.composition, at < 0 ? 0 : static_cast<int>(at));
      }
      if (lParam & GCS_COMPCLAUSE) {
        const LONG n = GetComposition(c, GCS_COMPCLAUSE, k.clauses, sizeof k.clauses);
        // Clause offsets are 4-byte values, so the byte count is divided by 4, after capping it at
        // the buffer size.
        k.clauseCount = n < 0 ? 0 : static_cast<int>(std::min<LONG>(n, sizeof k.clauses)) / 4;
      }
      if (lParam & GCS_COMPATTR) {
        const LONG n = GetComposition(c, GCS_COMPATTR, k.attributes, sizeof k.attributes);
        k.attributeCount = n < 0 ? 0 : static_cast<int>(std::min<LONG>(n, sizeof k.attributes));
      }
      ReleaseContext(window, c);
      return 0;
    }
    case WM_IME_SETCONTEXT:
      // Passed on with lParam 0, so the default handler gets none of the ISC display flags.
      return DefWindowProcA(window, message, wParam, 0);
    case WM_IME_NOTIFY:
      switch (wParam) {
        case IMN_CHANGECANDIDATE:
        case IMN_OPENCANDIDATE:
        case IMN_SETCANDIDATEPOS: {
          HIMC c = GetContext(window);
          const DWORD size = c != nullptr ? GetCandidates(c, nullptr, 0) : 0;
          // A zero size is only logged, and any list held before is kept.
          if (size == 0) {
            WriteLogFormat(SJIS("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x"),
                           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window)),
                           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(c)));
          } else {
            FreeCandidates();
            // The size is capped to the range of an int.
            const int bytes = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
            k.candidateList = TV_ALLOC(bytes);
            // A failed allocation here ends the program.
            if (k.candidateList == nullptr)
              ExitOnFatalErrorFormat(
                  SJIS("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )"),
                  bytes);
            k.candidateListSize = bytes;
            // A failed fetch frees the list, so a null candidateList means there are no
            // candidates.
            if (GetCandidates(c, k.candidateList, size) == 0) {
              FreeCandidates();
              WriteLogFormat(SJIS("漢字変換候補の取得に失敗しました  BufSize:%d"), bytes);
            }
          }
          ReleaseContext(window, c);
          return 0;
        }
        case IMN_CLOSECANDIDATE:
          FreeCandidates();
          return 0;
        case IMN_SETOPENSTATUS: {
          // The messages pumped below can bring another open-status notice. This guard makes that
          // nested notice return at once.
          if (k.inOpenStatusStep != 0) return 0;
          k.inOpenStatusStep = 1;
          const LRESULT result = DefWindowProcA(window, message, wParam, lParam);
          const std::uint64_t begin = GetClockUs(0);
          // Messages are pumped for up to 2 ms before the open status is read. A nonzero pump
          // result stops the wait early.
          while (GetClockUs(0) - begin < 2000) {
            if (PumpMessagesUnlocked() != 0) break;
            Sleep(1);  // yields while the 2 ms pass (and moves a virtual clock)
          }
          HIMC c = GetContext(window);
          // Without a context, imeOpen keeps its old value.
          if (c != nullptr) k.imeOpen = GetOpenStatus(c) != FALSE ? 1 : 0;
          ReleaseContext(window, c);
          k.inOpenStatusStep = 0;
          return result;
        }
        default:
          return DefWindowProcA(window, message, wParam, lParam);
      }
    default:
      return 0;
  }
}

ObjectHandle MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly) {
  KeyInputState& k = g_keyInput;
  // The cap of 0x7FFFFFFE keeps maxLength + 1 within an int.
  if (maxLength < 0 || maxLength > 0x7FFFFFFE) return -1;
  for (int i = 0; i < kKeyInputCount; ++i) {
    KeyInputRecord& r = k.records[i];
    if (r.inUse != 0) continue;
    // The buffer is maxLength + 1 zeroed bytes, so it starts empty and terminated. If the
    // allocation fails, -1 is returned and no slot is taken.
    auto* text = static_cast<char*>(TV_ALLOC_CLEARED(maxLength + 1));
    if (text == nullptr) return -1;
    std::memset(&r, 0, sizeof r);
    r.inUse = 1;
    r.checkId = k.nextCheckId;
    // Each new record takes the next check id, wrapping to 0 after kHandleCheckMask, so an older
    // handle to the same slot no longer matches.
    k.nextCheckId = k.nextCheckId >= kHandleCheckMask ? 0 : k.nextCheckId + 1;
    r.maxLength = maxLength;
    r.selectionStart = r.selectionEnd = -1;
    r.text = text;
    r.cancelAllowed = cancelAllowed != 0 ? 1 : 0;
    r.singleByteOnly = singleByteOnly != 0 ? 1 : 0;
    r.numericOnly = numericOnly != 0 ? 1 : 0;
    return MakeObjectHandle(i, r.checkId, HANDLE_KEY_INPUT);
  }
  return -1;
}

int SetActiveKeyInput(ObjectHandle handle) {
  // -1 clears the active input. Any other handle must name a live record.
  if (handle != -1 && FindKeyInput(handle) == nullptr) return -1;
  g_keyInput.active = handle;
  return 0;
}
