// Font atlases built from a CFont or read from OFD files (made by the
// project's writer and tool), damaged OFD files refused, and the 2D and 3D
// font sprites laying out and drawing text.
#include <cmath>
#include <cstring>

#include "graphics_fixture.h"
#include "orvi/core/posture.h"
#include "orvi/graphics/font.h"
#include "orvi/graphics/font_sprite.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/sprite_3d.h"
#include "orvi/graphics/texture.h"
#include "tools/orvi_assets/oag_writer.h"

namespace {

using orvi_assets::OfdFont;
using orvi_assets::OfdGlyph;
using orvi_gfx_test::GraphicsTest;

constexpr const char* kFontFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

class OrviFontSpriteTest : public GraphicsTest {
 protected:
  int Width() const override { return 160; }
  int Height() const override { return 64; }
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(OrviSprite3D::Initialize());
    ASSERT_TRUE(OrviFontSprite2D::Initialize());
    ASSERT_TRUE(OrviFontSprite3D::Initialize());
    Orvi3D::SetBilinearFilter(false);
    Orvi3D::SetBlendMode(0);
  }
  void TearDown() override {
    OrviFontSprite3D::Finalize();
    OrviFontSprite2D::Finalize();
    OrviSprite3D::Finalize();
    GraphicsTest::TearDown();
  }
  static OfdGlyph G(std::uint8_t texture, std::int8_t a, std::uint8_t w, std::uint16_t x0, std::uint16_t y0,
                    std::uint16_t h) {
    OfdGlyph g;
    g.texture = texture;
    g.a = a;
    g.cellWidth = w;
    g.c = 1;
    g.x0 = x0;
    g.y0 = y0;
    g.x1 = static_cast<std::uint16_t>(x0 + w);
    g.y1 = static_cast<std::uint16_t>(y0 + h);
    return g;
  }
  // A hand-made font of size 16: 'A' (A 3), 'B' (A -2) and the double-byte
  // 0x8Abf in texture 0, cells of 10 x 18 side by side.
  static OfdFont SmallFont() {
    OfdFont f;
    f.fontSize = 16;
    f.textureWidth = f.textureHeight = 32;
    f.textureNames = {"font0"};
    f.glyphs = {G(0, 3, 10, 0, 0, 18), G(0, -2, 10, 10, 0, 18), G(0, 0, 12, 0, 14, 18)};
    f.codeMap[orvi_assets::CodeToIndex('A')] = 0;
    f.codeMap[orvi_assets::CodeToIndex('B')] = 1;
    f.codeMap[orvi_assets::CodeToIndex(0x8ABF)] = 2;
    return f;
  }
  void WriteOfd(const std::string& path, const OfdFont& font) {
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(orvi_assets::BuildOfd(font, &bytes, &error)) << error;
    orvi_test::WriteFile(dir_ / path, Bytes(bytes));
  }
  // font0.png: 32 x 32, the 'A' cell red, the 'B' cell green, the rest clear.
  void WriteAtlasPicture(const std::string& path) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(Device()->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch)[x] =
            y >= 18 ? 0 : x < 10 ? 0xFFFF0000u : x < 20 ? 0xFF00FF00u : 0;
    s->UnlockRect();
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), D3D_OK);
    s->Release();
  }
  static Vertex2D Stored(const CVertexObject2D* o, std::uint32_t i) {
    Vertex2D v;
    std::memset(&v, 0, sizeof v);
    std::memcpy(&v, o->GetStore() + i * o->GetStride(), o->GetStride());
    return v;
  }
  static std::uint32_t Texel(CTexture* t, int x, int y) {
    void* bits = nullptr;
    std::int32_t pitch = 0;
    if (!t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr)) return 0xDEADBEEF;
    std::uint32_t v = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x];
    t->Unlock();
    return v;
  }
};

TEST_F(OrviFontSpriteTest, CodeToIndexTable) {
  CFontSprite2D f(nullptr);
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0x41, 0x41},   {0x8140, 0xFF},   {0x889F, 0x85E},  {0xE040, 8126},   {0xEAA4, 10786},
      {0xFC4B, 12840}, {0xFC4C, 12841}, {0xFCFC, 0xFFFF}, {0xEF40, 9501},   {0xFC4F, 12844},
  };
  for (auto [code, index] : cases) EXPECT_EQ(f.CodeToIndex(code), index) << std::hex << code;
  // 12844 lies past the map: no glyph, nothing read.
  EXPECT_EQ(f.Glyph(0xFC4F), nullptr);
  EXPECT_FALSE(f.FindGlyph("\xFC\x4F", nullptr, nullptr, nullptr));
}

