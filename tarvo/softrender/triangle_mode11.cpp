// Instantiations of the triangle variants of blend mode 11 (textured, every
// source kind and format, and the flat fill).
#include "tarvo/softrender/triangle_loops.h"

TARVO_TRIANGLE_MODE(11)
