// Whole games of the rules through the state loop: the scripted player
// chooses each stage from the title and plays it to its end, then goes back
// to the title. Runs are deterministic.
#include <gtest/gtest.h>

#include "shooter/states.h"
#include "shooter_autopilot.h"
#include "shooter_fake_host.h"

namespace {

using namespace shooter;
using shooter_test::FakeHost;

struct Outcome {
    std::string end;  // "clear" or "over"
    int frames = 0;   // from the stage's first frame to the end screen
    int bossLife = 0, playerLife = 0, bombsUsed = 0;
    bool backToTitle = false;
    bool operator==(const Outcome&) const = default;
};

Outcome PlayStage(int stageNumber) {
    FakeHost host;
    Outcome out;
    CreateStateHolder();
    StateHolder* holder = CurrentHolder();
    Autopilot pilot(stageNumber);
    int frame = 0, stageStart = -1, endAt = -1;
    host.advance = [&] {
        ++frame;
        if (frame > 20000) return false;
        RootState* s = holder->current;
        if (auto* stage = dynamic_cast<Stage1State*>(s)) {
            if (stageStart < 0) stageStart = frame;
            out.bossLife = stage->boss->life;
            out.playerLife = stage->player->life;
            out.bombsUsed = 3 - stage->player->bombs;
        }
        const bool ended = dynamic_cast<GameClearState*>(s) || dynamic_cast<GameoverState*>(s);
        if (ended && endAt < 0) {
            endAt = frame;
            out.end = dynamic_cast<GameClearState*>(s) ? "clear" : "over";
            out.frames = frame - stageStart;
        }
        if (dynamic_cast<TitleState*>(s) && endAt > 0) {
            out.backToTitle = true;
            return false;
        }
        const PadInput in = ended ? PadInput{{}, frame == endAt + 30 ? std::set<int>{kButtonShoot} : std::set<int>{}}
                                  : pilot.Next(s);
        host.held = in.held;
        host.pushed = in.pushed;
        return true;
    };
    RunStateLoop(*holder);
    delete holder->current;
    delete holder;
    CurrentHolder() = nullptr;
    EXPECT_EQ(host.Live("texture"), 0);
    EXPECT_EQ(host.Live("sprite"), 0);
    EXPECT_EQ(host.Live("font"), 0);
    EXPECT_EQ(host.LiveSounds(), 0);
    EXPECT_EQ(host.liveMusic, 0);
    EXPECT_TRUE(host.doubleFrees.empty());
    return out;
}

TEST(ShooterPlay, EachStageIsPlayedToItsEndAndBackToTheTitle) {
    for (int stage = 2; stage <= 5; ++stage) {
        SCOPED_TRACE(stage);
        const Outcome first = PlayStage(stage);
        ASSERT_FALSE(first.end.empty());
        EXPECT_TRUE(first.backToTitle);
        if (first.end == "clear") {
            EXPECT_LE(first.bossLife, 0);
        } else {
            EXPECT_LE(first.playerLife, 0);
            EXPECT_LT(first.bossLife, 100);
        }
        EXPECT_GT(first.frames, 51 + 111);
        // The same play gives the same game.
        EXPECT_EQ(PlayStage(stage), first);
        // The scripted player beats the first boss and uses its bombs.
        if (stage == 2) {
            EXPECT_EQ(first.end, "clear");
        }
        EXPECT_EQ(first.bombsUsed, 3);
    }
}

}  // namespace
