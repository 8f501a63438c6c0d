// The one mixer: sums every playing source (DirectSound buffers, the MIDI
// synthesiser) into the 44100 Hz 16-bit stereo output. With a pulling
// output (SDL) the output's thread asks for samples; with a clock-driven one
// (headless, or no device) the mixer catches up with the platform clock
// whenever anything asks where a cursor stands.
#pragma once

#include <cstdint>
#include <mutex>

namespace platform::audio {

inline constexpr int kOutputRate = 44100;

// A source adds `frames` stereo frames into `acc` (left, right, left ...);
// called with the mixer lock held. Returns false when it has stopped by
// itself (a buffer played to its end); the mixer then drops it.
class MixSource {
 public:
  virtual bool MixInto(std::int32_t* acc, int frames) = 0;
  // The same while nothing listens (a clock-driven output that keeps
  // nothing): moves on by `frames` frames. By default mixes into `scratch`,
  // which is thrown away; a source whose samples cost much to make may skip
  // making them, and make up for it before it is next mixed.
  virtual bool SkipInto(std::int32_t* scratch, int frames) { return MixInto(scratch, frames); }

 protected:
  ~MixSource() = default;
};

// Guards every source's state and the source list.
std::recursive_mutex& MixerLock();

// Opens the output on first use. Safe to call often.
void EnsureOutput();

// Adds or removes a playing source (mixer lock held by the caller or not).
void AddSource(MixSource* source);
void RemoveSource(MixSource* source);

// The platform clock's time (µs) at which the frames being mixed are due:
// for a clock-driven output, the time of the block it catches up with; for a
// pulling one, the time of the pull. Call with the mixer lock held, from a
// source's MixInto.
std::uint64_t MixTimeUs();

// Clock-driven outputs: mixes up to the current time. Does nothing for a
// pulling output. Takes the mixer lock.
void CatchUp();

// The output's device name ("headless", "SDL pulseaudio" ...).
const char* OutputDeviceName();

// Saturates a mixed sum to 16 bits.
inline std::int16_t ClampSample(std::int32_t v) {
  return static_cast<std::int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Gain in 1/65536 for an attenuation in hundredths of a decibel (0 = full,
// -10000 or below = silence): round(65536 * 10^(hundredths / 2000)).
std::int32_t GainOfHundredthsDb(std::int32_t hundredths);

// Mixes `frames` frames directly (benchmarks, tests of the sum).
void MixForTest(std::int16_t* out, int frames);

}  // namespace platform::audio
