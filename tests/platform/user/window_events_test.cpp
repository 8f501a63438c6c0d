// What the user does (through the test driver) reaching the window procedure:
// activation, minimise and restore, the close box, keys and painting.
#include "user_test_support.h"

namespace platform_test {
namespace {

// Adds nothing to HeadlessWindowTest; Make, Log, Seen, Sequence, Drain and CurrentHook all come
// from that base.
class WindowEventTest : public HeadlessWindowTest {};

// The minimise and restore test compares the order of just these three messages in the log, so
// anything else the procedure gets in between does not affect the comparison.
constexpr std::initializer_list<UINT> kActivation = {WM_ACTIVATEAPP, WM_ACTIVATE, WM_SIZE};

TEST_F(WindowEventTest, ShowingActivatesAndTheDriverDeactivatesAndActivates) {
  HWND a = Make(WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(a);
  // On showing, the application is told first and then the window; on deactivation the order is
  // reversed, with the window first and then the application.
  EXPECT_EQ(Sequence({WM_ACTIVATEAPP, WM_ACTIVATE}),
            (std::vector<UINT>{WM_ACTIVATEAPP, WM_ACTIVATE}));
  EXPECT_EQ(Seen(WM_ACTIVATEAPP)[0].wParam, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(LOWORD(Seen(WM_ACTIVATE)[0].wParam), WA_ACTIVE);
  EXPECT_EQ(GetForegroundWindow(), a);

  // Clearing the log makes Seen and Sequence report only what the next driver call produced.
  Log().clear();
  platform::testing::DeactivateWindow();
  EXPECT_EQ(Sequence({WM_ACTIVATEAPP, WM_ACTIVATE}),
            (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATEAPP}));
  EXPECT_EQ(LOWORD(Seen(WM_ACTIVATE)[0].wParam), WA_INACTIVE);
  EXPECT_EQ(Seen(WM_ACTIVATEAPP)[0].wParam, static_cast<WPARAM>(FALSE));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // Deactivating twice says nothing more.
  Log().clear();
  // The window is already inactive, so deactivating it by handle sends nothing at all.
  platform::testing::DeactivateWindow(a);
  EXPECT_TRUE(Seen().empty());

  platform::testing::ActivateWindow(a);
  EXPECT_EQ(Sequence({WM_ACTIVATEAPP, WM_ACTIVATE}),
            (std::vector<UINT>{WM_ACTIVATEAPP, WM_ACTIVATE}));
  EXPECT_EQ(GetForegroundWindow(), a);
}

TEST_F(WindowEventTest, MinimiseAndRestoreTellTheProcedure) {
  HWND a = Make(WS_POPUP | WS_VISIBLE, 64, 48);
  Log().clear();
  platform::testing::MinimizeWindow(a);
  EXPECT_TRUE(IsIconic(a));
  // Minimising gives the size change first and then deactivation, window before application. This
  // is the reverse of the order that restoring gives.
  EXPECT_EQ(Sequence(kActivation), (std::vector<UINT>{WM_SIZE, WM_ACTIVATE, WM_ACTIVATEAPP}));
  EXPECT_EQ(Seen(WM_SIZE)[0].wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  EXPECT_EQ(LOWORD(Seen(WM_ACTIVATE)[0].wParam), WA_INACTIVE);
  // The high word of WM_ACTIVATE's wParam is the minimised flag; it is nonzero because the window
  // lost activation while iconic.
  EXPECT_NE(HIWORD(Seen(WM_ACTIVATE)[0].wParam), 0);  // minimised
  EXPECT_TRUE(GetWindowLongA(a, GWL_STYLE) & WS_MINIMIZE);

  Log().clear();
  platform::testing::RestoreWindow(a);
  EXPECT_FALSE(IsIconic(a));
  EXPECT_EQ(Sequence(kActivation), (std::vector<UINT>{WM_ACTIVATEAPP, WM_ACTIVATE, WM_SIZE}));
  EXPECT_EQ(Seen(WM_SIZE)[0].wParam, static_cast<WPARAM>(SIZE_RESTORED));
  // The low word is the width and the high word the height, so the restored client size is the 64
  // by 48 that Make created.
  EXPECT_EQ(Seen(WM_SIZE)[0].lParam, MAKELPARAM(64, 48));
  // Restoring makes the window paint again.
  MSG m;
  // PM_NOREMOVE only checks for the paint and leaves it in the queue.
  EXPECT_TRUE(PeekMessageA(&m, a, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(WindowEventTest, CloseBoxClosesThroughDefWindowProc) {
  HWND a = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // Returning false passes every message on to default handling, so WM_CLOSE becomes
  // DestroyWindow. WM_DESTROY then posts a quit message with exit code 5.
  CurrentHook() = [](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_DESTROY) PostQuitMessage(5);
    return false;
  };
  Log().clear();
  platform::testing::CloseWindow(a);
  EXPECT_EQ(Sequence({WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}),
            (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(a));
  MSG m;
  // GetMessageA returns FALSE when it takes WM_QUIT, and the code given to PostQuitMessage arrives
  // in wParam.
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(WindowEventTest, AProcedureMayRefuseToClose) {
  HWND a = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // WM_CLOSE is reported as handled with result 0, so default handling never destroys the window.
  // All other messages go on as usual.
  CurrentHook() = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    *r = 0;
    return m == WM_CLOSE;
  };
  platform::testing::CloseWindow(a);
  EXPECT_TRUE(IsWindow(a));
}

TEST_F(WindowEventTest, KeysGiveKeyMessagesCharactersAndKeyState) {
  HWND a = Make(WS_POPUP | WS_VISIBLE);
  Drain();
  Log().clear();
  platform::testing::PressKey('A');
  // The hardware state changes at once; the program's state when it takes
  // the key message.
  EXPECT_TRUE(GetAsyncKeyState('A') & 0x8000);
  // The non-negative value shows the program-side state is still up, because the key message has
  // not been taken yet.
  EXPECT_GE(GetKeyState('A'), 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // Removing WM_KEYDOWN is what sets the high bit, which makes the value negative.
  EXPECT_LT(GetKeyState('A'), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(m.hwnd, a);
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ((m.lParam >> 16) & 0xFF, 0x1E);  // scan code
  EXPECT_EQ(m.lParam & 0xFFFF, 1);           // repeat count
  EXPECT_EQ((m.lParam >> 30) & 3, 0);        // was up, going down
  // TranslateMessage queues a WM_CHAR for the key-down. It is lower-case 'a' because Shift is not
  // down.
  TranslateMessage(&m);
  DispatchMessageA(&m);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('a'));

  platform::testing::ReleaseKey('A');
  EXPECT_FALSE(GetAsyncKeyState('A') & 0x8000);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYUP));
  EXPECT_GE(GetKeyState('A'), 0);
  // Both bits 30 and 31 are set here, which is 3.
  EXPECT_EQ((m.lParam >> 30) & 3, 3);  // was down, going up
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys['A'] & 0x80, 0);
}

// A short press taken whole (down and up) in one pump still shows once in
// the next look at the key state; a press the program already looked at
// does not show again.
TEST_F(WindowEventTest, APressTakenWholeInOnePumpShowsOnce) {
  Make(WS_POPUP | WS_VISIBLE);
  Drain();
  BYTE keys[256];
  platform::testing::PressKey('Z');
  platform::testing::ReleaseKey('Z');
  Drain();
  ASSERT_TRUE(GetKeyboardState(keys));
  // Drain took both the down and the up in one pump, yet the first look still reports Z down. The
  // second look reports it up.
  EXPECT_EQ(keys['Z'] & 0x80, 0x80);
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys['Z'] & 0x80, 0);

  platform::testing::PressKey('X');
  platform::testing::ReleaseKey('X');
  Drain();
  // GetKeyState has already seen this press, so the later GetKeyboardState does not show X down
  // again.
  EXPECT_LT(GetKeyState('X'), 0);   // seen down once, by itself
  EXPECT_GE(GetKeyState('X'), 0);
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys['X'] & 0x80, 0);
}

TEST_F(WindowEventTest, TranslateMessageFollowsModifiers) {
  Make(WS_POPUP | WS_VISIBLE);
  Drain();
  struct Case {
    int modifier;  // 0 for none
    int vk;
    WPARAM ch;
  };
  const Case cases[] = {
      {0, 'Q', 'q'},        {VK_SHIFT, 'Q', 'Q'},  {VK_CONTROL, 'C', 3},
      {0, '1', '1'},        {VK_SHIFT, '1', '!'},  {0, VK_RETURN, '\r'},
      {0, VK_SPACE, ' '},   {VK_SHIFT, VK_OEM_2, '?'}, {0, VK_NUMPAD7, '7'},
      {0, VK_ESCAPE, 0x1B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    // Key state changes when each message is taken, so the modifier's down is taken before the
    // key's down. This keeps the modifier held when TranslateMessage handles the key.
    if (c.modifier) platform::testing::PressKey(c.modifier);
    platform::testing::PressKey(c.vk);
    platform::testing::ReleaseKey(c.vk);
    if (c.modifier) platform::testing::ReleaseKey(c.modifier);
    std::vector<WPARAM> chars;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      if (m.message == WM_CHAR) chars.push_back(m.wParam);
    }
    // Exactly one character is expected, because the modifier's own key messages give none;
    // Control+C gives control code 3.
    EXPECT_EQ(chars, (std::vector<WPARAM>{c.ch}));
  }
  // Keys without a character give none.
  platform::testing::PressKey(VK_LEFT);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYDOWN));
  // Bit 24 of lParam marks an extended key.
  EXPECT_NE(m.lParam & (1 << 24), 0);  // an extended key
  TranslateMessage(&m);
  // TranslateMessage queued nothing, because the arrow key has no character.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  platform::testing::ReleaseKey(VK_LEFT);
  // Releasing the arrow and draining leaves no key down for the cases that follow.
  Drain();
}

TEST_F(WindowEventTest, SidesOfModifiersAndAltKeysAndToggles) {
  HWND a = Make(WS_POPUP | WS_VISIBLE);
  Drain();
  platform::testing::PressKey(VK_RSHIFT);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // wParam names only the generic Shift key. The side shows only in the scan code and in the
  // per-side key states.
  EXPECT_EQ(m.wParam, static_cast<WPARAM>(VK_SHIFT));
  EXPECT_EQ((m.lParam >> 16) & 0xFF, 0x36);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_LT(GetKeyState(VK_RSHIFT), 0);
  EXPECT_GE(GetKeyState(VK_LSHIFT), 0);
  platform::testing::ReleaseKey(VK_RSHIFT);
  Drain();
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);

