// The shooting game's data as the asset maker writes it: every picture at
// the name and size the game's source rectangles need, WAVE files the sound
// layer takes, and Standard MIDI Files whose every length is right.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "canvas.h"
#include "games.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, so the
// size assertions in each test fail cleanly instead of reading past the end.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes at the offset as a big-endian unsigned value; for example 00 00 02 80 gives
// 640. PNG header fields and MIDI chunk lengths use this order. Nothing is bounds-checked here, so
// callers assert the size first.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
// Reads four bytes at the offset as a little-endian value, the order RIFF/WAVE uses; for example
// 2C 00 00 00 gives 44.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
unsigned Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (unsigned{b[at + 1]} << 8); }

// The assets are made once for the whole suite in a fresh temporary directory. Every test reads
// from dir_ and first checks made_, so a failed build fails each test rather than the tests
// reading stale files.
class ShooterAssets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/shooter_assets_XXXXXX";
        // A failed ASSERT returns from SetUpTestSuite early and leaves made_ false, which each
        // test then reports.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        made_ = asset_maker::MakeShooterAssets(dir_);
        asset_maker::EndFontLookup();
    }
    static void TearDownTestSuite() {
        // The error_code overload keeps a failed cleanup from throwing out of teardown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Inline static members need no separate definition outside the class.
    static inline std::string dir_;
    static inline bool made_ = false;
};

TEST_F(ShooterAssets, PicturesHaveTheNamesAndSizesTheGameDrawsFrom) {
    ASSERT_TRUE(made_);
    struct Picture {
        const char* name;
        uint32_t width, height;
    };
    // Each entry holds the exact width and height that the PNG header must record.
    const Picture pictures[] = {
        {"Titleback.png", 640, 480},  {"select.png", 512, 192},     {"BackSky2.PNG", 640, 480},
        {"Clear_1.png", 640, 480},    {"Clear_Bom.png", 640, 480},  {"Clear_Axe.png", 640, 480},
        {"Clear_Pal.png", 640, 480},  {"gameover.png", 640, 480},   {"Crystal.png", 32, 32},
        {"Aloe.png", 512, 32},        {"Aloe_Cut.png", 640, 160},   {"Aloe_Gage.png", 128, 32},
        {"Aloe_Meter.png", 128, 32},  {"Aloe_Bom.png", 42, 21},     {"Aloebalet.PNG", 32, 32},
        {"Aloe_Barier.PNG", 200, 200}, {"teki1.png", 32, 32},       {"teki1_Cut.png", 640, 160},
        {"teki1_Gage.png", 256, 32},  {"teki1_Meter.png", 256, 32}, {"Bom.png", 512, 32},
        {"Bom_Cut.png", 640, 160},    {"Bomsamp.png", 640, 480},    {"Bom_Gage.png", 256, 32},
        {"Bom_Meter.png", 256, 32},   {"Axe.png", 512, 32},         {"Axe_Cut.png", 640, 160},
        {"Axe_Cut2.png", 640, 480},   {"Axe_Gage.png", 256, 32},    {"Axe_Meter.png", 256, 32},
        {"Pal=T=Zan.png", 512, 32},   {"Pal_Cut.png", 640, 160},    {"Pal_Cut2.png", 640, 480},
        {"Pal_Gage.png", 256, 32},    {"Pal_Meter.png", 256, 32},   {"teki1balet.PNG", 32, 32},
        {"Bombalet.PNG", 288, 64},    {"Axebalet.PNG", 64, 96},     {"Palbalet.PNG", 360, 520},
    };
    for (const Picture& p : pictures) {
        // Exact case: the game asks for these names as written.
        const std::vector<uint8_t> png = ReadAll(fs::path(dir_) / "Graph" / p.name);
        // Twenty-four bytes cover the 8-byte signature, the IHDR length and tag, then width and
        // height, so offsets 16 and 20 can be read.
        ASSERT_GE(png.size(), 24u) << p.name;
        // Bytes 1 to 3 of the PNG signature spell "PNG"; byte 0 is not text.
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG") << p.name;
        // The IHDR width sits at offset 16 and the height at 20, both big-endian.
        EXPECT_EQ(Be32(png, 16), p.width) << p.name;
        EXPECT_EQ(Be32(png, 20), p.height) << p.name;
    }
}

TEST_F(ShooterAssets, SoundsArePcmWaveFiles) {
    ASSERT_TRUE(made_);
    for (const char* name : {"CURSOR03.WAV", "shoot23_a.wav", "tm2_shoot002.wav", "tm2_bom000.wav",
                             "tm2_slash001.wav", "tm2_slash001r.wav"}) {
        const std::vector<uint8_t> wav = ReadAll(fs::path(dir_) / "Sound" / name);
        // Forty-four bytes is a header whose 16-byte fmt chunk is followed directly by the data
        // chunk. The fixed offsets below depend on that layout.
        ASSERT_GE(wav.size(), 44u) << name;
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF") << name;
        // The RIFF size counts everything after the "RIFF" tag and the size field, so a 2044-byte
        // file must record 2036.
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8) << name;
        // "WAVE" must be followed at once by the "fmt " chunk tag; no other chunk may come between
        // them.
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ") << name;
        EXPECT_EQ(Le16(wav, 20), 1u) << name;  // PCM
        EXPECT_EQ(Le16(wav, 22), 1u) << name;  // mono
        // Offset 34 holds bits per sample.
        EXPECT_EQ(Le16(wav, 34), 16u) << name;
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data") << name;
        // The data chunk must run exactly to the end of the file, so no chunk may follow it.
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44) << name;
        // More than 1000 data bytes means more than 500 sixteen-bit mono samples, which rules out
        // an empty or nearly empty sound.
        EXPECT_GT(Le32(wav, 40), 1000u) << name;
    }
}

