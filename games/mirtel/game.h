// The balloon game's rules: one frame of the title, count-down, play,
// crash and ranking screens as functions over the game's state. Every
// engine call goes through Host, so the rules run the same under the engine
// and under tests.
#pragma once

#include <vector>

#include "ranking.h"

namespace mirtel {

constexpr int kPadDown = 0x1;
constexpr int kPadLeft = 0x2;
constexpr int kPadRight = 0x4;
constexpr int kPadUp = 0x8;
constexpr int kPadShot = 0x10;

enum BalloonState { kTitle = 0, kCountDown = 1, kPlay = 2, kCrash = 3, kRankingScreen = 4 };

class Host {
public:
    virtual ~Host() = default;
    virtual int ReadPad() = 0;             // ReadPadInput(0x1001)
    virtual int RandomInt(int max) = 0;    // GetRandomInt
    virtual void DrawAt(int x, int y, int graph, int transparent) = 0;
    virtual void DrawPart(int x, int y, int srcX, int srcY, int width, int height, int graph,
                          int transparent, int turn) = 0;
};

struct Graphs {
    int background = -1;
    int block = -1;
    int balloon = -1;
    int logo = -1;
    int moji = -1;
};

struct Balloon {
    int graph;
    float x, y, vx, vy;
    bool controlled;
};

struct Block {
    float x, y;  // top-left of the lower cell
    float speed;
    int graph;
};

struct Game {
    int state = kTitle;
    int frame = 0;
    float height = 0;
    float best = 0;
    float fallSpeed = 2.5f;
    int speedSteps = 0;  // how many times the fall speed has risen
    bool newGameRequest = true;
    Graphs graphs;
    Balloon balloon{};
    std::vector<Block> blocks;
    int menuCursor = 0;
    int lastPad = 0;
    // A crash's height not yet in the ranking: it goes in on the crash
    // state's first frame, or on the way out when the game ends before it.
    bool scorePending = false;
    Ranking ranking{};
};

enum class FrameResult { kContinue, kQuit };

// Sets up the state once the pictures are loaded and the ranking is read.
void InitGame(Game& game, const Graphs& graphs);

// One frame: a pending new game, the background and the state's frame.
// kQuit means the title's last row was chosen. The caller presents the
// frame and then calls EndFrame.
FrameResult RunFrame(Game& game, Host& host);
void EndFrame(Game& game);
// Puts a crashed round's height into the ranking when the game ends before
// the crash state's first frame did (Escape or the close in the crash's
// frame); called on every way out, before the ranking is written.
void KeepPendingScore(Game& game);

// The parts, for tests.
void NewGame(Game& game, Host& host);
void MoveBalloon(Game& game, Host& host);
void PlaceBlock(Game& game, Block& block, Host& host);
void MoveBlock(Game& game, Block& block, Host& host);
bool BalloonHitsBlock(const Balloon& balloon, const Block& block);
void DrawHud(Game& game, Host& host, int best, int height);
void DrawRankingRow(Game& game, Host& host, int score, int rank, int y);
int BackgroundY(float height);
// Screen positions are kept in range before conversion.
int ToScreen(float value);

}  // namespace mirtel
