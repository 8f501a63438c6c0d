// Enemy shots: flight, fading, mines, sickles and slashes, their drawing and
// the damage they do.
#include <gtest/gtest.h>

#include <memory>

#include "orvi/core/angle_math.h"
#include "shooter/enemy_shots.h"
#include "shooter_fake_host.h"

namespace {

using namespace shooter;
using shooter_test::FakeHost;

// Owns its shots and deletes them all only when it is destroyed.
struct Table {
    E_Shotbase* slots[kEnemyShotSlots] = {};
    ~Table() {
        for (E_Shotbase* s : slots) delete s;
    }
};

// Loads the stage sounds through whichever FakeHost exists at the time, so each caller builds a
// host first.
StageSounds LoadSounds() {
    StageSounds s;
    s.Load();
    return s;
}

TEST(ShooterEnemyShots, DamageByKind) {
    struct Case {
        const char* what;
        std::function<E_Shotbase*(float, float)> make;
        int lifeLost;
        std::vector<std::string> sounds;  // after the volumes
        int stateAfter;
    };
    const std::string shot = "Sound/tm2_shoot002.wav";
    const Case cases[] = {
        {"straight 0", [](float x, float y) { return new ESNomal(x, y, 0, 0, 0); }, 1, {"play " + shot}, kDying},
        {"straight 2", [](float x, float y) { return new ESNomal(x, y, 2, 0, 0); }, 1, {"play " + shot}, kDying},
        {"curve 4", [](float x, float y) { return new ESCurve(4, 0, x, y, 5, 0); }, 1, {"play " + shot}, kDying},
        {"curve 5", [](float x, float y) { return new ESCurve(5, 0, x, y, 5, 0); }, 5, {"play " + shot}, kDying},
        {"mine", [](float x, float y) { return new ESMine(x, y, 0, 0); }, 3, {"play Sound/tm2_bom000.wav"}, kBurst},
        {"slash", [](float x, float y) { return new ESSlash(x, y); }, 1, {"play Sound/tm2_slash001.wav"}, kDying},
        {"sickle ring", [](float x, float y) { return new ESSickle(x - 150, y); }, 1,
         {"play Sound/tm2_slash001r.wav"}, kActive},
    };
    for (const Case& c : cases) {
        FakeHost host;
        const StageSounds sounds = LoadSounds();
        Player player;
        player.x = 300;
        player.y = 200;
        Table t;
        // A single shot in slot 7, on top of the player at (300, 200).
        t.slots[7] = c.make(300, 200);
        // Sounds recorded while loading are dropped, so only the hit's sounds are compared.
        host.sounds.clear();
        CheckEnemyShotsAgainstPlayer(t.slots, player, sounds);
        EXPECT_EQ(player.life, 20 - c.lifeLost) << c.what;
        EXPECT_EQ(host.sounds, c.sounds) << c.what;
        EXPECT_EQ(t.slots[7]->state, c.stateAfter) << c.what;
        // A sound still playing is stopped first, except the sickle's.
        host.sounds.clear();
        // With the first four sound handles marked as playing, a hit stops its sound before
        // playing it, except for the sickle's sound.
        for (int h = 0; h < 4; ++h) host.SetPlaying(h, true);
        t.slots[7]->state = kActive;
        CheckEnemyShotsAgainstPlayer(t.slots, player, sounds);
        ASSERT_FALSE(host.sounds.empty()) << c.what;
        const bool sickle = t.slots[7]->GetKind() == kSickleKind;
        // rfind with position 0 tests only whether the string starts with the prefix.
        EXPECT_EQ(host.sounds.front().rfind(sickle ? "play " : "stop ", 0), 0u) << c.what;
    }
}

TEST(ShooterEnemyShots, SickleHurtsOnlyInItsRing) {
    FakeHost host;
    const StageSounds sounds = LoadSounds();
    // The sickle hurts from 116 to 188 pixels inclusive. It does not change state on a hit, so it
    // hurts again in every frame the player stays in the ring.
    for (const auto& [distance, hurts] : std::vector<std::pair<int, bool>>{{115, false}, {116, true}, {188, true},
                                                                           {189, false}, {0, false}}) {
        Player player;
        player.x = 100.0f + distance;
        player.y = 240;
        Table t;
        t.slots[0] = new ESSickle(100, 240);
        CheckEnemyShotsAgainstPlayer(t.slots, player, sounds);
        EXPECT_EQ(player.life, hurts ? 19 : 20) << distance;
        CheckEnemyShotsAgainstPlayer(t.slots, player, sounds);
        EXPECT_EQ(player.life, hurts ? 18 : 20) << "again in the next frame " << distance;
    }
}

TEST(ShooterEnemyShots, OnlyFlyingOrExpiringShotsHitAndOnlyALivingPlayer) {
    FakeHost host;
    const StageSounds sounds = LoadSounds();
    Player player;
    player.x = 300;
    player.y = 200;
    Table t;
    // Radius 7 + 8 = 15 against the whole-pixel distance.
    t.slots[0] = new ESNomal(300 + 15.9f, 200, 0, 0, 0);
    t.slots[1] = new ESNomal(300 + 16.0f, 200, 0, 0, 0);
    t.slots[2] = new ESSlash(300, 200);
    t.slots[2]->state = kDying;  // a slash that already hit falls on harmlessly
    // An expiring (kWaiting) mine still hits and bursts. The life comes to 20 - 1 - 3 = 16.
    t.slots[3] = new ESMine(300, 200, 0, 0);
    t.slots[3]->state = kWaiting;
    CheckEnemyShotsAgainstPlayer(t.slots, player, sounds);
    EXPECT_EQ(t.slots[0]->state, kDying);
    EXPECT_EQ(t.slots[1]->state, kActive);
    EXPECT_EQ(t.slots[2]->state, kDying);
    EXPECT_EQ(t.slots[3]->state, kBurst);
    EXPECT_EQ(player.life, 16);

    // Once the life is gone the later slots are not looked at.
    player.life = 1;
    t.slots[0]->state = kActive;
    t.slots[4] = new ESNomal(300, 200, 0, 0, 0);
    CheckEnemyShotsAgainstPlayer(t.slots, player, sounds);
    EXPECT_EQ(player.life, 0);
    EXPECT_EQ(t.slots[4]->state, kActive);
}

TEST(ShooterEnemyShots, StraightAndCurvingFlight) {
    FakeHost host;
    // Direction 0 flies left; positive angles turn the flight downwards.
    ESNomal left(300, 200, 0, 0, 0);
    left.Move();
    EXPECT_FLOAT_EQ(left.x, 295.0f);
    EXPECT_FLOAT_EQ(left.y, 200.0f);
    EXPECT_EQ(left.count, 1);
    ESNomal down(300, 200, 0, 16384, 0);
    down.Move();
    EXPECT_NEAR(down.y, 205.0f, 1e-4f);

    // Each Move turns the direction by the turn value (170 here) and spins drawAngle by 2000. Past
    // its limit the spin is reset to 0: 64000 + 2000 is stored as 0, not 466.
    ESCurve curve(4, 0, 300, 200, 5, 170);
    curve.Move();
    EXPECT_EQ(curve.direction, 170);
    EXPECT_EQ(curve.drawAngle, 2000);
    EXPECT_FLOAT_EQ(curve.x, 300.0f - OrviMath::Cos(170) * 5);
    curve.drawAngle = 64000;
    curve.Move();
    EXPECT_EQ(curve.drawAngle, 0);  // set to 0, not wrapped
    curve.count = 300;
    curve.Move();
    EXPECT_EQ(curve.count, 0);

    // Off the screen: drawn one more frame; hit: five more frames, still.
    ESNomal leaving(-28, 200, 1, 0, 0);
    leaving.Move();
    EXPECT_EQ(leaving.state, kDying);
    const float x = leaving.x;
    leaving.Move();
    EXPECT_EQ(leaving.state, kFinished);
    EXPECT_EQ(leaving.x, x);
    ESNomal hit(300, 200, 0, 0, 0);
    // A hit shot stays in place for five Moves and then finishes.
    hit.SetState(kDying);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(hit.state, kDying);
        hit.Move();
    }
    EXPECT_EQ(hit.state, kFinished);
    EXPECT_EQ(hit.x, 300.0f);
}

