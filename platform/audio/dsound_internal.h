// What the COM class table and the test driver reach of DirectSound.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/testing.h"
#include "platform/win32_types.h"

namespace platform::audio {

// The class factory: an object that still needs Initialize.
HRESULT CreateDirectSoundObject(REFIID iid, void** out);

// What GetCaps reports (test driver).
void SetDeviceCaps(DWORD flags, DWORD minRate, DWORD maxRate);
// Back to the usual caps, and no more refusals.
void ResetDeviceCaps();
// The next `count` secondary buffers whose flags include all of `withFlags`
// cannot be made (DSERR_OUTOFMEMORY).
void RefuseBuffers(int count, DWORD withFlags);
// The log of buffer starts (test driver): off until started; taking it
// empties it.
void StartSoundStartLog();
void StopSoundStartLog();
std::vector<testing::SoundStart> TakeSoundStarts();

}  // namespace platform::audio
