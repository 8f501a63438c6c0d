// The engine's one main window: creation (with the single-instance rule,
// the timer choice and the random seed), the window procedure, reactions to
// activation, the switch between windowed and full-screen mode, and the
// tear-down at shut-down.
#include "tarvo/core/main_window.h"

#include <cstdio>
#include <cstring>

#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/log.h"
#include "tarvo/core/random.h"
#include "tarvo/core/subsystem_hooks.h"
#include "tarvo/core/system_state.h"
#include "tarvo/core/text_rules.h"

// StyleRow picks a row by g_system.styleNumber, and its windowedStyle and windowedExStyle fields
// feed WindowedStyle, WindowedRect, CreateMainWindow and ApplyWindowStyle; full-screen mode
// ignores this table and uses a topmost popup.
const WindowStyleRow WindowStyleTable[10] = {
    {0x80CA0000, 0x300, 0x80000000, 0x8}, {0x80080000, 0x300, 0x80000000, 0x8},
    {0x80080000, 0x000, 0x80000000, 0x8}, {0x80CA0000, 0x080, 0x80000000, 0x8},
    {0x80080000, 0x080, 0x80000000, 0x8}, {0x80C80000, 0x100, 0x80000000, 0x8},
    {0x80CA0000, 0x300, 0x80000000, 0x8}, {0x80CB0000, 0x300, 0x80000000, 0x8},
    {0x81CB0000, 0x300, 0x80000000, 0x8}, {0x80CA0000, 0x100, 0x80000000, 0x8},
};

// OnKeyDown scans this table until the pair whose virtual key is 0, so that row ends the scan and
// must stay last; a matching editing key puts its byte into the character ring, the same ring
// WM_CHAR feeds.
const KeyCharPair KeyInputControlCodes[10] = {
    {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},   {VK_DOWN, 0x1F},
    {VK_HOME, 0x1A},   {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15}, {0, 0},
};

