// Title, stage, clear and game-over states, and the state loop.
#include "states.h"

#include "orvi/core/random.h"
#include "platform/cp932.h"

namespace shooter {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Used as both destination and source, so a 640 by 480 picture is drawn one to one over the whole
// screen.
constexpr RectF kFullScreen = {0, 0, 640, 480};

struct StageEntry {
    const char* title;
    const char* music;
    int volume;
    const char* clearPicture;
    const char* shotBank;
};

// Stage numbers 2-5, as the title's menu values.
const StageEntry kStages[4] = {
    {"STAGE 1", "Sound/jam.mid", 60, "Graph/Clear_1.png", "Graph/teki1balet.PNG"},
    {"STAGE 2", "Sound/selfish-g.mid", 60, "Graph/Clear_Bom.png", "Graph/Bombalet.PNG"},
    {"STAGE 3", "Sound/thsh.mid", 60, "Graph/Clear_Axe.png", "Graph/Axebalet.PNG"},
    {"STAGE 4", "Sound/kikai.mid", 65, "Graph/Clear_Pal.png", "Graph/Palbalet.PNG"},
};

// Stage 2 maps to kStages[0] and stage 5 to kStages[3]; any other number gives null, which each
// caller checks.
const StageEntry* FindStage(int stage) { return stage >= 2 && stage <= 5 ? &kStages[stage - 2] : nullptr; }

// Clear, scene, the state's content, present.
template <typename Content>
void DrawFrame(uint32_t clearColor, Content content) {
    // The frame is shown even when the scene does not start; it then holds only the clear colour.
    Host& host = GetHost();
    host.ClearTarget(clearColor);
    if (host.StartScene()) {
        content();
        host.FinishScene();
    }
    host.ShowFrame();
}

// A finished object is freed and its slot set to null so the slot can be filled again; every other
// object moves one step, and a finished one is never moved again.
template <typename T, int N>
void DeleteFinished(T* (&table)[N]) {
    for (T*& shot : table) {
        if (!shot) continue;
        if (shot->GetState() == kFinished) {
            delete shot;
            shot = nullptr;
        } else {
            shot->Move();
        }
    }
}

// Empty slots hold null, and deleting null does nothing, so every slot can be deleted without a
// check.
template <typename T, int N>
void DeleteAll(T* (&table)[N]) {
    for (T*& shot : table) {
        delete shot;
        shot = nullptr;
    }
}

StateHolder* g_holder = nullptr;

}  // namespace

// A reference, so UserMain can set the holder back to null after deleting it.
StateHolder*& CurrentHolder() { return g_holder; }

// ---------------------------------------------------------------------------

TitleState::TitleState() {
    // Each failed load is only traced; the title is built either way.
    Host& host = GetHost();
    host.Trace(SJIS("タイトルスタート"));
    background = host.LoadTexture("Graph/Titleback.png");
    if (!background) host.Trace(SJIS("背景読み込み失敗"));
    menu = host.LoadTexture("Graph/select.png");
    if (!menu) host.Trace(SJIS("コマンド読み込み失敗"));
    cursorSound = host.LoadSound("Sound/CURSOR03.WAV");
    // Without its sound the menu still starts on its first item.
    if (cursorSound == -1) host.Trace(SJIS("音声読み込み失敗"));
    else host.SetSoundVolume(cursorSound, 65);
    next = this;
}

TitleState::~TitleState() { Release(); }

RootState* TitleState::Update() {
    Host& host = GetHost();
    next = this;
    // While decideTimer is zero the menu takes input; pressing shoot starts a 60-frame countdown.
    // Up and down are still read in the frame shoot is pressed, so a move in that frame changes
    // the item chosen.
    if (decideTimer == 0) {
        if (host.CheckPad(kPadPush, kButtonShoot)) {
            host.PlaySound(cursorSound);
            decideTimer = 60;
        }
        const bool up = host.CheckPad(kPadPush, kButtonUp);
        const bool down = host.CheckPad(kPadPush, kButtonDown);
        // Items 0 and 1 are the first menu and items 2 to 5 the stage menu, each wrapping on its
        // own: up from 0 gives 1, down from 5 gives 2.
        if (cursor <= 1) {
            if (up) --cursor;
            if (down) ++cursor;
            if (cursor < 0) cursor = 1;
            if (cursor > 1) cursor = 0;
        } else {
            if (up) --cursor;
            if (down) ++cursor;
            if (cursor < 2) cursor = 5;
            if (cursor > 5) cursor = 2;
            // Read after the move, so bomb always lands on item 0 whatever up or down did.
            if (host.CheckPad(kPadPush, kButtonBomb)) cursor = 0;
        }
    } else if (--decideTimer == 0) {
        if (cursor == 0) cursor = 2;
        else if (cursor == 1) next = nullptr;
        else next = new Stage1State(cursor);
    }
    return next;
}

