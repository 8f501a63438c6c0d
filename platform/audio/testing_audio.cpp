// The test driver's sound controls.
#include "audio/dsound_internal.h"
#include "audio/midi_synth.h"
#include "audio/mixer.h"
#include "backend/audio_output.h"
#include "platform/testing.h"

namespace platform::testing {

void StartAudioCapture() {
  audio::EnsureOutput();
  audio::CatchUp();  // what played before is not captured
  backend::headless::StartAudioCapture();
}

// Catches the mixer up before taking the samples, so the capture holds what was due up to this
// call.
std::vector<std::int16_t> TakeCapturedAudio() {
  audio::CatchUp();
  return backend::headless::TakeCapturedAudio();
}

void StopAudioCapture() { backend::headless::StopAudioCapture(); }

bool WaitForMidiSoundFont() { return audio::WaitForSoundFont(); }

void SetSoundDeviceCaps(DWORD flags, DWORD minRate, DWORD maxRate) {
  audio::SetDeviceCaps(flags, minRate, maxRate);
}

void ResetSoundDevice() { audio::ResetDeviceCaps(); }

void RefuseSoundBuffers(int count, DWORD withFlags) { audio::RefuseBuffers(count, withFlags); }

void StartSoundStartLog() { audio::StartSoundStartLog(); }

std::vector<SoundStart> TakeSoundStarts() { return audio::TakeSoundStarts(); }

// Any starts still in the log are taken and thrown away before logging stops, so a later log
// begins empty.
void StopSoundStartLog() {
  audio::TakeSoundStarts();
  audio::StopSoundStartLog();
}

// 64-bit FNV-1a over the bytes in order: each byte is XORed into the hash, which is then
// multiplied by the FNV prime. A count of zero returns the offset basis unchanged.
std::uint64_t SoundSampleHash(const void* bytes, std::size_t count) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace platform::testing