namespace {

// Becomes the class name only when no title was set before CreateMainWindow; the class name is
// also what the single-instance check looks for with FindWindowA.
constexpr const char* kDefaultClassName = "K519264Q";
constexpr const char* kDefaultTitle = "Tarvo";
// Paint's shortest gap between repaints caused by partial invalidations; a paint of the whole
// client area repaints at once.
constexpr int kRepaintIntervalMs = 64;

// UpdateLayeredWindow, kept for the window output of the graphics code.
FARPROC g_updateLayeredWindow = nullptr;

// A style number below 0 or from 10 up falls back to row 0, so the table is never indexed outside
// its ten rows.
const WindowStyleRow& StyleRow() {
  int row = g_system.styleNumber;
  if (row < 0 || row >= 10) row = 0;
  return WindowStyleTable[row];
}

DWORD WindowedStyle() {
  DWORD style = StyleRow().windowedStyle;
  // The visible bit is added only after windowStyleApplied is set (by ChangeWindowMode or the
  // first windowed FitWindowToClient), so the style that ApplyWindowStyle sets with SetWindowLongA
  // keeps the window shown.
  if (g_system.windowStyleApplied != 0) style += WS_VISIBLE;
  return style;
}

// The windowed-mode window rectangle: the scaled screen size as client
// area, centred on the desktop.
RECT WindowedRect() {
  int width = 0;
  int height = 0;
  GetScreenDimensions(&width, &height);
  double scaleX = 1.0;
  double scaleY = 1.0;
  GetWindowScale(&scaleX, &scaleY);
  RECT r{0, 0, static_cast<LONG>(width * scaleX), static_cast<LONG>(height * scaleY)};
  AdjustWindowRectEx(&r, WindowedStyle(), FALSE, StyleRow().windowedExStyle);
  // AdjustWindowRectEx grows the client rect by frame and caption, leaving top negative, so -r.top
  // is the caption height.
  g_system.captionHeight = -r.top;
  // Example: desktop 1920x1080 and an adjusted window 976x759 give dx = 472 and dy = 160, so the
  // window is centred; a window larger than the desktop gets negative offsets.
  const LONG dx = (g_system.desktopWidth - (r.right - r.left)) / 2;
  const LONG dy = (g_system.desktopHeight - (r.bottom - r.top)) / 2;
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
  return r;
}

// GetClientRect's left and top are always 0, so right and bottom are the client size added to the
// screen origin from ClientToScreen.
void ReadClientScreenRect() {
  SystemState& s = g_system;
  RECT client{};
  GetClientRect(s.mainWindow, &client);
  POINT origin{0, 0};
  ClientToScreen(s.mainWindow, &origin);
  s.clientScreenRect = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

// ShowCursor keeps a display counter, so looping until it goes below 0 hides the cursor however
// many times it was shown before; nothing happens while cursorShown is set.
void HideCursorWhileHidden() {
  if (g_system.cursorShown != 0) return;
  SetCursor(nullptr);
  while (ShowCursor(FALSE) >= 0) {
  }
}

// closePending stops several close paths from queuing more than one WM_CLOSE; CreateMainWindow
// clears it after a successful creation.
void PostCloseOnce() {
  SystemState& s = g_system;
  if (s.closePending == 1) return;
  s.closePending = 1;
  PostMessageA(s.mainWindow, WM_CLOSE, 0, 0);
}

void LogMemoryReport() {
  double totalMb = 0.0;
  double availableMb = 0.0;
  bool done = false;
  // GlobalMemoryStatusEx is looked up at run time and tried only when windowsVersion passes this
  // check; if it is missing or fails, GlobalMemoryStatus fills the figures, and both divide bytes
  // by 1048576 to get MB.
  if (g_system.windowsVersion >= 0x106) {
    HMODULE kernel = LoadLibraryA("Kernel32.dll");
    FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "GlobalMemoryStatusEx") : nullptr;
    if (proc != nullptr) {
      MEMORYSTATUSEX status{};
      status.dwLength = sizeof(status);
      if (BoundCall<BOOL (*)(LPMEMORYSTATUSEX)>(proc)(&status)) {
        totalMb = static_cast<double>(status.ullTotalPhys) / 1048576.0;
        availableMb = static_cast<double>(status.ullAvailPhys) / 1048576.0;
        done = true;
      }
    }
    if (kernel != nullptr) FreeLibrary(kernel);
  }
  if (!done) {
    MEMORYSTATUS status{};
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    totalMb = static_cast<double>(status.dwTotalPhys) / 1048576.0;
    availableMb = static_cast<double>(status.dwAvailPhys) / 1048576.0;
  }
  WriteLogFormat(SJIS("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB "), totalMb, availableMb);
  char debug[64];
  // Only the free amount also goes to the debugger output.
  std::snprintf(debug, sizeof(debug), "%.2fMB\n", availableMb);
  OutputDebugStringA(debug);
}

// Chooses the multimedia timer when it ticks more often than the
// performance counter.
void ChooseTimerSource(UINT periodMin) {
  SystemState& s = g_system;
  // With no usable performance counter the test is skipped and perfCounterUsable stays 0.
  if (s.perfCounterUsable == 0) return;
  WriteLog(SJIS("タイマーの精度を検査します\n"));
  int timerChanges = 0;
  int counterChanges = 0;
  const DWORD start = timeGetTime();
  DWORD lastTime = start;
  LARGE_INTEGER lastCount{};
  QueryPerformanceCounter(&lastCount);
  // Polling stops after 60 changes of either source or after one second by timeGetTime, whichever
  // comes first.
  while (timerChanges < 60 && counterChanges < 60 && timeGetTime() - start < 1000) {
    // Sleeping between polls lets the test pass on any clock.
    Sleep(1);
    const DWORD now = timeGetTime();
    if (now != lastTime) {
      ++timerChanges;
      lastTime = now;
    }
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    if (count.QuadPart != lastCount.QuadPart) {
      ++counterChanges;
      lastCount = count;
    }
  }
  // These pieces share one line with the single-instance check after them.
  char text[256];
  std::snprintf(text, sizeof(text),
                SJIS("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d"),
                timerChanges, counterChanges);
  WriteLog(text);
  // These writes end without a newline, so WriteOutput leaves logLineOpen at 1 and the next write
  // adds no time stamp or indentation.
  WriteLog(" ");
  // Only strictly more timer changes select the multimedia timer, by clearing perfCounterUsable; a
  // tie such as 60 against 60 keeps the performance counter.
  if (timerChanges > counterChanges) {
    std::snprintf(text, sizeof(text), SJIS("Multi Media Timer を使用します Timer 精度 : %d.00 ms "),
                  static_cast<int>(periodMin));
    s.perfCounterUsable = 0;
  } else {
    std::snprintf(text, sizeof(text),
                  SJIS("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz "),
                  static_cast<double>(s.perfCounterFrequency) / 1000.0);
  }
  WriteLog(text);
  WriteLog(" ");
}

void ChooseCharSet() {
  SystemState& s = g_system;
  // A character set already chosen (nonzero) is kept; otherwise the OEM code page decides, and any
  // unlisted code page gets charSet 1 with codePage 0.
  if (s.charSet != 0) return;
  switch (GetOEMCP()) {
    case 932:
      s.charSet = 1;
      s.codePage = 932;
      break;
    case 936:
      s.charSet = 4;
      s.codePage = 936;
      break;
    case 949:
      s.charSet = 2;
      s.codePage = 949;
      break;
    case 950:
      s.charSet = 3;
      s.codePage = 950;
      break;
    default:
      s.charSet = 1;
      s.codePage = 0;
      break;
  }
}

void Paint(HWND hwnd) {
  SystemState& s = g_system;
  PAINTSTRUCT ps{};
  // BeginPaint and EndPaint run in every mode, so the update region is validated even when full
  // screen draws nothing here.
  BeginPaint(hwnd, &ps);
  if (s.windowed != 0) {
    s.inPaint = 1;
    // Before the engine has started, the invalid area is filled black.
    if (s.started == 0) {
      EngineFillBlack(ps.hdc, &ps.rcPaint);
    } else if (GetDrawTarget() == -2) {
      // The vsync-wait setting is saved and restored around the repaint, so the repaint runs
      // without the wait and the setting seen elsewhere is unchanged.
      const int vsync = IsVSyncWaitEnabled();
      EnableVSyncWait(0);
      RECT client{};
      GetClientRect(hwnd, &client);
      const RECT& p = ps.rcPaint;
      if (p.left == client.left && p.top == client.top && p.right == client.right &&
          p.bottom == client.bottom) {
        RepaintScreen();
      } else if (s.repaintPending == 0) {
        s.repaintPending = 1;
        s.lastRepaintMs = EngineClockMs();
      } else {
        const std::int32_t now = EngineClockMs();
        if (ClockMsElapsed(now, s.lastRepaintMs) > kRepaintIntervalMs) {
          RepaintScreen();
          s.lastRepaintMs = now;
        }
      }
      EnableVSyncWait(vsync);
    }
    s.inPaint = 0;
  }
  EndPaint(hwnd, &ps);
}

void OnDisplayChange(WPARAM wParam, LPARAM lParam) {
  SystemState& s = g_system;
  // Only windowed mode outside ChangeWindowMode is checked; there the new mode is compared with
  // the engine's screen mode from QueryScreenMode.
  if (s.windowed != 0 && s.modeChanging == 0) {
    const int bits = static_cast<int>(wParam);
    const int width = LOWORD(lParam);
    const int height = HIWORD(lParam);
    int screenWidth = 0;
    int screenHeight = 0;
    int screenBits = 0;
    QueryScreenMode(&screenWidth, &screenHeight, &screenBits);
    if (bits != screenBits || width != screenWidth || height != screenHeight) {
      // Any one of these ends the program: 24 bits, a drop to 8 bits from more, a desktop smaller
      // than the screen, or no restore handler. Example: screen 800x600 and desktop now 640x480
      // closes; 1024x768 at the same bits resumes movies.
      if (bits == 24 || (bits == 8 && screenBits != 8) || width < screenWidth ||
          height < screenHeight || HasGraphRestoreHandler() == 0) {
        WriteLog(SJIS("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n"));
        WriteLog(SJIS("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n"));
        PostCloseOnce();
        return;
      }
      ResumeMoviesAfterActivation();
    }
  }
  // Set on every notice; this is what ends ChangeWindowMode's wait loop.
  s.displayChanged = 1;
}

void OnChar(WPARAM wParam) {
  unsigned c = static_cast<unsigned>(wParam);
  // LF becomes CR, so both line endings reach the ring as one byte.
  if (c == 0x0A) c = 0x0D;
  static constexpr unsigned char kKept[] = {0x01, 0x03, 0x08, 0x09, 0x0D,
                                            0x10, 0x16, 0x18, 0x1B};
  // Bytes from 0x20 up are stored, and below that only those in kKept; for example 0x0A is stored
  // as 0x0D while 0x07 is dropped.
  bool store = c >= 0x20;
  for (unsigned char k : kKept) store = store || c == k;
  if (store) PutInputByte(static_cast<unsigned char>(c));
}

void OnKeyDown(WPARAM wParam) {
  // Editing keys are not put in while IsKeyInputBufferFull reports a full buffer; characters from
  // WM_CHAR do not pass this check.
  if (IsKeyInputBufferFull()) return;
  for (const KeyCharPair* p = KeyInputControlCodes; p->virtualKey != 0; ++p) {
    if (p->virtualKey == wParam) {
      PutInputByte(p->character);
      return;
    }
  }
}

void OnActivate(WPARAM wParam) {
  SystemState& s = g_system;
  // During a pump, outside window creation, activations are queued in activationQueue with a
  // wrapping write index instead of being handled inside the window procedure; with the queue full
  // or outside a pump, HandleActivation runs at once.
  if (s.pumping > 0 && s.creatingWindow == 0 && s.activationCount < kActivationQueueSize) {
    s.activationQueue[s.activationWrite] = static_cast<std::uint32_t>(wParam);
    s.activationWrite = (s.activationWrite + 1) % kActivationQueueSize;
    ++s.activationCount;
    return;
  }
  HandleActivation(static_cast<std::uint32_t>(wParam));
}

}  // namespace

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  SystemState& s = g_system;
  switch (message) {
    case WM_DESTROY:
      WriteLog(SJIS("ウインドウが破棄されようとしています\n"));
      // windowDestroyed is what ends DestroyMainWindow's pump loop; quitRequested is set along
      // with the WM_QUIT.
      s.windowDestroyed = 1;
      PostQuitMessage(0);
      s.quitRequested = 1;
      WriteLog(SJIS("ソフトを終了する準備が整いました\n"));
      break;
    case WM_MOVE:
      GetWindowRect(hwnd, &s.windowRect);
      // While modeChanging is set, moves made by the switch do not recompute the client rect,
      // since ApplyWindowStyle reads it itself.
      if (s.windowed != 0 && s.modeChanging == 0) UpdateClientScreenRect(lParam);
      break;
    case WM_SIZE:
      GetWindowRect(hwnd, &s.windowRect);
      s.minimized = wParam == SIZE_MINIMIZED ? 1 : 0;
      if (wParam != SIZE_MAXIMIZED) FitWindowToClient();
      break;
    case WM_ACTIVATE:
      OnActivate(wParam);
      break;
    case WM_ACTIVATEAPP:
      // Only losing the application is forwarded, as activation 0, taking the same path as
      // WM_ACTIVATE losing focus.
      if (wParam == 0) OnActivate(0);
      break;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_CLOSE:
      WriteLog(SJIS("ウインドウを閉じようとしています\n"));
      // The window is destroyed here and 0 returned, so DefWindowProcA never sees WM_CLOSE;
      // closeState becomes 4 only when no other close state was recorded.
      DestroyWindow(s.mainWindow);
      if (s.closeState == 0) s.closeState = 4;
      return 0;
    case WM_SETCURSOR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      // While cursorShown is 0, each mouse or cursor message hides the cursor again, then default
      // handling still runs.
      HideCursorWhileHidden();
      break;
    case WM_DISPLAYCHANGE:
      OnDisplayChange(wParam, lParam);
      break;
    case WM_NCHITTEST:
      // In full screen with the Direct3D layer, points in the top 8 screen rows report HTMENU.
      if (s.windowed == 0 && IsDirect3DLayerInUse() && HIWORD(lParam) < 8) return HTMENU;
      break;
    case WM_KEYDOWN:
      OnKeyDown(wParam);
      break;
    case WM_CHAR:
      OnChar(wParam);
      break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
      // IME messages return CaptureImeCandidates' result and do not reach DefWindowProcA from
      // here.
      return CaptureImeCandidates(message, wParam, hwnd, lParam);
    case WM_SYSCOMMAND:
      // Returning 1 keeps these commands from DefWindowProcA, so the screen saver and monitor
      // power-off do not start.
      if (wParam == SC_SCREENSAVE || wParam == SC_MONITORPOWER) return 1;
      break;
    case WM_MOVING:
      GetWindowRect(hwnd, &s.windowRect);
      // In full screen the rectangle being dragged is replaced by the current window rect, so
      // dragging does not move the window.
      if (s.windowed == 0 && lParam != 0) *reinterpret_cast<RECT*>(lParam) = s.windowRect;
      break;
    case MM_MCINOTIFY:
      OnMidiMciNotify(wParam, lParam);
      break;
    case WM_USER + 111:
      if (wParam == 1) {
        SetWindowNoticeFlag1();
      } else {
        ClearWindowNoticeFlag1();
      }
      break;
    case WM_USER + 112:
      if (wParam == 1) {
        SetWindowNoticeFlag2();
      } else {
        ClearWindowNoticeFlag2();
      }
      break;
    case WM_USER + 261:
      // The socket dispatcher takes lParam first and wParam second.
      return DispatchSocketEvent(lParam, wParam);
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

int CreateMainWindow() {
  // State is reset, keeping settings, before anything else reads g_system.
  ResetSystemStateKeepingSettings();
  SystemState& s = g_system;

  if (HMODULE user32 = LoadLibraryA("user32")) {
    g_updateLayeredWindow = GetProcAddress(user32, "UpdateLayeredWindow");
    FreeLibrary(user32);
  }
  // The class name defaults to the title, else kDefaultClassName, copied to at most one byte less
  // than the field and terminated; the default title is set only later, so a program with no title
  // gets kDefaultClassName.
  if (s.windowClassName[0] == '\0') {
    const char* name = s.windowTitle[0] != '\0' ? s.windowTitle : kDefaultClassName;
    const std::size_t len = strnlen(name, sizeof(s.windowClassName) - 1);
    std::memcpy(s.windowClassName, name, len);
    s.windowClassName[len] = '\0';
  }
  s.instance = GetModuleHandleA(nullptr);
  s.mainThreadId = GetCurrentThreadId();

  LogMemoryReport();

  s.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
  s.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
  s.desktopBits = EngineDesktopBits();

  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  s.perfCounterFrequency = frequency.QuadPart;
  s.perfCounterUsable = frequency.QuadPart != 0 ? 1 : 0;
  TIMECAPS caps{};
  timeGetDevCaps(&caps, sizeof(caps));
  // The finest timer period is requested here and released with the same wPeriodMin in
  // DestroyMainWindow.
  timeBeginPeriod(caps.wPeriodMin);
  ChooseTimerSource(caps.wPeriodMin);

  // The mask keeps the seed to 31 bits, never negative.
  SeedRandom(timeGetTime() & 0x7FFFFFFF);
  EngineSetScreenSaverActive(0);
  ChooseCharSet();

  WriteLog(SJIS("ソフトの二重起動検査... "));
  // A window of the same class means a second start: it is told, quitRequested is set and -1
  // returned before any class is registered; since the class name comes from the title, programs
  // with different titles do not collide.
  if (FindWindowA(s.windowClassName, nullptr) != nullptr) {
    WriteLog(SJIS("二重起動されています、ソフトを終了します\n"));
    EngineTellSecondInstance();
    s.quitRequested = 1;
    return -1;
  }
  WriteLog(SJIS("二重起動はされていませんでした\n"));

  // While creatingWindow is set, OnActivate queues nothing and HandleActivation only records the
  // active flag.
  s.creatingWindow = 1;
  WriteLog(SJIS("ウインドウクラスを登録します... "));
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = s.instance;
  wc.hIcon = LoadIconA(s.instance, MAKEINTRESOURCEA(32512));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = EngineNullBrush();
  wc.lpszClassName = s.windowClassName;
  // A failed registration sets quitRequested but does not return; window creation is still
  // attempted.
  if (RegisterClassExA(&wc) == 0) {
    s.quitRequested = 1;
  } else {
    WriteLog(SJIS("登録に成功しました\n"));
  }

  if (s.windowTitle[0] == '\0') {
    std::snprintf(s.windowTitle, sizeof(s.windowTitle), "%s", kDefaultTitle);
  }
  HWND hwnd = nullptr;
  // Windowed: centred rect from WindowedRect with a visible cursor; full screen: a topmost popup
  // covering the screen size at 0,0 with the cursor hidden.
  if (s.windowed != 0) {
    WriteLog(SJIS("ウインドウモード起動用のウインドウを作成します\n"));
    s.cursorVisible = 1;
    const RECT r = WindowedRect();
    hwnd = CreateWindowExA(StyleRow().windowedExStyle, s.windowClassName, s.windowTitle,
                           WindowedStyle(), r.left, r.top, r.right - r.left, r.bottom - r.top,
                           nullptr, nullptr, s.instance, nullptr);
  } else {
    WriteLog(SJIS("フルスクリーンモード用のウインドウを作成します\n"));
    s.cursorVisible = 0;
    int width = 0;
    int height = 0;
    GetScreenDimensions(&width, &height);
    hwnd = CreateWindowExA(WS_EX_TOPMOST, s.windowClassName, s.windowTitle, WS_POPUP, 0, 0,
                           width, height, nullptr, nullptr, s.instance, nullptr);
  }
  if (hwnd == nullptr) {
    s.quitRequested = 1;
    // creatingWindow is cleared on failure too, so later activations are handled normally.
    s.creatingWindow = 0;
    WriteLog(SJIS("ウインドウの作成に失敗しました\n"));
    return -1;
  }
  s.mainWindow = hwnd;
  WriteLog(SJIS("ウインドウの作成に成功しました\n"));
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);

  s.closePending = 0;
  s.windowDestroyed = 0;
  s.active = 1;
  if (s.windowed == 0) {
    WriteLog(SJIS("カーソルを不可視にしました\n"));
    SetCursor(nullptr);
  }
  WriteLog(SJIS("ＩＭＥを無効にしました\n"));
  // The IME is switched off only when IME use is off and the function pointer was found; the log
  // line is written either way.
  if (!IsImeUseOn() && s.winnlsEnableIme != nullptr) {
    BoundCall<BOOL (*)(HWND, BOOL)>(s.winnlsEnableIme)(hwnd, FALSE);
  }
  if (s.windowed != 0) ReadClientScreenRect();
  SetCursorVisible(s.cursorVisible);
  s.closeState = 0;
  BringWindowToTop(hwnd);
  // In windowed mode the first FitWindowToClient also applies the window style through
  // ApplyWindowStyle, since windowStyleApplied is still 0.
  FitWindowToClient();
  s.creatingWindow = 0;
  return 0;
}

