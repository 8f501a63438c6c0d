// SDL2 audio output. A machine without a sound device still gets an output:
// when the usual drivers cannot open one, SDL's "dummy" driver consumes the
// sound at the real rate, so nothing above ever fails for lack of a card.
// SDL_AUDIODRIVER chooses a driver as usual (the "disk" driver writes the
// raw samples to a file). ALSA's own error lines (a machine without a card
// gets several at every start) go to the debugger output, which
// GAMES_DEBUG_OUTPUT=1 shows.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "backend/audio_output.h"
#include "platform/win32.h"

namespace platform::backend {
namespace {

SDL_AudioDeviceID g_device = 0;
AudioPull g_pull = nullptr;
char g_name[128] = "";

void Callback(void*, Uint8* stream, int len) {
  g_pull(reinterpret_cast<std::int16_t*>(stream), len / 4);
}

// The shape of ALSA's error handler (alsa/error.h).
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);

void OnAlsaError(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char message[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  char text[768];
  std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) %s%s%s\n", file ? file : "", line, function ? function : "",
                message, err ? ": " : "", err ? std::strerror(err < 0 ? -err : err) : "");
  OutputDebugStringA(text);
}

// SDL loads ALSA by name when it tries it; the handler is set in that same
// library first (kept loaded for the process's life). Without ALSA there is
// nothing to quiet.
void RouteAlsaErrors() {
  static bool routed = false;
  if (routed) return;
  routed = true;
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;
  using SetHandler = int (*)(AlsaErrorHandler);
  auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set) set(&OnAlsaError);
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
  RouteAlsaErrors();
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
