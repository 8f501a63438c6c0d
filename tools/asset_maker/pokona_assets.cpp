// The watermelon game's pictures: the beach, the squid host, the title,
// the how-to pages, the success, failure and game-over screens with their
// lettering, the player and melon marks, the point pictures, the results
// panel, the compass and clock, the certificate and its stamps. Pictures
// drawn see-through keep pure black there and nowhere else.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "canvas.h"
#include "games.h"

namespace asset_maker {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Linear congruential generator: the state is multiplied and offset in 32-bit unsigned arithmetic,
// which wraps modulo 2^32. Next drops the low 8 bits, so it returns 0 to 16777215. Every caller
// seeds it with a fixed number, so each run draws the same picture.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Divides by 2^24, giving a value in [0, 1); the largest is 16777215/16777216, so a result is
    // never exactly 1.
    double Unit() { return Next() / 16777216.0; }
};

// A picture and the mask of what it covers (1 = opaque).
struct Picture {
    Canvas canvas;
    std::vector<uint8_t> mask;
    // Opaque pictures start fully in the mask. See-through ones start with an empty mask, which
    // Cover, CoverDrawn or the lettering's Draw fill in afterwards.
    Picture(int w, int h, bool opaque) : canvas(w, h), mask(static_cast<size_t>(w) * h, opaque ? 1 : 0) {}
    // Clamps the rectangle to the canvas before marking it, so parts outside are ignored;
    // Cover(-5, 0, 10, 1) marks only x 0 to 4 of row 0.
    void Cover(int x, int y, int w, int h) {
        for (int j = std::max(0, y); j < std::min(canvas.height(), y + h); ++j)
            for (int i = std::max(0, x); i < std::min(canvas.width(), x + w); ++i)
                mask[static_cast<size_t>(j) * canvas.width() + i] = 1;
    }
    // Marks every pixel that is not pure black as covered.
    void CoverDrawn() {
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const Color c = canvas.Get(x, y);
                // One non-zero channel is enough to count as drawn. A pixel painted in exact (0,
                // 0, 0) stays uncovered, and so reads as see-through.
                if (c.r || c.g || c.b) mask[static_cast<size_t>(y) * canvas.width() + x] = 1;
            }
    }
};

// Covered pixels never read as black, not even on a 16-bit screen, which
// keeps the top 5, 6 and 5 bits of red, green and blue.
void KeepVisible(Picture& p) {
    // Only pixels in the mask are touched, so see-through areas keep their pure black. The
    // thresholds are the values that truncate to zero at 5, 6 and 5 bits. (7, 3, 7) becomes (8, 8,
    // 8); (7, 4, 7) is left alone because its green survives as 4.
    for (int y = 0; y < p.canvas.height(); ++y)
        for (int x = 0; x < p.canvas.width(); ++x) {
            if (!p.mask[static_cast<size_t>(y) * p.canvas.width() + x]) continue;
            const Color c = p.canvas.Get(x, y);
            if (c.r < 8 && c.g < 4 && c.b < 8) p.canvas.Set(x, y, Color{8, 8, 8});
        }
}

// Takes the picture by non-const reference because KeepVisible changes its pixels in place before
// writing. Writes BMP unless png is set. On failure it prints the canvas's reason and returns
// false, which stops the callers' && chains.
bool Save(Picture& p, const std::string& path, bool png = false) {
    KeepVisible(p);
    std::string why;
    if (png ? p.canvas.WritePng(path, &why) : p.canvas.WriteBmp(path, &why)) return true;
    std::fprintf(stderr, "asset_maker: %s\n", why.c_str());
    return false;
}

void Gradient(Canvas& c, int y0, int y1, Color top, Color bottom) {
    // The row's fraction runs from 0 at y0 up to just under 1, so bottom is never reached exactly;
    // for 0 to 200 the last row uses 199/200. When y0 equals y1 the loop does not run, so there is
    // no division by zero.
    for (int y = y0; y < y1; ++y) c.FillRect(0, y, c.width(), 1, Mix(top, bottom, (y - y0) / double(y1 - y0)));
}

// Anti-aliased ring: coverage is width/2 + 0.5 minus the distance of the pixel centre from radius
// r, clamped to [0, 1]. With width 2 and r 70, a centre at d = 70 is fully covered, d = 71 half
// covered and d = 71.5 not at all. The pixel box scanned reaches two pixels past r.
void Ring(Canvas& c, double cx, double cy, double r, double width, Color color) {
    for (int y = int(cy - r) - 2; y <= int(cy + r) + 2; ++y)
        for (int x = int(cx - r) - 2; x <= int(cx + r) + 2; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double cover = std::clamp(width / 2 + 0.5 - std::fabs(d - r), 0.0, 1.0);
            c.Blend(x, y, color, cover);
        }
}