int HandleActivation(std::uint32_t wParam) {
  SystemState& s = g_system;
  // The low word of WM_ACTIVATE's wParam is nonzero for any kind of activation.
  const int gained = LOWORD(wParam) != 0 ? 1 : 0;
  if (s.creatingWindow != 0) {
    s.active = gained;
    return 0;
  }
  // Input and pad effects decide by `active`: they must see the new state.
  if (gained) {
    StartImeResetIfOpen();
    if (s.windowed != 0 && HasDirect3DDevice()) {
      EndDeviceScene();
      if (IsDeviceLost()) RecoverGraphicsDevice();
      if (s.runWhileInactive == 0) ResumeMoviesAfterActivation();
      s.active = 1;
      RefreshInputAcquire();
    } else if (s.windowed == 0 && s.started != 0) {
      // Active before the device restart: the input restart in it pumps,
      // and a pump of an inactive window holds until an activation, which
      // is this one.
      if (HIWORD(wParam) == 0) {
        s.active = 1;
        RecoverGraphicsDevice();
      }
      ResumeMoviesAfterActivation();
      s.active = 1;
      RefreshInputAcquire();
    } else {
      if (s.runWhileInactive == 0) ResumeMoviesAfterActivation();
      s.active = 1;
      RefreshInputAcquire();
    }
  } else {
    // Losing activation in full screen releases device resources, and when this check passes also
    // restores the desktop mode and minimizes the window.
    if (s.windowed == 0) {
      ReleaseDeviceResources();
      if (s.windowsVersion >= 0x108 || !IsDirect3DLayerInUse()) {
        EngineRestoreDesktopMode();
        ShowWindow(s.mainWindow, SW_MINIMIZE);
      }
      if (GetDirectDrawObject() != nullptr) {
        if (s.compositionDisabled != 0) SetDesktopComposition(1);
        // With no restore handler the program closes and returns -1 before active and the pad
        // effects are updated.
        if (HasGraphRestoreHandler() == 0) {
          WriteLog(SJIS("復元関数が登録されていないため終了します\n"));
          PostCloseOnce();
          return -1;
        }
        HaltAllMovies();
      }
    } else {
      // In windowed mode movies keep running only when runWhileInactive is set.
      if (s.runWhileInactive == 0) HaltAllMovies();
      s.active = 0;
      RefreshInputAcquire();
    }
    EngineShowInactivePicture(s.mainWindow);
  }
  // Every path that gets here writes the final state, then pad effects are refreshed with it.
  s.active = gained;
  RefreshPadEffects();
  return 0;
}

