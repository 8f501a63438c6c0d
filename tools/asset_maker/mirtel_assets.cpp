// The balloon game's pictures: the sky, the falling block, the balloon, the
// title logo and the lettering sheet (digits, unit and menu strips).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "canvas.h"
#include "games.h"

namespace asset_maker {

namespace {

// A fixed generator, so every build makes the same pictures.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    double Unit() { return Next() / 16777216.0; }
};

bool Save(Canvas& canvas, const std::vector<uint8_t>& opaque, const std::string& path) {
    canvas.KeepOpaqueNonBlack(opaque);
    std::string why;
    if (canvas.WritePng(path, &why)) return true;
    std::fprintf(stderr, "asset_maker: %s\n", why.c_str());
    return false;
}

// 640x2000, drawn opaque and scrolled: the bottom rows are the ground at
// 0 m, the top rows the dark sky at 10000 m.
bool MakeBackground(const std::string& path) {
    Canvas c(640, 2000);
    const Color space{8, 10, 40};
    const Color high{30, 50, 130};
    const Color mid{70, 130, 220};
    const Color low{150, 205, 250};
    for (int y = 0; y < 2000; ++y) {
        const double t = y / 1999.0;
        Color row = t < 0.35 ? Mix(space, high, t / 0.35) : t < 0.7 ? Mix(high, mid, (t - 0.35) / 0.35)
                                                                     : Mix(mid, low, (t - 0.7) / 0.3);
        c.FillRect(0, y, 640, 1, row);
    }
    Lcg rng{12345};
    // Stars fade out as the sky brightens.
    for (int i = 0; i < 400; ++i) {
        const int x = static_cast<int>(rng.Unit() * 640);
        const int y = static_cast<int>(rng.Unit() * 900);
        const double fade = 1.0 - y / 900.0;
        const int size = rng.Unit() < 0.1 ? 2 : 1;
        c.FillEllipse(x + 0.5, y + 0.5, size * 0.7, size * 0.7, Mix(c.Get(x, y), Color{255, 250, 220}, fade));
    }
    // Clouds in the lower and middle sky.
    for (int i = 0; i < 28; ++i) {
        const double cx = rng.Unit() * 700 - 30;
        const double cy = 900 + rng.Unit() * 950;
        const double s = 0.6 + rng.Unit() * 0.9;
        const double alpha = 0.55 + 0.35 * ((cy - 900) / 950);
        for (int k = 0; k < 6; ++k) {
            const double ox = (k - 2.5) * 18 * s;
            const double oy = -std::sin(k * 0.9) * 8 * s;
            for (int y = static_cast<int>(cy + oy - 20 * s); y <= cy + oy + 20 * s; ++y)
                for (int x = static_cast<int>(cx + ox - 26 * s); x <= cx + ox + 26 * s; ++x) {
                    const double dx = (x - cx - ox) / (26 * s);
                    const double dy = (y - cy - oy) / (20 * s);
                    const double d = dx * dx + dy * dy;
                    if (d <= 1.0) c.Blend(x, y, Color{250, 252, 255}, alpha * (1.0 - d * d));
                }
        }
    }
    // Hills and a town at the foot of the picture.
    for (int x = 0; x < 640; ++x) {
        const int hill = 1925 + static_cast<int>(18 * std::sin(x * 0.013) + 10 * std::sin(x * 0.041 + 1.0));
        for (int y = hill; y < 2000; ++y) c.Set(x, y, Mix(Color{70, 150, 70}, Color{30, 90, 40}, (y - hill) / 60.0));
    }
    for (int i = 0; i < 22; ++i) {
        const int w = 16 + static_cast<int>(rng.Unit() * 18);
        const int h = 20 + static_cast<int>(rng.Unit() * 40);
        const int x = static_cast<int>(rng.Unit() * 640);
        const Color wall = Mix(Color{200, 190, 170}, Color{150, 140, 150}, rng.Unit());
        c.FillRect(x, 1990 - h, w, h + 10, wall);
        for (int wy = 1994 - h; wy < 1980; wy += 7)
            for (int wx = x + 3; wx < x + w - 3; wx += 6) c.FillRect(wx, wy, 3, 3, Color{250, 230, 120});
    }
    std::vector<uint8_t> opaque(640 * 2000, 1);
    return Save(c, opaque, path);
}

// 64x32: the block on the left, the streak drawn above it on the right.
bool MakeBlock(const std::string& path) {
    Canvas c(64, 32);
    std::vector<uint8_t> opaque(64 * 32, 0);
    for (int y = 1; y < 31; ++y)
        for (int x = 1; x < 31; ++x) {
            Color base = Mix(Color{180, 120, 70}, Color{110, 60, 30}, (x + y) / 60.0);
            const bool mortar = (y % 10 == 0) || ((x + (y / 10 % 2) * 7) % 14 == 0);
            if (mortar) base = Color{90, 70, 60};
            if (x == 1 || y == 1) base = Mix(base, Color{255, 230, 190}, 0.5);
            if (x == 30 || y == 30) base = Mix(base, Color{40, 20, 10}, 0.6);
            c.Set(x, y, base);
            opaque[y * 64 + x] = 1;
        }
    // Falling streaks, brighter near the block.
    for (int i = 0; i < 5; ++i) {
        const int x = 32 + 4 + i * 6;
        const int len = 10 + (i * 7) % 16;
        for (int y = 32 - len; y < 32; ++y) {
            c.Set(x, y, Mix(Color{60, 90, 160}, Color{220, 235, 255}, (y - (32 - len)) / static_cast<double>(len)));
            opaque[y * 64 + x] = 1;
        }
    }
    return Save(c, opaque, path);
}

// 32x32: the balloon above, its basket in the bottom eight rows.
bool MakeBalloon(const std::string& path) {
    Canvas c(32, 32);
    std::vector<uint8_t> opaque(32 * 32, 0);
    Canvas shape(32, 32);
    shape.FillEllipse(16, 11, 11, 11, Color{255, 255, 255});
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const double a = shape.Get(x, y).r / 255.0;
            if (a < 0.5) continue;
            // Stripes and a highlight give the envelope its roundness.
            const bool stripe = ((x - 16) * (x - 16) < 9) || std::abs(x - 16) > 7;
            Color body = stripe ? Color{250, 220, 60} : Color{230, 50, 60};
            const double light = std::hypot(x - 12.0, y - 6.0) / 16.0;
            body = Mix(Mix(body, Color{255, 255, 255}, 0.45 * (1.0 - light)), Color{60, 10, 20}, light * 0.5);
            c.Set(x, y, body);
            opaque[y * 32 + x] = 1;
        }
    for (int y = 22; y < 25; ++y)
        for (int x = 11; x < 21; ++x)
            if ((x == 11 || x == 20) || (y == 22 && x > 11 && x < 20 && (x - 16) * (x - 16) < 16)) {
                c.Set(x, y, Color{110, 80, 50});
                opaque[y * 32 + x] = 1;
            }
    for (int y = 25; y < 31; ++y)
        for (int x = 11; x < 21; ++x) {
            Color wicker = ((x + y) % 3 == 0) ? Color{120, 70, 30} : Color{170, 110, 50};
            if (y == 25) wicker = Color{90, 50, 20};
            c.Set(x, y, wicker);
            opaque[y * 32 + x] = 1;
        }
    return Save(c, opaque, path);
}

