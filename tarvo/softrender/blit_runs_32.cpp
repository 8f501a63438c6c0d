// Instantiations of the blit variants: runs path, 32-bit pixels.
#include "tarvo/softrender/blit_loops.h"

void RunBlitRuns32(const BlitChoice& c, const BlitJob& j) {
  DispatchBlit<BlitPathRun, MemImgKind32>(c, [&]<class V>() { BlitRunRows<V>(j); });
}
