// Orvi's WAVE checks: a whole RIFF WAVE file in memory made into one sound
// buffer (chunk walk, the PCM format's fields, the data chunk's size).
#include "fuzz/fuzz_target.h"
#include "orvi/core/sound.h"
#include "platform/dsound.h"
#include "platform/testing.h"
#include "platform/win32.h"

FUZZ_TARGET(orvi_wave) {
  static const bool ready = [] {
    platform::testing::UseHeadless();
    CoInitialize(nullptr);
    OrviSound::Initialize();
    return true;
  }();
  (void)ready;
  IDirectSoundBuffer* buffer = nullptr;
  if (OrviSound::CreateBufferFromWave(data, static_cast<std::uint32_t>(size), false, &buffer)) {
    if (buffer == nullptr) fuzz::Fail("a WAVE file was taken without a buffer");
    buffer->Release();
  }
  return 0;
}
