// The bosses: entering, cut-ins, movement, firing patterns and the player's
// shots against them.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <set>
#include <typeinfo>

#include "orvi/core/angle_math.h"
#include "orvi/core/random.h"
#include "platform/cp932.h"
#include "shooter/bosses.h"
#include "shooter_fake_host.h"

namespace {

using namespace shooter;
using shooter_test::FakeHost;

// Owns the shots placed in its slots. Clear deletes and nulls each one, so the table can be
// refilled between frames, and the destructor does the same.
struct Table {
    E_Shotbase* slots[kEnemyShotSlots] = {};
    ~Table() { Clear(); }
    void Clear() {
        for (E_Shotbase*& s : slots) {
            delete s;
            s = nullptr;
        }
    }
    int Count() const {
        int n = 0;
        // The comparison adds 1 for each occupied slot.
        for (E_Shotbase* s : slots) n += s != nullptr;
        return n;
    }
};

// A boss past its first cut-in, waiting.
template <typename Boss>
std::unique_ptr<Boss> Playing(int phase = 1) {
    auto boss = std::make_unique<Boss>();
    // Setting the fields directly skips entering and the cut-in. A life of 100 is the full value,
    // so 50 is the half-life threshold the phase tests use.
    boss->state = kActive;
    boss->life = 100;
    boss->phase = phase;
    return boss;
}

TEST(ShooterBoss, EntersWithItsGaugeFillingAndItsTitleShown) {
    FakeHost host;
    Enemy1 boss;
    // Building the boss asks the host for its title font, and the fake records face, size and
    // style as one string.
    EXPECT_EQ(host.fontArgs, std::string(SJIS("ＭＳ ゴシック")) + " 52 italic");
    std::vector<int> lives;
    int wideMeters = 0;
    int frames = 0;
    // The cap of 100 frames keeps the loop finite if the boss never leaves kEntering.
    while (boss.state == kEntering && frames < 100) {
        boss.Draw();
        // 240 is the player's y here, level with the boss's starting y.
        boss.Act(240);
        lives.push_back(boss.life);
        ++frames;
    }
    // Entering lasts 51 Acts. The life starts at 3 and climbs 2 per frame to 101 on frame 50 (3 +
    // 49 * 2), then settles at 100 on the last frame.
    EXPECT_EQ(frames, 51);
    EXPECT_EQ(lives[0], 3);
    EXPECT_EQ(lives[49], 101);
    EXPECT_EQ(lives[50], 100);
    EXPECT_EQ(boss.state, kCutIn);
    for (const auto& d : host.DrawsOf("Graph/teki1_Meter.png")) {
        EXPECT_EQ(d.dst.x, 382.0f);
        EXPECT_EQ(d.dst.y, 0.0f);
        // The meter width scales by 256 per 100 life and is not clamped above, so a life of 101
        // draws 256 * 1.01 = 258.56.
        if (d.dst.w > 256.0f) {
            ++wideMeters;
            EXPECT_FLOAT_EQ(d.dst.w, 258.56f);
        }
    }
    // 101 shows in the last entering frame, drawn before that frame's Act.
    EXPECT_EQ(wideMeters, 1);
    // Once entering is over, a life of 100 draws the full 256 width.
    boss.Draw();
    EXPECT_FLOAT_EQ(host.DrawsOf("Graph/teki1_Meter.png").back().dst.w, 256.0f);
    // The title only while entering.
    const auto texts = host.DrawsOf("STAGE 1");
    // There is one title draw for each Draw during the 51 entering frames.
    EXPECT_EQ(texts.size(), 51u);
    EXPECT_EQ(texts[0].dst.x, 230.0f);
    EXPECT_EQ(texts[0].dst.y, 200.0f);
    EXPECT_EQ(texts[0].color, 0xFF0000FFu);
    // Enemy1's picture never animates; the later bosses' gauges sit at y 2.
    for (const auto& d : host.DrawsOf("Graph/teki1.png")) EXPECT_EQ(d.src.x, 0.0f);
    // Axe's picture cell follows count: at count 40 its source x is 160.
    Enemy_Axe axe;
    axe.count = 40;
    axe.Draw();
    EXPECT_EQ(host.DrawsOf("Graph/Axe.png").back().src.x, 160.0f);
    EXPECT_EQ(host.DrawsOf("Graph/Axe_Gage.png").back().dst.y, 2.0f);
}

// Draw reads life as it stands, with no upper clamp, while a negative life draws width 0.
TEST(ShooterBoss, MeterShowsLifeBetweenFrameAndAct) {
    FakeHost host;
    Enemy_Bom boss;
    boss.life = 101;
    boss.Draw();
    EXPECT_FLOAT_EQ(host.DrawsOf("Graph/Bom_Meter.png").back().dst.w, 258.56f);
    boss.life = -3;
    boss.Draw();
    EXPECT_EQ(host.DrawsOf("Graph/Bom_Meter.png").back().dst.w, 0.0f);
}

TEST(ShooterBoss, CutInsLast111And121Frames) {
    FakeHost host;
    Enemy_Pal boss;
    boss.state = kCutIn;
    int calls = 0, maxAlpha = 0;
    while (boss.state == kCutIn && calls < 300) {
        // DrawCutIn advances the cut-in itself and ends it by changing the state, so the loop
        // counts how many draws one cut-in takes.
        boss.DrawCutIn();
        ++calls;
        const auto& d = host.draws.back();
        EXPECT_EQ(d.name, "Graph/Pal_Cut.png");
        EXPECT_EQ(d.dst.y, 53.0f);
        // The alpha is the top byte of the recorded color.
        maxAlpha = std::max(maxAlpha, static_cast<int>(d.color >> 24));
    }
    EXPECT_EQ(calls, 111);
    EXPECT_EQ(maxAlpha, 210);
    EXPECT_EQ(host.draws.front().dst.x, 640.0f);  // slides in from the right
    // The first cut-in leaves phase 1, actTimer 0, and cutInTimer and cutInX reset to 120 and 960,
    // ready for the second cut-in.
    EXPECT_EQ(boss.phase, 1);
    EXPECT_EQ(boss.actTimer, 0);
    EXPECT_EQ(boss.cutInTimer, 120);
    EXPECT_EQ(boss.cutInX, 960);

    // The second cut-in uses the full-screen picture (source height 480), lasts 121 frames and
    // reaches full alpha.
    host.draws.clear();
    boss.state = kCutIn;
    calls = maxAlpha = 0;
    while (boss.state == kCutIn && calls < 300) {
        boss.DrawCutIn();
        ++calls;
        const auto& d = host.draws.back();
        EXPECT_EQ(d.name, "Graph/Pal_Cut2.png");
        EXPECT_EQ(d.src.h, 480.0f);
        maxAlpha = std::max(maxAlpha, static_cast<int>(d.color >> 24));
    }
    EXPECT_EQ(calls, 121);
    EXPECT_EQ(maxAlpha, 255);
    EXPECT_EQ(boss.phase, 2);
    // A further cut-in draws nothing and the phase stays.
    host.draws.clear();
    // In phase 2 there is no cut-in left, so DrawCutIn draws nothing and the phase stays.
    boss.state = kCutIn;
    boss.DrawCutIn();
    EXPECT_TRUE(host.draws.empty());

    // Enemy1 has one cut-in; its timer comes back as 60.
    Enemy1 first;
    first.state = kCutIn;
    for (int i = 0; i < 111; ++i) first.DrawCutIn();
    EXPECT_EQ(first.state, kActive);
    EXPECT_EQ(first.cutInTimer, 60);
    // Enemy1 comes out of its only cut-in with phase still 0, unlike Pal, which goes to 1.
    EXPECT_EQ(first.phase, 0);
}

TEST(ShooterBoss, MovesAndWaitsForExactlyTheirFrames) {
    FakeHost host;
    // The boss is built under seed 77. The test then reads the same first draw and reseeds, so the
    // boss's first Act makes exactly that draw.
    OrviRandom::Seed(77);
    auto boss = Playing<Enemy1>();
    boss->actTimer = 0;
    OrviRandom::Seed(77);
    const int firstDirection = OrviRandom::GetRange(1, 2);
    OrviRandom::Seed(77);
    // Frame by frame: which frames move.
    std::vector<int> moving;
    // 61 frames cover one cycle: 30 moving frames, 30 waiting frames, then a new move on frame 60.
    for (int frame = 0; frame < 61; ++frame) {
        const float y = boss->y;
        boss->Act(240);
        moving.push_back(boss->y != y);
    }
    for (int frame = 0; frame < 30; ++frame) EXPECT_TRUE(moving[frame]) << frame;
    for (int frame = 30; frame < 60; ++frame) EXPECT_FALSE(moving[frame]) << frame;
    EXPECT_TRUE(moving[60]);
    // 1 moves down, 2 up; speed 2.
    boss.reset();
    auto again = Playing<Enemy1>();
    again->actTimer = 0;
    OrviRandom::Seed(77);
    again->Act(240);
    EXPECT_EQ(again->state, firstDirection == 1 ? kMovingDown : kMovingUp);
    // The speed is 2, so one move from 240 ends at 242 or 238.
    EXPECT_EQ(again->y, firstDirection == 1 ? 242.0f : 238.0f);
}

TEST(ShooterBoss, BouncesAtTheEdgesAndBomFollowsThePlayer) {
    FakeHost host;
    auto boss = Playing<Enemy_Axe>();
    boss->state = kMovingUp;
    boss->actTimer = 50;
    boss->y = 53;
    // Moving up at speed 4 from 53 reaches 49 first and then turns down. The move comes before the
    // edge check, so y passes the edge by up to one step.
    boss->Act(240);
    EXPECT_EQ(boss->y, 49.0f);
    EXPECT_EQ(boss->state, kMovingDown);
    boss->y = 428;
    boss->Act(240);
    EXPECT_EQ(boss->state, kMovingUp);

    auto bom = Playing<Enemy_Bom>();
    bom->actTimer = 0;
    // With the player at 300, below the boss, Bom moves down and draws a duration between 20 and
    // 80 frames.
    bom->Act(300);
    EXPECT_EQ(bom->state, kMovingDown);
    EXPECT_GE(bom->actTimer, 20);
    EXPECT_LE(bom->actTimer, 80);
    bom->state = kActive;
    bom->actTimer = 0;
    bom->Act(240);  // not below the boss: up
    EXPECT_EQ(bom->state, kMovingUp);

    // Axe and Pal draw the direction before the duration.
    auto pal = Playing<Enemy_Pal>();
    pal->actTimer = 0;
    // The direction and the duration are the first and second draws after seeding, so replaying
    // seed 5 predicts both. Pal moves 4 pixels per frame.
    OrviRandom::Seed(5);
    const int dir = OrviRandom::GetRange(1, 2);
    const int timer = OrviRandom::GetRange(10, 30);
    OrviRandom::Seed(5);
    pal->Act(240);
    EXPECT_EQ(pal->state, dir == 1 ? kMovingDown : kMovingUp);
    EXPECT_EQ(pal->actTimer, timer);
    EXPECT_EQ(pal->y, dir == 1 ? 244.0f : 236.0f);
}

TEST(ShooterBoss, SecondPhaseStartsAtHalfLifeEvenWhenTheLifeRanOut) {
    FakeHost host;
    auto bom = Playing<Enemy_Bom>();
    // At 51, above half, Act does not start the second cut-in.
    bom->life = 51;
    bom->Act(240);
    EXPECT_NE(bom->state, kCutIn);
    // Exactly half: the cut-in starts.
    auto half = Playing<Enemy_Axe>();
    half->life = 50;
    half->Act(240);
    EXPECT_EQ(half->state, kCutIn);
    // Even with no life left, phase 1 goes to the cut-in rather than dying. Only after phase 2
    // does a life of 0 lead to kDying, then kFinished after 80 draws.
    bom->life = 0;
    bom->Act(240);
    EXPECT_EQ(bom->state, kCutIn);
    for (int i = 0; i < 121; ++i) bom->DrawCutIn();
    EXPECT_EQ(bom->phase, 2);
    EXPECT_EQ(bom->state, kActive);
    bom->Act(240);
    EXPECT_EQ(bom->state, kDying);
    EXPECT_EQ(bom->count, 0);
    for (int i = 0; i < 80; ++i) bom->Draw();
    EXPECT_EQ(bom->state, kFinished);
    // Enemy1 has no second phase.
    auto first = Playing<Enemy1>();
    // Enemy1 stays in its state at any life, because it has no second cut-in.
    first->life = 30;
    first->Act(240);
    EXPECT_NE(first->state, kCutIn);
}

TEST(ShooterBoss, UnknownStateIsReported) {
    FakeHost host;
    Enemy1 boss;
    // A state value outside the known ones is reported through the host's trace.
    boss.state = 9;
    boss.Act(240);
    EXPECT_EQ(host.traces, std::vector<std::string>{"Flag Error"});
}

// Volleys by shot counter value: the shots made in that frame.
struct Shot {
    std::string cls;
    int kind, direction, angle;
    float x, y;
};

// Pointers already in the table are noted before Shoot, and any other pointer afterwards is a shot
// made in this call. The results follow slot order, so the tests index volleys by slot.
std::vector<Shot> Fire(Enemybase& boss, Table& t, float px = 100, float py = 240) {
    std::set<const E_Shotbase*> before(std::begin(t.slots), std::end(t.slots));
    boss.Shoot(t.slots, px, py);
    std::vector<Shot> out;
    for (E_Shotbase* s : t.slots) {
        if (!s || before.count(s)) continue;
        // The casts run in a fixed order, and anything matching none of the listed classes is
        // recorded as ESSlash.
        const char* cls = dynamic_cast<ESNomal*>(s)    ? "ESNomal"
                          : dynamic_cast<ESCurve*>(s)  ? "ESCurve"
                          : dynamic_cast<ESMine*>(s)   ? "ESMine"
                          : dynamic_cast<ESSickle*>(s) ? "ESSickle"
                                                       : "ESSlash";
        out.push_back({cls, s->kind, s->direction, s->GetAngle(), s->x, s->y});
    }
    return out;
}

TEST(ShooterBoss, Enemy1FiresEvery50Frames) {
    FakeHost host;
    auto boss = Playing<Enemy1>();
    Table t;
    // Each Fire advances shotCounter by one; on counters 50 and 100 a three-shot volley comes out,
    // aimed straight and 5461 to either side.
    for (int counter = 1; counter <= 100; ++counter) {
        const auto shots = Fire(*boss, t);
        if (counter % 50 == 0) {
            ASSERT_EQ(shots.size(), 3u) << counter;
            EXPECT_EQ(shots[0].direction, 0);
            EXPECT_EQ(shots[1].direction, 5461);
            EXPECT_EQ(shots[2].direction, -5461);
            EXPECT_EQ(shots[2].angle, -5461);
            EXPECT_EQ(shots[0].cls, "ESNomal");
            EXPECT_EQ(shots[0].kind, 0);
            EXPECT_EQ(shots[0].x, 560.0f);
        } else {
            EXPECT_TRUE(shots.empty()) << counter;
        }
    }
    // After 100 calls the counter is back at 0, so it wraps every 50.
    EXPECT_EQ(boss->shotCounter, 0);
    // Not while entering, in a cut-in or dying.
    for (int state : {kEntering, kCutIn, kDying}) {
        boss->state = state;
        boss->shotCounter = 49;
        EXPECT_TRUE(Fire(*boss, t).empty());
        EXPECT_EQ(boss->shotCounter, 49);
    }
}

TEST(ShooterBoss, BomVolleysAndMines) {
    FakeHost host;
    auto boss = Playing<Enemy_Bom>(2);
    boss->y = 300;
    Table t;
    int threes = 0, fours = 0, mines = 0;
    // 720 frames give nine 4-shot volleys (720 / 80), nine 3-shot volleys (multiples of 40 that
    // are not multiples of 80) and eight mines (720 / 90).
    for (int counter = 1; counter <= 720; ++counter) {
        const auto shots = Fire(*boss, t, 100, 240);
        int nomal = 0;
        for (const Shot& s : shots) {
            if (s.cls == "ESNomal") {
                ++nomal;
                EXPECT_EQ(s.kind, 1);
            }
            if (s.cls == "ESMine") {
                ++mines;
                EXPECT_EQ(counter % 90, 0);
                // The mine aims from the boss at (560, 300) toward the player at (100, 240); its
                // direction and angle are the negated Atan2.
                const int a = OrviMath::Atan2(560.0f - 100.0f, 300.0f - 240.0f);
                EXPECT_EQ(s.direction, -a);
                EXPECT_EQ(s.angle, -a);
            }
        }
        if (counter % 80 == 0) {
            EXPECT_EQ(nomal, 4) << counter;
            ++fours;
            EXPECT_EQ(shots[0].direction, 2730);
            EXPECT_EQ(shots[0].angle, 10922);
            EXPECT_EQ(shots[3].direction, -8192);
            EXPECT_EQ(shots[3].angle, 0);
        } else if (counter % 40 == 0) {
            EXPECT_EQ(nomal, 3) << counter;
            ++threes;
            EXPECT_EQ(shots[1].direction, 5461);
            EXPECT_EQ(shots[1].angle, 13653);
        } else {
            EXPECT_EQ(nomal, 0) << counter;
        }
        // The table is cleared each frame, so it never fills and cuts a volley short.
        t.Clear();
    }
    EXPECT_EQ(fours, 9);
    EXPECT_EQ(threes, 9);
    EXPECT_EQ(mines, 8);
    // The counter returns to 0 after 720 calls, the common multiple of 80 and 90.
    EXPECT_EQ(boss->shotCounter, 0);
    // The mine's speed and distance come from the whole-pixel distance.
    boss->shotCounter = 89;
    Fire(*boss, t, 100, 240);
    auto* mine = dynamic_cast<ESMine*>(t.slots[0]);
    ASSERT_NE(mine, nullptr);
    // The distance is truncated to whole pixels: sqrt(460² + 60²) ≈ 463.9 gives 463, so the speed
    // is 463 / 35 ≈ 13.2.
    const int L = static_cast<int>(std::sqrt(460.0f * 460.0f + 60.0f * 60.0f));
    EXPECT_EQ(mine->remaining, static_cast<float>(L));
    EXPECT_FLOAT_EQ(mine->speed, L / 35.0f);
    // No mines before the second phase.
    t.Clear();
    boss->phase = 1;
    boss->shotCounter = 89;
    // Counter 90 is not a multiple of 40, and mines need phase 2, so nothing is fired.
    EXPECT_TRUE(Fire(*boss, t).empty());
}

TEST(ShooterBoss, AxeCycleOf70FramesByPhase) {
    struct Expected {
        int counter;
        std::vector<std::pair<int, int>> phase1;  // (kind, direction)
        std::vector<std::pair<int, int>> phase2;
        int turn;
    };
    const Expected table[] = {
        {10, {{4, 0}, {4, 5461}, {4, -5461}}, {{4, 0}, {4, 5461}, {4, -5461}}, 0},
        {25, {{4, -10922}}, {{5, -8192}}, 170},
        {30, {{4, -14560}}, {{5, -14560}}, 170},
        {45, {{4, 10922}}, {{5, 8192}}, -170},
        {50, {{4, 14560}}, {{5, 14560}}, -170},
    };
    for (int phase : {1, 2}) {
        FakeHost host;
        auto boss = Playing<Enemy_Axe>(phase);
        Table t;
        for (int frame = 1; frame <= 140; ++frame) {
            const auto shots = Fire(*boss, t);
            // Frames 1-140 map to counters 1-70 twice, which checks that the 70-frame cycle
            // repeats.
            const int counter = (frame - 1) % 70 + 1;
            const Expected* e = nullptr;
            for (const Expected& x : table)
                if (x.counter == counter) e = &x;
            // Frames with no table entry must make no shots.
            const auto& want = e ? (phase == 1 ? e->phase1 : e->phase2) : std::vector<std::pair<int, int>>{};
            ASSERT_EQ(shots.size(), want.size()) << "phase " << phase << " frame " << frame;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(shots[i].cls, "ESCurve");
                EXPECT_EQ(shots[i].kind, want[i].first);
                EXPECT_EQ(shots[i].direction, want[i].second);
            }
            if (e) {
                for (E_Shotbase* s : t.slots)
                    if (s) {
                        // All shots of one volley share the turn for that counter. Kind 5 shots
                        // have radius 18 and kind 4 shots radius 7.
                        EXPECT_EQ(static_cast<ESCurve*>(s)->turn, e->turn);
                        EXPECT_EQ(s->radius, s->kind == 5 ? 18.0f : 7.0f);
                    }
            }
            t.Clear();
        }
        EXPECT_EQ(boss->shotCounter, 0);
    }
}