int DestroyMainWindow() {
  SystemState& s = g_system;
  if (s.mainWindow == nullptr) return 0;
  EngineSetScreenSaverActive(1);
  if (s.winnlsEnableIme != nullptr) {
    BoundCall<BOOL (*)(HWND, BOOL)>(s.winnlsEnableIme)(s.mainWindow, TRUE);
  }
  s.cursorVisible = 1;
  // ShowCursor is called until its counter is at least 0, and a WM_SETCURSOR is posted so the
  // window procedure sees the shown cursor.
  if (s.cursorShown != 1) {
    while (ShowCursor(TRUE) < 0) {
    }
    PostMessageA(s.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(s.mainWindow), 0);
    s.cursorShown = 1;
  }
  PostCloseOnce();
  // Messages are pumped until the pump reports nonzero or WM_DESTROY sets windowDestroyed; only
  // then is the class unregistered.
  while (PumpMessagesUnlocked() == 0 && s.windowDestroyed != 1) {
  }
  UnregisterClassA(s.windowClassName, s.instance);
  DeleteAllKeyInputs();
  ClearDroppedFiles();
  TIMECAPS caps{};
  timeGetDevCaps(&caps, sizeof(caps));
  timeEndPeriod(caps.wPeriodMin);
  return 0;
}

