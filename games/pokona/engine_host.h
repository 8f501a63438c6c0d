// The game's Host over the Tarvo engine: pad 1 with the keyboard merged in,
// random numbers, the clock, screen colours, graphs, rectangles and text in
// the default font.
#pragma once

#include "game.h"

namespace pokona {

class EngineHost : public Host {
public:
    int ReadPad() override;
    int RandomInt(int max) override;
    int ClockMs() override;
    unsigned ScreenColor(int r, int g, int b) override;
    void DrawAt(int x, int y, int graph, int transparent) override;
    void DrawRect(int x1, int y1, int x2, int y2, unsigned color, int fill) override;
    void FontSize(int size) override;
    void Text(int x, int y, const char* text, unsigned color, unsigned edgeColor) override;
    void PrintText(int x, int y, unsigned color, const char* text) override;
    void PrintNumber(int x, int y, unsigned color, const char* format, int value) override;
    TextExtent MeasureText(const char* text) override;
    // SetDefaultFontFace with the engine's character set 0.
    void SetFace(const char* face);
};

// Binds Enter, N, Q, B and S to pad 1's bits 0x10-0x100.
void MapGameKeys();

}  // namespace pokona
