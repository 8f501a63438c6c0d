// Instantiations of the blit variants: runs path, RGB565 pixels.
#include "tarvo/softrender/blit_loops.h"

void RunBlitRuns16(const BlitChoice& c, const BlitJob& j) {
  DispatchBlit<BlitPathRun, MemImgKind16>(c, [&]<class V>() { BlitRunRows<V>(j); });
}
