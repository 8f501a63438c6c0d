// The console over a file descriptor with ANSI colours.
#include "orvi/core/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The console's one record, in a function-local static so it exists at first use; target is the
// descriptor the next Open takes, fd the one in use while open.
struct ConsoleState {
  bool open = false;
  int fd = -1;
  int target = STDERR_FILENO;
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

// Loops because write may take fewer bytes than asked; an error or a zero-byte write ends it
// silently with the rest unwritten.
void WriteAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;  // console failures are not reported
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Console colour bits are blue 1, green 2, red 4; ANSI colours red 1,
// green 2, blue 4.
int AnsiColor(unsigned nibble) {
  // Example: nibble 6 (green and red) gives 2 | 1 = 3, ANSI yellow; nibble 1 (blue) gives 4.
  return ((nibble & 4) ? 1 : 0) | ((nibble & 2) ? 2 : 0) | ((nibble & 1) ? 4 : 0);
}

}  // namespace

void OrviConsole::Open() {
  ConsoleState& s = State();
  if (s.open) return;
  // fd is copied from target only here, so a SetOutputDescriptor after Open takes effect at the
  // next Open following a Close.
  s.fd = s.target;
  s.open = s.fd >= 0;
}

void OrviConsole::Close() {
  ConsoleState& s = State();
  if (!s.open) return;
  s.open = false;
  // The descriptor is not closed: the console only borrows it.
  s.fd = -1;
}

bool OrviConsole::IsOpen() { return State().open; }

void OrviConsole::SetOutputDescriptor(int fd) { State().target = fd; }

void OrviConsole::Print(const char* format, ...) {
  ConsoleState& s = State();
  if (!s.open) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  WriteAll(s.fd, text, std::strlen(text));
}

void OrviConsole::SetColor(unsigned short attributes) {
  ConsoleState& s = State();
  if (!s.open) return;
  char escape[32];
  // Attribute 7, grey on black, resets the terminal instead. Example: 0x1E gives foreground 14, so
  // 30 + 3 with ";1" for bit 8, and background 1, so 44: ESC[33;44;1m.
  if (attributes == 7) {
    std::snprintf(escape, sizeof escape, "\x1b[0m");
  } else {
    unsigned fg = attributes & 0x0F;
    unsigned bg = (attributes >> 4) & 0x0F;
    std::snprintf(escape, sizeof escape, "\x1b[%d;%d%sm", 30 + AnsiColor(fg),
                  40 + AnsiColor(bg), (fg & 8) ? ";1" : "");
  }
  WriteAll(s.fd, escape, std::strlen(escape));
}
