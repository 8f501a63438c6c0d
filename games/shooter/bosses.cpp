// The bosses: entering, cut-ins, waiting and moving, firing patterns, and
// the player's shots against them.
#include "bosses.h"

#include <algorithm>
#include <cmath>

#include "orvi/core/angle_math.h"
#include "orvi/core/random.h"
#include "platform/cp932.h"

namespace shooter {

namespace {

// DrawCutIn's colour shows that the top byte is alpha, so this draws sprites fully opaque and
// untinted.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Only this config has a null second cut-in, so Enemy1 alone has a single phase; its equal move
// bounds make every move exactly 30 frames.
const BossConfig kEnemy1Config = {
    "Graph/teki1.png", "Graph/teki1_Cut.png", nullptr, "Graph/teki1_Gage.png", "Graph/teki1_Meter.png", "STAGE 1",
    0, false, BossSteering::kRandom, 2, 30, 30, 30, 60, BossPattern::kEnemy1};
// Bom alone steers towards the player's y; its moves last 20 to 80 frames and its rests 20.
const BossConfig kBomConfig = {
    "Graph/Bom.png", "Graph/Bom_Cut.png", "Graph/Bomsamp.png", "Graph/Bom_Gage.png", "Graph/Bom_Meter.png", "STAGE 2",
    2, true, BossSteering::kTowardsPlayer, 2, 20, 80, 20, 120, BossPattern::kBom};
const BossConfig kAxeConfig = {
    "Graph/Axe.png", "Graph/Axe_Cut.png", "Graph/Axe_Cut2.png", "Graph/Axe_Gage.png", "Graph/Axe_Meter.png", "STAGE 3",
    2, true, BossSteering::kRandom, 4, 10, 30, 15, 120, BossPattern::kAxe};
// Same movement numbers as Axe; only the pictures, title and firing pattern differ.
const BossConfig kPalConfig = {
    "Graph/Pal=T=Zan.png", "Graph/Pal_Cut.png", "Graph/Pal_Cut2.png", "Graph/Pal_Gage.png", "Graph/Pal_Meter.png",
    "STAGE 4", 2, true, BossSteering::kRandom, 4, 10, 30, 15, 120, BossPattern::kPal};

// Puts a shot into the first free slot at or after `from`; returns the slot
// after it, or -1 (and deletes the shot) when the table is full.
int Place(E_Shotbase* table[], int from, E_Shotbase* shot) {
    // A negative from means an earlier Place of the same volley already failed, so the later shots
    // are deleted without a search; e.g. a five-shot volley with two free slots places two shots
    // and deletes three.
    const int slot = from < 0 ? -1 : FreeSlot(table, from);
    if (slot < 0) {
        delete shot;
        return -1;
    }
    table[slot] = shot;
    return slot + 1;
}

}  // namespace

// A negative from is clamped to 0 here, whereas Place treats it as a failed volley.
int FreeSlot(E_Shotbase* table[kEnemyShotSlots], int from) {
    for (int i = std::max(0, from); i < kEnemyShotSlots; ++i)
        if (!table[i]) return i;
    return -1;
}

// Each picture goes into its own texture and sprite pair; a failed load is only traced, and the
// second cut-in pair stays null when the config has none.
Enemybase::Enemybase(const BossConfig& cfg) : config(cfg) {
    Host& host = GetHost();
    LoadPicture(config.picture, textures[kPicture], sprites[kPicture]);
    if (!textures[kPicture]) host.Trace(SJIS("敵画像読み込み失敗"));
    LoadPicture(config.cutIn, textures[kCutInPicture], sprites[kCutInPicture]);
    if (!textures[kCutInPicture]) host.Trace(SJIS("敵カットイン画像読み込み失敗"));
    if (config.secondCutIn) {
        LoadPicture(config.secondCutIn, textures[kSecondCutIn], sprites[kSecondCutIn]);
        if (!textures[kSecondCutIn]) host.Trace(SJIS("敵カットイン画像読み込み失敗"));
    }
    LoadPicture(config.gauge, textures[kGauge], sprites[kGauge]);
    if (!textures[kGauge]) host.Trace(SJIS("敵体力ゲージ画像読み込み失敗"));
    LoadPicture(config.meter, textures[kMeter], sprites[kMeter]);
    if (!textures[kMeter]) host.Trace(SJIS("敵体力ゲージ画像読み込み失敗"));
    font = host.CreateFont(SJIS("ＭＳ ゴシック"), 52, true, false);
}

Enemybase::~Enemybase() { Release(); }

// The destructor runs this too; the font is nulled after release, so a second call does not
// release it again.
void Enemybase::Release() {
    for (int i = 0; i < kPictureCount; ++i) ReleasePicture(textures[i], sprites[i]);
    if (font) GetHost().ReleaseFont(font);
    font = nullptr;
}

// Each boss type only picks its config; the configs are file-level constants, so the config
// reference stays valid.
Enemy1::Enemy1() : Enemybase(kEnemy1Config) {}
Enemy_Bom::Enemy_Bom() : Enemybase(kBomConfig) {}
Enemy_Axe::Enemy_Axe() : Enemybase(kAxeConfig) {}
Enemy_Pal::Enemy_Pal() : Enemybase(kPalConfig) {}

void Enemybase::Draw() {
    Host& host = GetHost();
    // The cell is taken from the count before this frame's increment, so a count of 20 picks cell
    // 2 (x 64); with the wrap at 128 the cells run from 0 to 15.
    const int cellCount = count;
    ++count;
    // While entering, the life reaches 101 for one frame before it is set to
    // 100; the meter is drawn as wide as the life says.
    const float width = std::max(0.0f, static_cast<float>(life * 2.56));
    // The meter goes first and the gauge frame over it; a life of 100 gives the full 256-pixel
    // width, and max keeps a negative life from giving a negative width.
    host.DrawSprite(sprites[kMeter], {382, config.gaugeTop, width, 32}, {0, 0, width, 32}, kWhite);
    host.DrawSprite(sprites[kGauge], {382, config.gaugeTop, 256, 32}, {0, 0, 256, 32}, kWhite);
    if (state != kDying && state != kFinished) {
        const float cellX = config.animated ? (cellCount / 8) * 32.0f : 0.0f;
        host.DrawSprite(sprites[kPicture], {x - 16, y - 16, 32, 32}, {cellX, 0, 32, 32}, kWhite);
    }
    if (state == kEntering) host.DrawText(font, 230, 200, 0xFF0000FFu, config.title);
    // Act sets count to 0 when dying starts, so dying ends after 80 drawn frames, before the wrap
    // at 128.
    if (state == kDying && count >= 80) state = kFinished;
    if (count >= 128) count = 0;
}

void Enemybase::Act(float playerY) {
    // A dead boss turns to dying only once, which resets count for Draw's dying time; a boss
    // already dying or finished is left alone.
    if (life <= 0 && state != kDying && state != kFinished) {
        state = kDying;
        count = 0;
    }
    // The timer counts down and is acted on in the same frame, so a move or
    // a wait lasts exactly its number of frames.
    if (actTimer > 0) --actTimer;
    // Only active and moving bosses react to the timer reaching zero; the zero that DrawCutIn
    // leaves makes the first Act after a cut-in start a move at once.
    if (actTimer == 0) {
        if (state == kActive) {
            if (config.steering == BossSteering::kTowardsPlayer) {
                // A boss above the player (smaller y) moves down towards them, else up.
                state = y < playerY ? kMovingDown : kMovingUp;
                actTimer = OrviRandom::GetRange(config.moveMin, config.moveMax);
            } else {
                state = OrviRandom::GetRange(1, 2) == 1 ? kMovingDown : kMovingUp;
                // Equal bounds skip the random draw, so Enemy1's fixed 30-frame moves use no
                // random number.
                actTimer = config.moveMin == config.moveMax ? config.moveMin
                                                            : OrviRandom::GetRange(config.moveMin, config.moveMax);
            }
        } else if (state == kMovingUp || state == kMovingDown) {
            state = kActive;
            actTimer = config.wait;
        }
    }
    // A two-phase boss in phase 1 is forced into its second cut-in in every frame its life is at
    // or below 50; the end of that cut-in raises phase to 2, which stops this check.
    if (HasPhases() && phase == 1 && life <= 50) state = kCutIn;
    switch (state) {
        case kMovingUp:
            y -= config.speed;
            // Reaching 50 or 430 reverses the move instead of ending it; the act timer still
            // decides when the move ends.
            if (y <= 50) state = kMovingDown;
            break;
        case kMovingDown:
            y += config.speed;
            if (y >= 430) state = kMovingUp;
            break;
        case kEntering:
            // Life climbs by 2 a frame from 1 to 101, so entering lasts 51 frames before the first
            // cut-in.
            if (life < 100) {
                life += 2;
            } else {
                life = 100;
                state = kCutIn;
            }
            break;
        case kActive:
        case kCutIn:
        case kDying:
        case kFinished: break;
        default: GetHost().Trace("Flag Error"); break;
    }
}

void Enemybase::DrawCutIn() {
    // Alpha goes in the top byte over white, so the picture fades without being tinted.
    const uint32_t color = (static_cast<uint32_t>(cutInAlpha) << 24) | 0xFFFFFFu;
    Host& host = GetHost();
    // Phase 0, and every cut-in of a one-phase boss, shows the 640x160 banner; phase 1 shows the
    // full 640x480 picture; any other phase draws nothing.
    if (!HasPhases() || phase == 0)
        host.DrawSprite(sprites[kCutInPicture], {cutInX - 320.0f, 53, 640, 160}, {0, 0, 640, 160}, color);
    else if (phase == 1)
        host.DrawSprite(sprites[kSecondCutIn], {cutInX - 320.0f, 0, 640, 480}, {0, 0, 640, 480}, color);
    // With the first timer of 110, alpha rises 10 a frame for the 21 frames down to 90 (to 210),
    // holds, then falls 10 a frame from 33 and is back to 0 by the end.
    if (cutInTimer >= 90) cutInAlpha = std::min(255, cutInAlpha + 10);
    if (cutInTimer <= 33) cutInAlpha = std::max(0, cutInAlpha - 10);
    cutInX -= 20;
    // Drawn from cutInX - 320, the picture slides in from 960, is held at 320 (left edge at 0)
    // until the timer drops below 33, then slides off to the left.
    if (cutInTimer >= 33 && cutInX < 320) cutInX = 320;
    // The test uses the value before the decrement, so a timer of 110 gives 111 frames. The end
    // resets the position, hands control to Act with a zero timer, sets the next cut-in's length
    // from the config and advances the phase.
    const int before = cutInTimer--;
    if (before <= 0) {
        cutInX = 960;
        state = kActive;
        actTimer = 0;
        cutInTimer = config.cutInEndTimer;
        if (HasPhases() && phase < 2) ++phase;
    }
}

void Enemybase::Shoot(E_Shotbase* table[kEnemyShotSlots], float playerX, float playerY) {
    // Bosses fire only while active or moving: never while entering, during a cut-in or while
    // dying.
    if (state != kActive && state != kMovingUp && state != kMovingDown) return;
    switch (config.pattern) {
        case BossPattern::kEnemy1: ShootEnemy1(table); break;
        case BossPattern::kBom: ShootBom(table, playerX, playerY); break;
        case BossPattern::kAxe: ShootAxe(table); break;
        case BossPattern::kPal: ShootPal(table); break;
    }
}

void Enemybase::ShootEnemy1(E_Shotbase* table[]) {
    ++shotCounter;
    if (shotCounter % 50 == 0) {
        int at = 0;
        // Each Place goes on from the slot after the last one filled, so a volley takes slots in
        // order and its later shots are dropped once the table is full.
        for (int dir : {0, 5461, -5461}) at = Place(table, at, new ESNomal(x, y, 0, dir, dir));
    }
    // The wrap at 100 is a multiple of 50, so the volleys stay evenly spaced across it.
    if (shotCounter >= 100) shotCounter = 0;
}

void Enemybase::ShootBom(E_Shotbase* table[], float playerX, float playerY) {
    ++shotCounter;
    // At multiples of 80 the four-shot volley fires instead of the three-shot one: counter 80
    // gives four shots, and counters 40 and 120 give three.
    if (shotCounter % 80 == 0) {
        static constexpr int kFour[4][2] = {{2730, 10922}, {-2730, 5462}, {8192, 16384}, {-8192, 0}};
        int at = 0;
        for (const auto& s : kFour) at = Place(table, at, new ESNomal(x, y, 1, s[0], s[1]));
    } else if (shotCounter % 40 == 0) {
        static constexpr int kThree[3][2] = {{0, 8192}, {5461, 13653}, {-5461, 2731}};
        int at = 0;
        for (const auto& s : kThree) at = Place(table, at, new ESNomal(x, y, 1, s[0], s[1]));
    }
    // The mine gets the negated angle of the boss-to-player offset and the distance to the player;
    // ESMine turns that distance into a speed that shrinks as it travels.
    if (phase == 2 && shotCounter % 90 == 0) {
        const float dx = x - playerX;
        const float dy = y - playerY;
        const int a = OrviMath::Atan2(dx, dy);
        const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        Place(table, 0, new ESMine(x, y, -a, distance));
    }
    // 720 is a multiple of 40, 80 and 90, so every pattern keeps its spacing across the wrap.
    if (shotCounter >= 720) shotCounter = 0;
}

void Enemybase::ShootAxe(E_Shotbase* table[]) {
    ++shotCounter;
    // A 70-frame cycle: at counter 70 the counter resets and nothing fires.
    if (shotCounter == 70) {
        shotCounter = 0;
        return;
    }
    // Frames before 10 fire nothing, and a frame with no free slot is skipped before any shot is
    // created.
    if (shotCounter < 10 || shotCounter > 69 || FreeSlot(table) < 0) return;
    const bool second = phase == 2;
    const int kind = second ? 5 : 4;
    // Fires at counters 10, 25, 30, 45 and 50. Shots at 25 and 30 turn by 170 a frame and shots at
    // 45 and 50 by -170. Phase 2 uses kind 5 (radius 18 in ESCurve) and changes the angles at 25
    // and 45.
    switch (shotCounter) {
        case 10: {
            int at = 0;
            for (int dir : {0, 5461, -5461}) at = Place(table, at, new ESCurve(4, dir, x, y, 5, 0));
            break;
        }
        case 25: Place(table, 0, new ESCurve(kind, second ? -8192 : -10922, x, y, 5, 170)); break;
        case 30: Place(table, 0, new ESCurve(kind, -14560, x, y, 5, 170)); break;
        case 45: Place(table, 0, new ESCurve(kind, second ? 8192 : 10922, x, y, 5, -170)); break;
        case 50: Place(table, 0, new ESCurve(kind, 14560, x, y, 5, -170)); break;
        default: break;
    }
}

void Enemybase::ShootPal(E_Shotbase* table[]) {
    ++shotCounter;
    // Slashes come only after a sickle: a placed sickle sets 10, this counts down, and the frame
    // it reaches 0 fires five slashes and sets -1, so one slash volley follows each sickle ten
    // frames later.
    if (slashTimer > 0) --slashTimer;
    if (shotCounter % 50 == 0) {
        int at = 0;
        for (int dir : {0, 7281, -7281, 3640, -3640}) at = Place(table, at, new ESNomal(x, y, 2, dir, dir));
    }
    if (shotCounter % 90 == 0) {
        int at = 0;
        // Four shots with direction 0, placed 60 and 120 pixels above and below the boss.
        for (float dy : {60.0f, 120.0f, -60.0f, -120.0f}) at = Place(table, at, new ESNomal(x, y + dy, 2, 0, 0));
    }
    if (phase == 2 && shotCounter % 60 == 0 && Place(table, 0, new ESSickle(x, y)) >= 0) slashTimer = 10;
    // The column is chosen only in a frame that can make at least one slash,
    // so a full table does not use up random numbers.
    if (slashTimer == 0 && FreeSlot(table) >= 0) {
        const int pick = OrviRandom::GetRange(0, 5);
        // Picks 0 to 2 give the column at 80, picks 3 and 4 the column at 240, and pick 5 the
        // column at 400.
        const float column = pick <= 2 ? 80.0f : pick <= 4 ? 240.0f : 400.0f;
        int at = 0;
        // Five slashes stacked 32 pixels apart, all above the top edge, fall in as one column.
        for (float top : {-270.0f, -238.0f, -206.0f, -174.0f, -142.0f}) at = Place(table, at, new ESSlash(column, top));
        slashTimer = -1;
    }
    if (shotCounter >= 1200) shotCounter = 0;
}

void CheckPlayerShotsAgainstBoss(Enemybase& boss, int hitSound, P_Shot* table[kPlayerShotSlots]) {
    for (int i = 0; i < kPlayerShotSlots; ++i) {
        P_Shot* shot = table[i];
        // Only the boss's life is checked, not its state; once its life is 0 or below, the
        // remaining shots pass through.
        if (!shot || boss.life <= 0 || shot->state != kActive) continue;
        const float dy = boss.y - shot->y;
        const float dx = boss.x - shot->x;
        if (shot->radius + boss.radius >= std::sqrt(dy * dy + dx * dx)) {
            // Each touching active shot takes 2 life and starts dying with a count of 5.
            boss.life -= 2;
            Replay(hitSound);
            shot->state = kDying;
            shot->count = 5;
        }
    }
}

}  // namespace shooter
