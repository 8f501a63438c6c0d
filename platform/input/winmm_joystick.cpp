// The WinMM joystick calls over the pad hub: pad n of the hub is joystick n.
#include <cstring>

#include "input/pad_hub.h"
#include "platform/mmsystem.h"

namespace {

// Shifts the signed axis range to WinMM's 0 ... 65535, so -32768 maps to 0 and a centred 0 maps to
// 32768.
DWORD Position(int raw) { return static_cast<DWORD>(raw + 32768); }

}  // namespace

// Always 16 slots, the hub's cap, whether or not pads are attached.
UINT WINAPI joyGetNumDevs() { return 16; }

MMRESULT WINAPI joyGetDevCapsA(UINT_PTR id, LPJOYCAPSA caps, UINT capsSize) {
  if (!caps || capsSize < sizeof(JOYCAPSA) || id >= 16) return JOYERR_PARMS;
  // Refreshes the hub's list so the index is checked against what is plugged in now; an absent pad
  // gives JOYERR_PARMS.
  platform::input::PadCount();
  platform::input::PadSnapshot pad;
  if (!platform::input::ReadPad(static_cast<int>(id), &pad)) return JOYERR_PARMS;
  std::memset(caps, 0, sizeof *caps);
  std::strncpy(caps->szPname, pad.productName.c_str(), sizeof caps->szPname - 1);
  caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
  // The button counts and the POV flag are fixed, whatever the pad reports.
  caps->wNumButtons = caps->wMaxButtons = 32;
  caps->wPeriodMin = 10;
  caps->wPeriodMax = 1000;
  caps->wCaps = (pad.hasZ ? JOYCAPS_HASZ : 0) | (pad.hasR ? JOYCAPS_HASR : 0) | JOYCAPS_HASPOV;
  caps->wMaxAxes = 6;
  // X and Y always count, plus one each for Z and R.
  caps->wNumAxes = 2 + (pad.hasZ ? 1 : 0) + (pad.hasR ? 1 : 0);
  return JOYERR_NOERROR;
}

MMRESULT WINAPI joyGetPosEx(UINT id, LPJOYINFOEX info) {
  if (!info || info->dwSize < sizeof(JOYINFOEX) || id >= 16) return JOYERR_PARMS;
  platform::input::PadCount();
  platform::input::PadSnapshot pad;
  // Unlike the caps call, this call reports an absent pad as unplugged.
  if (!platform::input::ReadPad(static_cast<int>(id), &pad)) return JOYERR_UNPLUGGED;
  DWORD flags = info->dwFlags;
  DWORD size = info->dwSize;
  // Any field not asked for in dwFlags reads as 0; size and flags are put back after clearing.
  std::memset(info, 0, sizeof *info);
  info->dwSize = size;
  info->dwFlags = flags;
  if (flags & JOY_RETURNX) info->dwXpos = Position(pad.axes[0]);
  if (flags & JOY_RETURNY) info->dwYpos = Position(pad.axes[1]);
  if (flags & JOY_RETURNZ) info->dwZpos = Position(pad.axes[2]);
  // R is the right stick's horizontal axis, U and V the rest.
  if (flags & JOY_RETURNR) info->dwRpos = Position(pad.axes[3]);
  if (flags & JOY_RETURNU) info->dwUpos = Position(pad.axes[4]);
  if (flags & JOY_RETURNV) info->dwVpos = Position(pad.axes[5]);
  if (flags & JOY_RETURNBUTTONS) {
    // Only the first 32 buttons fit in dwButtons; dwButtonNumber counts how many of them are held.
    for (int b = 0; b < 32; ++b) {
      if (!pad.buttons[b]) continue;
      info->dwButtons |= 1u << b;
      ++info->dwButtonNumber;
    }
  }
  // A centred hat (-1) maps to JOY_POVCENTERED.
  if (flags & JOY_RETURNPOV) info->dwPOV = pad.pov < 0 ? JOY_POVCENTERED : static_cast<DWORD>(pad.pov);
  return JOYERR_NOERROR;
}
