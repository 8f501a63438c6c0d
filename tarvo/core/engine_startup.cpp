// Engine start-up and shut-down: the fixed order in which every subsystem
// is started and ended, the binding of the optional system libraries by
// name, the fatal stop, and the getters and settings of the engine record.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cp932.h"
#include "platform/win32.h"
#include "tarvo/core/api_lock.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/log.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/screen_log.h"
#include "tarvo/core/subsystem_hooks.h"
#include "tarvo/core/system_state.h"
#include "tarvo/image/basic_image.h"

namespace {

// Reuses a module that is already loaded, so binding again does not load the library a second
// time. Every slot is written: when the library is missing, each slot is set to null, so callers
// test a slot before calling it.
HMODULE BindModule(HMODULE module, const char* name, FARPROC* const* slots,
                   const char* const* names, int count) {
  if (module == nullptr) module = LoadLibraryA(name);
  for (int i = 0; i < count; ++i) {
    *slots[i] = module != nullptr ? GetProcAddress(module, names[i]) : nullptr;
  }
  return module;
}

// Token pasting picks the member lib.<field>Module and the array k<field>Names. The address list
// must follow the order of that name array, and the count comes from the list, so the array needs
// at least that many entries.
#define TV_BIND(field, dll, ...)                                                        \
  do {                                                                                  \
    auto& lib = g_system.field;                                                         \
    FARPROC* const slots[] = {__VA_ARGS__};                                             \
    lib.field##Module = BindModule(lib.field##Module, dll, slots, k##field##Names,      \
                            static_cast<int>(sizeof(slots) / sizeof(slots[0])));        \
  } while (0)

// There are 22 names here, matching the 22 slot addresses that BindSystemLibraries passes for
// ws2_32, in the same order.
const char* const kws2_32Names[] = {
    "WSAGetLastError", "WSAStartup", "WSACleanup", "WSAAsyncSelect", "getaddrinfo",
    "gethostbyaddr", "gethostbyname", "gethostname", "ntohs", "htons", "connect",
    "socket", "send", "sendto", "recvfrom", "accept", "closesocket", "shutdown",
    "listen", "bind", "inet_addr", "recv"};
const char* const kimm32Names[] = {
    "ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmGetConversionStatus",
    "ImmNotifyIME", "ImmSetOpenStatus", "ImmGetCandidateListA", "ImmGetCompositionStringA",
    "ImmSetCompositionStringA"};
const char* const kwinmmNames[] = {
    "timeSetEvent", "timeKillEvent", "timeBeginPeriod", "timeEndPeriod", "timeGetTime",
    "timeGetDevCaps", "joyGetPosEx", "joyGetDevCapsA", "mciSendCommandA"};
const char* const kole32Names[] = {"CoCreateInstance", "CoTaskMemAlloc", "CoTaskMemFree",
                                   "CoInitialize", "CoFreeUnusedLibraries", "CoUninitialize"};
const char* const kcomctl32Names[] = {"InitCommonControls"};

void BindSystemLibraries() {
  auto& w = g_system.ws2_32;
  TV_BIND(ws2_32, "ws2_32.dll", &w.pWSAGetLastError, &w.pWSAStartup, &w.pWSACleanup,
          &w.pWSAAsyncSelect, &w.pGetaddrinfo, &w.pGethostbyaddr, &w.pGethostbyname,
          &w.pGethostname, &w.pNtohs, &w.pHtons, &w.pConnect, &w.pSocket, &w.pSend, &w.pSendto,
          &w.pRecvfrom, &w.pAccept, &w.pClosesocket, &w.pShutdown, &w.pListen, &w.pBind,
          &w.pInet_addr, &w.pRecv);
  auto& i = g_system.imm32;
  TV_BIND(imm32, "Imm32.dll", &i.pImmGetContext, &i.pImmReleaseContext, &i.pImmGetOpenStatus,
          &i.pImmGetConversionStatus, &i.pImmNotifyIME, &i.pImmSetOpenStatus,
          &i.pImmGetCandidateListA, &i.pImmGetCompositionStringA, &i.pImmSetCompositionStringA);
  auto& m = g_system.winmm;
  TV_BIND(winmm, "winmm.dll", &m.pTimeSetEvent, &m.pTimeKillEvent, &m.pTimeBeginPeriod,
          &m.pTimeEndPeriod, &m.pTimeGetTime, &m.pTimeGetDevCaps, &m.pJoyGetPosEx,
          &m.pJoyGetDevCapsA, &m.pMciSendCommandA);
  auto& o = g_system.ole32;
  TV_BIND(ole32, "ole32.dll", &o.pCoCreateInstance, &o.pCoTaskMemAlloc, &o.pCoTaskMemFree,
          &o.pCoInitialize, &o.pCoFreeUnusedLibraries, &o.pCoUninitialize);
  auto& c = g_system.comctl32;
  TV_BIND(comctl32, "comctl32.dll", &c.pInitCommonControls);
}

