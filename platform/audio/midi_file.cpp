// The Standard MIDI File reader: chunks, variable-length numbers, running
// status, meta and system-exclusive events, and the tempo map.
#include "audio/midi_file.h"

#include <algorithm>

namespace platform::audio {
namespace {

// A cursor over a byte range: `p` is the next byte and `left` is how many remain. Each read checks
// `left` first and returns false without moving when the range is too short.
struct Reader {
  const std::uint8_t* p;
  std::size_t left;

  bool Byte(std::uint8_t* out) {
    if (left < 1) return false;
    *out = *p++;
    --left;
    return true;
  }
  bool Skip(std::size_t n) {
    if (left < n) return false;
    p += n;
    left -= n;
    return true;
  }
  // Reads `bytes` bytes as a big-endian number; for example, 00 00 01 E0 gives 480.
  bool Be(int bytes, std::uint32_t* out) {
    if (left < static_cast<std::size_t>(bytes)) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    p += bytes;
    left -= static_cast<std::size_t>(bytes);
    *out = v;
    return true;
  }
  // A variable-length number: at most four bytes.
  bool Var(std::uint32_t* out) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b;
      if (!Byte(&b)) return false;
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) {
        *out = v;
        return true;
      }
    }
    return false;
  }
};

struct TickEvent {
  std::uint64_t tick;
  std::uint32_t order;  // file order, for a stable merge
  bool tempo;
  std::uint32_t tempoUs;  // microseconds a quarter note
  MidiEvent e;
};

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// Program change (0xC0) and channel pressure (0xD0) carry one data byte; every other channel
// message carries two.
int DataBytes(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

bool ParseMidiFile(const std::uint8_t* data, std::size_t size, MidiSong* song,
                   std::string* error) {
  if (!data || !song) return Fail(error, "no data");
  Reader r{data, size};
  std::uint32_t id = 0, length = 0, format = 0, tracks = 0, division = 0;
  if (!r.Be(4, &id) || id != 0x4D546864u) return Fail(error, "no MThd chunk");
  // The header must hold at least the three 16-bit fields read below. Any extra header bytes are
  // skipped with it, and the reads from `header` cannot fail.
  if (!r.Be(4, &length) || length < 6 || length > r.left) return Fail(error, "bad header length");
  Reader header{r.p, length};
  r.Skip(length);
  header.Be(2, &format);
  header.Be(2, &tracks);
  header.Be(2, &division);
  if (format > 2) return Fail(error, "unknown format");
  if (tracks == 0) return Fail(error, "no tracks");
  if (division == 0) return Fail(error, "zero division");

  std::vector<TickEvent> all;
  // In format 2, each track after the first starts at the tick where the previous track ended.
  std::uint64_t trackOffset = 0;  // format 2 plays its tracks one after another
  std::uint64_t lastTick = 0;
  std::uint32_t order = 0;
  for (std::uint32_t t = 0; t < tracks; ++t) {
    // Skip chunks of other kinds until the next track.
    for (;;) {
      if (!r.Be(4, &id) || !r.Be(4, &length)) return Fail(error, "missing track");
      if (length > r.left) return Fail(error, "track longer than the file");
      if (id == 0x4D54726Bu) break;
      r.Skip(length);
    }
    Reader tr{r.p, length};
    r.Skip(length);
    std::uint64_t tick = t > 0 && format == 2 ? trackOffset : 0;
    std::uint8_t running = 0;
    bool ended = false;
    // A track ends at its end-of-track meta event or at the end of its chunk, whichever comes
    // first.
    while (tr.left > 0 && !ended) {
      std::uint32_t delta;
      if (!tr.Var(&delta)) return Fail(error, "bad delta time");
      tick += delta;
      std::uint8_t status;
      if (!tr.Byte(&status)) return Fail(error, "event cut off");
      if (status == 0xFF) {
        std::uint8_t type;
        std::uint32_t n;
        if (!tr.Byte(&type) || !tr.Var(&n) || n > tr.left) return Fail(error, "bad meta event");
        if (type == 0x51) {
          if (n != 3) return Fail(error, "bad tempo");
          // The three data bytes form a big-endian count of microseconds per quarter note.
          std::uint32_t us = (std::uint32_t{tr.p[0]} << 16) | (std::uint32_t{tr.p[1]} << 8) | tr.p[2];
          if (us == 0) return Fail(error, "zero tempo");
          all.push_back({tick, order++, true, us, {}});
        } else if (type == 0x2F) {
          ended = true;
        }
        // Meta data is skipped for every type, known or not, and running status is left unchanged.
        tr.Skip(n);
        continue;
      }
      if (status == 0xF0 || status == 0xF7) {
        std::uint32_t n;
        if (!tr.Var(&n) || !tr.Skip(n)) return Fail(error, "bad system-exclusive event");
        // After a system-exclusive event, a following data byte has no status to reuse.
        running = 0;
        continue;
      }
      std::uint8_t d1 = 0, d2 = 0;
      // Running status: a byte below 0x80 is the first data byte of an event that repeats the last
      // channel status.
      if (status < 0x80) {
        if (!running) return Fail(error, "data without a status");
        d1 = status;
        status = running;
        if (DataBytes(status) == 2 && !tr.Byte(&d2)) return Fail(error, "event cut off");
      } else if (status >= 0xF0) {
        return Fail(error, "system message in a track");
      } else {
        running = status;
        if (!tr.Byte(&d1) || (DataBytes(status) == 2 && !tr.Byte(&d2)))
          return Fail(error, "event cut off");
      }
      if ((d1 | d2) & 0x80) return Fail(error, "bad data byte");
      MidiEvent e;
      e.status = status;
      e.data1 = d1;
      e.data2 = d2;
      all.push_back({tick, order++, false, 0, e});
    }
    lastTick = std::max(lastTick, tick);
    trackOffset = tick;
  }

  // The stable sort keeps file order among events on the same tick, so events from different
  // tracks merge in the order they were read.
  std::stable_sort(all.begin(), all.end(), [](const TickEvent& a, const TickEvent& b) {
    return a.tick < b.tick;
  });
  // Ticks to microseconds: quarter notes at the current tempo, or SMPTE
  // frames of a fixed length.
  bool smpte = (division & 0x8000) != 0;
  std::uint64_t ticksPerSecond = 0;
  if (smpte) {
    // The high byte holds the negated frame rate in two's complement. For example, 0xE728 gives 25
    // frames of 40 ticks each, which is 1000 ticks a second; 29 is counted as 30.
    int fps = -static_cast<std::int8_t>(division >> 8);
    int perFrame = static_cast<int>(division & 0xFF);
    if (fps <= 0 || perFrame == 0) return Fail(error, "bad SMPTE division");
    ticksPerSecond = static_cast<std::uint64_t>(fps == 29 ? 30 : fps) * perFrame;
  }
  const std::uint64_t ppq = division & 0x7FFF;
  // Until the first tempo event, the tempo is the MIDI default of 500000 µs per quarter. With ppq
  // 480, tick 960 maps to 1,000,000 µs.
  std::uint64_t segTick = 0, segUs = 0, tempo = 500000;
  auto toUs = [&](std::uint64_t tick) -> std::uint64_t {
    // The 128-bit product keeps large tick counts from overflowing before the division.
    if (smpte) return static_cast<std::uint64_t>(static_cast<unsigned __int128>(tick) * 1000000u / ticksPerSecond);
    return segUs + static_cast<std::uint64_t>(static_cast<unsigned __int128>(tick - segTick) * tempo / ppq);
  };
  song->events.clear();
  song->events.reserve(all.size());
  for (const TickEvent& te : all) {
    // Each tempo event starts a new segment at its own time, so later ticks are measured from
    // there. SMPTE timing ignores tempo events.
    if (te.tempo) {
      if (!smpte) {
        segUs = toUs(te.tick);
        segTick = te.tick;
        tempo = te.tempoUs;
      }
      continue;
    }
    MidiEvent e = te.e;
    e.timeUs = toUs(te.tick);
    song->events.push_back(e);
  }
  // The song ends at the last track's end tick, converted with the final tempo segment.
  song->lengthUs = toUs(std::max(lastTick, segTick));
  return true;
}

}  // namespace platform::audio
