// Shared between the archive sources; not part of the engine's interface.
#pragma once

#include <cstdint>

#include "tarvo/core/archive.h"

int ParseArchiveHeader(ArchiveRecord* archive, const unsigned char* bytes, std::uint32_t available,
                       std::uint32_t size);
int ChooseArchiveKey(ArchiveRecord* archive, const unsigned char* first8, const char* keyString);