void ThickLine(Canvas& c, double x0, double y0, double x1, double y1, double width, Color color) {
    const double len = std::hypot(x1 - x0, y1 - y0);
    // Two discs per pixel of length, plus one, keep the stamps about half a pixel apart; a length
    // of 10 gives 21 steps and 22 discs. A zero-length line still stamps two discs at the start
    // point.
    const int steps = int(len) * 2 + 1;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        c.FillEllipse(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, width / 2, color);
    }
}

// The beach: sky, sea, surf and sand, with a parasol and the sun.
void Beach(Canvas& c) {
    // Sky over rows 0 to 199, sea over 200 to 269, sand over 270 to 479. The loops below hard-code
    // a width of 640, so Beach expects a 640x480 canvas.
    Gradient(c, 0, 200, Color{90, 170, 240}, Color{180, 225, 250});
    Gradient(c, 200, 270, Color{30, 120, 200}, Color{60, 170, 210});
    Gradient(c, 270, 480, Color{240, 220, 160}, Color{225, 195, 130});
    for (int x = 0; x < 640; ++x) {
        // Two sine waves swing the surf line up to 8 rows either side of y 270; the 6 rows around
        // it get 80% foam.
        const int surf = 270 + int(5 * std::sin(x * 0.05) + 3 * std::sin(x * 0.13));
        for (int y = surf - 3; y < surf + 3; ++y) c.Blend(x, y, Color{250, 250, 245}, 0.8);
    }
    c.FillEllipse(540, 70, 36, 36, Color{255, 240, 170});
    // The clouds draw 8 values from this generator before the sand grains at the end use it.
    // Changing the cloud count therefore moves every grain.
    Lcg rng{77};
    for (int i = 0; i < 4; ++i) {
        const double cx = 80 + i * 150 + rng.Unit() * 40, cy = 50 + rng.Unit() * 60;
        for (int k = 0; k < 4; ++k) c.FillEllipse(cx + k * 22, cy - std::sin(k) * 8, 26, 14, Color{250, 252, 255});
    }
    // Parasol.
    ThickLine(c, 110, 200, 100, 330, 4, Color{120, 80, 40});
    for (int y = 0; y < 60; ++y)
        for (int x = -90; x <= 90; ++x) {
            // Parabolic canopy: 60 rows tall at x 0 and none at x ±90. Each column's rows end just
            // above y 200, so the canopy's lower edge is flat and its top is curved.
            const double edge = 60 * (1 - (x / 90.0) * (x / 90.0));
            if (y < edge) {
                // Integer division makes 30-pixel bands: x -90 to -61 red, -60 to -31 white, and
                // so on, ending white at 60 to 89.
                const bool stripe = ((x + 90) / 30) % 2 == 0;
                c.Set(110 + x, 200 - int(edge) + y, stripe ? Color{230, 60, 60} : Color{250, 250, 250});
            }
        }
    // 300 sand grains, placed anywhere between y 290 and 479.
    for (int i = 0; i < 300; ++i) c.Set(int(rng.Unit() * 640), 290 + int(rng.Unit() * 190), Color{205, 180, 120});
}

