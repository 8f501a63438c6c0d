#include "engine_host.h"

#include "tarvo/additions/default_font_text.h"
#include "tarvo/additions/rectangles.h"
#include "tarvo/additions/screen_and_pad.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/input.h"
#include "tarvo/core/random.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/image/default_font.h"
#include "tarvo/image/font_handles.h"
#include "tarvo/image/text_drawing.h"

namespace pokona {

namespace {

// Pad 1 read together with the keyboard through the key-to-pad map.
constexpr int kPad1WithKeyboard = 0x1001;

// DirectInput key codes.
struct KeyBit {
    unsigned bit;
    int key;
};
constexpr KeyBit kGameKeys[] = {{kPadEnter, 28}, {kPadN, 49}, {kPadQ, 16}, {kPadB, 48}, {kPadS, 31}};

}  // namespace

void MapGameKeys() {
    for (const KeyBit& k : kGameKeys) MapKeysToPadBits(kPad1WithKeyboard, k.bit, k.key, -1, -1, -1);
}

int EngineHost::ReadPad() { return ReadPadInput(kPad1WithKeyboard); }

int EngineHost::RandomInt(int max) { return GetRandomInt(max); }

int EngineHost::ClockMs() { return GetClockMs(); }

unsigned EngineHost::ScreenColor(int r, int g, int b) { return MakeScreenColor(r, g, b); }

void EngineHost::DrawAt(int x, int y, int graph, int transparent) { DrawGraphAt(x, y, graph, transparent); }

void EngineHost::DrawRect(int x1, int y1, int x2, int y2, unsigned color, int fill) {
    DrawRectangle(x1, y1, x2, y2, color, fill);
}

void EngineHost::FontSize(int size) { SetDefaultFontSize(size); }

void EngineHost::SetFace(const char* face) { SetDefaultFontFace(face, 0); }

void EngineHost::Text(int x, int y, const char* text, unsigned color, unsigned edgeColor) {
    DrawTextDefault(x, y, text, color, edgeColor);
}

// Texts are arguments, never formats.
void EngineHost::PrintText(int x, int y, unsigned color, const char* text) { DrawTextPrintf(x, y, color, "%s", text); }

// The game's own number formats ("%d" with CP932 words around it).
void EngineHost::PrintNumber(int x, int y, unsigned color, const char* format, int value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    DrawTextPrintf(x, y, color, format, value);
#pragma GCC diagnostic pop
}

// The font layer's own layout of the text, measured without drawing: the
// pen's length and the line, shifted up by half the font's height adjust.
TextExtent EngineHost::MeasureText(const char* text) {
    EnsureDefaultFont();
    const int font = CurrentDefaultFontHandle();
    const FontRecord* f = LookupFontRecord(font);
    int size[2] = {0, 0};
    if (!f || DrawTextCore(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 0, font, 0, -1, 0, size) < 0) return {};
    TextExtent e;
    e.width = size[0];
    e.top = -(f->heightAdjust / 2);
    e.height = size[1];
    return e;
}

}  // namespace pokona