void BindLateLibraries() {
  SystemState& s = g_system;
  // Bound separately, after start-up has logged the system information. Each pointer stays null if
  // its library or export is missing.
  if (s.dwmapiModule == nullptr) s.dwmapiModule = LoadLibraryA("dwmapi.dll");
  s.dwmEnableComposition =
      s.dwmapiModule != nullptr ? GetProcAddress(s.dwmapiModule, "DwmEnableComposition") : nullptr;
  if (s.user32Module == nullptr) s.user32Module = LoadLibraryA("User32.dll");
  s.winnlsEnableIme =
      s.user32Module != nullptr ? GetProcAddress(s.user32Module, "WINNLSEnableIME") : nullptr;
}

// Frees the library if it was loaded, then resets the whole record to its default value, so the
// module and every function pointer are cleared together.
template <typename Library>
void Unbind(Library& lib, HMODULE Library::*module) {
  if (lib.*module != nullptr) FreeLibrary(lib.*module);
  lib = Library{};
}

void UnbindSystemLibraries() {
  SystemState& s = g_system;
  if (s.dwmapiModule != nullptr) FreeLibrary(s.dwmapiModule);
  s.dwmapiModule = nullptr;
  s.dwmEnableComposition = nullptr;
  if (s.user32Module != nullptr) FreeLibrary(s.user32Module);
  s.user32Module = nullptr;
  s.winnlsEnableIme = nullptr;
  Unbind(s.ws2_32, &Ws2_32Functions::ws2_32Module);
  Unbind(s.imm32, &Imm32Functions::imm32Module);
  Unbind(s.winmm, &WinmmFunctions::winmmModule);
  Unbind(s.ole32, &Ole32Functions::ole32Module);
  Unbind(s.comctl32, &Comctl32Functions::comctl32Module);
}

// The configured screen size must be a display mode for full screen.
bool ScreenSizeIsDisplayMode(int width, int height) {
  const int count = CountDisplayModes();
  for (int i = 0; i < count; ++i) {
    DisplayModeEntry entry{};
    GetDisplayModeEntry(&entry, i);
    if (entry.width == width && entry.height == height) return true;
  }
  return false;
}

// Only a full-screen request is checked. A size that is not a display mode falls back to a window,
// except 320x240 when more than software rendering is available. For example, 320x240 with
// hardware rendering and no such mode stays full screen and is emulated.
void FitFullScreenRequest() {
  if (g_system.windowed != 0) return;
  int width = 0;
  int height = 0;
  GetScreenDimensions(&width, &height);
  const bool is320 = width == 320 && height == 240;
  if (!ScreenSizeIsDisplayMode(width, height) && (!is320 || IsSoftwareRenderOnly())) {
    ChangeWindowMode(1);
  }
  // Reading windowed again means the emulation starts only if the step above left the program full
  // screen.
  if (is320 && g_system.windowed == 0) StartScreenEmulation320x240();
}

void StartCom() {
  SystemState& s = g_system;
  // Calling this again does nothing once COM is started. A missing CoInitialize counts as E_FAIL.
  if (s.comInitialised != 0) return;
  WriteLog(SJIS("ＣＯＭの初期化... "));
  const HRESULT hr = s.ole32.pCoInitialize != nullptr
                         ? BoundCall<HRESULT (*)(void*)>(s.ole32.pCoInitialize)(nullptr)
                         : E_FAIL;
  // A negative HRESULT is a failure. The flag below then stays 0, so EndEngineSteps does not
  // uninitialise COM that never started.
  if (hr < 0) {
    WriteLog(SJIS("ＣＯＭの初期化に失敗しました\n"));
    return;
  }
  WriteLog(SJIS("成功しました\n"));
  s.comInitialised = 1;
}

// Everything a start-up may have made, undone in the shut-down order. Also
// the undo of a start-up that failed part way, so that a later start-up
// does not meet the old window as a second instance.
// The claim on this program's window class, taken before anything else at
// start-up: two instances started at the same instant cannot both pass,
// and the one refused touches none of the other's files, its log included.
HANDLE g_instanceClaim = nullptr;