int ChangeWindowMode(int mode) {
  SystemState& s = g_system;
  WriteLog(SJIS("ChangeWindowMode実行 \n"));
  if (mode == s.windowed) return 0;
  // Going full screen with a window needs a display mode of the screen size. A 320x240 screen
  // without a listed mode is still allowed unless rendering is software-only, and any 320x240
  // switch starts the emulation; before a window exists only the flag is stored.
  if (mode == 0 && s.mainWindow != nullptr) {
    int width = 0;
    int height = 0;
    GetScreenDimensions(&width, &height);
    bool found = false;
    const int count = CountDisplayModes();
    for (int i = 0; i < count && !found; ++i) {
      DisplayModeEntry entry{};
      GetDisplayModeEntry(&entry, i);
      found = entry.width == width && entry.height == height;
    }
    const bool is320 = width == 320 && height == 240;
    if (!found && !(is320 && !IsSoftwareRenderOnly())) return -1;
    if (is320) StartScreenEmulation320x240();
  }
  // Setting windowStyleApplied adds the visible bit to the windowed style and stops
  // FitWindowToClient from applying the style again; displayChanged is cleared so a new notice can
  // be told apart.
  s.windowStyleApplied = 1;
  s.displayChanged = 0;
  StoreWindowedFlag(mode);
  if (s.mainWindow == nullptr) return 0;
  // modeChanging keeps OnDisplayChange and WM_MOVE from acting on the switch's own changes until
  // the wait below ends.
  s.modeChanging = 1;
  ApplyWindowStyle();
  const int result = ApplyScreenMode(-1, -1, -1, 1, -1);
  // Wait for the system's notice of the new display mode only when one is
  // on its way: a change that left the display as it was sends none, and
  // nothing else would end the wait.
  MSG notice{};
  if (s.displayChanged != 1 &&
      PeekMessageA(&notice, s.mainWindow, WM_DISPLAYCHANGE, WM_DISPLAYCHANGE, PM_NOREMOVE)) {
    while (PumpMessagesUnlocked() == 0 && s.displayChanged != 1) {
    }
  }
  s.modeChanging = 0;
  return result;
}

