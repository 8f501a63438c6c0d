// Drawing, lettering and PNG and BMP output for the asset maker.
#include "canvas.h"

#include <png.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "platform/whole_file.h"

namespace asset_maker {

// Each channel is interpolated linearly with t clamped to 0..1 and rounded to the nearest integer;
// for example, Mix({0,0,0}, {255,0,0}, 0.5) gives r = lround(127.5) = 128.
Color Mix(Color a, Color b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return Color{static_cast<int>(std::lround(a.r + (b.r - a.r) * t)),
                 static_cast<int>(std::lround(a.g + (b.g - a.g) * t)),
                 static_cast<int>(std::lround(a.b + (b.b - a.b) * t))};
}

// Every pixel starts pure black, the see-through colour, so an untouched canvas is wholly
// see-through.
Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, Color{0, 0, 0}) {}

void Canvas::Blend(int x, int y, Color c, double alpha) {
    // Coordinates off the canvas and zero or negative coverage are ignored, so shapes may hang
    // over the edges; coverage above 1 is clamped by Mix and acts like Set.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || alpha <= 0) return;
    Color& p = pixels_[static_cast<size_t>(y) * width_ + x];
    p = Mix(p, c, alpha);
}

Color Canvas::Get(int x, int y) const {
    // A read outside the canvas gives black instead of failing.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color{0, 0, 0};
    return pixels_[static_cast<size_t>(y) * width_ + x];
}

void Canvas::FillRect(int x, int y, int w, int h, Color c) {
    // Clipping happens pixel by pixel in Set; a zero or negative w or h draws nothing.
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) Set(i, j, c);
}

void Canvas::FillEllipse(double cx, double cy, double rx, double ry, Color c) {
    // The scan covers the ellipse's bounding box widened by a pixel on each side, so truncation
    // toward zero never cuts off an edge pixel.
    for (int y = static_cast<int>(cy - ry) - 1; y <= static_cast<int>(cy + ry) + 1; ++y) {
        for (int x = static_cast<int>(cx - rx) - 1; x <= static_cast<int>(cx + rx) + 1; ++x) {
            // Four samples per pixel for a soft edge.
            int inside = 0;
            for (int s = 0; s < 4; ++s) {
                // Bit 0 of s picks the x offset and bit 1 the y offset, so the samples sit at 0.25
                // and 0.75 inside the pixel; s = 3 tests (x+0.75, y+0.75).
                const double px = x + 0.25 + 0.5 * (s & 1) - cx;
                const double py = y + 0.25 + 0.5 * (s >> 1) - cy;
                if ((px * px) / (rx * rx) + (py * py) / (ry * ry) <= 1.0) ++inside;
            }
            // Coverage comes in quarters: 0, 0.25, 0.5, 0.75 or 1.
            Blend(x, y, c, inside / 4.0);
        }
    }
}

void Canvas::Line(double x0, double y0, double x1, double y1, Color c) {
    // The sample count follows the longer axis plus one, and both ends are included; from (0,0) to
    // (3,1) gives steps 4 and pixels x 0,1,2,2,3 with y 0,0,1,1,1.
    const int steps = static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        Set(static_cast<int>(std::lround(x0 + (x1 - x0) * t)), static_cast<int>(std::lround(y0 + (y1 - y0) * t)), c);
    }
}

void Canvas::KeepOpaqueNonBlack(const std::vector<uint8_t>& opaque) {
    for (size_t i = 0; i < pixels_.size(); ++i) {
        Color& p = pixels_[i];
        // opaque is indexed like pixels_, one entry per pixel row by row; an opaque pure black
        // pixel becomes {1,1,1}, which looks the same but is no longer see-through.
        if (opaque[i] && p.r == 0 && p.g == 0 && p.b == 0) p = Color{1, 1, 1};
    }
}

namespace {

void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
    // libpng passes the vector given to png_set_write_fn as the io pointer; each encoded chunk is
    // appended to it.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// The output stays in memory, so there is nothing to flush.
void FlushNothing(png_structp) {}

}  // namespace

