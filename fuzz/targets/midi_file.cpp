// Standard MIDI Files (formats 0, 1 and 2): chunks, variable-length
// numbers, running status, meta and system-exclusive events, tempo changes.
#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/audio/midi_file.h"

FUZZ_TARGET(midi_file) {
  platform::audio::MidiSong song;
  std::string error;
  if (platform::audio::ParseMidiFile(data, size, &song, &error)) {
    std::uint64_t last = 0;
    for (const platform::audio::MidiEvent& event : song.events) {
      if (event.timeUs < last || event.timeUs > song.lengthUs) fuzz::Fail("MIDI events out of time order");
      if (event.status < 0x80 || event.status > 0xEF) fuzz::Fail("a MIDI event that is no channel message");
      last = event.timeUs;
    }
  } else if (error.empty()) {
    fuzz::Fail("a refused MIDI file without a reason");
  }
  return 0;
}
