// A packed member's stream on its own: the 9-byte header (decoded size,
// stored size, escape byte) and the codes, into a buffer of the decoded
// size when the stream could make that many bytes.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tarvo/core/archive.h"

FUZZ_TARGET(tva_packed) {
  const int decoded = DecompressArchiveDataChecked(data, size, nullptr, 0);
  if (decoded < 0) return 0;
  // The target's own bound; the engine's is checked by tva_memory.
  if (static_cast<std::size_t>(decoded) > size * 8200 + 64) return 0;
  std::vector<unsigned char> out(static_cast<std::size_t>(decoded) + 1, 0xCD);
  const int made = DecompressArchiveDataChecked(data, size, out.data(), static_cast<std::size_t>(decoded));
  if (made >= 0 && made != decoded) fuzz::Fail("the stream made another size than its header says");
  if (out[static_cast<std::size_t>(decoded)] != 0xCD) fuzz::Fail("the decoder wrote past its buffer");
  return 0;
}
