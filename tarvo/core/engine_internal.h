// Shared inside the core's start-up, pump and window code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32_types.h"

// Calls a function bound by name through its real type.
template <typename Function>
Function BoundCall(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The engine clock in milliseconds (31 bits).
std::int32_t EngineClockMs();
// The current directory through the engine's file functions.
void EngineGetCurrentDirectory(char* buffer, std::size_t size);
void EngineSetCurrentDirectory(const char* path);
void EngineCloseAllArchives();
// Installs the engine's own file functions (and the stream sets over them).
void EngineInstallFileFunctions();

// Says on stderr, in one readable line, that a second copy of the program
// ends: the log that records it is a file the player does not see.
void EngineTellSecondInstance();

// Desktop services that the window layer of the platform may not offer;
// each falls back to what a plain desktop would answer.
int EngineDesktopBits();                    // planes x bits per pixel of the screen
void EngineFillBlack(HDC dc, const RECT* rect);
HBRUSH EngineNullBrush();
void EngineSetScreenSaverActive(int active);
DWORD EngineForegroundLockTimeout();
void EngineSetForegroundLockTimeout(DWORD timeout);
void EngineAttachThreadInput(DWORD thread, DWORD toThread, BOOL attach);
void EngineRestoreDesktopMode();
void EngineShowInactivePicture(HWND hwnd);

#ifndef MM_MCINOTIFY
#define MM_MCINOTIFY 0x3B9
#endif
