// The shooting game's sounds and music: short effects synthesised into
// 16-bit mono WAVE files, and the four stage tunes written as Standard MIDI
// Files (format 0, General MIDI) that loop cleanly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "games.h"
#include "platform/whole_file.h"

namespace asset_maker {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sample rate used both for every effect's length in samples and for the WAVE header, so changing
// it changes both together.
constexpr int kRate = 22050;

// Writes the low 16 bits of v little-endian, low byte first, so 0x1234 becomes the bytes 34 12.
// Higher bits are dropped.
void Put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the low half first, which gives the little-endian 32-bit order that RIFF fields use.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Whole or not at all, through whatever the name stands for.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // WriteWhole leaves its reason in why on failure, and that reason is what gets printed.
    std::string why;
    if (platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why)) return true;
    std::fprintf(stderr, "asset_maker: %s\n", why.c_str());
    return false;
}

// Builds the 44-byte canonical header before the data. The RIFF size 36 + dataSize counts
// everything after its own first 8 bytes, the fmt chunk is 16 bytes long, the byte rate is kRate *
// 2 = 44100, and the block align is 2 for one 16-bit channel.
bool WriteWave(const std::string& path, const std::vector<double>& samples) {
    std::vector<uint8_t> out;
    // Two bytes per mono 16-bit sample.
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
    for (char c : std::string("RIFF")) out.push_back(static_cast<uint8_t>(c));
    Put32(out, 36 + dataSize);
    for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
    Put32(out, 16);
    Put16(out, 1);  // PCM
    Put16(out, 1);  // mono
    Put32(out, kRate);
    Put32(out, kRate * 2);
    Put16(out, 2);
    Put16(out, 16);
    for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
    Put32(out, dataSize);
    for (double s : samples) {
        // Samples are clamped to [-1, 1] and scaled by 32000, so the peak is ±32000. Masking keeps
        // the 16-bit two's complement form, so -0.5 becomes -16000 and is written as 0xC180.
        const int v = static_cast<int>(std::lround(std::clamp(s, -1.0, 1.0) * 32000));
        Put16(out, static_cast<unsigned>(v) & 0xFFFF);
    }
    return WriteFile(path, out);
}

// A fixed noise source, so every build makes the same sounds.
struct Noise {
    uint32_t state = 0x12345678u;
    double Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the low 16 bits onto [-1, 1]: 0 gives -1.0 and 65535 gives 1.0.
        return (state & 0xFFFF) / 32767.5 - 1.0;
    }
};

// Zero-filled buffer whose length is truncated toward zero, so 0.15 s gives 3307.5, which becomes
// 3307 samples.
std::vector<double> Samples(double seconds) { return std::vector<double>(static_cast<size_t>(seconds * kRate), 0.0); }

// Menu cursor: two quick square-wave notes.
std::vector<double> Cursor() {
    auto s = Samples(0.12);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = t < 0.04 ? 1320 : 1760;
        // Phase is kept in cycles and only accumulated, so the jump from 1320 to 1760 Hz at 0.04 s
        // causes no step in the waveform.
        phase += f / kRate;
        // exp(-25t) has fallen to about 5% (exp(-3)) by the end at 0.12 s.
        const double env = std::exp(-t * 25);
        s[i] = (std::fmod(phase, 1.0) < 0.5 ? 0.35 : -0.35) * env;
    }
    return s;
}

// A shot striking the boss: a short noisy knock with a falling tone.
std::vector<double> Hit() {
    auto s = Samples(0.15);
    Noise n;
    double phase = 0, low = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Pitch falls linearly from 600 Hz to 600 - 2500 * 0.15 = 225 Hz at the end.
        phase += (600 - 2500 * t) / kRate;
        // One-pole low-pass of the noise, coefficient 0.3, mixed half and half with the tone.
        low += 0.3 * (n.Next() - low);
        s[i] = (0.5 * std::sin(2 * kPi * phase) + 0.5 * low) * std::exp(-t * 30);
    }
    return s;
}

// The player struck by a shot: a descending zap.
std::vector<double> Zap() {
    auto s = Samples(0.22);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Starts at 1520 Hz and decays toward 120 Hz. At the end, t = 0.22, it is about 1400 *
        // exp(-1.98) + 120 ≈ 313 Hz.
        phase += (1400 * std::exp(-t * 9) + 120) / kRate;
        const double sq = std::fmod(phase, 1.0) < 0.5 ? 1 : -1;
        s[i] = 0.4 * sq * std::exp(-t * 10);
    }
    return s;
}