// The picture is made in memory and written whole or not at all, through
// whatever the name stands for.
bool Canvas::WritePng(const std::string& path, std::string* why) const {
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back to this setjmp on any encoder error, which leads to cleanup and false
    // before any file is touched.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (why) *why = "cannot write " + path + ": the PNG encoder failed";
        return false;
    }
    png_set_write_fn(png, &bytes, AppendPngBytes, FlushNothing);
    // The image is 8-bit RGB with no alpha, because see-through is carried by pure black.
    png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One row buffer is reused for every row, holding R, G, B bytes per pixel.
    std::vector<png_byte> row(static_cast<size_t>(width_) * 3);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const Color c = pixels_[static_cast<size_t>(y) * width_ + x];
            // Color holds ints, so channels are clamped into 0..255.
            row[x * 3] = static_cast<png_byte>(std::clamp(c.r, 0, 255));
            row[x * 3 + 1] = static_cast<png_byte>(std::clamp(c.g, 0, 255));
            row[x * 3 + 2] = static_cast<png_byte>(std::clamp(c.b, 0, 255));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Only finished bytes reach WriteWhole, which reports its own failure through why.
    return platform::files::WriteWhole(path, bytes.data(), bytes.size(), why);
}

bool Canvas::WriteBmp(const std::string& path, std::string* why) const {
    // BMP rows are padded to a multiple of four bytes; for example, width 5 needs 15 bytes and
    // gets 16.
    const uint32_t rowBytes = (static_cast<uint32_t>(width_) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height_);
    // The 54 bytes are a 14-byte file header and a 40-byte info header. Zero fill leaves
    // compression as none and the palette counts at zero.
    std::vector<uint8_t> out(54 + static_cast<size_t>(imageBytes), 0);
    // BMP fields are little-endian, lowest byte first.
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = v & 0xFF;
        out[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width_));
    put32(22, static_cast<uint32_t>(height_));
    put16(26, 1);
    put16(28, 24);
    put32(34, imageBytes);
    // 2835 pixels per metre on each axis is about 72 dots per inch.
    put32(38, 2835);
    put32(42, 2835);
    for (int y = 0; y < height_; ++y) {
        // A positive height means bottom-up storage, so canvas row y goes to file row height-1-y;
        // with height 10, row 0 is written last.
        uint8_t* row = out.data() + 54 + static_cast<size_t>(height_ - 1 - y) * rowBytes;
        for (int x = 0; x < width_; ++x) {
            const Color c = pixels_[static_cast<size_t>(y) * width_ + x];
            // Pixels are stored in B, G, R order.
            row[x * 3] = static_cast<uint8_t>(std::clamp(c.b, 0, 255));
            row[x * 3 + 1] = static_cast<uint8_t>(std::clamp(c.g, 0, 255));
            row[x * 3 + 2] = static_cast<uint8_t>(std::clamp(c.r, 0, 255));
        }
    }
    return platform::files::WriteWhole(path, out.data(), out.size(), why);
}

// This frees fontconfig's state. FindJapaneseFont calls FcInit each time, so a later lookup still
// works.
void EndFontLookup() { FcFini(); }

std::string FindJapaneseFont() {
    std::string found;
    if (FcInit()) {
        // FcFontMatch always returns its nearest font, so the match is kept only if its family
        // contains "IPA". Otherwise two fixed paths are tried, and an empty string means no font.
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic:lang=ja"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
            std::string(reinterpret_cast<char*>(family)).find("IPA") != std::string::npos)
            found = reinterpret_cast<char*>(file);
        // file and family point into match, so found copies the path before match is destroyed.
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    if (!found.empty()) return found;
    for (const char* path : {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                             "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf"})
        if (std::filesystem::exists(path)) return path;
    return {};
}

namespace {

// UTF-8 to code points; a broken sequence stands for U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // extra counts the continuation bytes that the lead byte announces: 0 for 0xxxxxxx, 1 for
        // 110xxxxx, 2 for 1110xxxx and 3 for 11110xxx. A continuation byte or an invalid lead
        // gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence that would run past the end becomes U+FFFD and advances only one byte, so the
        // bytes after it are decoded again. With extra 0 this test never fires.
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits; for "é" (C3 A9) cp starts at 0x03, and
        // (0x03<<6)|0x29 gives 0xE9.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

}  // namespace

Lettering::Lettering() {
    FT_Library library = nullptr;
    // A failure leaves face_ null, and ok() reports it. library_ is stored before the face lookup,
    // so the destructor frees it even when no face opens.
    if (FT_Init_FreeType(&library) != 0) return;
    library_ = library;
    const std::string path = FindJapaneseFont();
    FT_Face face = nullptr;
    if (path.empty() || FT_New_Face(library, path.c_str(), 0, &face) != 0) return;
    face_ = face;
}

Lettering::~Lettering() {
    // The face is released before the library that owns it.
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

int Lettering::Measure(const std::string& text, int pixelSize) {
    // face_ is used unchecked, so callers need ok(). FreeType advances are in 26.6 fixed point, so
    // >>6 gives whole pixels; characters that fail to load add nothing.
    FT_Face face = static_cast<FT_Face>(face_);
    FT_Set_Pixel_Sizes(face, 0, pixelSize);
    int width = 0;
    for (char32_t cp : CodePoints(text))
        if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) width += static_cast<int>(face->glyph->advance.x >> 6);
    return width;
}

