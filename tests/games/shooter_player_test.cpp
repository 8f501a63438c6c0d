// The player's side of a stage: movement around the Crystal, volleys,
// shots, bombs, gauges and the cut-in.
#include <gtest/gtest.h>

#include <cmath>

#include "orvi/core/angle_math.h"
#include "platform/cp932.h"
#include "shooter/enemy_shots.h"
#include "shooter/player.h"
#include "shooter_fake_host.h"

namespace {

using namespace shooter;
using shooter_test::FakeHost;

// Distance from the point (240, 240), where every test here places the Crystal when calling Steer.
float Distance(const Player& p) { return std::hypot(p.x - 240.0f, p.y - 240.0f); }

TEST(ShooterPlayer, WithoutInputStaysOnTheCrystal) {
    FakeHost host;
    Player p;
    p.state = kActive;
    // With no button and the player already at the Crystal, the pull and the speed are both zero,
    // so the position stays exact.
    for (int i = 0; i < 100; ++i) p.Steer(240, 240);
    EXPECT_EQ(p.x, 240.0f);
    EXPECT_EQ(p.y, 240.0f);
}

TEST(ShooterPlayer, HoldingRightAcceleratesToTheLimitAndEndsOnTheLeash) {
    FakeHost host;
    Player p;
    p.state = kActive;
    host.held = {kButtonRight};
    float previous = 0;
    bool passed = false;
    for (int frame = 1; frame <= 400; ++frame) {
        p.Steer(240, 240);
        if (!passed) {
            // 0.2 in, 0.06 drag out, until the limit is passed.
            EXPECT_NEAR(p.vx - previous, 0.14f, 1e-4f) << frame;
            passed = p.vx > 4.2f;
        } else {
            // Past the limit the speed only moves by the drag and the 0.14 step, so it stays
            // within these bounds.
            EXPECT_GE(p.vx, 4.14f - 1e-4f) << frame;
            EXPECT_LE(p.vx, 4.32f + 1e-4f) << frame;
        }
        previous = p.vx;
        // The leash keeps the player within 208 of the Crystal. Holding right ends near x 448 (240
        // + 208) with vy still zero.
        EXPECT_LE(Distance(p), 208.0f + 1e-3f) << frame;
    }
    EXPECT_TRUE(passed);
    EXPECT_NEAR(Distance(p), 208.0f, 0.01f);
    EXPECT_GT(p.x, 440.0f);
    EXPECT_EQ(p.vy, 0.0f);
}

TEST(ShooterPlayer, ReleasedItDragsAndIsPulledBack) {
    FakeHost host;
    Player p;
    p.state = kActive;
    p.x = 340;
    p.vx = 2.0f;
    // Worked numbers: the pull is 1.5 % of -100, giving -1.5. The speed becomes 2 - 0.06 = 1.94,
    // and x becomes 340 - 1.5 + 1.94.
    p.Steer(240, 240);
    // Pull 1.5 % of the distance towards the Crystal, drag 0.06.
    EXPECT_NEAR(p.pullX, -1.5f, 1e-4f);
    EXPECT_NEAR(p.vx, 1.94f, 1e-6f);
    EXPECT_NEAR(p.x, 340.0f - 1.5f + 1.94f, 1e-4f);
    // Exactly zero stays zero; a small speed may change sign.
    p.vx = 0.05f;
    p.vy = 0;
    p.Steer(240, 240);
    // 0.05 - 0.06 gives -0.01, so the drag can push a small speed past zero.
    EXPECT_NEAR(p.vx, -0.01f, 1e-6f);
    EXPECT_EQ(p.vy, 0.0f);
}

TEST(ShooterPlayer, SteerDiesOnlyFromPlayAndCountsTheBombCooldown) {
    FakeHost host;
    Player p;
    p.state = kActive;
    p.bombCooldown = 5;
    p.Steer(240, 240);
    EXPECT_EQ(p.bombCooldown, 4);
    p.life = 0;
    p.count = 40;
    // With life 0 this step only turns the player to dying and resets count; the bomb cooldown is
    // not counted down.
    p.Steer(240, 240);
    EXPECT_EQ(p.state, kDying);
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.bombCooldown, 4);
}

