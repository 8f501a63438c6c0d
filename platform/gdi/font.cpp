// GDI fonts: logical fonts matched to faces through fontconfig and the
// fonts a program added privately, rasterised by FreeType; metrics, glyph
// bitmaps and text output. Character codes of the A calls are CP932, the
// engines' code page, whatever the font's character set.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gdi/gdi_objects.h"
#include "kernel/path_map.h"
#include "platform/cp932.h"

namespace platform::gdi {

// A rendered glyph: coverage 0-255 (0 or 255 when rendered in two levels),
// `width` bytes a row; left and top from the pen on the baseline (y up).
struct Glyph {
  int left = 0, top = 0, width = 0, rows = 0;
  int advance = 0;
  std::vector<std::uint8_t> cover;
};

struct RealFont {
  ~RealFont() {
    if (face) FT_Done_Face(face);
  }
  FT_Face face = nullptr;
  int ascent = 0, descent = 0, height = 0;
  int internalLeading = 0, externalLeading = 0;
  int aveWidth = 0, maxWidth = 0;
  bool fixedPitch = false;
  bool mono = false;  // text output without grey levels
  bool embolden = false, oblique = false;
  std::string family;  // UTF-8, of the face found
  // Glyphs rendered without a matrix, by code, grey levels and whether the
  // code is a glyph index; `glyphBytes` counts their coverage bytes.
  std::unordered_map<std::uint64_t, Glyph> glyphs;
  std::size_t glyphBytes = 0;
};

namespace {

// Sides of a glyph bitmap beyond this are refused (a broken font).
constexpr int kMaxGlyphSide = 4096;

// Coverage bytes a font keeps of its rendered glyphs; past this a call renders
// without keeping, and the next call starts the font's glyphs afresh.
constexpr std::size_t kGlyphCacheBytes = std::size_t{4} << 20;

// Fonts made real lately, kept when their last handle goes: a program that
// switches between a few fonts (sizes of one face) opens each face once.
constexpr std::size_t kRealisedFontsKept = 8;

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

struct PrivateFace {
  int index = 0;
  std::vector<std::string> names;  // UTF-8 family and full names
};

struct PrivateFont {
  std::string path;  // POSIX
  int adds = 0;
  std::vector<PrivateFace> faces;
};

std::vector<PrivateFont>& PrivateFonts() {
  static std::vector<PrivateFont> fonts;
  return fonts;
}

std::string Utf16BeToUtf8(const FT_Byte* p, FT_UInt len) {
  std::string out;
  for (FT_UInt i = 0; i + 1 < len; i += 2) {
    char32_t c = static_cast<char32_t>((p[i] << 8) | p[i + 1]);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
      char32_t lo = static_cast<char32_t>((p[i + 2] << 8) | p[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Every family and full name of a face, in every language it has.
std::vector<std::string> FaceNames(FT_Face face) {
  std::vector<std::string> names;
  if (face->family_name) names.emplace_back(face->family_name);
  FT_UInt n = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < n; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.name_id != TT_NAME_ID_FONT_FAMILY && name.name_id != TT_NAME_ID_FULL_NAME &&
        name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY)
      continue;
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
      names.push_back(Utf16BeToUtf8(name.string, name.string_len));
    } else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN) {
      std::string s(reinterpret_cast<const char*>(name.string), name.string_len);
      if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        names.push_back(s);
    }
  }
  return names;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y) return false;
  }
  return true;
}

struct FaceRef {
  std::string path;
  int index = 0;
};

// Asks fontconfig for `family`; with `exact` only a face that has that name.
bool FontconfigFace(const std::string& family, bool exact, FaceRef* out) {
  static bool ready = FcInit() == FcTrue;
  if (!ready) return false;
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return false;
  bool found = !exact;
  FcChar8* s = nullptr;
  for (int i = 0; exact && FcPatternGetString(match, FC_FAMILY, i, &s) == FcResultMatch; ++i)
    if (SameName(reinterpret_cast<const char*>(s), family)) found = true;
  FcChar8* file = nullptr;
  int index = 0;
  if (found && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    out->path = reinterpret_cast<const char*>(file);
    out->index = index;
  } else {
    found = false;
  }
  FcPatternDestroy(match);
  return found;
}

