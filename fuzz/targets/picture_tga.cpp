// TGA pictures: colour-mapped, true-colour and grey, plain and RLE.
#include "fuzz/picture_target.h"

FUZZ_TARGET(picture_tga) { return fuzz::RunPictureLoader(LoadTgaPicture, data, size); }
