// The player, its shots and bombs, the Crystal and the sprite banks.
#include "player.h"

#include <algorithm>
#include <cmath>

#include "enemy_shots.h"
#include "orvi/core/angle_math.h"
#include "platform/cp932.h"

namespace shooter {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// True when more than 30 outside the 0..640 by 0..480 area on any side.
bool OffScreen(float x, float y) { return x < -30 || x > 670 || y < -30 || y > 510; }

}  // namespace

void LoadPicture(const char* path, CTexture*& texture, CSprite2D*& sprite) {
    Host& host = GetHost();
    // The sprite is made even when the texture failed; callers test the texture.
    texture = host.LoadTexture(path);
    sprite = host.CreateSprite(texture);
}

void ReleasePicture(CTexture*& texture, CSprite2D*& sprite) {
    Host& host = GetHost();
    // Both pointers are nulled, so a second call, such as the destructor after an explicit
    // Release, releases nothing again.
    if (sprite) host.ReleaseSprite(sprite);
    if (texture) host.ReleaseTexture(texture);
    sprite = nullptr;
    texture = nullptr;
}

bool SpriteBank::Load(const char* path) {
    LoadPicture(path, texture, sprite);
    return texture != nullptr;
}

void SpriteBank::Release() { ReleasePicture(texture, sprite); }

Crystal::Crystal() {
    LoadPicture("Graph/Crystal.png", texture, sprite);
    if (!texture) GetHost().Trace(SJIS("クリスタル画像読み込み失敗"));
}

Crystal::~Crystal() { Release(); }

// A 32 by 32 square centred on (x, y), from the picture's first cell.
void Crystal::Draw() { GetHost().DrawSprite(sprite, {x - 16, y - 16, 32, 32}, {0, 0, 32, 32}, kWhite); }

void Crystal::Release() { ReleasePicture(texture, sprite); }

Player::Player() {
    Host& host = GetHost();
    LoadPicture("Graph/Aloe.png", textures[kPicture], sprites[kPicture]);
    if (!textures[kPicture]) host.Trace(SJIS("プレイヤー画像読み込み失敗"));
    LoadPicture("Graph/Aloe_Cut.png", textures[kCutInPicture], sprites[kCutInPicture]);
    if (!textures[kCutInPicture]) host.Trace(SJIS("プレイヤーカットイン読み込み失敗"));
    // The cut-in is looked at again after the gauge and after the meter.
    LoadPicture("Graph/Aloe_Gage.png", textures[kGauge], sprites[kGauge]);
    if (!textures[kCutInPicture]) host.Trace(SJIS("puカットイン画像読み込み失敗"));
    LoadPicture("Graph/Aloe_Meter.png", textures[kMeter], sprites[kMeter]);
    if (!textures[kCutInPicture]) host.Trace(SJIS("カットイン画像読み込み失敗"));
    LoadPicture("Graph/Aloe_Bom.png", textures[kBombIcon], sprites[kBombIcon]);
    if (!textures[kBombIcon]) host.Trace(SJIS("ボム画像読み込み失敗"));
}

Player::~Player() { Release(); }

void Player::Release() {
    for (int i = 0; i < kPictureCount; ++i) ReleasePicture(textures[i], sprites[i]);
}

void Player::Draw() {
    Host& host = GetHost();
    // The cell comes from count before its step: count wraps at 128 and each cell lasts 8 frames,
    // so count 17 draws cell 2 at source x 64, out of 16 cells.
    const int cellCount = count;
    ++count;
    // A hit of 3 or 5 can take the life below 0; the meter then has no width.
    const float width = std::max(0.0f, static_cast<float>(life * 6.4));
    // Life 20 gives a meter 128 wide, the gauge's width; each point of life is 6.4 pixels of the
    // source strip.
    host.DrawSprite(sprites[kMeter], {0, 450, width, 32}, {0, 0, width, 32}, kWhite);
    host.DrawSprite(sprites[kGauge], {0, 450, 128, 32}, {0, 0, 128, 32}, kWhite);
    // During the bomb cooldown the icons come from the second 21-pixel cell.
    const float iconX = bombCooldown > 0 ? 21.0f : 0.0f;
    for (int i = 0; i < bombs; ++i)
        host.DrawSprite(sprites[kBombIcon], {26.0f * i, 420, 21, 21}, {iconX, 0, 21, 21}, kWhite);
    if (state != kDying && state != kFinished)
        host.DrawSprite(sprites[kPicture], {x - 16, y - 16, 32, 32}, {(cellCount / 8) * 32.0f, 0, 32, 32}, kWhite);
    // Steer set count to 0 on death, so dying lasts 80 Draw calls before the player is finished
    // and no longer drawn.
    if (state == kDying && count >= 80) state = kFinished;
    if (count >= 128) count = 0;
}