int StoreWindowedFlag(int mode) {
  g_system.windowed = mode;
  WriteLog(mode != 0 ? SJIS("ウインドウモードフラグが立てられました\n")
                     : SJIS("ウインドウモードフラグが倒されました\n"));
  return 0;
}

int ApplyWindowStyle() {
  SystemState& s = g_system;
  HWND hwnd = s.mainWindow;
  if (hwnd == nullptr) return 0;
  if (s.windowed != 0) {
    WriteLog(SJIS("ウインドウスタイルをウインドウモード用に変更します... "));
    SetWindowLongA(hwnd, GWL_EXSTYLE, static_cast<LONG>(StyleRow().windowedExStyle));
    SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(WindowedStyle()));
    RECT r = WindowedRect();
    // The first call drops the topmost state left from full screen; the second sets the position
    // again without touching the Z order.
    SetWindowPos(hwnd, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    ReadClientScreenRect();
    // When the client origin lands off the screen, the window's left or top is moved by the
    // overhang and the client rect read again. Example: client left -4 moves r.left by 4.
    if (s.clientScreenRect.left < 0 || s.clientScreenRect.top < 0) {
      if (s.clientScreenRect.left < 0) r.left -= s.clientScreenRect.left;
      if (s.clientScreenRect.top < 0) r.top -= s.clientScreenRect.top;
      SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER);
      ReadClientScreenRect();
    }
    SetCursorVisible(1);
  } else {
    WriteLog(SJIS("ウインドウスタイルをフルスクリーンモード用に変更します... "));
    // Full screen uses a topmost popup whose client rect is the whole screen, origin at 0,0.
    SetWindowLongA(hwnd, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOPMOST));
    SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    int width = 0;
    int height = 0;
    GetScreenDimensions(&width, &height);
    s.clientScreenRect = RECT{0, 0, width, height};
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW);
    SetCursorVisible(0);
  }
  WriteLog(SJIS("完了\n"));
  SetActiveWindow(hwnd);
  // The posted WM_SETCURSOR lets the window procedure act on the cursor visibility just set.
  PostMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), 0);
  return 0;
}