TEST_F(OrviFontSpriteTest, AtlasBuiltFromAFont) {
  CFont* font = OrviFont::Create(J("ＭＳ ゴシック").c_str(), 30, false, false);
  ASSERT_NE(font, nullptr);
  CFontSprite2D* f = OrviFontSprite2D::GetManager()->Create("ABCDEFGHAA", 60, font, 0, 0);
  ASSERT_NE(f, nullptr);
  // 10 bytes of cells 32 high: c x c >= 10240 first at 128; 4 rows of 32.
  EXPECT_EQ(f->GetTextureWidth(), 128u);
  EXPECT_EQ(f->GetTextureHeight(), 128u);
  EXPECT_EQ(f->GetRowsPerTexture(), 4u);
  EXPECT_EQ(f->GetTextureCount(), 1u);
  EXPECT_EQ(f->GetGlyphCount(), 8u);  // the repeated A has one glyph
  std::uint32_t size = 0;
  f->GetFontSize(&size);
  EXPECT_EQ(size, 30u);
  // Cells side by side from (0, 0), each B + 2 wide and 32 high, the glyph
  // drawn in white inside them.
  const GlyphRecord* a = f->Glyph('A');
  const GlyphRecord* b = f->Glyph('B');
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ABC abc{};
  font->BeginDraw(0);
  font->GetCharMetrics('A', &abc);
  font->EndDraw();
  EXPECT_EQ(a->cellWidth, abc.abcB + 2);
  EXPECT_EQ(a->a, static_cast<std::uint8_t>(abc.abcA));
  EXPECT_EQ(a->x0, 0);
  EXPECT_EQ(a->y0, 0);
  EXPECT_EQ(a->x1, a->cellWidth);
  EXPECT_EQ(a->y1, 32);
  EXPECT_EQ(b->x0, a->x1);
  EXPECT_EQ(b->texture, 0);
  std::uint8_t fa = 0, fw = 0;
  EXPECT_TRUE(f->FindGlyph("B", &fa, &fw, nullptr));
  EXPECT_EQ(fw, b->cellWidth);
  CTexture* t = f->GetAtlasTexture(0);
  int covered = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < a->x1; ++x) {
      std::uint32_t v = Texel(t, x, y);
      if (v >> 24) {
        ++covered;
        EXPECT_EQ(v, 0xFFFFFFFFu);  // plain glyphs: whole white texels
      }
    }
  EXPECT_GT(covered, 30);
  // A grey atlas draws the glyphs' edges with alpha levels between.
  CFontSprite2D* grey = OrviFontSprite2D::GetManager()->Create("A", 6, font, 0, 1);
  ASSERT_NE(grey, nullptr);
  int levels = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < grey->Glyph('A')->x1; ++x) {
      std::uint32_t alpha = Texel(grey->GetAtlasTexture(0), x, y) >> 24;
      levels += alpha > 0 && alpha < 255;
    }
  EXPECT_GT(levels, 0);
  grey->Release();
  // Rebuilding for another text keeps the font's references balanced.
  int refs = font->GetRefCount();
  ASSERT_TRUE(f->Rebuild("XY", 60));
  EXPECT_EQ(font->GetRefCount(), refs);
  EXPECT_EQ(f->GetGlyphCount(), 2u);
  EXPECT_EQ(f->Glyph('A'), nullptr);
  EXPECT_NE(f->GetSprite(0), nullptr);
  f->Release();
  OrviFont::Release(font);
}

// The side is the smallest power of two whose square holds n cells of
// h x h, the square itself included; a glyph takes a row only while it ends
// short of the texture's width, so one that would fill the row exactly goes
// to the next row.
TEST_F(OrviFontSpriteTest, AtlasSideAndRowBoundaries) {
  CFont* font = OrviFont::Create(J("ＭＳ ゴシック").c_str(), 14, false, false);
  ASSERT_NE(font, nullptr);
  // 4 bytes of cells 16 high: 32 x 32 = 4 x 16 x 16 exactly.
  CFontSprite2D square(nullptr);
  ASSERT_TRUE(square.BuildAtlas("ABCD", font, 0));
  EXPECT_EQ(square.GetTextureWidth(), 32u);
  EXPECT_EQ(square.GetTextureHeight(), 32u);
  // 5 bytes need 64.
  CFontSprite2D more(nullptr);
  ASSERT_TRUE(more.BuildAtlas("ABCDE", font, 0));
  EXPECT_EQ(more.GetTextureWidth(), 64u);

  ABC a{}, b{};
  font->BeginDraw(0);
  font->GetCharMetrics('A', &a);
  font->GetCharMetrics('B', &b);
  font->EndDraw();
  const std::uint32_t both = a.abcB + 2 + b.abcB + 2;
  struct Case {
    std::uint32_t width;
    std::uint16_t x0, y0;  // where B's cell goes
  } cases[] = {{both, 0, 16}, {both + 1, static_cast<std::uint16_t>(a.abcB + 2), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Orvi3D::State().caps.maxTextureWidth = c.width;
    CFontSprite2D atlas(nullptr);
    ASSERT_TRUE(atlas.BuildAtlas("ABCDEFGH", font, 0));
    ASSERT_EQ(atlas.GetTextureWidth(), c.width);
    const GlyphRecord* glyph = atlas.Glyph('B');
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->x0, c.x0);
    EXPECT_EQ(glyph->y0, c.y0);
  }
  OrviFont::Release(font);
}

