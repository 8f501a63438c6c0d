// Enemy shots: motion, state changes, drawing and collisions.
#include "enemy_shots.h"

#include <cmath>
#include <initializer_list>

#include "orvi/core/angle_math.h"

namespace shooter {

namespace {

// A 30-pixel margin beyond 0..640 and 0..480, so a shot has fully left before it is dropped.
bool OffScreen(float x, float y) { return x < -30 || x > 670 || y < -30 || y > 510; }

// Straight and curving shots share their flight and fading.
void Fly(E_Shotbase& shot, int& drawAngle, int spin, float speed, int turn) {
    if (shot.state == kActive) {
        // Active shots keep a frame count that wraps after 300, turn by `turn` each frame, and
        // step with x against the cosine and y with the sine.
        shot.count = shot.count >= 300 ? 0 : shot.count + 1;
        drawAngle += spin;
        if (drawAngle >= 65536) drawAngle = 0;
        shot.direction += turn;
        shot.x = shot.x - OrviMath::Cos(static_cast<unsigned>(shot.direction)) * speed;
        shot.y = shot.y + OrviMath::Sin(static_cast<unsigned>(shot.direction)) * speed;
        if (OffScreen(shot.x, shot.y)) {
            // An off-screen shot starts dying at count 10, which the dying branch finishes on the
            // next call; a shot given kDying by SetState (count 5) fades for 5 calls instead.
            shot.state = kDying;
            shot.count = 10;
        }
    } else if (shot.state == kDying) {
        if (++shot.count >= 10) shot.state = kFinished;
    }
}

}  // namespace

ESNomal::ESNomal(float x0, float y0, int kind0, int direction0, int drawAngle0) : drawAngle(drawAngle0) {
    x = x0;
    y = y0;
    kind = kind0;
    direction = direction0;
    radius = 7;
}

void ESNomal::Move() { Fly(*this, drawAngle, spin, speed, 0); }

void ESNomal::SetState(int s) {
    state = s;
    count = 5;
}

ESCurve::ESCurve(int kind0, int direction0, float x0, float y0, float speed0, int turn0)
    : drawAngle(direction0), turn(turn0), speed(speed0) {
    x = x0;
    y = y0;
    kind = kind0;
    direction = direction0;
    // Kind 5 is the large curving shot of the Axe's second phase.
    radius = kind0 == 5 ? 18.0f : 7.0f;
}

void ESCurve::Move() { Fly(*this, drawAngle, spin, speed, turn); }

void ESCurve::SetState(int s) {
    state = s;
    count = 5;
}

ESMine::ESMine(float x0, float y0, int direction0, int distance) : drawAngle(direction0) {
    x = x0;
    y = y0;
    direction = direction0;
    radius = 10;
    hitPoints = 30;
    kind = kMineKind;
    count = 300;
    // remaining holds the distance still to cover; speed and remaining shrink together in Move.
    speed = static_cast<float>(distance) / divisor;
    remaining = static_cast<float>(distance);
}

void ESMine::Move() {
    // Movement stops once speed is 0; after that only the count runs.
    if (state == kActive && speed > 0) {
        x -= OrviMath::Cos(static_cast<unsigned>(direction)) * speed;
        y += OrviMath::Sin(static_cast<unsigned>(direction)) * speed;
        remaining -= speed;
    }
    if (OffScreen(x, y)) {
        state = kFinished;
        return;
    }
    // An active mine whose count runs out (300 from its constructor) starts a 30-count wait; a
    // waiting, dying or burst mine whose count runs out is finished.
    if (count <= 0) {
        if (state == kActive) {
            state = kWaiting;
            count = 30;
        } else if (state == kWaiting || state == kDying || state == kBurst) {
            state = kFinished;
        }
    }
    // The next speed is remaining / divisor + 1 while the last one was above 1, so it slows as
    // remaining falls; once a speed is 1 or less, the next is 0 and stays 0.
    speed = speed > 1 ? remaining / divisor + 1 : 0;
    --count;
    // The picture cell advances every 5 counts once the mine has stopped being active.
    if ((state == kWaiting || state == kDying || state == kBurst) && count % 5 == 0) ++cell;
}

void ESMine::SetState(int s) {
    // A waiting mine takes the new state without a change of cell or count. Otherwise, dying skips
    // 3 cells and lasts 15 counts, a burst skips 5 cells and lasts 10, and a burst on a dying mine
    // changes only the state.
    if (state != kWaiting) {
        if (s == kDying) {
            cell += 3;
            count = 15;
        } else if (s == kBurst && state != kDying) {
            cell += 5;
            count = 10;
        }
    }
    state = s;
}

ESSickle::ESSickle(float x0, float y0) {
    x = x0;
    y = y0;
    radius = 180;
    kind = kSickleKind;
}

void ESSickle::Move() {
    // The sweep grows by 4000 a frame, and the sickle is finished once it reaches 24576.
    sweep = static_cast<int>(sweep + 4000.0);
    if (sweep >= 24576) state = kFinished;
}

ESSlash::ESSlash(float x0, float y0) {
    x = x0;
    y = y0;
    radius = 58;
    kind = kSlashKind;
}

void ESSlash::Move() {
    if (state != kActive && state != kDying) return;
    y += fallSpeed;
    // Only y changes here, but the x bounds are checked as well.
    if (x < -180 || x > 800 || y > 680) state = kFinished;
}

void StageSounds::Load() {
    Host& host = GetHost();
    shot = host.LoadSound("Sound/tm2_shoot002.wav");
    host.SetSoundVolume(shot, 70);
    bomb = host.LoadSound("Sound/tm2_bom000.wav");
    host.SetSoundVolume(bomb, 70);
    slash = host.LoadSound("Sound/tm2_slash001.wav");
    host.SetSoundVolume(slash, 75);
    slash2 = host.LoadSound("Sound/tm2_slash001r.wav");
    host.SetSoundVolume(slash2, 70);
}

void StageSounds::Release() {
    // Sounds already at -1 are skipped, so a second call releases nothing.
    for (int* sound : {&shot, &bomb, &slash, &slash2}) {
        if (*sound != -1) GetHost().ReleaseSound(*sound);
        *sound = -1;
    }
}

// A w×h rectangle scaled about its centre; e.g. (100, 50, 32, 32, 1) gives {84, 34, 32, 32}.
RectF MakeRect(float cx, float cy, float w, float h, float scale) {
    return {cx - w * scale / 2, cy - h * scale / 2, w * scale, h * scale};
}

void DrawEnemyShot(int kind, int state, int frame, const SpriteBank& bank, float x, float y, int angle) {
    RectF src;
    float size = 32;
    switch (kind) {
        case 0:
        case 1: src = {0, 0, 32, 32}; break;
        case 2: src = {0, 360, 32, 32}; break;
        case 3:
            // Kind 3 uses one fixed cell while active and a cell per frame otherwise, and is drawn
            // at 64 when bursting; unknown kinds draw nothing.
            src = state == kActive ? RectF{32, 0, 32, 32} : RectF{frame * 32.0f, 32, 32, 32};
            if (state == kBurst) size = 64;
            break;
        case 4: src = {32, 64, 32, 32}; break;
        case 5: src = {0, 0, 64, 64}; size = 64; break;
        case 6: src = {0, 0, 360, 360}; size = 360; break;
        case 7: src = {32, 360, 160, 160}; size = 160; break;
        default: return;
    }
    GetHost().DrawSpriteRotated(bank.sprite, MakeRect(x, y, size, size, 1), src, 0xFFFFFFFFu, -angle);
}

void Replay(int sound) {
    Host& host = GetHost();
    // A sound still playing is stopped first, so repeated hits start it again.
    if (host.IsSoundPlaying(sound)) host.StopSound(sound);
    host.PlaySound(sound);
}

void CheckEnemyShotsAgainstPlayer(E_Shotbase* table[kEnemyShotSlots], Player& player, const StageSounds& sounds) {
    // The loop stops once the player's life is 0 or below; only active or waiting shots hurt.
    for (int i = 0; i < kEnemyShotSlots && player.life > 0; ++i) {
        E_Shotbase* shot = table[i];
        if (!shot || (shot->state != kActive && shot->state != kWaiting)) continue;
        const float dx = player.x - shot->x;
        const float dy = player.y - shot->y;
        // The distance is truncated before the radius test, so a shot just under a pixel farther
        // away still counts as touching.
        const int d = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        const bool touches = shot->radius + player.radius >= d;
        switch (shot->GetKind()) {
            case 0:
            case 1:
            case 2:
            case 4:
                if (!touches) break;
                player.life -= 1;
                Replay(sounds.shot);
                shot->SetState(kDying);
                break;
            case kMineKind:
                if (!touches) break;
                player.life -= 3;
                Replay(sounds.bomb);
                shot->SetState(kBurst);
                break;
            case 5:
                if (!touches) break;
                player.life -= 5;
                Replay(sounds.shot);
                shot->SetState(kDying);
                break;
            case kSickleKind:
                // Only the blade's ring hurts, not its middle.
                if (!touches || d < 2 * player.radius + shot->radius - 80) break;
                player.life -= 1;
                GetHost().PlaySound(sounds.slash2);
                break;
            case kSlashKind:
                if (!touches) break;
                player.life -= 1;
                Replay(sounds.slash);
                shot->SetState(kDying);
                break;
            default: break;
        }
    }
}

void CheckPlayerShotsAgainstMines(E_Shotbase* table[kEnemyShotSlots], P_Shot* shots[kPlayerShotSlots]) {
    for (int p = 0; p < kPlayerShotSlots; ++p) {
        P_Shot* shot = shots[p];
        if (!shot) continue;
        for (int i = 0; i < kEnemyShotSlots; ++i) {
            E_Shotbase* mine = table[i];
            // Each mine loses one hit point per touching active player shot; only active mines can
            // be shot, and a mine whose hit points reach 0 is set dying.
            if (!mine || mine->GetKind() != kMineKind || mine->hitPoints <= 0) continue;
            if (mine->state != kActive || shot->state != kActive) continue;
            const float dx = mine->x - shot->x;
            const float dy = mine->y - shot->y;
            if (shot->radius + mine->radius >= std::sqrt(dy * dy + dx * dx)) {
                --mine->hitPoints;
                shot->state = kDying;
                shot->count = 5;
                if (mine->hitPoints <= 0) mine->SetState(kDying);
            }
        }
    }
}

}  // namespace shooter
