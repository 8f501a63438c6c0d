// Instantiations of the blit variants: stretch path, 32-bit pixels.
#include "tarvo/softrender/blit_loops.h"

void RunBlitStretch32(const BlitChoice& c, const BlitJob& j) {
  DispatchBlit<BlitPathStretch, MemImgKind32>(c, [&]<class V>() { BlitStretchRows<V>(j); });
}