bool ClaimSingleInstance() {
  const SystemState& s = g_system;
  // The mutex name comes from the class name, then the window title, then a fixed text, so two
  // copies with the same setup compete for the same name.
  const char* name = s.windowClassName[0] != '\0' ? s.windowClassName
                     : s.windowTitle[0] != '\0'   ? s.windowTitle
                                                   : "K519264Q";
  const std::string mutexName = std::string("TarvoInstance:") + name;
  HANDLE claim = CreateMutexA(nullptr, FALSE, mutexName.c_str());
  // Start-up is only refused when the mutex already exists.
  if (claim == nullptr) return true;  // no claim to be had: the window check still runs
  // The handle to another process's mutex is closed straight away, so this copy keeps no reference
  // to it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(claim);
    return false;
  }
  // The handle is held until ReleaseSingleInstance, and holding it is the claim, since it was
  // created without ownership.
  g_instanceClaim = claim;
  return true;
}

void ReleaseSingleInstance() {
  if (g_instanceClaim != nullptr) CloseHandle(g_instanceClaim);
  g_instanceClaim = nullptr;
}

// Runs for both a normal end and a failed start-up, so every step must be safe for subsystems that
// never started. Subsystems end roughly in the reverse of their start order, and the window goes
// before COM and the image handles.
int EndEngineSteps() {
  SystemState& s = g_system;
  // Set first, so that the code run by the steps below can tell the engine is closing.
  s.closeState = 1;
  EndScreenLogFont();
  EndNetwork();
  EndBackgroundMusic();
  EndModelSystem();
  EndGraphicsSystem();
  EndDirectInput();
  EndSoundSystem();
  DestroyMainWindow();
  if (s.comInitialised != 0) {
    if (s.ole32.pCoUninitialize != nullptr) BoundCall<void (*)()>(s.ole32.pCoUninitialize)();
    WriteLog(SJIS("ＣＯＭを終了... 完了\n"));
    s.comInitialised = 0;
  }
  EndImageHandles();
  s.started = 0;
  if (s.mainWindow != nullptr) {
    // Pumps until the pump returns nonzero, a quit is asked or the window reports it is destroyed,
    // so the window's closing messages are handled before its class is unregistered.
    while (PumpMessagesUnlocked() == 0 && s.quitRequested == 0 && s.windowDestroyed == 0) {
    }
  }
  if (s.windowClassName[0] != '\0') UnregisterClassA(s.windowClassName, s.instance);
  if (s.mainWindow != nullptr) {
    // Keeps destroying and waiting 100 ms for as long as the class name still finds this same
    // window.
    while (FindWindowA(s.windowClassName, nullptr) == s.mainWindow) {
      DestroyWindow(s.mainWindow);
      Sleep(100);
    }
  }
  // Goes back to the directory recorded at start-up, before the archives close and the memory dump
  // is written.
  EngineSetCurrentDirectory(s.startupDirectory);
  EngineCloseAllArchives();
  DumpMemory();
  UnbindSystemLibraries();
  // Released last, so a new copy cannot pass the claim while this one is still tearing down.
  ReleaseSingleInstance();
  return 0;
}

// Also resets the start-up flag and the log indent and line state that a half-finished start-up
// may have left, then returns -1 to the caller.
int FailStartup() {
  EndEngineSteps();
  g_system.initialising = 0;
  g_system.logIndent = 0;
  g_system.logLineOpen = 0;
  return -1;
}

int InitEngineCore() {
  SystemState& s = g_system;
  // Start-up runs once; a second call while started returns 0.
  if (s.started != 0) return 0;
  // The claim comes before anything that writes files, the log included. A refused copy only
  // reports on stderr and sets quitRequested.
  if (!ClaimSingleInstance()) {
    EngineTellSecondInstance();
    s.quitRequested = 1;
    return -1;
  }
  s.initialising = 1;
  BindSystemLibraries();
  FitFullScreenRequest();
  BuildYuvToRgbTables();
  EngineCloseAllArchives();
  EngineInstallFileFunctions();
  EngineGetCurrentDirectory(s.startupDirectory, sizeof(s.startupDirectory));
  // The log directory defaults to the start-up directory and must be set before StartLog.
  if (s.logDirectory[0] == '\0') {
    std::memcpy(s.logDirectory, s.startupDirectory, sizeof(s.logDirectory));
  }
  StartLog();
  // A 24-bit desktop only matters in a window (windowed == 1); in full screen only the configured
  // depth is checked.
  if ((EngineDesktopBits() == 24 && s.windowed == 1) || GetScreenDepthBits() == 24) {
    WriteLog(SJIS("Ｔａｒｖｏライブラリは２４ビットカラーモードに対応していません\n"));
    return FailStartup();
  }
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  s.perfCounterFrequency = frequency.QuadPart;
  // A zero frequency marks the performance counter as unusable.
  s.perfCounterUsable = frequency.QuadPart != 0 ? 1 : 0;
  LogSystemInfo();
  BindLateLibraries();
  RegisterGraphRestoreHandler(nullptr);
  StartCom();
  // From here on each failure goes through FailStartup, which undoes the window, input and
  // graphics steps already taken. A sound start-up failure is not treated as fatal.
  if (CreateMainWindow() == -1) return FailStartup();
  if (s.noInput == 0 && StartDirectInput() == -1) return FailStartup();
  if (s.noSound == 0) StartSoundSystem();
  if (s.noGraphics == 0 && StartGraphicsSystem() < 0) return FailStartup();
  InitKeyInput();
  // started is set before the foreground, screen log and draw target steps, and no step after this
  // point fails start-up.
  s.started = 1;
  if (s.windowed == 0) ForceForegroundWindow(s.mainWindow, 1);
  InitScreenLog();
  SetDrawTarget(-2);
  SetDrawTarget(-4);
  if (s.noGraphics == 0) StartModelSystem();
  s.initialising = 0;
  return 0;
}

