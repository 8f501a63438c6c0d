// The test driver's sound controls.
#include "audio/dsound_internal.h"
#include "audio/mixer.h"
#include "backend/audio_output.h"
#include "platform/testing.h"

namespace platform::testing {

void StartAudioCapture() {
  audio::EnsureOutput();
  audio::CatchUp();  // what played before is not captured
  backend::headless::StartAudioCapture();
}

std::vector<std::int16_t> TakeCapturedAudio() {
  audio::CatchUp();
  return backend::headless::TakeCapturedAudio();
}

void StopAudioCapture() { backend::headless::StopAudioCapture(); }

void SetSoundDeviceCaps(DWORD flags, DWORD minRate, DWORD maxRate) {
  audio::SetDeviceCaps(flags, minRate, maxRate);
}

void ResetSoundDevice() { audio::ResetDeviceCaps(); }

void RefuseSoundBuffers(int count, DWORD withFlags) { audio::RefuseBuffers(count, withFlags); }

}  // namespace platform::testing
