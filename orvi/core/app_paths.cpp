// The program directory: where files are read from and the log is written.
// The file system makes it current before every open.
#include <cstdio>

#include "orvi/core/app.h"
#include "platform/win32.h"

namespace {

char g_programDirectory[260];

}  // namespace

void OrviApp::SetProgramDirectory(const char* directory) {
  std::snprintf(g_programDirectory, sizeof g_programDirectory, "%s", directory ? directory : "");
}

const char* OrviApp::GetProgramDirectory() { return g_programDirectory; }

void OrviApp::RestoreCurrentDirectory() {
  if (g_programDirectory[0] != 0) SetCurrentDirectoryA(g_programDirectory);
}