// The squid host in the middle of the picture; proud with closed, smug eyes.
void Squid(Canvas& c, double cx, double cy, double s, bool proud) {
    const Color body{245, 245, 250}, shade{205, 210, 225}, edge{90, 90, 120};
    // Eight tentacles spaced 17s apart from cx - 60s. Each is 30 discs whose radius shrinks from
    // 7s to 3.5s, wiggled by a sine. Odd tentacles use the shade colour.
    for (int k = 0; k < 8; ++k) {
        const double x = cx - 60 * s + k * 17 * s;
        for (int i = 0; i < 30; ++i) {
            const double t = i / 29.0;
            c.FillEllipse(x + std::sin(t * 5 + k) * 8 * s, cy + 40 * s + t * 90 * s, 7 * s * (1 - t * 0.5),
                          7 * s * (1 - t * 0.5), k % 2 ? shade : body);
        }
    }
    // The head is drawn after the tentacles so it covers their roots.
    c.FillEllipse(cx, cy, 70 * s, 80 * s, body);
    // The head's fins: a triangle on top.
    for (int y = 0; y < int(90 * s); ++y) {
        // The half-width grows linearly from 0 at the apex (cy - 150s) to 95s at the last row. At
        // s = 1 and cy = 190 that runs from y 40 to about 129, overlapping the head's top at y
        // 110.
        const double half = (y / (90 * s)) * 95 * s;
        for (int x = int(-half); x <= int(half); ++x) c.Set(int(cx) + x, int(cy - 150 * s) + y, body);
    }
    // The outline follows a circle of radius 70s, not the 70 by 80 ellipse, so the head's top and
    // bottom stick out past it.
    Ring(c, cx, cy, 70 * s, 2, edge);
    if (proud) {
        // Closed eyes are two slanted strokes; a third slanted stroke makes the smirk, and two
        // pink ovals the cheeks.
        ThickLine(c, cx - 38 * s, cy - 5 * s, cx - 14 * s, cy - 12 * s, 4 * s, edge);
        ThickLine(c, cx + 14 * s, cy - 12 * s, cx + 38 * s, cy - 5 * s, 4 * s, edge);
        ThickLine(c, cx - 20 * s, cy + 30 * s, cx + 25 * s, cy + 22 * s, 3 * s, edge);
        c.FillEllipse(cx - 45 * s, cy + 15 * s, 10 * s, 6 * s, Color{250, 170, 170});
        c.FillEllipse(cx + 45 * s, cy + 15 * s, 10 * s, 6 * s, Color{250, 170, 170});
    } else {
        for (int side : {-1, 1}) {
            c.FillEllipse(cx + side * 25 * s, cy - 5 * s, 11 * s, 14 * s, Color{40, 40, 60});
            c.FillEllipse(cx + side * 25 * s + 3 * s, cy - 10 * s, 4 * s, 4 * s, Color{255, 255, 255});
        }
        // The mouth starts as a ring around cy + 22s. The body-coloured rectangle from cy + 6s to
        // cy + 22s then hides the ring's upper half, leaving a smile.
        Ring(c, cx, cy + 22 * s, 12 * s, 3 * s, edge);
        c.FillRect(int(cx - 14 * s), int(cy + 6 * s), int(28 * s), int(16 * s), body);
    }
}

void Sparkle(Canvas& c, double x, double y, double r, Color color) {
    ThickLine(c, x - r, y, x + r, y, 3, color);
    ThickLine(c, x, y - r, x, y + r, 3, color);
}

// Each of the three pictures draws the beach afresh, because Save changes a picture's pixels in
// place.
bool MakeBeachPictures(const std::string& dir, Lettering& font) {
    Picture beach(640, 480, true);
    Beach(beach.canvas);
    Picture host(640, 480, true);
    Beach(host.canvas);
    Squid(host.canvas, 320, 190, 1.0, false);
    Picture proud(640, 480, true);
    Beach(proud.canvas);
    Squid(proud.canvas, 320, 190, 1.0, true);
    Sparkle(proud.canvas, 200, 90, 16, Color{255, 220, 60});
    Sparkle(proud.canvas, 450, 70, 12, Color{255, 220, 60});
    font.Draw(proud.canvas, proud.mask, "ドヤァ", 420, 120, 40, 0, Color{255, 120, 60}, Color{220, 40, 40},
              Color{255, 255, 255}, 3);
    return Save(beach, dir + "/haikei.bmp") && Save(host, dir + "/ika.bmp") && Save(proud, dir + "/doya.bmp");
}

bool MakeTitle(const std::string& dir, Lettering& font) {
    Picture back(640, 480, true);
    Beach(back.canvas);
    // A melon on the sand, and the window for the menu's explanations.
    back.canvas.FillEllipse(520, 330, 60, 50, Color{40, 140, 50});
    // Stripe k runs from x 520 + 20k at the melon's top to 520 + 26k at its bottom, so the five
    // stripes fan out downward.
    for (int k = -2; k <= 2; ++k) ThickLine(back.canvas, 520 + k * 20, 282, 520 + k * 26, 378, 5, Color{20, 80, 30});
    font.Draw(back.canvas, back.mask, "ポコナ", 190, 10, 96, 0, Color{255, 90, 90}, Color{200, 30, 50},
              Color{255, 255, 255}, 5);
    // Pale window over x 180 to 599 and y 125 to 239, blended at 85% so the beach still shows
    // through.
    for (int y = 125; y < 240; ++y)
        for (int x = 180; x < 600; ++x) back.canvas.Blend(x, y, Color{255, 255, 240}, 0.85);
    const char* items[3] = {"せつめい", "あそぶ", "おわる"};
    for (int i = 0; i < 3; ++i)
        font.Draw(back.canvas, back.mask, items[i], 80 + i * 190, 350, 30, 0, Color{255, 255, 255},
                  Color{255, 230, 150}, Color{120, 60, 20}, 3);

    // See-through overlay: its mask starts empty, and CoverDrawn afterwards marks whatever the
    // lettering and sparkles painted.
    Picture overlay(640, 480, false);
    font.Draw(overlay.canvas, overlay.mask, "もっと！", 258, 300, 36, 0, Color{255, 240, 80}, Color{255, 140, 0},
              Color{160, 20, 20}, 3);
    Sparkle(overlay.canvas, 245, 300, 10, Color{255, 250, 120});
    Sparkle(overlay.canvas, 410, 330, 10, Color{255, 250, 120});
    overlay.CoverDrawn();

    Picture cursor(90, 30, false);
    // Row i of the triangle is 14 + 2i wide and starts at 38 - i, so every row is centred on x 45;
    // row 13 spans 25 to 64. A bar fills rows 18 to 25 below it.
    for (int i = 0; i < 14; ++i) cursor.canvas.FillRect(38 - i, i, 2 * i + 14, 1, Color{60, 40, 30});
    cursor.canvas.FillRect(0, 18, 90, 8, Color{60, 40, 30});
    cursor.CoverDrawn();
    return Save(back, dir + "/nomalback.bmp") && Save(overlay, dir + "/motto.bmp") &&
           Save(cursor, dir + "/kurobou3.bmp");
}