TEST_F(OrviFontSpriteTest, AtlasBuildFailures) {
  CFont* font = OrviFont::Create(J("ＭＳ ゴシック").c_str(), 14, false, false);
  ASSERT_NE(font, nullptr);
  // A texture that cannot be made fails the build: nothing is drawn on the
  // back buffer instead.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  OrviTexture::Finalize();
  CFontSprite2D lone(nullptr);
  EXPECT_FALSE(lone.BuildAtlas("ABC", font, 0));
  EXPECT_EQ(Pixels(), std::vector<std::uint32_t>(Width() * Height(), 0u));
  ASSERT_TRUE(OrviTexture::Initialize());
  // Textures of at most 32 x 32 hold two rows of 16: a text needing a 32nd
  // texture fails, the ones made so far stay until the atlas goes.
  Orvi3D::State().caps.maxTextureWidth = 32;
  Orvi3D::State().caps.maxTextureHeight = 32;
  std::string text;
  for (int c = 0x829F; c <= 0x82F1; ++c) text += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  for (int c = 0x8340; c <= 0x8396; ++c)
    if (c != 0x837F) text += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  CFontSprite2D big(nullptr);
  EXPECT_FALSE(big.BuildAtlas(text.c_str(), font, 0));
  EXPECT_EQ(big.GetTextureCount(), 32u);
  // A cell taller than the texture fits no row.
  CFont* tall = OrviFont::Create(J("ＭＳ ゴシック").c_str(), 40, false, false);
  ASSERT_NE(tall, nullptr);
  CFontSprite2D none(nullptr);
  EXPECT_FALSE(none.BuildAtlas("A", tall, 0));
  EXPECT_EQ(none.GetTextureCount(), 0u);
  // An empty text makes an atlas of one 1 x 1 texture and no glyphs.
  CFontSprite2D* empty = OrviFontSprite2D::GetManager()->Create("", 6, font, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetTextureWidth(), 1u);
  EXPECT_EQ(empty->GetTextureCount(), 1u);
  EXPECT_EQ(empty->GetGlyphCount(), 0u);
  EXPECT_TRUE(empty->Rebuild("A", 6));
  EXPECT_EQ(empty->GetGlyphCount(), 1u);
  EXPECT_TRUE(empty->Rebuild("", 6));
  EXPECT_EQ(empty->GetGlyphCount(), 0u);
  empty->Release();
  // An atlas read from a file cannot be rebuilt.
  CFontSprite2D fromFile(nullptr);
  EXPECT_FALSE(fromFile.RebuildAtlas("A"));
  OrviFont::Release(tall);
  OrviFont::Release(font);
}

TEST_F(OrviFontSpriteTest, OfdFromTheToolsLoadsBackExactly) {
  // The writer's atlas of a real font, through OFD and OAG files.
  OfdFont font;
  std::vector<orvi_assets::OagPicture> textures;
  std::string error;
  const std::string text = J("ABCあいう漢字ABC");
  ASSERT_TRUE(orvi_assets::BuildFontAtlas(kFontFile, 20, text, 64, "font", &font, &textures, &error)) << error;
  ASSERT_EQ(font.glyphs.size(), 8u);
  std::vector<unsigned char> ofd, oag;
  ASSERT_TRUE(orvi_assets::BuildOfd(font, &ofd, &error));
  ASSERT_TRUE(orvi_assets::BuildOag(textures, &oag, &error));
  orvi_test::WriteFile(dir_ / "Font/a.ofd", Bytes(ofd));
  orvi_test::WriteFile(dir_ / "Font/a.bin", Bytes(oag));
  CFontSprite2D* f = OrviFontSprite2D::GetManager()->CreateFromFile("Font/a.ofd", "Font/a.bin", 60, 0, 12);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetTextureCount(), textures.size());
  EXPECT_EQ(f->GetGlyphCount(), 8u);
  const char letters[3] = {'A', 'B', 'C'};  // the first three glyphs
  for (std::size_t i = 0; i < 3; ++i) {
    const OfdGlyph& g = font.glyphs[i];
    ASSERT_NE(f->Glyph(static_cast<std::uint16_t>(letters[i])), nullptr);
    const GlyphRecord& r = *f->Glyph(static_cast<std::uint16_t>(letters[i]));
    EXPECT_EQ(r.texture, g.texture);
    EXPECT_EQ(static_cast<std::int8_t>(r.a), g.a);
    EXPECT_EQ(r.cellWidth, g.cellWidth);
    EXPECT_EQ(r.x0, g.x0);
    EXPECT_EQ(r.y1, g.y1);
  }
  EXPECT_NE(f->Glyph(0x8ABF), nullptr);  // 漢
  EXPECT_EQ(f->Glyph('D'), nullptr);
  for (std::size_t t = 0; t < textures.size(); ++t)
    for (int y = 0; y < 64; y += 3)
      for (int x = 0; x < 64; x += 3)
        ASSERT_EQ(Texel(f->GetAtlasTexture(static_cast<std::uint32_t>(t)), x, y),
                  textures[t].argb[static_cast<std::size_t>(y) * 64 + x])
            << t << " " << x << "," << y;
  f->Release();
  // The command-line tool writes the same files.
  orvi_test::WriteFile(dir_ / "text.txt", "ABCあいう漢字ABC");
  std::string command = std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/ofd_make " + kFontFile +
                        " 20 text.txt tool.ofd tool.oag 64 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "tool.ofd"), Bytes(ofd));
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "tool.oag"), Bytes(oag));
}

