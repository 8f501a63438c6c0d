// Key inputs: keystroke scripts to text, cursor and selection, the
// character ring, and the IME messages against a scripted input context.
#include "tarvo/core/key_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../core/log_fixture.h"
#include "platform/cp932.h"
#include "platform/dinput.h"
#include "platform/imm.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/cursor_clipboard.h"
#include "tarvo/core/input.h"
#include "tarvo/core/system_state.h"
#include "tarvo/core/subsystem_hooks.h"
#include "tarvo/core/text_rules.h"

namespace {

namespace pt = platform::testing;

LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A scripted input context: what the IME would report.
struct FakeIme {
  std::string composition;
  std::string result;
  int cursorBytes = 0;
  std::vector<std::uint32_t> clauses;
  std::string attributes;
  DWORD candidateSize = 0;
  bool candidateFetchFails = false;
  BOOL open = FALSE;
  int cancels = 0;
  std::string setComposition;
};
FakeIme g_ime;
const HIMC kContext = reinterpret_cast<HIMC>(static_cast<std::uintptr_t>(0x1C));

HIMC FakeGetContext(HWND) { return kContext; }
BOOL FakeReleaseContext(HWND, HIMC) { return TRUE; }
LONG FakeGetComposition(HIMC, DWORD index, void* buffer, DWORD length) {
  auto copy = [&](const void* data, std::size_t n) {
    const std::size_t m = n < length ? n : length;
    if (buffer != nullptr) std::memcpy(buffer, data, m);
    return static_cast<LONG>(buffer != nullptr ? m : n);
  };
  switch (index) {
    case GCS_COMPSTR: return copy(g_ime.composition.data(), g_ime.composition.size());
    case GCS_RESULTSTR: return copy(g_ime.result.data(), g_ime.result.size());
    case GCS_CURSORPOS: return g_ime.cursorBytes;
    case GCS_COMPCLAUSE: return copy(g_ime.clauses.data(), g_ime.clauses.size() * 4);
    case GCS_COMPATTR: return copy(g_ime.attributes.data(), g_ime.attributes.size());
    default: return 0;
  }
}
BOOL FakeSetComposition(HIMC, DWORD, const void* text, DWORD length, const void*, DWORD) {
  g_ime.setComposition.assign(static_cast<const char*>(text), length);
  g_ime.composition = g_ime.setComposition;
  return TRUE;
}
BOOL FakeNotify(HIMC, DWORD action, DWORD index, DWORD) {
  if (action == NI_COMPOSITIONSTR && index == CPS_CANCEL) {
    ++g_ime.cancels;
    g_ime.composition.clear();
  }
  return TRUE;
}
BOOL FakeGetOpen(HIMC) { return g_ime.open; }
BOOL FakeSetOpen(HIMC, BOOL open) {
  g_ime.open = open;
  return TRUE;
}
DWORD FakeCandidates(HIMC, DWORD, void* list, DWORD size) {
  if (list == nullptr) return g_ime.candidateSize;
  if (g_ime.candidateFetchFails || size < g_ime.candidateSize) return 0;
  std::memset(list, 0x11, size);
  return g_ime.candidateSize;
}

template <typename F>
FARPROC Proc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

class KeyInput : public LogDirFixture {
 protected:
  void SetUp() override {
    LogDirFixture::SetUp();
    StartLog();
    pt::UseHeadless();
    pt::ResetAbsences();
    comInit_ = SUCCEEDED(CoInitialize(nullptr));
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "KeyInputTestWindow";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, "KeyInputTestWindow", "keys", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    pt::ActivateWindow(hwnd_);
    // No main window: the key-input pass runs here outside a pump, and a
    // pump inside it (the keyboard read waits while inactive) would run
    // the pass again.
    g_system.mainWindow = nullptr;
    g_system.mainThreadId = GetCurrentThreadId();
    g_system.active = 1;
    g_system.closeState = 0;
    SetEngineCharSet(CHARSET_SHIFT_JIS);
    std::memset(&g_input, 0, sizeof g_input);
    ASSERT_EQ(StartDirectInput(), 0);
    CheckKeyDown(0x2A);  // the keyboard is acquired at its first read
    g_ime = FakeIme{};
    Imm32Functions& i = g_system.imm32;
    i.pImmGetContext = Proc(FakeGetContext);
    i.pImmReleaseContext = Proc(FakeReleaseContext);
    i.pImmGetCompositionStringA = Proc(FakeGetComposition);
    i.pImmSetCompositionStringA = Proc(FakeSetComposition);
    i.pImmNotifyIME = Proc(FakeNotify);
    i.pImmGetOpenStatus = Proc(FakeGetOpen);
    i.pImmSetOpenStatus = Proc(FakeSetOpen);
    i.pImmGetCandidateListA = Proc(FakeCandidates);
    InitKeyInput();
  }
  void TearDown() override {
    DeleteAllKeyInputs();
    SetShift(false);
    EndDirectInput();
    Pump();
    DestroyWindow(hwnd_);
    g_system.imm32 = Imm32Functions{};
    g_system.mainWindow = nullptr;
    if (comInit_) CoUninitialize();
    LogDirFixture::TearDown();
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  void SetShift(bool down) {
    if (down == shift_) return;
    if (down) {
      pt::PressKey(VK_LSHIFT);
    } else {
      pt::ReleaseKey(VK_LSHIFT);
    }
    shift_ = down;
    Pump();
    pt::AdvanceClockMs(1);
  }
  // Bytes typed into the ring, then one pump pass's processing.
  void Type(const std::string& bytes, bool shift = false) {
    SetShift(shift);
    for (char c : bytes) PutInputByte(static_cast<unsigned char>(c));
    ProcessActiveKeyInput();
  }
  ObjectHandle Active(int maxLength, int cancel = 0, int singleByte = 0, int numeric = 0) {
    const ObjectHandle h = MakeKeyInput(maxLength, cancel, singleByte, numeric);
    EXPECT_GE(h, 0);
    EXPECT_EQ(SetActiveKeyInput(h), 0);
    return h;
  }

  HWND hwnd_ = nullptr;
  bool comInit_ = false;
  bool shift_ = false;
};

std::string S(const char* utf8) { return platform::Utf8ToCp932(utf8); }

constexpr char kLeft = 0x1D, kRight = 0x1C, kHome = 0x1A, kEnd = 0x19, kDel = 0x10, kBack = 0x08;
constexpr char kCopy = 0x03, kCut = 0x18, kPaste = 0x16, kEsc = 0x1B, kEnter = 0x0D;

struct Step {
  std::string bytes;
  bool shift;
};
struct Script {
  const char* name;
  int maxLength, singleByte, numeric;
  std::vector<Step> steps;
  std::string text;
  int cursor;
  int selectionStart, selectionEnd;
};

TEST_F(KeyInput, KeystrokeScripts) {
  const std::string a = S("あ"), i = S("い");
  const Script scripts[] = {
      {"four into three keeps 1, 2 and 4", 3, 0, 0, {{"abcd", false}}, "abd", 3, -1, -1},
      {"shift-left twice then x", 10, 0, 0, {{"abc", false}, {{kLeft, kLeft}, true}, {"x", false}}, "ax", 2, -1, -1},
      {"left and right step over double bytes", 10, 0, 0,
       {{"x" + a + "y", false}, {{kLeft, kLeft}, false}}, "x" + a + "y", 1, -1, -1},
      {"right over a double byte", 10, 0, 0, {{"x" + a + "y", false}, {{kHome, kRight, kRight}, false}},
       "x" + a + "y", 3, -1, -1},
      {"backspace takes the whole character", 10, 0, 0, {{a + i, false}, {{kBack}, false}}, a, 2, -1, -1},
      {"delete takes the whole character", 10, 0, 0, {{a + i, false}, {{kHome, kDel}, false}}, i, 0, -1, -1},
      {"delete at the end does nothing", 10, 0, 0, {{"ab", false}, {{kDel}, false}}, "ab", 2, -1, -1},
      {"home and shift-end select all", 10, 0, 0, {{"abc", false}, {{kHome}, false}, {{kEnd}, true}}, "abc", 3, 0, 3},
      {"typing replaces the selection", 10, 0, 0, {{"abc", false}, {{kHome}, false}, {{kEnd}, true}, {"z", false}},
       "z", 1, -1, -1},
      {"numeric keeps digits, one stop, minus first", 10, 0, 1,
       {{"1a.2.3", false}, {{kHome}, false}, {"-", false}, {{kEnd}, false}, {"-", false}}, "-1.23", 5, -1, -1},
      {"single-byte drops double bytes", 10, 1, 0, {{"a" + a + "b", false}}, "ab", 2, -1, -1},
      {"a character wider than the input is dropped", 1, 0, 0, {{a, false}, {"b", false}}, "b", 1, -1, -1},
      {"nothing fits in zero", 0, 0, 0, {{"ab" + a, false}}, "", 0, -1, -1},
      {"full input of double bytes loses whole characters", 4, 0, 0, {{a + i + "x", false}}, a + "x", 3, -1, -1},
      {"escape without permission", 10, 0, 0, {{std::string("ab") + kEsc + "c", false}}, "abc", 3, -1, -1},
      {"a full input keeps a cursor that is not at its end", 3, 0, 0,
       {{"abc", false}, {{kLeft, kLeft}, false}, {"x", false}}, "axb", 2, -1, -1},
      {"backspace deletes the selection", 10, 0, 0,
       {{"abcd", false}, {{kLeft, kLeft}, true}, {{kBack}, false}}, "ab", 2, -1, -1},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    const ObjectHandle h = Active(s.maxLength, 0, s.singleByte, s.numeric);
    for (const Step& step : s.steps) Type(step.bytes, step.shift);
    const KeyInputRecord* r = FindKeyInput(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->text), s.text);
    EXPECT_EQ(r->length, static_cast<int>(s.text.size()));
    EXPECT_EQ(r->cursor, s.cursor);
    EXPECT_EQ(r->selectionStart, s.selectionStart);
    EXPECT_EQ(r->selectionEnd, s.selectionEnd);
    EXPECT_EQ(r->end, 0);
    ASSERT_EQ(DeleteKeyInput(h), 0);
  }
}

TEST_F(KeyInput, EnterAndEscapeEndTheInputAndLeaveTheRestInTheRing) {
  const ObjectHandle h = Active(10, 1);
  Type(std::string("ab") + kEnter + "cd");
  KeyInputRecord* r = FindKeyInput(h);
  EXPECT_EQ(std::string(r->text), "ab");
  EXPECT_EQ(r->end, 1);
  EXPECT_EQ(r->cancelled, 0);
  unsigned char ch[2];
  EXPECT_EQ(TakeInputChar(ch, 0), 1);
  EXPECT_EQ(ch[0], 'c');
  EXPECT_EQ(ProcessActiveKeyInput(), 0);  // an ended input takes nothing more
  EXPECT_EQ(TakeInputChar(ch, 0), 1);

  const ObjectHandle e = Active(10, 1);
  Type(std::string(1, kEsc));
  EXPECT_EQ(FindKeyInput(e)->cancelled, 1);
  EXPECT_EQ(FindKeyInput(e)->end, 1);
}

TEST_F(KeyInput, CopyCutAndPasteGoThroughTheClipboard) {
  const ObjectHandle h = Active(20);
  Type("hello");
  Type(std::string(1, kHome), true);
  Type(std::string(1, kCopy));
  char clip[16] = {};
  ASSERT_EQ(ReadClipboardText(nullptr), 7);
  ASSERT_EQ(ReadClipboardText(clip, sizeof clip), 0);
  EXPECT_STREQ(clip, "hello");
  Type(std::string(1, kCut));
  EXPECT_STREQ(FindKeyInput(h)->text, "");
  Type("ab");
  Type(std::string(1, kLeft), true);
  Type(std::string(1, kDel), true);  // shift+delete cuts
  EXPECT_STREQ(FindKeyInput(h)->text, "a");
  ASSERT_EQ(ReadClipboardText(nullptr), 3);
  ASSERT_EQ(ReadClipboardText(clip, sizeof clip), 0);
  EXPECT_STREQ(clip, "b");
  // Pasted bytes join the ring behind what is already typed.
  Type(std::string(1, kPaste) + "!");
  EXPECT_STREQ(FindKeyInput(h)->text, "a!b");

  // Pasting into a numeric input keeps the digits.
  const ObjectHandle n = Active(10, 0, 0, 1);
  WriteClipboardText("12a");
  Type(std::string(1, kPaste));
  EXPECT_STREQ(FindKeyInput(n)->text, "12");
}

TEST_F(KeyInput, RingHoldsAtMost1024BytesAndAHalfCharacterWaits) {
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(PutInputByte('a'), 0) << i;
  EXPECT_EQ(PutInputByte('a'), -1);
  unsigned char ch[2];
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(TakeInputChar(ch, 1), 1);
  EXPECT_EQ(TakeInputChar(ch, 1), 0);
  const std::string a = S("あ");
  ASSERT_EQ(PutInputByte(static_cast<unsigned char>(a[0])), 0);
  EXPECT_EQ(TakeInputChar(ch, 1), 0);
  ASSERT_EQ(PutInputByte(static_cast<unsigned char>(a[1])), 0);
  EXPECT_EQ(TakeInputChar(ch, 0), 2);  // a peek leaves it
  EXPECT_EQ(TakeInputChar(ch, 1), 2);
  EXPECT_EQ(ch[0], static_cast<unsigned char>(a[0]));
  EXPECT_EQ(ch[1], static_cast<unsigned char>(a[1]));
  EXPECT_EQ(TakeInputChar(ch, 1), 0);
  // Editing codes are never lead bytes, even where the char set would say so.
  ASSERT_EQ(PutInputByte(0x10), 0);
  EXPECT_EQ(TakeInputChar(ch, 1), 1);
}

TEST_F(KeyInput, HandlesAreCheckedAndTheLastDeleteTurnsTheImeOff) {
  const ObjectHandle h = Active(4);
  SetImeUse(1);
  EXPECT_EQ(DeleteKeyInput(MakeObjectHandle(HandleIndex(h), HandleCheckId(h) + 1, HANDLE_KEY_INPUT)), -1);
  EXPECT_EQ(DeleteKeyInput(MakeObjectHandle(HandleIndex(h), HandleCheckId(h), HANDLE_GRAPH)), -1);
  EXPECT_EQ(DeleteKeyInput(h), 0);
  EXPECT_EQ(g_keyInput.active, -1);
  EXPECT_EQ(g_keyInput.imeUse, 0);
  EXPECT_EQ(DeleteKeyInput(h), -1);
  g_keyInput.active = h;  // a stale active handle
  EXPECT_EQ(ProcessActiveKeyInput(), -1);
}

TEST_F(KeyInput, CompositionMessagesFillTheCompositionAndTheRing) {
  const std::string text = S("漢字かな");
  g_ime.composition = text;
  g_ime.cursorBytes = 4;  // after two double-byte characters
  g_ime.clauses = {0, 4, 8};
  g_ime.attributes = std::string(8, '\x01');
  EXPECT_EQ(CaptureImeCandidates(WM_IME_STARTCOMPOSITION, 0, hwnd_, 0), 0);
  EXPECT_EQ(g_keyInput.composing, 1);
  CaptureImeCandidates(WM_IME_COMPOSITION, 0, hwnd_,
                       GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
  EXPECT_EQ(std::string(g_keyInput.composition), text);
  EXPECT_EQ(g_keyInput.compositionCursor, 2);
  EXPECT_EQ(g_keyInput.clauseCount, 3);
  EXPECT_EQ(g_keyInput.attributeCount, 8);

  // The committed text enters the ring; the composition is fetched again.
  const ObjectHandle h = Active(20);
  g_ime.result = S("確定");
  g_ime.composition.clear();
  CaptureImeCandidates(WM_IME_COMPOSITION, 0, hwnd_, GCS_RESULTSTR);
  EXPECT_EQ(std::string(g_keyInput.composition), "");
  ProcessActiveKeyInput();
  EXPECT_EQ(std::string(FindKeyInput(h)->text), g_ime.result);
  EXPECT_EQ(CaptureImeCandidates(WM_IME_ENDCOMPOSITION, 0, hwnd_, 0), 0);
  EXPECT_EQ(g_keyInput.composing, 0);
}

TEST_F(KeyInput, CompositionLimitCutsAtAWholeCharacter) {
  const ObjectHandle h = Active(5);
  Type("ab");
  g_system.mainWindow = hwnd_;  // the limit works on the main window's context
  g_keyInput.limitToFreeSpace = 1;  // three bytes are free
  g_ime.composition = S("かなX");
  std::strcpy(g_keyInput.composition, g_ime.composition.c_str());
  ProcessActiveKeyInput();
  EXPECT_EQ(g_ime.cancels, 1);
  EXPECT_EQ(g_ime.setComposition, S("か"));
  EXPECT_EQ(std::string(g_keyInput.composition), S("か"));
  (void)h;
}

TEST_F(KeyInput, CandidateListsAndTheirFailures) {
  g_ime.candidateSize = 0;
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_OPENCANDIDATE, hwnd_, 0);
  char expected[128];
  std::snprintf(expected, sizeof expected, "%x IMC:%x\r\n",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(hwnd_)), 0x1Cu);
  EXPECT_NE(Log().find(S("漢字変換候補のデータサイズが０でした  DefHWND:") + expected), std::string::npos);
  EXPECT_EQ(g_keyInput.candidateList, nullptr);