TEST(ShooterBoss, PalVolleysSickleAndSlashColumn) {
    FakeHost host;
    auto boss = Playing<Enemy_Pal>(2);
    Table t;
    OrviRandom::Seed(31);
    int sickleFrame = -1;
    for (int counter = 1; counter <= 70; ++counter) {
        const auto shots = Fire(*boss, t);
        int five = 0, four = 0;
        for (const Shot& s : shots) {
            // The five-shot volley leaves from the boss's own y, and the four-shot volley from
            // above and below it, which is how the two are told apart.
            if (s.cls == "ESNomal" && s.y == boss->y) ++five;
            if (s.cls == "ESNomal" && s.y != boss->y) ++four;
            if (s.cls == "ESSickle") {
                sickleFrame = counter;
                EXPECT_EQ(s.kind, kSickleKind);
            }
            if (s.cls == "ESSlash") {
                EXPECT_EQ(counter, sickleFrame + 10);
            }
        }
        EXPECT_EQ(five, counter % 50 == 0 ? 5 : 0) << counter;
        EXPECT_EQ(four, counter % 90 == 0 ? 4 : 0) << counter;
        // The sickle on counter 60 starts a 10-frame slash timer, so the slash column falls on
        // counter 70.
        if (counter == 60) {
            EXPECT_EQ(sickleFrame, 60);
            EXPECT_EQ(boss->slashTimer, 10);
        }
        if (counter == 70) {
            // Reseeding with 31 predicts the column only because the column pick is the first
            // random draw since the seed before counter 1.
            OrviRandom::Seed(31);
            const int pick = OrviRandom::GetRange(0, 5);
            const float column = pick <= 2 ? 80.0f : pick <= 4 ? 240.0f : 400.0f;
            ASSERT_EQ(shots.size(), 5u);
            // The five slashes are stacked 32 pixels apart, starting at -270.
            const float tops[5] = {-270, -238, -206, -174, -142};
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(shots[i].cls, "ESSlash");
                EXPECT_EQ(shots[i].x, column);
                EXPECT_EQ(shots[i].y, tops[i]);
            }
            // -1 is the idle slash timer.
            EXPECT_EQ(boss->slashTimer, -1);
        }
    }
    // Counter 90: four from above and below the boss.
    t.Clear();
    // The next call makes counter 90, whose four shots sit 60 and 120 pixels below and above the
    // boss.
    boss->shotCounter = 89;
    const auto four = Fire(*boss, t);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0].y, boss->y + 60);
    EXPECT_EQ(four[1].y, boss->y + 120);
    EXPECT_EQ(four[2].y, boss->y - 60);
    EXPECT_EQ(four[3].y, boss->y - 120);
    // No sickle before the second phase.
    t.Clear();
    boss->phase = 1;
    boss->shotCounter = 59;
    EXPECT_TRUE(Fire(*boss, t).empty());
    EXPECT_EQ(boss->slashTimer, -1);
}

