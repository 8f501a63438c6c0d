// Input contexts: compositions reported by the backend arrive as the IME
// messages, and the context answers the Imm calls from what it holds.
#include "platform/imm.h"

#include <string>

#include "platform/cp932.h"
#include "user_test_support.h"

namespace platform_test {
namespace {

// Uses the recording window class, so the IME messages a window receives can be read back through
// Seen and Sequence.
class ImmTest : public HeadlessWindowTest {};

// Follows the usual two-call pattern: ask for the size with a null buffer, then fetch exactly that
// many bytes; a zero or negative size (an error code) gives an empty string.
std::string Composition(HIMC c, DWORD index) {
  const LONG size = ImmGetCompositionStringA(c, index, nullptr, 0);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    EXPECT_EQ(ImmGetCompositionStringA(c, index, out.data(), static_cast<DWORD>(size)), size);
  }
  return out;
}

TEST_F(ImmTest, CompositionMessagesAndTheContextsAnswers) {
  HWND w = Make();
  ASSERT_NE(w, nullptr);
  Drain();
  Log().clear();
  // The last argument is the cursor position in characters; the second call moves it to 4.
  platform::testing::ComposeText(w, "かなX", 1);
  Drain();
  platform::testing::ComposeText(w, "かなXY", 4);
  Drain();
  // Two non-empty compositions give one start and two updates, and no end while text remains.
  EXPECT_EQ(Sequence({WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}),
            (std::vector<UINT>{WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_COMPOSITION}));
  // The lParam of the first update lists the parts that changed: the string, its attributes and
  // the cursor.
  EXPECT_EQ(Seen(WM_IME_COMPOSITION)[0].lParam, GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS);

  HIMC c = ImmGetContext(w);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Composition(c, GCS_COMPSTR), platform::Utf8ToCp932("かなXY"));
  // The cursor is counted in CP932 bytes: か and な take two bytes each and X and Y one each, so 4
  // characters come to 2+2+1+1 = 6.
  EXPECT_EQ(ImmGetCompositionStringA(c, GCS_CURSORPOS, nullptr, 0), 6);  // after 4 characters
  // One attribute byte per byte of text, all zero.
  EXPECT_EQ(Composition(c, GCS_COMPATTR), std::string(6, '\0'));
  char small[3] = {'#', '#', '#'};
  // A buffer shorter than the text receives only its length and no terminator, so the third byte
  // keeps its '#'.
  EXPECT_EQ(ImmGetCompositionStringA(c, GCS_COMPSTR, small, 2), 2);  // cut, not terminated
  EXPECT_EQ(small[2], '#');
  // No candidate list is held, so the size query returns 0.
  EXPECT_EQ(ImmGetCandidateListA(c, 0, nullptr, 0), 0u);
  // Parts the context does not keep answer IMM_ERROR_NODATA rather than 0.
  EXPECT_EQ(ImmGetCompositionStringA(c, GCS_DELTASTART, nullptr, 0), IMM_ERROR_NODATA);

  // The engine's reset: cancel, then set the saved text back.
  ASSERT_TRUE(ImmNotifyIME(c, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
  EXPECT_EQ(Composition(c, GCS_COMPSTR), "");
  const std::string saved = platform::Utf8ToCp932("途中");
  ASSERT_TRUE(ImmSetCompositionStringA(c, SCS_SETSTR, saved.data(), static_cast<DWORD>(saved.size()),
                                       nullptr, 0));
  EXPECT_EQ(Composition(c, GCS_COMPSTR), saved);

  // Opening tells the window; the status is kept.
  Log().clear();
  // A new context starts closed.
  EXPECT_FALSE(ImmGetOpenStatus(c));
  ASSERT_TRUE(ImmSetOpenStatus(c, TRUE));
  EXPECT_TRUE(ImmGetOpenStatus(c));
  Drain();
  // The notice is queued rather than sent, so it appears only after Drain.
  ASSERT_EQ(Seen(WM_IME_NOTIFY).size(), 1u);
  EXPECT_EQ(Seen(WM_IME_NOTIFY)[0].wParam, static_cast<WPARAM>(IMN_SETOPENSTATUS));

  // An empty composition ends it.
  Log().clear();
  // The composition is already open, so an empty string gives no new start, only a last update and
  // the end.
  platform::testing::ComposeText(w, "", 0);
  Drain();
  EXPECT_EQ(Sequence({WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}),
            (std::vector<UINT>{WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}));
  EXPECT_EQ(Composition(c, GCS_COMPSTR), "");
  EXPECT_TRUE(ImmReleaseContext(w, c));
  // A null window has no context.
  EXPECT_EQ(ImmGetContext(nullptr), nullptr);
}

// The Imm calls must be found by name through LoadLibraryA and GetProcAddress, not only linked
// directly.
TEST_F(ImmTest, ModulesOfferTheCallsByName) {
  HMODULE imm = LoadLibraryA("Imm32.dll");
  ASSERT_NE(imm, nullptr);
  for (const char* name : {"ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmNotifyIME",
                           "ImmSetOpenStatus", "ImmGetCandidateListA", "ImmGetCompositionStringA",
                           "ImmSetCompositionStringA", "ImmGetConversionStatus"})
    EXPECT_NE(GetProcAddress(imm, name), nullptr) << name;
  FreeLibrary(imm);
  HMODULE user = LoadLibraryA("User32.dll");
  ASSERT_NE(user, nullptr);
  EXPECT_NE(GetProcAddress(user, "WINNLSEnableIME"), nullptr);
  FreeLibrary(user);
}

}  // namespace
}  // namespace platform_test