// Walks a one-track file: every delta and event must fit the chunk, every
// note that starts must stop, and the track ends with its end marker.
TEST_F(ShooterAssets, MusicIsWellFormedLoopingMidi) {
    ASSERT_TRUE(made_);
    for (const char* name : {"jam.mid", "selfish-g.mid", "thsh.mid", "kikai.mid"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> mid = ReadAll(fs::path(dir_) / "Sound" / name);
        // 22 bytes are the 14-byte header chunk (tag, length, six data bytes) plus the 8-byte
        // track chunk header.
        ASSERT_GE(mid.size(), 22u);
        ASSERT_EQ(std::string(mid.begin(), mid.begin() + 4), "MThd");
        ASSERT_EQ(Be32(mid, 4), 6u);
        ASSERT_EQ(std::string(mid.begin() + 14, mid.begin() + 18), "MTrk");
        // The single track's length must reach exactly to the end of the file.
        ASSERT_EQ(Be32(mid, 18), mid.size() - 22);
        size_t at = 22;
        // Counts, per channel and note number, how many notes are sounding. A note-off must find a
        // count above zero.
        int open[16][128] = {};
        int notes = 0, channels = 0;
        bool ended = false, tempo = false;
        // Absolute time in ticks: the sum of all deltas read so far.
        uint64_t tick = 0;
        while (at < mid.size() && !ended) {
            uint32_t delta = 0;
            // A delta is a variable-length number with 7 bits per byte, and a set high bit means
            // another byte follows. For example 0x81 0x40 gives (1 << 7) | 0x40 = 192. The loop
            // stops after four bytes.
            for (int k = 0; k < 4; ++k) {
                ASSERT_LT(at, mid.size());
                delta = (delta << 7) | (mid[at] & 0x7F);
                if (!(mid[at++] & 0x80)) break;
            }
            // The end check wants tick 8 * 4 * 96 = 3072 when the end marker is read, so the last
            // delta must land exactly on that bar line.
            tick += delta;
            ASSERT_LT(at, mid.size());
            const uint8_t status = mid[at++];
            // Each event must carry its own status byte; a data byte in this position fails the
            // test.
            ASSERT_TRUE(status & 0x80) << "running status is not written";
            // Meta events are FF, type, length, data. The length is read from one byte, so each
            // meta event written must be shorter than 128 bytes.
            if (status == 0xFF) {
                ASSERT_LE(at + 2, mid.size());
                const uint8_t type = mid[at];
                const uint8_t len = mid[at + 1];
                ASSERT_LE(at + 2 + len, mid.size());
                // 0x2F is the end-of-track marker; it stops the walk, and the check after the loop
                // requires that no bytes follow it.
                if (type == 0x2F) ended = true;
                // 0x51 is set-tempo; at least one must appear.
                if (type == 0x51) tempo = true;
                at += 2 + len;
                continue;
            }
            // The high nibble of the status is the event kind and the low nibble is the channel.
            const int kind = status >> 4, ch = status & 0xF;
            // Program change (C) and channel pressure (D) take one data byte; the other channel
            // events take two.
            const size_t size = (kind == 0xC || kind == 0xD) ? 1 : 2;
            ASSERT_LE(at + size, mid.size());
            // A note-on with velocity 0 counts as a note-off, so it goes to the else branch.
            if (kind == 0x9 && mid[at + 1] > 0) {
                ++open[ch][mid[at]];
                ++notes;
                // Each channel that starts a note sets its bit; channel 9 sets 0x200, so the check
                // for 0x207 requires exactly channels 0, 1, 2 and 9.
                channels |= 1 << ch;
            } else if (kind == 0x8 || kind == 0x9) {
                ASSERT_GT(open[ch][mid[at]], 0);
                --open[ch][mid[at]];
            }
            at += size;
        }
        EXPECT_TRUE(ended);
        // Stopping exactly at the file's end means the end marker is the last event.
        EXPECT_EQ(at, mid.size());
        EXPECT_TRUE(tempo);
        EXPECT_GT(notes, 100);
        // Lead, pad, bass and drums.
        EXPECT_EQ(channels, 0x207);
        // Every note that was started must have been stopped by the end of the track.
        for (auto& ch : open)
            for (int n : ch) EXPECT_EQ(n, 0);
        // Whole bars, so the loop keeps the beat: 8 bars of 4 quarters.
        EXPECT_EQ(tick, 8u * 4 * 96);
    }
}

}  // namespace
