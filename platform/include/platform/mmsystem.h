// WinMM, the multimedia family. For now its time functions, all read from
// the platform clock (virtual in tests).
#pragma once

#include "platform/win32_types.h"

using MMRESULT = UINT;

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

// Milliseconds on the platform clock; wraps like a 32-bit counter.
DWORD WINAPI timeGetTime();
// The clock always runs at 1 ms resolution: periods are only counted, so
// that an unmatched timeEndPeriod still reports TIMERR_NOCANDO.
MMRESULT WINAPI timeBeginPeriod(UINT period);
MMRESULT WINAPI timeEndPeriod(UINT period);
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT capsSize);

// Joysticks, read from the same pads as DirectInput. Positions run from 0
// to 65535 with the middle at 32767.
#define JOYERR_NOERROR 0
#define JOYERR_PARMS 165
#define JOYERR_UNPLUGGED 167
#define JOYSTICKID1 0
#define JOYSTICKID2 1
#define JOYCAPS_HASZ 0x1
#define JOYCAPS_HASR 0x2
#define JOYCAPS_HASU 0x4
#define JOYCAPS_HASV 0x8
#define JOYCAPS_HASPOV 0x10
#define JOY_RETURNX 0x1
#define JOY_RETURNY 0x2
#define JOY_RETURNZ 0x4
#define JOY_RETURNR 0x8
#define JOY_RETURNU 0x10
#define JOY_RETURNV 0x20
#define JOY_RETURNPOV 0x40
#define JOY_RETURNBUTTONS 0x80
#define JOY_RETURNALL 0xFF
#define JOY_POVCENTERED 0xFFFFu

struct JOYCAPSA {
  WORD wMid;
  WORD wPid;
  CHAR szPname[32];
  UINT wXmin, wXmax, wYmin, wYmax, wZmin, wZmax;
  UINT wNumButtons;
  UINT wPeriodMin, wPeriodMax;
  UINT wRmin, wRmax, wUmin, wUmax, wVmin, wVmax;
  UINT wCaps;
  UINT wMaxAxes, wNumAxes, wMaxButtons;
  CHAR szRegKey[32];
  CHAR szOEMVxD[260];
};
static_assert(sizeof(JOYCAPSA) == 404, "JOYCAPSA is 404 bytes");
using LPJOYCAPSA = JOYCAPSA*;

struct JOYINFOEX {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwXpos, dwYpos, dwZpos, dwRpos, dwUpos, dwVpos;
  DWORD dwButtons;
  DWORD dwButtonNumber;
  DWORD dwPOV;
  DWORD dwReserved1, dwReserved2;
};
using LPJOYINFOEX = JOYINFOEX*;

UINT WINAPI joyGetNumDevs();
MMRESULT WINAPI joyGetDevCapsA(UINT_PTR id, LPJOYCAPSA caps, UINT capsSize);
MMRESULT WINAPI joyGetPosEx(UINT id, LPJOYINFOEX info);