TEST(ShooterPlayer, VolleyFillsTheFirstThreeFreeSlots) {
    FakeHost host;
    Player p;
    p.x = 100;
    p.y = 200;
    P_Shot* table[kPlayerShotSlots] = {};
    // Not held: nothing.
    p.Shoot(table);
    EXPECT_EQ(table[0], nullptr);

    host.held = {kButtonShoot};
    table[0] = new P_Shot(0, 0, 0);
    table[2] = new P_Shot(0, 0, 0);
    // Slots 0 and 2 are busy, so the three shots go to slots 1, 3 and 4 in order, each at the
    // player's position, and slot 5 stays empty.
    p.Shoot(table);
    ASSERT_NE(table[1], nullptr);
    ASSERT_NE(table[3], nullptr);
    ASSERT_NE(table[4], nullptr);
    EXPECT_EQ(table[5], nullptr);
    EXPECT_EQ(table[1]->angle, 1820);
    EXPECT_EQ(table[3]->angle, 0);
    EXPECT_EQ(table[4]->angle, -1820);
    EXPECT_EQ(table[1]->x, 100.0f);
    EXPECT_EQ(table[1]->y, 200.0f);
    EXPECT_EQ(p.shotCooldown, 20);
    for (P_Shot*& s : table) {
        delete s;
        s = nullptr;
    }

    // Only three free slots: the volley is made, the cooldown is not set.
    for (int i = 3; i < kPlayerShotSlots; ++i) table[i] = new P_Shot(0, 0, 0);
    p.shotCooldown = 0;
    p.Shoot(table);
    EXPECT_NE(table[2], nullptr);
    // Slot 2 being filled shows the volley went out even though the cooldown stayed 0.
    EXPECT_EQ(p.shotCooldown, 0);
    for (P_Shot* s : table) delete s;
}

TEST(ShooterPlayer, ShotFadesOneFrameAfterLeavingAndFiveAfterAHit) {
    FakeHost host;
    // Leaving at x 671: state 6 with count 10, finished on the next move.
    P_Shot leaving(665, 100, 0);
    leaving.Move();
    // Each move advances the shot 8 in x, from 665 to 673.
    EXPECT_FLOAT_EQ(leaving.x, 673.0f);
    EXPECT_EQ(leaving.state, kDying);
    EXPECT_EQ(leaving.count, 10);
    leaving.Move();
    EXPECT_EQ(leaving.state, kFinished);
    EXPECT_FLOAT_EQ(leaving.x, 673.0f);

    P_Shot hit(300, 100, 0);
    hit.state = kDying;
    hit.count = 5;
    // A hit shot stays in place and is finished right after the fifth move.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NE(hit.state, kFinished) << i;
        hit.Move();
        EXPECT_EQ(hit.x, 300.0f);
    }
    EXPECT_EQ(hit.state, kFinished);
}

TEST(ShooterPlayer, BombNeedsAPushAFreeSlotBombsAndNoCooldown) {
    struct Case {
        const char* what;
        bool pushed, slotBusy;
        int bombs, cooldown;
        bool made;
    };
    const Case cases[] = {
        {"all met", true, false, 3, 0, true},    {"no push", false, false, 3, 0, false},
        {"slot busy", true, true, 3, 0, false},  {"no bombs", true, false, 0, 0, false},
        {"cooling down", true, false, 3, 1, false}, {"cooldown below 0", true, false, 1, -4, true},
    };
    for (const Case& c : cases) {
        FakeHost host;
        Crystal crystal;
        Player p;
        p.x = 50;
        p.y = 60;
        p.bombs = c.bombs;
        p.bombCooldown = c.cooldown;
        if (c.pushed) host.pushed = {kButtonBomb};
        // Stands in for a bomb already out. When the slot is busy, TryBomb must leave the pointer
        // unchanged.
        PBom* busy = new PBom(0, 0);
        PBom* bomb = c.slotBusy ? busy : nullptr;
        p.TryBomb(crystal, bomb);
        if (c.made) {
            ASSERT_NE(bomb, nullptr) << c.what;
            EXPECT_EQ(bomb->x, 240.0f) << c.what;  // at the Crystal, not the player
            EXPECT_EQ(bomb->y, 240.0f) << c.what;
            EXPECT_EQ(p.bombs, c.bombs - 1) << c.what;
            // A bomb takes one from the stock and sets a cooldown of 180.
            EXPECT_EQ(p.bombCooldown, 180) << c.what;
            delete bomb;
        } else {
            EXPECT_EQ(bomb, c.slotBusy ? busy : nullptr) << c.what;
            EXPECT_EQ(p.bombs, c.bombs) << c.what;
        }
        delete busy;
    }
}

