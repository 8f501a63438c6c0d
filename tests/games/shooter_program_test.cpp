// The whole shooting game on the headless engine: the real application
// frame, the pictures the asset maker makes (from a data folder or from one
// pack file), frames captured from the window.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "canvas.h"
#include "games.h"
#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "shooter/program.h"
#include "shooter/states.h"
#include "shooter_autopilot.h"

namespace {

namespace pt = platform::testing;
namespace fs = std::filesystem;

std::uint64_t Hash(const pt::Frame& frame) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t p : frame.pixels)
        for (int i = 0; i < 4; ++i) {
            h ^= (p >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    return h;
}

std::string WindowsPath(const std::string& posix) {
    std::string out = "C:" + posix;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The game's data, made once for the test program: a data folder and the
// same files packed.
struct GameData {
    std::string root;
    GameData() {
        char tmpl[] = "/tmp/shooter-data-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        root = tmpl;
        if (!asset_maker::MakeShooterAssets(root + "/Data")) std::abort();
        asset_maker::EndFontLookup();
        const std::string pack = std::string(TEST_BINARY_DIR) + "/tools/orvi_pack -z " + root + "/Data " + root +
                                 "/Data.bin";
        if (std::system(pack.c_str()) != 0) std::abort();
    }
    ~GameData() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const GameData& Data() {
    static const GameData data;
    return data;
}

// The game's sound effects known by the hash of their samples (the bytes
// of each WAVE file's "data" chunk, which is what a sound buffer holds).
std::map<std::uint64_t, std::string> SoundsByHash() {
    std::map<std::uint64_t, std::string> sounds;
    for (const char* name :
         {"CURSOR03.WAV", "shoot23_a.wav", "tm2_shoot002.wav", "tm2_bom000.wav", "tm2_slash001.wav", "tm2_slash001r.wav"}) {
        std::ifstream in(Data().root + "/Data/Sound/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 12;
        while (at + 8 <= bytes.size()) {
            std::uint32_t size = 0;
            std::memcpy(&size, bytes.data() + at + 4, 4);
            if (bytes.compare(at, 4, "data") == 0 && size <= bytes.size() - at - 8) {
                sounds[pt::SoundSampleHash(bytes.data() + at + 8, size)] = name;
                break;
            }
            at += 8 + size + (size & 1);
        }
    }
    EXPECT_EQ(sounds.size(), 6u) << "a WAVE file without its data";
    return sounds;
}

// The sounds started since the last call, by name ("?" for others).
std::vector<std::string> SoundsStarted() {
    static const std::map<std::uint64_t, std::string> known = SoundsByHash();
    std::vector<std::string> names;
    for (const pt::SoundStart& start : pt::TakeSoundStarts()) {
        auto it = known.find(start.hash);
        names.push_back(it == known.end() ? "?" : it->second);
    }
    return names;
}

class ShooterProgram : public ::testing::Test {
protected:
    void SetUp() override { NewRun(); }
    void TearDown() override { EndRun(); }

    // A fresh program folder and engine record for each run.
    void NewRun() {
        EndRun();
        pt::UseHeadless();
        pt::ResetAbsences();
        pt::ClearMessageBoxes();
        OrviApp::ResetState();
        char tmpl[] = "/tmp/shooter-run-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Test programs side by side, and runs one after the other in one
        // process, are not second instances of "Tolvek".
        OrviApp::State().allowSecondInstance = true;
        OrviApp::SetProgramDirectory(WindowsPath(dir_).c_str());
        // The program starts in its own folder, where the pack is opened.
        previous_ = fs::current_path();
        fs::current_path(dir_);
        MSG stale;
        while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE)) {
        }
        shooter::Hooks() = {};
    }
    void EndRun() {
        shooter::Hooks() = {};
        if (dir_.empty()) return;
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }

    void UseFolder() { fs::copy(Data().root + "/Data", dir_ + "/Data", fs::copy_options::recursive); }
    void UsePack() { fs::copy_file(Data().root + "/Data.bin", dir_ + "/Data.bin"); }

    // Runs the game; script sees the number of frames run before each new
    // one. A game that does not end is closed.
    int Run(const std::function<void(int)>& script) {
        shooter::Hooks().beforeFrame = [&](int frame) {
            if (frame == kFrameLimit) {
                ADD_FAILURE() << "the game did not end";
                pt::CloseWindow();
            }
            script(frame);
        };
        char name[] = "shooter";
        char* argv[] = {name, nullptr};
        cpu_set_t processors;
        CPU_ZERO(&processors);
        sched_getaffinity(0, sizeof processors, &processors);
        const int code = OrviApp::Run(GetModuleHandleA(nullptr), 1, argv);
        sched_setaffinity(0, sizeof processors, &processors);
        return code;
    }

    static constexpr int kFrameLimit = 20000;
    std::string dir_;
    fs::path previous_;
};

// The title from the data folder and from the pack draws the same frames;
// Escape ends the program and every state is gone.
TEST_F(ShooterProgram, TitleFromTheFolderAndFromThePackAndEscapeEnds) {
    std::map<std::string, std::uint64_t> frames[2];
    for (int run = 0; run < 2; ++run) {
        NewRun();
        if (run == 0) UseFolder();
        else UsePack();
        testing::internal::CaptureStdout();
        const int code = Run([&](int frame) {
            if (frame == 2) {
                char title[64] = {};
                GetWindowTextA(OrviApp::GetWindow(), title, sizeof title);
                EXPECT_EQ(std::string(title).rfind("Tolvek", 0), 0u) << title;
                const pt::Frame f = pt::LastFrame();
                EXPECT_EQ(f.width, 640);
                EXPECT_EQ(f.height, 480);
                frames[run]["title"] = Hash(f);
            }
            if (frame == 3) pt::PressKey(VK_ESCAPE);
        });
        const std::string out = testing::internal::GetCapturedStdout();

        pt::ReleaseKey(VK_ESCAPE);
        EXPECT_EQ(code, 0);
        // Pictures, the cursor sound and everything else loaded: only the
        // title's own trace, a UTF-8 line.
        EXPECT_EQ(out, "タイトルスタート\n");
        EXPECT_EQ(shooter::CurrentHolder(), nullptr);
        for (const auto& box : pt::MessageBoxes()) ADD_FAILURE() << platform::Cp932ToUtf8(box.text);
    }
    EXPECT_EQ(frames[0], frames[1]);
}


// Keys on the window from the game's pad buttons: what is wanted down in a
// frame is pressed, the rest let go.
class PadKeys {
public:
    void Set(const std::set<int>& buttons) {
        std::set<int> want;
        for (int b : buttons) want.insert(KeyOf(b));
        for (int vk : down_)
            if (!want.count(vk)) pt::ReleaseKey(vk);
        for (int vk : want)
            if (!down_.count(vk)) pt::PressKey(vk);
        down_ = want;
    }
    ~PadKeys() { Set({}); }
    static int KeyOf(int button) {
        switch (button) {
            case shooter::kButtonUp: return VK_UP;
            case shooter::kButtonDown: return VK_DOWN;
            case shooter::kButtonLeft: return VK_LEFT;
            case shooter::kButtonRight: return VK_RIGHT;
            case shooter::kButtonShoot: return 'Z';
            case shooter::kButtonBomb: return 'X';
            default: return VK_ESCAPE;
        }
    }

private:
    std::set<int> down_;
};

constexpr int kEscape = 99;

// A stage played by the scripted player from the title to its end screen
// and back to the title, with frames at fixed points.
struct Session {
    std::string end;
    bool backToTitle = false;
    int bossLife = 100;
    std::map<std::string, std::uint64_t> frames;
    pt::Frame play;  // the frame of the "play" hash
    // Sounds started: the menu's cursor, the boss hit, the player's hurts.
    int cursorSounds = 0, hitSounds = 0, hurtSounds = 0;
};

// Follows what each frame's update did and checks the sounds it started:
// the cursor sound only in a frame where Z was pushed, one hit sound for
// each 2 of the boss's life lost to shots, a hurt sound exactly in the
// frames where the player lost life, and nothing that is not the game's.
class SoundWatch {
public:
    explicit SoundWatch(Session& session) : session_(session) { pt::StartSoundStartLog(); }
    ~SoundWatch() { pt::StopSoundStartLog(); }

    // At the start of each frame, before the script's keys for it.
    void Check(shooter::RootState* now, int frame) {
        const std::vector<std::string> started = SoundsStarted();
        auto count = [&](const char* name) { return static_cast<int>(std::count(started.begin(), started.end(), name)); };
        const int cursor = count("CURSOR03.WAV");
        const int hit = count("shoot23_a.wav");
        const int hurt = count("tm2_shoot002.wav") + count("tm2_bom000.wav") + count("tm2_slash001.wav") +
                         count("tm2_slash001r.wav");
        EXPECT_EQ(count("?"), 0) << "frame " << frame;
        EXPECT_TRUE(cursor == 0 || zPushed_) << "cursor sound without a push, frame " << frame;
        if (stage_ && stage_ == dynamic_cast<shooter::Stage1State*>(now)) {
            // The boss's gauge fills as it enters (to 101, then set to 100).
            if (bossEntering_) {
                EXPECT_EQ(hit, 0) << "frame " << frame;
            } else {
                EXPECT_EQ(2 * hit, bossLife_ - stage_->boss->life) << "frame " << frame;
            }
            EXPECT_EQ(hurt > 0, stage_->player->life < playerLife_) << "frame " << frame;
        } else {
            EXPECT_EQ(hit + hurt, 0) << "frame " << frame;
        }
        session_.cursorSounds += cursor;
        session_.hitSounds += hit;
        session_.hurtSounds += hurt;
        stage_ = dynamic_cast<shooter::Stage1State*>(now);
        if (stage_) {
            bossLife_ = stage_->boss->life;
            playerLife_ = stage_->player->life;
            bossEntering_ = stage_->boss->state == shooter::kEntering;
        }
    }
    // The keys the script holds down for the coming frame.
    void Keys(const std::set<int>& held) {
        const bool z = held.count(shooter::kButtonShoot) > 0;
        zPushed_ = z && !zDown_;
        zDown_ = z;
    }

private:
    Session& session_;
    shooter::Stage1State* stage_ = nullptr;
    int bossLife_ = 0, playerLife_ = 0;
    bool bossEntering_ = false;
    bool zDown_ = false, zPushed_ = false;
};

// The frame shown last, by its hash; with SHOOTER_FRAMES_DIR set it is also
// kept there as a picture to look at ("stage5_cut-in.png").
std::uint64_t Keep(int stageNumber, const std::string& name) {
    if (const char* dir = std::getenv("SHOOTER_FRAMES_DIR"))
        pt::SaveLastFrame((std::string(dir) + "/stage" + std::to_string(stageNumber) + "_" + name + ".png").c_str());
    return Hash(pt::LastFrame());
}

// A gauge's label as the player sees it, the gauge drawn at (left, top):
// dark letters at least 8 rows tall on the light tab of its top 14 rows
// (44 pixels wide), on the screen.
void ExpectReadableGaugeLabel(const pt::Frame& f, int left, int top) {
    auto luminance = [&](int x, int y) {
        const std::uint32_t p = f.pixels[static_cast<std::size_t>(y) * f.width + x];
        auto linear = [](std::uint32_t v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear((p >> 16) & 0xFF) + 0.7152 * linear((p >> 8) & 0xFF) + 0.0722 * linear(p & 0xFF);
    };
    const double tab = luminance(left + 1, top + 1);
    int rows = 0;
    for (int y = top; y < std::min(top + 14, f.height); ++y) {
        // A row of the tab: its colour at both ends.
        if (std::fabs(luminance(left + 1, y) - tab) > 0.1 * tab || std::fabs(luminance(left + 42, y) - tab) > 0.1 * tab)
            continue;
        bool letters = false;
        for (int x = left + 3; x < left + 41; ++x) letters = letters || (tab + 0.05) / (luminance(x, y) + 0.05) >= 7.0;
        rows += letters;
    }
    EXPECT_GE(rows, 8) << "the label at " << left << "," << top << " has dark letters in " << rows << " rows";
}

Session PlayStage(const std::function<int(const std::function<void(int)>&)>& run, int stageNumber) {
    PadKeys keys;
    shooter::Autopilot pilot(stageNumber);
    Session session;
    auto& frames = session.frames;
    int stageFrames = 0, endFrames = 0;
    SoundWatch sounds(session);
    auto setKeys = [&](const std::set<int>& held) {
        sounds.Keys(held);
        keys.Set(held);
    };
    const int code = run([&](int frame) {
        shooter::RootState* s = shooter::CurrentHolder()->current;
        sounds.Check(s, frame);
        pt::AdvanceClockUs(16667);
        if (auto* stage = dynamic_cast<shooter::Stage1State*>(s)) {
            ++stageFrames;
            if (stageFrames == 30) frames["entering"] = Keep(stageNumber, "entering");
            if (stageFrames == 100) frames["cut-in"] = Keep(stageNumber, "cut-in");
            if (stageFrames == 400) {
                frames["play"] = Keep(stageNumber, "play");
                session.play = pt::LastFrame();
            }
            session.bossLife = stage->boss->life;
            const shooter::PadInput in = pilot.Next(s);
            std::set<int> want = in.held;
            want.insert(in.pushed.begin(), in.pushed.end());
            setKeys(want);
            return;
        }
        if (dynamic_cast<shooter::GameClearState*>(s) || dynamic_cast<shooter::GameoverState*>(s)) {
            session.end = dynamic_cast<shooter::GameClearState*>(s) ? "clear" : "over";
            ++endFrames;
            if (endFrames == 3) frames["end"] = Keep(stageNumber, "end");
            // Z is let go first: a press held over from the stage is no push.
            setKeys(endFrames == 10 ? std::set<int>{shooter::kButtonShoot} : std::set<int>{});
            return;
        }
        if (endFrames > 0) {
            session.backToTitle = true;
            setKeys({kEscape});
            return;
        }
        if (stageFrames == 0 && !frames.count("title")) frames["title"] = Keep(stageNumber, "title");
        setKeys(pilot.Next(s).pushed);
    });
    keys.Set({});
    EXPECT_EQ(code, 0);
    return session;
}

TEST_F(ShooterProgram, FirstStageIsClearedAndTheGameGoesBackToTheTitle) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a whole stage takes too long in the sanitizer build; the optimised build plays it";
#endif
    UseFolder();
    const Session s = PlayStage([&](const std::function<void(int)>& script) { return Run(script); }, 2);
    EXPECT_EQ(s.end, "clear");
    EXPECT_TRUE(s.backToTitle);
    // The title's start and the stage chosen; the boss's 100 life in hits.
    EXPECT_EQ(s.cursorSounds, 2);
    EXPECT_EQ(s.hitSounds, 50);
    // Golden frames: the title, the stage title while the boss enters, both
    // cut-ins, play with the bomb out, and the clear screen.
    const std::map<std::string, std::uint64_t> golden = {
        {"title", 0x14650fb0739d0383ull},    {"entering", 0xa72b0095fab209e2ull},
        {"cut-in", 0xe246b905c377a636ull},   {"play", 0xd04efceb087cb707ull},
        {"end", 0x9ccd6f7d16c4cc2bull},
    };
    EXPECT_EQ(s.frames, golden);
    // The player's gauge and the first boss's, at the top.
    ExpectReadableGaugeLabel(s.play, 0, 450);
    ExpectReadableGaugeLabel(s.play, 382, 0);
}

TEST_F(ShooterProgram, LastStageEndsInGameOverAndTheGameGoesBackToTheTitle) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a whole stage takes too long in the sanitizer build; the optimised build plays it";
#endif
    UsePack();
    const Session s = PlayStage([&](const std::function<void(int)>& script) { return Run(script); }, 5);
    EXPECT_EQ(s.end, "over");
    EXPECT_TRUE(s.backToTitle);
    EXPECT_LT(s.bossLife, 100);
    EXPECT_EQ(s.cursorSounds, 2);
    EXPECT_EQ(s.hitSounds, (100 - s.bossLife) / 2);
    EXPECT_GE(s.hurtSounds, 4);
    // From the pack: the title is the folder's; the stage's own frames.
    const std::map<std::string, std::uint64_t> golden = {
        {"title", 0x14650fb0739d0383ull},    {"entering", 0x32aaee32d206ea64ull},
        {"cut-in", 0x433defcbb47b3642ull},   {"play", 0xbbf8f6ef9423814dull},
        {"end", 0x213fcf7ed3213b18ull},
    };
    EXPECT_EQ(s.frames, golden);
    // The last boss's gauge stands two rows lower.
    ExpectReadableGaugeLabel(s.play, 0, 450);
    ExpectReadableGaugeLabel(s.play, 382, 2);
}

}  // namespace
