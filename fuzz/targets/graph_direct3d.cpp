// Pictures with alpha pictures loaded into graphs on the Direct3D path.
#include "fuzz/graph_target.h"

FUZZ_TARGET(graph_direct3d) {
  static const bool ready = (fuzz::StartGraphics(1), true);
  (void)ready;
  return fuzz::RunGraphLoad(data, size);
}
