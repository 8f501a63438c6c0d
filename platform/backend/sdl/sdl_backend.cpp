// The SDL2 backend: real windows, the keyboard and message box dialogs
// (drawn by sdl_message_box.cpp).
// Frames are copied to the window's surface; key events are mapped to
// virtual-key and scan codes by physical position.
#include <SDL.h>
// The window's X display and id, for the handlers of a lost connection.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifndef SDL_VIDEO_DRIVER_X11
#define SDL_VIDEO_DRIVER_X11 1
#endif
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/sdl/sdl_keymap.h"
#include "backend/sdl/sdl_message_box.h"
#include "backend/sdl/sdl_window_name.h"
#include "platform/cp932.h"

namespace platform::backend::sdl {
namespace {

// Windows' button identifiers, the values the user layer expects back.
constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6,
              kIdNo = 7;

struct SdlWindow {
  SDL_Window* window = nullptr;
  void* owner = nullptr;
  unsigned long xWindow = 0;  // 0 off X11
};

EventSink g_sink = nullptr;
// Windows in creation order (pump thread only).
std::vector<SdlWindow*> g_windows;

// A lost X connection (the server stopped, the connection was killed) or a
// window another client destroyed ends the program the way the close box
// does: Xlib's handlers only note it, since they run inside whatever call
// met the loss (possibly with the platform's locks held), and the next pump
// sends the first window a close. Xlib's own default would exit the process
// on the spot.
std::atomic<bool> g_displayLost{false};
bool g_lossDelivered = false;
// The connection itself is gone: nothing may talk to the server any more,
// since SDL waits on it for replies and events (a window's unmap when it is
// destroyed) that will never come.
std::atomic<bool> g_connectionLost{false};
// X ids our windows had (SDL makes a window's X window again at times).
constexpr int kXWindowSlots = 64;
std::atomic<int> g_xWindowCount{0};
std::atomic<unsigned long> g_xWindows[kXWindowSlots];
int (*g_previousXErrorHandler)(Display*, XErrorEvent*) = nullptr;
// GLX's request code and first error code on the watched display (-1: none).
// A window destroyed by another client may first show as a GLX error on its
// drawable, when the frame is presented through GL.
int g_glxRequest = -1;
int g_glxErrorBase = -1;
constexpr int kGlxBadDrawable = 2;

int OnXIoError(Display*) {
  static const char msg[] = "platform: the connection to the X display was lost; closing the windows\n";
  g_connectionLost = true;
  backend::NoteDisplayLost();
  if (!g_displayLost.exchange(true)) std::fputs(msg, stderr);
  return 0;
}

// Replaces Xlib's exit after an I/O error: Xlib stops talking to a dead
// connection, so later calls return at once.
void OnXIoErrorExit(Display*, void*) {
  g_connectionLost = true;
  backend::NoteDisplayLost();
  g_displayLost = true;
}

int OnXError(Display* display, XErrorEvent* e) {
  // Without the connection every error is an echo of its loss (GLX reports
  // drawables it can no longer reach from the client side); Xlib's default
  // handler would end the process on the spot.
  if (g_connectionLost) return 0;
  // GLX draws only into our windows, under drawable ids of its own: a GLX
  // drawable gone is one of them destroyed.
  if (g_glxErrorBase >= 0 && e->request_code == g_glxRequest &&
      e->error_code == g_glxErrorBase + kGlxBadDrawable) {
    if (!g_displayLost.exchange(true))
      std::fputs("platform: a window was destroyed by another program; closing the windows\n", stderr);
    return 0;
  }
  if (e->error_code == BadWindow || e->error_code == BadDrawable) {
    const int n = std::min(g_xWindowCount.load(), kXWindowSlots);
    for (int i = 0; i < n; ++i) {
      if (g_xWindows[i].load() == e->resourceid) {
        if (!g_displayLost.exchange(true))
          std::fputs("platform: a window was destroyed by another program; closing the windows\n", stderr);
        return 0;
      }
    }
  }
  return g_previousXErrorHandler ? g_previousXErrorHandler(display, e) : 0;
}

// Records the window's current X id; its display, or null off X11.
Display* NoteXWindow(SdlWindow* sw) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sw->window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  if (sw->xWindow != info.info.x11.window) {
    sw->xWindow = info.info.x11.window;
    const int slot = g_xWindowCount.load();
    if (slot < kXWindowSlots) {
      g_xWindows[slot] = sw->xWindow;
      g_xWindowCount = slot + 1;
    }
  }
  return info.info.x11.display;
}

void WatchXConnection(SdlWindow* sw) {
  Display* display = NoteXWindow(sw);
  if (!display) return;
  static Display* watched = nullptr;
  if (watched == display) return;
  watched = display;
  XSetIOErrorHandler(&OnXIoError);
  XSetIOErrorExitHandler(watched, &OnXIoErrorExit, nullptr);
  static bool errorHandlerSet = false;
  if (!errorHandlerSet) {
    g_previousXErrorHandler = XSetErrorHandler(&OnXError);
    errorHandlerSet = true;
  }
  int request = 0, event = 0, error = 0;
  if (XQueryExtension(display, "GLX", &request, &event, &error)) {
    g_glxRequest = request;
    g_glxErrorBase = error;
  }
}

bool Init(EventSink sink) {
  g_sink = sink;
  // The program decides what Ctrl+C does, and a window losing the focus
  // stays as it is, as on the engines' own platform.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // Window pixels go to the server through Xlib alone, not through GL: a
  // GL driver caught inside a call by the loss of its X connection does not
  // survive Xlib's return from the loss (it crashed in the swap).
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  // Only a driver that shows windows to someone: SDL would otherwise fall
  // back to one that draws nowhere ("offscreen", "dummy"), and a program
  // without a display would run unseen. SDL_VIDEODRIVER still chooses; set
  // but empty it names no driver, and SDL would try them all.
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland",
                          chosen && *chosen == '\0' ? SDL_HINT_OVERRIDE : SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // Where no driver of ours was chosen, the reason is the display, not
    // the library: none named, or none answering where one is named.
    const char* x = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    const bool ours = !chosen || *chosen == '\0';
    if (ours && (!x || !*x) && (!wayland || !*wayland))
      std::fprintf(stderr, "platform: cannot open a display for windows (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    else if (ours && x && *x && (!wayland || !*wayland))
      std::fprintf(stderr, "platform: cannot open a display for windows (no X server answers at DISPLAY=%s)\n", x);
    else
      std::fprintf(stderr, "platform: cannot open a display for windows (SDL: %s)\n", SDL_GetError());
    return false;
  }
  return true;
}

void* CreateWindow(void* owner, int clientWidth, int clientHeight, const char* titleUtf8, int x,
                   int y) {
  SDL_Window* w = SDL_CreateWindow(titleUtf8 ? titleUtf8 : "", x, y,
                                   clientWidth > 0 ? clientWidth : 1,
                                   clientHeight > 0 ? clientHeight : 1, SDL_WINDOW_HIDDEN);
  if (!w) {
    std::fprintf(stderr, "platform: cannot create a window (SDL: %s)\n", SDL_GetError());
    return nullptr;
  }
  auto* sw = new SdlWindow{w, owner};
  SDL_SetWindowData(w, "platform", sw);
  WatchXConnection(sw);
  SetLegacyWindowName(w, titleUtf8);
  g_windows.push_back(sw);
  return sw;
}

void DestroyWindow(void* window) {
  auto* sw = static_cast<SdlWindow*>(window);
  g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), sw), g_windows.end());
  // Without its server SDL cannot take a window down: it stays as it is
  // until the process ends.
  if (!g_connectionLost) SDL_DestroyWindow(sw->window);
  delete sw;
}

