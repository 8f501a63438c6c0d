// The HTML log. The file is written as the engine's text-mode stream would
// write it: every "\n" becomes CR LF. It goes through the platform's file
// calls, so its name is a Windows-shaped path like every other.
#include "orvi/core/log.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "orvi/core/console.h"
#include "orvi/core/lock.h"
#include "orvi/core/memory.h"
#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

// The one shared log record: file stays INVALID_HANDLE_VALUE while no log is open, and every
// print, IsOpen and Open test exactly that value.
struct LogState {
  char fileName[260] = {};
  bool console = false;
  HANDLE file = INVALID_HANDLE_VALUE;
};

// A function-local static, so the record is built on first use and does not depend on the start-up
// order of other translation units.
LogState& State() {
  static LogState state;
  return state;
}

// Loops because WriteFile may write fewer bytes than asked: if 5 bytes are asked and 3 written,
// the next round writes the remaining 2 from text + 3.
void WriteRaw(HANDLE file, const char* text, std::size_t size) {
  while (size > 0) {
    // WriteFile takes a DWORD count, so a large buffer goes in pieces of at most 0x40000000 bytes.
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(file, text, chunk, &done, nullptr) || done == 0) return;  // not reported
    text += done;
    size -= done;
  }
}

// Writes the text with every "\n" as CR LF; written at once, so nothing is
// left to flush.
void WriteText(HANDLE file, const char* text, std::size_t size) {
  std::string out;
  // Leaves room for one CR per 16 bytes before the string grows: 160 bytes of text reserve 170.
  out.reserve(size + size / 16);
  for (std::size_t i = 0; i < size; ++i) {
    // The CR goes in front of each LF, so "a\nb" becomes "a\r\nb", and a text that already holds
    // "\r\n" gets "\r\r\n".
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  WriteRaw(file, out.data(), out.size());
}

void WriteText(HANDLE file, const std::string& text) {
  WriteText(file, text.data(), text.size());
}

// Formats into a 512-byte stack buffer first and allocates only when the result is longer.
// vsnprintf consumes its va_list, so the first pass uses a copy and the second the original. A
// 600-character result gives n = 600, a 601-byte string for the terminator, then a resize to 600.
// An encoding error (n < 0) gives an empty string.
std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The HTML pair wrapped around the text in the file; the console gets the same text without the
// markup.
struct Style {
  const char* open;
  const char* close;
  int consoleColor;  // -1: the console colours stay as they are
};

// The title banner is a full-width table with white bold text on a black background.
const Style kTitle = {
    "<TABLE width=\"100%\" bgcolor=\"#000000\">\n  <TBODY>\n    <TR>\n      <TD align=\"center\">\n"
    "        <B>\n          <FONT color=\"WHITE\">",
    "</FONT>\n        </B>\n      </TD>\n    </TR>\n  </TBODY>\n</TABLE>\n", 0x70};
const Style kBlue = {"<B><FONT color=\"BLUE\">", "</FONT></B>", 0x17};
const Style kRed = {"<B><FONT color=\"RED\">", "</FONT></B>", 0x47};
const Style kGreen = {"<B><FONT color=\"GREEN\">", "</FONT></B>", 0x27};
const Style kBold = {"<B>", "</B>", -1};
const Style kPlain = {"", "", -1};

// Tests the handle before taking the lock, to skip locking while the log is closed. It tests again
// under the lock because a Close on another thread may have closed the file in between. The text
// is formatted once, then written twice: wrapped in the style's tags to the file, and plain to the
// console.
void PrintStyled(const Style& style, const char* format, va_list args) {
  LogState& s = State();
  if (s.file == INVALID_HANDLE_VALUE) return;
  CLockScope scope(OrviLog::Lock());
  if (s.file == INVALID_HANDLE_VALUE) return;
  std::string text = FormatV(format, args);
  WriteText(s.file, style.open + text + style.close);
  if (OrviConsole::IsOpen()) {
    // The console colour changes only for styles with a colour, and it is set back once the text
    // is printed.
    if (style.consoleColor >= 0) OrviConsole::SetColor(static_cast<unsigned short>(style.consoleColor));
    // The formatted text goes in as an argument, so a '%' produced by the arguments is not read as
    // a format a second time.
    OrviConsole::Print("%s", text.c_str());
    if (style.consoleColor >= 0) OrviConsole::SetColor(7);
  }
}

}  // namespace