// A bitmap font of 1-bit glyphs, 8 pixels high: each glyph's rows as bytes.
std::string BdfFont(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& glyphs) {
  std::string s =
      "STARTFONT 2.1\nFONT -test-bits-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
      "FONTBOUNDINGBOX 8 8 0 -1\nSTARTPROPERTIES 5\nPIXEL_SIZE 8\nFONT_ASCENT 7\nFONT_DESCENT 1\n"
      "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS " +
      std::to_string(glyphs.size()) + "\n";
  for (const auto& [code, rows] : glyphs) {
    s += "STARTCHAR u" + std::to_string(code) + "\nENCODING " + std::to_string(code) +
         "\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 -1\nBITMAP\n";
    for (std::uint8_t r : rows) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X\n", r);
      s += hex;
    }
    s += "ENDCHAR\n";
  }
  return s + "ENDFONT\n";
}

TEST_F(OrviFontSpriteTest, OfdFromA1BitFontHoldsEachGlyphAt8Bits) {
  // 1-bit glyphs whose last rows are set, and a character the font lacks
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> glyphs = {
      {'A', {0x18, 0x24, 0x42, 0x7E, 0x42, 0x42, 0x81, 0xFF}},
      {'B', {0xFE, 0x81, 0xFE, 0x81, 0x81, 0xFE, 0x55, 0xAA}},
      {0x3042, {0x10, 0xFE, 0x10, 0x7C, 0x92, 0x92, 0x64, 0xFF}}};  // あ
  orvi_test::WriteFile(dir_ / "bits.bdf", BdfFont(glyphs));
  OfdFont font;
  std::vector<orvi_assets::OagPicture> textures;
  std::string error;
  std::vector<std::string> missing;
  ASSERT_TRUE(orvi_assets::BuildFontAtlas((dir_ / "bits.bdf"), 8, J("ABCあ"), 64, "font", &font, &textures,
                                          &error, &missing))
      << error;
  EXPECT_EQ(missing, std::vector<std::string>{"C"});
  EXPECT_EQ(font.codeMap[orvi_assets::CodeToIndex('C')], 0xFFFF);
  ASSERT_EQ(font.glyphs.size(), 3u);
  ASSERT_EQ(textures.size(), 1u);
  const std::uint16_t codes[3] = {'A', 'B', 0x82A0};
  for (std::size_t i = 0; i < 3; ++i) {
    const OfdGlyph& g = font.glyphs[font.codeMap[orvi_assets::CodeToIndex(codes[i])]];
    ASSERT_EQ(g.x1 - g.x0, 10);
    ASSERT_EQ(g.y1 - g.y0, 10);
    // every pixel of the cell: full coverage where the font sets a bit, none elsewhere
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= 1 && x <= 8 && y >= 1 && y <= 8;
        const bool set = inside && (glyphs[i].second[static_cast<std::size_t>(y - 1)] >> (8 - x) & 1) != 0;
        EXPECT_EQ(textures[0].argb[static_cast<std::size_t>(g.y0 + y) * 64 + g.x0 + x], set ? 0xFFFFFFFFu : 0x00FFFFFFu)
            << "glyph " << i << " at " << x << ", " << y;
      }
  }
  // The tool names what it leaves out, skips a byte-order mark, and says why it takes no huge texture.
  orvi_test::WriteFile(dir_ / "marked.txt", "\xEF\xBB\xBF" "ABCあ");
  const std::string tool = std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/ofd_make ";
  const std::string font8 = (dir_ / "bits.bdf");
  ASSERT_EQ(std::system((tool + font8 + " 8 marked.txt m.ofd m.oag 64 > out.txt 2> err.txt").c_str()), 0);
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "out.txt"), "3 glyphs in 1 textures of 64 x 64, 1 characters the font lacks left out\n");
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "err.txt"), "ofd_make: the font has no glyph for 1 characters, left out: C\n");
  // A text of which the font has no character makes no font: a failure, and no files.
  orvi_test::WriteFile(dir_ / "none.txt", "C");
  const int none = std::system((tool + font8 + " 8 none.txt n.ofd n.oag 64 > out.txt 2> err.txt").c_str());
  EXPECT_TRUE(WIFEXITED(none) && WEXITSTATUS(none) == 1);
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "err.txt"),
            "ofd_make: the font has no glyph for 1 characters, left out: C\n"
            "ofd_make: the font has a glyph for none of the text's characters; nothing written\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "n.ofd") || std::filesystem::exists(dir_ / "n.oag"));
  EXPECT_NE(std::system((tool + font8 + " 8 marked.txt m.ofd m.oag 65535 > out.txt 2> err.txt").c_str()), 0);
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "err.txt"),
            "ofd_make: a texture side of 65535 pixels is more than the engine's textures take (8192)\n");
}