// The face for a logical font: a private font with the name, a system font
// with the name, else the Japanese gothic stand-in (proportional for
// variable-pitch requests and for proportional faces' names).
bool FindFace(const LOGFONTA& lf, FaceRef* out) {
  char faceBytes[LF_FACESIZE + 1] = {};
  std::memcpy(faceBytes, lf.lfFaceName, LF_FACESIZE);
  std::string name = Cp932ToUtf8(faceBytes);
  if (!name.empty()) {
    for (const PrivateFont& pf : PrivateFonts())
      for (const PrivateFace& f : pf.faces)
        for (const std::string& n : f.names)
          if (SameName(n, name)) {
            out->path = pf.path;
            out->index = f.index;
            return true;
          }
    if (FontconfigFace(name, true, out)) return true;
  }
  std::string lower = name;
  for (char& c : lower)
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool proportional = (lf.lfPitchAndFamily & 3) == VARIABLE_PITCH ||
                      name.find("\xEF\xBC\xB0") != std::string::npos ||  // fullwidth P
                      lower.rfind("ms p", 0) == 0;
  // Mincho names (明朝) and serif requests take the Mincho stand-in.
  bool mincho = name.find("\xE6\x98\x8E\xE6\x9C\x9D") != std::string::npos ||
                lower.find("mincho") != std::string::npos || (lf.lfPitchAndFamily & 0xF0) == FF_ROMAN;
  const char* standIn = mincho ? (proportional ? "IPAPMincho" : "IPAMincho")
                               : (proportional ? "IPAPGothic" : "IPAGothic");
  if (FontconfigFace(standIn, true, out)) return true;
  // Without the Mincho fonts the gothic ones stand in for them too.
  const char* gothic = proportional ? "IPAPGothic" : "IPAGothic";
  return FontconfigFace(gothic, true, out) || FontconfigFace(gothic, false, out);
}

int RoundToInt(double v) { return static_cast<int>(std::floor(v + 0.5)); }

std::shared_ptr<RealFont> Realise(const LOGFONTA& lf) {
  FT_Library lib = Library();
  FaceRef ref;
  if (!lib || !FindFace(lf, &ref)) return nullptr;
  auto rf = std::make_shared<RealFont>();
  if (FT_New_Face(lib, ref.path.c_str(), ref.index, &rf->face) != 0) {
    rf->face = nullptr;
    return nullptr;
  }
  FT_Face face = rf->face;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return nullptr;
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  double upem = face->units_per_EM;
  double winA = face->ascender, winD = -face->descender, gap = 0, avg = 0;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    winA = os2->usWinAscent;
    winD = os2->usWinDescent;
    avg = os2->xAvgCharWidth;
  }
  if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA)))
    gap = std::max(0.0, (hhea->Ascender - hhea->Descender + hhea->Line_Gap) - (winA + winD));
  if (winA + winD <= 0) return nullptr;
  // Height > 0 is the cell (ascent + descent), < 0 the em; 0 a usual size.
  LONG h = lf.lfHeight == 0 ? 16 : lf.lfHeight;
  double em;
  if (h > 0) {
    em = h * upem / (winA + winD);
    rf->height = std::min<LONG>(h, kMaxGlyphSide);
    rf->ascent = RoundToInt(winA * rf->height / (winA + winD));
    rf->descent = rf->height - rf->ascent;
  } else {
    em = std::min<double>(-static_cast<double>(h), kMaxGlyphSide);
    rf->ascent = RoundToInt(winA * em / upem);
    rf->descent = RoundToInt(winD * em / upem);
    rf->height = rf->ascent + rf->descent;
  }
  em = std::min<double>(em, kMaxGlyphSide);
  double emX = em;
  if (lf.lfWidth > 0 && avg > 0) emX = std::min<double>(lf.lfWidth * upem / avg, kMaxGlyphSide);
  if (FT_Set_Char_Size(face, std::max<FT_F26Dot6>(64, std::lround(emX * 64)),
                       std::max<FT_F26Dot6>(64, std::lround(em * 64)), 72, 72) != 0)
    return nullptr;
  rf->internalLeading = std::max(0, rf->height - RoundToInt(em));
  rf->externalLeading = RoundToInt(gap * em / upem);
  rf->aveWidth = RoundToInt((avg > 0 ? avg : upem / 2) * emX / upem);
  rf->maxWidth = RoundToInt(face->max_advance_width * emX / upem);
  rf->fixedPitch = FT_IS_FIXED_WIDTH(face) || (lf.lfPitchAndFamily & 3) == FIXED_PITCH;
  rf->mono = lf.lfQuality == NONANTIALIASED_QUALITY;
  LONG weight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
  rf->embolden = weight >= 600 && !(face->style_flags & FT_STYLE_FLAG_BOLD);
  rf->oblique = lf.lfItalic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  rf->family = face->family_name ? face->family_name : "";
  return rf;
}

