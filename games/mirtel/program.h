// The whole balloon game program: engine start, pictures and ranking, the
// frame loop, and the ranking written at the end.
#pragma once

#include <functional>

#include "game.h"

namespace mirtel {

// Where tests step in; the program itself passes none.
struct RunHooks {
    // After the engine has started, before the pictures load.
    std::function<void()> started;
    // After every presented frame, before the next message pump.
    std::function<void(const Game&)> frameShown;
};

// Runs the game until Escape, the close box or the menu's last row.
// -1 when the engine cannot start, else 0.
int RunMirtel(const RunHooks& hooks = {});

}  // namespace mirtel
