// OrviApp: the whole run, the start-up of the window's services, Boot,
// Shutdown, the settings and the getters.
#include "orvi/core/app.h"

#include "orvi/core/app_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "orvi/core/console.h"
#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/input.h"
#include "orvi/core/music.h"
#include "orvi/core/sound.h"
#include "orvi/core/pending_services.h"
#include "orvi/core/random.h"
#include "orvi/core/sjis.h"
#include "platform/cp932.h"
#include "platform/d3d9.h"
#include "platform/imm.h"
#include "platform/mmsystem.h"
#include "platform/win32_gdi.h"

namespace {

AppState MakeDefaultState() {
  AppState s;
  std::memset(&s, 0, sizeof s);
  std::snprintf(s.appName, sizeof s.appName, "%s", OrviApp::kBanner);
  s.screenWidth = 640;
  s.screenHeight = 480;
  return s;
}

// The exit code of a run whose start failed.
constexpr int kStartFailedExitCode = 1;

// Every start-up failure that says so in a box.
void ShowError(const char* utf8Text) {
  OrviApp::State().startFailed = true;
  OrviApp::ShowMessageBox(MB_ICONERROR, "ERROR", "%s", platform::Utf8ToCp932(utf8Text).c_str());
}

// The byte just past the last single-byte backslash, or 0 (paths may hold
// double-byte characters whose second byte is 0x5C).
std::size_t CutAtLastBackslash(const char* path) {
  std::size_t cut = 0;
  bool found = false;
  for (std::size_t i = 0; path[i];) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (OrviSjis::IsLeadByte(c) && path[i + 1]) {
      i += 2;
      continue;
    }
    if (c == '\\') {
      cut = i;
      found = true;
    }
    ++i;
  }
  return found ? cut : std::strlen(path);
}

}  // namespace

AppState& OrviApp::State() {
  static AppState state = MakeDefaultState();
  return state;
}

FrameTimer& OrviApp::Timer() {
  static FrameTimer timer = {};
  return timer;
}

void OrviApp::ResetState() {
  State() = MakeDefaultState();
  SetProgramDirectory("");
  Timer() = FrameTimer{};
}

int OrviApp::Run(HINSTANCE instance, int argc, char** argv) {
  AppState& s = State();
  // 1. Defaults.
  std::snprintf(s.appName, sizeof s.appName, "%s", kBanner);
  s.screenWidth = 640;
  s.screenHeight = 480;
  s.windowed = false;
  s.exitRequested = false;
  s.instance = instance;
  s.instanceMutex = nullptr;
  s.startFailed = false;
  std::memset(&s.lastMessage, 0, sizeof s.lastMessage);

  // 2. The main thread stays on the first processor for the whole run.
  SetThreadIdealProcessor(GetCurrentThread(), 0);
  SetThreadAffinityMask(GetCurrentThread(), 1);

  // 3. Files are found relative to the program's own directory.
  if (GetProgramDirectory()[0] == 0) {
    char path[260] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0) {
      path[sizeof path - 1] = 0;
      path[CutAtLastBackslash(path)] = 0;
      SetProgramDirectory(path);
      SetCurrentDirectoryA(GetProgramDirectory());
    }
  }

  // 4-5.
  OrviFileSystem::Initialize();
  if (!UserInit()) {
    ShowError("ユーザー初期化に失敗");
    return kStartFailedExitCode;
  }

  // 6. The log, when the program named one.
  if (OrviLog::GetFileName()[0] != 0) {
    RestoreCurrentDirectory();
    OrviLog::Open(s.appName);
  }

  [&] {
    // 7.
    if (!Orvi3D::Initialize()) {
      ShowError("３Ｄシステムの初期化に失敗");
      return;
    }
    // 8. One instance per application name. The mutex is never released;
    // closing its handle at the end frees the name. Across processes only
    // the name is shared here: a name held by another process comes back as
    // a mutex of this process's own, marked as already existing.
    if (!s.allowSecondInstance) {
      s.instanceMutex = CreateMutexA(nullptr, FALSE, s.appName);
      bool heldElsewhere = s.instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS;
      if (!s.instanceMutex || heldElsewhere ||
          WaitForSingleObject(s.instanceMutex, 0) != WAIT_OBJECT_0) {
        ShowError("２重起動は許可されてません");
        return;
      }
    }
    // 9.
    if (s.preStart) {
      s.preStart();
      if (s.exitRequested) return;
    }
    // 10-11.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!InitializeSystems()) {
      ShowError("DirectXの初期化に失敗");
      return;
    }
    // 12-14.
    UserMain(argc, argv);
    Shutdown();
    OrviLog::PrintLineBreak();
    UnregisterClassA(s.appName, s.instance);
    CoUninitialize();
  }();

  // End steps.
  int exitCode = s.lastMessage.message == WM_QUIT ? static_cast<int>(s.lastMessage.wParam) : 0;
  // A program that could not start (no display, no device, a second
  // instance) does not end as a finished game would.
  if (s.startFailed) exitCode = kStartFailedExitCode;
  Orvi3D::Finalize();
  OrviFileSystem::Finalize();
  OrviLog::Close();
  if (s.instanceMutex) {
    CloseHandle(s.instanceMutex);
    s.instanceMutex = nullptr;
  }
  return exitCode;
}

