// The game's states and the state loop, through the recording host.
#include <gtest/gtest.h>

#include <memory>

#include "orvi/core/random.h"
#include "platform/cp932.h"
#include "shooter/states.h"
#include "shooter_fake_host.h"

namespace {

using namespace shooter;
using shooter_test::FakeHost;

// Pushes the buttons for one Update.
RootState* Push(FakeHost& host, RootState& state, std::set<int> buttons) {
    // The pushed set is cleared after the single Update, so a push lasts exactly one frame while
    // host.held stays as the test set it; the returned pointer is the same state to stay, another
    // state to switch to, or null to end.
    host.pushed = std::move(buttons);
    RootState* next = state.Update();
    host.pushed.clear();
    return next;
}

// Cursor 0 and 1 are the main menu's start and exit, 2 to 5 its stage items, and each menu wraps
// within itself: start 0 with up and down in one frame goes to 1 and back to 0, and start 3 with
// down then X goes to 4, then back to 0.
TEST(ShooterTitle, MenuNavigationWrapsAndXReturnsOnlyFromTheStageMenu) {
    struct Case {
        const char* what;
        int start;
        std::vector<std::set<int>> pushes;
        int cursor;
    };
    const Case cases[] = {
        {"up from start is exit", 0, {{kButtonUp}}, 1},
        {"down from exit is start", 1, {{kButtonDown}}, 0},
        {"down from start", 0, {{kButtonDown}}, 1},
        {"up and down in one frame", 0, {{kButtonUp, kButtonDown}}, 0},
        {"X in the main menu does nothing", 1, {{kButtonBomb}}, 1},
        {"up from stage 1 is stage 4", 2, {{kButtonUp}}, 5},
        {"down from stage 4 is stage 1", 5, {{kButtonDown}}, 2},
        {"down twice", 2, {{kButtonDown}, {kButtonDown}}, 4},
        {"X back to start", 4, {{kButtonBomb}}, 0},
        {"down then X in one frame", 3, {{kButtonDown, kButtonBomb}}, 0},
        {"held keys do not move it", 0, {{}}, 0},
    };
    for (const Case& c : cases) {
        FakeHost host;
        TitleState title;
        title.cursor = c.start;
        // Up and down are held in every case, so the empty-push case proves that only a push moves
        // the cursor.
        host.held = {kButtonUp, kButtonDown};
        // None of these pushes is a Z, so every Update keeps the title and decideTimer stays 0.
        for (const auto& p : c.pushes) EXPECT_EQ(Push(host, title, p), &title) << c.what;
        EXPECT_EQ(title.cursor, c.cursor) << c.what;
        EXPECT_EQ(title.decideTimer, 0) << c.what;
    }
}

TEST(ShooterTitle, DecidingPlaysTheSoundOnceAndActsAfter60Frames) {
    FakeHost host;
    TitleState title;
    EXPECT_EQ(host.traces, std::vector<std::string>{SJIS("タイトルスタート")});
    EXPECT_EQ(host.sounds, std::vector<std::string>{"volume Sound/CURSOR03.WAV 65"});
    host.sounds.clear();
    // The frame Z is pushed still reads the cursor keys.
    Push(host, title, {kButtonShoot, kButtonDown});
    EXPECT_EQ(title.cursor, 1);
    EXPECT_EQ(title.decideTimer, 60);
    // The construction's volume setting was cleared above, so this play is the only sound the
    // decide makes.
    EXPECT_EQ(host.sounds, std::vector<std::string>{"play Sound/CURSOR03.WAV"});
    // 60 frames of input ignored: on the 60th the choice acts (exit).
    for (int frame = 1; frame < 60; ++frame) {
        EXPECT_EQ(Push(host, title, {kButtonShoot, kButtonUp, kButtonBomb}), &title) << frame;
        EXPECT_EQ(title.cursor, 1);
    }
    // The push at the decide set the timer to 60, and 59 updates have run since, so this is the
    // 60th; cursor 1 is exit and Update returns null.
    EXPECT_EQ(Push(host, title, {}), nullptr);
    EXPECT_EQ(host.sounds.size(), 1u);
}

TEST(ShooterTitle, StartOpensTheStageMenuAndAStageItemStartsTheStage) {
    FakeHost host;
    TitleState title;
    Push(host, title, {kButtonShoot});
    // The 60th update after deciding on start switches to the stage menu without leaving the title
    // state, so every one of these returns &title.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(Push(host, title, {}), &title);
    EXPECT_EQ(title.cursor, 2);
    EXPECT_EQ(title.decideTimer, 0);
    Push(host, title, {kButtonDown});
    Push(host, title, {kButtonShoot});
    RootState* next = &title;
    // Only the last returned pointer is kept; the first 59 are &title.
    for (int i = 0; i < 60; ++i) next = Push(host, title, {});
    auto* stage = dynamic_cast<Stage1State*>(next);
    ASSERT_NE(stage, nullptr);
    // The stage chosen with cursor 3 is built with stage number 3, which gets an Enemy_Bom boss;
    // the caller owns the returned state and deletes it.
    EXPECT_EQ(stage->stage, 3);
    EXPECT_NE(dynamic_cast<Enemy_Bom*>(stage->boss), nullptr);
    delete stage;
}

TEST(ShooterTitle, MenuCellBlinksWhileDeciding) {
    FakeHost host;
    TitleState title;
    // Cursor 5's cell is cut from (256, 128) and drawn at (192, 300), 256 wide, between the opaque
    // black clear and the show.
    title.cursor = 5;
    std::vector<int> drawnAt;
    title.Draw();
    ASSERT_EQ(host.DrawsOf("Graph/select.png").size(), 1u);
    const auto cell = host.DrawsOf("Graph/select.png")[0];
    EXPECT_EQ(cell.src.x, 256.0f);
    EXPECT_EQ(cell.src.y, 128.0f);
    EXPECT_EQ(cell.dst.x, 192.0f);
    EXPECT_EQ(cell.dst.y, 300.0f);
    EXPECT_EQ(cell.dst.w, 256.0f);
    EXPECT_EQ(host.draws.front().what, "clear");
    EXPECT_EQ(host.draws.front().color, 0xFF000000u);
    EXPECT_EQ(host.draws.back().what, "show");
    Push(host, title, {kButtonShoot});
    for (int frame = 0; frame < 59; ++frame) {
        host.draws.clear();
        title.Draw();
        // Each draw runs before that frame's update, so the timers seen are 60 down to 2; the cell
        // shows only when the timer is a multiple of 3.
        if (!host.DrawsOf("Graph/select.png").empty()) drawnAt.push_back(title.decideTimer);
        Push(host, title, {});
    }
    for (int timer : drawnAt) EXPECT_EQ(timer % 3, 0);
    EXPECT_EQ(drawnAt.size(), 20u);  // 60, 57, ..., 3
}

TEST(ShooterTitle, MissingPicturesAndSoundAreTracedAndTheMenuStartsOnStart) {
    FakeHost host;
    host.missing = {"Graph/Titleback.png", "Graph/select.png", "Sound/CURSOR03.WAV"};
    TitleState title;
    const std::vector<std::string> expected = {SJIS("タイトルスタート"), SJIS("背景読み込み失敗"),
                                               SJIS("コマンド読み込み失敗"), SJIS("音声読み込み失敗")};
    // Each missing file adds one trace after the start trace, in the order background, command
    // picture, sound.
    EXPECT_EQ(host.traces, expected);
    EXPECT_EQ(title.cursor, 0);
    // Nothing is checked here; the Draw must simply complete with the null pictures.
    title.Draw();  // draws with null pictures
}

TEST(ShooterStage, MakesItsActorsMusicAndSeed) {
    FakeHost host;
    host.clock = 4321;
    auto stage = std::make_unique<Stage1State>(5);
    EXPECT_EQ(host.traces, std::vector<std::string>{SJIS("ゲームスタート")});
    const std::vector<std::string> music = {"load Sound/kikai.mid", "volume 7 65", "play 7 10"};
    EXPECT_EQ(host.music, music);
    EXPECT_NE(dynamic_cast<Enemy_Pal*>(stage->boss), nullptr);
    EXPECT_EQ(host.Loads("Graph/Palbalet.PNG"), 1);
    // The expected first number for seed 4321 is taken, then the generator is reseeded to 1, so
    // only the next stage's constructor can bring back seed 4321.
    OrviRandom::Seed(4321);
    const uint32_t expected = OrviRandom::Next();
    OrviRandom::Seed(1);
    stage.reset();
    // The seed came from the process clock.
    host.clock = 4321;
    stage = std::make_unique<Stage1State>(2);
    EXPECT_EQ(OrviRandom::Next(), expected);
    host.music.clear();
    stage.reset();
    // Stopped before it is released; everything given back.
    EXPECT_EQ(host.music, (std::vector<std::string>{"stop 7", "release 7"}));
    EXPECT_EQ(host.Live("texture"), 0);
    EXPECT_EQ(host.Live("sprite"), 0);
    EXPECT_EQ(host.Live("font"), 0);
    EXPECT_EQ(host.LiveSounds(), 0);
    EXPECT_EQ(host.liveMusic, 0);
    EXPECT_TRUE(host.doubleFrees.empty());
}

// One frame as the loop runs it: draw, then update.
RootState* Frame(Stage1State& stage) {
    // Draw runs before Update because some changes start in the draw (the player's cut-in, the
    // start of play), so the frame counts below depend on this order.
    stage.Draw();
    return stage.Update();
}

TEST(ShooterStage, BossCutInFreezesPlayAndStartsThePlayersCutIn) {
    FakeHost host;
    Stage1State stage(2);
    // Shoot and right are held throughout, yet during the entry and the cut-ins the player neither
    // fires nor moves.
    host.held = {kButtonShoot, kButtonRight};
    int frames = 0;
    while (stage.boss->GetState() == kEntering) {
        Frame(stage);
        ++frames;
        EXPECT_EQ(stage.player->GetState(), kWaiting);
    }
    EXPECT_EQ(frames, 51);
    // The player's cut-in starts in the draw that shows the boss's.
    Frame(stage);
    EXPECT_EQ(stage.player->GetState(), kCutIn);
    // The count starts at 1 for the frame already run above, so the cut-in spans 111 frames in
    // all.
    int cutIn = 1;
    while (stage.boss->GetState() == kCutIn) {
        EXPECT_EQ(stage.player->x, 240.0f);
        // The boss's shot counter stays at 0, so the boss also waits through the cut-in.
        EXPECT_EQ(stage.boss->shotCounter, 0);
        Frame(stage);
        ++cutIn;
    }
    EXPECT_EQ(cutIn, 111);
    EXPECT_EQ(stage.player->GetState(), kActive);
    // Play begins in the draw that ends the cut-ins; that frame's update
    // fires the first volley, the next comes 20 frames later.
    EXPECT_NE(stage.playerShots[0], nullptr);
    EXPECT_NE(stage.playerShots[2], nullptr);
    // Slots 0 to 2 are the first volley; slot 3 fills only after the 20-frame cooldown, on the
    // 20th frame below.
    EXPECT_EQ(stage.playerShots[3], nullptr);
    EXPECT_EQ(stage.player->shotCooldown, 20);
    for (int i = 0; i < 19; ++i) Frame(stage);
    EXPECT_EQ(stage.playerShots[3], nullptr);
    Frame(stage);
    EXPECT_NE(stage.playerShots[3], nullptr);
    // Held right now moves the player, since play has begun.
    EXPECT_GT(stage.player->x, 240.0f);
}

TEST(ShooterStage, BombClearsEnemyShotsAndOnlyOneBombAtATime) {
    FakeHost host;
    Stage1State stage(2);
    // Boss and player are set active directly to skip the entry and cut-ins; life 100 keeps the
    // boss alive through the test.
    stage.boss->state = kActive;
    stage.boss->life = 100;
    stage.player->state = kActive;
    stage.enemyShots[10] = new ESNomal(300, 240, 0, 0, 0);
    stage.enemyShots[11] = new ESSickle(240, 240);
    host.pushed = {kButtonBomb};
    Frame(stage);
    ASSERT_NE(stage.bomb, nullptr);
    EXPECT_EQ(stage.player->bombs, 2);
    // The bomb marks enemy shots finished in the frame it starts, and an update removes them only
    // in the next frame.
    EXPECT_EQ(stage.enemyShots[10]->GetState(), kFinished);
    Frame(stage);
    EXPECT_EQ(stage.enemyShots[10], nullptr);  // deleted in the next update
    // The bomb is still pushed in this second frame, but while one bomb exists no other is thrown,
    // so the count stays 2.
    EXPECT_EQ(stage.player->bombs, 2);
    host.pushed.clear();
    // The bomb lasts 120 moves; the cooldown keeps the next one away.
    for (int i = 0; i < 118; ++i) Frame(stage);
    EXPECT_NE(stage.bomb, nullptr);
    Frame(stage);
    EXPECT_EQ(stage.bomb, nullptr);
    host.pushed = {kButtonBomb};
    Frame(stage);
    // The push right after the bomb ends is refused by the cooldown.
    EXPECT_EQ(stage.bomb, nullptr);
    EXPECT_EQ(host.DrawsOf("Graph/Aloe_Bom.png").back().src.x, 21.0f);
}

TEST(ShooterStage, PlayerDeathLeadsToGameOverAndHeldZStaysThere) {
    FakeHost host;
    auto stage = std::make_unique<Stage1State>(2);
    stage->boss->state = kActive;
    stage->boss->life = 100;
    stage->player->state = kActive;
    // Life 0 on an active player makes it die in the first update.
    stage->player->life = 0;
    // Shoot is held from the start, so the game-over screen must wait for a fresh push rather than
    // take the held key.
    host.held = {kButtonShoot};
    RootState* next = stage.get();
    int frames = 0;
    while (next == stage.get() && frames < 200) {
        next = Frame(*stage);
        ++frames;
    }
    EXPECT_EQ(frames, 81);  // dies in the first update, 80 draws later finished
    auto* over = dynamic_cast<GameoverState*>(next);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(host.traces.back(), SJIS("ゲームオーバー"));
    // The stage is destroyed before the game-over screen is used, so that screen keeps nothing
    // from the stage.
    stage.reset();
    // Z held over the end does not leave the screen; a push does.
    EXPECT_EQ(over->Update(), over);
    host.draws.clear();
    over->Draw();
    // The game-over screen clears to opaque white before drawing its picture once.
    EXPECT_EQ(host.draws.front().color, 0xFFFFFFFFu);
    EXPECT_EQ(host.DrawsOf("Graph/gameover.png").size(), 1u);
    host.pushed = {kButtonShoot};
    RootState* title = over->Update();
    ASSERT_NE(dynamic_cast<TitleState*>(title), nullptr);
    delete title;
    delete over;
    EXPECT_EQ(host.Live("texture"), 0);
}

TEST(ShooterStage, BothFinishingInOneFrameGoesToTheClearScreenOnly) {
    FakeHost host;
    Stage1State stage(4);
    stage.boss->state = kDying;
    // At count 79, one more frame ends both dyings; the clear screen wins, so the game-over
    // picture is never loaded.
    stage.boss->count = 79;
    stage.player->state = kDying;
    stage.player->count = 79;
    RootState* next = Frame(stage);
    auto* clear = dynamic_cast<GameClearState*>(next);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(host.Loads("Graph/gameover.png"), 0);
    EXPECT_EQ(host.Loads("Graph/Clear_Axe.png"), 1);
    delete clear;
}

TEST(ShooterStage, ShotsAreDrawnAtWholePixelsAndFinishedOnesNot) {
    FakeHost host;
    Stage1State stage(2);
    // Slot 1 is marked finished, so only slot 0's shot is drawn.
    stage.playerShots[0] = new P_Shot(100.7f, 50.2f, 300);
    stage.playerShots[1] = new P_Shot(10, 10, 0);
    stage.playerShots[1]->state = kFinished;
    stage.enemyShots[0] = new ESNomal(200.9f, 99.9f, 0, 0, 500);
    stage.Draw();
    const auto shots = host.DrawsOf("Graph/Aloebalet.PNG");
    ASSERT_EQ(shots.size(), 1u);
    // Each shot is drawn at the whole part of its position minus 16: 100.7 gives 100 - 16 = 84,
    // and 99.9 gives 99 - 16 = 83.
    EXPECT_EQ(shots[0].dst.x, 84.0f);
    EXPECT_EQ(shots[0].dst.y, 34.0f);
    EXPECT_EQ(shots[0].angle, 300);
    const auto enemy = host.DrawsOf("Graph/teki1balet.PNG");
    ASSERT_EQ(enemy.size(), 1u);
    EXPECT_EQ(enemy[0].dst.x, 184.0f);
    EXPECT_EQ(enemy[0].dst.y, 83.0f);
    // Player shots keep their angle and enemy shots are drawn at the negated angle, so 500 becomes
    // -500.
    EXPECT_EQ(enemy[0].angle, -500);
    // Background first, player then boss over the shots.
    EXPECT_EQ(host.draws[1].name, "Graph/BackSky2.PNG");
    EXPECT_EQ(host.draws[2].name, "Graph/Crystal.png");
}

TEST(ShooterStage, AStageNumberWithoutABossIsSurvived) {
    FakeHost host;
    {
        Stage1State stage(6);
        // With no boss for stage 6 and no music, a frame neither clears nor ends the stage.
        EXPECT_EQ(stage.boss, nullptr);
        EXPECT_EQ(stage.music, -1);
        EXPECT_EQ(Frame(stage), &stage);
    }
    const std::vector<std::string> expected = {SJIS("ゲームスタート"), SJIS("敵弾画像読み込み失敗"),
                                               SJIS("敵弾画像読み込み失敗"), SJIS("敵生成失敗")};
    EXPECT_EQ(host.traces, expected);
    EXPECT_EQ(host.Live("texture"), 0);
    // The clear screen for stage 6 also finds no background and traces that.
    GameClearState nothing(6);
    EXPECT_EQ(host.traces.back(), SJIS("背景読み込み失敗"));
}

TEST(ShooterStage, FailedMusicIsTraced) {
    FakeHost host;
    host.missing = {"Sound/thsh.mid"};
    Stage1State stage(4);
    EXPECT_EQ(host.traces.back(), SJIS("BGM読み込み失敗"));
    // A failed music load leaves music at -1.
    EXPECT_EQ(stage.music, -1);
}

TEST(ShooterLoop, DrawsFirstChangesStateAndEndsOnNull) {
    FakeHost host;
    // CreateStateHolder installs a global holder that starts on the title.
    CreateStateHolder();
    StateHolder* holder = CurrentHolder();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(dynamic_cast<TitleState*>(holder->current), nullptr);
    // Frame 1: Z; frames 2-61: deciding; the stage menu opens on frame 61.
    // Then down, Z on the exit... choose exit: X back to main, down, Z.
    int frame = 0;
    std::vector<std::string> script(200);
    script[0] = "Z";
    script[62] = "X";
    script[63] = "down";
    script[64] = "Z";
    // advance is called once per frame, clears the last push so it lasts one frame, and returns
    // false to end the loop once the script runs out.
    host.advance = [&] {
        host.pushed.clear();
        if (frame >= static_cast<int>(script.size())) return false;
        const std::string& s = script[frame++];
        if (s == "Z") host.pushed = {kButtonShoot};
        if (s == "X") host.pushed = {kButtonBomb};
        if (s == "down") host.pushed = {kButtonDown};
        return true;
    };
    RunStateLoop(*holder);
    // The menu opens at frame index 60; X goes back to start, down moves to exit, Z decides at
    // index 64, and 60 updates later the title returns null, after 125 calls.
    EXPECT_EQ(frame, 125);  // exit acted on 60 frames after its Z
    EXPECT_EQ(holder->current, nullptr);
    delete holder;
    // The global pointer is reset after the delete so that nothing later reads a freed holder.
    CurrentHolder() = nullptr;
    EXPECT_EQ(host.Live("texture"), 0);
    EXPECT_EQ(host.LiveSounds(), 0);
}

TEST(ShooterLoop, ANewStateIsFirstDrawnInTheNextFrameAndEndingTheFramesKeepsIt) {
    FakeHost host;
    StateHolder holder;
    auto* title = new TitleState();
    title->cursor = 2;
    // With cursor 2 and a timer of 1, the first update acts and makes a stage.
    title->decideTimer = 1;
    holder.current = title;
    int frame = 0;
    std::vector<size_t> stageDrawsBefore;
    // Only two frames run; the loop then stops with the stage still in the holder.
    host.advance = [&] { return ++frame <= 2; };
    RunStateLoop(holder);
    auto* stage = dynamic_cast<Stage1State*>(holder.current);
    ASSERT_NE(stage, nullptr);
    // Frame 1 drew the title and made the stage; frame 2 drew the stage.
    EXPECT_EQ(host.DrawsOf("Graph/Titleback.png").size(), 1u);
    EXPECT_EQ(host.DrawsOf("Graph/BackSky2.PNG").size(), 1u);
    EXPECT_EQ(host.Loads("Graph/Titleback.png"), 1);
    delete holder.current;
    // Deleting only the stage leaves no live texture, so the loop released the title when it
    // switched, and the stage's music was released last.
    EXPECT_EQ(host.Live("texture"), 0);
    EXPECT_EQ(host.music.back(), "release 7");
}

}  // namespace
