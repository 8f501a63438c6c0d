/*
 * Unit tests for the balloon game's logic, run without the engine through a scripted Host. Session
 * plays frames as the main loop does: RunFrame, then EndFrame, then the host's frame index moves
 * on. Pads come from a per-frame function and random numbers from a seeded linear congruential
 * generator. Draws are recorded and cleared each frame, so a test checks the exact picture cells
 * drawn in the frame it just ran. Several tests set Game fields directly to reach a state or
 * boundary and then step once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "game.h"

namespace mirtel {
namespace {

// One recorded draw. Whole-picture draws store -1 for the source rectangle, so the defaulted ==
// never confuses them with part draws.
struct Draw {
    int x, y, srcX, srcY, w, h, graph;
    bool operator==(const Draw&) const = default;
};

// Records draws of the current frame, answers pads from a script and
// random numbers from a seeded generator.
class ScriptedHost : public Host {
public:
    std::function<int(int frameIndex)> pads = [](int) { return 0; };
    int frameIndex = 0;
    uint32_t seed = 1;
    std::vector<int> randomCalls;
    std::vector<Draw> draws;

    int ReadPad() override { return pads(frameIndex); }
    // Records each requested max, then steps the generator and keeps bits 16 and up, modulo max +
    // 1, so the result lies in 0..max. From seed 1 the seed becomes 1103527590, whose upper bits
    // give 16838, so RandomInt(608) returns 16838 % 609 = 395.
    int RandomInt(int max) override {
        randomCalls.push_back(max);
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(max + 1));
    }
    void DrawAt(int x, int y, int graph, int) override { draws.push_back({x, y, -1, -1, -1, -1, graph}); }
    void DrawPart(int x, int y, int sx, int sy, int w, int h, int graph, int, int) override {
        draws.push_back({x, y, sx, sy, w, h, graph});
    }
    // Sees only the current frame's draws, because Step clears the list before each frame.
    bool Drew(const Draw& d) const {
        for (const Draw& e : draws)
            if (e == d) return true;
        return false;
    }
};

// Distinct handle numbers, so each recorded draw tells which picture it used.
constexpr Graphs kGraphs{1, 2, 3, 4, 5};

struct Session {
    Game game;
    ScriptedHost host;
    // The ranking is filled before InitGame; the crash tests expect its default scores, 2000 at
    // the top and 400 tenth.
    Session() {
        SetDefaultScores(game.ranking);
        InitGame(game, kGraphs);
    }
    // One frame as the main loop runs it.
    FrameResult Step() {
        // Cleared first, so Drew answers for this frame alone.
        host.draws.clear();
        const FrameResult r = RunFrame(game, host);
        EndFrame(game);
        ++host.frameIndex;
        return r;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) Step();
    }
    // Presses the shot button for one frame, releasing it on the next.
    void Press(int bits) {
        // Pushes any pad bits, not only the shot. The new script answers only at this frame index
        // and defers every other frame to the old one, so presses stack on top of a held pad.
        const int at = host.frameIndex;
        auto old = host.pads;
        host.pads = [at, bits, old](int f) { return f == at ? bits : old(f); };
        Step();
    }
    void StartPlay() {
        Steps(62);  // title until the menu takes input
        Press(kPadShot);
        Steps(89);  // count-down
    }
};

TEST(MirtelTitle, LogoSlidesAndMenuWaitsForFrame61) {
    Session s;
    struct Case {
        int frame;
        int logoY;
    };
    // The logo's y is -220 plus 4 per frame, capped at 20 from frame 60: frame 59 gives -220 + 236
    // = 16. The menu strip appears only from frame 61.
    for (const Case c : {Case{0, -220}, Case{1, -216}, Case{59, 16}, Case{60, 20}, Case{100, 20}}) {
        Session t;
        t.Steps(c.frame);
        EXPECT_EQ(t.game.frame, c.frame);
        t.Step();
        EXPECT_TRUE(t.host.Drew({64, c.logoY, -1, -1, -1, -1, kGraphs.logo})) << c.frame;
        EXPECT_EQ(t.host.Drew({270, 220, 0, 32, 256, 16, kGraphs.moji}), c.frame >= 61) << c.frame;
    }
    // A push before frame 61 is ignored.
    s.Steps(30);
    s.Press(kPadShot);
    EXPECT_EQ(s.game.state, kTitle);
}

TEST(MirtelTitle, MenuCursorSkipsRowOne) {
    struct Case {
        int from;
        int pad;
        int to;
    };
    // The cursor visits rows 0, 2 and 3 and wraps at both ends, so up from 0 gives 3 and down from
    // 3 gives 0.
    const Case cases[] = {{0, kPadUp, 3}, {2, kPadUp, 0}, {3, kPadUp, 2},
                          {0, kPadDown, 2}, {2, kPadDown, 3}, {3, kPadDown, 0}};
    for (const Case c : cases) {
        Session s;
        s.Steps(62);
        s.game.menuCursor = c.from;
        s.Press(c.pad);
        EXPECT_EQ(s.game.menuCursor, c.to) << c.from << " " << c.pad;
    }
    Session s;
    s.Steps(62);
    s.game.menuCursor = 3;
    s.host.draws.clear();
    // RunFrame is called directly, without EndFrame, so both calls run at the same game frame. The
    // pad was 0 in every earlier frame, so the constant shot is a fresh push on row 3 and ends the
    // program.
    EXPECT_EQ(RunFrame(s.game, s.host), FrameResult::kContinue);
    s.host.pads = [](int) { return kPadShot; };
    s.host.draws.clear();
    EXPECT_EQ(RunFrame(s.game, s.host), FrameResult::kQuit);
}

TEST(MirtelCountDown, DriftDigitsAndSwitchToPlay) {
    Session s;
    s.Steps(62);
    s.Press(kPadShot);
    ASSERT_EQ(s.game.state, kCountDown);
    for (int f = 1; f <= 89; ++f) {
        ASSERT_EQ(s.game.frame, f);
        s.Step();
        // The digit is 3 for frames 1–29, 2 for 30–59 and 1 for 60–89. Its cell's source x is 16
        // times the digit.
        const int want = f < 30 ? 3 : f < 60 ? 2 : 1;
        EXPECT_TRUE(s.host.Drew({312, 240, 16 * want, 0, 16, 16, kGraphs.moji})) << f;
        if (f == 50) {
            EXPECT_EQ(s.game.blocks.size(), 2u);
        }
    }
    EXPECT_EQ(s.game.state, kPlay);
    EXPECT_EQ(s.game.frame, 1);
    EXPECT_TRUE(s.game.balloon.controlled);
    EXPECT_EQ(s.game.blocks.size(), 2u);
    EXPECT_FLOAT_EQ(s.game.balloon.x, 304.0f);
    EXPECT_NEAR(s.game.balloon.y, 379.708, 0.01);
    EXPECT_NEAR(s.game.balloon.vy, -0.4906, 0.001);
}

TEST(MirtelBlocks, RandomOrderAndPlacementRange) {
    Session s;
    s.Step();
    // The first frame places a block with exactly two draws, x first. The bounds below show x in
    // 0..608 and y in -82..-32.
    ASSERT_EQ(s.host.randomCalls, (std::vector<int>{608, 50}));
    const Block& b = s.game.blocks[0];
    EXPECT_GE(b.x, 0);
    EXPECT_LE(b.x, 608);
    EXPECT_LE(b.y, -32);
    EXPECT_GE(b.y, -82);
}

TEST(MirtelBlocks, ScheduleInPlay) {
    Session s;
    s.StartPlay();
    ASSERT_EQ(s.game.state, kPlay);
    // Hits would end the game; the schedule is about the count.
    s.game.balloon.x = 100000;
    s.game.balloon.controlled = false;
    s.game.height = 1;
    auto playFrame = [&](int f) {
        while (s.game.frame <= f) {
            s.game.balloon.x = 100000;
            s.game.balloon.vx = 0;
            s.Step();
        }
    };
    struct Case {
        int frame;
        size_t blocks;
    };
    // One block is added every 50 frames until there are six, at frame 200. From then on only
    // height adds blocks.
    for (const Case c : {Case{49, 2}, Case{50, 3}, Case{100, 4}, Case{150, 5}, Case{200, 6}, Case{250, 6}, Case{300, 6}}) {
        playFrame(c.frame);
        EXPECT_EQ(s.game.blocks.size(), c.blocks) << c.frame;
    }
    s.game.height = 1500;
    // From frame 301 a height of 1500 allows one block beyond six: 1500 / 1500 = 1 > 6 - 6. At
    // seven the condition 1 > 1 fails, so frame 302 adds none.
    playFrame(301);
    EXPECT_EQ(s.game.blocks.size(), 7u);
    playFrame(302);
    EXPECT_EQ(s.game.blocks.size(), 7u);
}

TEST(MirtelBlocks, HitBoundaries) {
    // A hit needs the block's offset from the balloon strictly inside -24..24 in x and -30..18 in
    // y. 304 - 280 = 24 misses, 327.9 - 304 = 23.9 hits, 397.7 - 379.7 = 18 misses, 349.8 - 379.7
    // = -29.9 hits.
    Balloon b{3, 304, 379.7f, 0, 0, true};
    struct Case {
        float x, y;
        bool hit;
    };
    const Case cases[] = {
        {300, 370, true},  {328, 370, false}, {327.9f, 370, true}, {280, 370, false}, {280.1f, 370, true},
        {300, 397.7f, false}, {300, 397.6f, true}, {300, 349.7f, false}, {300, 349.8f, true},
    };
    for (const Case c : cases)
        EXPECT_EQ(BalloonHitsBlock(b, Block{c.x, c.y, 2.5f, 2}), c.hit) << c.x << "," << c.y;
}

TEST(MirtelPlay, FallSpeedRisesOncePer100m) {
    Game g;
    ScriptedHost host;
    SetDefaultScores(g.ranking);
    InitGame(g, kGraphs);
    NewGame(g, host);
    g.state = kPlay;
    g.frame = 1;
    std::vector<int> rises;
    float last = g.fallSpeed;
    for (int f = 1; f <= 800; ++f) {
        g.balloon.x = 100000;
        // Blocks are cleared and the balloon moved off each frame, so play never ends and only the
        // height drives the speed.
        g.blocks.clear();
        host.draws.clear();
        RunFrame(g, host);
        if (g.fallSpeed != last) {
            rises.push_back(f);
            // Exact equality means each rise adds 0.04f once; the first comes at frame 267 and the
            // next after frame 500.
            EXPECT_EQ(g.fallSpeed, last + 0.04f) << "the step at frame " << f;
        }
        last = g.fallSpeed;
        EndFrame(g);
        ASSERT_EQ(g.state, kPlay);
    }
    ASSERT_GE(rises.size(), 2u);
    EXPECT_EQ(rises[0], 267);
    EXPECT_GT(rises[1], 500);
    EXPECT_EQ(g.speedSteps, static_cast<int>(g.height) / 100);
}

// The frame and position boundaries, each one step either side.
TEST(MirtelBoundaries, TitleTakesTheFirstPushAtFrame61) {
    for (const int frame : {60, 61}) {
        Session s;
        s.Steps(frame);
        ASSERT_EQ(s.game.frame, frame);
        s.Press(kPadShot);
        // The push lands in the frame whose game.frame equals the loop value; only 61 takes it.
        EXPECT_EQ(s.game.state, frame >= 61 ? kCountDown : kTitle) << frame;
    }
}

TEST(MirtelBoundaries, ResultTakesAPushOnlyAfterFrame60) {
    for (const int frame : {60, 61}) {
        Session s;
        s.StartPlay();
        s.Steps(10);
        // The block sits one fall step above the balloon, so moving by its speed puts it on the
        // balloon and the next frame crashes.
        s.game.blocks[0].x = s.game.balloon.x;
        s.game.blocks[0].y = s.game.balloon.y - s.game.blocks[0].speed;
        s.Step();
        ASSERT_EQ(s.game.state, kCrash);
        // The crash frame leaves game.frame at 1, so frame - 1 more steps reach the frame under
        // test.
        s.Steps(frame - 1);
        ASSERT_EQ(s.game.frame, frame);
        s.game.lastPad = 0;  // the title's push is long released
        s.Press(kPadShot);
        EXPECT_EQ(s.game.state, frame > 60 ? kTitle : kCrash) << frame;
    }
}

TEST(MirtelBoundaries, HeightBlocksOnlyAfterFrame300) {
    for (const int frame : {300, 301}) {
        Game g;
        ScriptedHost host;
        SetDefaultScores(g.ranking);
        InitGame(g, kGraphs);
        NewGame(g, host);
        g.state = kPlay;
        g.frame = frame;
        g.blocks.resize(6);
        // Six blocks far above with zero speed neither move nor hit, so only the schedule can
        // change the count.
        for (Block& b : g.blocks) b = Block{0, -1000, 0, kGraphs.block};
        g.balloon.x = 100000;
        g.height = 1500;  // whole part / 1500 = 1 > 6 - 6
        RunFrame(g, host);
        EXPECT_EQ(g.blocks.size(), frame > 300 ? 7u : 6u) << frame;
    }
}

TEST(MirtelBoundaries, BlocksArePlacedAgainFromY512) {
    struct Case {
        float y, speed;
        bool placed;
    } cases[] = {{511.0f, 0.5f, false}, {511.5f, 0.5f, true}, {512.0f, 0.0f, true}, {400.0f, 2.5f, false}};
    for (const Case c : cases) {
        Game g;
        ScriptedHost host;
        InitGame(g, kGraphs);
        g.balloon.x = 100000;
        Block b{100, c.y, c.speed, kGraphs.block};
        MoveBlock(g, b, host);
        EXPECT_EQ(b.y < 0, c.placed) << c.y;
    }
}

// Beyond each line the wall pushes back by five steps of the balloon's
// acceleration (then the frame's damping), on the line and inside nothing.
TEST(MirtelBoundaries, SoftWallsPushBackOnlyBeyondTheirLines) {
    struct Case {
        float x, y;
        float vxPush, vyPush;  // in steps of the acceleration
    } cases[] = {
        {22, 200, 0, 0},  {21.9f, 200, 5, 0}, {586, 200, 0, 0}, {586.1f, 200, -5, 0},
        {300, 50, 0, 0},  {300, 49.9f, 0, 5}, {300, 400, 0, 0}, {300, 400.1f, 0, -5},
    };
    for (const Case c : cases) {
        Game g;
        ScriptedHost host;
        InitGame(g, kGraphs);
        g.balloon = Balloon{kGraphs.balloon, c.x, c.y, 0, 0, true};
        // The push unit is 0.03 of the fall speed. The expected values repeat the same float
        // steps, a push of 5 units then the 0.98 damping, so exact equality holds.
        const float a = g.fallSpeed * 0.03f;
        ASSERT_GT(a, 0.0f);
        MoveBalloon(g, host);
        EXPECT_EQ(g.balloon.vx, (0.0f + c.vxPush * a) * 0.98f) << c.x << "," << c.y;
        EXPECT_EQ(g.balloon.vy, (0.0f + c.vyPush * a) * 0.98f) << c.x << "," << c.y;
    }
}

TEST(MirtelHud, DigitCells) {
    Session s;
    s.host.draws.clear();
    DrawHud(s.game, s.host, 0, 1234);
    // Six cells right-aligned from x 600, ones first: 1234 fills four digits and the two leading
    // cells use the cell at source x 160. A value of 0 is six such cells at x 230.
    const int want[6] = {4 * 16, 3 * 16, 2 * 16, 1 * 16, 160, 160};
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(s.host.Drew({600 - 16 * i, 6, want[i], 0, 16, 16, kGraphs.moji})) << i;
        EXPECT_TRUE(s.host.Drew({230 - 16 * i, 6, 160, 0, 16, 16, kGraphs.moji})) << i;
    }
    // The cell at source x 176 follows each number, 16 pixels right of its ones cell.
    EXPECT_TRUE(s.host.Drew({616, 6, 176, 0, 16, 16, kGraphs.moji}));
    EXPECT_TRUE(s.host.Drew({246, 6, 176, 0, 16, 16, kGraphs.moji}));
    EXPECT_TRUE(s.host.Drew({425, 6, 48, 16, 80, 16, kGraphs.moji}));
    EXPECT_TRUE(s.host.Drew({6, 6, 0, 16, 256, 16, kGraphs.moji}));
}

TEST(MirtelHud, LargestBestHeightShowsItsDigits) {
    Session s;
    s.StartPlay();
    s.game.best = 2147483647.0f;  // a ranking's largest int, as a float
    s.Step();
    // The float literal rounds to 2^31. The expected low digits 483647, drawn ones first from x
    // 230, show it is shown as 2147483647.
    const int ones[6] = {7, 4, 6, 3, 8, 4};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(s.host.Drew({230 - 16 * i, 6, 16 * ones[i], 0, 16, 16, kGraphs.moji})) << i;
}

TEST(MirtelScreen, BackgroundScrollAndClampedPositions) {
    // The background moves linearly from -1520 at height 0 to 0 at 10000 and stays there: 5000
    // gives -760. ToScreen clamps to ±1e9 and truncates toward zero.
    EXPECT_EQ(BackgroundY(0), -1520);
    EXPECT_EQ(BackgroundY(5000), -760);
    EXPECT_EQ(BackgroundY(10000), 0);
    EXPECT_EQ(BackgroundY(12000), 0);
    EXPECT_EQ(ToScreen(1e30f), 1000000000);
    EXPECT_EQ(ToScreen(-1e30f), -1000000000);
    EXPECT_EQ(ToScreen(-3.7f), -3);
}

// The way out enters a crash's height only while the crash state's first
// frame has not: once, whenever the game ends after the crash.
TEST(MirtelCrash, TheWayOutEntersAPendingScoreOnce) {
    for (const int framesAfterCrash : {0, 1, 2}) {
        Session s;
        s.StartPlay();
        s.Steps(10);
        s.game.height = 2500;
        s.game.blocks[0].x = s.game.balloon.x;
        s.game.blocks[0].y = s.game.balloon.y - s.game.blocks[0].speed;
        s.Step();
        ASSERT_EQ(s.game.state, kCrash);
        s.Steps(framesAfterCrash);
        // Called twice, so a second call must add nothing. After zero crash-state frames the call
        // makes the entry; after one or two the game already did.
        KeepPendingScore(s.game);
        KeepPendingScore(s.game);
        EXPECT_EQ(s.game.ranking.scores[0], 2500) << framesAfterCrash;
        EXPECT_EQ(s.game.ranking.scores[1], 2000) << framesAfterCrash;
        EXPECT_EQ(s.game.ranking.scores[2], 1800) << framesAfterCrash;
    }
    // No crash, nothing entered.
    Session s;
    s.StartPlay();
    s.Steps(10);
    KeepPendingScore(s.game);
    EXPECT_EQ(s.game.ranking.scores[0], 2000);
}

TEST(MirtelCrash, OneInsertionBlinkAndReturn) {
    Session s;
    s.StartPlay();
    s.Steps(10);
    ASSERT_EQ(s.game.state, kPlay);
    // Put a block right on the balloon.
    s.game.height = 2500;
    s.game.best = 2000;
    s.game.blocks[0].x = s.game.balloon.x;
    s.game.blocks[0].y = s.game.balloon.y - s.game.blocks[0].speed;
    s.Step();
    ASSERT_EQ(s.game.state, kCrash);
    EXPECT_FALSE(s.game.balloon.controlled);
    EXPECT_FALSE(s.host.Drew({240, 240, 0, 128, 256, 16, kGraphs.moji})) << "no start strip in the crash frame";
    const int height = static_cast<int>(s.game.height);
    s.host.pads = [](int) { return 0; };
    // This push lands 30 frames into the crash state, before frame 61, so it is ignored.
    int pushAt = s.host.frameIndex + 30;
    s.host.pads = [pushAt](int f) { return f == pushAt ? kPadShot : 0; };
    bool blinkOn = false, blinkOff = false;
    for (int f = 1; f <= 61; ++f) {
        s.Step();
        const bool blink = s.host.Drew({258, 274, 0, 16, 256, 16, kGraphs.moji});
        (f % 20 >= 10 ? blinkOn : blinkOff) = true;
        // The strip shows in frames 10–19, 30–39 and so on of each 20.
        EXPECT_EQ(blink, f % 20 >= 10) << f;
        EXPECT_TRUE(s.host.Drew({250, 250, 0, 96, 256, 16, kGraphs.moji}));
    }
    EXPECT_TRUE(blinkOn && blinkOff);
    EXPECT_EQ(s.game.state, kCrash);  // the early push was ignored
    EXPECT_EQ(s.game.ranking.scores[0], height);
    EXPECT_EQ(s.game.ranking.scores[1], 2000);
    // 2000 moves down to second and 200 drops off the end.
    EXPECT_EQ(s.game.ranking.scores[9], 400);
    // The best height changes only when the result screen is left.
    EXPECT_EQ(s.game.best, 2000);
    s.Steps(100);  // idling inserts nothing more
    EXPECT_EQ(s.game.ranking.scores[1], 2000);
    s.Press(kPadShot);
    EXPECT_EQ(s.game.state, kTitle);
    EXPECT_FLOAT_EQ(s.game.best, s.game.height);
    s.Step();
    // The frame after returning starts a new game: height 0, one block, frame 1.
    EXPECT_EQ(s.game.height, 0);
    EXPECT_EQ(s.game.blocks.size(), 1u);
    EXPECT_EQ(s.game.frame, 1);
}

TEST(MirtelRanking, PagesAndCursor) {
    Session s;
    s.Steps(62);
    s.game.menuCursor = 2;
    // The shot is already held before the press, so it reaches the ranking's first frame, which
    // ignores it.
    s.host.pads = [](int) { return kPadShot; };  // held from the title
    s.Press(kPadShot);
    ASSERT_EQ(s.game.state, kRankingScreen);
    s.host.pads = [](int) { return 0; };
    s.Step();
    EXPECT_EQ(s.game.ranking.page, 0);
    EXPECT_TRUE(s.host.Drew({50, 92, 0, 0, 32, 32, kGraphs.balloon}));
    // Each push is followed by a released frame.
    const int moves[][2] = {{kPadDown, 7}, {kPadDown, 0}, {kPadUp, 7}, {kPadUp, 0}};
    for (const auto& m : moves) {
        s.Press(m[0]);
        EXPECT_EQ(s.game.ranking.cursor, m[1]);
        s.Step();
    }
    s.Step();
    s.Press(kPadShot);
    // The shot on cursor 0 turns the page; on page 1 the marker is drawn at y 408.
    EXPECT_EQ(s.game.ranking.page, 1);
    s.Step();
    EXPECT_TRUE(s.host.Drew({81, 70, 16, 0, 16, 16, kGraphs.moji}));          // rank 1
    EXPECT_TRUE(s.host.Drew({65, 70 + 32 * 9, 16, 0, 16, 16, kGraphs.moji}));  // rank 10 tens
    EXPECT_TRUE(s.host.Drew({81, 70 + 32 * 9, 0, 0, 16, 16, kGraphs.moji}));   // rank 10 ones
    EXPECT_TRUE(s.host.Drew({50, 408, 0, 0, 32, 32, kGraphs.balloon}));
    s.Press(kPadShot);
    EXPECT_EQ(s.game.ranking.page, 0);
    EXPECT_EQ(s.game.ranking.cursor, 0);
    s.Press(kPadDown);
    s.Step();
    // The shot on cursor 7 returns to the title at frame 1.
    s.Press(kPadShot);
    EXPECT_EQ(s.game.state, kTitle);
    EXPECT_EQ(s.game.frame, 1);
}

TEST(MirtelRanking, FirstFrameIgnoresHeldButton) {
    Session s;
    s.Steps(62);
    s.game.menuCursor = 2;
    s.Press(kPadShot);
    ASSERT_EQ(s.game.state, kRankingScreen);
    // Released and pushed again straight away: frame 1 does not take it.
    s.host.pads = [](int) { return kPadShot; };
    s.Step();
    EXPECT_EQ(s.game.ranking.page, 0);
}

TEST(MirtelRanking, RowCells) {
    Session s;
    s.host.draws.clear();
    // Six leading cells from x 205 leftward and the unit cell at 221, plus the rank's ones cell,
    // make eight draws.
    DrawRankingRow(s.game, s.host, 0, 1, 100);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(s.host.Drew({205 - 16 * i, 100, 160, 0, 16, 16, kGraphs.moji}));
    EXPECT_TRUE(s.host.Drew({221, 100, 176, 0, 16, 16, kGraphs.moji}));
    EXPECT_EQ(s.host.draws.size(), 8u);  // no tens cell for rank 1
}

}  // namespace
}  // namespace mirtel
