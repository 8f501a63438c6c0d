// The watermelon game's rules: the ten scenes as functions over one game
// record, called once a frame. Every engine call goes through Host, so the
// rules run the same under the engine and under tests.
#pragma once

namespace pokona {

constexpr int kPadDown = 0x1;
constexpr int kPadLeft = 0x2;
constexpr int kPadRight = 0x4;
constexpr int kPadUp = 0x8;
constexpr int kPadEnter = 0x10;
constexpr int kPadN = 0x20;
constexpr int kPadQ = 0x40;
constexpr int kPadB = 0x80;
constexpr int kPadS = 0x100;

enum Scene {
    kTitle = 0,
    kPlay = 1,
    kResults = 2,
    kFailure = 3,
    kTutorial = 4,
    kHowTo = 5,
    kGameOver = 6,
    kChallengeIntro = 7,
    kChallenge = 8,
    kOneMore = 9,
};

// The title menu's cursor positions.
constexpr int kCursorTutorial = 90;
constexpr int kCursorPlay = 280;
constexpr int kCursorQuit = 470;

// Where a text drawn at (x, y) lies: columns x .. x + width, rows
// y + top .. y + top + height.
struct TextExtent {
    int width = 0, top = 0, height = 0;
};

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

class Host {
public:
    virtual ~Host() = default;
    virtual int ReadPad() = 0;                    // ReadPadInput(0x1001)
    virtual int RandomInt(int max) = 0;           // GetRandomInt: 0..max
    virtual int ClockMs() = 0;                    // GetClockMs: 31 bits
    virtual unsigned ScreenColor(int r, int g, int b) = 0;  // MakeScreenColor
    virtual void DrawAt(int x, int y, int graph, int transparent) = 0;
    virtual void DrawRect(int x1, int y1, int x2, int y2, unsigned color, int fill) = 0;
    virtual void FontSize(int size) = 0;          // SetDefaultFontSize
    // DrawTextDefault: a CP932 text with an edge colour.
    virtual void Text(int x, int y, const char* text, unsigned color, unsigned edgeColor) = 0;
    // DrawTextPrintf with one text argument (format "%s") or one number.
    virtual void PrintText(int x, int y, unsigned color, const char* text) = 0;
    virtual void PrintNumber(int x, int y, unsigned color, const char* format, int value) = 0;
    // A CP932 text in the current default font, as the two calls above draw it.
    virtual TextExtent MeasureText(const char* text) = 0;
};

struct Graphs {
    int player = -1, melon = -1, stick = -1;
    int point1 = -1, point2 = -1, point3 = -1;
    int resultsPanel = -1, host = -1;
    int successBack = -1, successLettering = -1, failureBack = -1, failureLettering = -1;
    int beach = -1, howTo1 = -1, howTo2 = -1;
    int gameOverBack = -1, gameOverLettering = -1, hostProud = -1;
    int titleBack = -1, titleOverlay = -1, menuCursor = -1, levelUp = -1;
    int smallMelon = -1, compass = -1, clock = -1, certificate = -1, splitMelon = -1;
    // hankosmallest, hanko2small ... hanko7small, in the order they load.
    int stamps[7] = {-1, -1, -1, -1, -1, -1, -1};
};

struct GameState {
    int scene = kTitle;
    int pad = 0;
    unsigned black = 0;
    int chances = 3;
    int titleCursor = kCursorTutorial;
    int tutorialPage = 1;
    int howToPage = 1;
    int challengeLevel = 1;
    int endingPage = 1;
    int thanksX = 640;
    int playerX = 0, playerY = 0;
    int melonX = 0, melonY = 0;
    int steps = 0;
    int seconds = 0;
    // Play clock: clockStart is a GetClockMs value once clockRunning is set,
    // so a clock reading of 0 is a time like any other.
    bool clockRunning = false;
    int clockStart = 0;
    int pausedMs = 0;
    bool failClockRunning = false;
    int failClockStart = 0;
    int frameCount = 0;
    int hintPick = 0, hintMode = 0;
    int challengeHintPick = 0, challengeHintMode = 0, riddleIndex = 0;
    int hintX = 505, hintY = 10;
    int hintR = 255, hintG = 255, hintB = 255;
    int driftDir = 0;
    int practice = 0;
    int challengeUnlocked = 0;
    int challengeClears = 0;
    // Score of the last play frame.
    int clearBonus = 0, timeBonus = 0, stepBonus = 0, retryPenalty = 0, special = 0, total = 0;
    int shownTotal = 0;
    int resultStep = 0;
    int stepDone = 0;
    int successSlideY = 0, failSlideY = 0, gameOverSlideY = 0;
    // Tutorial.
    int hudShown = 0, objectsShown = 0, dialogueShown = 0, gridShown = 0;
    int pointX1 = 0, pointX2 = 0, pointX3 = 0;
    char rankTitle[256] = {};
    char line1[256] = {}, line2[256] = {}, line3[256] = {};
    // Key latches: 1 when the key was up, so the next press counts.
    unsigned char titleLatch = 0, playMoveLatch = 1, challengeMoveLatch = 1, tutorialLatch = 0, howToLatch = 0,
                  resultsLatch = 0, endingLatch = 0;
    unsigned char challengeRechoice = 1;
    Graphs graphs;
};

enum class FrameResult { kContinue, kQuit };

void InitGame(GameState& game, const Graphs& graphs, Host& host);

// One frame after the pad was read into game.pad: the scenes in ascending
// order, so a switch to a higher scene runs it in the same frame. kQuit when
// Enter was pressed on the title's quit row (the cursor there before the
// frame's move).
FrameResult RunScenes(GameState& game, Host& host);

// The parts, for tests.
void TitleDraw(GameState& g, Host& host);
void TitleInput(GameState& g, Host& host);
void ResetRound(GameState& g, Host& host);
void PlayUpdate(GameState& g, Host& host);
void PlayDraw(GameState& g, Host& host);
void ResultsScene(GameState& g, Host& host);
void FailureScene(GameState& g, Host& host);
void TutorialScene(GameState& g, Host& host);
void HowToScene(GameState& g, Host& host);
void ChallengeIntroDraw(GameState& g, Host& host);
void ChallengeUpdate(GameState& g, Host& host);
void ChallengeDraw(GameState& g, Host& host);
void OneMoreScene(GameState& g, Host& host);
void GameOverScene(GameState& g, Host& host);

// Milliseconds from start to now on the 31-bit clock, across a wrap.
int ElapsedMs(int start, int now);
// The score of the play frame from the position, time, steps and chances.
void ComputeScore(GameState& g);
bool InStrikeRange(const GameState& g);

// Riddle hints of the challenge: the text for a direction at riddle index m
// (UTF-8), with its x offset; null when the index shows nothing there.
enum class HintDirection { kRight, kLeft, kForward, kBack, kAligned };
const char* RiddleText(int m, HintDirection direction, int* offset);
// The fixed challenge hints 0-13 (UTF-8) and their x offsets.
const char* FixedChallengeHint(int pick, int* offset);
// The places (hintX, hintY) from which every text the challenge hint can
// draw until its next choice lies whole on the screen: the fixed hint, or
// the riddles of its index on its axis, with the aligned one in mode 1 and
// the other axis in mode 2 (which turns to it whenever the player is
// aligned). The whole screen when it draws nothing; a text wider or taller
// than the screen keeps its left or top edge on it.
struct HintRange {
    int xMin, xMax, yMin, yMax;
};
HintRange ChallengeHintRange(const GameState& g, Host& host);
// Whether every text the challenge hint can draw until its next choice keeps
// clear of the counters in the top left corner with the hint at (x, y).
bool ChallengeHintClearOfCounters(const GameState& g, Host& host, int x, int y);
// The drift of a challenge hint: speed for the level, step for the direction.
int DriftSpeed(int level);
void DriftStep(int direction, int speed, int* dx, int* dy);
// The stamp of the ending for a number of clears (index into Graphs::stamps).
int StampIndex(int clears);

}  // namespace pokona
