// The whole watermelon game on the headless engine: real engine start, the
// pictures and the font the build makes, keys pressed on the window, frames
// captured from the window, the private font added and removed.
#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "pokona/engine_host.h"
#include "pokona/program.h"
#include "tarvo/additions/default_font_text.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/input.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/random.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/image/default_font.h"
#include "tarvo/image/font_handles.h"
#include "tarvo/image/text_drawing.h"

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

    void ExpectHintsWholeAtTheLargestPlace();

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

// A font missing, or cut short (it cannot draw its glyphs), is reported once
// and the game goes on; one never added has nothing to remove at the end.
TEST_F(PokonaProgram, AMissingOrCutFontIsReportedAndTheGameGoesOn) {
    Software();
    const fs::path font = dir_ + "/data/font/nubefont.ttf";
    const fs::path whole = dir_ + "/nubefont-whole.ttf";
    fs::copy_file(font, whole);
    for (int percent : {0, 10, 50, 95}) {
        SCOPED_TRACE(percent);
        fs::remove(font);
        if (percent > 0) {
            fs::copy_file(whole, font);
            fs::resize_file(font, fs::file_size(whole) * percent / 100);
        }
        pt::ClearMessageBoxes();
        const int result = Play([&](const GameState&) {
            if (shown == 3) pt::CloseWindow();
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(shown, 3);
        EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"フォント読込失敗"}));
        // Captioned with the game's title.
        for (const pt::RecordedMessageBox& m : pt::MessageBoxes()) {
            EXPECT_EQ(platform::Cp932ToUtf8(m.caption), "ポコナ");
            EXPECT_EQ(m.type, static_cast<unsigned>(MB_OK));
        }
    }
}

