// Do-nothing stand-ins for graphics topics not built yet (see
// graphics_hooks.h).
#include "tarvo/graphics/graphics_hooks.h"

#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/softrender/kernel_state.h"
