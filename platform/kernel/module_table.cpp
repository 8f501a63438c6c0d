// The table of built-in stand-in modules and their exports.
//
// To add a module: write its export list below (one PLATFORM_EXPORT per
// function, named as callers ask for it) and append one line to kModules.
// This is one plain table on purpose: registration objects in other files
// would be dropped by the linker from the static library.
#include <iterator>

#include "kernel/modules.h"
#include "platform/d3d9.h"
#include "platform/ddraw.h"
#include "platform/dinput.h"
#include "platform/dsound.h"
#include "platform/imm.h"
#include "platform/mmsystem.h"
#include "platform/wavrel.h"
#include "platform/msacm.h"
#include "platform/win32_kernel.h"
#include "platform/win32_mapping.h"
#include "platform/winsock.h"

namespace platform::kernel {
namespace {

// Lists, among others, the search functions, the handle and last-error functions, and the Heap*
// functions defined alongside. Each entry comes from PLATFORM_EXPORT given the function's name.
const ModuleExport kKernel32[] = {
    PLATFORM_EXPORT(CloseHandle),
    PLATFORM_EXPORT(CreateFileA),
    PLATFORM_EXPORT(ReadFile),
    PLATFORM_EXPORT(WriteFile),
    PLATFORM_EXPORT(SetFilePointer),
    PLATFORM_EXPORT(GetFileSize),
    PLATFORM_EXPORT(CreateFileMappingA),
    PLATFORM_EXPORT(MapViewOfFile),
    PLATFORM_EXPORT(UnmapViewOfFile),
    PLATFORM_EXPORT(DeleteFileA),
    PLATFORM_EXPORT(FindFirstFileA),
    PLATFORM_EXPORT(FindNextFileA),
    PLATFORM_EXPORT(FindClose),
    PLATFORM_EXPORT(GetCurrentDirectoryA),
    PLATFORM_EXPORT(SetCurrentDirectoryA),
    PLATFORM_EXPORT(GetTempPathA),
    PLATFORM_EXPORT(GetTempFileNameA),
    PLATFORM_EXPORT(GetModuleFileNameA),
    PLATFORM_EXPORT(GetLastError),
    PLATFORM_EXPORT(SetLastError),
    PLATFORM_EXPORT(CreateThread),
    PLATFORM_EXPORT(ExitThread),
    PLATFORM_EXPORT(GetExitCodeThread),
    PLATFORM_EXPORT(CreateEventA),
    PLATFORM_EXPORT(SetEvent),
    PLATFORM_EXPORT(ResetEvent),
    PLATFORM_EXPORT(CreateMutexA),
    PLATFORM_EXPORT(ReleaseMutex),
    PLATFORM_EXPORT(WaitForSingleObject),
    PLATFORM_EXPORT(WaitForMultipleObjects),
    PLATFORM_EXPORT(Sleep),
    PLATFORM_EXPORT(QueryPerformanceCounter),
    PLATFORM_EXPORT(QueryPerformanceFrequency),
    PLATFORM_EXPORT(GetTickCount),
    PLATFORM_EXPORT(GetLocalTime),
    PLATFORM_EXPORT(GetSystemInfo),
    PLATFORM_EXPORT(GetVersionExA),
    PLATFORM_EXPORT(GlobalMemoryStatus),
    PLATFORM_EXPORT(GlobalMemoryStatusEx),
    PLATFORM_EXPORT(GetOEMCP),
    PLATFORM_EXPORT(GetACP),
    PLATFORM_EXPORT(OutputDebugStringA),
    PLATFORM_EXPORT(ExitProcess),
    PLATFORM_EXPORT(GetProcessHeap),
    PLATFORM_EXPORT(HeapAlloc),
    PLATFORM_EXPORT(HeapReAlloc),
    PLATFORM_EXPORT(HeapFree),
    PLATFORM_EXPORT(HeapSize),
    PLATFORM_EXPORT(LoadLibraryA),
    PLATFORM_EXPORT(FreeLibrary),
    PLATFORM_EXPORT(GetModuleHandleA),
    PLATFORM_EXPORT(GetProcAddress),
};

// The exports of the winmm.dll entry in kModules: timers, joystick queries and mciSendCommandA.
const ModuleExport kWinmm[] = {
    PLATFORM_EXPORT(timeGetTime),
    PLATFORM_EXPORT(timeBeginPeriod),
    PLATFORM_EXPORT(timeEndPeriod),
    PLATFORM_EXPORT(timeGetDevCaps),
    PLATFORM_EXPORT(joyGetNumDevs),
    PLATFORM_EXPORT(joyGetDevCapsA),
    PLATFORM_EXPORT(joyGetPosEx),
    PLATFORM_EXPORT(mciSendCommandA),
};

// The exports of the ole32.dll entry: COM start-up and shutdown, object creation and task memory.
const ModuleExport kOle32[] = {
    PLATFORM_EXPORT(CoInitialize),
    PLATFORM_EXPORT(CoInitializeEx),
    PLATFORM_EXPORT(CoUninitialize),
    PLATFORM_EXPORT(CoCreateInstance),
    PLATFORM_EXPORT(CoTaskMemAlloc),
    PLATFORM_EXPORT(CoTaskMemFree),
    PLATFORM_EXPORT(CoFreeUnusedLibraries),
};

// Only the two creation entry points are exported; everything else in the module is reached
// through the objects they return.
const ModuleExport kD3d9[] = {
    PLATFORM_EXPORT(Direct3DCreate9),
    PLATFORM_EXPORT(Direct3DCreate9Ex),
};

// dinput.dll and dinput8.dll each get their own array, since each module lists its own exports.
const ModuleExport kDinput[] = {
    PLATFORM_EXPORT(DirectInputCreateEx),
};

const ModuleExport kDinput8[] = {
    PLATFORM_EXPORT(DirectInput8Create),
};

// ddraw.dll exports only DirectDrawCreateEx.
const ModuleExport kDdraw[] = {
    PLATFORM_EXPORT(DirectDrawCreateEx),
};

// The exports of the dsound.dll entry: both creation functions and device enumeration.
const ModuleExport kDsound[] = {
    PLATFORM_EXPORT(DirectSoundCreate),
    PLATFORM_EXPORT(DirectSoundCreate8),
    PLATFORM_EXPORT(DirectSoundEnumerateA),
};

// The exports of the msacm32.dll entry: format suggestion, metrics and the acmStream calls.
const ModuleExport kMsacm32[] = {
    PLATFORM_EXPORT(acmFormatSuggest),
    PLATFORM_EXPORT(acmMetrics),
    PLATFORM_EXPORT(acmStreamOpen),
    PLATFORM_EXPORT(acmStreamClose),
    PLATFORM_EXPORT(acmStreamSize),
    PLATFORM_EXPORT(acmStreamReset),
    PLATFORM_EXPORT(acmStreamPrepareHeader),
    PLATFORM_EXPORT(acmStreamUnprepareHeader),
    PLATFORM_EXPORT(acmStreamConvert),
};

// The exports of the Wavrel.dll module, listed in kModules under that mixed-case name.
const ModuleExport kWavrel[] = {
    PLATFORM_EXPORT(Wavrel_Initialize),
    PLATFORM_EXPORT(Wavrel_Uninitialize),
    PLATFORM_EXPORT(Wavrel_CreateInstanceFromFileEx),
    PLATFORM_EXPORT(Wavrel_CreateInstanceFromMemory),
    PLATFORM_EXPORT(Wavrel_GetLastError),
};

// The exports of the ws2_32.dll entry. They are laid out several to a row; the order within the
// array is only the order of the list.
const ModuleExport kWs2_32[] = {
    PLATFORM_EXPORT(WSAStartup),    PLATFORM_EXPORT(WSACleanup),     PLATFORM_EXPORT(WSAGetLastError),
    PLATFORM_EXPORT(WSASetLastError), PLATFORM_EXPORT(WSAAsyncSelect), PLATFORM_EXPORT(socket),
    PLATFORM_EXPORT(bind),          PLATFORM_EXPORT(listen),         PLATFORM_EXPORT(accept),
    PLATFORM_EXPORT(connect),       PLATFORM_EXPORT(send),           PLATFORM_EXPORT(recv),
    PLATFORM_EXPORT(WSASend),
    PLATFORM_EXPORT(sendto),        PLATFORM_EXPORT(recvfrom),       PLATFORM_EXPORT(closesocket),
    PLATFORM_EXPORT(shutdown),      PLATFORM_EXPORT(ioctlsocket),    PLATFORM_EXPORT(setsockopt),
    PLATFORM_EXPORT(getsockopt),    PLATFORM_EXPORT(getsockname),    PLATFORM_EXPORT(getpeername),
    PLATFORM_EXPORT(htons),         PLATFORM_EXPORT(ntohs),          PLATFORM_EXPORT(htonl),
    PLATFORM_EXPORT(ntohl),         PLATFORM_EXPORT(inet_addr),      PLATFORM_EXPORT(inet_ntoa),
    PLATFORM_EXPORT(gethostbyname), PLATFORM_EXPORT(gethostbyaddr),  PLATFORM_EXPORT(gethostname),
    PLATFORM_EXPORT(getaddrinfo),   PLATFORM_EXPORT(freeaddrinfo),
};

// The exports of the imm32.dll entry: input-method context, status, composition and candidate
// calls.
const ModuleExport kImm32[] = {
    PLATFORM_EXPORT(ImmGetContext),          PLATFORM_EXPORT(ImmReleaseContext),
    PLATFORM_EXPORT(ImmGetOpenStatus),       PLATFORM_EXPORT(ImmSetOpenStatus),
    PLATFORM_EXPORT(ImmGetConversionStatus), PLATFORM_EXPORT(ImmNotifyIME),
    PLATFORM_EXPORT(ImmGetCompositionStringA), PLATFORM_EXPORT(ImmSetCompositionStringA),
    PLATFORM_EXPORT(ImmGetCandidateListA),   PLATFORM_EXPORT(ImmGetDefaultIMEWnd),
};

// user32.dll exports only WINNLSEnableIME.
const ModuleExport kUser32[] = {
    PLATFORM_EXPORT(WINNLSEnableIME),
};

// std::size takes the element count from the array type, so adding an export needs no count
// changed. Because it needs a real array, the modules with no exports are written out with nullptr
// and 0: an array with no elements cannot be declared.
#define PLATFORM_MODULE(name, exports) BuiltinModule{name, exports, std::size(exports)}

// kernel32 must stay first: it is always loaded.
const BuiltinModule kModules[] = {
    PLATFORM_MODULE("kernel32.dll", kKernel32),
    PLATFORM_MODULE("winmm.dll", kWinmm),
    PLATFORM_MODULE("ole32.dll", kOle32),
    PLATFORM_MODULE("d3d9.dll", kD3d9),
    PLATFORM_MODULE("ddraw.dll", kDdraw),
    PLATFORM_MODULE("dinput.dll", kDinput),
    PLATFORM_MODULE("dinput8.dll", kDinput8),
    PLATFORM_MODULE("dsound.dll", kDsound),
    PLATFORM_MODULE("msacm32.dll", kMsacm32),
    // DirectMusic is reached only through COM; the module lets tests take it away.
    BuiltinModule{"dmusic.dll", nullptr, 0},
    // DirectShow is reached only through COM; the module lets tests take it away.
    BuiltinModule{"quartz.dll", nullptr, 0},
    PLATFORM_MODULE("Wavrel.dll", kWavrel),
    PLATFORM_MODULE("ws2_32.dll", kWs2_32),
    PLATFORM_MODULE("imm32.dll", kImm32),
    PLATFORM_MODULE("user32.dll", kUser32),
};

}  // namespace

// The span covers kModules, which has static storage, so it stays valid for the life of the
// program. Its length follows the array, so appending a module needs no other change.
std::span<const BuiltinModule> BuiltinModules() { return kModules; }

}  // namespace platform::kernel