void TitleState::Draw() {
    DrawFrame(0xFF000000u, [this] {
        Host& host = GetHost();
        host.DrawTexture(background, kFullScreen, kFullScreen, kWhite);
        // During the countdown the item is drawn only when decideTimer is a multiple of 3, so it
        // blinks; at zero it is drawn every frame.
        if (decideTimer % 3 == 0) {
            // Cells are 256 by 64 in two columns: cursor 3 gives cellX 256 and cellY 64.
            const float cellX = (cursor % 2) * 256.0f;
            const float cellY = (cursor / 2) * 64.0f;
            host.DrawTexture(menu, {192, 300, 256, 64}, {cellX, cellY, 256, 64}, kWhite);
        }
    });
}

void TitleState::Release() {
    Host& host = GetHost();
    if (background) host.ReleaseTexture(background);
    if (menu) host.ReleaseTexture(menu);
    // Nulled so the destructor's call after an earlier Release frees nothing twice.
    background = menu = nullptr;
    if (cursorSound != -1) host.ReleaseSound(cursorSound);
    cursorSound = -1;
}

// ---------------------------------------------------------------------------

Stage1State::Stage1State(int stageNumber) : stage(stageNumber) {
    Host& host = GetHost();
    host.Trace(SJIS("ゲームスタート"));
    crystal = new Crystal();
    player = new Player();
    if (!playerShotBank.Load("Graph/Aloebalet.PNG")) host.Trace(SJIS("自機弾画像読み込み失敗"));
    if (!bombBank.Load("Graph/Aloe_Barier.PNG")) host.Trace(SJIS("ボム画像読み込み失敗"));
    // Null for a stage outside 2 to 5; the stage then has no boss, music or enemy shot images.
    const StageEntry* entry = FindStage(stage);
    if (!entry) host.Trace(SJIS("敵弾画像読み込み失敗"));
    if (!entry || !enemyShotBank.Load(entry->shotBank)) host.Trace(SJIS("敵弾画像読み込み失敗"));
    stageSounds.Load();
    HitSound = host.LoadSound("Sound/shoot23_a.wav");
    host.SetSoundVolume(HitSound, 55);
    switch (stage) {
        case 2: boss = new Enemy1(); break;
        case 3: boss = new Enemy_Bom(); break;
        case 4: boss = new Enemy_Axe(); break;
        case 5: boss = new Enemy_Pal(); break;
        default: host.Trace(SJIS("敵生成失敗")); break;
    }
    if (entry) {
        music = host.LoadMusic(entry->music);
        if (music == -1) host.Trace(SJIS("BGM読み込み失敗"));
        host.SetMusicVolume(music, entry->volume);
    }
    background = host.LoadTexture("Graph/BackSky2.PNG");
    if (!background) host.Trace(SJIS("背景読み込み失敗"));
    // Each stage start reseeds the random numbers from the process time in milliseconds.
    OrviRandom::Seed(host.ProcessMilliseconds());
    host.PlayMusic(music, 10);
    next = this;
}

Stage1State::~Stage1State() {
    // Music is stopped before Release frees it.
    GetHost().StopMusic(music);
    Release();
}

RootState* Stage1State::Update() {
    next = this;
    // A stage without a boss (a number the title never makes) only waits.
    if (!boss) return next;
    // During the boss's cut-in nothing moves or shoots; only the end checks and the hit tests
    // below run.
    if (boss->GetState() != kCutIn) {
        if (player->GetState() == kActive) player->Steer(crystal->x, crystal->y);
        boss->Act(player->y);
        DeleteFinished(playerShots);
        if (bomb) {
            bomb->Move();
            if (bomb->GetState() == kFinished) {
                delete bomb;
                bomb = nullptr;
            }
        }
        DeleteFinished(enemyShots);
        // The cooldown counts down one per frame, and the player shoots once it is zero or below
        // and the player is active.
        if (player->shotCooldown > 0) --player->shotCooldown;
        if (player->shotCooldown <= 0 && player->GetState() == kActive) player->Shoot(playerShots);
        player->TryBomb(*crystal, bomb);
        boss->Shoot(enemyShots, player->x, player->y);
    }
    // One next state, even when the player and the boss end in one frame:
    // the clear screen wins.
    if (boss->GetState() == kFinished) next = new GameClearState(stage);
    else if (player->GetState() == kFinished) next = new GameoverState();

    // The hit tests run after the next state is chosen, so a hit in this frame can end the stage
    // only on the next update.
    CheckEnemyShotsAgainstPlayer(enemyShots, *player, stageSounds);
    if (bomb) CheckBombAgainstEnemyShots(enemyShots, *bomb);
    // The boss cannot be null here, since a stage without one returned above.
    CheckPlayerShotsAgainstBoss(*boss, HitSound, playerShots);
    CheckPlayerShotsAgainstMines(enemyShots, playerShots);
    return next;
}

