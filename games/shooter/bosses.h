// The four bosses: one implementation, parameterised by each boss's
// pictures, title, movement and firing pattern.
#pragma once

#include "enemy_shots.h"
#include "player.h"

namespace shooter {

enum class BossPattern { kEnemy1, kBom, kAxe, kPal };
enum class BossSteering { kRandom, kTowardsPlayer };

// One constant record per boss, read through Enemybase::config. gaugeTop is the y of the life
// gauge, speed the pixels a move covers per frame, wait the act timer of a rest, and cutInEndTimer
// the cut-in length set after each cut-in ends.
struct BossConfig {
    const char* picture;
    const char* cutIn;
    const char* secondCutIn;  // null: one phase
    const char* gauge;
    const char* meter;
    const char* title;
    float gaugeTop;
    bool animated;
    BossSteering steering;
    float speed;
    int moveMin, moveMax;  // act timer of a move (equal: fixed)
    int wait;
    int cutInEndTimer;
    BossPattern pattern;
};

class Enemybase : public Cbase {
public:
    ~Enemybase() override;
    void Draw() override;
    int GetState() override { return state; }
    void Release() override;

    virtual void Act(float playerY);
    virtual void Shoot(E_Shotbase* table[kEnemyShotSlots], float playerX, float playerY);
    virtual void DrawCutIn();

    bool HasPhases() const { return config.secondCutIn != nullptr; }

    enum Picture { kPicture, kCutInPicture, kSecondCutIn, kGauge, kMeter, kPictureCount };
    // A reference, so the config must outlive the boss; the four subclasses pass file-level
    // constants.
    const BossConfig& config;
    float x = 560, y = 240;
    float radius = 12.0f;
    // Starts at 1 and is filled to 100 while entering; each hit by a player shot takes 2.
    int life = 1;
    CTexture* textures[kPictureCount] = {};
    CSprite2D* sprites[kPictureCount] = {};
    CFont* font = nullptr;
    int count = 0;
    int cutInTimer = 110;
    int cutInAlpha = 0;
    // Counts down the current move or rest; the end of each cut-in sets it to 0, so its first
    // value decides nothing.
    int actTimer = 120;
    int shotCounter = 0;
    // -1 while no slash volley is due; a positive value counts down to the volley (see ShootPal).
    int slashTimer = -1;
    // Drawn from cutInX - 320, so 960 puts the picture just off the right edge.
    int cutInX = 960;
    int state = kEntering;
    // 0 before the first cut-in; a two-phase boss goes to 1 after it and to 2 after the second,
    // while a one-phase boss stays at 0.
    int phase = 0;

protected:
    explicit Enemybase(const BossConfig& config);

private:
    void ShootEnemy1(E_Shotbase* table[]);
    void ShootBom(E_Shotbase* table[], float playerX, float playerY);
    void ShootAxe(E_Shotbase* table[]);
    void ShootPal(E_Shotbase* table[]);
};

class Enemy1 : public Enemybase {
public:
    Enemy1();
};
class Enemy_Bom : public Enemybase {
public:
    Enemy_Bom();
};
class Enemy_Axe : public Enemybase {
public:
    Enemy_Axe();
};
class Enemy_Pal : public Enemybase {
public:
    Enemy_Pal();
};

void CheckPlayerShotsAgainstBoss(Enemybase& boss, int hitSound, P_Shot* table[kPlayerShotSlots]);

// The first empty slot at or after `from`, or -1.
int FreeSlot(E_Shotbase* table[kEnemyShotSlots], int from = 0);

}  // namespace shooter
