// Orvi LZSS blocks: the header's size against what the stream can make, and
// the decoder, directly and through the file system's in-place decoding.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "orvi/core/file_system.h"
#include "orvi/core/lzss.h"
#include "orvi/core/memory.h"

FUZZ_TARGET(orvi_lzss) {
  const int decoded = OrviLzss::GetDecodedSize(data, size);
  if (decoded >= 0) {
    if (static_cast<std::uint64_t>(decoded) > (size + 1) * OrviLzss::kMaxExpansion)
      fuzz::Fail("a decoded size beyond what the stream can make was taken");
    std::vector<unsigned char> out(static_cast<std::size_t>(decoded) + 1, 0xCD);
    OrviLzss::Decode(data, size, out.data(), static_cast<std::size_t>(decoded));
    if (out[static_cast<std::size_t>(decoded)] != 0xCD) fuzz::Fail("the decoder wrote past its buffer");
  }
  void* block = OrviMemory::Alloc(size);
  if (size > 0) std::memcpy(block, data, size);
  unsigned blockSize = static_cast<unsigned>(size);
  OrviFileSystem::DecodeIfCompressed(&block, &blockSize);
  OrviMemory::Free(block);
  return 0;
}