int EndEngineCore() {
  // Only a fully started engine (started == 1) is ended here, which also keeps ExitOnFatalError
  // from ending one twice.
  if (g_system.started != 1) return 0;
  return EndEngineSteps();
}

}  // namespace

void EngineTellSecondInstance() {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
               platform::Cp932ToUtf8(SJIS("二重起動されています、ソフトを終了します")).c_str());
}

int InitEngine() {
  // A quick check made without the lock; InitEngineCore checks started again while holding the
  // lock.
  if (g_system.started != 0) return 0;
  EnterApiLock();
  const int result = InitEngineCore();
  LeaveApiLock();
  return result;
}

int EndEngine() {
  if (g_system.started == 0) return 0;
  EnterApiLock();
  const int result = EndEngineCore();
  LeaveApiLock();
  // The lock is destroyed only after it has been left, and only on the path that ended a started
  // engine.
  DestroyApiLock();
  return result;
}

// The game calls this once a frame, at its top: it marks the frame for the
// key readers (a press reads down to every reader of the frame).
int PumpMessages() {
  // The key frame is opened before the pump and closed after it, inside the lock, so key messages
  // read during the pump belong to this frame.
  EnterApiLock();
  BeginKeyFrame();
  const int result = PumpMessagesUnlocked();
  EndKeyFrameStart();
  LeaveApiLock();
  return result;
}

void ExitOnFatalError(const char* text) {
  WriteLog(text);
  WriteLog("\n");
  EndEngineCore();
  DestroyApiLock();
  // Exit code -1 as a UINT, which is 0xFFFFFFFF. The process ends here without returning.
  ExitProcess(static_cast<UINT>(-1));
}

void ExitOnFatalErrorFormat(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the message to 1023 bytes and always ends it with a terminator.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ExitOnFatalError(text);
}

int IsQuitRequested() { return g_system.quitRequested; }
HWND GetMainWindow() { return g_system.mainWindow; }
int IsWindowed() { return g_system.windowed; }
int IsWindowActive() { return g_system.active; }
int GetRunWhileInactive() { return g_system.runWhileInactive; }
int IsMmxUsable() { return g_system.mmxUsable; }
int IsClosePending() { return g_system.closePending; }

int GetDesktopMode(int* width, int* height, int* bits) {
  const SystemState& s = g_system;
  // Once started, reports the mode recorded by the engine; before that, the live screen size and
  // EngineDesktopBits. Either way it returns 0.
  if (s.started != 0) {
    if (width != nullptr) *width = s.desktopWidth;
    if (height != nullptr) *height = s.desktopHeight;
    if (bits != nullptr) *bits = s.desktopBits;
    return 0;
  }
  if (width != nullptr) *width = GetSystemMetrics(SM_CXSCREEN);
  if (height != nullptr) *height = GetSystemMetrics(SM_CYSCREEN);
  if (bits != nullptr) *bits = EngineDesktopBits();
  return 0;
}

double GetWindowScale(double* x, double* y) {
  SystemState& s = g_system;
  // A scale that is zero or negative is repaired to 1.0 and stored, so later calls see the
  // repaired value.
  if (s.windowScaleX <= 0.0) s.windowScaleX = 1.0;
  if (s.windowScaleY <= 0.0) s.windowScaleY = 1.0;
  // Full screen always reports 1.0 on both axes. In a window the X scale is both stored in x and
  // returned.
  if (s.windowed == 0) {
    if (x != nullptr) *x = 1.0;
    if (y != nullptr) *y = 1.0;
    return 1.0;
  }
  if (x != nullptr) *x = s.windowScaleX;
  if (y != nullptr) *y = s.windowScaleY;
  return s.windowScaleX;
}

// Read only by InitEngineCore, so this and the two setters below take effect at the next start-up.
int SetNoGraphics(int flag) {
  g_system.noGraphics = flag;
  return 0;
}
int SetNoSound(int flag) {
  g_system.noSound = flag;
  return 0;
}
int SetNoInput(int flag) {
  g_system.noInput = flag;
  return 0;
}
