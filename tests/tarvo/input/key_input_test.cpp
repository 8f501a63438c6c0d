// Key inputs: keystroke scripts to text, cursor and selection, the
// character ring, and the IME messages against a scripted input context.
#include "tarvo/core/key_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/log_fixture.h"
#include "platform/cp932.h"
#include "platform/dinput.h"
#include "platform/imm.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/cursor_clipboard.h"
#include "tarvo/core/input.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/system_state.h"
#include "tarvo/core/subsystem_hooks.h"
#include "tarvo/core/text_rules.h"

namespace {

namespace pt = platform::testing;

// Hands every message to the default handler, so the window serves only as a target for
// activation, IME messages and direct MainWindowProc calls.
LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A scripted input context: what the IME would report.
struct FakeIme {
  // Bytes reported for GCS_COMPSTR. FakeSetComposition overwrites them and a cancel notification
  // clears them, the way the IME would.
  std::string composition;
  std::string result;
  // Returned as the GCS_CURSORPOS value itself, a byte offset. The composition test expects 4
  // bytes over two double-byte characters to become compositionCursor 2.
  int cursorBytes = 0;
  // 32-bit clause offsets copied as size * 4 bytes, so {0, 4, 8} is 12 bytes and three clauses.
  std::vector<std::uint32_t> clauses;
  std::string attributes;
  // Returned by a size query (null list) and by a successful fetch; 0 makes the size query report
  // nothing.
  DWORD candidateSize = 0;
  // Makes a real fetch return 0 even when the caller's buffer is large enough.
  bool candidateFetchFails = false;
  BOOL open = FALSE;
  // Counts NI_COMPOSITIONSTR / CPS_CANCEL notifications only.
  int cancels = 0;
  // Last text passed to the set call; tests compare it to see what the key input pushed back into
  // the IME.
  std::string setComposition;
};
// The fakes are called through plain function pointers with no user data, so they share this one
// global; SetUp resets it for each test.
FakeIme g_ime;
// A fixed non-null handle returned by the fake context getter; the same value is printed in a
// candidate log line checked below.
const HIMC kContext = reinterpret_cast<HIMC>(static_cast<std::uintptr_t>(0x1C));

HIMC FakeGetContext(HWND) { return kContext; }
BOOL FakeReleaseContext(HWND, HIMC) { return TRUE; }
// Follows the size-then-fetch pattern. With a null buffer it returns the full byte count; with a
// buffer it copies at most length bytes and returns the count copied. For example, an 8-byte
// composition and length 4 copies 4 and returns 4.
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
// Takes length as given, without looking for a terminator, and makes the text the current
// composition so a later GCS_COMPSTR read sees it.
BOOL FakeSetComposition(HIMC, DWORD, const void* text, DWORD length, const void*, DWORD) {
  g_ime.setComposition.assign(static_cast<const char*>(text), length);
  g_ime.composition = g_ime.setComposition;
  return TRUE;
}
// Only a composition cancel has an effect; every other action just reports success.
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
// A null list is the size query. A fetch fails with 0 when it is flagged to fail or the buffer is
// smaller than candidateSize; otherwise the buffer is filled with filler bytes, because the tests
// check only the list pointer and its size.
DWORD FakeCandidates(HIMC, DWORD, void* list, DWORD size) {
  if (list == nullptr) return g_ime.candidateSize;
  if (g_ime.candidateFetchFails || size < g_ime.candidateSize) return 0;
  std::memset(list, 0x11, size);
  return g_ime.candidateSize;
}

// Stores a typed fake in the Imm32Functions table, which holds FARPROC values; the intermediate
// void(*)() cast keeps it a function-pointer-to-function-pointer conversion.
template <typename F>
FARPROC Proc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

// Each test gets its own log directory, a headless platform, an active test window, DirectInput
// started, zeroed input state, and an IMM table pointing at the fakes before InitKeyInput runs.
class KeyInput : public LogDirFixture {
 protected:
  void SetUp() override {
    LogDirFixture::SetUp();
    StartLog();
    pt::UseHeadless();
    pt::ResetAbsences();
    // Records whether CoInitialize succeeded, so TearDown balances only a successful call.
    comInit_ = SUCCEEDED(CoInitialize(nullptr));
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "KeyInputTestWindow";
    // The return value is not checked: the class is never unregistered, so from the second test on
    // registration fails and CreateWindowExA uses the class that already exists.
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
    // Shift-JIS must be set before any typing so the lead bytes of S() strings are read as the
    // start of two-byte characters.
    SetEngineCharSet(CHARSET_SHIFT_JIS);
    // Clears any key state left by an earlier test.
    std::memset(&g_input, 0, sizeof g_input);
    ASSERT_EQ(StartDirectInput(), 0);
    CheckKeyDown(0x2A);  // the keyboard is acquired at its first read
    // g_ime is global, so each test starts from a blank scripted IME.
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
    // Runs after the table is filled, so whatever it sets up sees the fakes.
    InitKeyInput();
  }
  void TearDown() override {
    // Inputs are deleted first, and Shift is released so the next test does not start with it
    // held. The IMM table is cleared below so later code cannot reach these fakes.
    DeleteAllKeyInputs();
    SetShift(false);
    EndDirectInput();
    // Dispatches pending messages while the window still exists.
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
  // Checks shift_ instead of the keyboard, so every press and release must go through here;
  // TearDown relies on this to release a held Shift.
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
    // Every Type sets the modifier, so a step with shift false also releases a Shift held by the
    // step before.
    SetShift(shift);
    // Bytes go straight into the ring, bypassing the window procedure. The result of PutInputByte
    // is ignored, so bytes past the ring's 1024 are lost silently.
    for (char c : bytes) PutInputByte(static_cast<unsigned char>(c));
    ProcessActiveKeyInput();
  }
  // One pass's processing under a watchdog: a pass that has not returned
  // after a few seconds (a paste that feeds itself) gets an empty clipboard,
  // so it ends and the test fails instead of hanging. False when the
  // watchdog had to step in.
  bool ProcessWithinSeconds() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, fired = false;
    // The watchdog touches only the clipboard; done and fired are guarded by m.
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> hold(m);
      // If the pass finishes within five seconds, the watchdog returns without firing.
      if (cv.wait_for(hold, std::chrono::seconds(5), [&] { return done; })) return;
      fired = true;
      // The clipboard is emptied again every 50 ms until the pass ends. The lock is dropped around
      // the write so the test thread can set done.
      while (!done) {
        hold.unlock();
        WriteClipboardText("");
        hold.lock();
        cv.wait_for(hold, std::chrono::milliseconds(50), [&] { return done; });
      }
    });
    ProcessActiveKeyInput();
    {
      std::lock_guard<std::mutex> hold(m);
      done = true;
    }
    cv.notify_one();
    watchdog.join();
    // True only when the pass ended on its own.
    return !fired;
  }
  // The size reported for a null buffer is larger than the text (7 for "hello" below), so the text
  // is cut at its first zero byte. Marker strings make a missing or unreadable clipboard visible
  // in EXPECT_EQ output.
  std::string Clipboard() {
    const int size = ReadClipboardText(nullptr);
    if (size <= 0) return "(none)";
    std::string text(static_cast<std::size_t>(size), '\0');
    if (ReadClipboardText(text.data(), size) != 0) return "(unreadable)";
    text.resize(std::strlen(text.c_str()));
    return text;
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that
  // returns a value.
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

// Converts UTF-8 literals to CP932 bytes, so each Japanese character becomes a two-byte Shift-JIS
// sequence that matches the engine's char set.
std::string S(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// Byte codes the key input treats as editing commands; the window procedure produces some of them
// from keys, as EditingKeysBecomeTheirCodes shows.
constexpr char kLeft = 0x1D, kRight = 0x1C, kHome = 0x1A, kEnd = 0x19, kDel = 0x10, kBack = 0x08;
constexpr char kCopy = 0x03, kCut = 0x18, kPaste = 0x16, kEsc = 0x1B, kEnter = 0x0D;

// One Type call: its bytes and whether Shift is held.
struct Step {
  std::string bytes;
  bool shift;
};
// Expected text, cursor and selection after all steps; a selection of -1 means none.
struct Script {
  const char* name;
  int maxLength, singleByte, numeric;
  std::vector<Step> steps;
  std::string text;
  int cursor;
  int selectionStart, selectionEnd;
};

TEST_F(KeyInput, KeystrokeScripts) {
  // Each is two bytes in CP932, so they count 2 against maxLength.
  const std::string a = S("あ"), i = S("い");
  // For example, with maxLength 3 and "abc" full, d replaces the last character ("abd"); with the
  // cursor at 1, x is inserted and the last character drops ("axb"). With maxLength 4, a+i is
  // full, so x removes i whole and the length is 3. A two-byte character never fits into a maximum
  // of 1.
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
  // Each script uses a fresh input and deletes it at the end, so no handle or active state carries
  // over.
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    // cancel is 0 for every script, so the typed Escape is neither obeyed nor inserted.
    const ObjectHandle h = Active(s.maxLength, 0, s.singleByte, s.numeric);
    for (const Step& step : s.steps) Type(step.bytes, step.shift);
    const KeyInputRecord* r = FindKeyInput(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->text), s.text);
    EXPECT_EQ(r->length, static_cast<int>(s.text.size()));
    EXPECT_EQ(r->cursor, s.cursor);
    EXPECT_EQ(r->selectionStart, s.selectionStart);
    EXPECT_EQ(r->selectionEnd, s.selectionEnd);
    // No script sends Enter, and Escape without permission does not end the input.
    EXPECT_EQ(r->end, 0);
    ASSERT_EQ(DeleteKeyInput(h), 0);
  }
}

