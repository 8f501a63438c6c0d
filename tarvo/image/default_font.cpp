// The font system's start, stop and restart, the default font and the
// re-creation of every font after a device restart.
#include "tarvo/image/default_font.h"

#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/log.h"
#include "tarvo/core/system_state.h"
#include "tarvo/image/font_handles.h"

namespace {

// Truncates src to size - 1 bytes and always writes the terminator: size 4 and "Arial" give "Ari".
// Unlike CopyFaceBounded in font_handles.cpp, it may split a double-byte character.
void CopyBounded(char* dest, int size, const char* src) {
  std::size_t n = std::strlen(src);
  if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

}  // namespace

int StartFontSystem() {
  FontSystemState& fs = g_fontSystem;
  // Slots are overwritten, not destroyed, so any record still in the table would be dropped
  // without being freed; this runs before any font exists.
  for (FontRecord*& f : fs.table) f = nullptr;
  fs.nextCheckId = 0;
  fs.memoryCacheOnly = 0;
  fs.cacheCellCount = 0;
  fs.defaultFont = 0;
  fs.defaults = DefaultFontSettings{};
  fs.defaults.fontType = 0;
  fs.defaults.size = 16;
  fs.defaults.thickness = 6;
  // The default character set follows the system's at start.
  fs.defaults.charSet = g_system.charSet;
  fs.defaults.edgeSize = 1;
  fs.defaults.italic = 0;
  fs.defaults.charSpacing = 0;
  RestartFontSystem();
  return 0;
}

// Leaves only the default font. The current default's settings are copied out first, because
// DeleteAllFonts frees its record. Without a default font, the stored defaults and an empty face
// are used. The new font gets a fresh slot and check id, so its handle can change.
int RestartFontSystem() {
  FontSystemState& fs = g_fontSystem;
  WriteLog(SJIS("フォントの初期化を行います\n"));
  IndentLog();
  FontRecord* current = LookupFontRecord(fs.defaultFont);
  bool remembered = current != nullptr;
  char face[kFontFaceSize] = {};
  int size = 0, thickness = 0, type = 0, charSet = 0, edge = 0, italic = 0;
  if (remembered) {
    CopyBounded(face, sizeof face, current->face);
    size = current->size;
    thickness = current->thickness;
    type = current->fontType;
    charSet = current->charSet;
    edge = current->edgeSize;
    italic = static_cast<int>(current->italic);
  }
  // From here on current points at freed memory; only the copies above are used.
  DeleteAllFonts();
  const DefaultFontSettings& d = fs.defaults;
  if (remembered)
    fs.defaultFont = CreateFontToHandle(face, size, thickness, type, charSet, edge, italic, -1, -1);
  else
    fs.defaultFont = CreateFontToHandle("", d.size, d.thickness, d.fontType, d.charSet, d.edgeSize, d.italic, -1, -1);
  UnindentLog();
  WriteLog(SJIS("フォントの初期化は正常に終了しました\n"));
  return 0;
}

// After the restart the default font is the only font left, so destroying it empties the table.
int StopFontSystem() {
  RestartFontSystem();
  DestroyFontHandle(g_fontSystem.defaultFont);
  return 0;
}

int EnsureDefaultFont() {
  FontSystemState& fs = g_fontSystem;
  const DefaultFontSettings& d = fs.defaults;
  // Returns at once when every stored default, face included, matches the live font; any
  // difference makes the font again.
  if (FontRecord* f = LookupFontRecord(fs.defaultFont)) {
    if (std::strcmp(f->face, d.face) == 0 && f->fontType == d.fontType && f->size == d.size &&
        f->thickness == d.thickness && f->charSet == d.charSet && f->edgeSize == d.edgeSize &&
        static_cast<int>(f->italic) == d.italic)
      return 0;
  }
  DestroyFontHandle(fs.defaultFont);
  // Without the edge bit the edge size is passed as -1, which creation turns into 1.
  fs.defaultFont = CreateFontToHandle(d.face, d.size, d.thickness, d.fontType, d.charSet,
                                      (d.fontType & kFontTypeEdge) ? d.edgeSize : -1, d.italic, -1, -1);
  // A failed creation leaves -1 here, and the spacing call then just returns -1.
  SetFontCharSpacing(d.charSpacing, fs.defaultFont);
  return 0;
}

int SetDefaultFontSizeThickness(const char*, int size, int thickness) {
  g_fontSystem.defaults.size = size == -1 ? 16 : size;
  g_fontSystem.defaults.thickness = thickness == -1 ? 6 : thickness;
  return EnsureDefaultFont();
}

int CurrentDefaultFontHandle() { return g_fontSystem.defaultFont; }

int GetDefaultFontSettings(int* size, int* thickness) {
  return QueryFontSettings(nullptr, size, thickness, g_fontSystem.defaultFont);
}

// Each live font is destroyed and made again in the same slot with the same check id, so its
// handle keeps resolving. A delete notice on the old record fires and is not carried over. Spacing
// is restored only when creation succeeds.
int RecreateAllFonts() {
  FontSystemState& fs = g_fontSystem;
  for (int i = 0; i < kFontTableSize; ++i) {
    FontRecord* f = fs.table[i];
    if (!f) continue;
    char face[kFontFaceSize] = {};
    // Copied out before destruction frees the record.
    CopyBounded(face, sizeof face, f->face);
    const int checkId = f->record.checkId, size = f->size, thickness = f->thickness, type = f->fontType,
              charSet = f->charSet, edge = f->edgeSize, italic = static_cast<int>(f->italic),
              spacing = f->charSpacing;
    DestroyFontHandle(MakeObjectHandle(i, checkId, HANDLE_FONT));
    // The slot is free again because destruction cleared table[i].
    int h = CreateFontToHandle(face, size, thickness, type, charSet, edge, italic, i, checkId);
    if (IsFontHandle(h)) SetFontCharSpacing(spacing, h);
  }
  return 0;
}
