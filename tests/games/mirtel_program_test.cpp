// The whole balloon game on the headless engine: real engine start, pictures
// loaded from files, keys pressed on the window, frames captured from the
// window, the ranking file read and written in the working directory.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "canvas.h"
#include "engine_host.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "program.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/random.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graphics_device.h"

namespace mirtel {
namespace {

namespace pt = platform::testing;
namespace fs = std::filesystem;
using asset_maker::Canvas;
using asset_maker::Color;

// Plain shapes in colours a 16-bit screen keeps exactly, pure black where a
// picture is see-through: frames stay comparable whatever the real art
// looks like.
void WriteFixturePictures(const std::string& dir) {
    fs::create_directories(dir);
    Canvas bg(640, 2000);
    for (int y = 0; y < 2000; ++y) {
        const int band = (y / 100) % 2;
        bg.FillRect(0, y, 640, 1, Color{0, 8 * (y / 80), band ? 255 : 128});
    }
    ASSERT_TRUE(bg.WritePng(dir + "/bg.png"));

    Canvas block(64, 32);
    block.FillRect(2, 2, 28, 28, Color{255, 0, 0});
    block.FillRect(36, 16, 24, 16, Color{255, 128, 0});
    ASSERT_TRUE(block.WritePng(dir + "/block.png"));

    Canvas balloon(32, 32);
    balloon.FillRect(4, 0, 24, 22, Color{255, 255, 0});
    balloon.FillRect(12, 24, 8, 8, Color{128, 64, 0});
    ASSERT_TRUE(balloon.WritePng(dir + "/balloon.png"));

    Canvas logo(512, 180);
    logo.FillRect(0, 0, 512, 180, Color{255, 0, 255});
    logo.FillRect(100, 40, 312, 100, Color{0, 0, 0});
    ASSERT_TRUE(logo.WritePng(dir + "/logo.png"));

    // Digit d is a bar d + 2 pixels tall, so every number reads differently.
    Canvas moji(256, 144);
    for (int d = 0; d < 10; ++d) moji.FillRect(16 * d + 2, 14 - (d + 2), 12, d + 2, Color{255, 255, 255});
    moji.FillRect(176 + 4, 8, 8, 8, Color{0, 255, 0});
    for (int strip = 1; strip < 9; ++strip)
        moji.FillRect(0, 16 * strip + 2, 24 * strip + 16, 12, Color{0, 255, 255});
    ASSERT_TRUE(moji.WritePng(dir + "/moji.png"));
}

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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string RankingText(const std::vector<int>& scores) {
    std::string text;
    for (size_t i = 0; i < scores.size(); ++i)
        text += std::to_string(i + 1) + " : " + std::to_string(scores[i]) + "m\r\n";
    return text;
}

const std::vector<int> kDefaultScores = {2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200};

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
    // Called first in every frame's script.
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

// Steers under the lowest block still above the balloon until one hits.
void SteerIntoBlocks(const Game& g, Keys& keys) {
    const Block* target = nullptr;
    for (const Block& b : g.blocks)
        if (b.y < g.balloon.y && (!target || b.y > target->y)) target = &b;
    keys.Let(VK_LEFT);
    keys.Let(VK_RIGHT);
    if (!target) return;
    if (target->x + 4 < g.balloon.x) keys.Hold(VK_LEFT);
    if (target->x - 4 > g.balloon.x) keys.Hold(VK_RIGHT);
}

class MirtelProgram : public ::testing::Test {
protected:
    void SetUp() override {
        pt::UseHeadless();
        pt::ResetAbsences();
        char tmpl[] = "/tmp/mirtel-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        previous_ = fs::current_path();
        fs::current_path(dir_);
        // The engine record as at program start; blocks other tests left
        // allocated stay linked.
        SystemState fresh{};
        fresh.memory = g_system.memory;
        g_system = fresh;
        // Graphics as at program start too: a windowed Direct3D start takes
        // the desktop's colour depth for the screen, and it would stay.
        g_graphics = GraphicsDeviceState{};
        std::snprintf(g_system.logDirectory, sizeof(g_system.logDirectory), "%s", dir_.c_str());
        // The window class is named after the title unless one is set; a
        // class of its own keeps test programs running side by side (and a
        // game on the desktop) from seeing each other as a second start.
        std::snprintf(g_system.windowClassName, sizeof(g_system.windowClassName), "mirtel-test-%d-%s",
                      static_cast<int>(::getpid()),
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        MSG msg{};
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        // A game that ends on a key press ends before the key is let go,
        // and a key let go without a window leaves the message-side key
        // table as it was: start with every key up.
        BYTE none[256] = {};
        SetKeyboardState(none);
        pt::AdvanceClockMs(100);
        WriteFixturePictures(dir_ + "/graph");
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

    // No Direct3D object can be made: the engine draws in software. (Without
    // "d3d9.dll" at all the engine does not start.)
    void Software() {
        pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
        pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9", true);
    }

    // Runs the game to its end with a seeded generator; script sees the game
    // after every shown frame. A game that never ends is closed.
    int Play(const std::function<void(const Game&)>& script) {
        shown = 0;
        RunHooks hooks;
        hooks.started = [] { SeedRandom(20240601); };
        hooks.frameShown = [&](const Game& game) {
            ++shown;
            keys.NextFrame();
            script(game);
            if (shown == kFrameLimit) {
                ADD_FAILURE() << "the game did not end";
                pt::CloseWindow();
            }
        };
        return RunMirtel(hooks);
    }

    // One scripted session through every screen, with the frame hashes at
    // fixed points. The hook sees the number of the next frame: the frame
    // shown is the one before.
    struct Session {
        std::map<std::string, std::uint64_t> frames;
    };
    Session PlaySession(bool endInPlay, const std::function<void(const Game&)>& observe = {}) {
        Session s;
        int phase = 0;
        // With MIRTEL_FRAMES_DIR set, each captured frame is also kept there
        // as a picture to look at ("title_menu.png").
        auto capture = [&](const char* name) {
            s.frames[name] = Hash(pt::LastFrame());
            if (const char* dir = std::getenv("MIRTEL_FRAMES_DIR")) {
                std::string file = std::string(dir) + "/" + name + ".png";
                std::replace(file.begin() + std::strlen(dir), file.end(), ' ', '_');
                pt::SaveLastFrame(file.c_str());
            }
        };
        Play([&](const Game& g) {
            if (observe) observe(g);
            if (g.state == kTitle && phase == 0) {
                if (g.frame == 31) capture("title logo sliding");
                if (g.frame == 66) capture("title menu");
                if (g.frame == 66) keys.Tap('Z');
            } else if (g.state == kCountDown) {
                phase = 1;
                if (g.frame == 41) capture("count-down 2");
            } else if (g.state == kPlay) {
                if (g.frame == 41) capture("play");
                if (g.frame == 41 && endInPlay) keys.Tap(VK_ESCAPE);
                SteerIntoBlocks(g, keys);
            } else if (g.state == kCrash) {
                phase = 2;
                keys.Let(VK_LEFT);
                keys.Let(VK_RIGHT);
                if (g.frame == 31) capture("result");
                if (g.frame == 70) keys.Tap('Z');
            } else if (g.state == kTitle && phase == 2) {
                if (g.frame == 62) keys.Tap(VK_DOWN);
                if (g.frame == 64) keys.Tap('Z');
            } else if (g.state == kRankingScreen) {
                phase = 3;
                if (g.frame == 4) keys.Tap('Z');
                if (g.frame == 8) capture("ranking table");
                if (g.frame == 8) keys.Tap(VK_ESCAPE);
            }
        });
        return s;
    }

    void WriteScores(const std::vector<int>& scores) {
        std::ofstream(dir_ + "/score.dat", std::ios::binary) << RankingText(scores);
    }
    std::string Scores() const { return ReadFile(dir_ + "/score.dat"); }

    static constexpr int kFrameLimit = 20000;
    std::string dir_;
    fs::path previous_;
    int blocksBefore_ = 0;
    Keys keys;
    int shown = 0;
};

std::uint32_t Pixel(int x, int y) {
    const pt::Frame f = pt::LastFrame();
    return f.pixels.at(static_cast<size_t>(y) * f.width + x);
}

TEST_F(MirtelProgram, OpensItsWindowAndEndsFromTheMenuWithTheDefaultRanking) {
    Software();
    std::vector<int> cursorAt(200, -1);
    const int result = Play([&](const Game& g) {
        ASSERT_EQ(g.state, kTitle);
        cursorAt[g.frame] = g.menuCursor;
        if (g.frame == 1) {
            char title[64] = {};
            GetWindowTextA(GetMainWindow(), title, sizeof(title));
            EXPECT_EQ(platform::Cp932ToUtf8(title), "そらミルテ Ver0.5");
            const pt::Frame f = pt::LastFrame();
            EXPECT_EQ(f.width, 640);
            EXPECT_EQ(f.height, 480);
        }
        // The logo slides 4 pixels a frame and rests at y 20 from frame 60.
        if (g.frame == 59) {
            EXPECT_EQ(Pixel(64 + 4, 4 * 58 - 220), 0xFF00FFu);
            EXPECT_NE(Pixel(64 + 4, 4 * 58 - 220 - 1), 0xFF00FFu);
        }
        if (g.frame == 70) {
            EXPECT_EQ(Pixel(64 + 4, 20), 0xFF00FFu);
            EXPECT_NE(Pixel(64 + 4, 19), 0xFF00FFu);
        }
        // Input waits for frame 61; a key let go before then is never seen.
        if (g.frame == 30) keys.Tap(VK_DOWN);
        if (g.frame == 70) keys.Tap(VK_DOWN);   // 0 -> 2
        if (g.frame == 75) keys.Tap(VK_DOWN);   // 2 -> 3
        if (g.frame == 80) keys.Tap(VK_UP);     // 3 -> 2
        if (g.frame == 85) keys.Tap(VK_UP);     // 2 -> 0
        if (g.frame == 90) keys.Tap(VK_UP);     // 0 -> 3
        if (g.frame == 95) keys.Tap('Z');       // row 3 ends the program
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(cursorAt[69], 0);
    EXPECT_EQ(cursorAt[71], 2);
    EXPECT_EQ(cursorAt[76], 3);
    EXPECT_EQ(cursorAt[81], 2);
    EXPECT_EQ(cursorAt[86], 0);
    EXPECT_EQ(cursorAt[91], 3);
    EXPECT_EQ(shown, 95);  // the choosing frame is not shown
    EXPECT_EQ(Scores(), RankingText(kDefaultScores));
    EXPECT_EQ(g_system.started, 0);
}

TEST_F(MirtelProgram, LoadsThePicturesTheAssetMakerMakes) {
    // The pictures the build makes for the game (the mirtel_data target).
    fs::remove_all(dir_ + "/graph");
    fs::copy(TEST_BINARY_DIR "/games/mirtel/graph", dir_ + "/graph");
    struct Size {
        int w, h;
        bool operator==(const Size&) const = default;
    };
    std::vector<Size> sizes;
    Play([&](const Game& g) {
        for (int graph : {g.graphs.background, g.graphs.block, g.graphs.balloon, g.graphs.moji}) {
            Size s{-1, -1};
            GetGraphExtent(graph, &s.w, &s.h);
            sizes.push_back(s);
        }
        int logoW = 0, logoH = 0;
        EXPECT_EQ(GetGraphExtent(g.graphs.logo, &logoW, &logoH), 0);
        // Centred at x 64, resting at y 20 above the menu at y 212.
        EXPECT_LE(logoW, 512);
        EXPECT_LE(logoH, 192);
        pt::CloseWindow();
    });
    EXPECT_EQ(sizes, (std::vector<Size>{{640, 2000}, {64, 32}, {32, 32}, {256, 144}}));
}

// A picture cut short is a file the game could not load: it is named on
// stderr in the game's one line, and the libraries that read it say
// nothing there (their remarks are debugger output).
TEST_F(MirtelProgram, ACutPictureIsNamedOnStderrAlone) {
    const char* before = std::getenv("GAMES_DEBUG_OUTPUT");
    const std::string saved = before ? before : "";
    unsetenv("GAMES_DEBUG_OUTPUT");
    const fs::path bg = dir_ + "/graph/bg.png";
    fs::resize_file(bg, fs::file_size(bg) / 2);
    int background = 0;
    ::testing::internal::CaptureStderr();
    Play([&](const Game& g) {
        background = g.graphs.background;
        pt::CloseWindow();
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (before) setenv("GAMES_DEBUG_OUTPUT", saved.c_str(), 1);
    EXPECT_EQ(background, -1);
    EXPECT_EQ(said, std::string(program_invocation_short_name) + ": cannot load graph/bg.png (in " + dir_ + ")\n");
}

// The pictures the build makes, in play: the labels of the heights along the
// top ("best height" from (6, 6), "height" from (425, 6)) stand on plates of
// their own, so they read the same in every frame whatever passes behind
// them: the sky as it scrolls, clouds, blocks and their streaks (the rows
// just under each label show that the ground moves).
TEST_F(MirtelProgram, TheHeightLabelsReadTheSameWhateverPassesBehind) {
    Software();
    fs::remove_all(dir_ + "/graph");
    fs::copy(TEST_BINARY_DIR "/games/mirtel/graph", dir_ + "/graph");
    struct Label {
        const char* name;
        int left, top, right, bottom;
        // The label, and the four rows just under it, as in the first frame
        // of play; the frames in which each looked different.
        std::vector<std::uint32_t> first, firstUnder;
        int changed = 0, changedUnder = 0;
    };
    Label labels[] = {{"best height", 6, 6, 120, 22}, {"height", 425, 6, 491, 22}};
    int frames = 0;
    PlaySession(false, [&](const Game& g) {
        // Play and the crash after it (the blocks go on falling).
        if (!(g.state == kPlay && g.frame >= 2) && g.state != kCrash) return;
        ++frames;
        const pt::Frame f = pt::LastFrame();
        auto rows = [&](const Label& l, int top, int bottom) {
            std::vector<std::uint32_t> out;
            for (int y = top; y < bottom; ++y)
                for (int x = l.left; x < l.right; ++x) out.push_back(f.pixels[static_cast<size_t>(y) * f.width + x]);
            return out;
        };
        for (Label& l : labels) {
            const std::vector<std::uint32_t> now = rows(l, l.top, l.bottom), under = rows(l, l.bottom, l.bottom + 4);
            if (l.first.empty()) {
                l.first = now;
                l.firstUnder = under;
            }
            l.changed += now != l.first;
            l.changedUnder += under != l.firstUnder;
        }
    });
    ASSERT_GT(frames, 60);
    for (const Label& l : labels) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.changed, 0) << "frames in which the label looked different";
        EXPECT_GT(l.changedUnder, frames / 2) << "the ground behind the label hardly moved";
    }
}

TEST_F(MirtelProgram, PadBitsOfTheArrowKeysAndZ) {
    struct KeyBit {
        int vk;
        int bit;
    };
    const KeyBit table[] = {{VK_DOWN, kPadDown}, {VK_LEFT, kPadLeft}, {VK_RIGHT, kPadRight},
                            {VK_UP, kPadUp},     {'Z', kPadShot}};
    EngineHost host;
    size_t next = 0;
    Play([&](const Game& g) {
        // Each key is held over one frame and read back through the host.
        if (g.frame % 2 == 1 && next < std::size(table)) {
            keys.Hold(table[next].vk);
        } else if (g.frame % 2 == 0 && g.frame > 0 && next < std::size(table)) {
            EXPECT_EQ(host.ReadPad(), table[next].bit) << table[next].vk;
            keys.Let(table[next].vk);
            ++next;
        }
        if (next == std::size(table)) keys.Tap(VK_ESCAPE);
    });
    EXPECT_EQ(next, std::size(table));
}

TEST_F(MirtelProgram, CountDownPlayCrashAndOneRankingEntry) {
    Software();
    WriteScores({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
    int lastState = -1;
    int crashHeight = -1;
    int resultFrames = 0;
    std::vector<int> states;
    const int result = Play([&](const Game& g) {
        if (g.state != lastState) {
            states.push_back(g.state);
            lastState = g.state;
        }
        switch (g.state) {
        case kTitle:
            if (states.size() == 1) {
                EXPECT_EQ(g.best, 9.0f);
                if (g.frame == 62) keys.Tap('Z');
            } else if (g.frame == 2) {
                // A new game: the best height was taken over on leaving.
                EXPECT_EQ(static_cast<int>(g.best), crashHeight);
                EXPECT_EQ(g.height, 0.0f);
                EXPECT_EQ(g.blocks.size(), 1u);
                keys.Tap(VK_ESCAPE);
            }
            break;
        case kCountDown:
            EXPECT_FALSE(g.balloon.controlled);
            EXPECT_EQ(g.blocks.size(), g.frame > 50 ? 2u : 1u);
            break;
        case kPlay:
            if (g.frame == 1) {
                EXPECT_TRUE(g.balloon.controlled);
                EXPECT_EQ(g.blocks.size(), 2u);
                EXPECT_FLOAT_EQ(g.balloon.x, 304.0f);
                EXPECT_NEAR(g.balloon.y, 379.708, 0.01);
            }
            SteerIntoBlocks(g, keys);
            break;
        case kCrash:
            keys.Let(VK_LEFT);
            keys.Let(VK_RIGHT);
            if (g.frame == 1) crashHeight = static_cast<int>(g.height);
            ++resultFrames;
            // Entered once, on the first result frame, however long it waits.
            if (g.frame >= 2) {
                EXPECT_EQ(g.ranking.scores[0], crashHeight);
                EXPECT_EQ(g.ranking.scores[1], 9);
                EXPECT_EQ(g.ranking.scores[9], 1);
            }
            EXPECT_FALSE(g.balloon.controlled);
            // Z is not read before frame 61.
            if (g.frame == 40) keys.Tap('Z');
            if (g.frame == 120) keys.Tap('Z');
            break;
        default:
            ADD_FAILURE() << "state " << g.state;
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(states, (std::vector<int>{kTitle, kCountDown, kPlay, kCrash, kTitle}));
    ASSERT_GT(crashHeight, 9);
    EXPECT_EQ(resultFrames, 120);
    EXPECT_EQ(Scores(), RankingText({crashHeight, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(MirtelProgram, RankingPagesAndTheCloseBox) {
    Software();
    WriteScores({5000, 1234, 1000, 900, 800, 700, 600, 500, 400, 300});
    std::vector<std::string> seen;
    int step = 0;
    const int result = Play([&](const Game& g) {
        auto at = [&](int s) { return step == s; };
        if (at(0) && g.state == kTitle && g.frame == 62) {
            EXPECT_EQ(g.best, 5000.0f);
            keys.Tap(VK_DOWN);
            ++step;
        } else if (at(1) && g.frame == 65) {
            // Z stays down into the ranking's first frame, which ignores it.
            keys.Hold('Z');
            ++step;
        } else if (at(2) && g.state == kRankingScreen && g.frame == 3) {
            EXPECT_EQ(g.ranking.page, 0);
            EXPECT_EQ(g.ranking.cursor, 0);
            keys.Let('Z');
            ++step;
        } else if (at(3) && g.frame == 6) {
            keys.Tap('Z');
            ++step;
        } else if (at(4) && g.frame == 8) {
            EXPECT_EQ(g.ranking.page, 1);
            keys.Tap('Z');
            ++step;
        } else if (at(5) && g.frame == 10) {
            EXPECT_EQ(g.ranking.page, 0);
            EXPECT_EQ(g.ranking.cursor, 0);
            keys.Tap(VK_DOWN);
            ++step;
        } else if (at(6) && g.frame == 12) {
            EXPECT_EQ(g.ranking.cursor, 7);
            keys.Tap('Z');
            ++step;
        } else if (at(7)) {
            EXPECT_EQ(g.state, kTitle);
            EXPECT_EQ(g.frame, 1);
            pt::CloseWindow();
            ++step;
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(step, 8);
    EXPECT_EQ(Scores(), RankingText({5000, 1234, 1000, 900, 800, 700, 600, 500, 400, 300}));
}

TEST_F(MirtelProgram, EscapeInPlayWritesTheRankingWithoutTheRunningScore) {
    Software();
    int shownAtEscape = 0;
    const int result = Play([&](const Game& g) {
        if (g.state == kTitle && g.frame == 62) keys.Tap('Z');
        if (g.state == kPlay && g.frame == 30) {
            EXPECT_GT(g.height, 10.0f);
            keys.Hold(VK_ESCAPE);
            shownAtEscape = shown;
        }
    });
    // Nothing after Escape is drawn.
    EXPECT_EQ(result, 0);
    EXPECT_GT(shownAtEscape, 0);
    EXPECT_EQ(shown, shownAtEscape);
    EXPECT_EQ(Scores(), RankingText(kDefaultScores));
}

// A round that crashes in the very frame the game is ended (Escape, or the
// close box that window close and the termination signals come as): the
// next frame, which would enter the score, never runs, and the height is in
// the ranking file all the same, once.
class MirtelEndAtTheCrash : public MirtelProgram {
protected:
    void CrashAndEnd(const std::function<void()>& end) {
        Software();
        WriteScores({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
        int crashHeight = -1, shownAtCrash = 0;
        const int result = Play([&](const Game& g) {
            if (g.state == kTitle && g.frame == 62) keys.Tap('Z');
            if (g.state == kPlay) SteerIntoBlocks(g, keys);
            if (g.state == kCrash && crashHeight == -1) {
                // The frame of the crash: the score is not entered yet.
                EXPECT_EQ(g.frame, 1);
                EXPECT_EQ(g.ranking.scores[0], 9);
                crashHeight = static_cast<int>(g.height);
                shownAtCrash = shown;
                end();
            }
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(shown, shownAtCrash) << "no frame after the end";
        ASSERT_GT(crashHeight, 9);
        EXPECT_EQ(Scores(), RankingText({crashHeight, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    }
};

TEST_F(MirtelEndAtTheCrash, EscapeKeepsTheScore) { CrashAndEnd([&] { keys.Tap(VK_ESCAPE); }); }

TEST_F(MirtelEndAtTheCrash, TheCloseBoxKeepsTheScore) { CrashAndEnd([] { pt::CloseWindow(); }); }

// Close signals of different kinds in the crash frame (a session's logout
// sends SIGTERM and SIGHUP together) are one close. Each run is a child of
// its own: a signal that ended the process would end the test program, and
// a caught one leaves the program closing for good.
TEST_F(MirtelEndAtTheCrash, CloseSignalsOfAnyKindsKeepTheScore) {
    const std::vector<std::vector<int>> cases = {
        {SIGTERM, SIGHUP}, {SIGHUP, SIGINT, SIGTERM}, {SIGINT, SIGTERM}};
    for (const std::vector<int>& signals : cases) {
        SCOPED_TRACE(::testing::PrintToString(signals));
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(120);
            CrashAndEnd([&] {
                for (int signal : signals) ::raise(signal);
            });
            std::fflush(nullptr);
            _exit(HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status 0x" << std::hex << status;
    }
}

// Uncovered while it runs, the window shows the frame it showed last: the
// repaint that follows the uncovering shows that frame again, not a back
// screen already cleared for the next one.
class MirtelUncovered : public MirtelProgram {
protected:
    void ExpectTheLastFrameShownAgain() {
        std::uint64_t before = 0, after = 0, serialBefore = 0, serialAfter = 0;
        const int result = Play([&](const Game& g) {
            if (g.state != kTitle || g.frame != 66) return;
            const pt::Frame shownLast = pt::LastFrame();
            before = Hash(shownLast);
            serialBefore = shownLast.serial;
            pt::ExposeWindow();
            PumpMessages();
            const pt::Frame now = pt::LastFrame();
            after = Hash(now);
            serialAfter = now.serial;
            pt::CloseWindow();
        });
        EXPECT_EQ(result, 0);
        EXPECT_GT(serialAfter, serialBefore) << "shown again";
        EXPECT_EQ(after, before);
    }
};

TEST_F(MirtelUncovered, OnTheSoftwarePath) {
    Software();
    ExpectTheLastFrameShownAgain();
}

TEST_F(MirtelUncovered, OnTheDirect3DPath) { ExpectTheLastFrameShownAgain(); }

// Captured once on the software path; a change here is a change in what
// the player sees.
const std::map<std::string, std::uint64_t> kGolden = {
    {"count-down 2", 0x97994156f5d057dbull},
    {"play", 0x091285b495f6358bull},
    {"ranking table", 0x3f15b6844a37eb7bull},
    {"result", 0x08df2ce370294293ull},
    {"title logo sliding", 0x1815aa3b75e48e03ull},
    {"title menu", 0xce25ac695b6ac883ull},
};

// The Direct3D path draws on a screen of the desktop's depth (32 bits
// headless), the software path on the 16-bit screen.
const std::map<std::string, std::uint64_t> kGoldenDirect3D = {
    {"count-down 2", 0xd2d6e2cc6bd86663ull},
    {"play", 0x16c669172732c083ull},
    {"title logo sliding", 0xa3981cc085ba1b83ull},
    {"title menu", 0xa244bff164605d23ull},
};

TEST_F(MirtelProgram, GoldenFramesOnTheSoftwarePath) {
    Software();
    WriteScores({900, 800, 700, 600, 500, 400, 300, 200, 100, 0});
    const Session s = PlaySession(false);
    EXPECT_EQ(g_graphics.hardware, 0);
    EXPECT_EQ(s.frames, kGolden);
}

TEST_F(MirtelProgram, RunsOnTheDirect3DPath) {
    WriteScores({900, 800, 700, 600, 500, 400, 300, 200, 100, 0});
    bool hardware = false;
    // The device draws in software too, so the session stops in play.
    const Session s = PlaySession(true, [&](const Game&) { hardware = hardware || g_graphics.hardware == 1; });
    EXPECT_TRUE(hardware);
    EXPECT_EQ(s.frames, kGoldenDirect3D);
}

}  // namespace
}  // namespace mirtel