bool MakeLogo(const std::string& path, Lettering& font) {
    Canvas c(512, 180);
    std::vector<uint8_t> opaque(512 * 180, 0);
    // A balloon beside the title.
    Canvas shape(512, 180);
    shape.FillEllipse(446, 62, 34, 38, Color{255, 255, 255});
    for (int y = 0; y < 180; ++y)
        for (int x = 380; x < 512; ++x) {
            if (shape.Get(x, y).r < 128) continue;
            const int band = (x - 412) / 12;
            Color body = band % 2 == 0 ? Color{230, 50, 60} : Color{250, 220, 60};
            const double light = std::hypot(x - 434.0, y - 44.0) / 50.0;
            c.Set(x, y, Mix(Mix(body, Color{255, 255, 255}, 0.4 * (1 - light)), Color{60, 10, 20}, 0.4 * light));
            opaque[y * 512 + x] = 1;
        }
    for (int i = 0; i < 2; ++i) {
        c.Line(426 + i * 40, 96, 436 + i * 20, 118, Color{120, 90, 60});
        for (int t = 0; t <= 22; ++t) opaque[(96 + t) * 512 + 426 + i * 40 + (i ? -20 : 10) * t / 22] = 1;
    }
    for (int y = 118; y < 134; ++y)
        for (int x = 432; x < 460; ++x) {
            c.Set(x, y, ((x + y) % 4 < 2) ? Color{150, 95, 40} : Color{190, 125, 60});
            opaque[y * 512 + x] = 1;
        }
    font.Draw(c, opaque, "そらミルテ", 12, 30, 76, 0, Color{255, 255, 255}, Color{120, 200, 255}, Color{20, 40, 110}, 4);
    font.Draw(c, opaque, "SKY BALLOON CLIMB  Ver0.5", 24, 132, 22, 0, Color{255, 240, 150}, Color{255, 190, 60},
              Color{90, 40, 10}, 2);
    return Save(c, opaque, path);
}