int FitWindowToClient() {
  SystemState& s = g_system;
  HWND hwnd = s.mainWindow;
  if (hwnd == nullptr) return 0;
  RECT client{};
  GetClientRect(hwnd, &client);
  // The left and top of clientScreenRect are kept; only right and bottom follow the current client
  // size.
  s.clientScreenRect.right = s.clientScreenRect.left + client.right;
  s.clientScreenRect.bottom = s.clientScreenRect.top + client.bottom;
  RECT w{};
  GetWindowRect(hwnd, &w);
  // MoveWindow with the unchanged rect and TRUE forces a repaint of the window.
  MoveWindow(hwnd, w.left, w.top, w.right - w.left, w.bottom - w.top, TRUE);
  if (s.windowed != 0 && s.windowStyleApplied == 0) {
    s.windowStyleApplied = 1;
    ApplyWindowStyle();
  }
  return 0;
}

int SetWindowScale(double x, double y) {
  SystemState& s = g_system;
  // A y of 0 or less copies x; for example (2, 0) gives 2 by 2. Any value still 0 or less becomes
  // 1.
  if (y <= 0.0) y = x;
  // The comparison uses the requested values before clamping: (0, 0) while the scale is 1 by 1
  // does not return, sets 1 by 1 again and reapplies the style in windowed mode.
  if (x == s.windowScaleX && y == s.windowScaleY) return 0;
  s.windowScaleX = x > 0.0 ? x : 1.0;
  s.windowScaleY = y > 0.0 ? y : 1.0;
  if (s.windowed != 0) ApplyWindowStyle();
  return 0;
}

