// Where the mixed sound finally goes: a small table per backend, like the
// window backends. Nothing here is seen by engine code.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::backend {

// Fills `frames` frames of interleaved 16-bit stereo.
using AudioPull = void (*)(std::int16_t* out, int frames);

struct AudioOutput {
  const char* name;
  // True: nothing pulls by itself; the mixer runs on the platform clock and
  // hands each mixed piece to deliver (headless, or no device at all).
  bool clockDriven;
  // Opens the output at `rate` Hz; a pulling output calls `pull` from its
  // own thread from then on. False when no output can run.
  bool (*open)(int rate, AudioPull pull);
  void (*close)();
  // Clock-driven outputs: the samples mixed for the time that has passed.
  void (*deliver)(const std::int16_t* samples, int frames);
  // The device's own name, for listing devices.
  const char* (*deviceName)();
  // Clock-driven outputs: whether what is delivered now is kept (null:
  // always). While it is not, the mixer only moves its sources on.
  bool (*listening)() = nullptr;
};

// SDL2 audio: a real device, else SDL's "dummy" driver.
const AudioOutput& SdlAudioOutput();
// The test backend: keeps what it is given while a test captures.
const AudioOutput& HeadlessAudioOutput();

namespace headless {
void StartAudioCapture();
void StopAudioCapture();
// Takes what was captured so far (interleaved stereo) and keeps capturing.
std::vector<std::int16_t> TakeCapturedAudio();
}  // namespace headless

}  // namespace platform::backend
