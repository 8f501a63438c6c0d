// The input-method (IME) calls of the platform layer. There is no IME window
// system here: each top-level window gets a hidden default IME window whose
// WM_CLOSE turns the backend's text input off for that window.
#pragma once

#include "platform/win32_types.h"

// The default IME window of the window's top-level window (made on first
// use, gone with that window); null for no window.
HWND WINAPI ImmGetDefaultIMEWnd(HWND hwnd);

// Input contexts. A top-level window has one context; it holds the open
// status, the composition (CP932) with its cursor, clauses and attributes,
// the last committed result and the candidate list, as the backend's
// input method reported them (SDL's text editing with a display).
#define GCS_COMPREADSTR 0x0001
#define GCS_COMPREADATTR 0x0002
#define GCS_COMPREADCLAUSE 0x0004
#define GCS_COMPSTR 0x0008
#define GCS_COMPATTR 0x0010
#define GCS_COMPCLAUSE 0x0020
#define GCS_CURSORPOS 0x0080
#define GCS_DELTASTART 0x0100
#define GCS_RESULTSTR 0x0800
#define GCS_RESULTCLAUSE 0x1000
#define NI_COMPOSITIONSTR 0x0015
#define CPS_COMPLETE 0x0001
#define CPS_CONVERT 0x0002
#define CPS_REVERT 0x0003
#define CPS_CANCEL 0x0004
#define SCS_SETSTR (GCS_COMPREADSTR | GCS_COMPSTR)
#define IMN_CLOSESTATUSWINDOW 0x0001
#define IMN_OPENSTATUSWINDOW 0x0002
#define IMN_CHANGECANDIDATE 0x0003
#define IMN_CLOSECANDIDATE 0x0004
#define IMN_OPENCANDIDATE 0x0005
#define IMN_SETCONVERSIONMODE 0x0006
#define IMN_SETSENTENCEMODE 0x0007
#define IMN_SETOPENSTATUS 0x0008
#define IMN_SETCANDIDATEPOS 0x0009
#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01
#define ATTR_CONVERTED 0x02

// The candidate list as ImmGetCandidateListA writes it: the header, then
// dwCount offsets (from the list's start) of zero-terminated strings.
struct CANDIDATELIST {
  DWORD dwSize;
  DWORD dwStyle;
  DWORD dwCount;
  DWORD dwSelection;
  DWORD dwPageStart;
  DWORD dwPageSize;
  DWORD dwOffset[1];
};
using LPCANDIDATELIST = CANDIDATELIST*;
#define IME_CAND_READ 0x0001

HIMC WINAPI ImmGetContext(HWND hwnd);
BOOL WINAPI ImmReleaseContext(HWND hwnd, HIMC context);
BOOL WINAPI ImmGetOpenStatus(HIMC context);
BOOL WINAPI ImmSetOpenStatus(HIMC context, BOOL open);
BOOL WINAPI ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence);
BOOL WINAPI ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// Bytes copied (or needed, with a zero length); GCS_CURSORPOS answers the
// cursor's byte position; IMM_ERROR_* when the index is not kept.
LONG WINAPI ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD length);
BOOL WINAPI ImmSetCompositionStringA(HIMC context, DWORD index, LPCVOID composition,
                                     DWORD compositionLength, LPCVOID reading, DWORD readingLength);
// The candidate list's size with a zero length; 0 when there is none.
DWORD WINAPI ImmGetCandidateListA(HIMC context, DWORD index, LPCANDIDATELIST list, DWORD length);
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)
// Switches the input method for the window's thread on or off.
BOOL WINAPI WINNLSEnableIME(HWND hwnd, BOOL enable);