void SetTitle(void* window, const char* titleUtf8) {
  if (g_connectionLost) return;
  SDL_SetWindowTitle(static_cast<SdlWindow*>(window)->window, titleUtf8 ? titleUtf8 : "");
  SetLegacyWindowName(static_cast<SdlWindow*>(window)->window, titleUtf8);
}

void SetClientSize(void* window, int clientWidth, int clientHeight) {
  if (g_connectionLost) return;
  SDL_SetWindowSize(static_cast<SdlWindow*>(window)->window, clientWidth > 0 ? clientWidth : 1,
                    clientHeight > 0 ? clientHeight : 1);
}

void SetPosition(void* window, int x, int y) {
  if (g_connectionLost) return;
  SDL_SetWindowPosition(static_cast<SdlWindow*>(window)->window, x, y);
}

void SetShowState(void* window, ShowState state) {
  if (g_connectionLost) return;
  SDL_Window* w = static_cast<SdlWindow*>(window)->window;
  switch (state) {
    case ShowState::kHidden:
      SDL_HideWindow(w);
      break;
    case ShowState::kShown:
      SDL_ShowWindow(w);
      if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
      break;
    case ShowState::kMinimized:
      SDL_MinimizeWindow(w);
      break;
  }
}

void Present(void* window, const std::uint32_t* pixels, int width, int height, int pitch) {
  if (g_connectionLost) return;
  SDL_Window* w = static_cast<SdlWindow*>(window)->window;
  SDL_Surface* dst = SDL_GetWindowSurface(w);
  if (!dst) return;
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint32_t*>(pixels), width, height, 32, pitch * 4, SDL_PIXELFORMAT_RGB888);
  if (!src) return;
  SDL_BlitSurface(src, nullptr, dst, nullptr);
  SDL_FreeSurface(src);
  SDL_UpdateWindowSurface(w);
  NoteXWindow(static_cast<SdlWindow*>(window));
}

