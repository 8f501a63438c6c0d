// The conversions behind the ACM streams, one object per open stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/msacm.h"

namespace platform::audio {

class AcmCodec {
 public:
  virtual ~AcmCodec() = default;
  // Converts from `src` (n bytes; only whole source blocks when
  // `wholeBlocks`) into at most `capacity` bytes of `dst`. Reports the
  // source bytes used and the destination bytes made. `last`: the source
  // ends with these bytes, so nothing is held back for what may follow.
  virtual void Convert(const BYTE* src, DWORD n, BYTE* dst, DWORD capacity, bool wholeBlocks, bool last,
                       DWORD* used, DWORD* made) = 0;
  // Output bytes for `input` source bytes, and the other way round.
  virtual DWORD OutputFor(DWORD input) const = 0;
  virtual DWORD InputFor(DWORD output) const = 0;
  // Forgets what it held, as a fresh stream.
  virtual void Reset() = 0;
};

// A copy of a format with its extra bytes (cbSize after the 18).
std::vector<BYTE> CopyFormat(const WAVEFORMATEX* format);

// The PCM format the source converts to naturally: its channels and rate,
// 16 bits for compressed sources, the same format for PCM. False when no
// codec takes the source.
bool SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX* out);

// A codec from `source` to `destination` (PCM), or null when none does it.
std::unique_ptr<AcmCodec> MakeAcmCodec(const std::vector<BYTE>& source,
                                       const WAVEFORMATEX& destination);

}  // namespace platform::audio
