// Pixel conversion between colour formats, DXT decoding, copies, scaling,
// mip averaging and turning of base images.
#pragma once

#include "tarvo/image/basic_image.h"

// Decodes DXT1-5 data in place into ARGB8 (pitch width x 4); plain data is
// left alone. 0, or -1 when memory runs out.
int DecodeDxtBasicImage(BasicImage* image);
