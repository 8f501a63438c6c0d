// Standard MIDI Files (formats 0, 1 and 2) read into one list of timed
// events. Every length and offset in the file is checked against what
// remains; a damaged file is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {

struct MidiEvent {
  std::uint64_t timeUs = 0;  // from the start of the song
  std::uint8_t status = 0;   // a channel message (0x80-0xEF)
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};

struct MidiSong {
  std::vector<MidiEvent> events;  // in time order; equal times keep file order
  std::uint64_t lengthUs = 0;     // the last event of any track, end of track included
};

// False (with `error` saying why) when the data is not a whole MIDI file.
bool ParseMidiFile(const std::uint8_t* data, std::size_t size, MidiSong* song, std::string* error);

}  // namespace platform::audio