void PresentShared(void* window, const SharedFrame& pixels, int width, int height) {
  Present(window, pixels->data(), width, height, width);
}

void* OwnerOf(Uint32 windowId) {
  SDL_Window* w = SDL_GetWindowFromID(windowId);
  if (!w) return nullptr;
  auto* sw = static_cast<SdlWindow*>(SDL_GetWindowData(w, "platform"));
  return sw ? sw->owner : nullptr;
}

void Emit(Event e) {
  if (g_sink && e.owner) g_sink(e);
}

void PumpEvents() {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    Event e;
    switch (ev.type) {
      case SDL_WINDOWEVENT:
        e.owner = OwnerOf(ev.window.windowID);
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_CLOSE: e.kind = EventKind::kClose; break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: e.kind = EventKind::kActivate; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: e.kind = EventKind::kDeactivate; break;
          case SDL_WINDOWEVENT_MINIMIZED: e.kind = EventKind::kMinimize; break;
          case SDL_WINDOWEVENT_RESTORED: e.kind = EventKind::kRestore; break;
          case SDL_WINDOWEVENT_EXPOSED: e.kind = EventKind::kExpose; break;
          default: continue;
        }
        Emit(e);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        KeyCode k = MapScancode(ev.key.keysym.scancode);
        if (k.vk == 0) break;
        e.owner = OwnerOf(ev.key.windowID);
        e.kind = ev.type == SDL_KEYDOWN ? EventKind::kKeyDown : EventKind::kKeyUp;
        e.vk = k.vk;
        e.scan = k.scan;
        e.extended = k.extended;
        e.repeat = ev.key.repeat != 0;
        Emit(e);
        break;
      }
      case SDL_TEXTEDITING: {
        // The composition of an input method (empty when it ends).
        e.owner = OwnerOf(ev.edit.windowID);
        e.kind = EventKind::kComposition;
        e.text = ev.edit.text;
        e.cursor = ev.edit.start;
        Emit(e);
        break;
      }
      case SDL_TEXTINPUT: {
        // Plain ASCII comes from the key messages (TranslateMessage); only
        // text that no key stands for (an input method's) arrives as bytes.
        const unsigned char* t = reinterpret_cast<const unsigned char*>(ev.text.text);
        bool ascii = true;
        for (const unsigned char* p = t; *p; ++p) ascii = ascii && *p < 0x80;
        if (ascii) break;
        e.owner = OwnerOf(ev.text.windowID);
        e.kind = EventKind::kText;
        e.text = ev.text.text;
        Emit(e);
        break;
      }
      default:
        break;
    }
  }
  for (SdlWindow* w : g_windows) NoteXWindow(w);
  if (g_displayLost && !g_lossDelivered && !g_windows.empty()) {
    g_lossDelivered = true;
    Event e;
    e.kind = EventKind::kClose;
    e.owner = g_windows.front()->owner;
    Emit(e);
  }
}

