// The whole watermelon game program: engine settings and start, the private
// font, the pictures, the frame loop with its key mapping, and the end.
#pragma once

#include <functional>

#include "game.h"

namespace pokona {

// The font file the game installs privately for its run.
inline constexpr const char* kFontFile = "data\\font\\nubefont.ttf";

// Where tests step in; the program itself passes none.
struct RunHooks {
    // After the engine has started, before the font is installed.
    std::function<void()> started;
    // After the game record is set up, before the first frame.
    std::function<void(GameState&)> prepared;
    // After every presented frame, before the next message pump.
    std::function<void(const GameState&)> frameShown;
};

// Runs the game until Escape, the close box or the title's quit row.
// -1 when the engine cannot start, else 0.
int RunPokona(const RunHooks& hooks = {});

}  // namespace pokona
