// The internal interface between the platform layer and whatever finally
// shows windows and frames: a small table of function pointers per backend,
// so adding a backend touches its own folder and nothing above it.
// Nothing here is seen by engine code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::backend {

// What a backend reports about the user's actions. `owner` is the cookie the
// user layer gave when it made the window (its HWND).
enum class EventKind {
  kClose,       // the close box
  kKeyDown,     // vk, scan, extended, repeat
  kKeyUp,       // vk, scan, extended
  kChar,        // ch: one CP932 byte (text that no key press stands for)
  kActivate,    // the window became the foreground window
  kDeactivate,  // another program's window became the foreground window
  kMinimize,
  kRestore,
  kExpose,      // the window's pixels were lost and must be painted again
  kComposition, // an input method's composition: text (UTF-8), cursor in characters
  kText,        // typed text that no key press stands for: text (UTF-8)
};

struct Event {
  EventKind kind = EventKind::kClose;
  void* owner = nullptr;
  int vk = 0;
  int scan = 0;
  bool extended = false;
  bool repeat = false;
  unsigned ch = 0;
  std::string text;
  int cursor = 0;
};

using EventSink = void (*)(const Event&);

struct DisplayMode {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 32;
  int refreshHz = 60;
};

enum class ShowState { kHidden, kShown, kMinimized };

// A finished frame that nobody writes into any more: a backend may keep it
// instead of copying it.
using SharedFrame = std::shared_ptr<const std::vector<std::uint32_t>>;

// A rectangle of a window's client area.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One backend. Every entry is required. Windows are the backend's own opaque
// pointers; a null from createWindow means the window could not be made
// (the backend has said why on stderr).
struct Backend {
  const char* name;
  // Called once before the first use; false when the backend cannot run.
  bool (*init)(EventSink sink);
  void* (*createWindow)(void* owner, int clientWidth, int clientHeight, const char* titleUtf8,
                        int x, int y);
  void (*destroyWindow)(void* window);
  void (*setTitle)(void* window, const char* titleUtf8);
  void (*setClientSize)(void* window, int clientWidth, int clientHeight);
  void (*setPosition)(void* window, int x, int y);
  void (*setShowState)(void* window, ShowState state);
  // Shows a 32-bit frame (0x00RRGGBB, top-down, `pitch` pixels a row) as the
  // window's client area.
  void (*present)(void* window, const std::uint32_t* pixels, int width, int height, int pitch);
  // Reports pending OS events to the sink; only the thread that made the
  // first window calls it.
  void (*pumpEvents)();
  // Shows a modal message box; texts are CP932 as the caller passed them.
  // Returns the button chosen (IDOK ...); `defaultButton` is what pressing
  // Enter picks.
  int (*messageBox)(void* parent, const char* textCp932, const char* captionCp932, unsigned type,
                    int defaultButton);
  DisplayMode (*desktopMode)();
  void (*showCursor)(bool visible);
  // The window's title-bar icon: 0xAARRGGBB pixels, top-down, `width`
  // pixels a row (null: the backend's own).
  void (*setIcon)(void* window, const std::uint32_t* pixels, int width, int height);
  // Keeps the mouse inside a rectangle of the window's client area while the
  // window has the mouse (null: free again).
  void (*confineMouse)(void* window, const Rect* clientRect);
  // Turns text input through an input method on or off for the window.
  void (*setTextInput)(void* window, bool on);
  // The desktop's clipboard text (UTF-8): false when it holds no text.
  bool (*clipboardText)(std::string* utf8);
  void (*setClipboardText)(const char* utf8);
  // Shows a whole frame as `present` does: width x height pixels, rows
  // packed, already 0x00RRGGBB. The frame is not written again while anyone
  // holds it, so the backend may keep it as it is.
  void (*presentShared)(void* window, const SharedFrame& pixels, int width, int height);
  // Audio, joysticks and the clipboard join this table when they are built.
};

// The backend in use: headless once a test chose it, else SDL. The choice is
// fixed by the first call; `Active()` is null when init failed.
const Backend* Active();
// True once the backend has been chosen and initialised successfully.
bool Ready();

// The two backends.
const Backend& SdlBackend();
const Backend& HeadlessBackend();

// Set by the user layer before the first use: where events go.
void SetEventSink(EventSink sink);

// A termination signal (SIGINT, SIGTERM, SIGHUP) that the user layer caught
// and has not yet turned into a close, or 0. Noted from the signal handler
// (NoteCloseSignal and CloseSignalOverdue are safe there) and taken by the
// user layer's pump. Further signals before the pump takes it join it (a
// session's logout sends SIGTERM and SIGHUP together).
void NoteCloseSignal(int signal);
// True when a request has waited for the pump for the grace time or longer:
// the program is not answering, and a further signal ends it at once.
bool CloseSignalOverdue();
constexpr long long kCloseGraceMs = 5000;
// The test driver's grace time (tests do not wait five seconds).
void SetCloseGraceMs(long long ms);
int PendingCloseSignal();
void TakeCloseSignal();
// True once a termination signal asked the program to close: from then on
// a modal dialog, up or still to come on the way out, does not hold the
// program (its text goes to stderr instead, as without a display).
bool ClosingOnSignal();

// The connection to the display was lost: the program closes its windows as
// by their close box, and ends with a failure status however it ends.
void NoteDisplayLost();
bool DisplayLost();

// The test driver's choice of the headless backend.
void SelectHeadless();
bool HeadlessSelected();

}  // namespace platform::backend
