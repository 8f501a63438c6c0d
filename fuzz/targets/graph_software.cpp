// Pictures with alpha pictures loaded into graphs on the software path.
#include "fuzz/graph_target.h"

FUZZ_TARGET(graph_software) {
  static const bool ready = (fuzz::StartGraphics(0), true);
  (void)ready;
  return fuzz::RunGraphLoad(data, size);
}