// Each editing code once on the text abcd, from a cursor and selection set
// beforehand, with the clipboard holding CLIP.
TEST_F(KeyInput, EachEditingCodeOnFourLetters) {
  struct Case {
    const char* name;
    int cursor, selectionStart, selectionEnd;
    bool shift;
    char code;
    int cancel;
    const char* text;
    int cursorAfter, startAfter, endAfter;
    int end, cancelled;
    const char* clipboard;
  };
  // selectionStart is the anchor and selectionEnd follows the cursor, so start can exceed end ({3,
  // 1} selects bc). A code without a rule (0x01) replaces the selection bc, and the cursor lands
  // after it at 2.
  const Case cases[] = {
      {"copy without a selection", 2, -1, -1, false, kCopy, 0, "abcd", 2, -1, -1, 0, 0, "CLIP"},
      {"copy a selection", 1, 3, 1, false, kCopy, 0, "abcd", 1, 3, 1, 0, 0, "bc"},
      {"cut without a selection", 2, -1, -1, false, kCut, 0, "abcd", 2, -1, -1, 0, 0, "CLIP"},
      {"cut a selection", 1, 3, 1, false, kCut, 0, "ad", 1, -1, -1, 0, 0, "bc"},
      {"backspace at the start", 0, -1, -1, false, kBack, 0, "abcd", 0, -1, -1, 0, 0, "CLIP"},
      {"backspace", 2, -1, -1, false, kBack, 0, "acd", 1, -1, -1, 0, 0, "CLIP"},
      {"tab", 2, -1, -1, false, 0x09, 0, "abcd", 2, -1, -1, 0, 0, "CLIP"},
      {"up", 2, 2, 3, false, 0x1E, 0, "abcd", 2, 2, 3, 0, 0, "CLIP"},
      {"down", 2, 2, 3, false, 0x1F, 0, "abcd", 2, 2, 3, 0, 0, "CLIP"},
      {"enter", 2, -1, -1, false, kEnter, 1, "abcd", 2, -1, -1, 1, 0, "CLIP"},
      {"escape", 2, -1, -1, false, kEsc, 1, "abcd", 2, -1, -1, 1, 1, "CLIP"},
      {"escape not allowed", 2, -1, -1, false, kEsc, 0, "abcd", 2, -1, -1, 0, 0, "CLIP"},
      {"delete", 1, -1, -1, false, kDel, 0, "acd", 1, -1, -1, 0, 0, "CLIP"},
      {"delete a selection", 3, 1, 3, false, kDel, 0, "ad", 1, -1, -1, 0, 0, "CLIP"},
      {"shift-delete cuts", 3, 1, 3, true, kDel, 0, "ad", 1, -1, -1, 0, 0, "bc"},
      {"home", 2, 1, 3, false, kHome, 0, "abcd", 0, -1, -1, 0, 0, "CLIP"},
      {"shift-home starts a selection", 2, -1, -1, true, kHome, 0, "abcd", 0, 2, 0, 0, 0, "CLIP"},
      {"shift-home keeps the selection's start", 1, 3, 1, true, kHome, 0, "abcd", 0, 3, 0, 0, 0, "CLIP"},
      {"end", 1, 1, 3, false, kEnd, 0, "abcd", 4, -1, -1, 0, 0, "CLIP"},
      {"shift-end starts a selection", 1, -1, -1, true, kEnd, 0, "abcd", 4, 1, 4, 0, 0, "CLIP"},
      {"right clears the selection", 1, 1, 3, false, kRight, 0, "abcd", 2, -1, -1, 0, 0, "CLIP"},
      {"shift-right", 1, -1, -1, true, kRight, 0, "abcd", 2, 1, 2, 0, 0, "CLIP"},
      {"right at the end", 4, -1, -1, false, kRight, 0, "abcd", 4, -1, -1, 0, 0, "CLIP"},
      {"left clears the selection", 3, 1, 3, false, kLeft, 0, "abcd", 2, -1, -1, 0, 0, "CLIP"},
      {"shift-left", 3, -1, -1, true, kLeft, 0, "abcd", 2, 3, 2, 0, 0, "CLIP"},
      {"left at the start", 0, -1, -1, false, kLeft, 0, "abcd", 0, -1, -1, 0, 0, "CLIP"},
      {"page up is a character", 2, -1, -1, false, 0x17, 0, "ab\x17" "cd", 3, -1, -1, 0, 0, "CLIP"},
      {"page down is a character", 2, -1, -1, false, 0x15, 0, "ab\x15" "cd", 3, -1, -1, 0, 0, "CLIP"},
      {"a code without a rule is a character", 2, 1, 3, false, 0x01, 0, "a\x01" "d", 2, -1, -1, 0, 0, "CLIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // cancel varies per case, so Escape is tested both with and without permission.
    const ObjectHandle h = Active(10, c.cancel);
    Type("abcd");
    KeyInputRecord* r = FindKeyInput(h);
    // Writes the state straight into the record, so each case starts from an exact cursor and
    // selection without a key sequence to build it.
    r->cursor = c.cursor;
    r->selectionStart = c.selectionStart;
    r->selectionEnd = c.selectionEnd;
    // Preset, so a case that must not touch the clipboard still shows CLIP afterwards.
    WriteClipboardText("CLIP");
    Type(std::string(1, c.code), c.shift);
    EXPECT_EQ(std::string(r->text), c.text);
    EXPECT_EQ(r->length, static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(r->cursor, c.cursorAfter);
    EXPECT_EQ(r->selectionStart, c.startAfter);
    EXPECT_EQ(r->selectionEnd, c.endAfter);
    EXPECT_EQ(r->end, c.end);
    EXPECT_EQ(r->cancelled, c.cancelled);
    EXPECT_EQ(Clipboard(), c.clipboard);
    // Releases Shift before the next case types its text.
    SetShift(false);
    ASSERT_EQ(DeleteKeyInput(h), 0);
  }
}

// The window procedure turns the editing keys into their codes; other keys
// put nothing into the ring.
TEST_F(KeyInput, EditingKeysBecomeTheirCodes) {
  const std::pair<WPARAM, unsigned char> keys[] = {
      {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},   {VK_DOWN, 0x1F},
      {VK_HOME, 0x1A},   {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15},
  };
  unsigned char ch[2];
  for (const auto& [vk, code] : keys) {
    SCOPED_TRACE(vk);
    // Called directly, not through the message queue, so the code is in the ring when the call
    // returns.
    MainWindowProc(hwnd_, WM_KEYDOWN, vk, 0);
    // Taking with 1 removes the byte; the next take returning 0 shows each key puts exactly one
    // byte.
    ASSERT_EQ(TakeInputChar(ch, 1), 1);
    EXPECT_EQ(ch[0], code);
    EXPECT_EQ(TakeInputChar(ch, 1), 0);
  }
  // Insert, a letter key and Return on WM_KEYDOWN must all leave the ring empty.
  for (WPARAM vk : {WPARAM{VK_INSERT}, WPARAM{'A'}, WPARAM{VK_RETURN}}) MainWindowProc(hwnd_, WM_KEYDOWN, vk, 0);
  EXPECT_EQ(TakeInputChar(ch, 1), 0);
}

TEST_F(KeyInput, EnterAndEscapeEndTheInputAndLeaveTheRestInTheRing) {
  const ObjectHandle h = Active(10, 1);
  // Enter ends the input after "ab"; "cd" stays in the ring, untaken.
  Type(std::string("ab") + kEnter + "cd");
  KeyInputRecord* r = FindKeyInput(h);
  EXPECT_EQ(std::string(r->text), "ab");
  EXPECT_EQ(r->end, 1);
  EXPECT_EQ(r->cancelled, 0);
  unsigned char ch[2];
  // A second argument of 0 peeks: it returns c but leaves it in the ring.
  EXPECT_EQ(TakeInputChar(ch, 0), 1);
  EXPECT_EQ(ch[0], 'c');
  EXPECT_EQ(ProcessActiveKeyInput(), 0);  // an ended input takes nothing more
  EXPECT_EQ(TakeInputChar(ch, 0), 1);

  // The leftover "cd" is still in the ring, so this input takes it before Escape; only the flags
  // are checked.
  const ObjectHandle e = Active(10, 1);
  Type(std::string(1, kEsc));
  EXPECT_EQ(FindKeyInput(e)->cancelled, 1);
  EXPECT_EQ(FindKeyInput(e)->end, 1);
}

TEST_F(KeyInput, CopyCutAndPasteGoThroughTheClipboard) {
  const ObjectHandle h = Active(20);
  Type("hello");
  // Shift-Home from the end selects all five letters.
  Type(std::string(1, kHome), true);
  Type(std::string(1, kCopy));
  char clip[16] = {};
  // Reported as 7 for the five letters; see Clipboard() above.
  ASSERT_EQ(ReadClipboardText(nullptr), 7);
  ASSERT_EQ(ReadClipboardText(clip, sizeof clip), 0);
  EXPECT_STREQ(clip, "hello");
  // The selection from the copy is still there, so the cut empties the text.
  Type(std::string(1, kCut));
  EXPECT_STREQ(FindKeyInput(h)->text, "");
  Type("ab");
  // Selects only "b", leaving the cursor at 1.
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

// Pasted text is data: a control byte in it is dropped, never taken as the
// editing command of the same code (a pasted 0x16 used to paste again, for
// ever). Each byte below 32 (0 ends a clipboard text) is pasted over a
// selection that copy, cut, delete or backspace would act on, into an input
// that Escape may cancel; then all of them at once.
TEST_F(KeyInput, PastedControlBytesAreDroppedNotObeyed) {
  for (int b = 1; b < 32; ++b) {
    SCOPED_TRACE(b);
    // Leftover bytes from the last case could otherwise end or edit this input.
    g_keyInput.readIndex = g_keyInput.writeIndex;  // nothing left from the last case
    const ObjectHandle h = Active(10, 1);
    Type("abcd");
    Type(std::string(1, kLeft));
    Type(std::string(2, kLeft), true);  // bc selected, cursor 1
    SetShift(false);
    const std::string pasted = std::string(1, static_cast<char>(b)) + "z";
    WriteClipboardText(pasted.c_str());
    // Put directly instead of through Type, so the pass runs under the watchdog with Shift already
    // up.
    PutInputByte(kPaste);
    ASSERT_TRUE(ProcessWithinSeconds()) << "the paste never ended";
    const KeyInputRecord* r = FindKeyInput(h);
    // bc is replaced by "z" alone: the control byte was neither inserted nor obeyed, and the
    // cursor sits after z.
    EXPECT_EQ(std::string(r->text), "azd");
    EXPECT_EQ(r->cursor, 2);
    EXPECT_EQ(r->selectionStart, -1);
    EXPECT_EQ(r->end, 0);
    EXPECT_EQ(r->cancelled, 0);
    // The clipboard is unchanged, so a pasted copy or cut code did not act.
    EXPECT_EQ(Clipboard(), pasted);
    ASSERT_EQ(DeleteKeyInput(h), 0);
  }

  std::string all = "x";
  for (int b = 1; b < 32; ++b) all += static_cast<char>(b);
  all += "y";
  // cancel 1 lets a pasted Escape or Enter end the input if either were obeyed.
  const ObjectHandle h = Active(100, 1);
  WriteClipboardText(all.c_str());
  PutInputByte(kPaste);
  ASSERT_TRUE(ProcessWithinSeconds()) << "the paste never ended";
  const KeyInputRecord* r = FindKeyInput(h);
  EXPECT_EQ(std::string(r->text), "xy");
  EXPECT_EQ(r->end, 0);
  EXPECT_EQ(Clipboard(), all);
  // The keys' own codes still act after the paste.
  Type(std::string(1, kLeft) + "-" + kEnter);
  EXPECT_EQ(std::string(r->text), "x-y");
  EXPECT_EQ(r->end, 1);
}

// Only whole characters of a pasted or committed text enter the ring: a
// character the ring has no room for is left out whole, and a lead byte
// without its second byte (at the end, or before a dropped control byte) is
// dropped, so it cannot take the next key as its second byte. A committed
// IME string is data as a paste is. (The desktop's clipboard holds whole
// characters only; the IME hands over raw bytes.)
TEST_F(KeyInput, PastedAndCommittedTextEntersAsWholeCharacters) {
  const std::string a = S("あ");
  // The first byte of a two-byte character, used alone to make half characters.
  const char lead = a[0];
  // 1023 bytes fit, the pair after them would need 1025.
  const ObjectHandle h = Active(3000);
  WriteClipboardText((std::string(1022, 'a') + a + "b" + a + "c").c_str());
  Type(std::string(1, kPaste));
  // The ring fills exactly (1022 + 2 = 1024), so "b" and everything after it are left out.
  EXPECT_EQ(std::string(FindKeyInput(h)->text), std::string(1022, 'a') + a);
  EXPECT_EQ(FindKeyInput(h)->length, 1024);
  // Discards whatever is left in the ring before the second paste.
  g_keyInput.readIndex = g_keyInput.writeIndex;
  WriteClipboardText((std::string(1023, 'a') + a + "b").c_str());
  Type(std::string(1, kPaste));
  // The pair is left out whole, and the "b" after it is not taken either, although one byte would
  // fit: the paste stops at the first character that does not fit.
  EXPECT_EQ(FindKeyInput(h)->length, 1024 + 1023);
  Type(std::string(1, kEnter));
  // A lone lead byte left in the ring would take Enter as its second byte.
  EXPECT_EQ(FindKeyInput(h)->length, 1024 + 1023) << "Enter was taken as the second byte of a character";
  EXPECT_EQ(FindKeyInput(h)->end, 1);
  ASSERT_EQ(DeleteKeyInput(h), 0);

  struct Case {
    const char* name;
    std::string committed;
    std::string text;  // after the commit and a typed Enter
  };
  const Case cases[] = {
      {"lead byte at the end", "ab" + std::string(1, lead), "ab"},
      {"lead byte before a control byte", "a" + std::string(1, lead) + "\x1B\rb", "ab"},
      {"control bytes between whole characters", a + "\r" + a + "\x16x", a + a + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_keyInput.readIndex = g_keyInput.writeIndex;
    const ObjectHandle e = Active(20, 1);
    g_ime.result = c.committed;
    // The commit arrives as a GCS_RESULTSTR composition message, for which the fake returns the
    // committed bytes.
    CaptureImeCandidates(WM_IME_COMPOSITION, 0, hwnd_, GCS_RESULTSTR);
    // Moves what the commit put in the ring into the input.
    ProcessActiveKeyInput();
    const KeyInputRecord* r = FindKeyInput(e);
    EXPECT_EQ(std::string(r->text), c.text);
    EXPECT_EQ(r->end, 0);
    EXPECT_EQ(r->cancelled, 0);
    Type(std::string(1, kEnter));
    EXPECT_EQ(r->end, 1) << "Enter was taken as the second byte of a character";
    ASSERT_EQ(DeleteKeyInput(e), 0);
  }
}

TEST_F(KeyInput, RingHoldsAtMost1024BytesAndAHalfCharacterWaits) {
  // Every byte up to 1024 is accepted; the 1025th is refused with -1.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(PutInputByte('a'), 0) << i;
  EXPECT_EQ(PutInputByte('a'), -1);
  unsigned char ch[2];
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(TakeInputChar(ch, 1), 1);
  EXPECT_EQ(TakeInputChar(ch, 1), 0);
  const std::string a = S("あ");
  ASSERT_EQ(PutInputByte(static_cast<unsigned char>(a[0])), 0);
  // A lead byte on its own is not taken: it waits for its second byte.
  EXPECT_EQ(TakeInputChar(ch, 1), 0);
  ASSERT_EQ(PutInputByte(static_cast<unsigned char>(a[1])), 0);
  // A peek reports both bytes of the character and leaves them.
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
  // IME use is turned on so the last delete can be seen turning it off.
  SetImeUse(1);
  // Same slot with a wrong check id is refused.
  EXPECT_EQ(DeleteKeyInput(MakeObjectHandle(HandleIndex(h), HandleCheckId(h) + 1, HANDLE_KEY_INPUT)), -1);
  // Same slot and check id but another handle type is refused.
  EXPECT_EQ(DeleteKeyInput(MakeObjectHandle(HandleIndex(h), HandleCheckId(h), HANDLE_GRAPH)), -1);
  EXPECT_EQ(DeleteKeyInput(h), 0);
  EXPECT_EQ(g_keyInput.active, -1);
  EXPECT_EQ(g_keyInput.imeUse, 0);
  // A handle already deleted is refused.
  EXPECT_EQ(DeleteKeyInput(h), -1);
  g_keyInput.active = h;  // a stale active handle
  // Processing returns -1 for a handle that no longer names a record instead of using it.
  EXPECT_EQ(ProcessActiveKeyInput(), -1);
}

TEST_F(KeyInput, CompositionMessagesFillTheCompositionAndTheRing) {
  const std::string text = S("漢字かな");
  g_ime.composition = text;
  g_ime.cursorBytes = 4;  // after two double-byte characters
  // Three 32-bit offsets, so clauseCount becomes 3.
  g_ime.clauses = {0, 4, 8};
  // One attribute byte per composition byte, so 8 attributes.
  g_ime.attributes = std::string(8, '\x01');
  EXPECT_EQ(CaptureImeCandidates(WM_IME_STARTCOMPOSITION, 0, hwnd_, 0), 0);
  EXPECT_EQ(g_keyInput.composing, 1);
  CaptureImeCandidates(WM_IME_COMPOSITION, 0, hwnd_,
                       GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
  EXPECT_EQ(std::string(g_keyInput.composition), text);
  // Byte offset 4 over two double-byte characters becomes character position 2.
  EXPECT_EQ(g_keyInput.compositionCursor, 2);
  EXPECT_EQ(g_keyInput.clauseCount, 3);
  EXPECT_EQ(g_keyInput.attributeCount, 8);

  // The committed text enters the ring; the composition is fetched again
  // (here the IME goes on with the clause after the committed one).
  const ObjectHandle h = Active(20);
  g_ime.result = S("確定");
  g_ime.composition = S("つぎ");
  // The result goes into the ring, and the composition is read again and becomes the next clause.
  CaptureImeCandidates(WM_IME_COMPOSITION, 0, hwnd_, GCS_RESULTSTR);
  EXPECT_EQ(std::string(g_keyInput.composition), S("つぎ"));
  g_ime.composition.clear();
  // Same result committed again; the composition is now empty.
  CaptureImeCandidates(WM_IME_COMPOSITION, 0, hwnd_, GCS_RESULTSTR);
  EXPECT_EQ(std::string(g_keyInput.composition), "");
  ProcessActiveKeyInput();
  // Both commits reached the ring in order, so the text is the result twice.
  EXPECT_EQ(std::string(FindKeyInput(h)->text), g_ime.result + g_ime.result);
  EXPECT_EQ(CaptureImeCandidates(WM_IME_ENDCOMPOSITION, 0, hwnd_, 0), 0);
  EXPECT_EQ(g_keyInput.composing, 0);
}

// Counts calls made through the winnlsEnableIme pointer.
int g_enableImeCalls = 0;
BOOL CountEnableIme(HWND, BOOL) {
  ++g_enableImeCalls;
  return TRUE;
}

// Switching the IME calls the system and, when switching off, drops the
// composition and the candidates; asking for the state it is in does
// nothing at all.
TEST_F(KeyInput, TheImeSwitchActsOnlyOnAChange) {
  g_enableImeCalls = 0;
  g_system.winnlsEnableIme = Proc(CountEnableIme);
  EXPECT_EQ(SetImeUse(1), 0);
  EXPECT_EQ(g_enableImeCalls, 1);
  // Composition state set by hand to see whether a call with no change clears it.
  std::strcpy(g_keyInput.composition, "x");
  g_keyInput.composing = 1;
  EXPECT_EQ(SetImeUse(1), 0);
  EXPECT_EQ(g_enableImeCalls, 1);
  EXPECT_EQ(std::string(g_keyInput.composition), "x");
  EXPECT_EQ(g_keyInput.composing, 1);
  // Switching off calls the system once and clears both the composition and the composing flag.
  EXPECT_EQ(SetImeUse(0), 0);
  EXPECT_EQ(g_enableImeCalls, 2);
  EXPECT_EQ(std::string(g_keyInput.composition), "");
  EXPECT_EQ(g_keyInput.composing, 0);
  std::strcpy(g_keyInput.composition, "y");
  EXPECT_EQ(SetImeUse(0), 0);
  EXPECT_EQ(g_enableImeCalls, 2);
  EXPECT_EQ(std::string(g_keyInput.composition), "y");
  // Cleared so no later test calls the counter.
  g_system.winnlsEnableIme = nullptr;
}

// Every character taken restarts the caret's blink (shown, from now); a
// pass that takes none leaves it.
TEST_F(KeyInput, TheCaretRestartsWithEachCharacter) {
  const ObjectHandle h = Active(20);
  // The End key code counts as a character taken even though it only moves the cursor.
  for (const char* typed : {"a", "\x19", "bc"}) {  // the End key too
    SCOPED_TRACE(typed);
    g_keyInput.caretShown = 0;
    // Caret hidden and blink started 300 ms ago, so a restart changes both values.
    g_keyInput.blinkStartMs = GetClockMs() - 300;
    pt::AdvanceClockMs(7);
    const int now = GetClockMs();
    Type(typed);
    EXPECT_EQ(g_keyInput.caretShown, 1);
    // The restart time lies between the clock before Type and the clock after it.
    EXPECT_GE(g_keyInput.blinkStartMs, now);
    EXPECT_LE(g_keyInput.blinkStartMs, GetClockMs());
  }
  g_keyInput.caretShown = 0;
  const int before = GetClockMs() - 300;
  g_keyInput.blinkStartMs = before;
  pt::AdvanceClockMs(7);
  // No bytes means no character taken, so both values stay as they were.
  Type("");
  EXPECT_EQ(g_keyInput.caretShown, 0);
  EXPECT_EQ(g_keyInput.blinkStartMs, before);
  EXPECT_EQ(std::string(FindKeyInput(h)->text), "abc");
}

TEST_F(KeyInput, CompositionLimitCutsAtAWholeCharacter) {
  // A maximum of 5 with "ab" typed leaves 3 bytes free.
  const ObjectHandle h = Active(5);
  Type("ab");
  g_system.mainWindow = hwnd_;  // the limit works on the main window's context
  g_keyInput.limitToFreeSpace = 1;  // three bytes are free
  // か and な are two bytes each and X one: か fits in the 3 free bytes, but な would need 4.
  g_ime.composition = S("かなX");
  // Stands in the key input's copy as if the composition had already been read.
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
  // The window handle and the context value, both as hex, in the format the log line uses.
  std::snprintf(expected, sizeof expected, "%x IMC:%x\r\n",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(hwnd_)), 0x1Cu);
  const std::string sizeLine = S("漢字変換候補のデータサイズが０でした  DefHWND:") + expected;
  EXPECT_NE(Log().find(sizeLine), std::string::npos);
  // The line must end with a single CRLF.
  EXPECT_EQ(Log().find(sizeLine + "\r\n"), std::string::npos) << "no empty line after it";
  EXPECT_EQ(g_keyInput.candidateList, nullptr);

  g_ime.candidateSize = 64;
  // With a size of 64 the list is fetched and kept with its size.
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, hwnd_, 0);
  ASSERT_NE(g_keyInput.candidateList, nullptr);
  EXPECT_EQ(g_keyInput.candidateListSize, 64);
  g_ime.candidateFetchFails = true;
  // The fetch fails, so the list is dropped and the failure is logged with the buffer size.
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_SETCANDIDATEPOS, hwnd_, 0);
  EXPECT_EQ(g_keyInput.candidateList, nullptr);
  EXPECT_NE(Log().find(S("漢字変換候補の取得に失敗しました  BufSize:64\r\n")), std::string::npos);
  EXPECT_EQ(Log().find(S("漢字変換候補の取得に失敗しました  BufSize:64\r\n\r\n")), std::string::npos)
      << "no empty line after it";
  g_ime.candidateFetchFails = false;
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_OPENCANDIDATE, hwnd_, 0);
  // Opening fetches a list again, and closing drops it and zeroes its size.
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_CLOSECANDIDATE, hwnd_, 0);
  EXPECT_EQ(g_keyInput.candidateList, nullptr);
  EXPECT_EQ(g_keyInput.candidateListSize, 0);
}

