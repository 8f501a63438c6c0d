// PNG pictures through libpng: every colour type, depth and transparency.
#include "fuzz/picture_target.h"

FUZZ_TARGET(picture_png) { return fuzz::RunPictureLoader(LoadPngPicture, data, size); }