bool MakeMarks(const std::string& dir) {
    Picture player(32, 32, false);
    player.canvas.FillEllipse(16, 16, 14, 14, Color{230, 40, 40});
    player.canvas.FillEllipse(12, 11, 4, 4, Color{255, 150, 150});
    player.CoverDrawn();
    // Five stripes bow like meridians: each stripe's x offset is scaled by sqrt(1 - t²), so they
    // meet at the top and bottom. Dots have radius r*0.07 + 0.6, which is about 1.58 for r 14.
    auto melonAt = [](Canvas& c, double cx, double cy, double r) {
        c.FillEllipse(cx, cy, r, r, Color{40, 160, 60});
        for (int k = -2; k <= 2; ++k)
            for (int i = 0; i < 20; ++i) {
                const double t = i / 19.0 * 2 - 1;
                const double y = cy + t * r * 0.9;
                const double x = cx + k * r * 0.35 * std::sqrt(std::max(0.0, 1 - t * t));
                c.FillEllipse(x + std::sin(t * 9) * 1.2, y, r * 0.07 + 0.6, r * 0.07 + 0.6, Color{20, 90, 30});
            }
    };
    Picture melon(32, 32, false);
    melonAt(melon.canvas, 16, 16, 14);
    melon.CoverDrawn();
    Picture small(40, 40, false);
    melonAt(small.canvas, 20, 20, 18);
    small.CoverDrawn();
    Picture stick(16, 28, false);
    stick.canvas.FillRect(5, 2, 6, 26, Color{170, 110, 50});
    stick.canvas.FillRect(6, 2, 2, 26, Color{210, 160, 90});
    stick.canvas.FillEllipse(8, 3, 4, 3, Color{190, 130, 70});
    stick.CoverDrawn();
    return Save(player, dir + "/playermin.bmp") && Save(melon, dir + "/resultsuika.bmp") &&
           Save(small, dir + "/resultsuika2.bmp") && Save(stick, dir + "/zanki.bmp");
}

// Centres the text: x is (w - width)/2, floored at 0 so text too wide starts at the left edge; y
// is (h - size)/2. For the 300x110 "hayai" picture at size 70, y is 20.
bool Lettered(const std::string& path, Lettering& font, int w, int h, const std::string& text, int size, Color top,
              Color bottom, Color outline) {
    Picture p(w, h, false);
    const int width = font.Measure(text, size);
    font.Draw(p.canvas, p.mask, text, std::max(0, (w - width) / 2), (h - size) / 2, size, 0, top, bottom, outline, 4);
    p.CoverDrawn();
    return Save(p, path);
}

bool MakeLettering(const std::string& dir, Lettering& font) {
    // The seven lettering pictures are all see-through with a 4-pixel outline; the first failed
    // save ends the chain.
    return Lettered(dir + "/hayai.bmp", font, 300, 110, "はやく！", 70, Color{255, 250, 150}, Color{255, 160, 40},
                    Color{150, 40, 10}) &&
           Lettered(dir + "/seikaku.bmp", font, 320, 110, "せいかくに！", 60, Color{180, 240, 255},
                    Color{60, 150, 255}, Color{10, 40, 120}) &&
           Lettered(dir + "/isagiyoi.bmp", font, 330, 110, "いさぎよく！", 60, Color{200, 255, 180},
                    Color{60, 200, 80}, Color{10, 80, 20}) &&
           Lettered(dir + "/mojiseikou.bmp", font, 640, 140, "大成功！", 110, Color{255, 240, 90},
                    Color{255, 120, 20}, Color{150, 20, 10}) &&
           Lettered(dir + "/mojishippai.bmp", font, 640, 140, "しっぱい…", 100, Color{200, 220, 255},
                    Color{90, 120, 220}, Color{20, 30, 80}) &&
           Lettered(dir + "/mojigameover.bmp", font, 540, 140, "ゲームオーバー", 72, Color{255, 200, 200},
                    Color{230, 40, 40}, Color{60, 0, 0}) &&
           Lettered(dir + "/revelup.bmp", font, 320, 90, "レベルアップ！", 44, Color{255, 255, 160},
                    Color{255, 180, 0}, Color{140, 60, 0});
}

