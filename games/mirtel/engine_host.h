// The game's Host over the Tarvo engine: pad 1 with the keyboard merged in,
// the engine's random numbers and its graph drawing on the draw target.
#pragma once

#include "game.h"

namespace mirtel {

class EngineHost : public Host {
public:
    int ReadPad() override;
    int RandomInt(int max) override;
    void DrawAt(int x, int y, int graph, int transparent) override;
    void DrawPart(int x, int y, int srcX, int srcY, int width, int height, int graph, int transparent,
                  int turn) override;
};

}  // namespace mirtel
