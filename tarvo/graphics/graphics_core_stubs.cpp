// Stand-ins for draw-target and input calls of the engine core that are not
// in the core yet; removed once the core provides them.
#include "tarvo/graphics/graphics_core_stubs.h"

#include "tarvo/graphics/screen_mode.h"

int SetDrawTarget(int) { return 0; }
int GetDrawTarget() { return -2; }
unsigned MakeScreenColor(int red, int green, int blue) {
  if (GetScreenDepthBits() == 16)
    return (static_cast<unsigned>(red & 0xF8) << 8) | (static_cast<unsigned>(green & 0xFC) << 3) |
           (static_cast<unsigned>(blue & 255) >> 3);
  return (static_cast<unsigned>(red & 255) << 16) | (static_cast<unsigned>(green & 255) << 8) |
         static_cast<unsigned>(blue & 255);
}
int StartDirectInput() { return 0; }
int EndDirectInput() { return 0; }
int IsVSyncWaitEnabled() { return 1; }

#include <cstdlib>

#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"

int ApplyWindowStyle() { return 0; }
int PumpMessagesUnlocked() { return 0; }
void WaitWhileInactive() {}
void ExitOnFatalError(const char* text) {
  WriteLog(text);
  WriteLog("\n");
  std::exit(-1);
}