bool MakeScreens(const std::string& dir, Lettering& font) {
    // Success: rays around a split melon.
    Picture success(640, 480, true);
    Gradient(success.canvas, 0, 480, Color{255, 230, 120}, Color{255, 170, 60});
    // 24 sectors of π/12, but only even k is drawn, giving 12 bright rays around (320, 330). Each
    // point at radius r is rotated by the sector's angle, and the ray's half-width is r/10, so it
    // widens outward.
    for (int k = 0; k < 24; ++k) {
        const double a = k * kPi / 12;
        for (int r = 0; r < 420; r += 2)
            for (int w = -r / 10; w <= r / 10; ++w)
                if (k % 2 == 0)
                    success.canvas.Blend(320 + int(r * std::cos(a) - w * std::sin(a)),
                                         330 + int(r * std::sin(a) + w * std::cos(a)), Color{255, 250, 200}, 0.5);
    }
    // Each half is a green rind, then a smaller red flesh ellipse shifted slightly toward the
    // split.
    success.canvas.FillEllipse(260, 360, 70, 60, Color{40, 150, 60});
    success.canvas.FillEllipse(380, 370, 70, 60, Color{40, 150, 60});
    success.canvas.FillEllipse(265, 355, 58, 48, Color{230, 50, 60});
    success.canvas.FillEllipse(375, 365, 58, 48, Color{230, 50, 60});
    // The seeds take 60 values from this generator. The failure screen's rain continues from the
    // same generator, so its streaks depend on this count.
    Lcg rng{5};
    for (int i = 0; i < 30; ++i)
        success.canvas.FillEllipse(215 + rng.Unit() * 210, 330 + rng.Unit() * 60, 2.5, 4, Color{40, 30, 30});
    // Failure: a grey beach with a whole melon and a stick in the sand.
    Picture failure(640, 480, true);
    Gradient(failure.canvas, 0, 240, Color{120, 130, 150}, Color{160, 165, 180});
    Gradient(failure.canvas, 240, 480, Color{170, 160, 140}, Color{140, 130, 115});
    failure.canvas.FillEllipse(430, 380, 60, 50, Color{60, 120, 70});
    ThickLine(failure.canvas, 220, 300, 330, 420, 8, Color{150, 100, 50});
    // 60 faint streaks, each slanting 6 pixels left over 20 rows down.
    for (int i = 0; i < 60; ++i) {
        const double x = rng.Unit() * 640, y = rng.Unit() * 480;
        ThickLine(failure.canvas, x, y, x - 6, y + 20, 1.5, Color{190, 200, 215});
    }
    // Game over: dusk over the sea, seen from a beach whose sand, lit by the
    // sunset, lies under the black prompt in the lower right corner.
    Picture over(640, 480, true);
    Gradient(over.canvas, 0, 300, Color{40, 20, 70}, Color{170, 60, 80});
    over.canvas.FillEllipse(320, 300, 70, 70, Color{250, 120, 60});
    Gradient(over.canvas, 300, 480, Color{40, 40, 90}, Color{20, 20, 50});  // the sea hides the sun's lower half
    // The sun's reflection on the sea, in stripes that leave six rows free
    // above and below the lettering "see you again" (rows 378 to 416 with
    // its outline).
    const int textTop = 378, textBottom = 416, room = 6;
    // A stripe at y covers rows y to y+2 and is y - 300 pixels wide, centred on x 320. It is kept
    // only if it ends 6 rows above 378 (y ≤ 369) or starts 6 rows below 416 (y ≥ 422). Of 310,
    // 322, … this keeps 310 to 358 and 430 onward.
    for (int y = 310; y < 480; y += 12)
        if (y + 3 <= textTop - room || y >= textBottom + room)
            over.canvas.FillRect(320 - (y - 300) / 2, y, (y - 300), 3, Color{230, 110, 70});
    for (int x = 0; x < 640; ++x) {
        // The shore rises to the right: y 458 on the left, 428 on the right.
        const double shore = 458 - 30.0 * x / 640 + 3 * std::sin(x * 0.045);
        // The three rows above the shoreline are blended as foam. Rows below it are set to sand
        // that turns from the darker tone to the lighter over 30 rows.
        for (int y = int(shore) - 3; y < 480; ++y) {
            if (y < shore) {
                over.canvas.Blend(x, y, Color{250, 225, 215}, 0.75);  // the surf's foam
                continue;
            }
            const double depth = std::min(1.0, (y - shore) / 30.0);
            over.canvas.Set(x, y, Mix(Color{225, 180, 150}, Color{240, 205, 170}, depth));
        }
    }
    font.Draw(over.canvas, over.mask, "またあそんでね", 210, 380, 32, 0, Color{255, 230, 200}, Color{255, 190, 150},
              Color{60, 20, 40}, 2);
    return Save(success, dir + "/seikou.bmp") && Save(failure, dir + "/shippai.bmp") &&
           Save(over, dir + "/gameover.bmp");
}