TEST(ShooterBoss, SlashColumnPicksFromTheRandomDraw) {
    // 0-2 give 80, 3-4 240, 5 400: find seeds for each draw.
    for (const auto& [pick, column] : std::vector<std::pair<int, float>>{{0, 80}, {2, 80}, {3, 240}, {4, 240}, {5, 400}}) {
        unsigned seed = 1;
        // The search runs until some seed gives the wanted pick, so each branch of the column
        // choice is covered.
        for (;; ++seed) {
            OrviRandom::Seed(seed);
            if (OrviRandom::GetRange(0, 5) == pick) break;
        }
        FakeHost host;
        auto boss = Playing<Enemy_Pal>(2);
        // With slashTimer 1 the next Fire runs the timer down and fires the slashes. Counter 2
        // adds no volley, so only the five slashes appear.
        boss->slashTimer = 1;
        boss->shotCounter = 1;
        Table t;
        OrviRandom::Seed(seed);
        const auto shots = Fire(*boss, t);
        ASSERT_EQ(shots.size(), 5u) << pick;
        EXPECT_EQ(shots[0].x, column) << pick;
    }
}

TEST(ShooterBoss, FullTableMakesPartialVolleysAndDefersTheSlashes) {
    FakeHost host;
    Table t;
    // Only slot 120 is left free.
    for (int i = 0; i < kEnemyShotSlots; ++i) t.slots[i] = new ESNomal(0, 0, 0, 0, 0);
    delete t.slots[120];
    t.slots[120] = nullptr;
    auto boss = Playing<Enemy1>();
    boss->shotCounter = 49;
    const auto shots = Fire(*boss, t);
    // Only the volley's first shot (direction 0) finds a slot; the other two are dropped.
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].direction, 0);

    // The slash timer waits at 0 without drawing a number until a slot is free.
    auto pal = Playing<Enemy_Pal>(2);
    pal->slashTimer = 0;
    pal->shotCounter = 1;
    OrviRandom::Seed(8);
    // With no free slot the timer stays at 0 and no random number is drawn, so the later pick
    // still matches seed 8's first draw.
    EXPECT_TRUE(Fire(*pal, t).empty());
    EXPECT_EQ(pal->slashTimer, 0);
    delete t.slots[3];
    t.slots[3] = nullptr;
    delete t.slots[150];
    t.slots[150] = nullptr;
    // Two free slots take two of the five slashes; the timer still goes to -1, so the other three
    // are dropped.
    const auto slashes = Fire(*pal, t);
    ASSERT_EQ(slashes.size(), 2u);
    EXPECT_EQ(pal->slashTimer, -1);
    OrviRandom::Seed(8);
    const int pick = OrviRandom::GetRange(0, 5);
    EXPECT_EQ(slashes[0].x, pick <= 2 ? 80.0f : pick <= 4 ? 240.0f : 400.0f);
    EXPECT_NE(t.slots[3], nullptr);
    EXPECT_NE(t.slots[150], nullptr);
}

