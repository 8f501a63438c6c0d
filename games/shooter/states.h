// The game's states and the loop that runs one of them per frame: the title
// menu, a boss stage (one class for all four), the clear and game-over
// screens.
#pragma once

#include "bosses.h"
#include "enemy_shots.h"
#include "player.h"

namespace shooter {

class RootState {
public:
    virtual ~RootState() = default;
    // This state to stay, another new state to change to, null to end.
    virtual RootState* Update() = 0;
    virtual void Draw() = 0;
    virtual void Release() = 0;
};

struct StateHolder {
    RootState* current = nullptr;
    RootState* next = nullptr;
};

// The holder while the game runs; null before and after.
StateHolder*& CurrentHolder();

class TitleState : public RootState {
public:
    TitleState();
    ~TitleState() override;
    RootState* Update() override;
    void Draw() override;
    void Release() override;

    CTexture* background = nullptr;
    CTexture* menu = nullptr;
    int cursorSound = -1;
    int cursor = 0;
    int decideTimer = 0;
    RootState* next = nullptr;
};

class Stage1State : public RootState {
public:
    explicit Stage1State(int stage);
    ~Stage1State() override;
    RootState* Update() override;
    void Draw() override;
    void Release() override;

    RootState* next = nullptr;
    CTexture* background = nullptr;
    int music = -1;
    int stage;
    Crystal* crystal = nullptr;
    Player* player = nullptr;
    Enemybase* boss = nullptr;
    SpriteBank playerShotBank, bombBank, enemyShotBank;
    StageSounds stageSounds;
    int HitSound = -1;  // the boss-hit sound, "Sound/shoot23_a.wav"
    P_Shot* playerShots[kPlayerShotSlots] = {};
    PBom* bomb = nullptr;
    E_Shotbase* enemyShots[kEnemyShotSlots] = {};
};

// The clear and game-over screens share everything but their constructors.
class EndScreenState : public RootState {
public:
    ~EndScreenState() override;
    RootState* Update() override;
    void Draw() override;
    void Release() override;

    CTexture* picture = nullptr;
    RootState* next = nullptr;
};

class GameClearState : public EndScreenState {
public:
    explicit GameClearState(int stage);
};

class GameoverState : public EndScreenState {
public:
    GameoverState();
};

// Makes the holder with the title as its state.
void CreateStateHolder();
// Draws and updates the current state once per frame until a state returns
// null or the engine ends the frames.
void RunStateLoop(StateHolder& holder);

}  // namespace shooter