// Six nested 1-pixel outlines form a 6-pixel border 10 pixels in from each edge. On 640x480 that
// is rows 10 to 15 and 464 to 469, and columns 10 to 15 and 624 to 629.
void Paper(Picture& p, Color paper, Color border) {
    p.canvas.FillRect(0, 0, p.canvas.width(), p.canvas.height(), paper);
    for (int i = 0; i < 6; ++i) {
        p.canvas.FillRect(10 + i, 10 + i, p.canvas.width() - 20 - 2 * i, 1, border);
        p.canvas.FillRect(10 + i, p.canvas.height() - 11 - i, p.canvas.width() - 20 - 2 * i, 1, border);
        p.canvas.FillRect(10 + i, 10 + i, 1, p.canvas.height() - 20 - 2 * i, border);
        p.canvas.FillRect(p.canvas.width() - 11 - i, 10 + i, 1, p.canvas.height() - 20 - 2 * i, border);
    }
}

bool MakeHowTo(const std::string& dir, Lettering& font) {
    const Color ink{40, 40, 60}, head{200, 60, 40}, edge{255, 255, 255};
    Picture one(640, 480, true);
    Paper(one, Color{250, 246, 230}, Color{60, 150, 70});
    font.Draw(one.canvas, one.mask, "あそびかた その１", 40, 30, 40, 0, head, head, edge, 2);
    const char* lines1[] = {"目かくしをして、見えないスイカをさがそう。", "矢印キーで１歩ずつ進む。",
                            "キーを押しっぱなしにしても１歩だけ。", "スイカの前まで来たらエンターキーで叩く！",
                            "はずれるとチャンスが１つ減る（全部で３回）。"};
    for (int i = 0; i < 5; ++i) font.Draw(one.canvas, one.mask, lines1[i], 50, 110 + i * 50, 24, 0, ink, ink, edge, 0);
    for (int i = 0; i < 4; ++i) {
        // Four key boxes laid out like arrow keys: i = 0 at (480, 360) above, i = 1 at (430, 400),
        // i = 2 at (530, 400) and i = 3 at (480, 400).
        const double cx = 480 + (i == 2) * 50 - (i == 1) * 50, cy = 400 - (i == 0) * 40;
        one.canvas.FillRect(int(cx) - 20, int(cy) - 16, 40, 32, Color{90, 90, 110});
    }
    font.Draw(one.canvas, one.mask, "Ｎ：つぎへ　Ｑ：タイトル", 330, 440, 20, 0, ink, ink, edge, 0);
    Picture two(640, 480, true);
    Paper(two, Color{240, 248, 255}, Color{60, 110, 200});
    font.Draw(two.canvas, two.mask, "あそびかた その２", 40, 30, 40, 0, head, head, edge, 2);
    const char* lines2[] = {"右上に３秒に１回ヒントが出る。", "ウソや意味のないヒントもまざっている。",
                            "早く、少ない歩数で、１回で割るほど高得点！", "高得点をとると何かが起こるかも…？",
                            "Ｎを押すとゲームスタート！"};
    for (int i = 0; i < 5; ++i) font.Draw(two.canvas, two.mask, lines2[i], 50, 110 + i * 50, 24, 0, ink, ink, edge, 0);
    return Save(one, dir + "/howto1.bmp") && Save(two, dir + "/howto2.bmp");
}

bool MakeResultsPanel(const std::string& dir) {
    Picture panel(620, 360, false);
    // Every pixel is painted in a non-black colour, so CoverDrawn below covers the whole
    // see-through panel. The gold border is 6 pixels wide, and the inside is a vertical gradient.
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 620; ++x) {
            const bool border = x < 6 || y < 6 || x >= 614 || y >= 354;
            panel.canvas.Set(x, y, border ? Color{230, 190, 70} : Mix(Color{20, 50, 110}, Color{30, 80, 150}, y / 360.0));
        }
    // The panel is drawn at (10, 75) under two columns of texts. The left
    // column's lines part its three pairs of rows (time, steps, chances: on
    // the screen from y 120 to 186, 210 to 276 and from 309); the right
    // column's parts the total (y 179 to 212) from the counting below (from
    // y 259). Each line keeps about ten pixels from the texts around it.
    const Color line{120, 150, 200};
    // Panel rows plus 75 give screen rows: these lines land on the screen at y 197, 291 and 234.
    // The left two span x 14 to 257, and the right one 278 to 599.
    panel.canvas.FillRect(14, 122, 244, 2, line);
    panel.canvas.FillRect(14, 216, 244, 2, line);
    panel.canvas.FillRect(278, 159, 322, 2, line);
    panel.CoverDrawn();
    return Save(panel, dir + "/resultpara.bmp");
}