  // Caps Lock toggles the low bit on each press.
  int before = GetKeyState(VK_CAPITAL) & 1;
  platform::testing::PressKey(VK_CAPITAL);
  platform::testing::ReleaseKey(VK_CAPITAL);
  Drain();
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, before ^ 1);
  // A second press puts Caps Lock back where it started.
  platform::testing::PressKey(VK_CAPITAL);
  platform::testing::ReleaseKey(VK_CAPITAL);
  Drain();

  // Alt makes system keys, and Alt+F4 closes the window.
  Log().clear();
  platform::testing::PressKey(VK_MENU);
  platform::testing::PressKey(VK_F4);
  Drain();
  platform::testing::ReleaseKey(VK_F4);
  platform::testing::ReleaseKey(VK_MENU);
  Drain();
  // Both Alt and F4 arrive as system key-downs while Alt is held.
  EXPECT_EQ(Seen(WM_SYSKEYDOWN).size(), 2u);
  EXPECT_TRUE(Seen(WM_KEYDOWN).empty());
  // Alt+F4 reached default handling, which closed and destroyed the window.
  EXPECT_FALSE(IsWindow(a));
}

TEST_F(WindowEventTest, CharactersWithoutKeysArriveAsWmChar) {
  Make(WS_POPUP | WS_VISIBLE);
  Drain();
  // Bytes above 0x7F arrive as unsigned values, without sign extension, even though char may be
  // signed.
  platform::testing::TypeChar('\x82');
  platform::testing::TypeChar('\xA0');
  MSG m;
  std::vector<WPARAM> chars;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_CHAR) chars.push_back(m.wParam);
  EXPECT_EQ(chars, (std::vector<WPARAM>{0x82, 0xA0}));
}

