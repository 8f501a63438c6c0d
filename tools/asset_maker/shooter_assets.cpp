// The shooting game's pictures: title, menu, sky, clear and game-over
// screens, the player with its gauges, cut-in and bomb, the Crystal, the
// four bosses with their cut-ins, gauges and shot banks. The game keys pure
// green (0, 255, 0) away, so every see-through pixel is written in it and no
// opaque pixel is.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "canvas.h"
#include "games.h"

namespace asset_maker {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A separate copy of the generator, in this file's unnamed namespace, so it does not clash with
// the one in the other file.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    double Unit() { return Next() / 16777216.0; }
};

// A picture with coverage: drawn shapes blend over what is there and raise
// the coverage; on saving, pixels under half coverage become the key colour.
class Art {
public:
    // Every pixel starts black with coverage 0. c_ and a_ are row-major and the same size.
    Art(int w, int h) : w_(w), h_(h), c_(static_cast<size_t>(w) * h, Color{0, 0, 0}), a_(c_.size(), 0.0) {}
    int w() const { return w_; }
    int h() const { return h_; }

    void Blend(int x, int y, Color c, double alpha) {
        // Pixels outside the picture and alpha ≤ 0 are ignored; alpha above 1 is clamped.
        if (x < 0 || y < 0 || x >= w_ || y >= h_ || alpha <= 0) return;
        alpha = std::min(alpha, 1.0);
        const size_t i = static_cast<size_t>(y) * w_ + x;
        const double old = a_[i];
        // Coverage combines as alpha + old*(1 - alpha). Old 0.5 plus alpha 0.5 gives 0.75, and the
        // new colour is then weighted 0.5/0.75 ≈ 0.67.
        const double out = alpha + old * (1 - alpha);
        // Colour over a partly covered pixel weighs by what was there.
        c_[i] = old <= 0 ? c : Mix(c_[i], c, alpha / out);
        a_[i] = out;
    }
    // Get and Cover do no bounds check, so callers must pass coordinates inside the picture.
    Color Get(int x, int y) const { return c_[static_cast<size_t>(y) * w_ + x]; }
    double Cover(int x, int y) const { return a_[static_cast<size_t>(y) * w_ + x]; }

    // Fills the shape whose inside test is given, with a colour function,
    // sampled four times a pixel over the box (x0, y0)-(x1, y1).
    void Fill(double x0, double y0, double x1, double y1, const std::function<bool(double, double)>& inside,
              const std::function<Color(double, double)>& color, double opacity = 1.0) {
        // The box is widened to whole pixels. Each pixel is tested at four points a quarter in
        // from its corners, and coverage is opacity times the share inside. An edge pixel with two
        // samples inside gets half coverage, coloured by the colour function at the pixel centre.
        for (int y = static_cast<int>(std::floor(y0)); y <= static_cast<int>(std::ceil(y1)); ++y)
            for (int x = static_cast<int>(std::floor(x0)); x <= static_cast<int>(std::ceil(x1)); ++x) {
                int n = 0;
                for (int s = 0; s < 4; ++s)
                    if (inside(x + 0.25 + 0.5 * (s & 1), y + 0.25 + 0.5 * (s >> 1))) ++n;
                if (n) Blend(x, y, color(x + 0.5, y + 0.5), opacity * n / 4.0);
            }
    }
    void Ellipse(double cx, double cy, double rx, double ry, Color c, double opacity = 1.0) {
        Fill(cx - rx, cy - ry, cx + rx, cy + ry,
             [&](double x, double y) { return Sq((x - cx) / rx) + Sq((y - cy) / ry) <= 1.0; },
             [&](double, double) { return c; }, opacity);
    }
    // A shaded ball: light from the upper left.
    void Ball(double cx, double cy, double r, Color base, Color light, Color dark) {
        // Shading measures distance from a highlight point 0.35r up and left of centre, scaled by
        // 1.4r. Below 0.5 the colour goes from light to base, and above that from base to dark.
        // The centre sits at about 0.35, roughly 71% of the way to base.
        Fill(cx - r, cy - r, cx + r, cy + r, [&](double x, double y) { return Sq(x - cx) + Sq(y - cy) <= r * r; },
             [&](double x, double y) {
                 const double d = std::hypot(x - (cx - r * 0.35), y - (cy - r * 0.35)) / (r * 1.4);
                 return d < 0.5 ? Mix(light, base, d * 2) : Mix(base, dark, (d - 0.5) * 2);
             });
    }
    void Polygon(const std::vector<double>& pts, Color c, double opacity = 1.0) {
        // Bounding box of the x, y pairs; a trailing unpaired value is skipped. Inside-ness comes
        // from the even-odd test in InPolygon.
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (size_t i = 0; i + 1 < pts.size(); i += 2) {
            x0 = std::min(x0, pts[i]);
            x1 = std::max(x1, pts[i]);
            y0 = std::min(y0, pts[i + 1]);
            y1 = std::max(y1, pts[i + 1]);
        }
        Fill(x0, y0, x1, y1, [&](double x, double y) { return InPolygon(pts, x, y); },
             [&](double, double) { return c; }, opacity);
    }
    void Thick(double xa, double ya, double xb, double yb, double width, Color c, double opacity = 1.0) {
        const double r = width / 2;
        // Inside means within width/2 of the segment, so the stroke is a capsule with round ends.
        Fill(std::min(xa, xb) - r, std::min(ya, yb) - r, std::max(xa, xb) + r, std::max(ya, yb) + r,
             [&](double x, double y) { return SegmentDistance(x, y, xa, ya, xb, yb) <= r; },
             [&](double, double) { return c; }, opacity);
    }
    void Rect(double x, double y, double w, double h, Color c, double opacity = 1.0) {
        // The inside test is half-open, so whole-number rectangles get exact, fully covered
        // pixels. Rect(0, y, 640, 1) fully covers row y and nothing of row y+1, whose samples at y
        // + 1.25 fall outside.
        Fill(x, y, x + w - 1e-9, y + h - 1e-9,
             [&](double px, double py) { return px >= x && px < x + w && py >= y && py < y + h; },
             [&](double, double) { return c; }, opacity);
    }
    // A soft round glow, strongest in the middle.
    void Glow(double cx, double cy, double r, Color c, double strength) {
        for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r) + 1; ++y)
            for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r) + 1; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
                // Falloff is strength*(1 - d)², so a pixel at half the radius gets a quarter of
                // the strength.
                if (d < 1) Blend(x, y, c, strength * (1 - d) * (1 - d));
            }
    }
    // Lettering from the shared font, fully covering what it touches.
    void Text(Lettering& font, const std::string& text, int x, int y, int size, Color top, Color bottom,
              Color outline, int outlineWidth) {
        // The font draws into a scratch canvas with an empty mask. Only the pixels it marks are
        // copied, at full alpha, so what it leaves unmarked does not change the picture.
        Canvas tmp(w_, h_);
        std::vector<uint8_t> mask(static_cast<size_t>(w_) * h_, 0);
        font.Draw(tmp, mask, text, x, y, size, 0, top, bottom, outline, outlineWidth);
        for (int py = 0; py < h_; ++py)
            for (int px = 0; px < w_; ++px)
                if (mask[static_cast<size_t>(py) * w_ + px]) Blend(px, py, tmp.Get(px, py), 1.0);
    }
    int TextWidth(Lettering& font, const std::string& text, int size) { return font.Measure(text, size); }

    // Pixels under half coverage become pure key green. Covered pixels that happen to be exactly
    // that green get green 254, so the game does not key them away. Half-covered edge pixels keep
    // their full colour, so edges cut hard at 0.5.
    bool Save(const std::string& path) const {
        Canvas out(w_, h_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const size_t i = static_cast<size_t>(y) * w_ + x;
                Color c = c_[i];
                if (a_[i] < 0.5) {
                    c = Color{0, 255, 0};
                } else if (c.r == 0 && c.g == 255 && c.b == 0) {
                    c.g = 254;
                }
                out.Set(x, y, c);
            }
        std::string why;
        if (out.WritePng(path, &why)) return true;
        std::fprintf(stderr, "asset_maker: %s\n", why.c_str());
        return false;
    }

    static double Sq(double v) { return v * v; }
    static bool InPolygon(const std::vector<double>& p, double x, double y) {
        bool in = false;
        const size_t n = p.size() / 2;
        // Even-odd ray test. j trails i to close the polygon, and an edge counts when it straddles
        // y and crosses right of x. Straddling means yi ≠ yj, so the division is safe. With no
        // points the loop does not run and the result is false.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
            if (((yi > y) != (yj > y)) && (x < (xj - xi) * (y - yi) / (yj - yi) + xi)) in = !in;
        }
        return in;
    }
    static double SegmentDistance(double x, double y, double xa, double ya, double xb, double yb) {
        const double dx = xb - xa, dy = yb - ya;
        const double len = dx * dx + dy * dy;
        // t is the projection onto the segment, clamped to [0, 1], so points beyond an end measure
        // to that end. A zero-length segment measures to its start point.
        double t = len > 0 ? ((x - xa) * dx + (y - ya) * dy) / len : 0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(x - xa - t * dx, y - ya - t * dy);
    }