// A mine bursting: filtered noise with a low rumble.
std::vector<double> Explosion() {
    auto s = Samples(0.7);
    Noise n;
    double low = 0, phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The low-pass coefficient starts at 0.55 and falls toward 0.05, so the noise darkens as
        // it decays.
        const double cut = 0.05 + 0.5 * std::exp(-t * 8);
        low += cut * (n.Next() - low);
        // The rumble glides from 70 Hz down to 70 - 40 * 0.7 = 42 Hz.
        phase += (70 - 40 * t) / kRate;
        // min(1, t * 200) ramps the level up over the first 5 ms instead of starting at full
        // level.
        s[i] = (0.8 * low + 0.35 * std::sin(2 * kPi * phase)) * std::min(1.0, t * 200) * std::exp(-t * 5);
    }
    return s;
}

// A blade through the air: noise swept up in brightness.
std::vector<double> Slash(bool reversed) {
    auto s = Samples(0.32);
    Noise n;
    double low = 0, band = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The coefficient rises linearly from 0.04 to 0.64 over the 0.32 s, so the noise grows
        // brighter.
        const double cut = 0.04 + 0.6 * (t / 0.32);
        low += cut * (n.Next() - low);
        // Subtracts a fifth of the previous output from the filtered noise.
        band = low - band * 0.2;
        // A half-sine hump over the whole length, further decayed by exp(-4t). min keeps the
        // argument within one half cycle.
        const double env = std::sin(kPi * std::min(1.0, t / 0.32)) * std::exp(-t * 4);
        s[i] = 0.9 * band * env;
    }
    // Reversing mirrors both the brightness sweep and the envelope.
    if (reversed) std::reverse(s.begin(), s.end());
    return s;
}

// ---------------------------------------------------------------------------
// Music.

struct Event {
    // Absolute tick; the delta times are worked out only in Bytes after sorting.
    uint32_t tick;
    int order;  // note-offs before note-ons at one tick
    std::vector<uint8_t> bytes;
};

class Song {
public:
    static constexpr int kTicks = 96;  // per quarter note

    void Meta(uint32_t tick, uint8_t type, std::vector<uint8_t> data) {
        // The length is written as a single byte, so data must stay under 128 bytes to be a valid
        // variable-length size.
        std::vector<uint8_t> b{0xFF, type, static_cast<uint8_t>(data.size())};
        b.insert(b.end(), data.begin(), data.end());
        // Order 0 puts meta events first at their tick. Program and Control use order 1 and
        // note-ons use 2, so at tick 0 the tempo, programs and volumes all precede the first
        // notes.
        events_.push_back({tick, 0, b});
    }
    // Program and Control always land at tick 0.
    void Program(int channel, int program) {
        events_.push_back({0, 1, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program)}});
    }
    void Control(int channel, int control, int value) {
        events_.push_back(
            {0, 1, {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(control), static_cast<uint8_t>(value)}});
    }
    void Note(int channel, uint32_t tick, uint32_t length, int key, int velocity) {
        // Keys outside 0..127 and zero lengths are dropped silently. Velocity and channel are not
        // checked.
        if (key < 0 || key > 127 || length == 0) return;
        events_.push_back({tick, 2,
                           {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key),
                            static_cast<uint8_t>(velocity)}});
        // The note-off has order 0, so if it falls on the tick of a new note-on it sorts before
        // it, and a repeated key is not cut off by its predecessor's release.
        events_.push_back({tick + length, 0,
                           {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0}});
    }
    std::vector<uint8_t> Bytes(uint32_t endTick) {
        // The sort is stable, so events with equal tick and order, such as the three pad notes,
        // keep their call order.
        std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::vector<uint8_t> track;
        uint32_t now = 0;
        for (const Event& e : events_) {
            // After sorting, e.tick is never below now, so the delta cannot wrap.
            VarLen(track, e.tick - now);
            now = e.tick;
            track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        }
        // Pads the end-of-track to endTick so the loop lasts whole bars. If the events already
        // reach past it, the delta is 0.
        VarLen(track, endTick > now ? endTick - now : 0);
        track.insert(track.end(), {0xFF, 0x2F, 0x00});
        // The file and track headers, then the track, copied into a vector
        // of the whole size: grown piecewise from a short vector, GCC's
        // bounds check misread the growth (-Warray-bounds at -O3).
        const uint32_t n = static_cast<uint32_t>(track.size());
        // MThd has length 6, format 0, one track and a division of kTicks, which fits in one byte.
        // The MTrk length n is stored big-endian.
        const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, kTicks,
                                  'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                  static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        std::vector<uint8_t> out(sizeof header + track.size());
        std::copy(std::begin(header), std::end(header), out.begin());
        std::copy(track.begin(), track.end(), out.begin() + sizeof header);
        return out;
    }

