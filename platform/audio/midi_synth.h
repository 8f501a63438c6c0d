// MIDI songs played by FluidSynth with the system's General MIDI SoundFont,
// mixed into the output like any sound buffer. Each player is a synthesiser
// of its own; the SoundFont is loaded once and shared. Loading it takes
// seconds, so a thread of its own loads it, started by the first player:
// until it has arrived a playing player holds silent where it was started
// and plays from there once it is in. Should the load fail (logged once),
// players stay silent and their songs run on time all the same.
#pragma once

#include <cstdint>
#include <memory>

#include "midi_file.h"

namespace platform::audio {

class MidiPlayer {
 public:
  // Null when there is no synthesiser (no SoundFont on this machine).
  // Never waits for the SoundFont.
  static std::unique_ptr<MidiPlayer> Create();
  virtual ~MidiPlayer() = default;

  virtual void SetSong(MidiSong song) = 0;
  virtual std::uint64_t LengthUs() const = 0;
  // Plays from `fromUs`, then `repeats` more times from the start (-1: for
  // ever). Playing again starts over.
  virtual void Play(std::uint64_t fromUs, int repeats) = 0;
  virtual void Stop() = 0;
  virtual bool Playing() const = 0;
  // Where the song stands (microseconds from its start).
  virtual std::uint64_t PositionUs() const = 0;
  // Attenuation of the output in hundredths of a decibel (0 = full).
  virtual void SetVolume(std::int32_t hundredths) = 0;
};

// The SoundFont file used, or "" when none is installed.
const char* SoundFontPath();

// Waits for the SoundFont's load to end, starting it if nothing has; true
// when the SoundFont is in (tests, to hear songs from their first frame).
bool WaitForSoundFont();

// Tests: the next player starts a new load, of `path` ("" the system's
// SoundFont), whose end nobody sees while `held` (until
// ReleaseSoundFontForTest). Players made before keep their SoundFont.
void RestartSoundFontForTest(const char* path, bool held);
void ReleaseSoundFontForTest();

// Tests: the work the players have done while heard, in frames' worth of
// rendering (frames rendered, events applied, synthesiser resets).
std::uint64_t MidiWorkForTest();
// Tests: the most notes one mixer block started in the synthesiser since the
// last reset (and a reset when `reset`).
std::uint64_t MostMidiNoteOnsForTest(bool reset);
// Tests: likewise the most controller resets one block applied.
std::uint64_t MostMidiControllerResetsForTest(bool reset);
// Tests: likewise the most sounding voices one block's controllers, wheel
// moves and channel pressures worked on (each counting the voices of its
// channel).
std::uint64_t MostMidiVoiceUpdatesForTest(bool reset);

}  // namespace platform::audio
