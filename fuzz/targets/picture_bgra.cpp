// Raw "BGRA" pictures: the channel bits word and the pixels.
#include "fuzz/picture_target.h"

FUZZ_TARGET(picture_bgra) { return fuzz::RunPictureLoader(LoadBgraPicture, data, size); }