TEST(ShooterPlayer, BombSpinsFor120MovesAndClearsAllButSickles) {
    FakeHost host;
    PBom bomb(240, 240);
    bomb.Move();
    EXPECT_EQ(bomb.angle, 2000);
    for (int i = 2; i < 120; ++i) bomb.Move();
    // Still active after 119 moves; the 120th move finishes it.
    EXPECT_EQ(bomb.state, kActive);
    bomb.Move();
    EXPECT_EQ(bomb.state, kFinished);

    E_Shotbase* table[kEnemyShotSlots] = {};
    // Radius 7 + 100: a whole-pixel distance of 107 is touched, 108 is not.
    table[0] = new ESNomal(240 + 107.9f, 240, 0, 0, 0);
    table[1] = new ESNomal(240 + 108.0f, 240, 0, 0, 0);
    table[2] = new ESSickle(240, 240);
    table[3] = new ESMine(240, 300, 0, 10);
    table[3]->state = kWaiting;
    table[4] = new ESSlash(240, 150);
    // With radius 18 the reach is 118, and a distance of 118.5 truncates to 118, so this shot is
    // touched.
    table[5] = new ESCurve(5, 0, 240, 240 + 118.5f, 5, 0);  // radius 18
    PBom live(240, 240);
    CheckBombAgainstEnemyShots(table, live);
    EXPECT_EQ(table[0]->state, kFinished);
    EXPECT_EQ(table[1]->state, kActive);
    // The sickle at the bomb's own centre is left active, while the waiting mine and the slash are
    // cleared.
    EXPECT_EQ(table[2]->state, kActive);
    EXPECT_EQ(table[3]->state, kFinished);
    EXPECT_EQ(table[4]->state, kFinished);
    EXPECT_EQ(table[5]->state, kFinished);
    for (E_Shotbase* s : table) delete s;
}

TEST(ShooterPlayer, DrawShowsMeterGaugeIconsAndTheAnimatedPicture) {
    FakeHost host;
    Player p;
    p.count = 17;
    p.life = 10;
    p.bombs = 2;
    p.x = 100.5f;
    p.y = 50;
    p.Draw();
    const auto meter = host.DrawsOf("Graph/Aloe_Meter.png");
    ASSERT_EQ(meter.size(), 1u);
    EXPECT_FLOAT_EQ(meter[0].dst.w, 64.0f);
    EXPECT_FLOAT_EQ(meter[0].src.w, 64.0f);
    EXPECT_EQ(meter[0].dst.y, 450.0f);
    const auto gauge = host.DrawsOf("Graph/Aloe_Gage.png");
    ASSERT_EQ(gauge.size(), 1u);
    EXPECT_EQ(gauge[0].dst.w, 128.0f);
    const auto icons = host.DrawsOf("Graph/Aloe_Bom.png");
    ASSERT_EQ(icons.size(), 2u);
    // Two bombs give two icons; the second is drawn at (26, 420) from the first cell.
    EXPECT_EQ(icons[1].dst.x, 26.0f);
    EXPECT_EQ(icons[1].dst.y, 420.0f);
    EXPECT_EQ(icons[1].src.x, 0.0f);
    const auto picture = host.DrawsOf("Graph/Aloe.png");
    ASSERT_EQ(picture.size(), 1u);
    EXPECT_EQ(picture[0].src.x, 64.0f);  // cell of the count before this draw: 17 / 8
    // Cells are 32 wide: 17 / 8 = 2 gives src.x 64. The picture is drawn 16 left of the player,
    // 100.5 - 16 = 84.5, and Draw then advances count.
    EXPECT_EQ(picture[0].dst.x, 84.5f);
    EXPECT_EQ(p.count, 18);

    // During the cooldown the icons take their second cell; a life below 0
    // draws no meter width; the count wraps at 128.
    host.ClearRecords();
    p.bombCooldown = 3;
    p.life = -2;
    p.count = 127;
    p.Draw();
    EXPECT_EQ(host.DrawsOf("Graph/Aloe_Bom.png")[0].src.x, 21.0f);
    EXPECT_EQ(host.DrawsOf("Graph/Aloe_Meter.png")[0].dst.w, 0.0f);
    // Count 127 selects cell 127 / 8 = 15, so src.x is 15 * 32 = 480, and the count then wraps to
    // 0.
    EXPECT_EQ(host.DrawsOf("Graph/Aloe.png")[0].src.x, 480.0f);
    EXPECT_EQ(p.count, 0);
}