bool MakeCompassAndClock(const std::string& dir, Lettering& font) {
    const Color face{250, 248, 235}, ink{40, 40, 60};
    Picture compass(160, 160, true);
    compass.canvas.FillRect(0, 0, 160, 160, Color{120, 170, 220});
    compass.canvas.FillEllipse(80, 80, 74, 74, face);
    Ring(compass.canvas, 80, 80, 74, 3, ink);
    // Needle k points at angle kπ/2 - π/2, so k = 0 points up and is red, then right, down and
    // left. This matches the order of the four labels and their positions.
    for (int k = 0; k < 4; ++k) {
        const double a = k * kPi / 2;
        const double tx = 80 + 30 * std::cos(a - kPi / 2), ty = 80 + 30 * std::sin(a - kPi / 2);
        ThickLine(compass.canvas, 80, 80, tx, ty, 6, k == 0 ? Color{220, 40, 40} : ink);
    }
    const char* dirs[4] = {"北", "東", "南", "西"};
    const int pos[4][2] = {{68, 8}, {128, 68}, {68, 128}, {8, 68}};
    for (int k = 0; k < 4; ++k)
        font.Draw(compass.canvas, compass.mask, dirs[k], pos[k][0], pos[k][1], 24, 0, ink, ink, face, 0);
    Picture clock(160, 160, true);
    clock.canvas.FillRect(0, 0, 160, 160, Color{230, 200, 150});
    clock.canvas.FillEllipse(80, 80, 74, 74, face);
    Ring(clock.canvas, 80, 80, 74, 4, Color{120, 80, 40});
    for (int h = 0; h < 12; ++h) {
        // Hour h's tick runs from radius 60 to 68 starting at the top. Hours 0, 3, 6 and 9 are 4
        // wide and the rest 2 wide.
        const double a = h * kPi / 6 - kPi / 2;
        ThickLine(clock.canvas, 80 + 60 * std::cos(a), 80 + 60 * std::sin(a), 80 + 68 * std::cos(a),
                  80 + 68 * std::sin(a), h % 3 ? 2 : 4, ink);
    }
    const char* nums[4] = {"12", "3", "6", "9"};
    const int npos[4][2] = {{68, 18}, {120, 68}, {74, 118}, {26, 68}};
    for (int k = 0; k < 4; ++k)
        font.Draw(clock.canvas, clock.mask, nums[k], npos[k][0], npos[k][1], 20, 0, ink, ink, face, 0);
    // The long hand points straight up and the short one right, so the face reads three o'clock.
    ThickLine(clock.canvas, 80, 80, 80, 40, 5, ink);
    ThickLine(clock.canvas, 80, 80, 112, 80, 6, ink);
    return Save(compass, dir + "/hougaku.bmp") && Save(clock, dir + "/tokei.bmp");
}

bool MakeCertificate(const std::string& dir, Lettering& font) {
    const Color paper{252, 247, 225}, ink{50, 40, 30}, gold{200, 160, 60};
    Picture cert(640, 480, true);
    Paper(cert, paper, gold);
    // The frame steps in around the lower right corner, where the prompt to
    // go on is written over the picture (from x 520, y 450 to the edges).
    const int notchX = 505, notchY = 438;
    // Paints paper over the border's lower right corner from (505, 438), then draws a 6-pixel gold
    // step. Its vertical part ends at row 469 and its horizontal part at column 629, meeting the
    // outer border's edges.
    cert.canvas.FillRect(notchX, notchY, 640 - notchX, 480 - notchY, paper);
    cert.canvas.FillRect(notchX - 6, notchY - 6, 6, 470 - (notchY - 6), gold);
    cert.canvas.FillRect(notchX - 6, notchY - 6, 630 - (notchX - 6), 6, gold);
    font.Draw(cert.canvas, cert.mask, "賞　状", 250, 30, 56, 0, ink, ink, paper, 0);
    font.Draw(cert.canvas, cert.mask, "あなたはチャレンジモードで", 60, 110, 26, 0, ink, ink, paper, 0);
    font.Draw(cert.canvas, cert.mask, "個", 420, 200, 40, 0, ink, ink, paper, 0);
    font.Draw(cert.canvas, cert.mask, "のスイカを見事に割りました。", 150, 262, 26, 0, ink, ink, paper, 0);
    font.Draw(cert.canvas, cert.mask, "よってここに賞します。", 150, 294, 26, 0, ink, ink, paper, 0);
    font.Draw(cert.canvas, cert.mask, "ポコナ大会 運営長", 360, 360, 24, 0, ink, ink, paper, 0);
    font.Draw(cert.canvas, cert.mask, "イカ", 430, 400, 32, 0, ink, ink, paper, 0);
    // The only picture here that is written as PNG.
    return Save(cert, dir + "/syouzyou3.png", true);
}

