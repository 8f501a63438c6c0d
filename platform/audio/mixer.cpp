// The mixer and its link to the backend's audio output.
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "backend/audio_output.h"
#include "backend/backend.h"
#include "kernel/clock.h"

namespace platform::audio {
namespace {

constexpr int kChunk = 1024;

struct Mixer {
  std::recursive_mutex lock;
  std::vector<MixSource*> sources;
  const backend::AudioOutput* output = nullptr;
  bool opened = false;
  bool clockDriven = true;
  std::uint64_t originUs = 0;
  std::uint64_t framesDone = 0;
  std::uint64_t mixingUs = 0;  // when the block being mixed is due
  std::int32_t acc[kChunk * 2];
  std::int16_t out[kChunk * 2];
};

Mixer& M() {
  static Mixer* mixer = new Mixer;  // lives past exit: output threads may still pull
  return *mixer;
}

// Mixes `frames` (at most kChunk) into m.out. Lock held.
void MixChunk(Mixer& m, std::int16_t* out, int frames) {
  std::fill(m.acc, m.acc + frames * 2, 0);
  for (std::size_t i = 0; i < m.sources.size();) {
    MixSource* s = m.sources[i];
    if (s->MixInto(m.acc, frames)) {
      ++i;
    } else {
      m.sources.erase(m.sources.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (int i = 0; i < frames * 2; ++i) out[i] = ClampSample(m.acc[i]);
}

// Moves every source on by `frames` (at most kChunk) while nothing listens.
void SkipChunk(Mixer& m, int frames) {
  for (std::size_t i = 0; i < m.sources.size();) {
    MixSource* s = m.sources[i];
    if (s->SkipInto(m.acc, frames)) {
      ++i;
    } else {
      m.sources.erase(m.sources.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void Pull(std::int16_t* out, int frames) {
  Mixer& m = M();
  std::lock_guard guard(m.lock);
  const std::uint64_t now = clock::NowUs();
  std::uint64_t done = 0;
  while (frames > 0) {
    int n = std::min(frames, kChunk);
    m.mixingUs = now + done * 1000000u / kOutputRate;
    MixChunk(m, out, n);
    out += n * 2;
    frames -= n;
    done += static_cast<std::uint64_t>(n);
    m.framesDone += static_cast<std::uint64_t>(n);
  }
}

// The clock time of output frame `frame` of a clock-driven output.
std::uint64_t TimeOfFrame(const Mixer& m, std::uint64_t frame) {
  return m.originUs + frame / kOutputRate * 1000000u + frame % kOutputRate * 1000000u / kOutputRate;
}

}  // namespace

std::recursive_mutex& MixerLock() { return M().lock; }

void EnsureOutput() {
  Mixer& m = M();
  std::lock_guard guard(m.lock);
  if (m.opened) return;
  m.opened = true;
  const backend::AudioOutput& wanted =
      backend::HeadlessSelected() ? backend::HeadlessAudioOutput() : backend::SdlAudioOutput();
  m.originUs = clock::NowUs();
  m.framesDone = 0;
  if (wanted.open(kOutputRate, &Pull)) {
    m.output = &wanted;
    m.clockDriven = wanted.clockDriven;
  } else {
    // No output at all: the mixer still runs on the clock, into nothing.
    m.output = nullptr;
    m.clockDriven = true;
  }
}

void AddSource(MixSource* source) {
  Mixer& m = M();
  std::lock_guard guard(m.lock);
  if (std::find(m.sources.begin(), m.sources.end(), source) == m.sources.end())
    m.sources.push_back(source);
}

void RemoveSource(MixSource* source) {
  Mixer& m = M();
  std::lock_guard guard(m.lock);
  m.sources.erase(std::remove(m.sources.begin(), m.sources.end(), source), m.sources.end());
}

void CatchUp() {
  Mixer& m = M();
  std::lock_guard guard(m.lock);
  if (!m.opened || !m.clockDriven) return;
  std::uint64_t now = clock::NowUs();
  if (now <= m.originUs) return;
  // 128-bit free: microseconds since the origin fit 2^64 / 44100 for ages.
  std::uint64_t due = (now - m.originUs) / 1000000u * kOutputRate +
                      (now - m.originUs) % 1000000u * kOutputRate / 1000000u;
  if (due <= m.framesDone) return;
  std::uint64_t left = due - m.framesDone;
  // No output, or one that keeps nothing now: the sources only move on.
  const bool listening = m.output && (!m.output->listening || m.output->listening());
  while (left > 0) {
    int n = static_cast<int>(std::min<std::uint64_t>(left, kChunk));
    m.mixingUs = TimeOfFrame(m, m.framesDone);
    if (!listening) {
      if (!m.sources.empty()) SkipChunk(m, n);
      left -= static_cast<std::uint64_t>(n);
      m.framesDone += static_cast<std::uint64_t>(n);
      continue;
    }
    if (m.sources.empty()) {
      // Nothing plays: silence, delivered without mixing.
      std::fill(m.out, m.out + n * 2, 0);
    } else {
      MixChunk(m, m.out, n);
    }
    m.output->deliver(m.out, n);
    left -= static_cast<std::uint64_t>(n);
    m.framesDone += static_cast<std::uint64_t>(n);
  }
}

std::uint64_t MixTimeUs() { return M().mixingUs; }

const char* OutputDeviceName() {
  Mixer& m = M();
  std::lock_guard guard(m.lock);
  return m.output ? m.output->deviceName() : "none";
}

std::int32_t GainOfHundredthsDb(std::int32_t hundredths) {
  if (hundredths <= -10000) return 0;
  if (hundredths >= 0) return 65536;
  return static_cast<std::int32_t>(std::lround(65536.0 * std::pow(10.0, hundredths / 2000.0)));
}

void MixForTest(std::int16_t* out, int frames) {
  Mixer& m = M();
  std::lock_guard guard(m.lock);
  m.mixingUs = clock::NowUs();
  while (frames > 0) {
    int n = std::min(frames, kChunk);
    MixChunk(m, out, n);
    out += n * 2;
    frames -= n;
  }
}

}  // namespace platform::audio
