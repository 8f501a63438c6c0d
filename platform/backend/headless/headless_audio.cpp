// The headless audio output: the mixer runs on the virtual clock and hands
// its samples here; they are kept only while a test captures them (and made
// only then: without a capture nothing listens).
#include <mutex>
#include <vector>

#include "backend/audio_output.h"

namespace platform::backend {
namespace {

// Thirty minutes of sound at most, so a forgotten capture cannot eat the
// machine's memory.
constexpr std::size_t kMaxCapturedSamples = 44100u * 2u * 60u * 30u;

struct Capture {
  std::mutex mutex;
  bool on = false;
  std::vector<std::int16_t> samples;
};

Capture& C() {
  static Capture capture;
  return capture;
}

bool Open(int, AudioPull) { return true; }
void Close() {}

void Deliver(const std::int16_t* samples, int frames) {
  Capture& c = C();
  std::lock_guard lock(c.mutex);
  if (!c.on || frames <= 0) return;
  std::size_t n = static_cast<std::size_t>(frames) * 2;
  if (c.samples.size() + n > kMaxCapturedSamples) n = kMaxCapturedSamples - c.samples.size();
  c.samples.insert(c.samples.end(), samples, samples + n);
}

const char* DeviceName() { return "headless"; }

bool Listening() {
  Capture& c = C();
  std::lock_guard lock(c.mutex);
  return c.on;
}

const AudioOutput kHeadless = {"headless", true, &Open, &Close, &Deliver, &DeviceName, &Listening};

}  // namespace

const AudioOutput& HeadlessAudioOutput() { return kHeadless; }

namespace headless {
void StartAudioCapture() {
  std::lock_guard lock(C().mutex);
  C().on = true;
  C().samples.clear();
}
void StopAudioCapture() {
  std::lock_guard lock(C().mutex);
  C().on = false;
  C().samples.clear();
  C().samples.shrink_to_fit();
}
std::vector<std::int16_t> TakeCapturedAudio() {
  std::lock_guard lock(C().mutex);
  std::vector<std::int16_t> out;
  out.swap(C().samples);
  return out;
}
}  // namespace headless

}  // namespace platform::backend