bool OrviApp::InitializeSystems() {
  AppState& s = State();
  OrviLog::PrintBlue("Library Version");
  OrviLog::PrintLineBreak();
  OrviLog::Print("%s", platform::Utf8ToCp932(std::string("　　　[ ") + kBanner + " ]").c_str());
  OrviLog::PrintLineBreak();
  OrviLog::PrintLineBreak();

  s.menu = s.menuName[0] ? LoadMenuA(s.instance, s.menuName) : nullptr;

  WNDCLASSA wc = {};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = s.instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = s.appName;
  if (!RegisterClassA(&wc) || !CreateMainWindow()) {
    ShowError("ウィンドウ生成に失敗");
    return false;
  }

  timeBeginPeriod(1);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  Timer().frequency = frequency.QuadPart;

  // The console, debug and CD-audio classes need nothing to start.
  OrviFep::Initialize();
  OrviAnimation::Initialize();
  OrviNetwork::Initialize();
  OrviMicroThread::Initialize();

  if ((s.useFlags & kUseFibers) && !OrviFiber::Initialize()) {
    ShowError("ファイバーの初期化に失敗");
    return false;
  }
  if (!OrviCamera::Initialize() || !OrviLight::Initialize() || !OrviModel::Initialize() ||
      !OrviFieldMesh::Initialize())
    return false;
  return true;
}

bool OrviApp::Boot() {
  AppState& s = State();
  s.booted = true;
  auto fail = [&s] {
    s.startFailed = true;
    return false;
  };
  if (!Orvi3D::CreateDevice(s.mainWindow, s.windowed)) {
    ShowError("３Ｄシステムの起動に失敗");
    return fail();
  }
  bool (*const managers[])() = {
      OrviSurface::Initialize,     OrviTexture::Initialize,      OrviSheet::Initialize,
      OrviSimple::Initialize,      OrviFont::Initialize,         OrviPoint2D::Initialize,
      OrviPoint3D::Initialize,     OrviLine2D::Initialize,       OrviLine3D::Initialize,
      OrviPrimitive2D::Initialize, OrviPrimitive3D::Initialize,  OrviSprite2D::Initialize,
      OrviSprite3D::Initialize,    OrviFontSprite2D::Initialize, OrviFontSprite3D::Initialize,
      OrviModelEx::Initialize,
  };
  for (auto initialize : managers) {
    if (!initialize()) return fail();
  }
  if ((s.useFlags & kUseMedia) && !OrviMedia::Initialize()) return fail();
  // Without sound the program runs on; every sound operation fails softly.
  if (s.useFlags & kUseSound) OrviSound::Initialize();
  if ((s.useFlags & kUseMusic) && !OrviMusic::Initialize()) return fail();
  if ((s.useFlags & kUseInput) && !OrviInput::Initialize()) return fail();

  Orvi3D::Set2DScaling(false, s.screenWidth * 0.5f, s.screenHeight * 0.5f, 1.0f);
  Orvi3D::Set2DPerspective(false, s.screenWidth * 0.5f, s.screenHeight * 0.5f, 100.0f);
  OrviLog::PrintTitle("%s", SJIS("アプリケーション開始"));
  OrviLog::PrintLineBreak();
  OrviMicroThread::StartMain();
  OrviRandom::Seed(static_cast<std::uint32_t>(std::time(nullptr)) * timeGetTime());
  std::int64_t now = GetCounter();
  Timer().lastFrame = now;
  Timer().secondStart = now;
  return true;
}

