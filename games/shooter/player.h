// The player's side of a stage: the actor base, the Crystal that anchors the
// player, the player with its gauges, cut-in, shots and bombs, the player
// shot, the bomb and the sprite banks that draw shots of one kind.
#pragma once

#include "host.h"

namespace shooter {

// States shared by the actors, bosses and shots.
enum ActorState {
    kActive = 0,
    kWaiting = 1,
    kMovingUp = 2,
    kMovingDown = 3,
    kEntering = 4,
    kCutIn = 5,
    kDying = 6,
    kFinished = 7,
    kBurst = 8,
};

constexpr int kPlayerShotSlots = 50;
constexpr int kEnemyShotSlots = 200;

class Cbase {
public:
    virtual ~Cbase() = default;
    virtual void Draw() {}
    virtual void Move() {}
    virtual int GetState() { return baseState; }
    virtual void Release() {}

    int baseState = kFinished;
};

// A texture and the one sprite that draws every object of a kind.
struct SpriteBank {
    CTexture* texture = nullptr;
    CSprite2D* sprite = nullptr;

    // Loads the picture and makes its sprite; false when the picture failed.
    bool Load(const char* path);
    // The sprite, then the texture.
    void Release();
};

// Loads a picture and makes its sprite, both null-safe.
void LoadPicture(const char* path, CTexture*& texture, CSprite2D*& sprite);
void ReleasePicture(CTexture*& texture, CSprite2D*& sprite);

class Crystal : public Cbase {
public:
    Crystal();
    ~Crystal() override;
    void Draw() override;
    void Release() override;

    CTexture* texture = nullptr;
    CSprite2D* sprite = nullptr;
    float x = 240.0f, y = 240.0f;
};

class P_Shot : public Cbase {
public:
    P_Shot(float x, float y, int angle) : x(x), y(y), angle(angle) {}
    void Move() override;
    int GetState() override { return state; }

    int state = kActive;
    int count = 0;
    float x, y;
    float radius = 6.0f;
    int angle;
};

class PBom : public Cbase {
public:
    PBom(float x, float y) : x(x), y(y) {}
    void Move() override;
    int GetState() override { return state; }

    int state = kActive;
    int count = 0;
    int angle = 0;
    float x, y;
    float radius = 100.0f;
};

class Player : public Cbase {
public:
    Player();
    ~Player() override;
    void Draw() override;
    int GetState() override { return state; }
    void Release() override;

    // One frame of movement around the Crystal at (cx, cy).
    void Steer(float cx, float cy);
    // A three-way volley into the first free slots while Z is held.
    void Shoot(P_Shot* table[kPlayerShotSlots]);
    // A bomb at the Crystal on an X push, when one may be made.
    void TryBomb(const Crystal& crystal, PBom*& bomb);
    void DrawCutIn();

    enum Picture { kPicture, kCutInPicture, kGauge, kMeter, kBombIcon, kPictureCount };
    CTexture* textures[kPictureCount] = {};
    CSprite2D* sprites[kPictureCount] = {};
    float vx = 0, vy = 0;
    float pullX = 0, pullY = 0;
    int angle = 0;
    int count = 0;
    int cutInAlpha = 0;
    int cutInTimer = 110;
    int cutInX = -320;
    int state = kWaiting;
    int bombs = 3;
    int bombCooldown = 0;
    float x = 240, y = 240;
    float radius = 8.0f;
    int life = 20;
    int shotCooldown = 0;
};

void DrawPlayerShot(const SpriteBank& bank, float x, float y, int angle);
void DrawBomb(const PBom* bomb, const SpriteBank& bank);

class E_Shotbase;
void CheckBombAgainstEnemyShots(E_Shotbase* table[kEnemyShotSlots], const PBom& bomb);

}  // namespace shooter
