// The scripted player.
#include "shooter_autopilot.h"

#include <cmath>

namespace shooter {

PadInput Autopilot::Next(RootState* state) {
    PadInput in;
    ++frame_;
    if (auto* title = dynamic_cast<TitleState*>(state)) {
        if (title->decideTimer > 0 || frame_ % 2) return in;
        if (title->cursor == 0) in.pushed = {kButtonShoot};  // to the stage menu
        else if (title->cursor == 1) in.pushed = {kButtonDown};
        else if (title->cursor != stage_) in.pushed = {kButtonDown};
        else in.pushed = {kButtonShoot};
        return in;
    }
    auto* stage = dynamic_cast<Stage1State*>(state);
    if (!stage || !stage->boss) return in;
    const Player& p = *stage->player;
    in.held.insert(kButtonShoot);
    in.held.insert(kButtonRight);
    // Stay a little above the boss: its straight shots pass below, and the
    // volley's lower shot meets it.
    const float dy = stage->boss->y - 25 - p.y;
    if (dy > 4 + 8 * p.vy) in.held.insert(kButtonDown);
    if (dy < -4 + 8 * p.vy) in.held.insert(kButtonUp);
    // Bomb when shots crowd the Crystal.
    for (E_Shotbase* shot : stage->enemyShots) {
        if (!shot || shot->GetState() > kWaiting || shot->GetKind() == kSickleKind) continue;
        if (std::hypot(shot->x - stage->crystal->x, shot->y - stage->crystal->y) < 60) {
            in.pushed.insert(kButtonBomb);
            break;
        }
    }
    return in;
}

}  // namespace shooter