private:
    // Seven bits per byte, most significant group first, with 0x80 set on every byte but the last.
    // The groups are collected low-first and emitted reversed: 200 gives buf 0x48, 0x81 and is
    // output as 81 48. Five bytes cover any 32-bit value.
    static void VarLen(std::vector<uint8_t>& out, uint32_t v) {
        uint8_t buf[5];
        int n = 0;
        buf[n++] = v & 0x7F;
        while (v >>= 7) buf[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
        while (n) out.push_back(buf[--n]);
    }
    std::vector<Event> events_;
};

struct Tune {
    const char* file;
    int bpm;
    int root;                 // MIDI key of the tonic
    bool minor;
    int lead, pad, bass;      // GM programs
    std::vector<int> chords;  // scale degree of each bar's chord
    std::vector<int> melody;  // per eighth note: scale step from the tonic, or -99 rest, -98 hold
    int drumStyle;            // 0 straight rock, 1 driving, 2 half-time, 3 march
};

// Steps count scale degrees from the tonic. The octave is floor division, so step -2 gives octave
// -1 and degree 5, which in major is root - 12 + 9. Step 9 gives octave 1 and degree 2.
int ScaleKey(const Tune& t, int step) {
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
    static const int minor[7] = {0, 2, 3, 5, 7, 8, 10};
    const int* s = t.minor ? minor : major;
    const int octave = step >= 0 ? step / 7 : -((-step + 6) / 7);
    const int degree = step - octave * 7;
    return t.root + 12 * octave + s[degree];
}

std::vector<uint8_t> Compose(const Tune& t) {
    Song song;
    // Microseconds per quarter note, written as three big-endian bytes: 150 bpm gives 400000 =
    // 0x061A80.
    const uint32_t tempo = 60000000u / static_cast<uint32_t>(t.bpm);
    song.Meta(0, 0x51, {static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8), static_cast<uint8_t>(tempo)});
    // 4/4 time (the denominator given as a power of two), 24 MIDI clocks per click, 8
    // thirty-second notes per quarter.
    song.Meta(0, 0x58, {4, 2, 24, 8});
    song.Program(0, t.lead);
    song.Program(1, t.pad);
    song.Program(2, t.bass);
    // Controller 7 is channel volume. Channel 9 is the General MIDI percussion channel.
    song.Control(0, 7, 100);
    song.Control(1, 7, 70);
    song.Control(2, 7, 105);
    song.Control(9, 7, 100);
    // 384 ticks per bar and 48 per eighth.
    const uint32_t bar = Song::kTicks * 4, eighth = Song::kTicks / 2;
    const int bars = static_cast<int>(t.chords.size());
    for (int b = 0; b < bars; ++b) {
        const uint32_t start = bar * b;
        const int deg = t.chords[b];
        // Pad: the triad held over the bar.
        for (int k = 0; k < 3; ++k) song.Note(1, start, bar - 4, ScaleKey(t, deg + 2 * k) - 12, 60);
        // Bass: eighths on the root with an octave jump on the off-beats.
        for (int e = 0; e < 8; ++e) {
            // Two octaves below the chord root. Only drumStyle 1 lifts the odd eighths an octave.
            // Eighths 0 and 4, the first and third beats, are accented at 110.
            const int key = ScaleKey(t, deg) - 24 + ((e % 2 == 1 && t.drumStyle == 1) ? 12 : 0);
            song.Note(2, start + e * eighth, eighth - 6, key, e % 4 == 0 ? 110 : 90);
        }
        // Drums.
        for (int e = 0; e < 8; ++e) {
            const uint32_t at = start + e * eighth;
            // Keys follow the General MIDI drum map: 42 closed hat, 36 bass drum, 38 snare, 49
            // crash.
            song.Note(9, at, 20, 42, e % 2 == 0 ? 80 : 60);  // closed hat
            bool kick = false, snare = false;
            switch (t.drumStyle) {
                // Indices are eighths within the bar, so in style 2 the single snare at e == 4
                // falls on beat three.
                case 0: kick = e == 0 || e == 5; snare = e == 2 || e == 6; break;
                case 1: kick = e % 2 == 0; snare = e == 2 || e == 6; break;
                case 2: kick = e == 0 || e == 3; snare = e == 4; break;
                default: kick = e == 0 || e == 4; snare = e == 2 || e == 6 || e == 7; break;
            }
            if (kick) song.Note(9, at, 20, 36, 110);
            if (snare) song.Note(9, at, 20, 38, 100);
        }
        // The crash is written only at tick 0, the top of the loop.
        if (b == 0) song.Note(9, 0, 40, 49, 100);  // crash on the loop's start
    }
    // Lead: eighth-note steps, a hold lengthens the note before it.
    const size_t total = static_cast<size_t>(bars) * 8;
    for (size_t i = 0; i < total && i < t.melody.size(); ++i) {
        const int step = t.melody[i];
        // Rests and holds both start nothing. A hold at the very start or after a rest stays
        // silent.
        if (step <= -98) continue;
        size_t len = 1;
        while (i + len < t.melody.size() && i + len < total && t.melody[i + len] == -98) ++len;
        // A note followed by one hold lasts 2 * 48 - 8 = 88 ticks. The lead sounds an octave above
        // the scale key. Melody steps beyond bars * 8 are ignored.
        song.Note(0, static_cast<uint32_t>(i) * eighth, static_cast<uint32_t>(len) * eighth - 8, ScaleKey(t, step) + 12,
                  100);
    }
    // Eight chords give an end tick of 8 * 384 = 3072, so the file loops on the bar line.
    return song.Bytes(bar * bars);
}

