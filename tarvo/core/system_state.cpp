// The engine-wide record and its reset at main-window creation.
#include "tarvo/core/system_state.h"

#include <cstring>

#include "tarvo/core/memory_lock.h"

SystemState g_system{};

void ResetSystemStateKeepingSettings() {
  MemoryLockGuard lock;
  static SystemState saved;  // static: the record is too large for the stack
  saved = g_system;
  g_system = SystemState{};
  SystemState& s = g_system;
#define KEEP(field) std::memcpy(&s.field, &saved.field, sizeof(s.field))
  KEEP(osText);
  KEEP(cpuName);
  KEEP(mainWindow);
  KEEP(processorCount);
  KEEP(dwmapiModule);
  KEEP(dwmEnableComposition);
  KEEP(styleNumber);
  KEEP(winnlsEnableIme);
  KEEP(ws2_32);
  KEEP(imm32);
  KEEP(winmm);
  KEEP(ole32);
  KEEP(comctl32);
  KEEP(windowed);
  KEEP(initialising);
  KEEP(startupDirectory);
  KEEP(windowTitle);
  KEEP(windowClassName);
  KEEP(logDirectory);
  KEEP(logFileName);
  KEEP(logNoTimeStamp);
  KEEP(logOff);
  KEEP(logDateName);
  KEEP(runWhileInactive);
  KEEP(windowScaleX);
  KEEP(windowScaleY);
  KEEP(windowsVersion);
  KEEP(mmxUsable);
  KEEP(sseUsable);
  KEEP(sse2Usable);
  KEEP(tscUsable);
  KEEP(tscTicksPerSecond);
  KEEP(logStartMs);
  KEEP(noGraphics);
  KEEP(noSound);
  KEEP(noInput);
  KEEP(memory);
  KEEP(charSet);
  KEEP(codePage);
  // Made by start-up before the window exists; kept so that shut-down (or
  // the undo of a failed start-up) can balance them.
  KEEP(comInitialised);
  KEEP(user32Module);
#undef KEEP
}