void Stage1State::Draw() {
    DrawFrame(0xFF000000u, [this] {
        GetHost().DrawTexture(background, kFullScreen, kFullScreen, kWhite);
        crystal->Draw();
        // Positions are cut to whole pixels towards zero: x 12.7 draws at 12 and -0.5 at 0.
        for (P_Shot* shot : playerShots)
            if (shot && shot->GetState() != kFinished)
                DrawPlayerShot(playerShotBank, static_cast<float>(static_cast<int>(shot->x)),
                               static_cast<float>(static_cast<int>(shot->y)), shot->angle);
        DrawBomb(bomb, bombBank);
        for (E_Shotbase* shot : enemyShots)
            if (shot && shot->GetState() != kFinished)
                DrawEnemyShot(shot->GetKind(), shot->GetState(), shot->GetFrame(), enemyShotBank,
                              static_cast<float>(static_cast<int>(shot->x)),
                              static_cast<float>(static_cast<int>(shot->y)), shot->GetAngle());
        player->Draw();
        if (boss) {
            boss->Draw();
            if (boss->GetState() == kCutIn) {
                boss->DrawCutIn();
                // Drawing moves the waiting player to the cut-in state while the boss's cut-in
                // shows, so the player's cut-in then draws in the same frame.
                if (player->state == kWaiting) player->state = kCutIn;
            }
        }
        if (player->state == kCutIn) player->DrawCutIn();
    });
}

void Stage1State::Release() {
    Host& host = GetHost();
    if (background) host.ReleaseTexture(background);
    background = nullptr;
    if (music != -1) host.ReleaseMusic(music);
    music = -1;
    // Every pointer is nulled after its delete, so Release may run again from the destructor.
    delete crystal;
    delete player;
    delete boss;
    crystal = nullptr;
    player = nullptr;
    boss = nullptr;
    playerShotBank.Release();
    bombBank.Release();
    enemyShotBank.Release();
    stageSounds.Release();
    if (HitSound != -1) host.ReleaseSound(HitSound);
    HitSound = -1;
    // The shot tables and the bomb are emptied after the banks that draw them are released.
    DeleteAll(playerShots);
    delete bomb;
    bomb = nullptr;
    DeleteAll(enemyShots);
}

// ---------------------------------------------------------------------------

GameClearState::GameClearState(int stage) {
    const StageEntry* entry = FindStage(stage);
    // For an unknown stage the picture stays null and the failure is traced.
    if (entry) picture = GetHost().LoadTexture(entry->clearPicture);
    if (!picture) GetHost().Trace(SJIS("背景読み込み失敗"));
    next = this;
}

GameoverState::GameoverState() {
    Host& host = GetHost();
    host.Trace(SJIS("ゲームオーバー"));
    picture = host.LoadTexture("Graph/gameover.png");
    if (!picture) host.Trace(SJIS("背景読み込み失敗"));
    next = this;
}

EndScreenState::~EndScreenState() { Release(); }

RootState* EndScreenState::Update() {
    // Shoot goes to a new title; the loop deletes this screen when it swaps states.
    next = GetHost().CheckPad(kPadPush, kButtonShoot) ? static_cast<RootState*>(new TitleState()) : this;
    return next;
}

void EndScreenState::Draw() {
    DrawFrame(0xFFFFFFFFu, [this] { GetHost().DrawTexture(picture, kFullScreen, kFullScreen, kWhite); });
}

void EndScreenState::Release() {
    if (picture) GetHost().ReleaseTexture(picture);
    picture = nullptr;
}

// ---------------------------------------------------------------------------

void CreateStateHolder() {
    if (g_holder) GetHost().RequestExit();
    g_holder = new StateHolder();
    // next starts equal to current, so the loop's first check deletes nothing.
    g_holder->current = new TitleState();
    g_holder->next = g_holder->current;
}

void RunStateLoop(StateHolder& holder) {
    while (GetHost().AdvanceFrame()) {
        if (holder.current) {
            // Draw runs before Update, so each frame shows the state as it was before this frame's
            // update.
            holder.current->Draw();
            if (holder.current) holder.next = holder.current->Update();
        }
        // A changed state is swapped in after the frame: the old one is deleted, its destructor
        // releasing its resources, and the new one draws on the next frame. A null from Update
        // makes current null, which ends the loop.
        if (holder.next != holder.current) {
            delete holder.current;
            holder.current = holder.next;
        }
        if (!holder.current) break;
    }
}

}  // namespace shooter
