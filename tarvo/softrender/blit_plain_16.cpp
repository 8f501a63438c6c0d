// Instantiations of the blit variants: plain path, RGB565 pixels.
#include "tarvo/softrender/blit_loops.h"

void RunBlitPlain16(const BlitChoice& c, const BlitJob& j) {
  DispatchBlit<BlitPathPlain, MemImgKind16>(c, [&]<class V>() { BlitPlainRows<V>(j); });
}