TEST_F(WindowEventTest, PaintStaysUntilValidatedAndCoversTheInvalidRectangles) {
  HWND a = Make(WS_POPUP | WS_VISIBLE, 100, 80);
  Drain();  // DefWindowProc validated the first paint
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  RECT r1{10, 10, 20, 20}, r2{50, 5, 60, 30};
  InvalidateRect(a, &r1, FALSE);
  InvalidateRect(a, &r2, FALSE);
  // The message is posted after the invalidation but taken first, because WM_PAINT is only
  // produced when no posted message is waiting.
  PostMessageA(a, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));  // posted before paint
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // The paint comes again because nothing validated the window yet.
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));  // not validated yet
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(a, &ps);
  EXPECT_NE(dc, nullptr);
  // rcPaint is the bounding box of both rectangles: left min(10,50)=10, top min(10,5)=5, right
  // max(20,60)=60, bottom max(20,30)=30.
  EXPECT_EQ(ps.rcPaint.left, 10);
  EXPECT_EQ(ps.rcPaint.top, 5);
  EXPECT_EQ(ps.rcPaint.right, 60);
  EXPECT_EQ(ps.rcPaint.bottom, 30);
  EndPaint(a, &ps);
  // EndPaint validated the whole area, so no paint stays queued.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // UpdateWindow paints at once.
  InvalidateRect(a, nullptr, FALSE);
  Log().clear();
  UpdateWindow(a);
  // UpdateWindow sends the paint straight to the procedure, which logs it once, and leaves none in
  // the queue.
  EXPECT_EQ(Seen(WM_PAINT).size(), 1u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
}  // namespace platform_test
