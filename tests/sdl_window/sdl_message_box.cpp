// The message box on a real desktop: MessageBoxA with Japanese text on a
// private Xvfb server (which has no Japanese core X fonts), looked at from a
// second process through an X screenshot. Each line of the text is drawn
// with FreeType in the dialog's font (the platform's Japanese gothic) and
// must be found, pixel for pixel within the anti-aliased edges, in the
// screenshot; a dialog that shows the 7-bit fall-back or boxes does not
// match. The dialog is then closed with the window manager's close message
// and must return the default button. Exits 0 on success; an alarm ends it,
// and the X server with it, whatever happens.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp932.h"
#include "platform/win32.h"
#include "xvfb_server.h"

namespace {

// The texts the games show; the first is the watermelon game's, the second
// the shooter's.
const char* const kLines[] = {"フォント読込失敗", "２重起動は許可されてません"};
constexpr int kTextPixels = 16;

volatile pid_t g_server = 0;
volatile pid_t g_checker = 0;

void OnAlarm(int) {
  static const char msg[] = "sdl_message_box: timed out\n";
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  if (g_checker > 0) kill(g_checker, SIGKILL);
  if (g_server > 0) kill(g_server, SIGKILL);
  _exit(1);
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A line drawn by FreeType: coverage 0-255, the pen starting at x 0 on the
// baseline at `ascent`.
struct Mask {
  int width = 0, height = 0;
  std::vector<unsigned char> coverage;
};

bool DialogFontFile(std::string* path, int* index) {
  if (FcInit() != FcTrue) return false;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("IPAPGothic:lang=ja"));
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return false;
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  const bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                  FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                  std::string(reinterpret_cast<const char*>(family)) == "IPAPGothic";
  if (ok) {
    *path = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(match, FC_INDEX, 0, index);
  }
  FcPatternDestroy(match);
  return ok;
}

std::u32string Utf32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

bool DrawLine(FT_Face face, const std::string& utf8, Mask* m) {
  const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
  const int descent = static_cast<int>(-face->size->metrics.descender >> 6);
  const std::u32string text = Utf32(utf8);
  int width = 0;
  for (char32_t c : text) {
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0) return false;
    width += static_cast<int>(face->glyph->advance.x >> 6);
  }
  m->width = width;
  m->height = ascent + descent;
  m->coverage.assign(std::size_t(m->width) * m->height, 0);
  int pen = 0;
  for (char32_t c : text) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) return false;
    const FT_GlyphSlot g = face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int x = pen + g->bitmap_left + int(col), y = ascent - g->bitmap_top + int(row);
        if (x < 0 || y < 0 || x >= m->width || y >= m->height) continue;
        m->coverage[std::size_t(y) * m->width + x] = g->bitmap.buffer[std::ptrdiff_t(row) * g->bitmap.pitch + col];
      }
    pen += static_cast<int>(g->advance.x >> 6);
  }
  return true;
}

// Grey levels of the root window (the mean of the channels).
struct Grey {
  int width = 0, height = 0;
  std::vector<unsigned char> v;
};

bool Screenshot(Display* d, Grey* out) {
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, root, &a)) return false;
  XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  out->width = a.width;
  out->height = a.height;
  out->v.resize(std::size_t(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned r = (p & image->red_mask) >> __builtin_ctzl(image->red_mask);
      const unsigned g = (p & image->green_mask) >> __builtin_ctzl(image->green_mask);
      const unsigned b = (p & image->blue_mask) >> __builtin_ctzl(image->blue_mask);
      out->v[std::size_t(y) * a.width + x] = static_cast<unsigned char>((r + g + b) / 3);
    }
  XDestroyImage(image);
  return true;
}

