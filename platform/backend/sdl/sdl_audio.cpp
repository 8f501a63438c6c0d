// SDL2 audio output. A machine without a sound device still gets an output:
// when the usual drivers cannot open one, SDL's "dummy" driver consumes the
// sound at the real rate, so nothing above ever fails for lack of a card.
// SDL_AUDIODRIVER chooses a driver as usual (the "disk" driver writes the
// raw samples to a file).
#include <SDL.h>

#include <cstdio>

#include "backend/audio_output.h"

namespace platform::backend {
namespace {

SDL_AudioDeviceID g_device = 0;
AudioPull g_pull = nullptr;
char g_name[128] = "";

void Callback(void*, Uint8* stream, int len) {
  g_pull(reinterpret_cast<std::int16_t*>(stream), len / 4);
}

bool OpenOn(int rate) {
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &Callback;
  g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  return g_device != 0;
}

bool Open(int rate, AudioPull pull) {
  if (g_device) return true;
  g_pull = pull;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || !OpenOn(rate)) {
    std::fprintf(stderr, "platform: no sound device (SDL: %s); sound goes to the dummy driver\n",
                 SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_AudioInit("dummy") != 0 || !OpenOn(rate)) {
      SDL_AudioQuit();
      return false;
    }
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  std::snprintf(g_name, sizeof g_name, "SDL %s", driver ? driver : "audio");
  SDL_PauseAudioDevice(g_device, 0);
  return true;
}

void Close() {
  if (!g_device) return;
  SDL_CloseAudioDevice(g_device);
  g_device = 0;
  if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  else SDL_AudioQuit();
}

void Deliver(const std::int16_t*, int) {}
const char* DeviceName() { return g_name; }

const AudioOutput kSdl = {"sdl", false, &Open, &Close, &Deliver, &DeviceName};

}  // namespace

const AudioOutput& SdlAudioOutput() { return kSdl; }

}  // namespace platform::backend
