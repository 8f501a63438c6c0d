// JPEG pictures through libjpeg: grey, colour and CMYK.
#include "fuzz/picture_target.h"

FUZZ_TARGET(picture_jpeg) { return fuzz::RunPictureLoader(LoadJpegPicture, data, size); }
