// Shared by the TVA targets. Inputs are archives before scrambling (so a
// mutation changes the field it hits); the target scrambles them with the
// default key, as the packer does, before the engine sees them. The names
// looked up are those of the seed archives.
#pragma once

#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tarvo/core/archive.h"

namespace fuzz {

// Plain, Shift_JIS and nested names; "\x83\x5C" is a double-byte character
// whose second byte is a backslash.
inline const char* const kArchiveNames[] = {
    "A.PNG", "README.TXT", "SUB\\B.BIN", "sub/deep/c", "\\SUB\\DEEP\\C", "\x83\x5C.TXT", "SUB", "..\\A.PNG",
};

inline std::vector<unsigned char> ScrambledArchive(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> image(data, data + size);
  unsigned char key[kArchiveKeySize];
  BuildArchiveKey(nullptr, key);
  if (!image.empty()) ScrambleArchiveBytes(static_cast<int>(image.size()), image.data(), 0, key);
  return image;
}

}  // namespace fuzz
