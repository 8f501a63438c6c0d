// One MIDI piece played through the synthesiser and the mixer at 44.1 kHz:
// a generated game tune of 8 parts (melody, chords, bass, strings, drums)
// at 140 beats a minute, looping. "x_realtime" is seconds of music made per
// second of time on one core. The same piece through the parser alone
// ("ParseOnly") shows what reading the file costs beside the synthesis.
// "FirstPlay" is how long a game's first tune holds up its caller: the
// tune opened and played as the engines do (a DirectMusic segment from
// memory, a performance, its audio and PlaySegmentEx), each time in a
// fresh child process where no MIDI has been played before. The SoundFont
// loads meanwhile on a thread of its own; "soundfont_in_ms" is when it is
// in (the tune is heard from then on), counted from the same start.
// "NotesAtOneMomentPasses" times single mixing passes of a song whose
// 350,000 notes all fall at its first tick.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/midi_file.h"
#include "platform/audio/midi_synth.h"
#include "platform/audio/mixer.h"
#include "platform/dmusic.h"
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

// In the child: the seconds the first open and play of the tune took, or a
// negative figure when a step failed, and the seconds until the SoundFont
// was in.
struct FirstPlayTimes {
  double play = -100;
  double soundFont = 0;
};
double FirstPlaySeconds(const Bytes& file, double* soundFontIn) {
  platform::testing::UseHeadless();
  if (!*platform::audio::SoundFontPath()) return -1;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (FAILED(CoInitialize(nullptr))) return -2;
  IDirectMusicLoader8* loader = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, 7, IID_IDirectMusicLoader8,
                              reinterpret_cast<void**>(&loader))))
    return -3;
  DMUS_OBJECTDESC desc{};
  desc.dwSize = DMUS_OBJECTDESC_SIZE32;
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.pbMemData = const_cast<std::uint8_t*>(file.data());
  desc.llMemLength = static_cast<LONGLONG>(file.size());
  IDirectMusicSegment8* segment = nullptr;
  if (FAILED(loader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment))))
    return -4;
  IDirectMusicPerformance8* perf = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, 7, IID_IDirectMusicPerformance8,
                              reinterpret_cast<void**>(&perf))))
    return -5;
  IDirectMusic* music = nullptr;
  IDirectSound* sound = nullptr;
  if (FAILED(perf->InitAudio(&music, &sound, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                             DMUS_AUDIOF_ALL, nullptr)))
    return -6;
  segment->Download(perf);
  segment->SetRepeats(0xFFFFFFFF);  // for ever, as a game's tune
  IDirectMusicSegmentState* playing = nullptr;
  if (FAILED(perf->PlaySegmentEx(segment, nullptr, nullptr, 0, 0, &playing, nullptr, nullptr)))
    return -7;
  const double played = std::chrono::duration<double>(Clock::now() - start).count();
  if (!platform::testing::WaitForMidiSoundFont()) return -8;
  *soundFontIn = std::chrono::duration<double>(Clock::now() - start).count();
  return played;
}

void FirstPlay(benchmark::State& state) {
  const Bytes file = GameTune();
  double worst = 0, soundFontIn = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      FirstPlayTimes times;
      times.play = FirstPlaySeconds(file, &times.soundFont);
      ssize_t written = write(pipe_fds[1], &times, sizeof times);
      // No exit handlers: the child only reports its figures.
      _exit(written == sizeof times ? 0 : 1);
    }
    close(pipe_fds[1]);
    FirstPlayTimes times;
    ssize_t got = child > 0 ? read(pipe_fds[0], &times, sizeof times) : 0;
    close(pipe_fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    const double seconds = times.play;
    if (got != sizeof times || seconds < 0) {
      state.SkipWithError(seconds == -1 ? "no synthesiser (no SoundFont)"
                                        : ("the child failed: " + std::to_string(seconds)).c_str());
      return;
    }
    worst = std::max(worst, seconds);
    soundFontIn += times.soundFont;
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["soundfont_in_ms"] = soundFontIn * 1e3 / static_cast<double>(state.iterations());
}
// First, so that no MIDI has been played in this process before its children fork.
BENCHMARK(FirstPlay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
  if (!platform::testing::WaitForMidiSoundFont()) {
    state.SkipWithError("the SoundFont does not load");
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

// A hostile song: 1 MB of note-ons (350,000, in running status) all at its
// first tick, over every key, in a song of 10 s. One iteration plays its first 5 s in mixing
// passes of 1024 frames, as the output asks for them; the figures are the
// worst single pass ("worst_pass_ms", against the 23.2 ms a pass of sound
// lasts), the first pass and the mean. Opening it (parsing and sorting)
// happens before play and is "parse_ms".
Bytes NotesAtOneMoment() {
  Track t;
  t.Event({0x90, 60, 100});
  for (int i = 1; i < 350000; ++i) {
    PutVarLen(t.bytes, 0);
    t.bytes.push_back(static_cast<std::uint8_t>(i % 128));
    t.bytes.push_back(static_cast<std::uint8_t>(1 + i % 127));
  }
  t.Wait(480 * 20);  // the song lasts 10 s
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  PutBe(out, 480, 2);
  const Bytes track = t.Finish();
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

void NotesAtOneMomentPasses(benchmark::State& state) {
  platform::testing::UseHeadless();
  const Bytes file = NotesAtOneMoment();
  if (!platform::testing::WaitForMidiSoundFont()) {
    state.SkipWithError("no synthesiser (no SoundFont)");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double worst = 0, first = 0, sum = 0, parse = 0;
  std::int64_t passes = 0;
  std::vector<std::int16_t> out(1024 * 2);
  for (auto _ : state) {
    const Clock::time_point opened = Clock::now();
    platform::audio::MidiSong song;
    std::string error;
    if (!platform::audio::ParseMidiFile(file.data(), file.size(), &song, &error)) {
      state.SkipWithError(("the song does not parse: " + error).c_str());
      return;
    }
    parse += std::chrono::duration<double>(Clock::now() - opened).count();
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    player->SetSong(std::move(song));
    player->Play(0, 0);
    for (int i = 0; i < 44100 * 5 / 1024; ++i) {
      const Clock::time_point start = Clock::now();
      platform::audio::MixForTest(out.data(), 1024);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      benchmark::DoNotOptimize(out.data());
      if (i == 0) first += seconds;
      worst = std::max(worst, seconds);
      sum += seconds;
      ++passes;
    }
    player->Stop();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["worst_pass_ms"] = worst * 1e3;
  state.counters["first_pass_ms"] = first * 1e3 / iterations;
  state.counters["mean_pass_ms"] = sum * 1e3 / static_cast<double>(passes);
  state.counters["parse_ms"] = parse * 1e3 / iterations;
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(NotesAtOneMomentPasses)->Unit(benchmark::kMillisecond)->Iterations(3);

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