TEST(ShooterBoss, PlayerShotsHitTheBoss) {
    FakeHost host;
    auto boss = Playing<Enemy1>();
    const int hit = host.LoadSound("Sound/shoot23_a.wav");
    P_Shot* shots[kPlayerShotSlots] = {};
    // 6 + 12 = 18, not rounded.
    shots[0] = new P_Shot(560 - 17.99f, 240, 0);
    shots[1] = new P_Shot(560, 240 + 17.99f, 0);
    shots[2] = new P_Shot(560 - 18.01f, 240, 0);
    shots[3] = new P_Shot(560, 240, 0);
    // A shot that is already dying does not hit.
    shots[3]->state = kDying;
    host.SetPlaying(hit, true);
    boss->state = kCutIn;  // hits count during the cut-in too
    CheckPlayerShotsAgainstBoss(*boss, hit, shots);
    // Two hits take 4 life, so each hit costs 2.
    EXPECT_EQ(boss->life, 96);
    EXPECT_EQ(shots[0]->state, kDying);
    EXPECT_EQ(shots[0]->count, 5);
    EXPECT_EQ(shots[2]->state, kActive);
    // Each hit stops the hit sound and plays it again.
    const std::vector<std::string> sounds = {"stop Sound/shoot23_a.wav", "play Sound/shoot23_a.wav",
                                             "stop Sound/shoot23_a.wav", "play Sound/shoot23_a.wav"};
    EXPECT_EQ(host.sounds, sounds);
    // A boss without life takes no more hits.
    boss->life = 0;
    // A fresh shot on the boss's centre stays active while the life is 0.
    shots[4] = new P_Shot(560, 240, 0);
    CheckPlayerShotsAgainstBoss(*boss, hit, shots);
    EXPECT_EQ(boss->life, 0);
    EXPECT_EQ(shots[4]->state, kActive);
    for (P_Shot* s : shots) delete s;
}

TEST(ShooterBoss, MissingPicturesAreTracedAndEverythingIsReleased) {
    FakeHost host;
    host.missing = {"Graph/Axe.png", "Graph/Axe_Cut2.png", "Graph/Axe_Meter.png"};
    { Enemy_Axe boss; }
    const std::vector<std::string> expected = {SJIS("敵画像読み込み失敗"), SJIS("敵カットイン画像読み込み失敗"),
                                               SJIS("敵体力ゲージ画像読み込み失敗")};
    // One trace for each missing picture, in the order of the missing list.
    EXPECT_EQ(host.traces, expected);
    EXPECT_EQ(host.Live("texture"), 0);
    EXPECT_EQ(host.Live("sprite"), 0);
    EXPECT_EQ(host.Live("font"), 0);
    EXPECT_TRUE(host.doubleFrees.empty());
}

}  // namespace