char32_t DecodeFirst(const std::string& u) {
  if (u.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(u[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return c;
  if ((c >> 5) == 6 && u.size() >= 2) return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  if ((c >> 4) == 14 && u.size() >= 3) return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if ((c >> 3) == 30 && u.size() >= 4)
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return 0;
}

// A CP932 character code (one byte, or lead byte × 256 + trail byte) as
// Unicode; 0 when it has no mapping.
char32_t ConvertCode(UINT code) {
  std::string bytes;
  if (code > 0xFF) {
    if (code > 0xFFFF) return 0;
    bytes += static_cast<char>(code >> 8);
  }
  bytes += static_cast<char>(code & 0xFF);
  std::string utf8;
  if (!TryCp932ToUtf8(bytes, utf8)) return 0;
  return DecodeFirst(utf8);
}

// The same through a table filled as codes are first asked for.
char32_t CodeToUnicode(UINT code) {
  if (code < 0x80) return code;
  if (code > 0xFFFF) return 0;
  static std::mutex mutex;
  static std::vector<char32_t> table(0x10000, ~char32_t{0});
  std::lock_guard lock(mutex);
  char32_t& u = table[code];
  if (u == ~char32_t{0}) u = ConvertCode(code);
  return u;
}

FT_Fixed ToFixed(const FIXED& f) { return (static_cast<FT_Fixed>(f.value) << 16) + f.fract; }

bool IsIdentity(const MAT2* m) {
  return !m || (ToFixed(m->eM11) == 0x10000 && ToFixed(m->eM22) == 0x10000 && ToFixed(m->eM12) == 0 &&
                ToFixed(m->eM21) == 0);
}

bool RenderGlyph(RealFont* rf, FT_UInt index, bool mono, const MAT2* m, Glyph* g) {
  FT_Face face = rf->face;
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  if (!IsIdentity(m)) flags |= FT_LOAD_NO_HINTING;
  if (FT_Load_Glyph(face, index, flags) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (rf->embolden) FT_GlyphSlot_Embolden(slot);
  if (rf->oblique) FT_GlyphSlot_Oblique(slot);
  FT_Vector advance = slot->advance;
  if (!IsIdentity(m) && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Windows' matrix maps (x, y) to (eM11 x + eM21 y, eM12 x + eM22 y).
    FT_Matrix mat{ToFixed(m->eM11), ToFixed(m->eM21), ToFixed(m->eM12), ToFixed(m->eM22)};
    FT_Outline_Transform(&slot->outline, &mat);
    FT_Vector_Transform(&advance, &mat);
  }
  g->advance = static_cast<int>((advance.x + 32) >> 6);
  if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.width > static_cast<unsigned>(kMaxGlyphSide) || bm.rows > static_cast<unsigned>(kMaxGlyphSide))
    return false;
  g->left = slot->bitmap_left;
  g->top = slot->bitmap_top;
  g->width = static_cast<int>(bm.width);
  g->rows = static_cast<int>(bm.rows);
  g->cover.assign(static_cast<std::size_t>(g->width) * g->rows, 0);
  for (int y = 0; y < g->rows; ++y) {
    // A negative pitch means the rows are stored bottom row first from
    // the buffer's start.
    const int stored = bm.pitch < 0 ? g->rows - 1 - y : y;
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(stored) * std::abs(bm.pitch);
    std::uint8_t* dst = g->cover.data() + static_cast<std::size_t>(y) * g->width;
    for (int x = 0; x < g->width; ++x) {
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        dst[x] = (src[x / 8] & (0x80 >> (x & 7))) ? 255 : 0;
      else
        dst[x] = src[x];
    }
  }
  return true;
}

bool RenderCode(RealFont* rf, UINT code, bool mono, Glyph* g, const MAT2* m = nullptr, bool isIndex = false) {
  FT_UInt index = isIndex ? code : FT_Get_Char_Index(rf->face, CodeToUnicode(code));
  return RenderGlyph(rf, index, mono, m, g);
}

// Called at the start of each call that renders glyphs, so the glyphs one
// call looks up stay in place until it returns.
void TrimGlyphs(RealFont* rf) {
  if (rf->glyphBytes <= kGlyphCacheBytes) return;
  rf->glyphs.clear();
  rf->glyphBytes = 0;
}

// A glyph without a matrix: the one kept, else rendered and kept (or, once
// the font keeps enough, rendered into `scratch`). Null when it cannot be
// rendered.
const Glyph* GlyphOf(RealFont* rf, UINT code, bool mono, bool isIndex, Glyph* scratch) {
  const std::uint64_t key = code | (std::uint64_t{mono} << 32) | (std::uint64_t{isIndex} << 33);
  if (auto it = rf->glyphs.find(key); it != rf->glyphs.end()) return &it->second;
  *scratch = Glyph{};
  if (!RenderCode(rf, code, mono, scratch, nullptr, isIndex)) return nullptr;
  if (rf->glyphBytes > kGlyphCacheBytes) return scratch;
  rf->glyphBytes += scratch->cover.size() + sizeof(Glyph);
  return &rf->glyphs.emplace(key, std::move(*scratch)).first->second;
}

// The codes of a CP932 text: a lead byte and the byte after it make one.
std::vector<std::pair<UINT, int>> SplitCodes(const char* text, int length) {
  std::vector<std::pair<UINT, int>> codes;  // code, byte offset
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < length;) {
    if (IsCp932LeadByte(s[i]) && i + 1 < length) {
      codes.emplace_back((static_cast<UINT>(s[i]) << 8) | s[i + 1], i);
      i += 2;
    } else {
      codes.emplace_back(s[i], i);
      i += 1;
    }
  }
  return codes;
}

RealFont* LockedDcFont(HDC hdc) {
  Dc* dc = FindDc(hdc);
  return dc ? DcFont(dc) : nullptr;
}

// Text output shared by TextOutA and ExtTextOutA.
bool DrawTextRun(Dc* dc, int x, int y, UINT options, const RECT* rect, const char* text, int length,
              const INT* dx) {
  RealFont* rf = DcFont(dc);
  if (!rf) return false;
  TrimGlyphs(rf);
  auto codes = SplitCodes(text, length);
  static const Glyph kNone;
  std::vector<Glyph> scratch(codes.size());
  std::vector<const Glyph*> glyphs(codes.size());
  std::vector<int> advances(codes.size());
  int total = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    glyphs[i] = GlyphOf(rf, codes[i].first, rf->mono, false, &scratch[i]);
    if (!glyphs[i]) glyphs[i] = &kNone;
    advances[i] = glyphs[i]->advance;
    if (dx) {
      // One entry a byte; a double-byte character moves by both of its own.
      int at = codes[i].second;
      advances[i] = dx[at] + ((codes[i].first > 0xFF && at + 1 < length) ? dx[at + 1] : 0);
    }
    total += advances[i];
  }
  UINT align = dc->textAlign;
  int penX = x;
  if ((align & TA_CENTER) == TA_CENTER)
    penX -= total / 2;
  else if (align & TA_RIGHT)
    penX -= total;
  int baseline = y + rf->ascent;
  if ((align & TA_BASELINE) == TA_BASELINE)
    baseline = y;
  else if (align & TA_BOTTOM)
    baseline = y - rf->descent;
  RECT clip{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  if (rect && (options & ETO_CLIPPED)) clip = *rect;
  COLORREF fg = dc->textColor & 0xFFFFFF, bg = dc->bkColor & 0xFFFFFF;
  bool cellBackground = dc->bkMode == OPAQUE;
  return WithCanvas(dc, [&](Canvas& cv) {
    auto clipped = [&](RECT r) {
      r.left = std::max(r.left, clip.left);
      r.top = std::max(r.top, clip.top);
      r.right = std::min(r.right, clip.right);
      r.bottom = std::min(r.bottom, clip.bottom);
      return r;
    };
    if (rect && (options & ETO_OPAQUE)) cv.Fill(clipped(*rect), bg);
    if (cellBackground)
      cv.Fill(clipped(RECT{penX, baseline - rf->ascent, penX + total, baseline + rf->descent}), bg);
    int pen = penX;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const Glyph& g = *glyphs[i];
      int ox = pen + g.left, oy = baseline - g.top;
      for (int row = 0; row < g.rows; ++row) {
        int py = oy + row;
        if (py < clip.top || py >= clip.bottom) continue;
        for (int col = 0; col < g.width; ++col) {
          int px = ox + col;
          if (px < clip.left || px >= clip.right) continue;
          cv.Blend(px, py, fg, g.cover[static_cast<std::size_t>(row) * g.width + col]);
        }
      }
      pen += advances[i];
    }
    return true;
  });
}

struct RealisedFont {
  LOGFONTA lf;
  std::shared_ptr<RealFont> real;
};

std::vector<RealisedFont>& RealisedFonts() {
  static std::vector<RealisedFont> fonts;
  return fonts;
}

bool SameLogFont(const LOGFONTA& a, const LOGFONTA& b) {
  return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
         a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
         a.lfOutPrecision == b.lfOutPrecision && a.lfClipPrecision == b.lfClipPrecision &&
         a.lfQuality == b.lfQuality && a.lfPitchAndFamily == b.lfPitchAndFamily &&
         std::strncmp(a.lfFaceName, b.lfFaceName, LF_FACESIZE) == 0;
}

// The real font of a logical one, shared with the fonts made real lately
// from the same description (most recent first).
std::shared_ptr<RealFont> RealiseShared(const LOGFONTA& lf) {
  auto& fonts = RealisedFonts();
  for (std::size_t i = 0; i < fonts.size(); ++i)
    if (SameLogFont(fonts[i].lf, lf)) {
      std::rotate(fonts.begin(), fonts.begin() + static_cast<std::ptrdiff_t>(i),
                  fonts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return fonts.front().real;
    }
  std::shared_ptr<RealFont> real = Realise(lf);
  if (!real) return nullptr;
  if (fonts.size() >= kRealisedFontsKept) fonts.pop_back();
  fonts.insert(fonts.begin(), RealisedFont{lf, real});
  return real;
}

// Faces are looked up again once the private fonts change.
void ForgetRealisedFonts() { RealisedFonts().clear(); }


// An SFNT font (TrueType, OpenType, or a collection of them) cut short still
// opens, since FreeType reads its tables when they are needed, but cannot
// draw the glyphs stored past the cut: every table its directories name
// must lie within the file. Other formats are read whole when opened.
bool SfntTablesWithinFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::uint64_t size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t end = ftello(f);
    size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  }
  auto read = [&](std::uint64_t at, unsigned char* out, std::size_t n) {
    return at <= size && n <= size - at && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
           std::fread(out, 1, n, f) == n;
  };
  auto be32 = [](const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
  };
  // One font's table directory at `at`: each table within the file.
  auto directoryWhole = [&](std::uint64_t at) {
    unsigned char head[12];
    if (!read(at, head, sizeof head)) return false;
    const std::size_t tables = static_cast<std::size_t>(head[4]) << 8 | head[5];
    std::vector<unsigned char> records(tables * 16);
    if (!read(at + sizeof head, records.data(), records.size())) return false;
    for (std::size_t i = 0; i < tables; ++i) {
      const unsigned char* r = records.data() + i * 16;
      if (static_cast<std::uint64_t>(be32(r + 8)) + be32(r + 12) > size) return false;
    }
    return true;
  };
  bool whole = true;
  unsigned char tag[12];
  if (read(0, tag, sizeof tag)) {
    const std::uint32_t kind = be32(tag);
    if (kind == 0x00010000u || kind == 0x74727565u /* true */ || kind == 0x4F54544Fu /* OTTO */) {
      whole = directoryWhole(0);
    } else if (kind == 0x74746366u /* ttcf */) {
      const std::uint32_t fonts = std::min<std::uint32_t>(be32(tag + 8), 64);
      std::vector<unsigned char> offsets(static_cast<std::size_t>(fonts) * 4);
      whole = read(sizeof tag, offsets.data(), offsets.size());
      for (std::uint32_t i = 0; whole && i < fonts; ++i) whole = directoryWhole(be32(offsets.data() + i * 4));
    }
  }
  std::fclose(f);
  return whole;
}

}  // namespace

