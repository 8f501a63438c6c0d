// The bosses' shots: straight, curving, mines, the sweeping sickle and the
// falling slash; their drawing through the stage's enemy-shot bank, the
// damage they do to the player and the player shots' effect on mines.
#pragma once

#include "player.h"

namespace shooter {

constexpr int kMineKind = 3;
constexpr int kSickleKind = 6;
constexpr int kSlashKind = 7;

class E_Shotbase : public Cbase {
public:
    // Shots are drawn by DrawEnemyShot and hold nothing to release.
    void Draw() override {}
    int GetState() override { return state; }
    void Release() override {}
    virtual int GetKind() { return kind; }
    virtual int GetFrame() { return count; }
    virtual int GetAngle() = 0;
    virtual void SetState(int s) = 0;

    float x = 0, y = 0;
    float radius = 0;
    int direction = 0;
    int hitPoints = 0;
    int state = kActive;
    int kind = 0;
    int count = 0;
};

class ESNomal : public E_Shotbase {
public:
    ESNomal(float x, float y, int kind, int direction, int drawAngle);
    void Move() override;
    int GetAngle() override { return drawAngle; }
    void SetState(int s) override;

    int drawAngle;
    int spin = 0;
    float speed = 5;
};

class ESCurve : public E_Shotbase {
public:
    ESCurve(int kind, int direction, float x, float y, float speed, int turn);
    void Move() override;
    int GetAngle() override { return drawAngle; }
    void SetState(int s) override;

    int drawAngle;
    int turn;
    int spin = 2000;
    float speed;
};

class ESMine : public E_Shotbase {
public:
    ESMine(float x, float y, int direction, int distance);
    void Move() override;
    int GetFrame() override { return cell; }
    int GetAngle() override { return drawAngle; }
    void SetState(int s) override;

    int cell = 1;
    int drawAngle;
    float divisor = 35;
    float speed;
    float remaining;
};

class ESSickle : public E_Shotbase {
public:
    ESSickle(float x, float y);
    void Move() override;
    int GetAngle() override { return sweep; }
    void SetState(int s) override { state = s; }

    int sweep = -8192;
    float sweepStep = 4000;
};

class ESSlash : public E_Shotbase {
public:
    ESSlash(float x, float y);
    void Move() override;
    int GetAngle() override { return drawAngle; }
    void SetState(int s) override { state = s; }

    int drawAngle = 0;
    float fallSpeed = 20;
};

// The damage sounds of a stage.
struct StageSounds {
    int shot = -1, bomb = -1, slash = -1, slash2 = -1;
    void Load();
    void Release();
};

RectF MakeRect(float cx, float cy, float w, float h, float scale);
void DrawEnemyShot(int kind, int state, int frame, const SpriteBank& bank, float x, float y, int angle);
void CheckEnemyShotsAgainstPlayer(E_Shotbase* table[kEnemyShotSlots], Player& player, const StageSounds& sounds);
void CheckPlayerShotsAgainstMines(E_Shotbase* table[kEnemyShotSlots], P_Shot* shots[kPlayerShotSlots]);

// Stops the sound when it still plays, then plays it from the start.
void Replay(int sound);

}  // namespace shooter
