// The balloon game's frame: states, balloon physics, falling blocks, HUD
// and the ranking pages.
#include "game.h"

#include <algorithm>
#include <climits>

namespace mirtel {

namespace {

// Cell offsets in the moji graph's top row, where digit d sits at 16 * d: the blank follows the
// ten digits at 160 and the unit cell at 176.
constexpr int kDigitBlank = 160;
constexpr int kDigitUnit = 176;

// The whole metres of a height, held inside int: a ranking may hold the
// largest int, whose float is already one beyond it.
int WholeMetres(float value) {
    // NaN is the only value unequal to itself and counts as 0; values at or past 2^31 either way
    // are clamped before the cast.
    if (value != value) return 0;
    if (value >= 2147483648.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

void DrawStrip(Game& game, Host& host, int x, int y, int stripY) {
    host.DrawPart(x, y, 0, stripY, 256, 16, game.graphs.moji, 1, 0);
}

void DrawCell(Game& game, Host& host, int x, int y, int cellX) {
    host.DrawPart(x, y, cellX, 0, 16, 16, game.graphs.moji, 1, 0);
}

// Six cells from rightX leftwards, ones first; leading zeros blank.
void DrawNumber(Game& game, Host& host, int value, int rightX, int y) {
    // Example: 305 at rightX 600 draws 5 at 600, 0 at 584, 3 at 568, then three blanks; the inner
    // 0 shows because value is still 30. Zero or negative gives six blanks.
    for (int i = 0; i < 6; ++i) {
        DrawCell(game, host, rightX - 16 * i, y, value > 0 ? 16 * (value % 10) : kDigitBlank);
        value /= 10;
    }
}

void AddBlock(Game& game, Host& host) {
    game.blocks.push_back(Block{0, 0, 0, game.graphs.block});
    PlaceBlock(game, game.blocks.back(), host);
}

void DrawBalloon(Game& game, Host& host) {
    const Balloon& b = game.balloon;
    if (game.state == kCrash)
        host.DrawPart(ToScreen(b.x), ToScreen(b.y), 0, 24, 32, 8, b.graph, 1, 0);
    else
        host.DrawAt(ToScreen(b.x), ToScreen(b.y), b.graph, 1);
}

void DrawBlock(const Block& block, Host& host) {
    const int x = ToScreen(block.x);
    const int y = ToScreen(block.y);
    host.DrawPart(x, y, 0, 0, 32, 32, block.graph, 1, 0);
    host.DrawPart(x, y - 32, 32, 0, 32, 32, block.graph, 1, 0);
}

void MoveAndDraw(Game& game, Host& host) {
    // The balloon moves before the blocks, so each block's hit test sees this frame's position; a
    // hit can switch the state to crash partway through the loop.
    MoveBalloon(game, host);
    DrawBalloon(game, host);
    for (size_t i = 0; i < game.blocks.size(); ++i) {
        MoveBlock(game, game.blocks[i], host);
        DrawBlock(game.blocks[i], host);
    }
    DrawHud(game, host, WholeMetres(game.best), WholeMetres(game.height));
}

int Pushed(Game& game, Host& host) {
    const int bits = host.ReadPad();
    // Only bits newly down count: last 0x11 and now 0x13 give 0x02. The title and crash screens
    // share lastPad.
    const int pushed = bits & ~game.lastPad;
    game.lastPad = bits;
    return pushed;
}

FrameResult TitleFrame(Game& game, Host& host) {
    const int f = game.frame;
    // The logo slides in from y -220 at frame 0 to 16 at frame 59, then stays at 20; the menu and
    // input start at frame 61.
    host.DrawAt(64, f < 60 ? 4 * f - 220 : 20, game.graphs.logo, 1);
    if (f < 61) return FrameResult::kContinue;
    for (int r = 0; r < 4; ++r) host.DrawPart(270, 220 + 40 * r, 0, 32 + 16 * r, 256, 16, game.graphs.moji, 1, 0);
    host.DrawPart(232, 212 + 40 * game.menuCursor, 0, 0, 32, 32, game.graphs.balloon, 1, 0);
    const int pushed = Pushed(game, host);
    if (pushed & kPadShot) {
        // Entry 1 can never be chosen, since the cursor moves jump over it; opening the ranking
        // also clears its page, cursor and pad pair.
        switch (game.menuCursor) {
        case 0:
            game.state = kCountDown;
            game.frame = 0;
            break;
        case 2:
            game.state = kRankingScreen;
            game.frame = 0;
            game.ranking.page = 0;
            game.ranking.cursor = 0;
            game.ranking.pad = 0;
            game.ranking.previousPad = 0;
            break;
        case 3:
            return FrameResult::kQuit;
        default:
            break;
        }
    } else if (pushed & kPadUp) {
        // Up from 0 wraps to 3 and up from 2 jumps to 0; down from 0 jumps to 2 and down from 3
        // wraps to 0.
        --game.menuCursor;
        if (game.menuCursor == -1) game.menuCursor = 3;
        if (game.menuCursor == 1) game.menuCursor = 0;
    } else if (pushed & kPadDown) {
        ++game.menuCursor;
        if (game.menuCursor == 4) game.menuCursor = 0;
        if (game.menuCursor == 1) game.menuCursor = 2;
    }
    return FrameResult::kContinue;
}

void CountDownFrame(Game& game, Host& host) {
    const int f = game.frame;
    if (f < 1) return;
    if (f % 50 == 0) AddBlock(game, host);
    MoveAndDraw(game, host);
    // The digit 3 - f/30 shows 3 for frames 1 to 29, 2 for 30 to 59 and 1 for 60 to 89.
    DrawCell(game, host, 312, 240, 16 * (3 - f / 30));
    if (f == 89) {
        game.state = kPlay;
        game.frame = 0;
        game.balloon.controlled = !game.balloon.controlled;
    }
}

void PlayFrame(Game& game, Host& host) {
    const int f = game.frame;
    // Each frame climbs 0.15 of the fall speed: 0.375 metres at the starting 2.5.
    game.height += game.fallSpeed * 0.15f;
    const int n = static_cast<int>(game.blocks.size());
    // Below 6 blocks one is added every 50 frames; after frame 300 one more per 1500 metres: at
    // 3000 metres, 6 blocks become 7, then 8, one per frame.
    if ((f % 50 == 0 && n < 6) || (f > 300 && WholeMetres(game.height) / 1500 > n - 6)) AddBlock(game, host);
    // Counted in whole steps: a float quotient of the speed can fall just
    // short of a whole number and raise the speed twice.
    if (game.speedSteps < WholeMetres(game.height) / 100) {
        game.fallSpeed += 0.04f;
        ++game.speedSteps;
    }
    MoveAndDraw(game, host);
    // The state frame as it stands now: a crash in this frame set it to 0.
    if (game.frame > 0 && game.frame < 120) DrawStrip(game, host, 240, 240, 128);
}

void CrashFrame(Game& game, Host& host) {
    const int f = game.frame;
    MoveAndDraw(game, host);
    DrawStrip(game, host, 250, 250, 96);
    // The record strip blinks 10 frames out of 20; best itself is raised only on leaving.
    if (game.height > game.best && f % 20 >= 10) DrawStrip(game, host, 258, 274, 16);
    if (f > 60) {
        if (Pushed(game, host) & kPadShot) {
            game.newGameRequest = true;
            game.state = kTitle;
            game.frame = 0;
            game.best = std::max(game.best, game.height);
        }
    } else if (f == 1) {
        // The score goes in once, at frame 1, and the cleared flag keeps KeepPendingScore from
        // adding it again.
        InsertScore(WholeMetres(game.height), game.ranking);
        game.scorePending = false;
    }
}

void DrawRanking(Game& game, Host& host) {
    Ranking& r = game.ranking;
    r.previousPad = r.pad;
    r.pad = host.ReadPad();
    const int pushed = r.pad & ~r.previousPad;
    if (r.page == 0) {
        DrawStrip(game, host, 272, 30, 64);
        DrawStrip(game, host, 90, 100, 16);
        DrawStrip(game, host, 90, 380, 80);
        host.DrawPart(50, 92 + 40 * r.cursor, 0, 0, 32, 32, r.cursorGraph, 1, 0);
        // Shots are ignored until frame 2, while a shot held since the title would still read as
        // new against the cleared pad.
        if ((pushed & kPadShot) && game.frame > 1) {
            if (r.cursor == 0) {
                r.page = 1;
            } else if (r.cursor == 7) {
                game.state = kTitle;
                game.frame = 0;
            }
        } else if (pushed & kPadUp) {
            // Page 0's cursor only takes 0 and 7, drawn at y 92 and 372: every step from one lands
            // on the other.
            --r.cursor;
            if (r.cursor == -1) r.cursor = 7;
            if (r.cursor == 6) r.cursor = 0;
        } else if (pushed & kPadDown) {
            ++r.cursor;
            if (r.cursor == 1) r.cursor = 7;
            if (r.cursor == 8) r.cursor = 0;
        }
    } else {
        DrawStrip(game, host, 256, 30, 16);
        for (int i = 0; i < kRankingSize; ++i) DrawRankingRow(game, host, r.scores[i], i + 1, 70 + 32 * i);
        DrawStrip(game, host, 90, 416, 80);
        host.DrawPart(50, 408, 0, 0, 32, 32, r.cursorGraph, 1, 0);
        if ((pushed & kPadShot) && game.frame > 1) r.page = 0;
    }
}

}  // namespace

int ToScreen(float value) {
    // Clamping to plus or minus 1e9 keeps the cast in int range for huge or infinite positions.
    return static_cast<int>(std::clamp(value, -1.0e9f, 1.0e9f));
}

int BackgroundY(float height) {
    // Height 0 puts the background at -1520, 5000 at -760, and 10000 or more at 0.
    const float t = height > 10000 ? 0.0f : (10000 - height) / 10000;
    return ToScreen(-1520 * t);
}

void InitGame(Game& game, const Graphs& graphs) {
    game.graphs = graphs;
    game.state = kTitle;
    game.frame = 0;
    game.height = 0;
    game.fallSpeed = 2.5f;
    game.speedSteps = 0;
    game.newGameRequest = true;
    game.balloon = Balloon{graphs.balloon, 304, 408, 0, 0, false};
    game.blocks.clear();
    game.menuCursor = 0;
    game.lastPad = 0;
    game.ranking.cursorGraph = graphs.balloon;
    // best starts from the top ranking score, and newGameRequest makes the first RunFrame call
    // NewGame.
    game.best = static_cast<float>(game.ranking.scores[0]);
}

// Resets the play state with one fresh block but keeps best, the ranking, the menu cursor and
// lastPad.
void NewGame(Game& game, Host& host) {
    game.height = 0;
    game.fallSpeed = 2.5f;
    game.speedSteps = 0;
    game.blocks.clear();
    AddBlock(game, host);
    game.newGameRequest = false;
    game.state = kTitle;
    game.frame = 0;
    game.balloon.controlled = false;
    game.balloon.x = 304;
    game.balloon.y = 408;
    game.balloon.vx = 0;
    game.balloon.vy = 0;
}

FrameResult RunFrame(Game& game, Host& host) {
    if (game.newGameRequest) NewGame(game, host);
    host.DrawAt(0, BackgroundY(game.height), game.graphs.background, 0);
    switch (game.state) {
    case kTitle:
        return TitleFrame(game, host);
    case kCountDown:
        CountDownFrame(game, host);
        break;
    case kPlay:
        PlayFrame(game, host);
        break;
    case kCrash:
        CrashFrame(game, host);
        break;
    case kRankingScreen:
        DrawRanking(game, host);
        break;
    default:
        break;
    }
    return FrameResult::kContinue;
}

void EndFrame(Game& game) { ++game.frame; }

void KeepPendingScore(Game& game) {
    if (!game.scorePending) return;
    InsertScore(WholeMetres(game.height), game.ranking);
    game.scorePending = false;
}

void MoveBalloon(Game& game, Host& host) {
    Balloon& b = game.balloon;
    const int bits = host.ReadPad();
    if (b.controlled) {
        // Acceleration follows the fall speed: 0.075 at 2.5. Pushing one axis damps the other by
        // 0.98; past x 22 to 586 or y 50 to 400 a push of 5a turns back.
        const float a = game.fallSpeed * 0.03f;
        if (bits & kPadRight) {
            b.vx += a;
            b.vy *= 0.98f;
        } else if (bits & kPadLeft) {
            b.vx -= a;
            b.vy *= 0.98f;
        }
        if (bits & kPadUp) {
            b.vy -= a;
            b.vx *= 0.98f;
        } else if (bits & kPadDown) {
            b.vy += a;
            b.vx *= 0.98f;
        }
        if (b.x < 22)
            b.vx += 5 * a;
        else if (b.x > 586)
            b.vx -= 5 * a;
        if (b.y < 50)
            b.vy += 5 * a;
        else if (b.y > 400)
            b.vy -= 5 * a;
    } else {
        // Without control the balloon drifts up while height is 0 and otherwise falls with 0.2
        // added each frame.
        if (game.height == 0)
            b.vy -= 0.012f;
        else
            b.vy += 0.2f;
    }
    b.vx *= 0.98f;
    b.vy *= 0.98f;
    b.x += b.vx;
    b.y += b.vy;
}

void PlaceBlock(Game& game, Block& block, Host& host) {
    block.x = static_cast<float>(host.RandomInt(608));
    // Each block starts above the top edge at y -32 less RandomInt(50) and keeps the fall speed of
    // the moment it was placed.
    block.y = static_cast<float>(-32 - host.RandomInt(50));
    block.speed = game.fallSpeed;
}

bool BalloonHitsBlock(const Balloon& b, const Block& k) {
    // The balloon's box is x+8 to x+24 and y+2 to y+18; strict comparisons mean touching edges do
    // not hit.
    return b.x + 24 > k.x && b.x + 8 < k.x + 32 && b.y + 18 > k.y && b.y + 2 < k.y + 32;
}

void MoveBlock(Game& game, Block& block, Host& host) {
    block.y += block.speed;
    if (block.y >= 512) PlaceBlock(game, block, host);
    // Only a hit during play crashes; control flips off and the score is marked pending.
    if (BalloonHitsBlock(game.balloon, block) && game.state == kPlay) {
        game.state = kCrash;
        game.scorePending = true;
        game.balloon.controlled = !game.balloon.controlled;
        game.frame = 0;
    }
}

void DrawHud(Game& game, Host& host, int best, int height) {
    DrawNumber(game, host, height, 600, 6);
    DrawCell(game, host, 616, 6, kDigitUnit);
    host.DrawPart(425, 6, 48, 16, 80, 16, game.graphs.moji, 1, 0);
    DrawNumber(game, host, best, 230, 6);
    DrawCell(game, host, 246, 6, kDigitUnit);
    DrawStrip(game, host, 6, 6, 16);
}

void DrawRankingRow(Game& game, Host& host, int score, int rank, int y) {
    DrawCell(game, host, 81, y, 16 * (rank % 10));
    if ((rank / 10) % 10 != 0) DrawCell(game, host, 65, y, 16 * ((rank / 10) % 10));
    DrawNumber(game, host, score, 205, y);
    DrawCell(game, host, 221, y, kDigitUnit);
}

}  // namespace mirtel
