// A picture being made: RGB pixels with pure black as the see-through
// colour, simple shapes, outlined lettering and PNG output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace asset_maker {

struct Color {
    int r, g, b;
};

Color Mix(Color a, Color b, double t);

class Canvas {
public:
    Canvas(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // Blends colour c over the pixel with coverage alpha (0..1).
    void Blend(int x, int y, Color c, double alpha);
    void Set(int x, int y, Color c) { Blend(x, y, c, 1.0); }
    Color Get(int x, int y) const;
    void FillRect(int x, int y, int w, int h, Color c);
    // Anti-aliased filled ellipse, centre and radii in pixels.
    void FillEllipse(double cx, double cy, double rx, double ry, Color c);
    void Line(double x0, double y0, double x1, double y1, Color c);

    // Opaque pixels that came out pure black would read as holes.
    void KeepOpaqueNonBlack(const std::vector<uint8_t>& opaque);
    // Whole or not at all; false with "cannot write PATH: REASON" in why.
    bool WritePng(const std::string& path, std::string* why = nullptr) const;
    // 24-bit bottom-up BMP.
    bool WriteBmp(const std::string& path, std::string* why = nullptr) const;

private:
    int width_, height_;
    std::vector<Color> pixels_;
};

// Lettering with a Japanese gothic face. A mask records which pixels the
// lettering covers, so the caller can keep them from turning see-through.
class Lettering {
public:
    Lettering();
    ~Lettering();
    bool ok() const { return face_ != nullptr; }
    // Draws UTF-8 text with its pen starting at x and the top of the em box
    // at y, each character advancing cellWidth pixels when cellWidth > 0
    // (otherwise by the font's own advance). Pixels under half coverage stay
    // untouched so the see-through black keeps a clean edge.
    void Draw(Canvas& canvas, std::vector<uint8_t>& mask, const std::string& text, int x, int y, int pixelSize,
              int cellWidth, Color top, Color bottom, Color outline, int outlineWidth);
    // Width in pixels of the text at its own advances.
    int Measure(const std::string& text, int pixelSize);

private:
    void* library_ = nullptr;
    void* face_ = nullptr;
};

std::string FindJapaneseFont();
// Frees what the font lookup keeps; for a program that is done with fonts.
void EndFontLookup();

}  // namespace asset_maker
