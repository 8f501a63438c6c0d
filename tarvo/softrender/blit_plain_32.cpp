// Instantiations of the blit variants: plain path, 32-bit pixels.
#include "tarvo/softrender/blit_loops.h"

void RunBlitPlain32(const BlitChoice& c, const BlitJob& j) {
  DispatchBlit<BlitPathPlain, MemImgKind32>(c, [&]<class V>() { BlitPlainRows<V>(j); });
}