// Characters of a UTF-8 text.
int CharacterCount(const std::string& text) {
    int n = 0;
    for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
    return n;
}

// 256x144: row 0 holds 16x16 digits 0-9, a blank at x 160 and the unit at
// x 176; the rows below are 256x16 text strips. The texts are drawn over the
// play field, where blocks and clouds pass behind them: every digit, the
// unit and each strip's letters stand on an opaque plate of their own, so
// nothing behind shows through a letter. The blank and the rest of each
// strip stay see-through.
bool MakeMoji(const std::string& path, Lettering& font) {
    Canvas c(256, 144);
    std::vector<uint8_t> opaque(256 * 144, 0);
    const Color white{255, 255, 255};
    const Color sky{170, 220, 255};
    const Color edge{20, 30, 90};
    const Color plate{12, 18, 56};
    auto Plate = [&](int x, int y, int w, int h) {
        c.FillRect(x, y, w, h, plate);
        for (int py = y; py < y + h; ++py)
            for (int px = x; px < x + w; ++px) opaque[py * 256 + px] = 1;
    };
    for (int d = 0; d < 10; ++d) Plate(16 * d, 0, 16, 16);
    Plate(176, 0, 16, 16);
    for (int d = 0; d < 10; ++d)
        font.Draw(c, opaque, std::string(1, static_cast<char>('0' + d)), 16 * d, 0, 16, 16, white, sky, edge, 1);
    font.Draw(c, opaque, "m", 176, -1, 16, 16, Color{255, 240, 150}, Color{255, 190, 60}, edge, 1);
    struct Strip {
        int y;
        const char* text;
        Color top, bottom;
    };
    // y16: the whole strip reads "best height"; its cells 3-7 alone read
    // "height", the label next to the current height.
    const Strip strips[] = {
        {16, "ベスト たかさ", Color{255, 240, 150}, Color{255, 180, 60}},
        {32, "ゲームスタート", white, sky},
        {48, "あそびかた", Color{200, 200, 210}, Color{150, 150, 170}},
        {64, "ランキング", white, sky},
        {80, "おわる", white, sky},
        {96, "ゲームオーバー", Color{255, 140, 140}, Color{230, 60, 60}},
        {128, "スタート！", Color{255, 255, 160}, Color{255, 200, 40}},
    };
    for (const Strip& s : strips) {
        // Cells of 16 pixels, and two more for the last letter's outline.
        Plate(0, s.y, 16 * CharacterCount(s.text) + 2, 16);
        font.Draw(c, opaque, s.text, 0, s.y, 14, 16, s.top, s.bottom, edge, 1);
    }
    return Save(c, opaque, path);
}

}  // namespace

bool MakeMirtelAssets(const std::string& dataDir) {
    const std::string dir = dataDir + "/graph";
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
    return MakeBackground(dir + "/bg.png") && MakeBlock(dir + "/block.png") && MakeBalloon(dir + "/balloon.png") &&
           MakeLogo(dir + "/logo.png", font) && MakeMoji(dir + "/moji.png", font);
}

}  // namespace asset_maker