// The lock is shared with the memory code. It is recursive, so a log print made while the same
// thread holds it for memory work does not block.
CLock& OrviLog::Lock() { return OrviMemory::Lock(); }

void OrviLog::SetFileName(const char* name) {
  LogState& s = State();
  // Longer names are cut at 259 characters. A null name gives an empty one, and Open then refuses.
  std::snprintf(s.fileName, sizeof s.fileName, "%s", name ? name : "");
}

const char* OrviLog::GetFileName() { return State().fileName; }

void OrviLog::EnableConsole(bool on) { State().console = on; }

bool OrviLog::IsOpen() { return State().file != INVALID_HANDLE_VALUE; }

bool OrviLog::Open(const char* title) {
  LogState& s = State();
  // A second Open while the file is open fails and leaves the first file in place.
  if (s.file != INVALID_HANDLE_VALUE || s.fileName[0] == 0) return false;
  // Replaced at each start.
  HANDLE file = CreateFileA(s.fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The handle is stored under the lock, so a print that already holds the lock never sees it
  // change midway.
  CLockScope scope(Lock());
  s.file = file;
  // These are converted to the code page once, on the first Open, and are reused by later ones.
  static const std::string header = platform::Utf8ToCp932(
      "<HTML>\n<HEAD>\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\n"
      "<TITLE>");
  static const std::string headerRest = platform::Utf8ToCp932(
      "</TITLE>\n<STYLE type=\"text/css\">\n<!--\nBODY{\n  font-size : 12px;\n"
      "  font-family : \"ＭＳ ゴシック\";\n}\n-->\n</STYLE>\n</HEAD>\n"
      "<BODY bgcolor=\"#ffffff\" text=\"#000000\" link=\"#444444\" vlink=\"#444444\" "
      "alink=\"#444444\">\n");
  WriteText(file, header);
  // The title is written as given, with no conversion or HTML escaping.
  WriteText(file, title ? title : "", title ? std::strlen(title) : 0);
  WriteText(file, headerRest);
  // The console opens only when the switch is on, but Close always calls OrviConsole::Close.
  if (s.console) OrviConsole::Open();
  return true;
}

void OrviLog::Close() {
  LogState& s = State();
  CLockScope scope(Lock());
  if (s.file != INVALID_HANDLE_VALUE) {
    // The trailer is written before the handle is closed and reset, so nothing can be written
    // after it.
    WriteText(s.file, std::string("</BODY>\n</HTML>\n"));
    CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
  }
  OrviConsole::Close();
}

// Each public print checks IsOpen before touching its arguments, and PrintStyled checks again
// under the lock.
#define ORVI_LOG_PRINT(name, style)          \
  void OrviLog::name(const char* format, ...) { \
    if (!OrviLog::IsOpen()) return;          \
    va_list args;                            \
    va_start(args, format);                  \
    PrintStyled(style, format, args);        \
    va_end(args);                            \
  }
ORVI_LOG_PRINT(PrintTitle, kTitle)
ORVI_LOG_PRINT(PrintBlue, kBlue)
ORVI_LOG_PRINT(PrintRed, kRed)
ORVI_LOG_PRINT(PrintGreen, kGreen)
ORVI_LOG_PRINT(PrintBold, kBold)
ORVI_LOG_PRINT(Print, kPlain)
#undef ORVI_LOG_PRINT

void OrviLog::PrintLineBreak() {
  LogState& s = State();
  if (s.file == INVALID_HANDLE_VALUE) return;
  CLockScope scope(Lock());
  // Same double check as PrintStyled, for a file closed while waiting for the lock.
  if (s.file == INVALID_HANDLE_VALUE) return;
  WriteText(s.file, "<BR>\n", 5);
  if (OrviConsole::IsOpen()) OrviConsole::Print("\n");
}