// A flying shot's count runs 0 to 300 and then starts again at 0, for
// straight and curving shots alike.
TEST(ShooterEnemyShots, FlyingCountWrapsAfterThreeHundred) {
    const struct {
        int before, after;
    } cases[] = {{0, 1}, {298, 299}, {299, 300}, {300, 0}, {301, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ESNomal straight(300, 200, 0, 0, 0);
        straight.count = c.before;
        straight.Move();
        EXPECT_EQ(straight.count, c.after);
        ESCurve curve(4, 0, 300, 200, 5, 170);
        curve.count = c.before;
        curve.Move();
        EXPECT_EQ(curve.count, c.after);
    }
}

TEST(ShooterEnemyShots, MineSlowsDownRestsExpiresAndVanishes) {
    FakeHost host;
    // The speed starts as distance / 35 = 350 / 35 = 10. After each move it is recomputed from
    // what remains plus 1, so it slows toward the target.
    ESMine mine(500, 240, 0, 350);
    EXPECT_FLOAT_EQ(mine.speed, 10.0f);
    mine.Move();
    EXPECT_FLOAT_EQ(mine.x, 490.0f);
    EXPECT_FLOAT_EQ(mine.remaining, 340.0f);
    EXPECT_FLOAT_EQ(mine.speed, 340.0f / 35 + 1);
    int moves = 1;
    while (mine.state == kActive && moves < 400) {
        mine.Move();
        ++moves;
    }
    // 300 frames flying and resting, then expiring.
    EXPECT_EQ(moves, 301);
    EXPECT_EQ(mine.state, kWaiting);
    EXPECT_EQ(mine.speed, 0.0f);
    EXPECT_NEAR(mine.x, 150.0f, 36.0f);  // about where the player was
    std::vector<int> cells;
    while (mine.state == kWaiting) {
        cells.push_back(mine.GetFrame());
        mine.Move();
        ++moves;
    }
    EXPECT_EQ(moves, 331);
    EXPECT_EQ(mine.state, kFinished);
    EXPECT_EQ(cells.front(), 1);
    EXPECT_EQ(cells.back(), 7);

    // Fired from 34 pixels or closer: one move of less than a pixel.
    ESMine close(300, 200, 0, 34);
    close.Move();
    EXPECT_NEAR(close.x, 300.0f - 34.0f / 35, 1e-4f);
    const float stop = close.x;
    close.Move();
    close.Move();
    EXPECT_EQ(close.x, stop);
}

TEST(ShooterEnemyShots, MineStatesAndCells) {
    FakeHost host;
    // Shot down: cell + 3, 15 frames.
    ESMine down(300, 200, 0, 0);
    down.SetState(kDying);
    EXPECT_EQ(down.cell, 4);
    EXPECT_EQ(down.count, 15);
    int frames = 0;
    while (down.state != kFinished) {
        down.Move();
        ++frames;
    }
    EXPECT_EQ(frames, 16);
    EXPECT_EQ(down.cell, 7);
    // Burst from flight: cell + 5, 10 frames, drawn 64 wide.
    ESMine burst(300, 200, 0, 0);
    // A burst from flight adds 5 to the cell (1 to 6) and lasts 10 frames.
    burst.SetState(kBurst);
    EXPECT_EQ(burst.cell, 6);
    EXPECT_EQ(burst.count, 10);
    // Burst while expiring keeps its timer and cell.
    ESMine expiring(300, 200, 0, 0);
    expiring.state = kWaiting;
    expiring.count = 12;
    expiring.cell = 4;
    expiring.SetState(kBurst);
    EXPECT_EQ(expiring.state, kBurst);
    EXPECT_EQ(expiring.cell, 4);
    EXPECT_EQ(expiring.count, 12);
    // Burst after being shot down adds nothing.
    ESMine both(300, 200, 0, 0);
    both.SetState(kDying);
    both.SetState(kBurst);
    EXPECT_EQ(both.cell, 4);
    // Leaving the screen ends it at once.
    ESMine off(669, 200, 32768, 350);
    off.Move();
    EXPECT_EQ(off.state, kFinished);
}

TEST(ShooterEnemyShots, ThirtyHitsDestroyAMine) {
    FakeHost host;
    Table t;
    t.slots[5] = new ESMine(300, 200, 0, 0);
    P_Shot* shots[kPlayerShotSlots] = {};
    // Each hit takes one of 30 hit points. The shot radius 6 plus the mine radius 10 gives 16,
    // compared unrounded, so 15.99 hits and 16.01 misses.
    for (int hit = 1; hit <= 30; ++hit) {
        // Radius 6 + 10 = 16, not rounded.
        shots[3] = new P_Shot(300 + 15.99f, 200, 0);
        shots[4] = new P_Shot(300 + 16.01f, 200, 0);
        CheckPlayerShotsAgainstMines(t.slots, shots);
        EXPECT_EQ(shots[3]->state, kDying);
        EXPECT_EQ(shots[3]->count, 5);
        EXPECT_EQ(shots[4]->state, kActive);
        EXPECT_EQ(t.slots[5]->hitPoints, 30 - hit);
        delete shots[3];
        delete shots[4];
        shots[4] = nullptr;
    }
    EXPECT_EQ(t.slots[5]->state, kDying);
    static_cast<ESMine*>(t.slots[5])->state = kActive;  // even so, no hit points left
    // With no hit points left, even an active mine lets the shot pass.
    shots[3] = new P_Shot(300, 200, 0);
    CheckPlayerShotsAgainstMines(t.slots, shots);
    EXPECT_EQ(shots[3]->state, kActive);
    delete shots[3];
}

TEST(ShooterEnemyShots, SickleSweepsNineFramesAndSlashFalls) {
    FakeHost host;
    ESSickle sickle(300, 200);
    int frames = 0;
    while (sickle.state != kFinished) {
        sickle.Move();
        ++frames;
    }
    EXPECT_EQ(frames, 9);
    // Nine sweep frames of 4000 each, starting from -8192, give 27808.
    EXPECT_EQ(sickle.GetAngle(), -8192 + 9 * 4000);

    ESSlash slash(80, -270);
    slash.SetState(kDying);
    frames = 0;
    while (slash.state != kFinished) {
        slash.Move();
        ++frames;
    }
    // The slash falls 20 per frame and finishes once y is past 680.
    EXPECT_EQ(frames, 48);  // -270 + 48 * 20 = 690 > 680
    EXPECT_EQ(slash.y, 690.0f);
}

TEST(ShooterEnemyShots, DrawingByKind) {
    FakeHost host;
    SpriteBank bank;
    bank.Load("Graph/Palbalet.PNG");
    struct Case {
        int kind, state, frame;
        RectF src;
        float size;
    };
    const Case cases[] = {
        {0, 0, 0, {0, 0, 32, 32}, 32},       {1, 0, 0, {0, 0, 32, 32}, 32},     {2, 0, 0, {0, 360, 32, 32}, 32},
        {3, 0, 1, {32, 0, 32, 32}, 32},      {3, 1, 4, {128, 32, 32, 32}, 32},  {3, 8, 8, {256, 32, 32, 32}, 64},
        {4, 0, 0, {32, 64, 32, 32}, 32},     {5, 0, 0, {0, 0, 64, 64}, 64},     {6, 0, 0, {0, 0, 360, 360}, 360},
        {7, 6, 0, {32, 360, 160, 160}, 160},
    };
    for (const Case& c : cases) {
        host.draws.clear();
        // The drawing is centred on (100, 50) by taking off half the size, and the angle is
        // negated. Kind, state and frame choose the source cell.
        DrawEnemyShot(c.kind, c.state, c.frame, bank, 100, 50, 1234);
        ASSERT_EQ(host.draws.size(), 1u) << c.kind;
        const auto& d = host.draws[0];
        EXPECT_EQ(d.what, "rotated");
        EXPECT_EQ(d.dst.x, 100 - c.size / 2) << c.kind;
        EXPECT_EQ(d.dst.y, 50 - c.size / 2) << c.kind;
        EXPECT_EQ(d.dst.w, c.size) << c.kind;
        EXPECT_EQ(d.src.x, c.src.x) << c.kind << " " << c.state;
        EXPECT_EQ(d.src.y, c.src.y) << c.kind;
        EXPECT_EQ(d.src.w, c.src.w) << c.kind;
        EXPECT_EQ(d.angle, -1234);
        EXPECT_EQ(d.color, 0xFFFFFFFFu);
    }
    host.draws.clear();
    // Kind 8 draws nothing.
    DrawEnemyShot(8, 0, 0, bank, 100, 50, 0);
    EXPECT_TRUE(host.draws.empty());
    bank.Release();
}

}  // namespace