TEST_F(KeyInput, ResetAfterReactivationRestoresTheComposition) {
  g_system.mainWindow = hwnd_;  // the reset works on the main window's context
  SetImeUse(1);
  g_ime.open = TRUE;
  // The open-status notification reads the status through the fake, so imeOpen becomes 1.
  CaptureImeCandidates(WM_IME_NOTIFY, IMN_SETOPENSTATUS, hwnd_, 0);
  EXPECT_EQ(g_keyInput.imeOpen, 1);
  g_ime.composition = S("途中");
  // The IME is open, so the reset starts at step 1.
  StartImeResetIfOpen();
  EXPECT_EQ(g_keyInput.resetStep, 1);
  // One pass completes the reset: the composition is cancelled, the IME stays open, and the saved
  // composition is set back.
  ProcessActiveKeyInput();
  EXPECT_EQ(g_keyInput.resetStep, 0);
  EXPECT_EQ(g_ime.cancels, 1);
  EXPECT_EQ(g_ime.open, TRUE);
  EXPECT_EQ(g_ime.setComposition, S("途中"));
}

TEST_F(KeyInput, CountCharsInBytesCountsCharactersStartingBeforeTheCount) {
  // Byte layout: a (1), あ (2), い (2), b (1), six bytes in all.
  const std::string t = "a" + S("あい") + "b";
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 0), 0);
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 1), 1);
  // あ starts at byte 1, inside the first 2 bytes, so it counts even though its second byte lies
  // past the count.
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 2), 2);  // the second starts at byte 1
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 3), 2);
  // A count past the end counts each of the 4 characters once.
  EXPECT_EQ(CountCharsInBytes(t.c_str(), 100), 4);
}

}  // namespace
