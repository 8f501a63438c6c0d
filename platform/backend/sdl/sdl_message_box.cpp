// The message box dialog: a small window of its own whose text and buttons
// the platform draws with FreeType into the window's surface. SDL's own
// dialog draws with core X fonts, which on most desktops hold no Japanese
// glyphs.
#include "backend/sdl/sdl_message_box.h"
#include "backend/backend.h"
#include "backend/sdl/sdl_window_name.h"

// The dialog's X window, for the window manager's hint.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifndef SDL_VIDEO_DRIVER_X11
#define SDL_VIDEO_DRIVER_X11 1
#endif
#include <SDL_syswm.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform::backend::sdl {
namespace {

constexpr int kTextPixels = 16;      // the font's pixel size
constexpr int kMaxTextWidth = 560;   // longer lines wrap
constexpr int kMargin = 16;
constexpr int kButtonHeight = 28;
constexpr int kButtonMinWidth = 88;
constexpr int kButtonGap = 8;
constexpr int kMinWidth = 240;
constexpr std::uint32_t kBackground = 0xF0F0F0, kInk = 0x000000, kButtonFace = 0xE1E1E1,
                        kButtonEdge = 0x808080, kFocusEdge = 0x2A6FD6;

// The platform's Japanese gothic (proportional for running text), else
// whatever fontconfig gives for Japanese sans-serif text.
bool FindFontFile(std::string* path, int* index) {
  if (FcInit() != FcTrue) return false;
  for (const char* family : {"IPAPGothic", "IPAGothic", "sans-serif"}) {
    FcPattern* pat = FcPatternCreate();
    if (!pat) return false;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) continue;
    // The named families only when fontconfig really has them.
    bool named = std::string(family) == "sans-serif";
    FcChar8* s = nullptr;
    for (int i = 0; !named && FcPatternGetString(match, FC_FAMILY, i, &s) == FcResultMatch; ++i)
      named = std::string(reinterpret_cast<const char*>(s)) == family;
    FcChar8* file = nullptr;
    if (named && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      *path = reinterpret_cast<const char*>(file);
      *index = 0;
      FcPatternGetInteger(match, FC_INDEX, 0, index);
      FcPatternDestroy(match);
      return true;
    }
    FcPatternDestroy(match);
  }
  return false;
}

// UTF-8 to code points; a malformed byte stands for U+FFFD.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = extra >= 0 && i + extra < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    out.push_back(ok ? cp : U'\uFFFD');
    i += ok ? extra + 1 : 1;
  }
  return out;
}

