#include "orvi/core/fep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "platform/cp932.h"
#include "platform/imm.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

LRESULT CALLBACK TypingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) {
    OrviFep::OnChar(wParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A main window of the engine's own, whose WM_CHAR goes to the service as
// the frame's window procedure sends it.
class OrviFepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TypingWindowProc;
    wc.lpszClassName = "OrviFepTest";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "OrviFepTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    SetFocus(window_);
    OrviApp::State().mainWindow = window_;
    ASSERT_TRUE(OrviFep::Initialize());
  }
  void TearDown() override {
    OrviFep::Finalize();
    OrviApp::State().mainWindow = nullptr;
    DestroyWindow(window_);
    UnregisterClassA("OrviFepTest", nullptr);
  }

  static void Type(const std::vector<unsigned>& bytes) {
    for (unsigned b : bytes) OrviFep::OnChar(b);
  }
  static std::string Text() { return std::string(OrviFep::GetText(), OrviFep::GetLength()); }
  void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }

  HWND window_ = nullptr;
};

TEST_F(OrviFepTest, KeySequencesFollowTheEditingRules) {
  // あ is 0x82 0xA0 in Shift_JIS; 0x81 0x0A is a lead byte and a control byte.
  struct Case {
    const char* name;
    std::vector<unsigned> bytes;
    std::string text;
  } cases[] = {
      {"a, double byte, b, two Backspaces", {'a', 0x82, 0xA0, 'b', 8, 8}, "a"},
      {"Backspace removes a double-byte character whole", {0x82, 0xA0, 0x82, 0xA2, 8}, "\x82\xA0"},
      {"a second byte is never filtered", {0x81, 0x0A, 'z'}, "\x81\x0A" "z"},
      {"a second byte that looks like a lead byte", {0x88, 0x9F, 'q'}, "\x88\x9F" "q"},
      {"Enter and other control bytes are not stored", {'x', 13, 'y', 9, 27, 0}, "xy"},
      {"0x1F is the last control byte, 0x20 the first stored", {0x1F, 0x20, 0x1F}, " "},
      {"Backspace on an empty text", {8, 8, 'k'}, "k"},
      {"half-width kana are single bytes", {0xB1, 0xB2, 8}, "\xB1"},
      {"only the low byte of the message counts", {0x141}, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(OrviFep::Initialize());
    Type(c.bytes);
    EXPECT_EQ(Text(), c.text);
  }
}

TEST_F(OrviFepTest, TheTextStopsAt2047BytesAndNeverEndsInHalfACharacter) {
  std::vector<unsigned> fill(2044, 'a');
  Type(fill);
  // 2044 + 2 fits; the next double-byte character finds one byte of room and
  // is refused with its second byte; a single byte still fits, and then
  // nothing does.
  Type({0x82, 0xA0, 0x82, 0xA2, 'b', 'c', 0x82, 0xA4});
  ASSERT_EQ(OrviFep::GetLength(), 2047);
  EXPECT_EQ(Text().substr(2042), std::string("aa\x82\xA0" "b"));
  EXPECT_EQ(OrviFep::GetText()[2047], 0);
  // Backspace still works from the end.
  Type({8, 8});
  EXPECT_EQ(OrviFep::GetLength(), 2044);
  Type({0x82, 0xA4});
  EXPECT_EQ(Text().substr(2042), std::string("aa\x82\xA4"));
}

TEST_F(OrviFepTest, WithoutAnInputContextBackspaceDoesNothing) {
  OrviApp::State().mainWindow = nullptr;  // no window: no context
  ASSERT_TRUE(OrviFep::Initialize());
  Type({'a', 'b', 8});
  EXPECT_EQ(Text(), "ab");
}

TEST_F(OrviFepTest, StartingClosesTheImeWindowAndTypedTextArrivesAsShiftJisOnceTextInputIsOn) {
  platform::testing::WindowState st;
  ASSERT_TRUE(platform::testing::WindowStateOf(window_, &st));
  EXPECT_FALSE(st.textInput);  // the IME window got WM_CLOSE
  platform::testing::TypeText("ことば");
  Pump();
  EXPECT_EQ(Text(), "");
  WINNLSEnableIME(window_, TRUE);
  platform::testing::TypeText("aかな1");
  Pump();
  EXPECT_EQ(Text(), platform::Utf8ToCp932("aかな1"));
  for (int i = 0; i < 2; ++i) {
    platform::testing::PressKey(VK_BACK);
    platform::testing::ReleaseKey(VK_BACK);
  }
  Pump();
  EXPECT_EQ(Text(), platform::Utf8ToCp932("aか"));
}

}  // namespace
