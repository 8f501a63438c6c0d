// The engine log: "Log.txt" in the start-up directory, recreated at each
// start. Every write opens, appends and closes the file, so the log survives
// a crash; each line starts with the milliseconds since the log started and
// the current indentation.
#include "tarvo/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cp932.h"
#include "tarvo/core/engine_platform.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"

namespace {

constexpr int kFormatBufferSize = 1024;
constexpr int kStackTextLimit = 255;

bool IsLead(unsigned char c) { return EngineIsDoubleByteLead(c, g_system.charSet); }

// Cuts a double-byte character that truncation split in two.
void DropSplitCharacter(char* text) {
  std::size_t i = 0;
  while (text[i] != '\0') {
    if (IsLead(static_cast<unsigned char>(text[i]))) {
      if (text[i + 1] == '\0') {
        text[i] = '\0';
        return;
      }
      i += 2;
    } else {
      ++i;
    }
  }
}

// Every LF not preceded by CR becomes CR LF; from the first CR LF met on, the
// rest is copied as it stands. `out` holds at least 2 * strlen(text) + 1.
void ExpandLineEnds(const char* text, char* out) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (text[i] != '\0') {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsLead(c) && text[i + 1] != '\0') {
      out[o++] = text[i++];
      out[o++] = text[i++];
      continue;
    }
    if (c == '\n') {
      if (i > 0 && text[i - 1] == '\r') {
        std::strcpy(out + o, text + i);
        return;
      }
      out[o++] = '\r';
    }
    out[o++] = text[i++];
  }
  out[o] = '\0';
}

// True when the path text ends with a backslash that is not the second byte
// of a double-byte character.
bool EndsWithBackslash(const char* path) {
  bool last = false;
  for (std::size_t i = 0; path[i] != '\0';) {
    if (IsLead(static_cast<unsigned char>(path[i])) && path[i + 1] != '\0') {
      last = false;
      i += 2;
    } else {
      last = path[i] == '\\';
      ++i;
    }
  }
  return last;
}

void WriteOutput(const char* output) {
  SystemState& s = g_system;
  if (s.logOff != 0 || s.logDirectory[0] == '\0') return;
  std::string path(s.logDirectory, strnlen(s.logDirectory, sizeof(s.logDirectory)));
  if (!EndsWithBackslash(path.c_str())) path += '\\';
  path.append(s.logFileName, strnlen(s.logFileName, sizeof(s.logFileName)));
  EngineLogFile file(path.c_str());
  auto put = [&file](const char* piece) {
    file.Append(piece);
    EngineDebugOutput(piece);
  };
  if (s.logLineOpen == 0) {
    if (s.logNoTimeStamp == 0) {
      char stamp[32];
      std::snprintf(stamp, sizeof(stamp), "%d:", static_cast<int>(EngineTimeMs() - s.logStartMs));
      put(stamp);
    }
    if (s.logIndent > 0) put(std::string(static_cast<std::size_t>(s.logIndent), '\t').c_str());
  }
  put(output);
  const std::size_t len = std::strlen(output);
  s.logLineOpen = (len > 0 && output[len - 1] == '\n') ? 0 : 1;
}

}  // namespace

int StartLog() {
  SystemState& s = g_system;
  if (s.logOff != 0) return 0;
  std::snprintf(s.logFileName, sizeof(s.logFileName), "%s", "Log.txt");
  EngineDeleteFile(s.logFileName);
  EngineCreateNewFile(s.logFileName);
  s.logIndent = 0;
  s.logLineOpen = 0;
  s.logStartMs = EngineTimeMs();
  return 0;
}

int WriteLog(const char* text) {
  if (text == nullptr) text = "";
  const std::size_t len = std::strlen(text);
  char local[kStackTextLimit * 2 + 1];
  char* output = local;
  if (len > static_cast<std::size_t>(kStackTextLimit)) {
    output = static_cast<char*>(AllocMemory(static_cast<int>(len * 2 + 1), nullptr, -1));
    if (output == nullptr) return -1;
  }
  ExpandLineEnds(text, output);
  WriteOutput(output);
  if (output != local) FreeMemory(output);
  return -1;
}

int WriteLogText(const char* text) { return WriteLog(text); }

int WriteLogFormat(const char* format, ...) {
  char text[kFormatBufferSize + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, kFormatBufferSize, format, args);
  va_end(args);
  if (n >= kFormatBufferSize) DropSplitCharacter(text);
  std::strcat(text, "\n");
  return WriteLog(text);
}

int IndentLog() {
  ++g_system.logIndent;
  return 0;
}

int UnindentLog() {
  if (g_system.logIndent > 0) --g_system.logIndent;
  return 0;
}

int LogNetworkError(const char* format, ...) {
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n >= kFormatBufferSize) DropSplitCharacter(text);
  int error = 0;
  if (g_system.ws2_32.pWSAGetLastError != nullptr) {
    error = static_cast<int>(g_system.ws2_32.pWSAGetLastError());
  }
  return WriteLogFormat(SJIS("ネットワークログ。%s[%d]"), text, error);
}
