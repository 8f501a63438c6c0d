// Instantiations of the blit variants: stretch path, RGB565 pixels.
#include "tarvo/softrender/blit_loops.h"

void RunBlitStretch16(const BlitChoice& c, const BlitJob& j) {
  DispatchBlit<BlitPathStretch, MemImgKind16>(c, [&]<class V>() { BlitStretchRows<V>(j); });
}
