// Display settings: the modes the display offers and changing to one of
// them. The display is the backend's desktop; its mode list is built from
// the desktop's size, and a change is kept as the current mode (no real
// display changes its mode).
#pragma once

#include <cstddef>

#include "platform/win32_types.h"

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// dmFields
#define DM_POSITION 0x00000020
#define DM_BITSPERPEL 0x00040000
#define DM_PELSWIDTH 0x00080000
#define DM_PELSHEIGHT 0x00100000
#define DM_DISPLAYFLAGS 0x00200000
#define DM_DISPLAYFREQUENCY 0x00400000

// ChangeDisplaySettingsA flags
#define CDS_UPDATEREGISTRY 0x00000001
#define CDS_TEST 0x00000002
#define CDS_FULLSCREEN 0x00000004

// ChangeDisplaySettingsA results
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_NOTUPDATED (-3)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)

// EnumDisplaySettingsA mode numbers besides 0, 1, 2 ...
#define ENUM_CURRENT_SETTINGS (static_cast<DWORD>(-1))
#define ENUM_REGISTRY_SETTINGS (static_cast<DWORD>(-2))

// The display part of the device-mode record (156 bytes, the printer
// fields kept as reserved space).
struct DEVMODEA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  LONG dmPositionX;
  LONG dmPositionY;
  DWORD dmDisplayOrientation;
  DWORD dmDisplayFixedOutput;
  short dmPrinterFields[5];
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156, "the record callers size with dmSize");
static_assert(offsetof(DEVMODEA, dmBitsPerPel) == 104, "display fields where callers expect them");
using PDEVMODEA = DEVMODEA*;
using LPDEVMODEA = DEVMODEA*;

// `device` null (or the primary display's name) only. Modes are numbered
// from 0; past the last one the call fails.
BOOL WINAPI EnumDisplaySettingsA(LPCSTR device, DWORD modeNum, DEVMODEA* mode);
// Null `mode` goes back to the desktop's mode. Fields left out of dmFields
// keep the current mode's values; a mode the display does not list gives
// DISP_CHANGE_BADMODE.
LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);
