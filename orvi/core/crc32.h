// The common CRC-32 (reflected polynomial 0xEDB88320, start 0xFFFFFFFF,
// final complement): the key of pack entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvi {

std::uint32_t Crc32(const void* data, std::size_t size);

}  // namespace orvi
