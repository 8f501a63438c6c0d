// BMP pictures: every header form, palettes, bit fields and RLE.
#include "fuzz/picture_target.h"

FUZZ_TARGET(picture_bmp) { return fuzz::RunPictureLoader(LoadBmpPicture, data, size); }