RealFont* DcFont(Dc* dc) {
  Font* f = dc->font;
  if (!f) return nullptr;
  if (!f->realised) {
    f->real = RealiseShared(f->lf);
    f->realised = true;
  }
  return f->real.get();
}

void ReleaseFontObject(Font* f) {
  f->real.reset();
  f->realised = false;
}

}  // namespace platform::gdi

// Fontconfig keeps its configuration and caches for the life of the process;
// the leak checker of sanitizer builds is told so (the hook is unused in
// other builds).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using namespace platform::gdi;

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) return nullptr;
  auto* f = new Font;
  f->lf = *lf;
  Register(f);
  return reinterpret_cast<HFONT>(static_cast<Object*>(f));
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight,
                         DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                         DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                         DWORD pitchAndFamily, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (face) {
    // A longer name is cut at a whole character.
    std::size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(face);
    while (s[n]) {
      std::size_t len = (platform::IsCp932LeadByte(s[n]) && s[n + 1]) ? 2 : 1;
      if (n + len > LF_FACESIZE - 1) break;
      n += len;
    }
    std::memcpy(lf.lfFaceName, face, n);
  }
  return CreateFontIndirectA(&lf);
}

BOOL WINAPI GetTextMetricsA(HDC hdc, TEXTMETRICA* tm) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  RealFont* rf = dc ? DcFont(dc) : nullptr;
  if (!rf || !tm) return FALSE;
  const LOGFONTA& lf = dc->font->lf;
  *tm = TEXTMETRICA{};
  tm->tmHeight = rf->height;
  tm->tmAscent = rf->ascent;
  tm->tmDescent = rf->descent;
  tm->tmInternalLeading = rf->internalLeading;
  tm->tmExternalLeading = rf->externalLeading;
  tm->tmAveCharWidth = rf->aveWidth;
  tm->tmMaxCharWidth = rf->maxWidth;
  tm->tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = 0x20;
  tm->tmItalic = lf.lfItalic ? 0xFF : 0;
  tm->tmUnderlined = lf.lfUnderline ? 0xFF : 0;
  tm->tmStruckOut = lf.lfStrikeOut ? 0xFF : 0;
  tm->tmPitchAndFamily = static_cast<BYTE>((rf->fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR |
                                           TMPF_TRUETYPE | (lf.lfPitchAndFamily & 0xF0));
  tm->tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? SHIFTJIS_CHARSET : lf.lfCharSet;
  return TRUE;
}