// The line in the screenshot, dark ink on a light ground: every pixel the
// font covers well is dark and every pixel it leaves (almost) bare is
// light; the anti-aliased edges in between may be either.
bool FindLine(const Grey& s, const Mask& m) {
  for (int y = 0; y + m.height <= s.height; ++y)
    for (int x = 0; x + m.width <= s.width; ++x) {
      bool ok = true;
      for (int j = 0; j < m.height && ok; ++j)
        for (int i = 0; i < m.width && ok; ++i) {
          const unsigned c = m.coverage[std::size_t(j) * m.width + i];
          const unsigned v = s.v[std::size_t(y + j) * s.width + x + i];
          if (c >= 192) ok = v < 96;
          else if (c <= 16) ok = v > 200;
        }
      if (ok) return true;
    }
  return false;
}

Window ShownWindow(Display* d) {
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 1) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void Close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// The second process: waits for the dialog, looks for its lines, says so
// on `done` and closes it.
int Check(int done) {
  std::string fontPath;
  int fontIndex = 0;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (!DialogFontFile(&fontPath, &fontIndex) || FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, fontPath.c_str(), fontIndex, &face) != 0 || FT_Set_Pixel_Sizes(face, 0, kTextPixels) != 0) {
    std::fprintf(stderr, "sdl_message_box: the dialog's font (IPAPGothic) is not there\n");
    return 1;
  }
  std::vector<Mask> lines(std::size(kLines));
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!DrawLine(face, kLines[i], &lines[i])) return 1;
  XSetErrorHandler(&IgnoreXError);
  Display* d = nullptr;
  while (!(d = XOpenDisplay(nullptr))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Window dialog = 0;
  while (!(dialog = ShownWindow(d))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The dialog draws once it is mapped: look again until its text shows.
  std::size_t found = 0;
  for (int attempt = 0; attempt < 100 && found < lines.size(); ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Grey s;
    if (!Screenshot(d, &s)) continue;
    found = 0;
    while (found < lines.size() && FindLine(s, lines[found])) ++found;
  }
  if (found < lines.size())
    std::fprintf(stderr, "sdl_message_box: the line '%s' is not in the dialog as written\n", kLines[found]);
  const char looked = 1;
  if (write(done, &looked, 1) != 1) return 1;
  Close(d, dialog);
  XCloseDisplay(d);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return found == lines.size() ? 0 : 1;
}

}  // namespace

int main() {
  signal(SIGALRM, OnAlarm);
  alarm(60);
  const int display = StartXvfb("800x600x24", false, &g_server);
  if (display < 0) {
    std::fprintf(stderr, "sdl_message_box: could not start Xvfb\n");
    if (g_server > 0) kill(g_server, SIGKILL);
    return 1;
  }
  const std::string name = ":" + std::to_string(display);
  setenv("DISPLAY", name.c_str(), 1);
  int done[2];
  if (pipe(done) != 0) return 1;
  const pid_t checker = fork();
  if (checker < 0) return 1;
  if (checker == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(done[0]);
    _exit(Check(done[1]));
  }
  g_checker = checker;
  close(done[1]);
  const std::string text = std::string(kLines[0]) + "\n" + kLines[1];
  const int chosen = MessageBoxA(nullptr, platform::Utf8ToCp932(text).c_str(), "", MB_OK);
  // The checker has looked before it closes the dialog: a call that
  // returned without it showed no dialog of ours.
  pollfd looked{done[0], POLLIN, 0};
  if (poll(&looked, 1, 0) != 1) {
    std::fprintf(stderr, "sdl_message_box: MessageBoxA returned before its dialog was looked at\n");
    kill(checker, SIGKILL);
  }
  int status = 0;
  waitpid(checker, &status, 0);
  g_checker = 0;
  int result = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  if (chosen != IDOK) {
    std::fprintf(stderr, "sdl_message_box: closing the dialog gave %d, not the default button\n", chosen);
    result = 1;
  }
  kill(g_server, SIGTERM);
  waitpid(g_server, nullptr, 0);
  if (result == 0) std::printf("sdl_message_box: the dialog shows its Japanese text as written\n");
  return result;
}
