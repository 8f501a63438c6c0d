// Device contexts and DIB output to windows: the GDI-shaped part of the
// platform layer that the engines' software renderers draw through.
#pragma once

#include "platform/win32_types.h"

// Values for biCompression. BI_RGB is uncompressed, and BI_BITFIELDS takes its channel masks from
// the colour table. BI_RLE8 and BI_RLE4 are run-length coded 8-bit and 4-bit data.
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L

// The colorUse or usage argument. DIB_RGB_COLORS means bmiColors holds RGBQUADs. DIB_PAL_COLORS
// means it holds 16-bit indices into the selected palette.
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// Raster operations for the rop argument. SRCCOPY copies the source as it is. BLACKNESS and
// WHITENESS fill the destination and ignore the source.
#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu
// The all-ones handle that SelectObject gives back when it fails, which differs from a null
// handle.
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<LONG_PTR>(-1)))

// GetObjectType
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

// SetBkMode
#define TRANSPARENT 1
#define OPAQUE 2

// SetTextAlign
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
// The horizontal values share bits: TA_CENTER is 2|4. Mask an alignment with TA_CENTER and
// compare, so 6 & TA_CENTER gives 6 (centre), and 2 gives right.
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
// TA_BASELINE is 8|16. Masking with TA_BASELINE gives 0 (top), 8 (bottom) or 24 (baseline).
#define TA_BASELINE 24

// ExtTextOutA
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

// GetGlyphOutlineA
#define GGO_METRICS 0
#define GGO_BITMAP 1
#define GGO_NATIVE 2
#define GGO_GRAY2_BITMAP 4
// The gray formats give coverage levels 0 to 4, 0 to 16 and 0 to 64. Each has one byte per pixel
// and rows padded to 4 bytes.
#define GGO_GRAY4_BITMAP 5
#define GGO_GRAY8_BITMAP 6
#define GGO_GLYPH_INDEX 0x0080

// Fonts
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_NORMAL 400
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
// Families fill the high nibble and the pitch fills the low bits; they are OR-ed into one byte.
// For example, FIXED_PITCH | FF_MODERN is 0x31.
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
// In tmPitchAndFamily the pitch bit is set for variable-pitch fonts.
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
#define FR_PRIVATE 0x10
#define FR_NOT_ENUM 0x20

// GetDeviceCaps
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define VREFRESH 116
#define DESKTOPVERTRES 117
#define DESKTOPHORZRES 118
#define DT_RASDISPLAY 1

// GetStockObject
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define ANSI_FIXED_FONT 11
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define COLOR_BACKGROUND 1
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15

// Each row is padded to a multiple of 4 bytes. For example, 3 pixels at 24 bits take 9 bytes,
// which are stored as 12.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

// The bytes come in blue, green, red order, the reverse of a COLORREF.
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// With BI_BITFIELDS the first three entries of bmiColors are the red, green
// and blue masks (as DWORDs).
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // Only one entry is declared. Callers allocate the record larger for a palette (256 entries at 8
  // bits) or for the three masks.
  RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  // The byte length of one row, padding included.
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  // Red, green and blue masks, used when the section is BI_BITFIELDS.
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

struct LOGFONTA {
  LONG lfHeight;  // > 0: cell height; < 0: character (em) height
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

// A 16.16 fixed-point number equal to value + fract/65536. For example, 0.5 is value 0 with fract
// 32768.
struct FIXED {
  WORD fract;
  SHORT value;
};

// A 2×2 transform applied to glyph outlines. The identity has eM11 and eM22 equal to 1 and the
// other two equal to 0.
struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};

struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;  // black box's top-left, from the pen on the baseline (y up)
  // The pen's advance after this glyph.
  SHORT gmCellIncX;
  SHORT gmCellIncY;
};

// The advance is abcA + abcB + abcC, and abcB is the inked width. For example, 1 + 6 + 1 gives 8,
// and a negative A or C overhangs its neighbour.
struct ABC {
  int abcA;
  UINT abcB;
  int abcC;
};

HDC WINAPI GetDC(HWND hwnd);
int WINAPI ReleaseDC(HWND hwnd, HDC dc);
HWND WINAPI WindowFromDC(HDC dc);
int WINAPI GetDeviceCaps(HDC dc, int index);

// `bits` holds only the scanLines rows that start at DIB row startScan, not the whole image.
int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                             int ySrc, UINT startScan, UINT scanLines, const void* bits,
                             const BITMAPINFO* info, UINT colorUse);
// The source rectangle is scaled to fill the destination rectangle.
int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                         int ySrc, int srcWidth, int srcHeight, const void* bits,
                         const BITMAPINFO* info, UINT colorUse, DWORD rop);

HGDIOBJ WINAPI GetStockObject(int index);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
BOOL WINAPI DeleteObject(HGDIOBJ object);
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Memory device contexts and bitmaps.
HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                HANDLE section, DWORD offset);
HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
// Returns the object it replaces. Select that object back before deleting the one selected here.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
int WINAPI GetObjectA(HGDIOBJ object, int size, void* out);
DWORD WINAPI GetObjectType(HGDIOBJ object);
BOOL WINAPI GdiFlush();

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
COLORREF WINAPI GetTextColor(HDC dc);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
COLORREF WINAPI GetBkColor(HDC dc);
int WINAPI SetBkMode(HDC dc, int mode);
int WINAPI GetBkMode(HDC dc);
UINT WINAPI SetTextAlign(HDC dc, UINT align);
UINT WINAPI GetTextAlign(HDC dc);

COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF WINAPI GetPixel(HDC dc, int x, int y);
BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                   DWORD rop);

// Fonts and text.
HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight,
                         DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                         DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                         DWORD pitchAndFamily, LPCSTR face);
HFONT WINAPI CreateFontIndirectA(const LOGFONTA* logFont);
BOOL WINAPI GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
int WINAPI GetTextFaceA(HDC dc, int count, LPSTR face);
// With size 0 and no buffer, the call returns the buffer size the format needs; GDI_ERROR means
// failure.
DWORD WINAPI GetGlyphOutlineA(HDC dc, UINT ch, UINT format, GLYPHMETRICS* metrics, DWORD size,
                              void* buffer, const MAT2* matrix);
BOOL WINAPI GetCharABCWidthsA(HDC dc, UINT first, UINT last, ABC* abc);
BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);
BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
// When dx is given, it supplies one advance per character in place of the font's widths.
BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text,
                        UINT length, const INT* dx);
// Returns how many fonts were added, or 0 on failure. FR_PRIVATE keeps them to this process.
int WINAPI AddFontResourceExA(LPCSTR path, DWORD flags, void* reserved);
BOOL WINAPI RemoveFontResourceExA(LPCSTR path, DWORD flags, void* reserved);