int MessageBox(void* parent, const char* textCp932, const char* captionCp932, unsigned type,
               int defaultButton) {
  std::string text = platform::Cp932ToUtf8(textCp932 ? textCp932 : "");
  std::string caption = platform::Cp932ToUtf8(captionCp932 ? captionCp932 : "");
  std::vector<DialogButton> buttons;
  auto add = [&](int id, const char* label) {
    const bool escape = id == kIdCancel || (id == kIdNo && (type & 0xF) == 4);
    buttons.push_back({id, label, id == defaultButton, escape});
  };
  switch (type & 0xF) {
    case 1: add(kIdOk, "OK"); add(kIdCancel, "Cancel"); break;
    case 2: add(kIdAbort, "Abort"); add(kIdRetry, "Retry"); add(kIdIgnore, "Ignore"); break;
    case 3: add(kIdYes, "Yes"); add(kIdNo, "No"); add(kIdCancel, "Cancel"); break;
    case 4: add(kIdYes, "Yes"); add(kIdNo, "No"); break;
    case 5: add(kIdRetry, "Retry"); add(kIdCancel, "Cancel"); break;
    default: add(kIdOk, "OK"); break;
  }
  SDL_Window* owner = parent ? static_cast<SdlWindow*>(parent)->window : nullptr;
  // A box without an owner stays above the program's own (first) window.
  SDL_Window* above = g_windows.empty() ? nullptr : g_windows.front()->window;
  const int chosen = g_connectionLost ? 0 : ShowDialog(owner, above, caption, text, buttons, g_displayLost);
  if (chosen <= 0) {
    // No dialog could be shown (the display went away under it, or the
    // program is ending on a signal): say it on stderr and take the
    // default, as pressing Enter would.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return defaultButton;
  }
  return chosen;
}

DisplayMode DesktopMode() {
  DisplayMode m{1920, 1080, 32, 60};
  SDL_DisplayMode dm;
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &dm) == 0) {
    m.width = dm.w;
    m.height = dm.h;
    if (dm.refresh_rate > 0) m.refreshHz = dm.refresh_rate;
  }
  return m;
}

void ShowCursor(bool visible) {
  if (g_connectionLost) return;
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void SetIcon(void* window, const std::uint32_t* pixels, int width, int height) {
  if (g_connectionLost) return;
  if (!pixels || width <= 0 || height <= 0) return;  // SDL keeps the icon it has
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint32_t*>(pixels), width, height, 32, width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!icon) return;
  SDL_SetWindowIcon(static_cast<SdlWindow*>(window)->window, icon);
  SDL_FreeSurface(icon);
}

void ConfineMouse(void* window, const Rect* clientRect) {
  if (g_connectionLost) return;
  SDL_Window* w = static_cast<SdlWindow*>(window)->window;
  if (!clientRect) {
    SDL_SetWindowMouseRect(w, nullptr);
    return;
  }
  SDL_Rect r{clientRect->x, clientRect->y, clientRect->width, clientRect->height};
  SDL_SetWindowMouseRect(w, &r);
}

// SDL has one text input state for all windows.
void SetTextInput(void*, bool on) {
  if (g_connectionLost) return;
  if (on)
    SDL_StartTextInput();
  else
    SDL_StopTextInput();
}

// The desktop's clipboard through SDL (on X11 SDL answers other programs'
// requests for it while it pumps its events).
bool ClipboardText(std::string* utf8) {
  if (g_connectionLost) return false;
  if (SDL_HasClipboardText() != SDL_TRUE) return false;
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return false;
  *utf8 = text;
  SDL_free(text);
  return true;
}

void SetClipboardText(const char* utf8) {
  if (g_connectionLost) return;
  SDL_SetClipboardText(utf8 ? utf8 : "");
}

const Backend kSdl = {
    "sdl",       Init,         CreateWindow, DestroyWindow, SetTitle,    SetClientSize,
    SetPosition, SetShowState, Present,      PumpEvents,    MessageBox,  DesktopMode,
    ShowCursor,  SetIcon,      ConfineMouse, SetTextInput, ClipboardText, SetClipboardText,
    PresentShared,
};

}  // namespace

void ExposeWindow(Uint32 windowId) {
  Event e;
  e.kind = EventKind::kExpose;
  e.owner = OwnerOf(windowId);
  Emit(e);
}

// SDL writes the title's UTF-8 bytes into the legacy WM_NAME property typed
// as STRING (Latin-1): a window manager that reads only WM_NAME shows them as
// mojibake.
void SetLegacyWindowName(SDL_Window* window, const char* titleUtf8) {
  if (g_connectionLost) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  char* list[] = {const_cast<char*>(titleUtf8 ? titleUtf8 : "")};
  XTextProperty name{};
  if (Xutf8TextListToTextProperty(info.info.x11.display, list, 1, XStdICCTextStyle, &name) < Success) return;
  XSetWMName(info.info.x11.display, info.info.x11.window, &name);
  XFree(name.value);
}

}  // namespace platform::backend::sdl

namespace platform::backend {
const Backend& SdlBackend() { return sdl::kSdl; }
}  // namespace platform::backend