private:
    int w_, h_;
    std::vector<Color> c_;
    std::vector<double> a_;
};

// Points of a polygon given around (cx, cy) in units of s, turned by angle.
std::vector<double> Shape(double cx, double cy, double s, double angle, std::initializer_list<double> pts) {
    std::vector<double> out;
    const double c = std::cos(angle), sn = std::sin(angle);
    for (auto it = pts.begin(); it != pts.end(); it += 2) {
        // Scales each x, y pair by s, rotates it by angle and moves it to (cx, cy). Shape(0, 0, 2,
        // π/2, {1, 0}) gives (0, 2).
        const double x = it[0] * s, y = it[1] * s;
        out.push_back(cx + x * c - y * sn);
        out.push_back(cy + x * sn + y * c);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Characters, drawn at any size so the sprites and the cut-in portraits match.

// The player's fighter, nose to the right. phase 0..1 flickers the flame.
void DrawAloe(Art& a, double cx, double cy, double s, double phase) {
    // flame swings from 0.5 to 1.0. At phase 0.25 it is 1.0, and the outer flame's tip reaches 22
    // units behind the nose point.
    const double flame = 0.75 + 0.25 * std::sin(phase * 2 * kPi);
    a.Polygon(Shape(cx, cy, s, 0, {-12, 0, -12 - 7 * flame, -2.5, -12 - 10 * flame, 0, -12 - 7 * flame, 2.5}),
              Color{255, 170, 60});
    a.Polygon(Shape(cx, cy, s, 0, {-12, 0, -12 - 4 * flame, -1.2, -12 - 6 * flame, 0, -12 - 4 * flame, 1.2}),
              Color{255, 250, 200});
    // Wings.
    a.Polygon(Shape(cx, cy, s, 0, {-4, -2, -10, -12, -6, -12, 4, -3}), Color{60, 150, 90});
    a.Polygon(Shape(cx, cy, s, 0, {-4, 2, -10, 12, -6, 12, 4, 3}), Color{45, 120, 70});
    a.Polygon(Shape(cx, cy, s, 0, {-8, -11, -6, -12, -3, -8}), Color{240, 250, 240});
    a.Polygon(Shape(cx, cy, s, 0, {-8, 11, -6, 12, -3, 8}), Color{240, 250, 240});
    // Body.
    a.Polygon(Shape(cx, cy, s, 0, {14, 0, 6, -3.5, -11, -3, -13, 0, -11, 3, 6, 3.5}), Color{225, 240, 230});
    // The darker lower half is drawn over the light body from y 1 down, which leaves the top
    // light.
    a.Polygon(Shape(cx, cy, s, 0, {14, 0, 6, 1, -11, 1.5, -13, 0, -11, 3, 6, 3.5}), Color{160, 190, 175});
    a.Ellipse(cx + 2 * s, cy - 1 * s, 3.5 * s, 1.8 * s, Color{70, 200, 240});
    a.Ellipse(cx + 2.8 * s, cy - 1.5 * s, 1.2 * s, 0.6 * s, Color{220, 250, 255});
}

// Stage 1's boss: a red drone with one eye, facing left.
void DrawTeki1(Art& a, double cx, double cy, double s) {
    // The two fins point right, behind the drone. The pupil and its glint sit left of the eye's
    // centre, so it looks left.
    a.Polygon(Shape(cx, cy, s, 0, {6, -6, 14, -13, 10, -4}), Color{120, 30, 30});
    a.Polygon(Shape(cx, cy, s, 0, {6, 6, 14, 13, 10, 4}), Color{120, 30, 30});
    a.Ball(cx, cy, 11 * s, Color{210, 50, 50}, Color{255, 170, 150}, Color{90, 10, 20});
    a.Ellipse(cx - 4 * s, cy, 5 * s, 5 * s, Color{250, 240, 220});
    a.Ellipse(cx - 5.5 * s, cy, 2.4 * s, 3 * s, Color{30, 20, 40});
    a.Ellipse(cx - 6.2 * s, cy - 1.2 * s, 0.8 * s, 0.8 * s, Color{255, 255, 255});
}

// Stage 2's boss: a dark bomber whose lamps run round (phase 0..1).
void DrawBom(Art& a, double cx, double cy, double s, double phase) {
    a.Polygon(Shape(cx, cy, s, 0, {-14, 0, -4, -9, 12, -12, 8, 0, 12, 12, -4, 9}), Color{60, 60, 80});
    a.Polygon(Shape(cx, cy, s, 0, {-14, 0, -4, 3, 12, 12, 8, 0}), Color{40, 40, 55});
    a.Ball(cx, cy, 7 * s, Color{110, 100, 130}, Color{200, 190, 220}, Color{30, 25, 45});
    for (int k = 0; k < 6; ++k) {
        // The six lamps sit at radius 4.5s and the ring turns once as phase goes from 0 to 1. Only
        // lamp 0 is lit; at phase 0.25 it is straight below the centre.
        const double ang = (k / 6.0 + phase) * 2 * kPi;
        const bool lit = k == 0;
        a.Ellipse(cx + std::cos(ang) * 4.5 * s, cy + std::sin(ang) * 4.5 * s, 1.3 * s, 1.3 * s,
                  lit ? Color{255, 220, 80} : Color{200, 90, 30});
    }
    a.Ellipse(cx - 11 * s, cy, 2 * s, 2 * s, Color{255, 120, 40});
}

// Stage 3's boss: a violet machine with a spinning axe blade (phase 0..1).
void DrawAxe(Art& a, double cx, double cy, double s, double phase) {
    const double ang = phase * 2 * kPi;
    // Two identical blades half a turn apart, so phase p and p + 0.5 look the same; in a 16-cell
    // strip the look repeats after 8 cells.
    for (int k = 0; k < 2; ++k) {
        const double t = ang + k * kPi;
        a.Polygon(Shape(cx, cy, s, t, {2, -2, 14, -8, 15, 0, 14, 8, 2, 2}), Color{200, 210, 230});
        a.Polygon(Shape(cx, cy, s, t, {12, -7, 15, 0, 12, 7, 13.5, 0}), Color{255, 255, 255});
    }
    a.Ball(cx, cy, 8 * s, Color{130, 60, 170}, Color{220, 170, 255}, Color{40, 10, 60});
    a.Ellipse(cx - 3 * s, cy - 1 * s, 2.2 * s, 1.5 * s, Color{255, 230, 90});
}

// Stage 4's boss: a cloaked swordsman whose blade swings (phase 0..1).
void DrawPal(Art& a, double cx, double cy, double s, double phase) {
    // swing is -0.9 at phase 0, +0.9 at phase 0.5 and back again. The blade points left (π +
    // swing) and sweeps about ±52° around that.
    const double swing = -0.9 + 1.8 * (0.5 - 0.5 * std::cos(phase * 2 * kPi));
    a.Polygon(Shape(cx, cy, s, 0, {0, -9, 9, 13, -9, 13}), Color{30, 110, 130});
    a.Polygon(Shape(cx, cy, s, 0, {0, -9, 9, 13, 3, 13}), Color{20, 80, 100});
    a.Ball(cx, cy - 9 * s, 5 * s, Color{240, 215, 190}, Color{255, 245, 230}, Color{170, 130, 110});
    a.Polygon(Shape(cx, cy - 9 * s, s, 0, {-6, -2, 0, -7, 6, -2, 4, -5, -4, -5}), Color{50, 40, 60});
    a.Thick(cx, cy - 1 * s, cx + std::cos(kPi + swing) * 15 * s, cy - 1 * s + std::sin(kPi + swing) * 15 * s,
            2.2 * s, Color{230, 240, 255});
    a.Ellipse(cx - 2 * s, cy - 9 * s, 1 * s, 1 * s, Color{200, 30, 60});
}

// ---------------------------------------------------------------------------

void Stars(Art& a, Lcg& rng, int count, double maxY) {
    for (int i = 0; i < count; ++i) {
        const double x = rng.Unit() * a.w(), y = rng.Unit() * maxY;
        // Each star takes four generator values (x, y, size, tint), and about 8% are drawn larger.
        const double r = rng.Unit() < 0.08 ? 1.4 : 0.7;
        a.Ellipse(x, y, r, r, Mix(Color{200, 210, 255}, Color{255, 255, 255}, rng.Unit()));
    }
}

void Gradient(Art& a, Color top, Color bottom) {
    // Dividing by h - 1 makes the last row exactly bottom.
    for (int y = 0; y < a.h(); ++y) a.Rect(0, y, a.w(), 1, Mix(top, bottom, y / static_cast<double>(a.h() - 1)));
}

void Clouds(Art& a, Lcg& rng, int count, double y0, double y1, Color c, double opacity) {
    for (int i = 0; i < count; ++i) {
        // Centres range from 50 left of the picture to 50 past its right edge. Each cloud is five
        // ellipses 22s apart, with s between 0.6 and 1.6.
        const double cx = rng.Unit() * (a.w() + 100) - 50;
        const double cy = y0 + rng.Unit() * (y1 - y0);
        const double s = 0.6 + rng.Unit();
        for (int k = 0; k < 5; ++k)
            a.Ellipse(cx + (k - 2) * 22 * s, cy - std::sin(k * 1.1) * 7 * s, 28 * s, 14 * s, c, opacity);
    }
}

bool MakeTitle(const std::string& path, Lettering& font) {
    Art a(640, 480);
    Gradient(a, Color{5, 5, 30}, Color{60, 30, 90});
    Lcg rng{23};
    Stars(a, rng, 260, 480);
    a.Glow(470, 250, 260, Color{160, 80, 200}, 0.35);
    a.Ball(470, 250, 90, Color{90, 60, 140}, Color{190, 160, 230}, Color{20, 10, 40});
    DrawAloe(a, 110, 262, 4.5, 0.2);
    // Four half-opacity beams fan from just ahead of the fighter's nose to the right edge, between
    // y 200 and 308.
    for (int i = 0; i < 4; ++i) a.Thick(176 + i * 4, 262, 640, 200 + i * 36, 2, Color{120, 255, 200}, 0.5);
    const int w = a.TextWidth(font, "Tolvek", 110);
    a.Text(font, "Tolvek", (640 - w) / 2, 40, 110, Color{255, 255, 255}, Color{120, 220, 255}, Color{20, 30, 90}, 5);
    const int w2 = a.TextWidth(font, "クリスタル・シューティング", 26);
    a.Text(font, "クリスタル・シューティング", (640 - w2) / 2, 168, 26, Color{255, 240, 160}, Color{255, 180, 60},
           Color{60, 20, 10}, 2);
    a.Text(font, "Z:決定  X:もどる  矢印:えらぶ", 180, 440, 20, Color{230, 230, 250}, Color{180, 180, 220},
           Color{20, 20, 40}, 2);
    return a.Save(path);
}

bool MakeMenu(const std::string& path, Lettering& font) {
    Art a(512, 192);
    const char* items[6] = {"スタート", "おわる", "ステージ１", "ステージ２", "ステージ３", "ステージ４"};
    for (int i = 0; i < 6; ++i) {
        // A 512x192 sheet of 256x64 cells, two columns by three rows. i%2 picks the column and i/2
        // the row, so Start and End share the top row.
        const int x = (i % 2) * 256, y = (i / 2) * 64;
        // The slanted plate's 0.85 opacity is above the 0.5 cut, so it saves as solid; the corners
        // outside it stay key green.
        a.Polygon({x + 20.0, y + 8.0, x + 248.0, y + 8.0, x + 236.0, y + 56.0, x + 8.0, y + 56.0}, Color{20, 30, 70},
                  0.85);
        a.Thick(x + 20, y + 9, x + 247, y + 9, 2, Color{120, 220, 255});
        a.Thick(x + 9, y + 55, x + 236, y + 55, 2, Color{120, 220, 255});
        const int w = a.TextWidth(font, items[i], 36);
        a.Text(font, items[i], x + (256 - w) / 2, y + 12, 36, Color{255, 255, 255}, Color{150, 220, 255},
               Color{10, 20, 60}, 2);
    }
    return a.Save(path);
}

bool MakeSky(const std::string& path) {
    Art a(640, 480);
    Gradient(a, Color{30, 70, 160}, Color{150, 200, 245});
    Lcg rng{7};
    // Both cloud layers share one generator, so the lower layer's places depend on the upper
    // layer's 10 clouds.
    Clouds(a, rng, 10, 60, 200, Color{230, 240, 255}, 0.35);
    Clouds(a, rng, 14, 250, 470, Color{255, 255, 255}, 0.6);
    // A ring where the Crystal stands, so the leash reads on the screen.
    a.Fill(0, 0, 639, 479,
           [](double x, double y) {
               const double d = std::hypot(x - 240, y - 240);
               return d > 206 && d < 210;
           },
           [](double, double) { return Color{255, 255, 255}; }, 0.18);
    return a.Save(path);
}

struct ClearScreen {
    const char* file;
    const char* headline;
    const char* line;
    Color top, bottom;
    std::function<void(Art&)> portrait;
};

bool MakeScreen(const std::string& path, Lettering& font, const ClearScreen& s) {
    Art a(640, 480);
    Gradient(a, s.top, s.bottom);
    // A fixed seed, so every clear and game-over screen has the same star field.
    Lcg rng{99};
    Stars(a, rng, 90, 480);
    a.Glow(320, 250, 220, Color{255, 255, 255}, 0.25);
    // The portrait is drawn after the glow and before the lettering, so the text sits on top of
    // it.
    s.portrait(a);
    const int w = a.TextWidth(font, s.headline, 72);
    a.Text(font, s.headline, (640 - w) / 2, 50, 72, Color{255, 255, 255}, Color{255, 220, 120}, Color{40, 20, 60}, 4);
    const int w2 = a.TextWidth(font, s.line, 30);
    a.Text(font, s.line, (640 - w2) / 2, 370, 30, Color{255, 255, 255}, Color{200, 220, 255}, Color{20, 20, 60}, 2);
    a.Text(font, "Zキーでタイトルへ", 420, 440, 20, Color{240, 240, 255}, Color{200, 200, 230}, Color{20, 20, 40}, 2);
    return a.Save(path);
}

bool MakeCrystal(const std::string& path) {
    Art a(32, 32);
    a.Glow(16, 16, 16, Color{150, 230, 255}, 0.45);
    a.Polygon({16, 2, 25, 14, 16, 30, 7, 14}, Color{90, 190, 240});
    a.Polygon({16, 2, 16, 30, 7, 14}, Color{170, 230, 255});
    a.Polygon({7, 14, 25, 14, 16, 17}, Color{230, 250, 255});
    a.Thick(12, 8, 10, 13, 1.2, Color{255, 255, 255});
    return a.Save(path);
}

bool MakeStrip(const std::string& path, int cells, const std::function<void(Art&, double, double)>& draw) {
    Art a(32 * cells, 32);
    // Cell i is centred at x 32i + 16 and gets phase i/cells. That runs from 0 to (cells -
    // 1)/cells, never 1, so the last cell leads smoothly back into the first; with 16 cells it
    // goes 0, 0.0625, …, 0.9375.
    for (int i = 0; i < cells; ++i) draw(a, 32 * i + 16.0, i / static_cast<double>(cells));
    return a.Save(path);
}

// A cut-in band: 640x160, a coloured band with the portrait and two lines.
bool MakeCutIn(const std::string& path, Lettering& font, Color band, Color edge, const std::string& name,
               const std::string& line, bool portraitLeft, const std::function<void(Art&, double, double)>& portrait) {
    Art a(640, 160);
    // The band covers rows 16 to 143 at 0.9. It has the band colour at x 320 and the edge colour
    // toward both sides.
    a.Fill(0, 14, 639, 146, [](double, double y) { return y >= 16 && y < 144; },
           [&](double x, double) { return Mix(band, edge, std::fabs(x - 320) / 320); }, 0.9);
    // Faint stripes at 0.08 show only over the band. Where they stray past it, their coverage
    // alone stays under half and is keyed away.
    for (int k = 0; k < 12; ++k) a.Thick(k * 60 - 40.0, 144, k * 60 + 20.0, 16, 10, Color{255, 255, 255}, 0.08);
    a.Thick(0, 16, 640, 16, 4, Color{255, 255, 255});
    a.Thick(0, 143, 640, 143, 4, Color{255, 255, 255});
    // The portrait sits at x 130 with the text at 250, or at x 510 with the text at 40.
    const double px = portraitLeft ? 130 : 510;
    a.Glow(px, 80, 90, Color{255, 255, 255}, 0.5);
    portrait(a, px, 80);
    const int tx = portraitLeft ? 250 : 40;
    a.Text(font, name, tx, 30, 44, Color{255, 255, 255}, Color{255, 230, 150}, Color{20, 10, 40}, 3);
    a.Text(font, line, tx, 90, 28, Color{255, 255, 255}, Color{210, 230, 255}, Color{20, 10, 40}, 2);
    return a.Save(path);
}

// A full-screen second cut-in: 640x480, slanted bands and a big portrait.
bool MakeCutIn2(const std::string& path, Lettering& font, Color band, const std::string& words,
                const std::function<void(Art&, double, double)>& portrait) {
    Art a(640, 480);
    // Slanted band from the top edge (0, 120)-(640, 40) to the bottom edge (0, 410)-(640, 330), at
    // 0.85 opacity, with white strokes along both edges.
    a.Polygon({0, 120, 640, 40, 640, 330, 0, 410}, band, 0.85);
    a.Thick(0, 120, 640, 40, 5, Color{255, 255, 255});
    a.Thick(0, 410, 640, 330, 5, Color{255, 255, 255});
    // Nine dark strokes lean across the picture at 0.12. Outside the band they stay under half
    // coverage and become key green.
    for (int k = 0; k < 9; ++k) a.Thick(k * 80.0, 480, k * 80 + 120.0, 0, 14, Color{0, 0, 0}, 0.12);
    a.Glow(440, 220, 200, Color{255, 255, 255}, 0.4);
    portrait(a, 440, 220);
    a.Text(font, words, 40, 300, 56, Color{255, 255, 255}, Color{255, 200, 120}, Color{40, 0, 20}, 4);
    return a.Save(path);
}

// A gauge: 32 rows, of which the player's shows 30 at the foot of the
// screen. A tab of the frame's colour holds the label in dark letters above
// a frame whose see-through inside shows the meter drawn under it.
constexpr int kGaugeTabRows = 14;                // rows 0-13
// The tab's last row, 13, is also the frame's top row, so the tab joins the frame.
constexpr int kGaugeTop = 13, kGaugeBottom = 29;  // the frame's outer rows
constexpr int kGaugeLabelSize = 13;

bool MakeGauge(const std::string& path, int w, Color frame, const std::string& label, Lettering& font) {
    Art a(w, 32);
    // The tab is at least 44 wide, or the label's width plus 10 when that is more.
    const int tabWidth = std::max(44, a.TextWidth(font, label, kGaugeLabelSize) + 10);
    a.Rect(0, 0, tabWidth, kGaugeTabRows, frame);
    // Three-pixel bars on rows 13 to 15 and 27 to 29, and on the three left and right columns. The
    // inside, rows 16 to 26 between them, stays uncovered.
    a.Rect(0, kGaugeTop, w, 3, frame);
    a.Rect(0, kGaugeBottom - 2, w, 3, frame);
    a.Rect(0, kGaugeTop, 3, kGaugeBottom - kGaugeTop + 1, frame);
    a.Rect(w - 3, kGaugeTop, 3, kGaugeBottom - kGaugeTop + 1, frame);
    // Ticks every w/8, one pixel wide on rows 24 to 26; w 128 gives 7 ticks, at 16 through 112.
    for (int x = w / 8; x < w; x += w / 8) a.Rect(x, kGaugeBottom - 5, 1, 3, frame);
    a.Text(font, label, 5, 0, kGaugeLabelSize, Color{30, 30, 40}, Color{30, 30, 40}, frame, 1);
    return a.Save(path);
}

// The meter fills the frame's inside (rows 16-26), brightest along its middle.
bool MakeMeter(const std::string& path, int w, Color low, Color high) {
    Art a(w, 32);
    // Rows 16 to 26, with the middle at 21 and a half-height of 5.5. Shine is 1 on row 21 and
    // about 0.09 on rows 16 and 26. At most 45% white is mixed in. Columns go from low to high,
    // and the last column is exactly high.
    const int top = kGaugeTop + 3, bottom = kGaugeBottom - 3;
    const double middle = (top + bottom) / 2.0, half = (bottom - top + 1) / 2.0;
    for (int x = 0; x < w; ++x)
        for (int y = top; y <= bottom; ++y) {
            const Color base = Mix(low, high, x / static_cast<double>(w - 1));
            const double shine = 1.0 - std::fabs(y - middle) / half;
            a.Blend(x, y, Mix(base, Color{255, 255, 255}, 0.45 * shine * shine), 1.0);
        }
    return a.Save(path);
}

bool MakeBombIcons(const std::string& path) {
    Art a(42, 21);
    // Two 21-pixel cells: a lit blue bomb with a yellow fuse, then a grey one with a dull fuse.
    for (int i = 0; i < 2; ++i) {
        const double cx = 10.5 + 21 * i;
        const Color body = i == 0 ? Color{80, 200, 255} : Color{90, 100, 120};
        a.Ball(cx, 11.5, 7.5, body, Color{230, 250, 255}, Color{20, 40, 80});
        a.Thick(cx + 3, 5, cx + 6, 1.5, 1.6, i == 0 ? Color{255, 200, 60} : Color{130, 120, 100});
    }
    return a.Save(path);
}

bool MakePlayerShot(const std::string& path) {
    Art a(32, 32);
    a.Glow(16, 16, 12, Color{120, 255, 200}, 0.6);
    // The oval and its brighter core sit right of centre, pointing the shot forward.
    a.Ellipse(17, 16, 9, 3, Color{160, 255, 210});
    a.Ellipse(19, 16, 5, 1.6, Color{250, 255, 250});
    return a.Save(path);
}

bool MakeBarrier(const std::string& path) {
    Art a(200, 200);
    a.Glow(100, 100, 100, Color{120, 220, 255}, 0.35);
    // A ring between radius 88 and 97 whose colour follows sin(6·angle), giving six bright lobes.
    a.Fill(0, 0, 199, 199,
           [](double x, double y) {
               const double d = std::hypot(x - 100, y - 100);
               return d > 88 && d < 97;
           },
           [](double x, double y) {
               return Mix(Color{90, 200, 255}, Color{240, 255, 255}, 0.5 + 0.5 * std::sin(std::atan2(y - 100, x - 100) * 6));
           });
    // Six spokes run from radius 30 at angle t to radius 90 at t + 0.5, slanting like a pinwheel.
    for (int k = 0; k < 6; ++k) {
        const double t = k * kPi / 3;
        a.Thick(100 + std::cos(t) * 30, 100 + std::sin(t) * 30, 100 + std::cos(t + 0.5) * 90,
                100 + std::sin(t + 0.5) * 90, 4, Color{200, 245, 255}, 0.8);
    }
    a.Ellipse(100, 100, 24, 24, Color{180, 240, 255}, 0.5);
    return a.Save(path);
}

// A round bullet with a bright core.
void Bullet(Art& a, double cx, double cy, double r, Color outer, Color inner) {
    a.Glow(cx, cy, r * 1.6, outer, 0.5);
    a.Ellipse(cx, cy, r, r, outer);
    a.Ellipse(cx, cy, r * 0.55, r * 0.55, inner);
}

bool MakeTeki1Bank(const std::string& path) {
    Art a(32, 32);
    Bullet(a, 16, 16, 8, Color{255, 80, 80}, Color{255, 240, 240});
    return a.Save(path);
}

// (0,0) the bullet, (32,0) the resting mine, (32*cell, 32) the mine's
// bursting cells 1..8.
bool MakeBomBank(const std::string& path) {
    Art a(288, 64);
    // Elongated, so its drawing angle shows.
    a.Glow(16, 16, 13, Color{255, 160, 40}, 0.5);
    a.Ellipse(16, 16, 10, 5, Color{255, 150, 40});
    a.Ellipse(18, 16, 5, 2.5, Color{255, 250, 210});
    a.Ball(48, 16, 9, Color{80, 80, 90}, Color{200, 200, 210}, Color{20, 20, 25});
    for (int k = 0; k < 8; ++k) {
        const double t = k * kPi / 4;
        a.Thick(48 + std::cos(t) * 8, 16 + std::sin(t) * 8, 48 + std::cos(t) * 12, 16 + std::sin(t) * 12, 2,
                Color{60, 60, 70});
    }
    a.Ellipse(48, 16, 2.5, 2.5, Color{255, 60, 40});
    for (int cell = 1; cell <= 8; ++cell) {
        const double cx = 32 * cell + 16, cy = 48;
        const double t = (cell - 1) / 7.0;
        // Cells 1 and 2 show the mine swelling, with glow strength 0.7 and then 1.0.
        if (cell <= 2) {
            a.Ball(cx, cy, 9, Color{120, 60, 50}, Color{255, 200, 120}, Color{30, 10, 10});
            a.Glow(cx, cy, 14, Color{255, 80, 40}, 0.4 + 0.3 * cell);
            continue;
        }
        // Cells 3 to 8 use t = (cell - 1)/7. As t rises the flash grows and fades while the core
        // shrinks and fades. Cell 3 (t ≈ 0.29) has a glow radius of about 8.9, a flash of about
        // 6.1 and a core of about 6.3.
        a.Glow(cx, cy, 6 + 10 * t, Color{255, 120, 30}, 1.0 - 0.5 * t);
        a.Ellipse(cx, cy, 3 + 11 * t, 3 + 11 * t, Mix(Color{255, 240, 150}, Color{200, 60, 30}, t), 1.0 - 0.6 * t);
        a.Ellipse(cx, cy, 2 + 6 * (1 - t), 2 + 6 * (1 - t), Color{255, 255, 230}, 1.0 - t * 0.8);
    }
    return a.Save(path);
}

// (0,0) the big 64x64 blade of the second phase; (32,64) the small blade.
bool MakeAxeBank(const std::string& path) {
    Art a(64, 96);
    auto blade = [&](double cx, double cy, double s) {
        a.Glow(cx, cy, 15 * s, Color{200, 120, 255}, 0.5);
        // Three blades 120° apart around the centre.
        for (int k = 0; k < 3; ++k) {
            const double t = k * 2 * kPi / 3;
            a.Polygon(Shape(cx, cy, s, t, {0, -2, 12, -6, 14, 0, 4, 3}), Color{220, 200, 255});
            a.Polygon(Shape(cx, cy, s, t, {10, -5, 14, 0, 11, -1}), Color{255, 255, 255});
        }
        a.Ellipse(cx, cy, 3 * s, 3 * s, Color{140, 60, 200});
    };
    // Scale 2.1 spreads the big blade over its 64x64 cell; the small one is centred in the 32x32
    // cell at (32, 64).
    blade(32, 32, 2.1);
    blade(48, 80, 1.0);
    return a.Save(path);
}

// (0,0) the 360x360 sickle, (0,360) the bullet, (32,360) the 160x160 slash.
bool MakePalBank(const std::string& path) {
    Art a(360, 520);
    // The sickle: a crescent blade around the centre, with its ring of reach.
    a.Fill(0, 0, 359, 359,
           [](double x, double y) {
               const double d = std::hypot(x - 180, y - 180);
               const double ang = std::atan2(y - 180, x - 180);
               const double thick = 10 + 22 * std::max(0.0, std::cos(ang - kPi / 4));
               // A crescent just inside radius 178 around (180, 180), from -45° to 135°. With y
               // down, that sweeps from upper right through lower right to lower left. Its
               // thickness is 32 at 45° and 10 at both ends.
               return d > 178 - thick && d < 178 && ang > -kPi / 4 && ang < 3 * kPi / 4;
           },
           [](double x, double y) {
               const double d = std::hypot(x - 180, y - 180);
               // Colour goes from light blue at radius 150 to white at 178.
               return Mix(Color{140, 220, 255}, Color{255, 255, 255}, (d - 150) / 28.0);
           });
    // The handle runs from the centre out to radius 150 along 45°, toward the thickest part of the
    // blade.
    a.Thick(180, 180, 180 + 150 * std::cos(kPi / 4), 180 + 150 * std::sin(kPi / 4), 6, Color{90, 60, 40});
    // Bullet.
    Bullet(a, 16, 376, 8, Color{80, 230, 255}, Color{240, 255, 255});
    // Slash: a bright falling arc.
    a.Fill(32, 360, 191, 519,
           [](double x, double y) {
               const double d = std::hypot(x - 112, y - 380);
               // The slash is a band around (112, 380) from radius 90 out to 110, thinning by 0.12
               // per pixel away from x 112. Only the part below y 400, the lower arc, is kept.
               return d > 90 && d < 110 - std::fabs(x - 112) * 0.12 && y > 400;
           },
           [](double x, double) { return Mix(Color{255, 255, 255}, Color{120, 200, 255}, std::fabs(x - 112) / 80); });
    a.Glow(112, 480, 60, Color{150, 220, 255}, 0.3);
    return a.Save(path);
}

struct BossArt {
    // prefix names the boss's files, and band and edge colour its cut-ins. meterLow and meterHigh
    // colour its meter, and draw paints the boss at a given place, scale and phase.
    const char* prefix;      // file names
    const char* name;        // lettering on the cut-in
    const char* line;
    const char* secondFile;  // the second cut-in, or null
    const char* secondWords;
    Color band, edge, meterLow, meterHigh;
    std::function<void(Art&, double, double, double, double)> draw;  // x, y, scale, phase
};

}  // namespace

bool MakeShooterPictures(const std::string& dataDir) {
    // Creates dataDir/Graph; the error_code overload reports failure instead of throwing.
    const std::string dir = dataDir + "/Graph";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "asset_maker: cannot make %s\n", dir.c_str());
        return false;
    }
    Lettering font;
    if (!font.ok()) {
        std::fprintf(stderr, "asset_maker: no Japanese gothic font (fonts-ipafont-gothic)\n");
        return false;
    }
    const std::string d = dir + "/";
    bool ok = MakeTitle(d + "Titleback.png", font) && MakeMenu(d + "select.png", font) && MakeSky(d + "BackSky2.PNG");
    ok = ok && MakeCrystal(d + "Crystal.png") &&
         MakeStrip(d + "Aloe.png", 16, [](Art& a, double x, double t) { DrawAloe(a, x, 16, 1.0, t * 4); }) &&
         MakeCutIn(d + "Aloe_Cut.png", font, Color{40, 140, 90}, Color{10, 50, 40}, "アロエ",
                   "クリスタルは わたしが守る！", true,
                   [](Art& a, double x, double y) { DrawAloe(a, x, y, 4.2, 0.3); }) &&
         MakeGauge(d + "Aloe_Gage.png", 128, Color{230, 255, 240}, "LIFE", font) &&
         MakeMeter(d + "Aloe_Meter.png", 128, Color{40, 160, 80}, Color{150, 255, 120}) &&
         MakeBombIcons(d + "Aloe_Bom.png") && MakePlayerShot(d + "Aloebalet.PNG") && MakeBarrier(d + "Aloe_Barier.PNG");
    // Four bosses. Only the first has no second cut-in; that selects the single-frame path below.
    const BossArt bosses[] = {
        {"teki1", "ドローン", "侵入者を はいじょする", nullptr, nullptr, Color{170, 40, 40}, Color{60, 10, 10},
         Color{200, 40, 40}, Color{255, 150, 80},
         [](Art& a, double x, double y, double s, double) { DrawTeki1(a, x, y, s); }},
        {"Bom", "ボマー", "ぜんぶ ふきとばしてやる！", "Bomsamp.png", "じばく モード！", Color{200, 110, 30},
         Color{70, 30, 10}, Color{220, 110, 20}, Color{255, 220, 60},
         [](Art& a, double x, double y, double s, double t) { DrawBom(a, x, y, s, t); }},
        {"Axe", "アックス", "きりきざんであげる", "Axe_Cut2.png", "かいてん きょうか！", Color{110, 50, 160},
         Color{35, 10, 60}, Color{130, 50, 200}, Color{230, 150, 255},
         [](Art& a, double x, double y, double s, double t) { DrawAxe(a, x, y, s, t); }},
        {"Pal", "パル", "いざ 尋常に 勝負！", "Pal_Cut2.png", "ひっさつ・ざん！", Color{30, 120, 150},
         Color{10, 40, 60}, Color{40, 170, 200}, Color{180, 250, 255},
         [](Art& a, double x, double y, double s, double t) { DrawPal(a, x, y, s, t); }},
    };
    for (const BossArt& b : bosses) {
        // Once any picture has failed, the remaining bosses are skipped.
        if (!ok) break;
        const std::string p = d + b.prefix;
        if (b.secondFile == nullptr) {
            // Without a second cut-in the boss gets one still 32x32 picture instead of an
            // animation strip.
            Art a(32, 32);
            b.draw(a, 16, 16, 1.0, 0.0);
            ok = a.Save(p + ".png");
        } else {
            // Pal's strip is written under its own fixed name; the other bosses use prefix.png.
            const std::string strip = std::string(b.prefix) == "Pal" ? d + "Pal=T=Zan.png" : p + ".png";
            ok = MakeStrip(strip, 16, [&](Art& a, double x, double t) { b.draw(a, x, 16, 1.0, t); }) &&
                 MakeCutIn2(d + b.secondFile, font, b.band, b.secondWords,
                            [&](Art& a, double x, double y) { b.draw(a, x, y, 9.0, 0.1); });
        }
        // Every boss gets a cut-in with its portrait on the right, a 256-wide "BOSS" gauge and a
        // meter in its own colours.
        ok = ok && MakeCutIn(p + "_Cut.png", font, b.band, b.edge, b.name, b.line, false,
                             [&](Art& a, double x, double y) { b.draw(a, x, y, 4.2, 0.1); }) &&
             MakeGauge(p + "_Gage.png", 256, Color{255, 230, 230}, "BOSS", font) &&
             MakeMeter(p + "_Meter.png", 256, b.meterLow, b.meterHigh);
    }
    ok = ok && MakeTeki1Bank(d + "teki1balet.PNG") && MakeBomBank(d + "Bombalet.PNG") &&
         MakeAxeBank(d + "Axebalet.PNG") && MakePalBank(d + "Palbalet.PNG");
    // Four clear screens show the fighter with a different flame phase each; the game-over screen
    // shows a grey ball instead.
    const ClearScreen screens[] = {
        {"Clear_1.png", "STAGE 1 CLEAR", "ステージ１ クリア！", Color{20, 60, 140}, Color{120, 190, 255},
         [](Art& a) { DrawAloe(a, 320, 240, 5.0, 0.2); }},
        {"Clear_Bom.png", "STAGE 2 CLEAR", "ステージ２ クリア！", Color{120, 50, 20}, Color{255, 190, 100},
         [](Art& a) { DrawAloe(a, 320, 240, 5.0, 0.4); }},
        {"Clear_Axe.png", "STAGE 3 CLEAR", "ステージ３ クリア！", Color{50, 20, 90}, Color{200, 150, 255},
         [](Art& a) { DrawAloe(a, 320, 240, 5.0, 0.6); }},
        {"Clear_Pal.png", "ALL CLEAR", "ステージ４ クリア！ おめでとう！", Color{10, 70, 80}, Color{150, 240, 255},
         [](Art& a) { DrawAloe(a, 320, 240, 5.0, 0.8); }},
        {"gameover.png", "GAME OVER", "ゲームオーバー", Color{40, 0, 10}, Color{120, 20, 40},
         [](Art& a) { a.Ball(320, 240, 60, Color{90, 90, 110}, Color{170, 170, 190}, Color{20, 20, 30}); }},
    };
    // ok && stops any further screens from being written after a failure.
    for (const ClearScreen& s : screens) ok = ok && MakeScreen(d + s.file, font, s);
    return ok;
}

}  // namespace asset_maker