void OrviApp::Shutdown() {
  AppState& s = State();
  if (!s.booted) return;
  s.booted = false;
  // 1. A cursor clip ends with the run.
  if (s.cursorClipped) {
    s.cursorClipped = false;
    ClipCursor(nullptr);
  }
  // 2.
  OrviMicroThread::Exit();
  OrviMicroThread::Finalize();
  // 3.
  if (s.useFlags & kUseFibers) OrviFiber::Finalize();
  if (s.useFlags & kUseCdda) OrviCdda::Finalize();
  if (s.useFlags & kUseInput) OrviInput::Finalize();
  if (s.useFlags & kUseMusic) OrviMusic::Finalize();
  if (s.useFlags & kUseSound) OrviSound::Finalize();
  if (s.useFlags & kUseMedia) OrviMedia::Finalize();
  // 4.
  OrviSimple::ReleaseVertexBuffer();
  OrviFieldMesh::Finalize();
  OrviModelEx::Finalize();
  OrviModel::Finalize();
  OrviCamera::Finalize();
  OrviSprite3D::Finalize();
  OrviPoint2D::Finalize();
  OrviPoint3D::Finalize();
  OrviLine2D::Finalize();
  OrviLine3D::Finalize();
  OrviPrimitive3D::Finalize();
  OrviShaderFx::DestroyAll();
  OrviFontSprite3D::Finalize();
  OrviFontSprite2D::Finalize();
  OrviFont::Finalize();
  OrviSprite2D::Finalize();
  OrviPrimitive2D::Finalize();
  OrviSheet::Finalize();
  OrviTexture::Finalize();
  OrviSurface::Finalize();
  // 5.
  OrviNetwork::Finalize();
  OrviFep::Finalize();
  OrviAnimation::Finalize();
  OrviDebug::Finalize();
  OrviConsole::Close();
  // 6.
  timeEndPeriod(1);
}

int OrviApp::ShowMessageBox(unsigned icon, const char* caption, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The device lets a window be drawn over its frames while the box shows.
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  if (device) device->SetDialogBoxMode(TRUE);
  int answer = MessageBoxA(State().mainWindow, text, caption, icon);
  if (device) device->SetDialogBoxMode(FALSE);
  // The input method's window may have come up with the box.
  SendMessageA(ImmGetDefaultIMEWnd(State().mainWindow), WM_CLOSE, 0, 0);
  // The button chosen, so that a caller may ask a question.
  return answer;
}

void OrviApp::SetAppName(const char* name) {
  std::snprintf(State().appName, sizeof State().appName, "%s", name ? name : "");
}

void OrviApp::SetScreenSize(int width, int height, bool windowed) {
  AppState& s = State();
  s.screenWidth = width;
  s.screenHeight = height;
  s.virtualWidth = width;
  s.virtualHeight = height;
  s.ratioX = 1.0f;
  s.ratioY = 1.0f;
  s.windowed = windowed;
}

void OrviApp::SetFramesPerSecond(unsigned fps) { State().framesPerSecond = fps; }
unsigned OrviApp::GetFramesPerSecond() { return State().framesPerSecond; }
void OrviApp::EnableCursor() { State().cursorVisible = true; }
void OrviApp::EnableTitleStats() { State().titleStats = true; }

int OrviApp::SetUseFlags(int flags) {
  State().useFlags = flags;
  return flags;
}


HINSTANCE OrviApp::GetInstance() { return State().instance; }
HWND OrviApp::GetWindow() { return State().mainWindow; }

void OrviApp::GetScreenInfo(int* width, int* height, bool* windowed) {
  const AppState& s = State();
  if (width) *width = s.screenWidth;
  if (height) *height = s.screenHeight;
  if (windowed) *windowed = s.windowed;
}

float OrviApp::VirtualToScreenX(float x) { return x * State().ratioX; }
float OrviApp::VirtualToScreenY(float y) { return y * State().ratioY; }
void OrviApp::AddPolygons(int n) { Timer().polygons2D += n; }
void OrviApp::AddPolygons3D(int n) { Timer().polygons3D += n; }

std::int64_t OrviApp::GetCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

std::int64_t OrviApp::GetCounterFrequency() { return Timer().frequency; }


// No worker thread is ever registered.
bool OrviApp::IsWorkerThreadDone() { return true; }