int WINAPI GetTextFaceA(HDC hdc, int count, LPSTR out) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  RealFont* rf = dc ? DcFont(dc) : nullptr;
  if (!rf) return 0;
  // The name asked for when there was one (a stand-in answers to it), else
  // the face's own.
  char requested[LF_FACESIZE + 1] = {};
  std::memcpy(requested, dc->font->lf.lfFaceName, LF_FACESIZE);
  std::string name = requested[0] ? std::string(requested) : platform::Utf8ToCp932(rf->family);
  if (!out) return static_cast<int>(name.size()) + 1;
  if (count <= 0) return 0;
  std::size_t n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(count) - 1);
  std::memcpy(out, name.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}

DWORD WINAPI GetGlyphOutlineA(HDC hdc, UINT ch, UINT format, GLYPHMETRICS* gm, DWORD size,
                              void* buffer, const MAT2* matrix) {
  std::lock_guard lock(Mutex());
  RealFont* rf = LockedDcFont(hdc);
  if (!rf || !gm || !matrix) return GDI_ERROR;
  bool isIndex = (format & GGO_GLYPH_INDEX) != 0;
  format &= ~static_cast<UINT>(GGO_GLYPH_INDEX);
  int levels = 0;
  switch (format) {
    case GGO_METRICS:
    case GGO_BITMAP: break;
    case GGO_GRAY2_BITMAP: levels = 4; break;
    case GGO_GRAY4_BITMAP: levels = 16; break;
    case GGO_GRAY8_BITMAP: levels = 64; break;
    default: return GDI_ERROR;  // outlines have no caller
  }
  const bool mono = format == GGO_BITMAP;
  // Callers ask for a glyph's size and then for its bitmap: glyphs without
  // a matrix are rendered once and kept.
  Glyph scratch;
  const Glyph* kept = nullptr;
  if (IsIdentity(matrix)) {
    TrimGlyphs(rf);
    kept = GlyphOf(rf, ch, mono, isIndex, &scratch);
    if (!kept) return GDI_ERROR;
  } else if (!RenderCode(rf, ch, mono, &scratch, matrix, isIndex)) {
    return GDI_ERROR;
  }
  const Glyph& g = kept ? *kept : scratch;
  // A blank glyph (a space) is reported as one clear pixel, so a caller that
  // sizes its buffer from the box never reads past what it got.
  bool blank = g.width == 0 || g.rows == 0;
  int w = blank ? 1 : g.width, h = blank ? 1 : g.rows;
  gm->gmBlackBoxX = static_cast<UINT>(w);
  gm->gmBlackBoxY = static_cast<UINT>(h);
  gm->gmptGlyphOrigin.x = blank ? 0 : g.left;
  gm->gmptGlyphOrigin.y = blank ? 0 : g.top;
  gm->gmCellIncX = static_cast<SHORT>(g.advance);
  gm->gmCellIncY = 0;
  if (format == GGO_METRICS) return 0;
  std::size_t pitch = format == GGO_BITMAP ? ((static_cast<std::size_t>(w) + 31) / 32) * 4
                                           : (static_cast<std::size_t>(w) + 3) & ~std::size_t{3};
  std::size_t need = pitch * static_cast<std::size_t>(h);
  if (!buffer || size == 0) return static_cast<DWORD>(need);
  if (size < need) return GDI_ERROR;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::memset(out, 0, need);
  if (blank) return static_cast<DWORD>(need);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = out + static_cast<std::size_t>(y) * pitch;
    const std::uint8_t* src = g.cover.data() + static_cast<std::size_t>(y) * g.width;
    for (int x = 0; x < w; ++x) {
      if (format == GGO_BITMAP) {
        if (src[x] >= 128) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
      } else {
        row[x] = static_cast<std::uint8_t>((src[x] * levels + 127) / 255);
      }
    }
  }
  return static_cast<DWORD>(need);
}