void Player::Steer(float cx, float cy) {
    // The frame that life runs out only changes the state; a player that is not active neither
    // moves nor counts down the bomb cooldown.
    if (life <= 0 && state == kActive) {
        state = kDying;
        count = 0;
        return;
    }
    if (state != kActive) return;
    if (bombCooldown > 0) --bombCooldown;

    float ox = x - cx;
    float oy = y - cy;
    float d = std::sqrt(ox * ox + oy * oy);
    angle = OrviMath::Atan2(ox, oy);
    // The pull is scaled to 0.015 of the distance from the Crystal, so at 100 pixels it is 1.5 a
    // frame.
    pullX = OrviMath::Cos(static_cast<unsigned>(angle)) * d * -0.015f;
    pullY = OrviMath::Sin(static_cast<unsigned>(angle)) * d * -0.015f;

    Host& host = GetHost();
    // Each held direction adds 0.2 only while the speed is within 4.2, so a speed can reach at
    // most 4.4 before friction.
    if (host.CheckPad(kPadHold, kButtonUp) && vy >= -4.2f) vy -= 0.2f;
    if (host.CheckPad(kPadHold, kButtonDown) && vy <= 4.2f) vy += 0.2f;
    if (host.CheckPad(kPadHold, kButtonRight) && vx <= 4.2f) vx += 0.2f;
    if (host.CheckPad(kPadHold, kButtonLeft) && vx >= -4.2f) vx -= 0.2f;

    // Friction steps each speed 0.06 toward 0 every frame.
    if (vx > 0) vx -= 0.06f;
    else if (vx < 0) vx += 0.06f;
    if (vy > 0) vy -= 0.06f;
    else if (vy < 0) vy += 0.06f;

    x += pullX + vx;
    y += pullY + vy;

    ox = x - cx;
    oy = y - cy;
    angle = OrviMath::Atan2(ox, oy);
    // A player more than 208 from the Crystal is put back on the 208 circle at the same angle.
    if (std::sqrt(ox * ox + oy * oy) > 208.0f) {
        x = cx + OrviMath::Cos(static_cast<unsigned>(angle)) * 208.0f;
        y = cy + OrviMath::Sin(static_cast<unsigned>(angle)) * 208.0f;
    }
}

void Player::Shoot(P_Shot* table[kPlayerShotSlots]) {
    if (!GetHost().CheckPad(kPadHold, kButtonShoot)) return;
    static constexpr int kAngles[3] = {1820, 0, -1820};
    int made = 0;
    // The shots take kAngles in order into the first free slots; shotCooldown is set only when a
    // further free slot is met after the third.
    for (int i = 0; i < kPlayerShotSlots; ++i) {
        if (table[i]) continue;
        if (made == 3) {
            shotCooldown = 20;
            break;
        }
        table[i] = new P_Shot(x, y, kAngles[made++]);
    }
}

void Player::TryBomb(const Crystal& crystal, PBom*& bomb) {
    if (!GetHost().CheckPad(kPadPush, kButtonBomb)) return;
    // A live bomb, no bombs left, or the 180-frame cooldown blocks a new one.
    if (bomb || bombs <= 0 || bombCooldown > 0) return;
    bomb = new PBom(crystal.x, crystal.y);
    --bombs;
    bombCooldown = 180;
}

void Player::DrawCutIn() {
    // cutInAlpha, kept in 0..255, becomes the top byte of an otherwise white color.
    const uint32_t color = (static_cast<uint32_t>(cutInAlpha) << 24) | 0xFFFFFFu;
    GetHost().DrawSprite(sprites[kCutInPicture], {cutInX - 320.0f, 267, 640, 160}, {0, 0, 640, 160}, color);
    // From timer 110, alpha climbs 10 a frame to 210 by timer 90 and falls by 10 a frame from
    // timer 33. The picture slides 20 a frame from x -320 and stops at 320 (left edge 0) while the
    // timer is 33 or more, then slides on.
    if (cutInTimer >= 90) cutInAlpha = std::min(255, cutInAlpha + 10);
    if (cutInTimer <= 33) cutInAlpha = std::max(0, cutInAlpha - 10);
    cutInX += 20;
    if (cutInTimer >= 33 && cutInX > 320) cutInX = 320;
    // The timer is tested before its step, so the cut-in ends on the call that takes it from 0 to
    // -1. The timer then resets to 120 and x to -320, and the player becomes active.
    const int before = cutInTimer--;
    if (before <= 0) {
        cutInTimer = 120;
        cutInX = -320;
        state = kActive;
    }
}

void P_Shot::Move() {
    if (state == kActive) {
        x += OrviMath::Cos(static_cast<unsigned>(angle)) * 8;
        y += OrviMath::Sin(static_cast<unsigned>(angle)) * 8;
        if (OffScreen(x, y)) {
            // Setting count to 10 makes the next call's ++count reach 11, so the shot finishes
            // after one dying frame.
            state = kDying;
            count = 10;
        }
    } else if (state == kDying) {
        if (++count >= 10) state = kFinished;
    }
}

void PBom::Move() {
    if (state != kActive) return;
    // A bomb turns 2000 angle units a frame and ends after 120 Move calls.
    angle = static_cast<int>(angle + 2000.0);
    if (++count >= 120) state = kFinished;
}

void DrawPlayerShot(const SpriteBank& bank, float x, float y, int angle) {
    GetHost().DrawSpriteRotated(bank.sprite, {x - 16, y - 16, 32, 32}, {0, 0, 32, 32}, kWhite, angle);
}

void DrawBomb(const PBom* bomb, const SpriteBank& bank) {
    if (!bomb || bomb->state != kActive) return;
    // The 200 square drawn matches the bomb's radius of 100.
    GetHost().DrawSpriteRotated(bank.sprite, {bomb->x - 100, bomb->y - 100, 200, 200}, {0, 0, 200, 200}, kWhite,
                                bomb->angle);
}

void CheckBombAgainstEnemyShots(E_Shotbase* table[kEnemyShotSlots], const PBom& bomb) {
    for (int i = 0; i < kEnemyShotSlots; ++i) {
        E_Shotbase* shot = table[i];
        // Sickle shots are skipped. The distance is cut to an int, so a shot of radius 5 at 105.9
        // gives d 105, and 105 >= 105 is a hit that finishes the shot through its own SetState.
        if (!shot || shot->GetKind() == kSickleKind) continue;
        const float dx = bomb.x - shot->x;
        const float dy = bomb.y - shot->y;
        const int d = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        if (shot->radius + bomb.radius >= d) shot->SetState(kFinished);
    }
}

}  // namespace shooter
