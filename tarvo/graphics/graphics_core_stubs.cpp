// Stand-ins for draw-target and input calls of the engine core that are not
// in the core yet; removed once the core provides them.
#include "tarvo/graphics/graphics_core_stubs.h"
