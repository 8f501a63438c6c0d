// The decoder library "Wavrel.dll" from memory: Ogg Vorbis through
// libvorbisfile and PCM WAVE, decoded whole into a sound buffer.
#include "fuzz/fuzz_target.h"
#include "platform/dsound.h"
#include "platform/testing.h"
#include "platform/wavrel.h"

namespace {

IDirectSound* g_sound = nullptr;

void SetUp() {
  static const bool ready = [] {
    platform::testing::UseHeadless();
    IDirectSound8* sound8 = nullptr;
    if (DirectSoundCreate8(nullptr, &sound8, nullptr) != DS_OK ||
        sound8->QueryInterface(IID_IDirectSound, reinterpret_cast<void**>(&g_sound)) != S_OK)
      fuzz::Fail("no DirectSound");
    if (Wavrel_Initialize(0, &g_sound, 0, 0) != 1) fuzz::Fail("Wavrel_Initialize refused");
    return true;
  }();
  (void)ready;
}

}  // namespace

FUZZ_TARGET(wavrel) {
  SetUp();
  WavrelInstance* instance = Wavrel_CreateInstanceFromMemory(data, static_cast<DWORD>(size), 0);
  if (instance != nullptr) {
    instance->SetVolume(50);
    instance->Release();
  }
  return 0;
}
