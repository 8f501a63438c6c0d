// SystemState: the one engine-wide record of window and system facts that
// every part of the engine reads. Zero at program start; the main window's
// creation clears it again but keeps the fields marked "kept" (the settings
// made before start-up and what start-up found before the window exists).
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

// In front of every block handed out by AllocMemory. The guard is a byte
// copy of the fields before it, refreshed whenever they change, so damage to
// a header by a neighbour's overrun can be found. 80 bytes keeps the caller's
// bytes 16-byte aligned on 64-bit builds.
struct MemoryBlockHeader {
  char tag[16];  // the caller's tag, at most its last 15 characters
  std::uint16_t id;
  std::uint16_t line;
  std::int32_t size;
  MemoryBlockHeader* next;  // the next older block (towards the sentinel)
  MemoryBlockHeader* prev;  // the next newer block; null for the newest
  unsigned char guard[40];
};
inline constexpr int kMemoryBlockGuardBytes = 40;
static_assert(sizeof(MemoryBlockHeader) == 80, "header keeps caller data 16-byte aligned");

struct MemoryManagerState {
  MemoryBlockHeader sentinel;  // always the oldest element of the list
  MemoryBlockHeader* head;     // newest block; null before the first allocation
  std::uint16_t nextId;
  std::int32_t totalSize;
  std::int32_t count;
  std::int32_t traceAll;     // trace every operation
  std::int32_t printTotals;  // print the totals after every operation
  std::int32_t checkEveryTime;
  std::int32_t traceSize;  // blocks of exactly this size are traced; negative: all
};

// A library bound by name at start-up and its functions (null when missing).
struct Ws2_32Functions {
  HMODULE ws2_32Module;
  FARPROC pWSAGetLastError, pWSAStartup, pWSACleanup, pWSAAsyncSelect, pGetaddrinfo,
      pGethostbyaddr, pGethostbyname, pGethostname, pNtohs, pHtons, pConnect, pSocket, pSend,
      pSendto, pRecvfrom, pAccept, pClosesocket, pShutdown, pListen, pBind, pInet_addr, pRecv;
};
struct Imm32Functions {
  HMODULE imm32Module;
  FARPROC pImmGetContext, pImmReleaseContext, pImmGetOpenStatus, pImmGetConversionStatus,
      pImmNotifyIME, pImmSetOpenStatus, pImmGetCandidateListA, pImmGetCompositionStringA,
      pImmSetCompositionStringA;
};
struct WinmmFunctions {
  HMODULE winmmModule;
  FARPROC pTimeSetEvent, pTimeKillEvent, pTimeBeginPeriod, pTimeEndPeriod, pTimeGetTime,
      pTimeGetDevCaps, pJoyGetPosEx, pJoyGetDevCapsA, pMciSendCommandA;
};
struct Ole32Functions {
  HMODULE ole32Module;
  FARPROC pCoCreateInstance, pCoTaskMemAlloc, pCoTaskMemFree, pCoInitialize,
      pCoFreeUnusedLibraries, pCoUninitialize;
};
struct Comctl32Functions {
  HMODULE comctl32Module;
  FARPROC pInitCommonControls;
};

inline constexpr int kActivationQueueSize = 512;

struct SystemState {
  char osText[512];   // kept
  char cpuName[256];  // kept
  HINSTANCE instance;
  HWND mainWindow;             // kept
  std::int32_t processorCount;  // kept
  HMODULE dwmapiModule;          // kept
  FARPROC dwmEnableComposition;  // kept
  std::int32_t compositionDisabled;
  std::int32_t captionHeight;
  std::int32_t styleNumber;  // kept; row of the window style table
  std::uint32_t mainThreadId;
  FARPROC winnlsEnableIme;  // kept
  HMODULE user32Module;  // kept
  Ws2_32Functions ws2_32;      // kept
  Imm32Functions imm32;        // kept
  WinmmFunctions winmm;        // kept
  Ole32Functions ole32;        // kept
  Comctl32Functions comctl32;  // kept
  RECT windowRect;
  RECT clientScreenRect;
  std::int32_t windowed;  // kept; 1 windowed, 0 full screen
  std::int32_t modeChanging;
  std::int32_t quitRequested;
  std::int32_t closePending;
  std::int32_t windowDestroyed;
  std::int32_t displayChanged;
  std::int32_t repaintPending;
  std::int32_t lastRepaintMs;
  std::int32_t active;
  std::int32_t minimized;
  std::int32_t closeState;  // 0 running, 1 ending, 4 WM_CLOSE handled
  std::int32_t inPaint;
  std::int32_t cursorVisible;
  std::int32_t cursorShown;
  std::int32_t activationCount;
  std::int32_t activationRead;
  std::int32_t activationWrite;
  std::uint32_t activationQueue[kActivationQueueSize];
  std::int32_t perfCounterUsable;
  std::int64_t perfCounterFrequency;
  std::int32_t desktopWidth;
  std::int32_t desktopHeight;
  std::int32_t desktopBits;
  std::int32_t comInitialised;  // kept
  std::int32_t creatingWindow;
  // Nesting depth of the pump (a count, so that a nested pump does not end
  // the outer one's deferral of activations).
  std::int32_t pumping;
  std::int32_t logIndent;
  std::int32_t logLineOpen;
  std::int32_t started;
  std::int32_t initialising;          // kept
  char startupDirectory[MAX_PATH];    // kept
  char windowTitle[256];              // kept
  char windowClassName[256];          // kept
  char logDirectory[MAX_PATH];        // kept
  char logFileName[256];              // kept
  std::int32_t logNoTimeStamp;        // kept; no operation sets it
  std::int32_t logOff;                // kept; no operation sets it
  std::int32_t logDateName;           // kept; no operation sets it
  std::int32_t runWhileInactive;      // kept
  double windowScaleX;                // kept
  double windowScaleY;                // kept
  std::int32_t windowStyleApplied;
  std::int32_t windowsVersion;  // kept
  std::int32_t mmxUsable;       // kept
  std::int32_t sseUsable;       // kept
  std::int32_t sse2Usable;      // kept
  std::int32_t tscUsable;       // kept
  std::int64_t tscTicksPerSecond;  // kept
  std::uint32_t logStartMs;        // kept
  std::int32_t noGraphics;  // kept
  std::int32_t noSound;     // kept
  std::int32_t noInput;     // kept
  MemoryManagerState memory;  // kept
  std::int32_t charSet;   // kept; 1 Shift_JIS, 2 cp949, 3 cp950, 4 cp936
  std::int32_t codePage;  // kept
};

extern SystemState g_system;

// Clears the record for a new main window, keeping the kept fields. Holds
// the memory lock meanwhile, since other threads may allocate.
void ResetSystemStateKeepingSettings();
