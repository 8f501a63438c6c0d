// Test driver: what the last effect compile on this thread read of its text.
#pragma once

#include <cstdint>

namespace platform::testing {

// The bytes of text the compile's readings passed over, a function's text
// read again for each shader and call included.
std::uint64_t LastEffectBytesLexed();

}  // namespace platform::testing