TEST(ShooterPlayer, DyingPlayerVanishesAndFinishesAfter80Draws) {
    FakeHost host;
    Player p;
    p.state = kActive;
    p.life = 0;
    p.Steer(240, 240);
    ASSERT_EQ(p.state, kDying);
    // Draws 1 to 79 keep the player dying; the 80th finishes it, and no player picture is drawn
    // while dying.
    for (int i = 1; i < 80; ++i) {
        p.Draw();
        EXPECT_EQ(p.state, kDying) << i;
    }
    p.Draw();
    EXPECT_EQ(p.state, kFinished);
    EXPECT_TRUE(host.DrawsOf("Graph/Aloe.png").empty());
}

TEST(ShooterPlayer, CutInSlidesInFadesAndStartsPlayAfter111Frames) {
    FakeHost host;
    Player p;
    p.state = kCutIn;
    int calls = 0;
    int maxAlpha = 0;
    int firstCentred = 0;
    while (p.state == kCutIn && calls < 200) {
        p.DrawCutIn();
        ++calls;
        const auto& d = host.draws.back();
        ASSERT_EQ(d.name, "Graph/Aloe_Cut.png");
        EXPECT_EQ(d.dst.y, 267.0f);
        // Only the alpha byte changes, rising to 210, while the colour stays white.
        EXPECT_EQ(d.color & 0xFFFFFFu, 0xFFFFFFu);
        maxAlpha = std::max(maxAlpha, static_cast<int>(d.color >> 24));
        if (!firstCentred && d.dst.x == 0.0f) firstCentred = calls;
    }
    EXPECT_EQ(calls, 111);
    EXPECT_EQ(p.state, kActive);
    EXPECT_EQ(maxAlpha, 210);
    // Drawn at -640 first; centred from the 33rd draw (x reached 320 after 32).
    EXPECT_EQ(host.draws.front().dst.x, -640.0f);
    EXPECT_EQ(firstCentred, 33);
    // When play starts, the timer reads 120 and cutInX is -320.
    EXPECT_EQ(p.cutInTimer, 120);
    EXPECT_EQ(p.cutInX, -320);
    EXPECT_GT(host.draws.back().dst.x, 300.0f);  // slid out to the right
}

TEST(ShooterPlayer, MissingPicturesWriteTheirTraces) {
    FakeHost host;
    host.missing = {"Graph/Aloe_Cut.png", "Graph/Aloe_Bom.png", "Graph/Crystal.png"};
    {
        Crystal crystal;
        Player p;
        p.DrawCutIn();  // draws through a sprite without a picture
    }
    const std::vector<std::string> expected = {
        SJIS("クリスタル画像読み込み失敗"), SJIS("プレイヤーカットイン読み込み失敗"),
        SJIS("puカットイン画像読み込み失敗"), SJIS("カットイン画像読み込み失敗"), SJIS("ボム画像読み込み失敗")};
    // The traces must come in this exact order: the Crystal's first, then the player's cut-in
    // pictures, then the bomb's.
    EXPECT_EQ(host.traces, expected);
    // Failed loads leave nothing alive and nothing released twice.
    EXPECT_EQ(host.Live("texture"), 0);
    EXPECT_EQ(host.Live("sprite"), 0);
    EXPECT_TRUE(host.doubleFrees.empty());
}

}  // namespace
