// The shooting game's program over the Orvi engine: the three callbacks the
// application frame calls (declared by the engine in orvi/core/app.h), the
// key and button assignments, and the hooks tests step in through.
#pragma once

#include <functional>

namespace shooter {

struct ProgramHooks {
    // Before each frame is advanced, with the number of frames run so far.
    std::function<void(int)> beforeFrame;
};

// The hooks the next run uses; the program itself sets none.
ProgramHooks& Hooks();

// Pad 0: the arrows, Z, X and Q, and joystick buttons 0-3.
bool SetupInput();

}  // namespace shooter
