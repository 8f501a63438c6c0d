// The engine-wide lock (see engine.h for Enter/Leave). Ending the engine
// destroys it; it must not be in use by other threads then.
#pragma once

#include "tarvo/core/engine.h"

inline constexpr int kApiLockQueueSize = 4096;

void DestroyApiLock();

struct ApiLockInfo {
  int created;
  int depth;
  int locked;
  int count;  // threads waiting
};
ApiLockInfo GetApiLockInfo();