constexpr int R = -99;  // rest
constexpr int H = -98;  // hold

}  // namespace

bool MakeShooterSounds(const std::string& dataDir) {
    const std::string dir = dataDir + "/Sound";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "asset_maker: cannot make %s\n", dir.c_str());
        return false;
    }
    const std::string d = dir + "/";
    // The && chain stops at the first failed write, and later effects are neither built nor
    // written.
    bool ok = WriteWave(d + "CURSOR03.WAV", Cursor()) && WriteWave(d + "shoot23_a.wav", Hit()) &&
              WriteWave(d + "tm2_shoot002.wav", Zap()) && WriteWave(d + "tm2_bom000.wav", Explosion()) &&
              WriteWave(d + "tm2_slash001.wav", Slash(false)) && WriteWave(d + "tm2_slash001r.wav", Slash(true));
    // The stage 1 tune has 8 chords and 64 melody steps, exactly eight bars of eighths.
    const Tune tunes[] = {
        // Stage 1: bright and quick, major.
        {"jam.mid", 150, 62, false, 80, 89, 38, {0, 5, 3, 4, 0, 5, 3, 4},
         {4, 4, 5, 4, 2, H, 0, 1, 2, 2, 3, 2, 0, H, -2, R, 3, 3, 4, 3, 1, H, 5, 4, 2, H, H, R, 4, 5, 6, 7,
          4, 4, 5, 4, 2, H, 0, 1, 2, 2, 3, 2, 0, H, 4, R, 3, 2, 1, 3, 2, 1, 0, 1, 0, H, H, H, R, R, R, R},
         0},
        // Stage 2: heavy minor riff.
        {"selfish-g.mid", 138, 57, true, 30, 48, 34, {0, 0, 5, 6, 0, 0, 3, 4},
         {0, 0, 2, 0, 3, 0, 4, 3, 0, 0, 2, 0, 6, 5, 4, H, 5, H, 4, 3, 2, H, 0, R, 6, H, 7, 6, 4, H, 2, R,
          7, 7, 6, 7, 9, H, 7, R, 7, 7, 6, 4, 3, H, 2, R, 3, 4, 5, 3, 4, H, 2, R, 4, 3, 2, 1, 0, H, H, R},
         1},
        // Stage 3: tense, half-time.
        {"thsh.mid", 128, 52, true, 81, 50, 39, {0, 6, 5, 4, 0, 6, 3, 4},
         {4, H, 7, H, 6, 4, 3, 4, 6, H, 8, H, 7, 6, 4, R, 5, H, 4, 3, 2, H, 0, 2, 4, H, H, H, 3, H, 1, R,
          4, H, 7, H, 9, 8, 7, 6, 8, H, 7, H, 6, 5, 4, R, 3, 4, 5, 3, 6, 5, 4, 3, 4, H, H, H, H, R, R, R},
         2},
        // Stage 4: the last boss, a driving march in minor.
        {"kikai.mid", 160, 55, true, 62, 49, 33, {0, 5, 6, 4, 0, 5, 2, 4},
         {7, 7, 7, 4, 6, 6, 6, 3, 5, H, 4, 5, 6, H, 4, R, 7, 7, 7, 9, 8, 7, 6, 5, 4, H, H, 6, 5, H, 3, R,
          9, H, 8, 7, 8, H, 7, 6, 7, H, 6, 5, 6, 7, 8, R, 9, 8, 7, 6, 5, 4, 3, 2, 4, H, H, H, R, 2, 3, 4},
         3},
    };
    // Once ok is false, Compose and WriteFile are no longer called for the remaining tunes.
    for (const Tune& t : tunes) ok = ok && WriteFile(d + t.file, Compose(t));
    return ok;
}

bool MakeShooterAssets(const std::string& dataDir) {
    // The sounds are made only if the pictures succeeded.
    return MakeShooterPictures(dataDir) && MakeShooterSounds(dataDir);
}

}  // namespace asset_maker
