// The watermelon game's rules through a scripted host: positions, scores
// and rank titles, the results steps, hints, the tutorial's page machine,
// the challenge's hint schedule and riddles, the game over and the ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ostream>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "pokona/game.h"

namespace pokona {
namespace {

struct TextCall {
    int x, y;
    unsigned color;
    std::string text;  // UTF-8
    bool operator==(const TextCall&) const = default;
};

struct DrawCall {
    int x, y, graph, transparent;
    bool operator==(const DrawCall&) const = default;
};

std::ostream& operator<<(std::ostream& o, const TextCall& t) {
    return o << "(" << t.x << "," << t.y << "," << std::hex << t.color << std::dec << ",\"" << t.text << "\")";
}
std::ostream& operator<<(std::ostream& o, const DrawCall& d) {
    return o << "(" << d.x << "," << d.y << "," << d.graph << "," << d.transparent << ")";
}

// Keys held, a clock set by the test, random numbers from a queue (then a
// seeded generator), and every draw and text recorded for the frame.
class FakeHost : public Host {
public:
    int pad = 0;
    int clock = 1000;
    std::deque<int> randoms;
    std::mt19937 rng{42};
    std::vector<int> randomMaxes;
    std::vector<TextCall> texts;
    std::vector<DrawCall> draws;
    std::vector<std::vector<int>> rects;
    int fontSize = 0;