int UpdateClientScreenRect(LPARAM lParam) {
  SystemState& s = g_system;
  // WM_MOVE packs the client origin into two 16-bit halves; the SHORT cast keeps positions left of
  // or above the primary screen negative, for example 0xFFF6 becomes -10.
  const int x = static_cast<SHORT>(LOWORD(lParam));
  const int y = static_cast<SHORT>(HIWORD(lParam));
  RECT client{};
  GetClientRect(s.mainWindow, &client);
  s.clientScreenRect = RECT{x, y, x + client.right, y + client.bottom};
  if (GetDrawTarget() == -4) RefreshFrontScreenMask();
  ReapplyDrawClipRect();
  return 0;
}

void ForceForegroundWindow(HWND hwnd, int topMost) {
  const DWORD self = GetWindowThreadProcessId(hwnd, nullptr);
  const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  // Input of the window's thread is attached to the foreground thread and the foreground lock
  // timeout set to 0 only around SetForegroundWindow; both are restored right after.
  EngineAttachThreadInput(self, foreground, TRUE);
  const DWORD timeout = EngineForegroundLockTimeout();
  EngineSetForegroundLockTimeout(0);
  SetForegroundWindow(hwnd);
  EngineSetForegroundLockTimeout(timeout);
  EngineAttachThreadInput(self, foreground, FALSE);
  // The topmost step acts on g_system.mainWindow, not on hwnd.
  if (topMost == 1) {
    SetWindowPos(g_system.mainWindow, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
  }
}

int GetClientScreenRect(RECT* rect) {
  if (rect != nullptr) *rect = g_system.clientScreenRect;
  return 0;
}

int SetWindowTitle(const char* title) {
  SystemState& s = g_system;
  if (title == nullptr) title = "";
  // Bounded: a longer title is cut, never written past the field, and never
  // inside a double-byte character.
  std::size_t n = 0;
  while (title[n] != '\0' && n < sizeof(s.windowTitle) - 1) {
    // A lead byte with a following byte counts as two bytes, so the cut stops before a character
    // that would not fit whole; a lead byte at the end of the text counts as one.
    const std::size_t step = IsDoubleByteLead(title + n, s.charSet) && title[n + 1] != '\0' ? 2 : 1;
    if (n + step > sizeof(s.windowTitle) - 1) break;
    n += step;
  }
  std::memcpy(s.windowTitle, title, n);
  s.windowTitle[n] = '\0';
  if (s.mainWindow != nullptr) SetWindowTextA(s.mainWindow, s.windowTitle);
  return 0;
}

int SetRunWhileInactive(int flag) {
  // Read by HandleActivation to decide whether movies are halted on deactivation and resumed on
  // activation.
  g_system.runWhileInactive = flag;
  return 0;
}

int SetDesktopComposition(int on) {
  SystemState& s = g_system;
  const int disabled = on == 0 ? 1 : 0;
  // Nothing happens when the state is already as asked; compositionDisabled is updated even when
  // the DWM function was not found, and HandleActivation turns composition back on when a
  // full-screen window loses activation.
  if (disabled == s.compositionDisabled) return 0;
  if (s.dwmEnableComposition != nullptr) {
    BoundCall<HRESULT (*)(UINT)>(s.dwmEnableComposition)(static_cast<UINT>(on));
  }
  s.compositionDisabled = disabled;
  return 0;
}