BOOL WINAPI GetCharABCWidthsA(HDC hdc, UINT first, UINT last, ABC* abc) {
  std::lock_guard lock(Mutex());
  RealFont* rf = LockedDcFont(hdc);
  if (!rf || !abc || last < first || last - first > 0xFFFF) return FALSE;
  for (UINT c = first; c <= last; ++c) {
    Glyph g;
    ABC& out = abc[c - first];
    if (!RenderCode(rf, c, false, &g)) return FALSE;
    // A blank glyph is one clear pixel wide, as GetGlyphOutlineA gives it.
    bool blank = g.width == 0 || g.rows == 0;
    out.abcA = blank ? 0 : g.left;
    out.abcB = static_cast<UINT>(blank ? 1 : g.width);
    out.abcC = g.advance - out.abcA - static_cast<int>(out.abcB);
  }
  return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, SIZE* size) {
  std::lock_guard lock(Mutex());
  RealFont* rf = LockedDcFont(hdc);
  if (!rf || !size || length < 0 || (!text && length > 0)) return FALSE;
  TrimGlyphs(rf);
  int width = 0;
  Glyph scratch;
  for (auto& [code, at] : SplitCodes(text, length)) {
    (void)at;
    if (const Glyph* g = GlyphOf(rf, code, rf->mono, false, &scratch)) width += g->advance;
  }
  size->cx = width;
  size->cy = rf->height;
  return TRUE;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc || length < 0 || (!text && length > 0)) return FALSE;
  return DrawTextRun(dc, x, y, 0, nullptr, text, length, nullptr) ? TRUE : FALSE;
}

BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text,
                        UINT length, const INT* dx) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc || length > 0x7FFFFFFF || (!text && length > 0)) return FALSE;
  return DrawTextRun(dc, x, y, options, rect, text, static_cast<int>(length), dx) ? TRUE : FALSE;
}

int WINAPI AddFontResourceExA(LPCSTR path, DWORD, void* reserved) {
  std::string posix;
  if (!path || reserved || !platform::kernel::MapPath(path, posix)) return 0;
  std::lock_guard lock(Mutex());
  for (PrivateFont& pf : PrivateFonts())
    if (pf.path == posix) {
      ++pf.adds;
      return static_cast<int>(pf.faces.size());
    }
  FT_Library lib = Library();
  FT_Face probe = nullptr;
  if (!lib || FT_New_Face(lib, posix.c_str(), -1, &probe) != 0) return 0;
  if (!SfntTablesWithinFile(posix)) {
    FT_Done_Face(probe);
    return 0;
  }
  FT_Long count = probe->num_faces;
  FT_Done_Face(probe);
  PrivateFont pf;
  pf.path = posix;
  pf.adds = 1;
  for (FT_Long i = 0; i < count && i < 64; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, posix.c_str(), i, &face) != 0) continue;
    if (FT_IS_SCALABLE(face)) pf.faces.push_back(PrivateFace{static_cast<int>(i), FaceNames(face)});
    FT_Done_Face(face);
  }
  if (pf.faces.empty()) return 0;
  int n = static_cast<int>(pf.faces.size());
  PrivateFonts().push_back(std::move(pf));
  ForgetRealisedFonts();
  return n;
}

BOOL WINAPI RemoveFontResourceExA(LPCSTR path, DWORD, void* reserved) {
  std::string posix;
  if (!path || reserved || !platform::kernel::MapPath(path, posix)) return FALSE;
  std::lock_guard lock(Mutex());
  auto& fonts = PrivateFonts();
  for (auto it = fonts.begin(); it != fonts.end(); ++it)
    if (it->path == posix) {
      if (--it->adds == 0) {
        fonts.erase(it);
        ForgetRealisedFonts();
      }
      return TRUE;
    }
  return FALSE;
}
