// Font handles and their glyph cache. A font names a GDI font together with
// square cache cells into which every character a text needs is rendered
// once with GetGlyphOutlineA, found again through a table indexed by the
// character's two bytes. On the Direct3D path the cells live in a 16-bit
// texture graph (white, coverage in alpha); on the software path in a plain
// memory bitmap that the text writer reads. Also the font system's globals
// and the table of GDI calls the fonts go through.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "tarvo/core/handles.h"
#include "tarvo/image/basic_image.h"

// Font type bits.
enum FontTypeFlags : int {
  kFontTypeEdge = 1,       // an outline of the edge size around every glyph
  kFontTypeAntiAlias = 2,  // glyphs in 16 grey levels
};

constexpr int kFontTableSize = 40;
constexpr int kGlyphSlotCount = 2025;  // at most 2024 used
constexpr int kMaxGlyphSlots = 2024;
constexpr int kGlyphCodeCount = 65536;
constexpr int kFontFaceSize = 256;
constexpr int kDefaultFontFaceSize = 128;
constexpr int kTextWorkListSize = 256;
// The largest cache cell a font may have (its side in pixels): ten cells of
// it still fit a cache texture, twenty the memory cache.
constexpr int kMaxFontCellSize = 2048;

struct GlyphLookupEntry;

struct GlyphSlot {
  std::uint8_t used;
  std::int16_t originX;    // added to the pen
  std::int16_t topOffset;  // ascent - glyph origin y: line top to box top
  std::int16_t advance;
  std::int32_t cell;       // slot i owns cell i
  std::int16_t boxWidth, boxHeight;
  GlyphLookupEntry* entry;  // the entry that points here, unhooked on reuse
};

// Indexed by first byte + 256 x second byte (0 for a single-byte character).
struct GlyphLookupEntry {
  std::int32_t inUse;
  GlyphSlot* slot;
};

struct FontRecord {
  HandleRecord record;  // handle and check id
  int* deletedNotice;   // set to 1 when the font is deleted
  GlyphSlot slots[kGlyphSlotCount];
  GlyphLookupEntry lookup[kGlyphCodeCount];
  int nextSlot;
  int slotCount;
  std::uint8_t* memPixels;  // software cache; null on the Direct3D path
  int memPitch;
  int memBits;              // 1 or 8
  char face[kFontFaceSize];  // empty: the built-in face
  int thickness;
  int size;
  int lineHeight;
  int heightAdjust;
  std::uint32_t italic;
  int charSpacing;
  int cellSize;
  HFONT gdiFont;
  int fontType;
  int charSet;
  int edgeSize;
  int cacheWidth, cacheHeight;  // one layer
  int cellsPerColumn;
  int cacheGraph;  // -1 when none
  int edgeGraph;   // -1 when none
  int cacheLost;   // 1: the cache texture must be (re)made
  BasicImage cacheImage;  // the texture's copy in memory
  int textureCache;       // 1 glyphs in the texture, 0 in the memory cache
  int outlineFailLogged;  // a failed glyph outline is logged once per font
};

// The three bytes of a character list entry: first byte, second byte (0 for
// a single-byte character), 0.
struct TextCharEntry {
  std::uint8_t bytes[3];
};

struct DefaultFontSettings {
  char face[kDefaultFontFaceSize];
  int size;
  int thickness;
  int fontType;
  int charSet;
  int edgeSize;
  int italic;
  int charSpacing;
};

struct FontSystemState {
  FontRecord* table[kFontTableSize];
  int nextCheckId;
  int memoryCacheOnly;  // fonts made from now on use the memory cache
  int cacheCellCount;   // 0: each font chooses from its cell size
  int defaultFont;      // -1 when making it failed
  DefaultFontSettings defaults;
  // Work lists so texts of up to 256 bytes need no allocation.
  std::uint16_t codeList[kTextWorkListSize];
  TextCharEntry newCharList[kTextWorkListSize];
  TextCharEntry charList[kTextWorkListSize];
  TextCharEntry writerList[kTextWorkListSize];
};

extern FontSystemState g_fontSystem;

// The GDI calls of the font layer. They are the platform's; tests put in a
// fake that answers with fixed metrics and glyph bitmaps.
struct FontGdiFunctions {
  HFONT(WINAPI* createFont)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                            LPCSTR);
  HDC(WINAPI* createCompatibleDc)(HDC);
  HGDIOBJ(WINAPI* selectObject)(HDC, HGDIOBJ);
  BOOL(WINAPI* getTextMetrics)(HDC, TEXTMETRICA*);
  DWORD(WINAPI* getGlyphOutline)(HDC, UINT, UINT, GLYPHMETRICS*, DWORD, void*, const MAT2*);
  BOOL(WINAPI* deleteObject)(HGDIOBJ);
  BOOL(WINAPI* deleteDc)(HDC);
};
extern FontGdiFunctions g_fontGdi;
// The platform's own calls.
FontGdiFunctions PlatformFontGdiFunctions();

// The lfCharSet CreateFontA gets for an engine char set (0-4; others as 0).
int FontCharSetToGdi(int charSet);

// -1 for any argument but face asks for the default (italic is passed on).
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int handle, int checkId);
int DestroyFontHandle(int handle);
FontRecord* LookupFontRecord(int handle);
int IsFontHandle(int handle);
int GetFontHandleSize(int handle);
// faceOut holds at least 256 bytes; any output may be null.
int QueryFontSettings(char* faceOut, int* sizeOut, int* thicknessOut, int handle);
int SetFontCharSpacing(int spacing, int handle);
int AttachFontDeleteNotice(int handle, int* flag);
int ResetFontCache(int handle);
int RebuildFontCacheTexture(int handle);
// listOut has room for one entry a text byte (or is null).
int CacheTextGlyphs(const char* text, int lengthLimit, int handle, TextCharEntry* listOut, int* countOut);
GlyphSlot* RenderGlyphsToCache(int handle, int count, const TextCharEntry* list);
// Deletes every font in the table.
int DeleteAllFonts();

// Character code of a list entry.
inline int TextCharCode(const TextCharEntry& e) { return e.bytes[0] | (e.bytes[1] << 8); }
// Top-left corner of a cell in the cache (without the texture cache's
// one-pixel offset).
inline void FontCellCorner(const FontRecord* f, int cell, int* x, int* y) {
  *x = cell / f->cellsPerColumn * f->cellSize;
  *y = cell % f->cellsPerColumn * f->cellSize;
}
