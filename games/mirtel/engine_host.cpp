/*
 * Forwards each Host call straight to a Tarvo function, one to one: the pad read uses the
 * pad-1-with-keyboard code, while random numbers and whole or partial graph drawing pass their
 * arguments through unchanged.
 */
#include "engine_host.h"

#include "tarvo/core/input.h"
#include "tarvo/core/random.h"
#include "tarvo/graphics/graph_drawing.h"

namespace mirtel {

// Pad 1 read together with the keyboard through the key-to-pad map.
constexpr int kPad1WithKeyboard = 0x1001;

int EngineHost::ReadPad() { return ReadPadInput(kPad1WithKeyboard); }

int EngineHost::RandomInt(int max) { return GetRandomInt(max); }

void EngineHost::DrawAt(int x, int y, int graph, int transparent) { DrawGraphAt(x, y, graph, transparent); }

void EngineHost::DrawPart(int x, int y, int srcX, int srcY, int width, int height, int graph, int transparent,
                          int turn) {
    DrawGraphPart(x, y, srcX, srcY, width, height, graph, transparent, turn);
}

}  // namespace mirtel
