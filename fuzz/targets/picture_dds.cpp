// DDS pictures: DXT blocks, bit masks and mip levels.
#include "fuzz/picture_target.h"

FUZZ_TARGET(picture_dds) { return fuzz::RunPictureLoader(LoadDdsPicture, data, size); }