bool MakeSplitMelon(const std::string& dir) {
    // On the black last page, drawn whole: the ground is the page's black.
    Picture split(300, 200, false);
    Canvas& c = split.canvas;
    c.FillEllipse(95, 110, 80, 70, Color{40, 150, 60});
    c.FillEllipse(205, 118, 80, 70, Color{40, 150, 60});
    c.FillEllipse(100, 105, 68, 58, Color{240, 240, 200});
    c.FillEllipse(200, 113, 68, 58, Color{240, 240, 200});
    c.FillEllipse(102, 104, 62, 52, Color{235, 50, 60});
    c.FillEllipse(198, 112, 62, 52, Color{235, 50, 60});
    Lcg rng{9};
    // Each pass places one seed on the left half and one on the right, 48 seeds in all.
    for (int i = 0; i < 24; ++i) {
        c.FillEllipse(60 + rng.Unit() * 80, 80 + rng.Unit() * 50, 2.5, 4, Color{40, 30, 30});
        c.FillEllipse(160 + rng.Unit() * 80, 88 + rng.Unit() * 50, 2.5, 4, Color{40, 30, 30});
    }
    split.CoverDrawn();
    return Save(split, dir + "/baribari.bmp");
}

bool MakeStamps(const std::string& dir, Lettering& font) {
    struct Stamp {
        const char* file;
        const char* text;
        int size;
    };
    const Stamp stamps[7] = {
        {"hankosmallest", "優", 90}, {"hanko2small", "名人", 100},   {"hanko3small", "神", 110},
        {"hanko4small", "達人", 104}, {"hanko5small", "可", 80},     {"hanko6small", "良", 84},
        {"hanko7small", "秀", 88},
    };
    const Color paper{252, 247, 225}, red{210, 40, 40};
    for (const Stamp& s : stamps) {
        // Square stamp as tall as its size entry, filled with paper. The ring's radius is size/2 -
        // 3, and it is 5 wide.
        Picture p(s.size, s.size, true);
        p.canvas.FillRect(0, 0, s.size, s.size, paper);
        const double r = s.size / 2.0 - 3;
        Ring(p.canvas, s.size / 2.0, s.size / 2.0, r, 5, red);
        // size() counts bytes. With UTF-8 source text a kanji is three bytes, so two-character
        // stamps get 0.8r and single ones 1.2r. For size 100, r is 47 and the text size 37; for
        // 90, r is 42 and the text size 50.
        const int textSize = std::string(s.text).size() > 3 ? int(r * 0.8) : int(r * 1.2);
        const int w = font.Measure(s.text, textSize);
        font.Draw(p.canvas, p.mask, s.text, (s.size - w) / 2, (s.size - textSize) / 2, textSize, 0, red, red, paper, 0);
        // The first stamp that fails to save stops the loop, so later stamps are not written.
        if (!Save(p, dir + "/" + s.file + ".bmp")) return false;
    }
    return true;
}

}  // namespace

bool MakePokonaAssets(const std::string& dataDir) {
    const std::string dir = dataDir + "/image";
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, and an existing directory is
    // not an error.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "asset_maker: cannot make %s\n", dir.c_str());
        return false;
    }
    Lettering font;
    // The font is checked before anything is drawn, so a missing font writes no file at all.
    if (!font.ok()) {
        std::fprintf(stderr, "asset_maker: no Japanese font for the lettering\n");
        return false;
    }
    // The && chain runs the makers in order and stops at the first failure; files from earlier
    // makers stay written.
    return MakeBeachPictures(dir, font) && MakeTitle(dir, font) && MakeMarks(dir) && MakeLettering(dir, font) &&
           MakeScreens(dir, font) && MakeHowTo(dir, font) && MakeResultsPanel(dir) &&
           MakeCompassAndClock(dir, font) && MakeCertificate(dir, font) && MakeSplitMelon(dir) &&
           MakeStamps(dir, font);
}

}  // namespace asset_maker
