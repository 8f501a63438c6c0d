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

// Wave formats. WAVEFORMATEX is packed to its 18 bytes, so a format read
// from a file or written into one is the record itself.
#define WAVE_FORMAT_PCM 1

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
struct WAVEFORMAT {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
};
struct PCMWAVEFORMAT {
  WAVEFORMAT wf;
  WORD wBitsPerSample;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT is 16 bytes");
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

// MCI: one device type, "sequencer", which plays Standard MIDI Files through
// the platform's MIDI synthesiser. "cdaudio" is known but there is no CD
// drive here: it fails to open with MCIERR_CANNOT_LOAD_DRIVER, as its
// driver does on a Windows machine without one. Times are milliseconds. A command with
// MCI_NOTIFY posts MM_MCINOTIFY (wParam: MCI_NOTIFY_..., lParam: the device)
// to the callback window when it ends, is stopped or is superseded.
using MCIERROR = DWORD;
using MCIDEVICEID = UINT;

#define MM_MCINOTIFY 0x3B9
#define MCI_NOTIFY_SUCCESSFUL 0x1
#define MCI_NOTIFY_SUPERSEDED 0x2
#define MCI_NOTIFY_ABORTED 0x4
#define MCI_NOTIFY_FAILURE 0x8

#define MCI_OPEN 0x0803
#define MCI_CLOSE 0x0804
#define MCI_PLAY 0x0806
#define MCI_SEEK 0x0807
#define MCI_STOP 0x0808
#define MCI_SET 0x080D
#define MCI_STATUS 0x0814

#define MCI_NOTIFY 0x1
#define MCI_WAIT 0x2
#define MCI_FROM 0x4
#define MCI_TO 0x8
#define MCI_OPEN_SHAREABLE 0x100
#define MCI_OPEN_ELEMENT 0x200
#define MCI_OPEN_ALIAS 0x400
#define MCI_OPEN_TYPE 0x2000
#define MCI_OPEN_TYPE_ID 0x1000
#define MCI_DEVTYPE_CD_AUDIO 516
#define MCI_DEVTYPE_SEQUENCER 523
#define MCI_STATUS_ITEM 0x100
#define MCI_SET_TIME_FORMAT 0x400
#define MCI_SEEK_TO_START 0x100

#define MCI_STATUS_LENGTH 0x1
#define MCI_STATUS_POSITION 0x2
#define MCI_STATUS_MODE 0x4
#define MCI_STATUS_TIME_FORMAT 0x6
#define MCI_STATUS_READY 0x7
#define MCI_MODE_STOP 525
#define MCI_MODE_PLAY 526
#define MCI_FORMAT_MILLISECONDS 0

#define MCIERR_INVALID_DEVICE_ID 257
#define MCIERR_UNRECOGNIZED_COMMAND 261
#define MCIERR_INVALID_DEVICE_NAME 263
#define MCIERR_OUT_OF_MEMORY 264
#define MCIERR_CANNOT_LOAD_DRIVER 266
#define MCIERR_MISSING_PARAMETER 273
#define MCIERR_UNSUPPORTED_FUNCTION 274
#define MCIERR_FILE_NOT_FOUND 275
#define MCIERR_OUTOFRANGE 282
#define MCIERR_FLAGS_NOT_COMPATIBLE 284
#define MCIERR_BAD_TIME_FORMAT 293
#define MCIERR_INVALID_FILE 296

struct MCI_GENERIC_PARMS {
  DWORD_PTR dwCallback;
};
struct MCI_OPEN_PARMSA {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;
  LPCSTR lpstrDeviceType;
  LPCSTR lpstrElementName;
  LPCSTR lpstrAlias;
};
struct MCI_PLAY_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwFrom;
  DWORD dwTo;
};
struct MCI_SEEK_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTo;
};
struct MCI_STATUS_PARMS {
  DWORD_PTR dwCallback;
  DWORD_PTR dwReturn;
  DWORD dwItem;
  DWORD dwTrack;
};
struct MCI_SET_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTimeFormat;
  DWORD dwAudio;
};

MCIERROR WINAPI mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags,
                                DWORD_PTR params);