void Lettering::Draw(Canvas& canvas, std::vector<uint8_t>& mask, const std::string& text, int x, int y,
                     int pixelSize, int cellWidth, Color top, Color bottom, Color outline, int outlineWidth) {
    // Drawing runs in three passes: the glyph coverage of the whole text, then the strongest
    // coverage within outlineWidth of each pixel, then paint. mask must hold width*height entries.
    FT_Face face = static_cast<FT_Face>(face_);
    FT_Set_Pixel_Sizes(face, 0, pixelSize);
    // The ascender is rounded up and the negative descender is floored before negation, so both
    // round outward; their sum is the em box used for the gradient.
    const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const int descender = static_cast<int>(-(face->size->metrics.descender >> 6));
    const int boxHeight = ascender + descender;
    // Coverage of the whole text first, so outlines never cover a neighbour.
    const int w = canvas.width();
    const int h = canvas.height();
    std::vector<float> cover(static_cast<size_t>(w) * h, 0.0f);
    int pen = x;
    for (char32_t cp : CodePoints(text)) {
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const int advance = static_cast<int>(g->advance.x >> 6);
        // With a cell width the glyph is centred in its cell; for example, cell 16 and advance 10
        // give left = pen + 3.
        const int left = cellWidth > 0 ? pen + (cellWidth - advance) / 2 : pen;
        const int ox = left + g->bitmap_left;
        // The bitmap top is placed above the baseline, which lies ascender pixels below y.
        const int oy = y + ascender - g->bitmap_top;
        const FT_Bitmap& b = g->bitmap;
        const bool mono = b.pixel_mode == FT_PIXEL_MODE_MONO;
        // Embedded bitmaps may come one bit a pixel; other kinds are not drawn.
        for (unsigned r = 0; r < b.rows && (mono || b.pixel_mode == FT_PIXEL_MODE_GRAY); ++r) {
            // A negative pitch stores the bottom row first.
            const unsigned char* src = b.buffer + static_cast<std::ptrdiff_t>(b.pitch < 0 ? b.rows - 1 - r : r) *
                                                      std::abs(b.pitch);
            for (unsigned c = 0; c < b.width; ++c) {
                const int px = ox + static_cast<int>(c);
                const int py = oy + static_cast<int>(r);
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                float& v = cover[static_cast<size_t>(py) * w + px];
                // In a mono bitmap, bit 7 - c%8 of byte c/8 holds pixel c, with the most
                // significant bit on the left, and it becomes 0 or 255.
                const unsigned level = mono ? ((src[c / 8] >> (7 - c % 8)) & 1) * 255 : src[c];
                // Where glyphs overlap, the larger coverage is kept rather than the sum.
                v = std::max(v, level / 255.0f);
            }
        }
        // A character that fails to load is skipped before this step, so it takes up no room.
        pen += cellWidth > 0 ? cellWidth : advance;
    }
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            const float own = cover[static_cast<size_t>(py) * w + px];
            float near = 0;
            // The neighbourhood is a square of side 2*outlineWidth+1, so the corners of outlines
            // come out square.
            for (int dy = -outlineWidth; dy <= outlineWidth; ++dy)
                for (int dx = -outlineWidth; dx <= outlineWidth; ++dx) {
                    const int qx = px + dx;
                    const int qy = py + dy;
                    if (qx >= 0 && qy >= 0 && qx < w && qy < h)
                        near = std::max(near, cover[static_cast<size_t>(qy) * w + qx]);
                }
            // A pixel is painted only when some pixel in its square is at least half covered; with
            // outlineWidth 0 only the glyph's own such pixels qualify.
            if (near < 0.5f) continue;
            // t runs from 0 at y to 1 at y+boxHeight; for example, boxHeight 20 and py = y+5 give
            // 0.25, and Mix clamps values beyond that range.
            const double t = boxHeight > 0 ? static_cast<double>(py - y) / boxHeight : 0.0;
            // The pixel's own coverage blends the outline toward the fill, so glyph interiors show
            // the gradient and the ring around them shows the outline colour.
            canvas.Set(px, py, Mix(outline, Mix(top, bottom, t), own));
            // Outline pixels are marked as well, so KeepOpaqueNonBlack keeps any black outline
            // from becoming see-through.
            mask[static_cast<size_t>(py) * w + px] = 1;
        }
    }
}

}  // namespace asset_maker
