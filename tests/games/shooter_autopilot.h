// A scripted player for tests and benchmarks: from the title it chooses a
// stage, then keeps level with the boss on the right of the leash, fires
// all the time and bombs when enemy shots crowd the Crystal. It reads the game's
// state and answers with the pad buttons to hold and push in the next
// frame. Tests and the frame benchmark play with it.
#pragma once

#include <set>

#include "shooter/states.h"

namespace shooter {

struct PadInput {
    std::set<int> held;
    std::set<int> pushed;
};

class Autopilot {
public:
    // The stage to choose (2-5) from the title's menu.
    explicit Autopilot(int stage) : stage_(stage) {}
    PadInput Next(RootState* state);

private:
    int stage_;
    int frame_ = 0;
};

}  // namespace shooter
