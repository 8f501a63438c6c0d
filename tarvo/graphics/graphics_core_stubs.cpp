// Stand-ins for draw-target and input calls of the engine core that are not
// in the core yet; removed once the core provides them.
#include "tarvo/graphics/graphics_core_stubs.h"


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