  g_ime.candidateSize = 64;
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, hwnd_, 0);
  ASSERT_NE(g_keyInput.candidateList, nullptr);
  EXPECT_EQ(g_keyInput.candidateListSize, 64);
  g_ime.candidateFetchFails = true;
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_SETCANDIDATEPOS, hwnd_, 0);
  EXPECT_EQ(g_keyInput.candidateList, nullptr);
  EXPECT_NE(Log().find(S("漢字変換候補の取得に失敗しました  BufSize:64\r\n")), std::string::npos);
  g_ime.candidateFetchFails = false;
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_OPENCANDIDATE, hwnd_, 0);
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_CLOSECANDIDATE, hwnd_, 0);
  EXPECT_EQ(g_keyInput.candidateList, nullptr);
  EXPECT_EQ(g_keyInput.candidateListSize, 0);
}

TEST_F(KeyInput, ResetAfterReactivationRestoresTheComposition) {
  g_system.mainWindow = hwnd_;  // the reset works on the main window's context
  SetImeUse(1);
  g_ime.open = TRUE;
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_SETOPENSTATUS, hwnd_, 0);
  EXPECT_EQ(g_keyInput.imeOpen, 1);
  g_ime.composition = S("途中");
  StartImeResetIfOpen();
  EXPECT_EQ(g_keyInput.resetStep, 1);
  ProcessActiveKeyInput();
  EXPECT_EQ(g_keyInput.resetStep, 0);
  EXPECT_EQ(g_ime.cancels, 1);
  EXPECT_EQ(g_ime.open, TRUE);
  EXPECT_EQ(g_ime.setComposition, S("途中"));
}

TEST_F(KeyInput, CountCharsInBytesCountsCharactersStartingBeforeTheCount) {
  const std::string t = "a" + S("あい") + "b";
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 0), 0);
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 1), 1);
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 2), 2);  // the second starts at byte 1
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 3), 2);
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 100), 4);
}

}  // namespace
