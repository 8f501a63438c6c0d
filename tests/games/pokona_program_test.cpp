// The whole watermelon game on the headless engine: real engine start, the
// pictures and the font the build makes, keys pressed on the window, frames
// captured from the window, the private font added and removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "pokona/program.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/input.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/random.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graphics_device.h"

namespace pokona {
namespace {

namespace pt = platform::testing;
namespace fs = std::filesystem;

std::uint64_t Hash(const pt::Frame& frame) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t p : frame.pixels) {
        for (int i = 0; i < 4; ++i) {
            h ^= (p >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Keys on the game's window: a tap is seen by the next frame and let go
// before the one after it.
class Keys {
public:
    void Tap(int vk) {
        pt::PressKey(vk);
        tapped_.push_back(vk);
    }
    void Hold(int vk) {
        if (held_.insert(vk).second) pt::PressKey(vk);
    }
    void Let(int vk) {
        if (held_.erase(vk)) pt::ReleaseKey(vk);
    }
    void NextFrame() {
        for (int vk : tapped_) pt::ReleaseKey(vk);
        tapped_.clear();
    }
    void LetAll() {
        NextFrame();
        for (int vk : held_) pt::ReleaseKey(vk);
        held_.clear();
    }

private:
    std::vector<int> tapped_;
    std::set<int> held_;
};

// One tap towards the strike range, or 0 when the player stands in it.
int StepTowardsMelon(const GameState& g) {
    const int targetX = g.melonX, targetY = g.melonY + 48;
    if (g.playerX < targetX - 5) return VK_RIGHT;
    if (g.playerX > targetX + 5) return VK_LEFT;
    if (g.playerY > targetY + 5) return VK_UP;
    if (g.playerY < targetY - 5) return VK_DOWN;
    return 0;
}

class PokonaProgram : public ::testing::Test {
protected:
    void SetUp() override {
        pt::UseHeadless();
        pt::ResetAbsences();
        pt::ClearMessageBoxes();
        char tmpl[] = "/tmp/pokona-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        previous_ = fs::current_path();
        fs::current_path(dir_);
        SystemState fresh{};
        fresh.memory = g_system.memory;
        g_system = fresh;
        g_graphics = GraphicsDeviceState{};
        std::snprintf(g_system.logDirectory, sizeof(g_system.logDirectory), "%s", dir_.c_str());
        std::snprintf(g_system.windowClassName, sizeof(g_system.windowClassName), "pokona-test-%d-%s",
                      static_cast<int>(::getpid()),
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        MSG msg{};
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        BYTE none[256] = {};
        SetKeyboardState(none);
        // The key-to-pad map as at program start (the game maps its keys).
        std::memset(&g_input, 0, sizeof g_input);
        pt::AdvanceClockMs(100);
        // The pictures and the font the build makes (the pokona_data target).
        fs::copy(TEST_BINARY_DIR "/games/pokona/data", dir_ + "/data", fs::copy_options::recursive);
        blocksBefore_ = g_system.memory.count;
    }
    void TearDown() override {
        keys.LetAll();
        EndEngine();
        EXPECT_EQ(g_system.memory.count, blocksBefore_) << "engine blocks left after the game";
        pt::ResetAbsences();
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    void Software() {
        pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
        pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9", true);
    }

    // Runs the game with a seeded generator; script sees the game after
    // every shown frame. A game that never ends is closed.
    int Play(const std::function<void(const GameState&)>& script) {
        shown = 0;
        RunHooks hooks;
        hooks.prepared = prepared;
        hooks.started = [&] {
            SeedRandom(20240817);
            if (beforeFirstFrame) beforeFirstFrame();
        };
        hooks.frameShown = [&](const GameState& game) {
            ++shown;
            // Frames are not paced; each one takes a frame's worth of the
            // virtual clock.
            pt::AdvanceClockUs(16667);
            keys.NextFrame();
            script(game);
            if (shown == kFrameLimit) {
                ADD_FAILURE() << "the game did not end";
                pt::CloseWindow();
            }
        };
        EnableVSyncWait(0);
        return RunPokona(hooks);
    }

    // The private font is installed no more: removing it again fails.
    static bool FontStillInstalled() {
        if (RemoveFontResourceExA(kFontFile, FR_PRIVATE, nullptr) == 0) return false;
        return true;
    }

    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> out;
        for (const pt::RecordedMessageBox& m : pt::MessageBoxes()) out.push_back(platform::Cp932ToUtf8(m.text));
        return out;
    }

    static constexpr int kFrameLimit = 30000;
    std::string dir_;
    fs::path previous_;
    int blocksBefore_ = 0;
    Keys keys;
    int shown = 0;
    std::function<void()> beforeFirstFrame;
    std::function<void(GameState&)> prepared;
};

TEST_F(PokonaProgram, OpensItsWindowLoadsItsPicturesAndEscapeRemovesTheFont) {
    Software();
    struct Size {
        int w, h;
        bool operator==(const Size&) const = default;
    };
    std::vector<Size> sizes;
    // Enter held from the first frame: the key is not mapped before its read.
    beforeFirstFrame = [&] { keys.Hold(VK_RETURN); };
    const int result = Play([&](const GameState& g) {
        if (shown == 1) {
            char title[64] = {};
            GetWindowTextA(GetMainWindow(), title, sizeof(title));
            EXPECT_EQ(platform::Cp932ToUtf8(title), "ポコナ");
            const pt::Frame f = pt::LastFrame();
            EXPECT_EQ(f.width, 640);
            EXPECT_EQ(f.height, 480);
            for (int graph : {g.graphs.player, g.graphs.melon, g.graphs.host, g.graphs.certificate,
                              g.graphs.stamps[6]}) {
                Size s{-1, -1};
                GetGraphExtent(graph, &s.w, &s.h);
                sizes.push_back(s);
            }
            EXPECT_EQ(g.scene, kTitle) << "Enter on the first frame is ignored";
        }
        if (shown == 2) {
            EXPECT_EQ(g.scene, kTutorial) << "from the second frame Enter is bit 0x10";
            keys.Let(VK_RETURN);
            keys.Hold(VK_ESCAPE);
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(sizes, (std::vector<Size>{{32, 32}, {32, 32}, {640, 480}, {640, 480}, {88, 88}}));
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_FALSE(FontStillInstalled());
    EXPECT_EQ(g_system.started, 0);
}

TEST_F(PokonaProgram, TheQuitRowEndsInItsFrameAndRemovesTheFontToo) {
    Software();
    std::vector<int> cursor;
    const int result = Play([&](const GameState& g) {
        cursor.push_back(g.titleCursor);
        if (shown == 2) keys.Tap(VK_LEFT);  // 90 -> 470
        if (shown == 4) keys.Tap(VK_RETURN);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, 4) << "the quitting frame is not shown";
    EXPECT_EQ(cursor, (std::vector<int>{90, 90, 470, 470}));
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaProgram, TheCloseBoxEndsTheGameAndRemovesTheFont) {
    const int result = Play([&](const GameState&) {
        if (shown == 5) pt::CloseWindow();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, 5);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaProgram, AMissingFontIsReportedAndTheGameGoesOn) {
    Software();
    fs::remove(dir_ + "/data/font/nubefont.ttf");
    const int result = Play([&](const GameState&) {
        if (shown == 3) pt::CloseWindow();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"フォント読込失敗", "remove failure"}));
    for (const pt::RecordedMessageBox& m : pt::MessageBoxes()) {
        EXPECT_EQ(m.caption, "");
        EXPECT_EQ(m.type, static_cast<unsigned>(MB_OK));
    }
}

// One scripted run through every scene, capturing frames at fixed points.
struct Session {
    std::map<std::string, std::uint64_t> frames;
    std::vector<int> scenes;  // each scene change
    int result = -1;
    bool unlocked = false;
    int clears = 0;
};

class SessionScript {
public:
    // Plays the rounds from firstRound up to (not including) endRound, then
    // ends with Escape on the title.
    SessionScript(Keys& keys, Session& s, const char* saveDir, int firstRound, int endRound)
        : keys_(keys), s_(s), saveDir_(saveDir), endRound_(endRound), round_(firstRound) {}

    void operator()(const GameState& g) {
        if (s_.scenes.empty() || s_.scenes.back() != g.scene) {
            // Each way back to the title starts the next round.
            if (!s_.scenes.empty() && g.scene == kTitle) ++round_;
            s_.scenes.push_back(g.scene);
            inScene_ = 0;
        }
        ++inScene_;
        ++frame_;
        // Every other frame is free of taps, so each tap is a new press.
        tapping_ = frame_ % 2 == 0;
        switch (g.scene) {
        case kTitle: Title(g); break;
        case kTutorial: Tutorial(g); break;
        case kHowTo:
            if (inScene_ < 4) break;
            if (g.howToPage == 1) Capture("how-to 1");
            Tap('N');
            break;
        case kPlay: Play(g); break;
        case kFailure:
            // The lettering rests from the 19th frame.
            if (inScene_ >= 20) Capture("failure");
            if (inScene_ >= 20) Tap('N');
            break;
        case kResults: Results(g); break;
        case kGameOver: GameOver(g); break;
        case kChallengeIntro:
            pageFrames_ = g.tutorialPage == lastPage_ ? pageFrames_ + 1 : 1;
            lastPage_ = g.tutorialPage;
            if (g.tutorialPage == 52 && pageFrames_ == 2) Capture("challenge intro compass");
            Tap('N');
            break;
        case kChallenge: Challenge(g); break;
        case kOneMore:
            if (inScene_ >= 4) Capture("one more");
            if (inScene_ >= 4) Tap('B');
            break;
        default: break;
        }
    }

private:
    void Tap(int vk) {
        if (tapping_) keys_.Tap(vk);
    }

    // The first frame that meets a capture's condition.
    void Capture(const std::string& name) {
        if (s_.frames.count(name)) return;
        s_.frames[name] = Hash(pt::LastFrame());
        if (saveDir_) {
            std::string file = std::string(saveDir_) + "/" + name + ".png";
            for (char& c : file)
                if (c == ' ') c = '_';
            pt::SaveLastFrame(file.c_str());
        }
    }

    // Round 0: the tutorial; 1: three misses and the game over; 2: a hit
    // with every chance, which unlocks the challenge; 3: the challenge; then
    // Escape.
    void Title(const GameState& g) {
        if (inScene_ < 4) return;
        if (round_ >= endRound_) {
            Tap(VK_ESCAPE);
        } else if (round_ == 0) {
            Capture("title");
            Tap(VK_RETURN);
        } else if (round_ <= 2) {
            if (g.titleCursor != kCursorPlay) Tap(VK_RIGHT);
            else Tap(VK_RETURN);
        } else if (round_ == 3) {
            Capture("title unlocked");
            if (g.titleCursor != kCursorPlay) Tap(VK_RIGHT);
            else Tap(VK_RETURN);
        } else {
            Tap(VK_ESCAPE);
        }
    }

    void Tutorial(const GameState& g) {
        pageFrames_ = g.tutorialPage == lastPage_ ? pageFrames_ + 1 : 1;
        lastPage_ = g.tutorialPage;
        // A page is drawn from the frame after it was turned to.
        if (g.tutorialPage == 7 && pageFrames_ == 2) Capture("tutorial proud host");
        if (g.tutorialPage == 30) {
            // The slide ends after 57 frames.
            if (++slide_ < 70) return;
            Capture("tutorial points");
        }
        if (g.tutorialPage == 44 && pageFrames_ == 2) Capture("tutorial grid");
        Tap('N');
    }

    void Play(const GameState& g) {
        if (g.practice) {
            if (inScene_ >= 6) Capture("practice");
            Strike(g, g.tutorialPage == 38);  // a miss first, then a hit
            return;
        }
        if (round_ == 1) {
            Tap(VK_RETURN);  // misses until the game is over
            return;
        }
        if (inScene_ >= 10) Capture("play");
        Strike(g, false);
    }

    void Strike(const GameState& g, bool miss) {
        if (miss) {
            Tap(VK_RETURN);
            return;
        }
        const int key = StepTowardsMelon(g);
        Tap(key ? key : VK_RETURN);
    }

    void Results(const GameState& g) {
        if (g.challengeUnlocked && round_ == 3) {
            if (inScene_ >= 8) Capture("challenge success");
            if (inScene_ >= 8) Tap('N');
            return;
        }
        if (round_ == 2 && g.resultStep == 2 && g.shownTotal >= 50) {
            // The counting is long; the round ends here.
            Capture("results count");
            Tap(VK_ESCAPE);
            return;
        }
        if (round_ == 2 && g.resultStep == 12 && !captured12_) {
            captured12_ = true;
            Capture("results rank");
        }
        if (g.resultStep == 12) s_.unlocked = g.total > 500;
        Tap('N');
    }

    void GameOver(const GameState& g) {
        if (!g.challengeUnlocked || g.challengeClears == 0) {
            if (inScene_ >= 20) Capture("game over");
            if (inScene_ >= 20) Tap('B');
            return;
        }
        s_.clears = g.challengeClears;
        if (g.endingPage == 1 && !capturedCert_) {
            // The window shows the scene from its second frame on.
            if (inScene_ < 3) return;
            capturedCert_ = true;
            Capture("ending certificate");
        } else if (g.endingPage == 2 && !capturedStamp_) {
            capturedStamp_ = true;
            Capture("ending stamp");
        } else if (g.endingPage == 3) {
            if (g.thanksX > 180 || ++thanks_ < 4) return;
            Capture("ending thanks");
        }
        Tap('N');
    }

    void Challenge(const GameState& g) {
        if (g.challengeLevel == 1) {
            if (inScene_ >= 10) Capture("challenge");
            Strike(g, false);
        } else {
            Tap(VK_RETURN);  // level 2: five misses end the run
        }
    }

    Keys& keys_;
    Session& s_;
    const char* saveDir_;
    int endRound_;
    int round_;
    int frame_ = 0, inScene_ = 0, slide_ = 0, thanks_ = 0;
    bool tapping_ = false;
    int lastPage_ = 0, pageFrames_ = 0;
    bool captured12_ = false, capturedCert_ = false, capturedStamp_ = false;
};

class PokonaSession : public PokonaProgram {
protected:
    // unlocked: the run starts with the challenge open, as after a total
    // above 500.
    Session Run(int firstRound, int endRound, bool unlocked = false) {
        Session s;
        if (unlocked) prepared = [](GameState& g) { g.challengeUnlocked = 1; };
        SessionScript script(keys, s, std::getenv("POKONA_FRAMES_DIR"), firstRound, endRound);
        s.result = Play([&](const GameState& g) { script(g); });
        return s;
    }
};

std::set<int> Seen(const Session& s) { return std::set<int>(s.scenes.begin(), s.scenes.end()); }

// Rounds 0 and 1: the title, the tutorial with its practice, the how-to
// pictures, play, failure and the game over.
constexpr int kFirstHalf[2] = {0, 2};
const std::set<int> kFirstHalfScenes = {kTitle, kPlay, kFailure, kTutorial, kHowTo, kGameOver};
// Round 2: a game played to the counting of its results.
constexpr int kUnlockRound[2] = {2, 3};
const std::set<int> kUnlockScenes = {kTitle, kHowTo, kPlay, kResults};
// Round 3, started with the challenge open: the challenge to its ending.
constexpr int kChallengeRound[2] = {3, 4};
const std::set<int> kChallengeScenes = {kTitle,     kChallengeIntro, kChallenge, kResults,
                                        kOneMore,   kFailure,        kGameOver};

// Captured once per path; a change here is a change in what the player sees.
const std::map<std::string, std::uint64_t> kGoldenSoftwareFirst = {
    {"failure", 0xcdead597cf14f4dfull},
    {"game over", 0xc7d66661820ed6f6ull},
    {"how-to 1", 0x37aaad0c1eb2b139ull},
    {"practice", 0x1d91a1d819db5df9ull},
    {"title", 0x61cf879f25ed8b5eull},
    {"tutorial grid", 0x5605d91353a845a1ull},
    {"tutorial points", 0x9f2f51b34bc655a7ull},
    {"tutorial proud host", 0xee6caf64a807244cull},
};
const std::map<std::string, std::uint64_t> kGoldenSoftwareUnlock = {
    {"how-to 1", 0x37aaad0c1eb2b139ull},
    {"play", 0xf12f3f8389e178e8ull},
    {"results count", 0xfd83b4d2571e5bd4ull},
};
const std::map<std::string, std::uint64_t> kGoldenSoftwareChallenge = {
    {"challenge", 0x28f9c7e6d6b8418cull},
    {"challenge intro compass", 0x160626022998f24dull},
    {"challenge success", 0x2dfb53b1bba5de09ull},
    {"ending certificate", 0x6b26e9f747960580ull},
    {"ending stamp", 0x59575faa8c3dcd1bull},
    {"ending thanks", 0x06762cfaaf2a5be6ull},
    {"failure", 0xcdead597cf14f4dfull},
    {"one more", 0xa2710e32d18a80deull},
    {"title unlocked", 0x7ce1cf2be456e98aull},
};
const std::map<std::string, std::uint64_t> kGoldenDirect3DFirst = {
    {"failure", 0xe848b4e6319cb1d8ull},
    {"game over", 0xcf50a66ec5427d0cull},
    {"how-to 1", 0xaa5be96d6bac9cd6ull},
    {"practice", 0x59791892fd1da254ull},
    {"title", 0xfc12ad6f7609d5e2ull},
    {"tutorial grid", 0x7ebbeb8c2e461546ull},
    {"tutorial points", 0x8481e92db366bf42ull},
    {"tutorial proud host", 0xd0147215ea7a4928ull},
};

TEST_F(PokonaSession, FirstScreensOnTheSoftwarePath) {
    Software();
    const Session s = Run(kFirstHalf[0], kFirstHalf[1]);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kFirstHalfScenes);
    EXPECT_EQ(g_graphics.hardware, 0);
    EXPECT_EQ(s.frames, kGoldenSoftwareFirst);
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaSession, AGameToItsResultsOnTheSoftwarePath) {
    Software();
    const Session s = Run(kUnlockRound[0], kUnlockRound[1]);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kUnlockScenes);
    EXPECT_EQ(s.frames, kGoldenSoftwareUnlock);
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaSession, ChallengeAndEndingOnTheSoftwarePath) {
    Software();
    const Session s = Run(kChallengeRound[0], kChallengeRound[1], true);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kChallengeScenes);
    EXPECT_EQ(s.clears, 1);
    EXPECT_EQ(s.frames, kGoldenSoftwareChallenge);
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaSession, FirstScreensOnTheDirect3DPath) {
    const Session s = Run(kFirstHalf[0], kFirstHalf[1]);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kFirstHalfScenes);
    EXPECT_EQ(s.frames, kGoldenDirect3DFirst);
    EXPECT_FALSE(FontStillInstalled());
}

}  // namespace
}  // namespace pokona
