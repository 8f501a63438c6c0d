// The on-screen log: up to 80 lines of text drawn over the screen at flip
// time when shown. Its font is made on first use and again whenever the
// font system has deleted it.
#include "tarvo/core/screen_log.h"

#include <cstring>

#include "tarvo/core/subsystem_hooks.h"
#include "tarvo/core/system_state.h"

namespace {

struct ScreenLog {
  int initialised;
  int font;         // -1 when none
  int fontDeleted;  // set by the font system when it deletes the font
  int lineHeight;
  int tabWidth;
  int shown;
  char lines[kScreenLogLines][kScreenLogLineBytes];
};

ScreenLog g_screenLog{};

void EnsureFont() {
  ScreenLog& log = g_screenLog;
  if (!log.fontDeleted) return;
  log.font = CreateFontToHandle(nullptr, log.lineHeight, 4, 1, -1, -1, 0, -1, -1);
  log.fontDeleted = 0;
  if (log.font != -1) AttachFontDeleteNotice(log.font, &log.fontDeleted);
}

}  // namespace

int InitScreenLog() {
  if (GetDirectDrawObject() == nullptr || g_system.mainWindow == nullptr) return -1;
  ScreenLog& log = g_screenLog;
  if (log.initialised) return 0;
  log.lineHeight = 16;
  log.font = -1;
  log.fontDeleted = 1;
  log.tabWidth = 4;
  log.shown = 0;
  std::memset(log.lines, 0, sizeof(log.lines));
  log.initialised = 1;
  return 0;
}

int DrawScreenLog() {
  ScreenLog& log = g_screenLog;
  if (!log.initialised) return 0;
  EnsureFont();
  int height = 0;
  GetScreenDimensions(nullptr, &height);
  int count = height / log.lineHeight;
  if (count > kScreenLogLines) count = kScreenLogLines;
  for (int i = 0; i < count; ++i) {
    DrawTextWithHandle(0, i * log.lineHeight, log.lines[i], MakeScreenColor(255, 255, 255),
                       log.font, MakeScreenColor(0, 0, 0), 0);
  }
  return 0;
}

int IsScreenLogShown() { return g_screenLog.shown; }

void SetScreenLogShown(int shown) { g_screenLog.shown = shown != 0 ? 1 : 0; }

int SetScreenLogLine(int line, const char* text) {
  if (line < 0 || line >= kScreenLogLines) return -1;
  char* out = g_screenLog.lines[line];
  std::size_t n = text ? std::strlen(text) : 0;
  const std::size_t most = kScreenLogLineBytes - 1;
  if (n > most) n = most;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
  return 0;
}

void EndScreenLogFont() {
  ScreenLog& log = g_screenLog;
  if (log.font != -1 && !log.fontDeleted) DestroyFontHandle(log.font);
  log.font = -1;
  log.fontDeleted = 1;
}