TEST_F(OrviFontSpriteTest, OfdLayoutNamesAndDamagedFiles) {
  // Two textures and 100 glyphs: the records start at 25700 + 64 = 25764.
  OfdFont f = SmallFont();
  f.textureNames = {"font0", "font1"};
  while (f.glyphs.size() < 100) f.glyphs.push_back(G(1, 0, 4, 0, 0, 18));
  f.glyphs[99] = G(1, 5, 7, 9, 11, 18);
  f.codeMap[orvi_assets::CodeToIndex('Z')] = 99;
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(orvi_assets::BuildOfd(f, &bytes, nullptr));
  ASSERT_EQ(bytes.size(), 25764u + 1200u);
  EXPECT_EQ(bytes[25764 + 99 * 12], 1);
  EXPECT_EQ(bytes[25764 + 99 * 12 + 2], 7);
  // Suffix names load font0.png and font1.png through the file system.
  WriteAtlasPicture("font0.png");
  WriteAtlasPicture("font1.png");
  CFontSprite2D files(OrviFontSprite2D::GetManager());
  ASSERT_TRUE(files.ParseOFD(bytes.data(), static_cast<std::uint32_t>(bytes.size()), ".png", 12));
  ASSERT_NE(files.GetAtlasTexture(0), nullptr);
  ASSERT_NE(files.GetAtlasTexture(1), nullptr);
  EXPECT_STREQ(files.GetAtlasTexture(0)->GetName(), "font0.png");
  EXPECT_STREQ(files.GetAtlasTexture(1)->GetName(), "font1.png");
  const GlyphRecord* z = files.Glyph('Z');
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->x0, 9);
  // An archive argument names entries of the archive.
  orvi_assets::OagPicture p;
  p.width = p.height = 2;
  p.argb = {1, 2, 3, 4};
  p.name = "font0";
  std::vector<orvi_assets::OagPicture> entries = {p, p};
  entries[1].name = "font1";
  std::vector<unsigned char> oag;
  ASSERT_TRUE(orvi_assets::BuildOag(entries, &oag, nullptr));
  orvi_test::WriteFile(dir_ / "Font/a.bin", Bytes(oag));
  CFontSprite2D archive(OrviFontSprite2D::GetManager());
  ASSERT_TRUE(archive.ParseOFD(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "Font/a.bin", 12));
  EXPECT_STREQ(archive.GetAtlasTexture(1)->GetName(), "Font/a.bin[font1]");

  // Damaged files: each refused, nothing kept.
  auto with = [&](auto change) {
    std::vector<unsigned char> b = bytes;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> file;
  };
  const Case cases[] = {
      {"wrong magic", with([](auto& b) { b[2] = 'X'; })},
      {"lower-case magic is fine: control", {}},
      {"one byte short", with([](auto& b) { b.pop_back(); })},
      {"header only", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 12)},
      {"33 textures", with([](auto& b) { b[5] = 33; })},
      {"font size 0", with([](auto& b) { b[4] = 0; })},
      {"map entry past the glyphs", with([](auto& b) { b[12 + 2 * 'A'] = 100; b[13 + 2 * 'A'] = 0; })},
      {"record's texture past the count", with([](auto& b) { b[25764 + 5 * 12] = 2; })},
      {"unused record marker 0xFF", with([](auto& b) { b[25764] = 0xFF; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFontSprite2D bad(nullptr);
    if (c.file.empty()) {
      std::vector<unsigned char> lower = with([](auto& b) { b[0] = 'o'; b[1] = 'f'; b[2] = 'd'; });
      EXPECT_TRUE(bad.ParseOFD(lower.data(), static_cast<std::uint32_t>(lower.size()), nullptr, 12));
      continue;
    }
    EXPECT_FALSE(bad.ParseOFD(c.file.data(), static_cast<std::uint32_t>(c.file.size()), nullptr, 12));
    EXPECT_EQ(bad.GetGlyphCount(), 0u);
    EXPECT_EQ(bad.GetTextureCount(), 0u);
  }
  CFontSprite2D missing(nullptr);
  EXPECT_FALSE(missing.LoadOFD("Missing.ofd", ".png", 12));
  // The manager logs the failure and keeps nothing.
  StartLog();
  EXPECT_EQ(OrviFontSprite2D::GetManager()->CreateFromFile("Missing.ofd", ".png", 60, 0, 12), nullptr);
  std::vector<std::string> lines = Lines();
  const std::vector<std::string> expected = {
      "<B><FONT color=\"BLUE\">CFontSprite2D::Create</FONT></B> : Texture {",
      "<B><FONT color=\"RED\">Failed!</FONT></B><B><FONT color=\"RED\">Failed!</FONT></B>",
      "<B><FONT color=\"RED\">CFontSprite2D Destruct []</FONT></B>"};
  EXPECT_EQ(lines, expected);
}

TEST_F(OrviFontSpriteTest, TwoDimensionalLayout) {
  WriteOfd("small.ofd", SmallFont());
  WriteAtlasPicture("font0.png");
  CFontSprite2D* f = OrviFontSprite2D::GetManager()->CreateFromFile("small.ofd", ".png", 60, 0, 12);
  ASSERT_NE(f, nullptr);
  CSprite2D* s = f->GetSprite(0);
  ASSERT_NE(s, nullptr);
  // S 16, P 2: the second cell at 10 + 9 + a while half-width is on, 10 + 18
  // + a after; a is B's A byte, -2 (a signed byte).
  f->Begin(2);
  f->DrawText("AB", 10, 5, 0.0f, 0xFFFFFFFF);
  ASSERT_EQ(s->GetStoredCount(), 12u);
  EXPECT_EQ(Stored(s, 0).x, 10.0f + 3 - 0.5f);
  EXPECT_EQ(Stored(s, 6).x, 19.0f - 2 - 0.5f);
  EXPECT_EQ(Stored(s, 6).y, 5.0f - 0.5f);
  EXPECT_EQ(Stored(s, 7).x - Stored(s, 6).x, 10.0f);  // the cell width
  EXPECT_EQ(Stored(s, 8).y - Stored(s, 7).y, 18.0f);  // the cell height
  f->DisableHalfWidth();
  f->Begin(2);
  f->DrawText("AB", 10, 5, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Stored(s, 6).x, 28.0f - 2 - 0.5f);
  // Line breaks: DrawText moves down S, MeasureText S + P.
  f->Begin(2);
  f->DrawText("A\nA", 0, 0, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Stored(s, 6).y, 16.0f - 0.5f);
  TextPoint end = f->MeasureText("A\nA", 0, 0);
  EXPECT_EQ(end.y, 18);
  EXPECT_EQ(end.x, 18);
  // Controls and characters without glyphs: tab 4 steps, space half, unknown
  // one, backspace one back.
  end = f->MeasureText("\t \x01\x08", 0, 0);
  EXPECT_EQ(end.x, 18 * 4 + 9 + 18 - 18);
  // The proportional walk: pen + 1, cell width + 1, space S / 2.
  f->Begin(2);
  f->DrawTextEx("AB", 10, 5, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Stored(s, 0).x, 11.0f - 0.5f);
  EXPECT_EQ(Stored(s, 6).x, 22.0f - 0.5f);
  end = f->MeasureTextEx("AB C\n", 0, 0);
  EXPECT_EQ(end.x, 0);
  EXPECT_EQ(end.y, 16);
  end = f->MeasureTextEx("AB ", 0, 0);
  EXPECT_EQ(end.x, 22 + 8);
  // Single characters: bytes used, 0 without a glyph.
  RectF dest{0, 0, 12, 18};
  EXPECT_EQ(f->DrawChar("\x8A\xBF", &dest, 0.0f, 0xFFFFFFFF), 2);
  EXPECT_EQ(f->DrawChar("A", &dest, 0.0f, 0xFFFFFFFF), 1);
  EXPECT_EQ(f->DrawChar("Q", &dest, 0.0f, 0xFFFFFFFF), 0);
  EXPECT_EQ(f->DrawCharRotated("B", &dest, 0.0f, 0xFFFFFFFF, 16384), 1);
  EXPECT_EQ(f->DrawCharRotatedXYZ("B", &dest, 0.0f, 0xFFFFFFFF, 0, 0, 0), 1);
  EXPECT_EQ(f->Resize(90), 1u);
  EXPECT_EQ(s->GetCapacity(), 90u);
  EXPECT_FALSE(f->Rebuild("A", 60));  // read from a file
  f->Release();
}

TEST_F(OrviFontSpriteTest, TwoDimensionalLineOnScreen) {
  WriteOfd("small.ofd", SmallFont());
  WriteAtlasPicture("font0.png");
  CFontSprite2D* f = OrviFontSprite2D::GetManager()->CreateFromFile("small.ofd", ".png", 60, 0, 12);
  ASSERT_NE(f, nullptr);
  f->DisableHalfWidth();
  f->Begin(0);
  f->DrawText("AB", 20, 30, 0.0f, 0xFFFFFFFF);
  f->Flush();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  f->Render();
  Orvi3D::FinishScene();
  // 'A' red at x 23..32, 'B' green at 34..43, rows 30..47.
  std::vector<std::uint32_t> px = Pixels();
  for (int y = 0; y < Height(); ++y)
    for (int x = 0; x < Width(); ++x) {
      std::uint32_t want = 0;
      if (y >= 30 && y < 48) {
        if (x >= 23 && x < 33) want = 0xFF0000;
        if (x >= 34 && x < 44) want = 0x00FF00;
      }
      ASSERT_EQ(px[y * Width() + x], want) << x << "," << y;
    }
  // Without its texture (names not given) a glyph draws nothing but still
  // advances.
  CFontSprite2D bare(OrviFontSprite2D::GetManager());
  ASSERT_TRUE(bare.LoadOFD("small.ofd", nullptr, 12));
  bare.DisableHalfWidth();
  EXPECT_EQ(bare.MeasureText("AB", 0, 0).x, 32);
  f->Release();
}

TEST_F(OrviFontSpriteTest, ThreeDimensionalText) {
  CFontSprite3D probe(nullptr);
  struct Case {
    const char* text;
    std::uint32_t longest;
  };
  const Case lines[] = {{"abc\nd\tx", 6}, {"", 0}, {"a\r\nbc", 2}, {"\x8A\xBF", 2}};
  for (const Case& c : lines) EXPECT_EQ(probe.GetMaxLineLength(c.text), c.longest) << c.text;

  // S = 32 (the small font at twice the size), height 1: the glyph's centre
  // x is (-8 + w / 2 + A) / 32, turned half about up by the orientation.
  OfdFont font = SmallFont();
  font.fontSize = 32;
  WriteOfd("big.ofd", font);
  WriteAtlasPicture("font0.png");
  CFontSprite3D* f = OrviFontSprite3D::GetManager()->CreateFromFile("big.ofd", ".png", 60, 12);
  ASSERT_NE(f, nullptr);
  CSprite3D* s = f->GetSprite(0);
  ASSERT_NE(s, nullptr);
  CPosture posture;
  posture.SetPosition(0.0f, 0.0f, 0.5f);
  posture.UpdateMatrices();
  f->Begin();
  f->DrawText("A", posture, 1.0f, 0xFFFFFFFF);
  ASSERT_EQ(s->GetStoredCount(), 6u);
  auto at = [&](int i) {
    Vertex3D v;
    std::memcpy(&v, s->GetStore() + i * s->GetStride(), s->GetStride());
    return v;
  };
  const float centreX = (at(0).x + at(2).x) / 2, centreY = (at(0).y + at(2).y) / 2;
  EXPECT_NEAR(centreX, -(-8.0f + 5 + 3) / 32, 1e-6f);
  EXPECT_NEAR(centreY, (16.0f + 9) / 32, 1e-6f);
  EXPECT_NEAR(at(0).z, 0.5f, 1e-6f);
  EXPECT_NEAR(at(0).x - at(1).x, 10.0f / 32, 1e-6f);  // width w x height / S
  EXPECT_NEAR(at(0).y - at(2).y, 1.0f, 1e-6f);        // the height argument
  // Lines of DrawText go down, those of DrawTextEx up.
  f->Begin();
  f->DrawText("A\nA", posture, 1.0f, 0xFFFFFFFF);
  EXPECT_NEAR(at(6).y - at(0).y, -1.0f, 1e-6f);
  f->Begin();
  f->DrawTextEx("A\nA", posture, 1.0f, 0xFFFFFFFF);
  EXPECT_NEAR(at(6).y - at(0).y, 1.0f, 1e-6f);
  EXPECT_NEAR(at(0).y - at(2).y, 1.0f, 1e-6f);  // the proportional quad is as high as the fixed one
  // Fixed pitch: a single-byte glyph moves the pen by S / 2, a double-byte
  // one by S (x mirrored by the half turn; centres at pen + w / 2 + A).
  auto centreOf = [&](int glyph) { return (at(glyph * 6).x + at(glyph * 6 + 2).x) / 2; };
  f->Begin();
  f->DrawText("AA", posture, 1.0f, 0xFFFFFFFF);
  ASSERT_EQ(s->GetStoredCount(), 12u);
  EXPECT_NEAR(centreOf(1) - centreOf(0), -16.0f / 32, 1e-6f);
  f->Begin();
  f->DrawText("\x8A\xBF" "A", posture, 1.0f, 0xFFFFFFFF);
  ASSERT_EQ(s->GetStoredCount(), 12u);
  EXPECT_NEAR(centreOf(1) - centreOf(0), -(32.0f + (5 + 3) - 6) / 32, 1e-6f);
  f->Release();
  // S / 2 in whole pixels: with S = 33 a single-byte glyph moves the pen 16.
  font.fontSize = 33;
  WriteOfd("odd.ofd", font);
  f = OrviFontSprite3D::GetManager()->CreateFromFile("odd.ofd", ".png", 60, 12);
  ASSERT_NE(f, nullptr);
  s = f->GetSprite(0);
  ASSERT_NE(s, nullptr);
  f->Begin();
  f->DrawText("AA", posture, 1.0f, 0xFFFFFFFF);
  ASSERT_EQ(s->GetStoredCount(), 12u);
  EXPECT_NEAR(centreOf(1) - centreOf(0), -16.0f / 33, 1e-6f);

  // A line on the screen: identity camera, the quad of 'A' is red.
  D3DMATRIX id{};
  id._11 = id._22 = id._33 = id._44 = 1.0f;
  Device()->SetTransform(D3DTS_VIEW, &id);
  Device()->SetTransform(D3DTS_PROJECTION, &id);
  f->Begin();
  f->DrawText("AB", posture, 0.5f, 0xFFFFFFFF);
  f->Flush();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  f->Render();
  Orvi3D::FinishScene();
  std::vector<std::uint32_t> px = Pixels();
  int red = 0, green = 0, other = 0;
  for (std::uint32_t p : px) {
    red += p == 0xFF0000;
    green += p == 0x00FF00;
    other += p != 0 && p != 0xFF0000 && p != 0x00FF00;
  }
  EXPECT_GT(red, 20);
  EXPECT_GT(green, 20);
  EXPECT_EQ(other, 0);
  f->Release();
}

// Backspace, tab and a character without a glyph (here the ideographic
// space, which the small font lacks) move the pen by their own rules in
// each walk: the fixed one by steps of S + P, the proportional one by S
// (back for a backspace) and S / 2; with an odd size the measured space is
// S / 2 in whole pixels while the drawn one is half of S.
TEST_F(OrviFontSpriteTest, ControlsAndMissingGlyphsMoveThe2DPen) {
  WriteOfd("small.ofd", SmallFont());
  WriteAtlasPicture("font0.png");
  CFontSprite2D* f = OrviFontSprite2D::GetManager()->CreateFromFile("small.ofd", ".png", 60, 0, 12);
  ASSERT_NE(f, nullptr);
  f->Begin(2);  // S 16, P 2
  const struct {
    const char* text;
    std::int32_t fixed, proportional;
  } cases[] = {
      {"\t", 72, 64},
      {"\b", -18, -16},
      {"\x81\x40", 18, 8},
      {"\t\b", 54, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(f->MeasureText(c.text, 100, 0).x, 100 + c.fixed);
    EXPECT_EQ(f->MeasureTextEx(c.text, 100, 0).x, 100 + c.proportional);
  }
  f->Release();

  OfdFont odd = SmallFont();
  odd.fontSize = 17;
  WriteOfd("odd.ofd", odd);
  f = OrviFontSprite2D::GetManager()->CreateFromFile("odd.ofd", ".png", 60, 0, 12);
  ASSERT_NE(f, nullptr);
  CSprite2D* s = f->GetSprite(0);
  ASSERT_NE(s, nullptr);
  f->Begin(0);
  EXPECT_EQ(f->MeasureTextEx("  ", 0, 0).x, 16);  // 8 and 8
  f->DrawTextEx("  A", 0, 0, 0.0f, 0xFFFFFFFF);
  ASSERT_EQ(s->GetStoredCount(), 6u);
  EXPECT_EQ(Stored(s, 0).x, 17.0f + 1 - 0.5f);  // 8.5 and 8.5, then the pen + 1
  f->Release();
}

// In 3D text a tab moves the pen 4 S and a backspace S forwards, in both
// walks; a character without a glyph S in the fixed walk and S / 2 in the
// proportional one. Each line starts at -L S / 4, L its length in bytes
// with a tab as 4: with S 32 and height 1, "\tA" puts the glyph 3 S
// further than "A" (x mirrored by the half turn).
TEST_F(OrviFontSpriteTest, ControlsAndMissingGlyphsMoveThe3DPen) {
  OfdFont font = SmallFont();
  font.fontSize = 32;
  WriteOfd("big.ofd", font);
  WriteAtlasPicture("font0.png");
  CFontSprite3D* f = OrviFontSprite3D::GetManager()->CreateFromFile("big.ofd", ".png", 60, 12);
  ASSERT_NE(f, nullptr);
  CSprite3D* s = f->GetSprite(0);
  ASSERT_NE(s, nullptr);
  const CPosture posture;
  auto centre = [&](const char* text, bool proportional) {
    f->Begin();
    if (proportional)
      f->DrawTextEx(text, posture, 1.0f, 0xFFFFFFFF);
    else
      f->DrawText(text, posture, 1.0f, 0xFFFFFFFF);
    EXPECT_EQ(s->GetStoredCount(), 6u);
    Vertex3D a, c;
    std::memcpy(&a, s->GetStore(), s->GetStride());
    std::memcpy(&c, s->GetStore() + 2 * s->GetStride(), s->GetStride());
    return (a.x + c.x) / 2;
  };
  const struct {
    const char* text;
    float fixed, proportional;  // the glyph's pen beside that of "A", in S
  } cases[] = {
      {"\tA", -1.25f + 4 + 0.25f, -1.25f + 4 + 0.25f},
      {"\bA", -0.5f + 1 + 0.25f, -0.5f + 1 + 0.25f},
      {"\x81\x40" "A", -0.75f + 1 + 0.25f, -0.75f + 0.5f + 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_NEAR(centre(c.text, false) - centre("A", false), -c.fixed, 1e-5f);
    EXPECT_NEAR(centre(c.text, true) - centre("A", true), -c.proportional, 1e-5f);
  }
  f->Release();
}

}  // namespace
