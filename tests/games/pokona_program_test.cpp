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
        hooks.started = [&] {
            SeedRandom(20240817);
            if (beforeFirstFrame) beforeFirstFrame();
        };
        hooks.frameShown = [&](const GameState& game) {
            ++shown;
            keys.NextFrame();
            script(game);
            if (shown == kFrameLimit) {
                ADD_FAILURE() << "the game did not end";
                pt::CloseWindow();
            }
        };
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
    SessionScript(Keys& keys, Session& s, const char* saveDir) : keys_(keys), s_(s), saveDir_(saveDir) {}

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
            if (inScene_ >= 30) Capture("failure");
            if (inScene_ >= 30) Tap('N');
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

    // Round 0: the tutorial; 1: three misses and the game over; 2: a miss
    // and a hit; 3: a hit with every chance, which unlocks the challenge;
    // 4: the challenge; then Escape.
    void Title(const GameState& g) {
        if (inScene_ < 4) return;
        if (round_ == 0) {
            Capture("title");
            Tap(VK_RETURN);
        } else if (round_ <= 3) {
            if (g.titleCursor != kCursorPlay) Tap(VK_RIGHT);
            else Tap(VK_RETURN);
        } else if (round_ == 4) {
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
        if (round_ == 2 && g.chances == 3) {
            Tap(VK_RETURN);
            return;
        }
        if (round_ == 3 && inScene_ >= 10) Capture("play");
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
        if (g.challengeUnlocked && round_ == 4) {
            if (inScene_ >= 8) Capture("challenge success");
            if (inScene_ >= 8) Tap('N');
            return;
        }
        if (round_ == 2 && g.resultStep == 8 && !captured8_) {
            captured8_ = true;
            Capture("results penalty");
        }
        if (round_ == 3 && g.resultStep == 12 && !captured12_) {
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
    int frame_ = 0, inScene_ = 0, round_ = 0, slide_ = 0, thanks_ = 0;
    bool tapping_ = false;
    int lastPage_ = 0, pageFrames_ = 0;
    bool captured8_ = false, captured12_ = false, capturedCert_ = false, capturedStamp_ = false;
};

class PokonaSession : public PokonaProgram {
protected:
    Session Run() {
        Session s;
        SessionScript script(keys, s, std::getenv("POKONA_FRAMES_DIR"));
        s.result = Play([&](const GameState& g) { script(g); });
        return s;
    }
};

void ExpectWholeRun(const Session& s) {
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(s.unlocked);
    EXPECT_EQ(s.clears, 1);
    // Every scene was reached.
    std::set<int> seen(s.scenes.begin(), s.scenes.end());
    for (int scene = kTitle; scene <= kOneMore; ++scene) EXPECT_TRUE(seen.count(scene)) << "scene " << scene;
}

// Captured once per path; a change here is a change in what the player sees.
const std::map<std::string, std::uint64_t> kGoldenSoftware = {
    {"challenge", 0xa876d3dcb704b1e9ull},
    {"challenge intro compass", 0xcfc45643ccf52247ull},
    {"challenge success", 0x7c0fe371f557ac55ull},
    {"ending certificate", 0xd0328a4ea7c05af2ull},
    {"ending stamp", 0xfc7f2406cfc61787ull},
    {"ending thanks", 0x5948f49d171a7bd8ull},
    {"failure", 0x3665d086952bef03ull},
    {"game over", 0x4196d1a1904d8ceeull},
    {"how-to 1", 0x37aaad0c1eb2b139ull},
    {"one more", 0x3f54fe854346c55eull},
    {"play", 0xf355768f6db80e5dull},
    {"practice", 0x12a8a4cc21905f39ull},
    {"results penalty", 0x9142e9982df7ae3full},
    {"results rank", 0x39bc1da9af97113dull},
    {"title", 0x1bb6eb3ca64c17a4ull},
    {"title unlocked", 0xcbd44473845322b0ull},
    {"tutorial grid", 0x75e8e4aceb24d795ull},
    {"tutorial points", 0x9f2f51b34bc655a7ull},
    {"tutorial proud host", 0xa9791776440f89d0ull},
};
const std::map<std::string, std::uint64_t> kGoldenDirect3D = {
    {"challenge", 0xd666bf445fc5b5aaull},
    {"challenge intro compass", 0x8106e31b299c6357ull},
    {"challenge success", 0x42c3e27fe88851e8ull},
    {"ending certificate", 0x1e99851e709dd194ull},
    {"ending stamp", 0x71503015d5a2a095ull},
    {"ending thanks", 0x9cb7c3ac1538715aull},
    {"failure", 0x1de3848cb8a3b499ull},
    {"game over", 0xa0b67a3a6461c9e6ull},
    {"how-to 1", 0xaa5be96d6bac9cd6ull},
    {"one more", 0xce3ac86069d8ef42ull},
    {"play", 0xa0dbe4c26691d616ull},
    {"practice", 0x86a016d3405dfd94ull},
    {"results penalty", 0x3ad96370a8f3d2c3ull},
    {"results rank", 0xd83d3b4487d02faeull},
    {"title", 0xda90f5357923a608ull},
    {"title unlocked", 0x45aeeeffa9333fa6ull},
    {"tutorial grid", 0xbf34621f50a154d4ull},
    {"tutorial points", 0x8481e92db366bf42ull},
    {"tutorial proud host", 0x871930328b3cd842ull},
};

TEST_F(PokonaSession, EveryScreenOnTheSoftwarePath) {
    Software();
    const Session s = Run();
    ExpectWholeRun(s);
    EXPECT_EQ(g_graphics.hardware, 0);
    EXPECT_EQ(s.frames, kGoldenSoftware);
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaSession, EveryScreenOnTheDirect3DPath) {
    const Session s = Run();
    ExpectWholeRun(s);
    EXPECT_EQ(s.frames, kGoldenDirect3D);
    EXPECT_FALSE(FontStillInstalled());
}

}  // namespace
}  // namespace pokona