// Pictures cut short are files the game could not load: each is named on
// stderr in the game's one line, and the libraries that read them say
// nothing there (their remarks are debugger output).
TEST_F(PokonaProgram, CutPicturesAreNamedOnStderrAlone) {
    Software();
    const char* before = std::getenv("GAMES_DEBUG_OUTPUT");
    const std::string saved = before ? before : "";
    unsetenv("GAMES_DEBUG_OUTPUT");
    for (const char* name : {"nomalback.bmp", "syouzyou3.png"}) {
        const fs::path file = dir_ + "/data/image/" + name;
        fs::resize_file(file, fs::file_size(file) / 2);
    }
    Graphs graphs{};
    ::testing::internal::CaptureStderr();
    Play([&](const GameState& g) {
        graphs = g.graphs;
        pt::CloseWindow();
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (before) setenv("GAMES_DEBUG_OUTPUT", saved.c_str(), 1);
    EXPECT_EQ(graphs.titleBack, -1);
    EXPECT_EQ(graphs.certificate, -1);
    EXPECT_NE(graphs.beach, -1);
    const std::string line = std::string(program_invocation_short_name) + ": cannot load data/image/";
    EXPECT_EQ(said, line + "nomalback.bmp (in " + dir_ + ")\n" + line + "syouzyou3.png (in " + dir_ + ")\n");
}

// Every text the rules draw, with the size it is drawn at: a host that
// only records, driven scene by scene through each page, hint, step and
// prompt.
struct DrawnText {
    int x, y, size;
    std::string text;  // CP932, as drawn
    bool dialogue;     // starts inside the dialogue box, drawn in the same frame
    std::string where;
};

class TextRecorder : public Host {
public:
    std::vector<DrawnText> texts;
    std::string where;
    int pad = 0;
    int ReadPad() override { return pad; }
    // The middle of the range: inside every range the rules draw again for.
    int RandomInt(int max) override { return max / 2; }
    int ClockMs() override { return 5000; }
    unsigned ScreenColor(int r, int g, int b) override { return static_cast<unsigned>(r << 16 | g << 8 | b); }
    void DrawAt(int, int, int, int) override {}
    // The dialogue box's inner rectangle, which its texts must stay inside.
    static constexpr IntRect kBox{30, 365, 611, 461};
    void DrawRect(int x1, int y1, int x2, int y2, unsigned, int fill) override {
        if (fill && x1 == kBox.left && y1 == kBox.top && x2 == kBox.right && y2 == kBox.bottom) boxShown_ = true;
    }
    void FontSize(int size) override { size_ = size; }
    // Each scene starts with the size the frame before left: 28, but after
    // the results, which leave 35 and lead to the title (which sets its own),
    // to one more (after a step that set 28) or to themselves.
    void NewScene(const std::string& name) {
        where = name;
        size_ = 28;
        NewFrame();
    }
    void NewFrame() { boxShown_ = false; }
    void Text(int x, int y, const char* text, unsigned, unsigned) override { Add(x, y, text); }
    void PrintText(int x, int y, unsigned, const char* text) override { Add(x, y, text); }
    // The challenge's first level places its hints where they stand.
    TextExtent MeasureText(const char* text) override {
        return TextExtent{static_cast<int>(std::strlen(text)) * size_ / 2, 0, size_};
    }
    void PrintNumber(int x, int y, unsigned, const char* format, int value) override {
        char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(buf, sizeof buf, format, value);
#pragma GCC diagnostic pop
        Add(x, y, buf);
    }

private:
    void Add(int x, int y, const char* text) {
        if (!text || !*text) return;
        // Every text that starts inside the box while it is shown, wherever
        // in it and by whichever call.
        const bool inBox = boxShown_ && x >= kBox.left && x < kBox.right && y >= kBox.top && y < kBox.bottom;
        texts.push_back({x, y, size_, text, inBox, where});
    }
    int size_ = 28;  // the program's size before the first frame
    bool boxShown_ = false;
};

std::vector<DrawnText> EveryDrawnText() {
    TextRecorder host;
    GameState fresh;
    InitGame(fresh, Graphs{}, host);
    const int kBig = 999;  // three digits of time, steps and totals

    // The title, with each cursor place, before and after the unlock.
    for (int unlocked : {0, 1})
        for (int cursor : {kCursorTutorial, kCursorPlay, kCursorQuit}) {
            GameState g = fresh;
            g.challengeUnlocked = unlocked;
            g.titleCursor = cursor;
            host.NewScene("title");
            TitleDraw(g, host);
        }

    // Every tutorial page in turn (1-47) and the challenge introduction
    // (48-57), two frames a page: the first sets the page's lines, the
    // second shows them. The practice play of pages 38 and 40 is drawn too.
    {
        GameState g = fresh;
        for (int page = 1; page <= 57; ++page) {
            const bool intro = page >= 48;
            g.challengeUnlocked = intro ? 1 : 0;
            g.tutorialPage = page;
            host.where = "tutorial page " + std::to_string(page);  // the size carries on
            for (int frame = 0; frame < (page == 30 ? 60 : 2); ++frame) {
                g.scene = intro ? kChallengeIntro : kTutorial;
                g.tutorialPage = page;
                host.NewFrame();
                RunScenes(g, host);
                if (g.scene == kPlay) {
                    g.seconds = kBig;
                    g.steps = kBig;
                    PlayDraw(g, host);
                }
            }
        }
    }

    // Play: each fixed hint, and the hints by position in each mode, with
    // the clock and steps at three digits.
    {
        const int places[5][2] = {{100, 150}, {400, 150}, {250, 300}, {250, 20}, {250, 150}};
        for (int pick = 0; pick <= 13; ++pick)
            for (int mode = 0; mode <= 2; ++mode)
                for (const auto& place : places) {
                    GameState g = fresh;
                    g.scene = kPlay;
                    g.melonX = 250;
                    g.melonY = 100;
                    g.playerX = place[0];
                    g.playerY = place[1];
                    g.frameCount = 2;
                    g.hintPick = pick;
                    g.hintMode = mode;
                    g.clockRunning = true;
                    g.clockStart = 5000 - kBig * 1000;
                    g.steps = kBig;
                    host.NewScene("play hint " + std::to_string(pick));
                    PlayUpdate(g, host);
                    PlayDraw(g, host);
                }
    }

    // Results: every step, with every rank title the score can give.
    {
        std::set<std::string> titles;
        for (int chances = 1; chances <= 3; ++chances)
            for (int seconds = 0; seconds <= 200; seconds += 5)
                for (int steps = 0; steps <= 400; steps += 10) {
                    GameState g = fresh;
                    g.chances = chances;
                    g.seconds = seconds;
                    g.steps = steps;
                    g.playerX = 300;
                    g.playerY = 100;
                    ComputeScore(g);
                    if (!titles.insert(g.rankTitle).second) continue;
                    for (int step = 0; step <= 12; ++step) {
                        GameState r = g;
                        r.scene = kResults;
                        r.resultStep = step;
                        r.shownTotal = kBig;
                        r.seconds = r.steps = kBig;
                        r.clearBonus = r.timeBonus = r.stepBonus = r.retryPenalty = r.special = kBig;
                        host.NewScene("results step " + std::to_string(step));
                        ResultsScene(r, host);
                    }
                }
        EXPECT_EQ(titles.size(), 5u) << "every rank title";
    }

    // Failure with each number of chances, the game over, one more.
    for (int chances = 1; chances <= 3; ++chances) {
        GameState g = fresh;
        g.chances = chances;
        host.NewScene("failure");
        FailureScene(g, host);
    }
    {
        GameState g = fresh;
        host.NewScene("game over");
        GameOverScene(g, host);
        host.NewScene("one more");
        OneMoreScene(g, host);
    }

    // The ending's pages, with one and two-digit clears; the thanks scroll
    // in from the right edge and are measured where they come to rest.
    for (int clears : {1, 9, 10, 99})
        for (int page = 1; page <= 3; ++page) {
            GameState g = fresh;
            g.challengeUnlocked = 1;
            g.challengeClears = clears;
            g.endingPage = page;
            host.NewScene("ending page " + std::to_string(page));
            for (int frame = 0; frame < (page == 3 ? 100 : 1); ++frame) GameOverScene(g, host);
        }

    // The challenge's first level: each fixed hint and the hints by
    // position, where they stand (the later levels place and drift their
    // hints at random).
    {
        const int places[5][2] = {{100, 150}, {400, 150}, {250, 300}, {250, 20}, {250, 150}};
        for (int pick : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
            for (int mode = 0; mode <= 2; ++mode)
                for (const auto& place : places) {
                    GameState g = fresh;
                    g.scene = kChallenge;
                    g.challengeUnlocked = 1;
                    g.challengeLevel = 1;
                    g.melonX = 250;
                    g.melonY = 100;
                    g.playerX = place[0];
                    g.playerY = place[1];
                    g.frameCount = 2;
                    g.challengeHintPick = pick;
                    g.challengeHintMode = mode;
                    g.chances = 5;
                    g.challengeClears = kBig;
                    g.steps = kBig;
                    host.NewScene("challenge hint " + std::to_string(pick));
                    ChallengeUpdate(g, host);
                    ChallengeDraw(g, host);
                }
    }
    // Each text once for its place and size, by size so that the default
    // font is made once per size.
    std::vector<DrawnText> out;
    std::set<std::tuple<int, int, int, std::string>> seen;
    for (DrawnText& t : host.texts) {
        // The scrolling thanks start off the screen on purpose.
        if (t.text == "Thank you for playing!" && t.x > 180) continue;
        if (seen.insert({t.size, t.x, t.y, t.text}).second) out.push_back(std::move(t));
    }
    std::stable_sort(out.begin(), out.end(), [](const DrawnText& a, const DrawnText& b) { return a.size < b.size; });
    return out;
}

// Each text the game draws, measured with the engine's own font layer in
// the font the build makes, lies on the 640 x 480 screen, and each
// text that starts inside the dialogue box while it is shown (its lines and
// prompts) inside the box (x 30-611, y 365-461). The riddles of
// the later challenge levels are placed at random and drift: each must at
// least fit the screen's width.
TEST_F(PokonaProgram, EveryTextFitsTheScreenAndTheDialogueBox) {
    Software();
    const std::vector<DrawnText> texts = EveryDrawnText();
    std::vector<std::string> riddles;
    for (int m = 0; m <= 12; ++m)
        for (HintDirection d : {HintDirection::kRight, HintDirection::kLeft, HintDirection::kForward,
                                HintDirection::kBack, HintDirection::kAligned})
            if (const char* t = RiddleText(m, d, nullptr)) riddles.push_back(SJIS(t));
    std::set<std::string> pages;
    for (const DrawnText& t : texts) pages.insert(t.where);
    std::vector<std::string> outside;
    int measured = 0;
    std::set<int> dialogueSizes;
    prepared = [&](GameState&) {
        auto measure = [&](const std::string& text, int size, int* width, int* line, int* shift) {
            SetDefaultFontSize(size);
            const int font = CurrentDefaultFontHandle();
            const FontRecord* f = LookupFontRecord(font);
            ASSERT_NE(f, nullptr);
            int extent[2] = {0, 0};
            DrawTextCore(0, 0, 0, 0, 1.0, 1.0, text.c_str(), 0, nullptr, nullptr, 0, font, 0, -1, 0, extent);
            *width = extent[0];
            *line = extent[1];
            *shift = f->heightAdjust / 2;
        };
        char face[256] = {};
        SetDefaultFontSize(28);
        QueryFontSettings(face, nullptr, nullptr, CurrentDefaultFontHandle());
        EXPECT_EQ(platform::Cp932ToUtf8(face), "ぬべら");
        for (const DrawnText& t : texts) {
            int width = 0, line = 0, shift = 0;
            measure(t.text, t.size, &width, &line, &shift);
            ++measured;
            const int left = t.x, top = t.y - shift, right = t.x + width, bottom = top + line;
            const IntRect limit = t.dialogue ? TextRecorder::kBox : IntRect{0, 0, 640, 480};
            if (t.dialogue) dialogueSizes.insert(t.size);
            if (left < limit.left || top < limit.top || right > limit.right || bottom > limit.bottom)
                outside.push_back(t.where + ": \"" + platform::Cp932ToUtf8(t.text.c_str()) + "\" size " +
                                  std::to_string(t.size) + " covers " + std::to_string(left) + "," +
                                  std::to_string(top) + "-" + std::to_string(right) + "," + std::to_string(bottom));
        }
        for (const std::string& r : riddles) {
            int width = 0, line = 0, shift = 0;
            measure(r, 28, &width, &line, &shift);
            if (width > 640) outside.push_back("riddle \"" + platform::Cp932ToUtf8(r.c_str()) + "\" is " +
                                               std::to_string(width) + " wide");
        }
        SetDefaultFontSize(28);
    };
    const int result = Play([&](const GameState&) { pt::CloseWindow(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(measured, static_cast<int>(texts.size()));
    // The box held its lines (28) and the key prompts beneath them (20).
    EXPECT_EQ(dialogueSizes, (std::set<int>{20, 28}));
    // Every page of the tutorial and the introduction drew some text.
    // (Page 30 is the picture slide; pages 40, 46, 47 and 57 leave at once.)
    for (int page = 1; page <= 57; ++page) {
        if (page == 30 || page == 40 || page == 46 || page == 47 || page == 57) continue;
        EXPECT_TRUE(pages.count("tutorial page " + std::to_string(page))) << page;
    }
    std::string list;
    for (const std::string& o : outside) list += o + "\n";
    EXPECT_TRUE(outside.empty()) << outside.size() << " texts outside their place:\n" << list;
}

// The engine's host with every random number at its largest past a queue,
// recording the texts the game would draw instead of drawing them.
class LargestPlaceHost : public EngineHost {
public:
    std::deque<int> randoms;
    std::vector<std::tuple<std::string, int, int>> texts;  // CP932 text, x, y
    int RandomInt(int max) override {
        if (randoms.empty()) return max;
        const int v = randoms.front();
        randoms.pop_front();
        return v;
    }
    void PrintText(int x, int y, unsigned, const char* text) override { texts.emplace_back(text, x, y); }
};

// The lit pixels of the last frame shown, relative to (x, y).
std::set<std::tuple<int, int, std::uint32_t>> InkOfLastFrame(int x, int y) {
    const pt::Frame f = pt::LastFrame();
    std::set<std::tuple<int, int, std::uint32_t>> ink;
    for (int py = 0; py < f.height; ++py)
        for (int px = 0; px < f.width; ++px) {
            const std::uint32_t p = f.pixels[static_cast<std::size_t>(py) * f.width + px] & 0xFFFFFF;
            if (p != 0) ink.emplace(px - x, py - y, p);
        }
    return ink;
}

// Every challenge hint of the later levels at the largest place the game
// picks for it (each riddle index, kind of pick, mode and side of the melon,
// placed by the engine's measure), drawn as the game draws it: its pixels
// are those of the same text drawn in the middle of the screen, where it is
// whole, and lie inside the measured extent.
void PokonaProgram::ExpectHintsWholeAtTheLargestPlace() {
    std::vector<std::string> faults;
    int checked = 0;
    prepared = [&](GameState&) {
        LargestPlaceHost host;
        host.FontSize(28);
        const int places[5][2] = {{100, 150}, {400, 150}, {250, 300}, {250, 20}, {250, 150}};
        std::set<std::tuple<std::string, int, int>> placed;
        for (int m = 0; m <= 12; ++m)
            for (int pick = 0; pick <= 15; ++pick)
                for (int mode = 0; mode <= 1; ++mode)
                    for (const auto& place : places) {
                        if (pick <= 13 && m > 0) continue;  // the fixed hints name no riddle
                        GameState c;
                        c.scene = kChallenge;
                        c.challengeUnlocked = 1;
                        c.chances = 5;
                        c.challengeLevel = 3;  // placed, not drifting
                        c.frameCount = 179;
                        c.challengeRechoice = 1;
                        c.melonX = 250;
                        c.melonY = 100;
                        c.playerX = place[0];
                        c.playerY = place[1];
                        host.randoms = {pick, mode, m};
                        host.texts.clear();
                        ChallengeUpdate(c, host);
                        placed.insert(host.texts.begin(), host.texts.end());
                    }
        const unsigned white = host.ScreenColor(255, 255, 255);
        for (const auto& [text, x, y] : placed) {
            const TextExtent e = host.MeasureText(text.c_str());
            const int refX = (640 - e.width) / 2, refY = 240;
            ClearDrawTarget(nullptr);
            host.EngineHost::PrintText(x, y, white, text.c_str());
            FlipScreen();
            const auto atThePlace = InkOfLastFrame(x, y);
            ClearDrawTarget(nullptr);
            host.EngineHost::PrintText(refX, refY, white, text.c_str());
            FlipScreen();
            const auto whole = InkOfLastFrame(refX, refY);
            ++checked;
            const std::string name = "\"" + platform::Cp932ToUtf8(text.c_str()) + "\" at " + std::to_string(x) +
                                     "," + std::to_string(y);
            if (whole.empty()) faults.push_back(name + ": nothing drawn");
            if (atThePlace != whole) faults.push_back(name + ": cut (" + std::to_string(atThePlace.size()) + " of " +
                                                      std::to_string(whole.size()) + " pixels)");
            for (const auto& [px, py, colour] : whole)
                if (px < 0 || px >= e.width || py < e.top || py >= e.top + e.height) {
                    faults.push_back(name + ": a pixel at " + std::to_string(px) + "," + std::to_string(py) +
                                     " outside the measured " + std::to_string(e.width) + " x " +
                                     std::to_string(e.height) + " from " + std::to_string(e.top));
                    break;
                }
        }
    };
    const int result = Play([&](const GameState&) { pt::CloseWindow(); });
    EXPECT_EQ(result, 0);
    EXPECT_GT(checked, 40);
    std::string list;
    for (const std::string& f : faults) list += f + "\n";
    EXPECT_TRUE(faults.empty()) << list;
}

TEST_F(PokonaProgram, ChallengeHintsAtTheLargestPlaceAreWholeOnTheSoftwarePath) {
    Software();
    ExpectHintsWholeAtTheLargestPlace();
}

TEST_F(PokonaProgram, ChallengeHintsAtTheLargestPlaceAreWholeOnTheDirect3DPath) {
    ExpectHintsWholeAtTheLargestPlace();
}

// One scripted run through every scene, capturing frames at fixed points.
struct Session {
    std::map<std::string, std::uint64_t> frames;
    std::map<std::string, pt::Frame> shown;  // the captured frames themselves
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
        s_.shown[name] = pt::LastFrame();
        s_.frames[name] = Hash(s_.shown[name]);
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
        if (round_ == 2 && g.resultStep == 2 && g.shownTotal >= 50) Capture("results count");
        if (g.resultStep == 12) s_.unlocked = g.total > 500;
        if (round_ == 2 && g.resultStep == 12) {
            // The rank is written in the step's first frame; the round ends
            // on it.
            if (++rankFrames_ < 3) return;
            Capture("results rank");
            Tap(VK_ESCAPE);
            return;
        }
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
    int rankFrames_ = 0;
    bool capturedCert_ = false, capturedStamp_ = false;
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

// The pictures under the texts the scenes write at fixed places, as the
// player sees them in the frames.
struct Rgb {
    int r, g, b;
};
Rgb Pixel(const pt::Frame& f, int x, int y) {
    const std::uint32_t p = f.pixels[static_cast<std::size_t>(y) * f.width + x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}
double Luminance(Rgb c) {
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double Contrast(Rgb a, Rgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
bool Near(Rgb c, Rgb want, int tolerance) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

// A text drawn in one plain colour (the screen's text has no smoothed
// edges) reads when every other pixel of its box, the ground, contrasts 4.5
// or more with it, and no row of the box is more than half of its colour:
// letters never are, a band of that colour is. Returns the lowest contrast
// and the row of the most ink through *inkiest (as a share of the width).
double LowestGroundContrast(const pt::Frame& f, IntRect box, Rgb ink, double* inkiest) {
    double lowest = 1e9;
    *inkiest = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        int inked = 0;
        for (int x = box.left; x < box.right; ++x) {
            const Rgb c = Pixel(f, x, y);
            if (c.r == ink.r && c.g == ink.g && c.b == ink.b) {
                ++inked;
                continue;
            }
            lowest = std::min(lowest, Contrast(c, ink));
        }
        *inkiest = std::max(*inkiest, static_cast<double>(inked) / (box.right - box.left));
    }
    return lowest;
}

// Pixels of colour c in the box (a 16-bit screen rounds each channel).
int CountNear(const pt::Frame& f, IntRect box, Rgb c, int tolerance = 8) {
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) n += Near(Pixel(f, x, y), c, tolerance);
    return n;
}

// The game over's black prompt "B: to the title" at (500, 450) stands on a
// light part of the picture, over the whole of its box; and the sun's
// reflection on the sea keeps six rows away from the lettering "see you
// again" in the picture (its light fill found in the frame).
void ExpectGameOverTextsRead(const Session& s) {
    ASSERT_TRUE(s.shown.count("game over"));
    const pt::Frame& f = s.shown.at("game over");
    double inkiest = 0;
    EXPECT_GE(LowestGroundContrast(f, IntRect{500, 450, 640, 480}, Rgb{0, 0, 0}, &inkiest), 4.5);
    EXPECT_LE(inkiest, 0.5);
    const IntRect sea{160, 300, 480, 480};
    int top = -1, bottom = -1;
    for (int y = sea.top; y < sea.bottom; ++y)
        for (int x = sea.left; x < sea.right; ++x) {
            const Rgb c = Pixel(f, x, y);
            if (c.r < 252 || c.g < 180 || c.b < 140) continue;
            if (top < 0) top = y;
            bottom = y;
        }
    ASSERT_GE(top, 0) << "no lettering on the sea";
    const Rgb stripe{230, 110, 70};
    EXPECT_EQ(CountNear(f, IntRect{sea.left, top - 6, sea.right, bottom + 7}, stripe, 8), 0)
        << "the reflection within six rows of the lettering (rows " << top << " to " << bottom << ")";
    EXPECT_GT(CountNear(f, IntRect{sea.left, sea.top, sea.right, top - 6}, stripe, 8), 0) << "no reflection";
}

// The results panel's separator lines keep three rows away from every white
// or yellow letter above and below, along the whole of each line: a line is
// found by its runs of 20 pixels of its colour, and it spans from the first
// such run in its row to the last, letters that break it included.
void ExpectResultsLinesClearOfTexts(const pt::Frame& f) {
    const Rgb line{120, 150, 200};
    int lines = 0, touching = 0;
    std::string first;
    for (int y = 80; y < 430; ++y) {
        int from = -1, to = -1;
        for (int x = 16, run = 0; x < 624; ++x) {
            run = Near(Pixel(f, x, y), line, 8) ? run + 1 : 0;
            if (run < 20) continue;
            if (from < 0) from = x - run + 1;
            to = x;
        }
        if (from < 0) continue;
        ++lines;
        for (int k = from; k <= to; ++k)
            for (int dy = -3; dy <= 3; ++dy) {
                const Rgb c = Pixel(f, k, y + dy);
                if (c.r < 200 || c.g < 200) continue;
                if (!touching++)
                    first = std::to_string(k) + "," + std::to_string(y + dy) + " by the line in row " + std::to_string(y);
            }
    }
    EXPECT_GT(lines, 0) << "no separator lines";
    EXPECT_EQ(touching, 0) << "letter pixels on or next to a line, the first at " << first;
}

// The certificate's gold frame leaves the corner of the prompt to go on
// (from x 520, y 450) to the paper.
void ExpectCertificatePromptCornerClear(const pt::Frame& f) {
    EXPECT_EQ(CountNear(f, IntRect{512, 444, 640, 480}, Rgb{200, 160, 60}), 0);
    EXPECT_GT(CountNear(f, IntRect{0, 444, 512, 480}, Rgb{200, 160, 60}), 0) << "no frame at all";
}

// The split melon (300 x 200 at (10, 180) on the last page, drawn without
// see-through) has the page's black all round it: from each edge of its
// place, every row and column is black up to the melon's green rind (or
// black throughout).
void ExpectSplitMelonOnThePagesBlack(const pt::Frame& f) {
    const IntRect place{10, 180, 310, 380};
    auto black = [](Rgb c) { return c.r == 0 && c.g == 0 && c.b == 0; };
    auto rind = [](Rgb c) { return c.g > 0 && 2 * c.g > 3 * c.r && 2 * c.g > 3 * c.b; };
    int wrong = 0;
    std::string first;
    // One walk inwards from (x, y) by (dx, dy) until the first pixel not black.
    auto walk = [&](int x, int y, int dx, int dy) {
        while (x >= place.left && x < place.right && y >= place.top && y < place.bottom) {
            const Rgb c = Pixel(f, x, y);
            if (!black(c)) {
                if (!rind(c) && !wrong++)
                    first = std::to_string(x) + "," + std::to_string(y) + " (" + std::to_string(c.r) + "," +
                            std::to_string(c.g) + "," + std::to_string(c.b) + ")";
                return;
            }
            x += dx;
            y += dy;
        }
    };
    for (int y = place.top; y < place.bottom; ++y) {
        walk(place.left, y, 1, 0);
        walk(place.right - 1, y, -1, 0);
    }
    for (int x = place.left; x < place.right; ++x) {
        walk(x, place.top, 0, 1);
        walk(x, place.bottom - 1, 0, -1);
    }
    EXPECT_EQ(wrong, 0) << "not black between the edge and the melon, the first at " << first;
    EXPECT_GT(CountNear(f, place, Rgb{235, 50, 60}), 1000) << "no melon";
}

// Captured once per path; a change here is a change in what the player sees.
const std::map<std::string, std::uint64_t> kGoldenSoftwareFirst = {
    {"failure", 0x868846215c6a978dull},
    {"game over", 0xdd33eb21593eaf7cull},
    {"how-to 1", 0x37aaad0c1eb2b139ull},
    {"practice", 0x3cb131bb45196d39ull},
    {"title", 0x5630d97ecb4ad189ull},
    {"tutorial grid", 0x912c0e1d748f97caull},
    {"tutorial points", 0x9f2f51b34bc655a7ull},
    {"tutorial proud host", 0xb89657abe982a243ull},
};
const std::map<std::string, std::uint64_t> kGoldenSoftwareUnlock = {
    {"how-to 1", 0x37aaad0c1eb2b139ull},
    {"play", 0xfd161221debf8e0dull},
    {"results count", 0x93433bd167e2bc6bull},
    {"results rank", 0x20bbc84fdd657033ull},
};
const std::map<std::string, std::uint64_t> kGoldenSoftwareChallenge = {
    {"challenge", 0xdb2da63ebfe92ac0ull},
    {"challenge intro compass", 0x2e6eab3394f80288ull},
    {"challenge success", 0xaa41a5860e9d3e60ull},
    {"ending certificate", 0x79287975abaca76dull},
    {"ending stamp", 0x2cf5e65c4d7f12f2ull},
    {"ending thanks", 0x986d8b732a25ffe2ull},
    {"failure", 0x868846215c6a978dull},
    {"one more", 0x9c8af434c0f0369aull},
    {"title unlocked", 0x46cf2d1bb74b64fdull},
};
const std::map<std::string, std::uint64_t> kGoldenDirect3DFirst = {
    {"failure", 0x08fda4f32139bb75ull},
    {"game over", 0x9ff268c8b66e3e4dull},
    {"how-to 1", 0xaa5be96d6bac9cd6ull},
    {"practice", 0xb0a8a3c263e70b94ull},
    {"title", 0xac0cad3b7f45877aull},
    {"tutorial grid", 0x07cbb1028fbd7eddull},
    {"tutorial points", 0x8481e92db366bf42ull},
    {"tutorial proud host", 0x19741fab08f0d233ull},
};

TEST_F(PokonaSession, FirstScreensOnTheSoftwarePath) {
    Software();
    const Session s = Run(kFirstHalf[0], kFirstHalf[1]);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kFirstHalfScenes);
    EXPECT_EQ(g_graphics.hardware, 0);
    EXPECT_EQ(s.frames, kGoldenSoftwareFirst);
    ExpectGameOverTextsRead(s);
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaSession, AGameToItsResultsOnTheSoftwarePath) {
    Software();
    const Session s = Run(kUnlockRound[0], kUnlockRound[1]);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kUnlockScenes);
    EXPECT_EQ(s.frames, kGoldenSoftwareUnlock);
    for (const char* step : {"results count", "results rank"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(s.shown.count(step));
        ExpectResultsLinesClearOfTexts(s.shown.at(step));
    }
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaSession, ChallengeAndEndingOnTheSoftwarePath) {
    Software();
    const Session s = Run(kChallengeRound[0], kChallengeRound[1], true);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kChallengeScenes);
    EXPECT_EQ(s.clears, 1);
    EXPECT_EQ(s.frames, kGoldenSoftwareChallenge);
    for (const char* page : {"ending certificate", "ending stamp"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(s.shown.count(page));
        ExpectCertificatePromptCornerClear(s.shown.at(page));
    }
    ASSERT_TRUE(s.shown.count("ending thanks"));
    ExpectSplitMelonOnThePagesBlack(s.shown.at("ending thanks"));
    EXPECT_FALSE(FontStillInstalled());
}

TEST_F(PokonaSession, FirstScreensOnTheDirect3DPath) {
    const Session s = Run(kFirstHalf[0], kFirstHalf[1]);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Seen(s), kFirstHalfScenes);
    EXPECT_EQ(s.frames, kGoldenDirect3DFirst);
    ExpectGameOverTextsRead(s);
    EXPECT_FALSE(FontStillInstalled());
}

}  // namespace
}  // namespace pokona