    bool largest = false;  // past the queue, the largest number asked for
    int ReadPad() override { return pad; }
    int RandomInt(int max) override {
        randomMaxes.push_back(max);
        if (!randoms.empty()) {
            const int v = randoms.front();
            randoms.pop_front();
            return v;
        }
        if (largest) return max;
        return static_cast<int>(rng() % (static_cast<unsigned>(max) + 1));
    }
    int ClockMs() override { return clock; }
    // A 32-bit screen's colour with a tag, so a colour that skipped this
    // call stands out.
    unsigned ScreenColor(int r, int g, int b) override { return 0x1000000u | r << 16 | g << 8 | b; }
    void DrawAt(int x, int y, int graph, int transparent) override { draws.push_back({x, y, graph, transparent}); }
    void DrawRect(int x1, int y1, int x2, int y2, unsigned color, int fill) override {
        rects.push_back({x1, y1, x2, y2, static_cast<int>(color), fill});
    }
    void FontSize(int size) override { fontSize = size; }
    void Text(int x, int y, const char* text, unsigned color, unsigned) override {
        texts.push_back({x, y, color, platform::Cp932ToUtf8(text)});
    }
    void PrintText(int x, int y, unsigned color, const char* text) override {
        texts.push_back({x, y, color, platform::Cp932ToUtf8(text)});
    }
    void PrintNumber(int x, int y, unsigned color, const char* format, int value) override {
        char buf[256];
        std::snprintf(buf, sizeof buf, format, value);
        texts.push_back({x, y, color, platform::Cp932ToUtf8(buf)});
    }
    // Every byte two fifths of the font size wide (a full-width character
    // four fifths), the line a little taller than the size and above the
    // place.
    TextExtent MeasureText(const char* text) override {
        const int size = fontSize > 0 ? fontSize : 28;
        return TextExtent{static_cast<int>(std::strlen(text)) * size * 2 / 5, -3, size + 6};
    }
    void NewFrame() {
        texts.clear();
        draws.clear();
        rects.clear();
    }
    bool Shows(const std::string& text) const {
        for (const TextCall& t : texts)
            if (t.text == text) return true;
        return false;
    }
    const TextCall* Find(const std::string& text) const {
        for (const TextCall& t : texts)
            if (t.text == text) return &t;
        return nullptr;
    }
    // The call that drew `text`, or one at (-1, -1) saying it was not shown:
    // a missing text fails its own comparison and the tests after it run.
    TextCall Drawn(const std::string& text) const {
        const TextCall* t = Find(text);
        return t ? *t : TextCall{-1, -1, 0, "not shown: " + text};
    }
};

constexpr unsigned kWhite = 0x1FFFFFFu;
constexpr unsigned kBlack = 0x1000000u;

Graphs TestGraphs() {
    Graphs g;
    int next = 100;
    for (int* p : {&g.player, &g.melon, &g.stick, &g.point1, &g.point2, &g.point3, &g.resultsPanel, &g.host,
                   &g.successBack, &g.successLettering, &g.failureBack, &g.failureLettering, &g.beach, &g.howTo1,
                   &g.howTo2, &g.gameOverBack, &g.gameOverLettering, &g.hostProud, &g.titleBack, &g.titleOverlay,
                   &g.menuCursor, &g.levelUp, &g.smallMelon, &g.compass, &g.clock, &g.certificate, &g.splitMelon})
        *p = next++;
    for (int i = 0; i < 7; ++i) g.stamps[i] = 200 + i;
    return g;
}

class PokonaRules : public ::testing::Test {
protected:
    void SetUp() override { InitGame(g, TestGraphs(), host); }
    // One frame with the keys held now.
    FrameResult Frame(int pad = 0) {
        host.NewFrame();
        host.pad = pad;
        g.pad = pad;
        return RunScenes(g, host);
    }
    // A key pressed for one frame and let go in the next.
    void Tap(int bit) {
        Frame(bit);
        Frame(0);
    }
    GameState g;
    FakeHost host;
};

// ---------------------------------------------------------------------------
// Play: range, score, moves, clock.

TEST_F(PokonaRules, StrikeRangeBoundaries) {
    struct Case {
        int dx, dy;
        bool in;
    };
    const Case cases[] = {{0, 32, true},  {16, 64, true},  {-16, 32, true}, {26, 64, false},
                          {16, 74, false}, {-17, 40, false}, {0, 31, false}, {0, 65, false}};
    for (const Case& c : cases) {
        g.melonX = 300;
        g.melonY = 200;
        g.playerX = 300 + c.dx;
        g.playerY = 200 + c.dy;
        EXPECT_EQ(InStrikeRange(g), c.in) << c.dx << "," << c.dy;
    }
    // Melon at y 268: nine up-steps from 416 reach 326 (in), eight reach 336.
    g.melonX = 288;
    g.melonY = 268;
    g.playerX = 288;
    g.playerY = 416 - 90;
    EXPECT_TRUE(InStrikeRange(g));
    g.playerY = 416 - 80;
    EXPECT_FALSE(InStrikeRange(g));
}

TEST_F(PokonaRules, ScoreRankTitleAndClamps) {
    struct Case {
        const char* what;
        int px, py, steps, seconds, chances;
        int time, step, penalty, special, total;
        const char* rank;
    };
    const Case cases[] = {
        // Melon (300, 200), 16 ups from (288, 416): py 256, steps 17.
        {"worked example", 288, 256, 17, 10, 3, 180, 143, 0, 100, 523, "スイカの実"},
        {"seconds equal steps", 288, 256, 17, 17, 3, 169, 143, 0, 200, 612, "スイカの実"},
        {"two chances, equal", 288, 256, 17, 17, 2, 169, 143, 10, 50, 452, "スイカの花"},
        {"two chances, not equal", 288, 256, 17, 10, 2, 180, 143, 10, 0, 413, "スイカのつる"},
        {"one chance", 288, 256, 17, 10, 1, 180, 143, 30, 0, 393, "スイカのつる"},
        {"edge bonuses", 220, 145, 10, 0, 3, 220, 220, 0, 100, 640, "スイカの実"},
        {"middle row", 355, 146, 10, 0, 3, 220, 180, 0, 100, 600, "スイカの実"},
        {"row bottom", 300, 226, 10, 0, 3, 195, 180, 0, 100, 575, "スイカの実"},
        {"long and far", 300, 300, 400, 200, 3, 0, 0, 0, 100, 200, "スイカの種"},
    };
    for (const Case& c : cases) {
        g.playerX = c.px;
        g.playerY = c.py;
        g.steps = c.steps;
        g.seconds = c.seconds;
        g.chances = c.chances;
        ComputeScore(g);
        EXPECT_EQ(g.clearBonus, 100) << c.what;
        EXPECT_EQ(g.timeBonus, c.time) << c.what;
        EXPECT_EQ(g.stepBonus, c.step) << c.what;
        EXPECT_EQ(g.retryPenalty, c.penalty) << c.what;
        EXPECT_EQ(g.special, c.special) << c.what;
        EXPECT_EQ(g.total, c.total) << c.what;
        EXPECT_EQ(platform::Cp932ToUtf8(g.rankTitle), c.rank) << c.what;
    }
}

TEST_F(PokonaRules, RankThresholdsAndTheUnlockAbove500) {
    struct Case {
        int total, seconds, steps;
        const char* rank;
        int unlocked;
    };
    // Player at (300, 300): no position bonus; 3 chances, seconds != steps.
    const Case cases[] = {{500, 0, 55, "スイカの実", 0},    {501, 0, 54, "スイカの実", 1},
                          {499, 0, 56, "スイカの花", 0},    {425, 0, 130, "スイカの花", 0},
                          {424, 0, 131, "スイカのつる", 0}, {350, 30, 160, "スイカのつる", 0},
                          {349, 32, 158, "ふたば", 0},      {275, 80, 160, "ふたば", 0},
                          {274, 82, 158, "スイカの種", 0}};
    for (const Case& c : cases) {
        GameState s;
        InitGame(s, TestGraphs(), host);
        s.playerX = 300;
        s.playerY = 300;
        s.seconds = c.seconds;
        s.steps = c.steps;
        s.chances = 3;
        ComputeScore(s);
        ASSERT_EQ(s.total, c.total);
        EXPECT_EQ(platform::Cp932ToUtf8(s.rankTitle), c.rank) << c.total;
        // The results' rank step shows the title and unlocks the challenge.
        s.scene = kResults;
        s.resultStep = 12;
        host.NewFrame();
        host.pad = s.pad = 0;
        RunScenes(s, host);
        EXPECT_EQ(s.challengeUnlocked, c.unlocked) << c.total;
        EXPECT_EQ(host.Drawn(c.rank), (TextCall{320, 300, 0x1FF0000u, c.rank}));
    }
}

TEST_F(PokonaRules, MovesOncePerPressAndDiagonalsCountOneStep) {
    g.scene = kPlay;
    g.playerX = 288;
    g.playerY = 416;
    g.steps = 1;
    g.melonX = g.melonY = 0;
    Frame(kPadUp);
    Frame(kPadUp);
    Frame(kPadUp);
    EXPECT_EQ(g.playerY, 406);
    EXPECT_EQ(g.steps, 2);
    Frame(0);
    Frame(kPadUp | kPadRight);
    EXPECT_EQ(g.playerX, 298);
    EXPECT_EQ(g.playerY, 396);
    EXPECT_EQ(g.steps, 3);
    Frame(kPadLeft);  // still held keys: no step until all are up
    EXPECT_EQ(g.steps, 3);
    Frame(0);
    Frame(kPadDown | kPadLeft);
    EXPECT_EQ(g.playerX, 288);
    EXPECT_EQ(g.playerY, 406);
    EXPECT_EQ(g.steps, 4);
}

TEST_F(PokonaRules, ElapsedTimeAcrossTheClockWrapAndAtZero) {
    EXPECT_EQ(ElapsedMs(1000, 6000), 5000);
    EXPECT_EQ(ElapsedMs(0x7FFFFF00, 0x00000100), 0x200);
    EXPECT_EQ(ElapsedMs(0, 2500), 2500);
    // Play started at clock 0 keeps its start.
    g.scene = kPlay;
    g.playerX = g.playerY = 0;
    g.melonX = g.melonY = 400;
    host.clock = 0;
    Frame();
    host.clock = 3999;
    Frame();
    EXPECT_EQ(g.seconds, 3);
    // A wrap in the middle of play.
    g.clockRunning = false;
    host.clock = 0x7FFFFFFF - 999;
    Frame();
    host.clock = 4000;
    Frame();
    EXPECT_EQ(g.seconds, 5);
}

TEST_F(PokonaRules, TimeOnTheFailureScreenDoesNotCount) {
    g.scene = kPlay;
    g.playerX = g.playerY = 0;
    g.melonX = g.melonY = 400;
    g.chances = 3;
    host.clock = 10000;
    Frame();
    host.clock = 12000;
    Frame(kPadEnter);  // a miss
    EXPECT_EQ(g.scene, kFailure);
    EXPECT_EQ(g.seconds, 2);
    host.clock = 12500;
    Frame();
    host.clock = 17500;
    Frame();
    EXPECT_EQ(g.pausedMs, 5500);
    Frame(kPadN);
    EXPECT_EQ(g.chances, 2);
    EXPECT_EQ(g.scene, kPlay);
    host.clock = 18000;
    Frame();
    // 2 s before, 0.5 s after; the 5.5 s on the failure screen are not counted.
    EXPECT_EQ(g.seconds, 2);
    EXPECT_EQ(g.pausedMs, 0);
}

TEST_F(PokonaRules, SticksPerChanceAndGameOverInTheSameFrame) {
    g.scene = kPlay;
    g.melonX = g.melonY = 400;
    for (int chances : {3, 2, 1}) {
        g.chances = chances;
        Frame();
        std::vector<DrawCall> sticks;
        for (const DrawCall& d : host.draws)
            if (d.graph == g.graphs.stick) sticks.push_back(d);
        std::vector<DrawCall> want;
        const int xs[3] = {5, 30, 55};
        for (int i = 0; i < chances; ++i) want.push_back({xs[i], 75, g.graphs.stick, 1});
        EXPECT_EQ(sticks, want) << chances;
    }
    // A failure with no chance left draws the game over at once.
    g.scene = kFailure;
    g.chances = 0;
    Frame();
    EXPECT_EQ(g.scene, kGameOver);
    ASSERT_FALSE(host.draws.empty());
    EXPECT_EQ(host.draws.front(), (DrawCall{0, 0, g.graphs.gameOverBack, 0}));
}

// ---------------------------------------------------------------------------
// Hints of the play.

TEST_F(PokonaRules, PlayHintsByPickModeAndPosition) {
    struct Case {
        int pick, mode, px, py;
        std::vector<TextCall> texts;
        int pickAfter;
    };
    // Melon at (300, 200).
    const Case cases[] = {
        {0, 0, 288, 416, {{505, 10, kWhite, "右へ進め！"}}, 0},
        {3, 0, 288, 416, {{485, 10, kWhite, "後ろへ進め！"}}, 3},
        {9, 0, 288, 416, {{450, 10, kWhite, "３回回ってワン！"}}, 9},
        {10, 0, 288, 416, {{420, 10, kWhite, "ぼくもう疲れたよ…"}}, 10},
        {12, 0, 200, 416, {{505, 10, kWhite, "右へ進め！"}}, 12},
        {12, 0, 400, 416, {{505, 10, kWhite, "左へ進め！"}}, 12},
        {12, 1, 300, 416, {{545, 10, kWhite, "あっち！"}}, 12},
        {12, 2, 300, 416, {}, 13},
        {12, 0, 316, 416, {}, 12},
        {12, 3, 284, 416, {}, 12},
        {11, 0, 300, 300, {{505, 10, kWhite, "前へ進め！"}}, 11},
        {11, 0, 300, 200, {{485, 10, kWhite, "後ろへ進め！"}}, 11},
        {11, 1, 300, 264, {{545, 10, kWhite, "あっち！"}}, 11},
        {11, 2, 300, 232, {}, 12},
    };
    for (const Case& c : cases) {
        GameState s;
        InitGame(s, TestGraphs(), host);
        s.scene = kPlay;
        s.melonX = 300;
        s.melonY = 200;
        s.playerX = c.px;
        s.playerY = c.py;
        s.frameCount = 180;  // the next frame opens a window and chooses nothing
        s.hintPick = c.pick;
        s.hintMode = c.mode;
        host.NewFrame();
        host.pad = s.pad = 0;
        RunScenes(s, host);
        std::vector<TextCall> hints;
        for (const TextCall& t : host.texts)
            if (t.y == 10 && t.x >= 400) hints.push_back(t);
        EXPECT_EQ(hints, c.texts) << c.pick << "," << c.mode << " at " << c.px << "," << c.py;
        EXPECT_EQ(s.hintPick, c.pickAfter);
    }
}

TEST_F(PokonaRules, PlayHintWindowsAndChoices) {
    g.scene = kPlay;
    g.melonX = 300;
    g.melonY = 200;
    g.playerX = 100;
    g.playerY = 416;
    std::vector<int> shownFrames;
    host.randoms = {0};  // frame 1: hint 0
    for (int f = 1; f <= 250; ++f) {
        if (f == 90 || f == 180) host.randoms = {0, 1};
        Frame();
        if (host.Shows("右へ進め！")) shownFrames.push_back(f);
    }
    std::vector<int> want;
    for (int f = 1; f <= 60; ++f) want.push_back(f);
    for (int f = 180; f <= 240; ++f) want.push_back(f);
    EXPECT_EQ(shownFrames, want);
    // Picks at frame 1 (100) and at 90 and 180 (100, then 3 for the mode).
    std::vector<int> maxes(host.randomMaxes.begin(), host.randomMaxes.end());
    EXPECT_EQ(maxes, (std::vector<int>{100, 100, 3, 100, 3}));
}

// ---------------------------------------------------------------------------
// Results.

TEST_F(PokonaRules, ResultsCountEveryBonusAndSkipTheEmptyOnes) {
    g.scene = kResults;
    g.resultStep = 0;
    g.clearBonus = 3;
    g.timeBonus = 2;
    g.stepBonus = 2;
    g.retryPenalty = 0;
    g.special = 0;
    g.total = 7;
    g.chances = 3;
    Frame();
    EXPECT_EQ(g.successSlideY, 20);
    EXPECT_EQ(g.stepDone, 1);
    // N pressed every other frame; the steps seen in order.
    std::vector<int> steps = {g.resultStep};
    for (int i = 0; i < 200 && g.scene == kResults; ++i) {
        Frame(i % 2 ? kPadN : 0);
        if (g.resultStep != steps.back()) steps.push_back(g.resultStep);
    }
    // Step 13 ends the results in the frame that reaches it.
    EXPECT_EQ(steps, (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 10, 11, 12, 0}));
    EXPECT_EQ(g.scene, kTitle);
    EXPECT_EQ(g.shownTotal, 7);
    EXPECT_EQ(g.challengeUnlocked, 0);
}

TEST_F(PokonaRules, ResultsStepRules) {
    struct Case {
        const char* what;
        int step, penalty, special, unlocked;
        int stepAfter, scene;
    };
    const Case cases[] = {
        {"first count", 0, 0, 0, 0, 2, kResults},
        {"no penalty skips it", 7, 0, 100, 0, 10, kResults},
        {"penalty counted", 7, 10, 100, 0, 8, kResults},
        {"no special skips it", 9, 10, 0, 0, 12, kResults},
        {"special counted", 9, 10, 50, 0, 10, kResults},
        {"unlocked: one more", 0, 0, 0, 1, 0, kOneMore},
    };
    for (const Case& c : cases) {
        GameState s;
        InitGame(s, TestGraphs(), host);
        s.scene = kResults;
        s.resultStep = c.step;
        s.retryPenalty = c.penalty;
        s.special = c.special;
        s.challengeUnlocked = c.unlocked;
        s.stepDone = 1;
        s.resultsLatch = 1;
        s.successSlideY = 60;
        host.NewFrame();
        host.pad = s.pad = kPadN;
        RunScenes(s, host);
        EXPECT_EQ(s.resultStep, c.stepAfter) << c.what;
        EXPECT_EQ(s.scene, c.scene) << c.what;
    }
}

TEST_F(PokonaRules, ResultsCountOnePointAFrameAndLoseAPressWhileCounting) {
    g.scene = kResults;
    g.resultStep = 2;
    g.clearBonus = 5;
    g.shownTotal = 0;
    g.stepDone = 1;
    Frame();
    EXPECT_EQ(g.stepDone, 0);
    EXPECT_EQ(g.clearBonus, 4);
    Frame(kPadN);  // lost: still counting
    Frame(kPadN);
    Frame(0);
    EXPECT_EQ(g.resultStep, 2);
    Frame();
    EXPECT_EQ(g.clearBonus, 0);
    EXPECT_EQ(g.shownTotal, 5);
    EXPECT_EQ(g.stepDone, 1);
    Frame(kPadN);
    EXPECT_EQ(g.resultStep, 3);
    // The penalty counts down the total.
    g.resultStep = 8;
    g.retryPenalty = 2;
    Frame();
    EXPECT_TRUE(host.Shows("-2"));
    Frame();
    EXPECT_EQ(g.shownTotal, 3);
}

// ---------------------------------------------------------------------------
// Title.

TEST_F(PokonaRules, TitleCursorWrapsAndEnterOpensTheItem) {
    Frame(0);
    Frame(kPadRight);
    EXPECT_EQ(g.titleCursor, 280);
    Frame(kPadRight);
    EXPECT_EQ(g.titleCursor, 280) << "once per press";
    Frame(0);
    Frame(kPadRight);
    EXPECT_EQ(g.titleCursor, 470);
    Frame(0);
    Frame(kPadRight);
    EXPECT_EQ(g.titleCursor, 90);
    Frame(0);
    Frame(kPadLeft);
    EXPECT_EQ(g.titleCursor, 470);
    Frame(0);
    Frame(kPadLeft);
    EXPECT_EQ(g.titleCursor, 280);
    Frame(0);
    Frame(kPadEnter);
    EXPECT_EQ(g.scene, kHowTo);
}

TEST_F(PokonaRules, OnlyEnterOnTheQuitRowQuits) {
    // Enter with Left on the first item opens it, though the cursor lands on
    // the quit row.
    g.titleLatch = 1;
    EXPECT_EQ(Frame(kPadEnter | kPadLeft), FrameResult::kContinue);
    EXPECT_EQ(g.scene, kTutorial);
    EXPECT_EQ(g.titleCursor, 470);
    // Enter with Right on the second item opens the how-to pictures.
    GameState s;
    InitGame(s, TestGraphs(), host);
    s.titleCursor = 280;
    s.titleLatch = 1;
    host.pad = s.pad = kPadEnter | kPadRight;
    EXPECT_EQ(RunScenes(s, host), FrameResult::kContinue);
    EXPECT_EQ(s.scene, kHowTo);
    // On the quit row, Enter quits.
    GameState q;
    InitGame(q, TestGraphs(), host);
    q.titleCursor = 470;
    host.pad = q.pad = kPadEnter;
    EXPECT_EQ(RunScenes(q, host), FrameResult::kQuit);
}

TEST_F(PokonaRules, EveryTitleFrameResetsTheRoundAndPlacesTheMelon) {
    for (int i = 0; i < 200; ++i) {
        const size_t before = host.randomMaxes.size();
        Frame();
        EXPECT_GE(host.randomMaxes.size(), before + 2) << "the generator is used every title frame";
        ASSERT_GE(g.melonX, 150);
        ASSERT_LE(g.melonX, 458);
        ASSERT_GE(g.melonY, 30);
        ASSERT_LE(g.melonY, 268);
    }
    EXPECT_EQ(g.playerX, 288);
    EXPECT_EQ(g.playerY, 416);
    EXPECT_EQ(g.steps, 1);
    EXPECT_EQ(g.chances, 3);
    // Draws from 0..458 below 150 are drawn again.
    host.randoms = {10, 149, 151, 0, 29, 30};
    Frame();
    EXPECT_EQ(g.melonX, 151);
    EXPECT_EQ(g.melonY, 30);
}

// ---------------------------------------------------------------------------
// Tutorial and how-to.

TEST_F(PokonaRules, TutorialPagesTurnOncePerPressAndGoBackByTheTable) {
    g.scene = kTutorial;
    g.tutorialPage = 1;
    Frame();
    Frame(kPadN);
    Frame(kPadN);
    Frame(kPadN);
    EXPECT_EQ(g.tutorialPage, 2);
    Frame();
    struct Case {
        int page;
        int back;
    };
    const Case cases[] = {{2, 1}, {23, 22}, {37, 36}, {39, 37}, {1, 1},   {38, 38},
                          {40, 40}, {41, 41}, {42, 41}, {48, 48}, {49, 48}, {45, 44}};
    for (const Case& c : cases) {
        GameState s;
        InitGame(s, TestGraphs(), host);
        s.scene = kTutorial;
        s.tutorialPage = c.page;
        s.tutorialLatch = 1;
        s.challengeUnlocked = c.page >= 48;
        host.NewFrame();
        host.pad = s.pad = kPadB;
        RunScenes(s, host);
        EXPECT_EQ(s.tutorialPage, c.back) << c.page;
    }
}

TEST_F(PokonaRules, PageThirtySlideAndItsWayBack) {
    g.scene = kTutorial;
    g.tutorialPage = 29;
    Frame();
    EXPECT_EQ(g.pointX1, 650);
    Frame(kPadN);  // page 30: its slide starts in this frame
    struct Pos {
        int frame, x1, x2, x3;
    };
    const Pos want[] = {{20, 50, 650, 650}, {21, 25, 625, 650}, {40, 25, 150, 630}, {57, 25, 150, 300},
                        {80, 25, 150, 300}};
    int frame = 1;
    for (const Pos& p : want) {
        while (frame < p.frame) {
            Frame();
            ++frame;
        }
        EXPECT_EQ(g.pointX1, p.x1) << p.frame;
        EXPECT_EQ(g.pointX2, p.x2) << p.frame;
        EXPECT_EQ(g.pointX3, p.x3) << p.frame;
    }
    EXPECT_EQ(g.hudShown, 0);
    EXPECT_EQ(g.dialogueShown, 0);
    Frame(kPadB);
    EXPECT_EQ(g.tutorialPage, 29);
    EXPECT_EQ(g.hudShown, 1);
    EXPECT_EQ(g.objectsShown, 1);
    EXPECT_EQ(g.dialogueShown, 1);
    // Q leaves from the middle of the slide too.
    g.tutorialPage = 30;
    Frame(0);
    Frame(kPadQ);
    EXPECT_EQ(g.scene, kTitle);
}

TEST_F(PokonaRules, LineThreeKeepsItsTextAcrossPages) {
    g.scene = kTutorial;
    g.tutorialPage = 23;
    Frame();
    EXPECT_EQ(platform::Cp932ToUtf8(g.line3), "ム中はこの丸達が見えなくなる。");
    Frame(kPadB);  // to 22, which empties line 3
    Frame();
    EXPECT_EQ(platform::Cp932ToUtf8(g.line3), "");
    Frame(kPadB);  // to 21, which leaves line 3 alone
    Frame();
    EXPECT_EQ(g.tutorialPage, 21);
    EXPECT_EQ(platform::Cp932ToUtf8(g.line1), "イカ「自分、イカだけど。」");
    EXPECT_EQ(platform::Cp932ToUtf8(g.line3), "");
}

TEST_F(PokonaRules, PracticeMissAndHitNeverCostAChance) {
    g.scene = kTutorial;
    g.tutorialPage = 37;
    Frame();
    EXPECT_EQ(g.practice, 1);
    Frame(kPadN);  // 38: play starts next frame
    EXPECT_EQ(g.tutorialPage, 38);
    Frame();
    EXPECT_EQ(g.scene, kPlay);
    Frame();
    EXPECT_EQ(g.playerX, 300);
    EXPECT_EQ(g.melonX, 360);
    Frame(kPadEnter);  // from (300, 290): a miss
    EXPECT_EQ(g.scene, kTutorial);
    EXPECT_EQ(g.tutorialPage, 39);
    EXPECT_EQ(g.chances, 3);
    Frame(0);
    EXPECT_TRUE(g.failClockRunning);
    Frame(kPadN);
    Frame(0);
    EXPECT_EQ(g.tutorialPage, 40);
    EXPECT_EQ(g.scene, kPlay);
    // Walk to (360, 120) and strike.
    for (int i = 0; i < 6; ++i) {
        Frame(kPadRight);
        Frame(0);
    }
    for (int i = 0; i < 17; ++i) {
        Frame(kPadUp);
        Frame(0);
    }
    EXPECT_EQ(g.playerX, 360);
    EXPECT_EQ(g.playerY, 120);
    Frame(kPadEnter);
    EXPECT_EQ(g.tutorialPage, 41);
    EXPECT_EQ(g.chances, 3);
}

TEST_F(PokonaRules, HowToPagesStartAGameAndQResets) {
    g.scene = kHowTo;
    Frame();
    ASSERT_FALSE(host.draws.empty());
    EXPECT_EQ(host.draws.back(), (DrawCall{0, 0, g.graphs.howTo1, 0}));
    Tap(kPadN);
    Frame();
    ASSERT_FALSE(host.draws.empty());
    EXPECT_EQ(host.draws.back(), (DrawCall{0, 0, g.graphs.howTo2, 0}));
    Frame(kPadQ);
    EXPECT_EQ(g.scene, kTitle);
    EXPECT_EQ(g.howToPage, 1);
    g.scene = kHowTo;
    Tap(kPadN);
    Frame(kPadN);
    EXPECT_EQ(g.scene, kPlay);
    EXPECT_EQ(g.howToPage, 1);
}

TEST_F(PokonaRules, DispatchRunsHigherScenesInTheSameFrame) {
    // Page 57 goes to the challenge at once.
    g.scene = kChallengeIntro;
    g.challengeUnlocked = 1;
    g.tutorialPage = 57;
    Frame();
    EXPECT_EQ(g.scene, kChallenge);
    EXPECT_EQ(g.frameCount, 1);
    // The last results step returns to the title only in the next frame.
    GameState s;
    InitGame(s, TestGraphs(), host);
    s.scene = kResults;
    s.resultStep = 13;
    host.NewFrame();
    RunScenes(s, host);
    EXPECT_EQ(s.scene, kTitle);
    EXPECT_EQ(s.steps, 0) << "the title has not run yet";
}

// ---------------------------------------------------------------------------
// Challenge.

TEST_F(PokonaRules, RiddleTable) {
    using D = HintDirection;
    struct Case {
        int m;
        D d;
        const char* text;  // null: nothing
        int offset;
    };
    const Case cases[] = {
        {0, D::kBack, "後ろへ進め！", -20},
        {0, D::kAligned, "あっち！", 40},
        {1, D::kRight, "日が昇る方角！", 0},
        {3, D::kLeft, "横書きの文章が始まる方！", 0},
        {4, D::kBack, "ウクライナからみてトルコの方！", 0},
        {5, D::kLeft, "目を上に向けて置いたヒラメの顔がある方向！", 0},
        {5, D::kForward, "北へ進め！", 0},
        {5, D::kAligned, "そっち！", 0},
        {6, D::kRight, "日が昇る方角！", 0},
        {6, D::kForward, "日付が変わる時間の短針の向き！！", 0},
        {7, D::kLeft, "月９の時間の短針の向き！", 0},
        {7, D::kAligned, "どっち？", 0},
        {8, D::kRight, "右利きと左利きどっちが多い？", 0},
        {8, D::kBack, "ウクライナからみてトルコの方！", 0},
        {9, D::kRight, "島根県からみて鳥取県の方向！", 0},
        {9, D::kForward, nullptr, 0},
        {9, D::kAligned, nullptr, 0},
        {10, D::kRight, "目を上に向けて置いたカレイの顔がある方向！", 0},
        {10, D::kForward, "キーボードのZから見てQの方！", 0},
        {10, D::kAligned, "まずい・・・", 0},
        {11, D::kRight, "キーボードのQからみてTの方！", 0},
        {11, D::kAligned, "ざわ・・・", 0},
        {12, D::kLeft, "キーボードのLからみてGの方！", 0},
        {13, D::kBack, "キーボードのTからみてGの方！", 0},
        {1000, D::kForward, "キーボードのZから見てQの方！", 0},
    };
    for (const Case& c : cases) {
        int offset = 99;
        const char* text = RiddleText(c.m, c.d, &offset);
        if (!c.text) {
            EXPECT_EQ(text, nullptr) << c.m;
            continue;
        }
        ASSERT_NE(text, nullptr) << c.m;
        EXPECT_STREQ(text, c.text) << c.m;
        EXPECT_EQ(offset, c.offset) << c.m;
        EXPECT_EQ(std::string(text).find('%'), std::string::npos);
    }
    int offset = 0;
    EXPECT_STREQ(FixedChallengeHint(13, &offset), "３歩進んで２歩さがる");
    EXPECT_EQ(offset, -115);
    EXPECT_EQ(FixedChallengeHint(14, &offset), nullptr);
}

TEST_F(PokonaRules, DriftTable) {
    struct Case {
        int level, dir, dx, dy;
    };
    const Case cases[] = {{4, 0, 2, 0},   {4, 1, -2, 0},   {5, 2, 0, -3},  {10, 3, 0, 8},   {11, 4, 8, -8},
                          {20, 5, -8, -8}, {6, 6, 4, 4},    {7, 7, -5, 5},  {9, 8, 0, 0}};
    for (const Case& c : cases) {
        int dx = 0, dy = 0;
        DriftStep(c.dir, DriftSpeed(c.level), &dx, &dy);
        EXPECT_EQ(dx, c.dx) << c.level << "," << c.dir;
        EXPECT_EQ(dy, c.dy) << c.level << "," << c.dir;
    }
}

TEST_F(PokonaRules, ChallengeHintScheduleAndRandomOrder) {
    g.challengeUnlocked = 1;
    g.scene = kChallenge;
    g.chances = 5;
    g.playerX = g.playerY = 0;
    g.melonX = g.melonY = 400;
    g.challengeLevel = 5;
    std::vector<int> chosenAt;
    for (int f = 1; f <= 460; ++f) {
        const size_t before = host.randomMaxes.size();
        Frame();
        if (host.randomMaxes.size() > before && f > 1) chosenAt.push_back(f);
        if (f == 90) {
            // pick, mode, riddle, x, y (until in range), colour choice (and
            // maybe three colours), drift.
            std::vector<int> got(host.randomMaxes.begin() + static_cast<long>(before), host.randomMaxes.end());
            ASSERT_GE(got.size(), 7u);
            EXPECT_EQ(got[0], 100);
            EXPECT_EQ(got[1], 3);
            EXPECT_EQ(got[2], 4);
            // x up to 500, or less as the hint's texts need; y up to 440.
            const HintRange r = ChallengeHintRange(g, host);
            EXPECT_EQ(got[3], std::min(500, r.xMax) - r.xMin);
            EXPECT_EQ(got[4], 440);
            EXPECT_EQ(got.back(), 8);
        }
    }
    EXPECT_EQ(chosenAt, (std::vector<int>{90, 270, 450}));
}

TEST_F(PokonaRules, ChallengeHintPlacesByLevel) {
    // Level 2: x below 180 puts y at 170 or more.
    g.challengeUnlocked = 1;
    g.scene = kChallenge;
    g.chances = 5;
    g.challengeLevel = 2;
    g.frameCount = 89;
    g.challengeRechoice = 1;
    g.melonX = g.melonY = 400;
    host.randoms = {5, 0, 1, 100, 20, 169, 170};
    Frame();
    EXPECT_EQ(g.hintX, 100);
    EXPECT_EQ(g.hintY, 170);
    EXPECT_EQ(g.riddleIndex, 1);
    EXPECT_EQ(g.hintR, 255);
    // Level 3: colour only when the coin is not 0.
    g.challengeLevel = 3;
    g.frameCount = 269;
    g.challengeRechoice = 1;
    host.randoms = {5, 0, 2, 300, 31, 1, 10, 20, 30};
    Frame();
    EXPECT_EQ(g.hintY, 31);
    EXPECT_EQ(g.hintR, 10);
    EXPECT_EQ(g.hintG, 20);
    EXPECT_EQ(g.hintB, 30);
    // The hint is drawn in that colour at the level's place.
    g.frameCount = 359;
    host.randoms = {5, 0, 0, 300, 40, 0};
    Frame();
    EXPECT_EQ(g.hintR, 10) << "no choice at 360";
    g.frameCount = 449;
    Frame();
    EXPECT_EQ(g.hintR, 255);
    // Level 1: the fixed place in white, every frame.
    g.challengeLevel = 1;
    g.frameCount = 179;
    host.randoms = {13};
    g.challengeHintPick = 13;
    Frame();
    EXPECT_EQ(g.hintX, 505);
    EXPECT_EQ(g.hintY, 10);
    EXPECT_EQ(host.Drawn("３歩進んで２歩さがる"), (TextCall{390, 10, kWhite, "３歩進んで２歩さがる"}));
}

// Whether a challenge hint drawn in the frame lies whole on the screen, by
// the host's measure; what is outside, else empty.
std::string HintOutsideTheScreen(FakeHost& host, const GameState& g) {
    std::string outside;
    for (const TextCall& t : host.texts) {
        const TextExtent e = host.MeasureText(platform::Utf8ToCp932(t.text).c_str());
        if (t.x < 0 || t.x + e.width > kScreenWidth || t.y + e.top < 0 || t.y + e.top + e.height > kScreenHeight)
            outside += "\"" + t.text + "\" at " + std::to_string(t.x) + "," + std::to_string(t.y) + " (level " +
                       std::to_string(g.challengeLevel) + ", riddle " + std::to_string(g.riddleIndex) + ")\n";
    }
    return outside;
}

// Each hint of the later levels at the largest place the game can pick
// (every random number at its largest), for every riddle index, kind of
// pick, mode and side of the melon: the text is whole on the screen. The
// range shrinks by no more than the hint needs: in modes 0 and 1 (which
// draw only the texts of the hint's axis, seen from the five places) the
// hint stands at x 500 or its widest text reaches the right edge.
TEST_F(PokonaRules, ChallengeHintsAtTheLargestPlaceStayWhole) {
    const int places[5][2] = {{100, 150}, {400, 150}, {250, 300}, {250, 20}, {250, 150}};
    int drawn = 0;
    std::string outside, shrunk;
    // Level 3 places its hints; level 14 also lets them drift (here in
    // direction 8, which stays).
    for (int run = 0; run < 26; ++run) {
        const int level = run < 13 ? 3 : 14, m = run % 13;
        for (int pick : {0, 3, 5, 9, 10, 12, 13, 14, 15})
            for (int mode = 0; mode <= 2; ++mode) {
                int rightmost = 0, hintX = -1;
                for (const auto& place : places) {
                    GameState c;
                    InitGame(c, TestGraphs(), host);
                    c.scene = kChallenge;
                    c.challengeUnlocked = 1;
                    c.chances = 5;
                    c.challengeLevel = level;
                    c.frameCount = 179;  // chosen and shown in the next frame
                    c.challengeRechoice = 1;
                    c.melonX = 250;
                    c.melonY = 100;
                    c.playerX = place[0];
                    c.playerY = place[1];
                    host.fontSize = 28;
                    host.largest = true;
                    host.randoms = {pick, mode, m};
                    host.NewFrame();
                    ChallengeUpdate(c, host);
                    ASSERT_EQ(c.riddleIndex, m);
                    ASSERT_EQ(c.hintY, 440) << "room below for every text";
                    outside += HintOutsideTheScreen(host, c);
                    hintX = c.hintX;
                    for (const TextCall& t : host.texts) {
                        ++drawn;
                        rightmost = std::max(rightmost, t.x + host.MeasureText(platform::Utf8ToCp932(t.text).c_str()).width);
                    }
                }
                if (mode != 2 && rightmost != 0 && hintX != 500 && rightmost != kScreenWidth)
                    shrunk += "level " + std::to_string(level) + " riddle " + std::to_string(m) + " pick " + std::to_string(pick) + " mode " +
                              std::to_string(mode) + ": x " + std::to_string(hintX) + ", right edge " +
                              std::to_string(rightmost) + "\n";
            }
    }
    EXPECT_EQ(outside, "");
    EXPECT_EQ(shrunk, "");
    EXPECT_GT(drawn, 1000);
}

// Generated challenges: levels 2-14, the player anywhere (so each hint
// turns between its texts), every hint placed and drifting at random over
// three choices: every hint drawn is whole on the screen, and drifting
// hints meet the edges.
TEST_F(PokonaRules, ChallengeHintsStayWholeWhileTheyDrift) {
    std::mt19937 gen(7);
    int drawn = 0, atAnEdge = 0;
    std::string outside;
    for (int run = 0; run < 300 && outside.empty(); ++run) {
        GameState c;
        InitGame(c, TestGraphs(), host);
        c.scene = kChallenge;
        c.challengeUnlocked = 1;
        c.chances = 5;
        c.challengeLevel = 2 + run % 13;
        c.melonX = 100 + static_cast<int>(gen() % 400);
        c.melonY = 30 + static_cast<int>(gen() % 238);
        c.frameCount = static_cast<int>(gen() % 180);
        host.rng.seed(static_cast<unsigned>(run));
        host.fontSize = 28;
        for (int frame = 0; frame < 3 * 180; ++frame) {
            if (frame % 20 == 0) {
                c.playerX = static_cast<int>(gen() % 640);
                c.playerY = static_cast<int>(gen() % 480);
            }
            host.NewFrame();
            ChallengeUpdate(c, host);
            outside += HintOutsideTheScreen(host, c);
            for (const TextCall& t : host.texts) {
                ++drawn;
                const TextExtent e = host.MeasureText(platform::Utf8ToCp932(t.text).c_str());
                if (t.x == 0 || t.x + e.width == kScreenWidth || t.y + e.top == 0 ||
                    t.y + e.top + e.height == kScreenHeight)
                    ++atAnEdge;
            }
        }
    }
    EXPECT_EQ(outside, "");
    EXPECT_GT(drawn, 10000);
    EXPECT_GT(atAnEdge, 1000);
}

// Generated challenges at every level from 2 (placed) and 4 (drifting) up,
// the player anywhere, the counters growing: no hint text drawn ever runs
// over a counter text as the frame draws it, nor over the sticks and the
// melon below them; and hints still come near the counters (just below
// them, or just to their right), so the rule does not hold by keeping them
// far away.
TEST_F(PokonaRules, ChallengeHintsKeepClearOfTheCounters) {
    std::mt19937 gen(11);
    int drawn = 0, near = 0;
    std::string over;
    for (int run = 0; run < 260 && over.empty(); ++run) {
        GameState c;
        InitGame(c, TestGraphs(), host);
        c.scene = kChallenge;
        c.challengeUnlocked = 1;
        c.chances = 5;
        c.challengeLevel = 2 + run % 13;
        c.seconds = static_cast<int>(gen() % 2000);
        c.steps = static_cast<int>(gen() % 2000);
        c.challengeClears = static_cast<int>(gen() % 30);
        c.melonX = 100 + static_cast<int>(gen() % 400);
        c.melonY = 30 + static_cast<int>(gen() % 238);
        c.frameCount = static_cast<int>(gen() % 180);
        host.rng.seed(static_cast<unsigned>(1000 + run));
        host.fontSize = 28;
        for (int frame = 0; frame < 3 * 180; ++frame) {
            if (frame % 20 == 0) {
                c.playerX = static_cast<int>(gen() % 640);
                c.playerY = static_cast<int>(gen() % 480);
            }
            if (frame % 60 == 0) c.seconds += 1;
            host.NewFrame();
            ChallengeUpdate(c, host);
            const std::vector<TextCall> hints = host.texts;
            host.texts.clear();
            ChallengeDraw(c, host);
            c.scene = kChallenge;
            struct Box {
                int left, top, right, bottom;
            };
            auto boxOf = [&](const TextCall& t) {
                const TextExtent e = host.MeasureText(platform::Utf8ToCp932(t.text).c_str());
                return Box{t.x, t.y + e.top, t.x + e.width, t.y + e.top + e.height};
            };
            std::vector<std::pair<std::string, Box>> counters;
            for (const TextCall& t : host.texts) counters.push_back({t.text, boxOf(t)});
            counters.push_back({"the sticks and the melon", Box{5, 75, 130, 145}});
            for (const TextCall& t : hints) {
                ++drawn;
                const Box h = boxOf(t);
                bool close = false;
                for (const auto& [name, b] : counters) {
                    if (h.left < b.right && b.left < h.right && h.top < b.bottom && b.top < h.bottom &&
                        over.size() < 1000)
                        over += "\"" + t.text + "\" at " + std::to_string(t.x) + "," + std::to_string(t.y) +
                                " over \"" + name + "\" (level " + std::to_string(c.challengeLevel) + ")\n";
                    close = close || (h.left < b.right + 40 && b.left < h.right && h.top < b.bottom + 40);
                }
                near += close;
            }
        }
    }
    EXPECT_EQ(over, "");
    EXPECT_GT(drawn, 10000);
    EXPECT_GT(near, 100);
}

TEST_F(PokonaRules, ChallengeStrikeSticksAndOneMore) {
    g.challengeUnlocked = 1;
    g.scene = kChallenge;
    g.chances = 5;
    g.melonX = 300;
    g.melonY = 200;
    g.playerX = 300;
    g.playerY = 250;
    Frame();
    std::vector<int> xs;
    for (const DrawCall& d : host.draws)
        if (d.graph == g.graphs.stick) xs.push_back(d.x);
    EXPECT_EQ(xs, (std::vector<int>{5, 30, 55, 80, 105}));
    EXPECT_EQ(host.Drawn("× 0"), (TextCall{49, 113, kWhite, "× 0"}));
    Frame(kPadEnter);
    EXPECT_EQ(g.challengeClears, 1);
    EXPECT_EQ(g.scene, kResults);
    Frame();  // the success picture; N goes on to one more
    Frame(kPadN);  // the one-more screen runs in the same frame
    EXPECT_EQ(g.scene, kOneMore);
    EXPECT_GE(g.melonX, 100);
    EXPECT_LE(g.melonX, 500);
    EXPECT_GE(g.melonY, 30);
    EXPECT_LE(g.melonY, 268);
    EXPECT_EQ(g.playerX, 288);
    EXPECT_EQ(g.playerY, 416);
    Frame(kPadB);
    EXPECT_EQ(g.challengeLevel, 2);
    EXPECT_EQ(g.scene, kChallenge);
}

// ---------------------------------------------------------------------------
// Game over and ending.

TEST_F(PokonaRules, GameOverSlidesOnlyTheFirstTime) {
    g.scene = kGameOver;
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_EQ(g.gameOverSlideY, 102);
    EXPECT_TRUE(host.Shows("Ｂ：タイトルへ"));
    Frame(kPadB);
    EXPECT_EQ(g.scene, kTitle);
    g.scene = kGameOver;
    Frame();
    EXPECT_EQ(host.draws[1], (DrawCall{50, 102, g.graphs.gameOverLettering, 1}));
}

TEST_F(PokonaRules, EndingPagesStampsAndThanks) {
    struct StampCase {
        int clears, index;
    };
    const StampCase stamps[] = {{1, 4}, {2, 4},  {3, 5},  {4, 5},  {5, 6},  {6, 6},  {7, 0},
                                {8, 0}, {9, 1},  {10, 1}, {11, 3}, {12, 3}, {13, 2}, {40, 2}};
    for (const StampCase& c : stamps) EXPECT_EQ(StampIndex(c.clears), c.index) << c.clears;

    g.scene = kGameOver;
    g.challengeUnlocked = 1;
    g.challengeClears = 9;
    Frame();
    EXPECT_EQ(host.Drawn("9"), (TextCall{308, 150, kBlack, "9"}));
    Tap(kPadN);
    Frame();
    ASSERT_FALSE(host.draws.empty());
    EXPECT_EQ(host.draws.back(), (DrawCall{215, 319, g.graphs.stamps[1], 0}));
    Frame(kPadN);
    EXPECT_EQ(g.endingPage, 3);
    auto redShown = [&] {
        for (const TextCall& t : host.texts)
            if (t.text == "Thank you for playing!" && t.color == 0x1FF0000u) return true;
        return false;
    };
    int frames = 1;
    while (!redShown()) {
        Frame();
        ++frames;
        ASSERT_LT(frames, 200);
    }
    EXPECT_EQ(frames, 93);
    EXPECT_EQ(host.Drawn("割られたスイカはスタッフが美味しくいただきました。"),
              (TextCall{20, 30, 0x1FFFFE1u, "割られたスイカはスタッフが美味しくいただきました。"}));
    Frame();
    std::vector<TextCall> thanks;
    for (const TextCall& t : host.texts)
        if (t.text == "Thank you for playing!") thanks.push_back(t);
    EXPECT_EQ(thanks, (std::vector<TextCall>{{175, 100, 0x1FFFFE1u, "Thank you for playing!"},
                                             {174, 100, 0x1FF0000u, "Thank you for playing!"}}));
    Tap(kPadN);
    EXPECT_EQ(g.scene, kTitle);
    EXPECT_EQ(g.endingPage, 1);
    // Two-digit counts move left.
    g.scene = kGameOver;
    g.challengeClears = 10;
    Frame();
    EXPECT_EQ(host.Drawn("10").x, 280);
}

}  // namespace
}  // namespace pokona
