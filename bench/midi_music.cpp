// One MIDI piece played through the synthesiser and the mixer at 44.1 kHz:
// a generated game tune of 8 parts (melody, chords, bass, strings, drums)
// at 140 beats a minute, looping. "x_realtime" is seconds of music made per
// second of time on one core. The same piece through the parser alone
// ("ParseOnly") shows what reading the file costs beside the synthesis.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/midi_file.h"
#include "platform/audio/midi_synth.h"
#include "platform/audio/mixer.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutVarLen(Bytes& out, std::uint32_t v) {
  std::uint8_t tmp[4];
  int n = 0;
  do {
    tmp[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v && n < 4);
  while (n-- > 0) out.push_back(static_cast<std::uint8_t>(tmp[n] | (n ? 0x80 : 0)));
}

void PutBe(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Track {
  Bytes bytes;
  std::uint32_t pending = 0;  // ticks since the last event
  void Event(std::initializer_list<std::uint8_t> e) {
    PutVarLen(bytes, pending);
    pending = 0;
    bytes.insert(bytes.end(), e);
  }
  void Wait(std::uint32_t ticks) { pending += ticks; }
  // A note of `ticks` on channel ch (note-off as a zero-velocity note-on).
  void Note(int ch, int key, int velocity, std::uint32_t ticks) {
    Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)});
    Wait(ticks);
    Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(key), 0});
  }
  Bytes Finish() {
    Event({0xFF, 0x2F, 0x00});
    Bytes chunk = {'M', 'T', 'r', 'k'};
    PutBe(chunk, static_cast<std::uint32_t>(bytes.size()), 4);
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    return chunk;
  }
};

// 16 bars of 4/4 at 480 ticks a beat: a format 1 file of 9 tracks.
Bytes GameTune() {
  constexpr std::uint32_t kBeat = 480;
  constexpr int kBars = 16;
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};  // C Am F G
  std::vector<Bytes> tracks;
  Track tempo;
  tempo.Event({0xFF, 0x51, 0x03, 0x06, 0x8A, 0x1B});  // 428571 us a beat: 140 a minute
  tempo.Event({0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
  tracks.push_back(tempo.Finish());
  // Part: channel, program, volume, pan.
  const int parts[8][4] = {{0, 80, 100, 64},  {1, 0, 90, 40},  {2, 33, 110, 64}, {3, 48, 80, 90},
                           {4, 11, 85, 30},   {5, 61, 75, 100}, {6, 24, 80, 50},  {9, 0, 100, 64}};
  for (const auto& p : parts) {
    Track t;
    int ch = p[0];
    t.Event({static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(p[1])});
    t.Event({static_cast<std::uint8_t>(0xB0 | ch), 7, static_cast<std::uint8_t>(p[2])});
    t.Event({static_cast<std::uint8_t>(0xB0 | ch), 10, static_cast<std::uint8_t>(p[3])});
    t.Event({static_cast<std::uint8_t>(0xB0 | ch), 91, 40});  // reverb send
    for (int bar = 0; bar < kBars; ++bar) {
      const int* c = chords[bar % 4];
      switch (ch) {
        case 0:  // melody: eighth notes over the chord
          for (int i = 0; i < 8; ++i) t.Note(ch, c[(i + bar) % 3] + 12 + (i % 2) * 2, 100, kBeat / 2);
          break;
        case 1:  // piano chords on every beat
          for (int beat = 0; beat < 4; ++beat) {
            for (int k : {c[0], c[1], c[2]})
              t.Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(k), 80});
            t.Wait(kBeat - 20);
            for (int k : {c[0], c[1], c[2]})
              t.Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(k), 0});
            t.Wait(20);
          }
          break;
        case 2:  // bass: root and fifth in quarters
          for (int beat = 0; beat < 4; ++beat) t.Note(ch, c[0] - 24 + (beat % 2) * 7, 110, kBeat);
          break;
        case 3:  // strings: the whole chord held for the bar
          for (int k : {c[0], c[1], c[2]})
            t.Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(k), 70});
          t.Wait(4 * kBeat);
          for (int k : {c[0], c[1], c[2]})
            t.Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(k), 0});
          break;
        case 4:  // vibraphone arpeggio in sixteenths
          for (int i = 0; i < 16; ++i) t.Note(ch, c[i % 3] + 12, 70, kBeat / 4);
          break;
        case 5:  // brass stabs on beats 2 and 4
          for (int beat = 0; beat < 4; ++beat) {
            if (beat % 2) t.Note(ch, c[2], 90, kBeat / 2), t.Wait(kBeat / 2);
            else t.Wait(kBeat);
          }
          break;
        case 6:  // guitar: a pitch-bent note per half bar
          for (int half = 0; half < 2; ++half) {
            t.Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(c[1]), 85});
            for (int step = 0; step < 8; ++step) {
              t.Wait(kBeat / 4);
              t.Event({static_cast<std::uint8_t>(0xE0 | ch), 0, static_cast<std::uint8_t>(64 + step * 2)});
            }
            t.Event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(c[1]), 0});
            t.Event({static_cast<std::uint8_t>(0xE0 | ch), 0, 64});
          }
          break;
        case 9:  // drums: kick, snare and closed hats in eighths
          for (int i = 0; i < 8; ++i) {
            t.Event({0x99, 42, 70});
            if (i % 4 == 0) t.Event({0x99, 36, 110});
            if (i % 4 == 2) t.Event({0x99, 38, 100});
            t.Wait(kBeat / 2);
            t.Event({0x99, 42, 0});
            if (i % 4 == 0) t.Event({0x99, 36, 0});
            if (i % 4 == 2) t.Event({0x99, 38, 0});
          }
          break;
        default:
          break;
      }
    }
    tracks.push_back(t.Finish());
  }
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  PutBe(out, static_cast<std::uint32_t>(tracks.size()), 2);
  PutBe(out, kBeat, 2);
  for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
  return out;
}

void MidiPiece(benchmark::State& state) {
  platform::testing::UseHeadless();
  const Bytes file = GameTune();
  platform::audio::MidiSong song;
  std::string error;
  if (!platform::audio::ParseMidiFile(file.data(), file.size(), &song, &error)) {
    state.SkipWithError(("the tune does not parse: " + error).c_str());
    return;
  }
  std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
  if (!player) {
    state.SkipWithError("no synthesiser (no SoundFont)");
    return;
  }
  state.counters["song_s"] = static_cast<double>(song.lengthUs) / 1e6;
  player->SetSong(std::move(song));
  player->Play(0, -1);
  std::vector<std::int16_t> out(4096 * 2);
  std::int64_t frames = 0;
  for (auto _ : state) {
    platform::audio::MixForTest(out.data(), 4096);
    benchmark::DoNotOptimize(out.data());
    frames += 4096;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
  player->Stop();
}
BENCHMARK(MidiPiece)->Unit(benchmark::kMicrosecond);

void ParseOnly(benchmark::State& state) {
  const Bytes file = GameTune();
  for (auto _ : state) {
    platform::audio::MidiSong song;
    std::string error;
    benchmark::DoNotOptimize(platform::audio::ParseMidiFile(file.data(), file.size(), &song, &error));
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(ParseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