class Dialog {
 public:
  ~Dialog() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
    // Without its server SDL would wait for ever for the window's unmap:
    // the window stays as it is until the process ends.
    if (window_ && !DisplayLost()) SDL_DestroyWindow(window_);
  }

  bool OpenFont() {
    std::string path;
    int index = 0;
    if (!FindFontFile(&path, &index) || FT_Init_FreeType(&library_) != 0) return false;
    if (FT_New_Face(library_, path.c_str(), index, &face_) != 0) {
      face_ = nullptr;
      return false;
    }
    if (FT_Set_Pixel_Sizes(face_, 0, kTextPixels) != 0) return false;
    ascent_ = static_cast<int>(face_->size->metrics.ascender >> 6);
    lineHeight_ = static_cast<int>(face_->size->metrics.height >> 6);
    return lineHeight_ > 0;
  }

  int Advance(char32_t c) {
    if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) != 0) return 0;
    return static_cast<int>(face_->glyph->advance.x >> 6);
  }
  int Width(const std::u32string& s) {
    int w = 0;
    for (char32_t c : s) w += Advance(c);
    return w;
  }

  // Lines at the text's line ends, long ones wrapped between characters.
  void Layout(const std::string& textUtf8) {
    std::u32string line;
    int width = 0;
    for (char32_t c : Decode(textUtf8)) {
      if (c == U'\r') continue;
      if (c == U'\n') {
        lines_.push_back(line);
        line.clear();
        width = 0;
        continue;
      }
      const int a = Advance(c);
      if (width + a > kMaxTextWidth && !line.empty()) {
        lines_.push_back(line);
        line.clear();
        width = 0;
      }
      line.push_back(c);
      width += a;
    }
    lines_.push_back(line);
  }

  bool Create(SDL_Window* parent, SDL_Window* above, const std::string& caption, const std::string& text,
              const std::vector<DialogButton>& buttons) {
    buttons_ = buttons;
    focus_ = 0;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
      if (buttons_[i].isDefault) focus_ = static_cast<int>(i);
    Layout(text);
    int textWidth = 0;
    for (const std::u32string& l : lines_) textWidth = std::max(textWidth, Width(l));
    int buttonsWidth = 0;
    for (const DialogButton& b : buttons_) {
      const int w = std::max(kButtonMinWidth, Width(Decode(b.label)) + 24);
      buttonWidths_.push_back(w);
      buttonsWidth += w + (buttonsWidth ? kButtonGap : 0);
    }
    width_ = std::max({kMinWidth, textWidth + 2 * kMargin, buttonsWidth + 2 * kMargin});
    height_ = kMargin + static_cast<int>(lines_.size()) * lineHeight_ + kMargin + kButtonHeight + kMargin;
    int x = width_ - kMargin - buttonsWidth;
    for (int w : buttonWidths_) {
      buttonX_.push_back(x);
      x += w + kButtonGap;
    }
    buttonY_ = height_ - kMargin - kButtonHeight;
    window_ = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_, height_,
                               SDL_WINDOW_HIDDEN);
    if (!window_) return false;
    SetLegacyWindowName(window_, caption.c_str());
    parent_ = parent;
    if (parent)
      SDL_SetWindowModalFor(window_, parent);
    else if (above)
      KeepAbove(above);
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    return true;
  }

  // Marks the dialog as transient for `above` on X11, without making it
  // modal for it: that window's close box still reaches the program.
  void KeepAbove(SDL_Window* above) {
    SDL_SysWMinfo mine, theirs;
    SDL_VERSION(&mine.version);
    SDL_VERSION(&theirs.version);
    if (!SDL_GetWindowWMInfo(window_, &mine) || !SDL_GetWindowWMInfo(above, &theirs) ||
        mine.subsystem != SDL_SYSWM_X11 || theirs.subsystem != SDL_SYSWM_X11)
      return;
    XSetTransientForHint(mine.info.x11.display, mine.info.x11.window, theirs.info.x11.window);
  }

  // The id chosen, or 0 when the display went away.
  int Run(const std::atomic<bool>& displayLost) {
    Draw();
    int pressed = -1;  // the button the mouse went down on
    const Uint32 id = SDL_GetWindowID(window_);
    while (!displayLost) {
      // Ctrl-C or another termination signal: the program is to end, and
      // a dialog no one answers would keep it.
      if (ClosingOnSignal()) return 0;
      SDL_Event ev;
      // Woken now and then to notice a display lost while nothing comes.
      if (!SDL_WaitEventTimeout(&ev, 200)) continue;
      switch (ev.type) {
        case SDL_WINDOWEVENT:
          if (ev.window.windowID != id) {
            if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) ExposeWindow(ev.window.windowID);
            // Another window's close box, one the dialog does not hold
            // (its owner waits for it): the box gives way as to its own
            // close, and the close reaches that window once it is gone.
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE &&
                !(parent_ && ev.window.windowID == SDL_GetWindowID(parent_))) {
              deferred_.push_back(ev);
              return EscapeId();
            }
            break;
          }
          if (ev.window.event == SDL_WINDOWEVENT_CLOSE) return EscapeId();
          Draw();
          break;
        case SDL_KEYDOWN:
          // Keys reach the dialog, the one window that takes input now.
          if (ev.key.windowID != id && ev.key.windowID != 0) break;
          switch (ev.key.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
            case SDLK_SPACE:
              return buttons_[focus_].id;
            case SDLK_ESCAPE:
              if (HasEscape() || buttons_.size() == 1) return EscapeId();
              break;
            case SDLK_LEFT:
              focus_ = (focus_ + static_cast<int>(buttons_.size()) - 1) % static_cast<int>(buttons_.size());
              Draw();
              break;
            case SDLK_RIGHT:
            case SDLK_TAB:
              focus_ = (focus_ + 1) % static_cast<int>(buttons_.size());
              Draw();
              break;
            default:
              break;
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (ev.button.windowID == id && ev.button.button == SDL_BUTTON_LEFT)
            pressed = ButtonAt(ev.button.x, ev.button.y);
          break;
        case SDL_MOUSEBUTTONUP:
          if (ev.button.windowID == id && ev.button.button == SDL_BUTTON_LEFT) {
            const int at = ButtonAt(ev.button.x, ev.button.y);
            if (at >= 0 && at == pressed) return buttons_[at].id;
            pressed = -1;
          }
          break;
        default:
          break;
      }
    }
    return 0;
  }

  // Events kept for the program's own pump, handed back once the dialog
  // is gone.
  void HandBackDeferred() {
    for (SDL_Event& ev : deferred_) SDL_PushEvent(&ev);
    deferred_.clear();
  }

 private:
  bool HasEscape() const {
    for (const DialogButton& b : buttons_)
      if (b.isEscape) return true;
    return false;
  }
  // The close box: the escape button, else the default one.
  int EscapeId() const {
    for (const DialogButton& b : buttons_)
      if (b.isEscape) return b.id;
    for (const DialogButton& b : buttons_)
      if (b.isDefault) return b.id;
    return buttons_.front().id;
  }
  int ButtonAt(int x, int y) const {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
      if (x >= buttonX_[i] && x < buttonX_[i] + buttonWidths_[i] && y >= buttonY_ && y < buttonY_ + kButtonHeight)
        return static_cast<int>(i);
    return -1;
  }

  void Fill(int x, int y, int w, int h, std::uint32_t color) {
    for (int j = std::max(0, y); j < std::min(height_, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(width_, x + w); ++i) pixels_[std::size_t(j) * width_ + i] = color;
  }
  void Frame(int x, int y, int w, int h, int thickness, std::uint32_t color) {
    Fill(x, y, w, thickness, color);
    Fill(x, y + h - thickness, w, thickness, color);
    Fill(x, y, thickness, h, color);
    Fill(x + w - thickness, y, thickness, h, color);
  }
  // Coverage blended from the pixel's colour towards the ink.
  void Text(int x, int baseline, const std::u32string& s) {
    for (char32_t c : s) {
      if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      const FT_Bitmap& b = g->bitmap;
      if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
        for (unsigned row = 0; row < b.rows; ++row)
          for (unsigned col = 0; col < b.width; ++col) {
            const int px = x + g->bitmap_left + static_cast<int>(col);
            const int py = baseline - g->bitmap_top + static_cast<int>(row);
            if (px < 0 || py < 0 || px >= width_ || py >= height_) continue;
            // A negative pitch stores the bottom row first.
            const unsigned stored = b.pitch < 0 ? b.rows - 1 - row : row;
            const unsigned a = b.buffer[std::ptrdiff_t(stored) * std::abs(b.pitch) + col];
            std::uint32_t& d = pixels_[std::size_t(py) * width_ + px];
            std::uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
              const unsigned from = (d >> shift) & 0xFF, to = (kInk >> shift) & 0xFF;
              const unsigned v = (from * (255 - a) + to * a + 127) / 255;
              out |= v << shift;
            }
            d = out;
          }
      }
      x += static_cast<int>(g->advance.x >> 6);
    }
  }

  void Draw() {
    pixels_.assign(std::size_t(width_) * height_, kBackground);
    int y = kMargin + ascent_;
    for (const std::u32string& l : lines_) {
      Text(kMargin, y, l);
      y += lineHeight_;
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      const int x = buttonX_[i], w = buttonWidths_[i];
      Fill(x, buttonY_, w, kButtonHeight, kButtonFace);
      const bool focused = static_cast<int>(i) == focus_;
      Frame(x, buttonY_, w, kButtonHeight, focused ? 2 : 1, focused ? kFocusEdge : kButtonEdge);
      const std::u32string label = Decode(buttons_[i].label);
      Text(x + (w - Width(label)) / 2, buttonY_ + (kButtonHeight - lineHeight_) / 2 + ascent_, label);
    }
    SDL_Surface* dst = SDL_GetWindowSurface(window_);
    if (!dst) return;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), width_, height_, 32, width_ * 4,
                                                          SDL_PIXELFORMAT_RGB888);
    if (!src) return;
    SDL_BlitSurface(src, nullptr, dst, nullptr);
    SDL_FreeSurface(src);
    SDL_UpdateWindowSurface(window_);
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  int ascent_ = 0, lineHeight_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Window* parent_ = nullptr;  // the window the dialog holds, if any
  std::vector<SDL_Event> deferred_;
  int width_ = 0, height_ = 0;
  std::vector<std::u32string> lines_;
  std::vector<DialogButton> buttons_;
  std::vector<int> buttonWidths_, buttonX_;
  int buttonY_ = 0;
  int focus_ = 0;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace

int ShowDialog(SDL_Window* parent, SDL_Window* above, const std::string& captionUtf8, const std::string& textUtf8,
               const std::vector<DialogButton>& buttons, const std::atomic<bool>& displayLost) {
  if (buttons.empty() || displayLost || ClosingOnSignal()) return 0;
  Dialog dialog;
  if (!dialog.OpenFont()) {
    std::fprintf(stderr, "platform: no Japanese font for the dialog (fontconfig found none)\n");
    return 0;
  }
  if (!dialog.Create(parent, above, captionUtf8, textUtf8, buttons)) return 0;
  const int chosen = dialog.Run(displayLost);
  dialog.HandBackDeferred();
  return chosen;
}

}  // namespace platform::backend::sdl
