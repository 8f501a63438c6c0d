// Surfaces (offscreen, from files, render targets, depth buffers; blits,
// locks and device loss) and sheets (tiles, placement, drawing, archives).
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "graphics_fixture.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/sheet.h"
#include "orvi/graphics/surface.h"
#include "orvi/graphics/texture.h"
#include "platform/testing.h"
#include "support/allocation_limit.h"
#include "tools/orvi_assets/oag_writer.h"

namespace {

using orvi_gfx_test::GraphicsTest;

// A 320 x 64 target, with the sheet subsystem started for each test and stopped before the base
// fixture tears down, the reverse of the order it started in.
class OrviSurfaceSheetTest : public GraphicsTest {
 protected:
  int Width() const override { return 320; }
  int Height() const override { return 64; }
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(OrviSheet::Initialize());
  }
  void TearDown() override {
    OrviSheet::Finalize();
    GraphicsTest::TearDown();
  }
  // Red is x's low byte, green y's low byte, blue (x >> 8) * 16 + (y >> 8), so every pixel of a
  // picture under 4096 on a side differs; Pattern(599, 299) is 0xFF572B21.
  static std::uint32_t Pattern(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(x & 0xFF) << 16 | static_cast<std::uint32_t>(y & 0xFF) << 8 |
           static_cast<std::uint32_t>((x >> 8) * 16 + (y >> 8));
  }
  static std::uint32_t Texel(CTexture* t, int x, int y) {
    void* bits = nullptr;
    std::int32_t pitch = 0;
    // 0xDEADBEEF marks a texel that could not be read, which no Pattern value equals since its
    // alpha is never 0xFF.
    if (!t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr)) return 0xDEADBEEF;
    std::uint32_t v = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x];
    t->Unlock();
    return v;
  }
  // Pixel (x, y) of a surface, or a marker when it cannot be locked.
  static std::uint32_t At(CSurface* s, int x, int y) {
    IDirect3DSurface9* raw = nullptr;
    s->GetSurface(&raw);
    if (!raw) return 0xDEADBEEF;
    D3DLOCKED_RECT lr{};
    std::uint32_t v = 0xDEADBEEF;
    if (SUCCEEDED(raw->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      v = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch)[x];
      raw->UnlockRect();
    }
    // The raw surface handed out by GetSurface is released on every path that got one.
    raw->Release();
    return v;
  }
  // The assertions inside return only from this helper, so the calling test goes on after a
  // failure here.
  static void Put(CSurface* s, int x, int y, std::uint32_t v) {
    IDirect3DSurface9* raw = nullptr;
    s->GetSurface(&raw);
    ASSERT_NE(raw, nullptr);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(raw->LockRect(&lr, nullptr, 0), D3D_OK);
    reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch)[x] = v;
    raw->UnlockRect();
    raw->Release();
  }
  // Flattens every tile's corner positions in row order, so two placements compare equal only when
  // every corner of every tile matches.
  static std::vector<float> Corners(CSheet* s) {
    std::vector<float> out;
    for (int r = 0; r < s->GetRowCount(); ++r)
      for (int c = 0; c < s->GetColumnCount(); ++c)
        for (const SheetVertex& v : s->GetTile(c, r)->vertices) {
          out.push_back(v.x);
          out.push_back(v.y);
        }
    return out;
  }
};

TEST_F(OrviSurfaceSheetTest, SheetTilesCoverThePicture) {
  WritePng("Big.png", 600, 300, Pattern);
  WritePng("Square.png", 256, 256, Pattern);
  CSheet* big = OrviSheet::GetManager()->CreateFromFile("Big.png", 12, 0);
  CSheet* square = OrviSheet::GetManager()->CreateFromFile("Square.png", 12, 0);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(big->GetWidth(), 600);
  EXPECT_EQ(big->GetHeight(), 300);
  // Tiles are at most 256 on a side: 600 wide needs 3 columns and 300 high needs 2 rows.
  ASSERT_EQ(big->GetColumnCount(), 3);
  ASSERT_EQ(big->GetRowCount(), 2);
  const SheetTile* t = big->GetTile(2, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->x, 512);
  EXPECT_EQ(t->y, 256);
  // The last tile holds what is left over: 600 - 512 = 88 wide and 300 - 256 = 44 high.
  EXPECT_EQ(t->width, 88);
  EXPECT_EQ(t->height, 44);
  // A column past the last gives no tile.
  EXPECT_EQ(big->GetTile(3, 1), nullptr);
  // Each tile texture holds its part of the picture, 1:1.
  EXPECT_EQ(Texel(t->texture, 0, 0), Pattern(512, 256));
  EXPECT_EQ(Texel(t->texture, 87, 43), Pattern(599, 299));
  // Tile (1, 0) starts at picture x 256, so its texel (255, 255) is picture pixel (511, 255).
  EXPECT_EQ(Texel(big->GetTile(1, 0)->texture, 255, 255), Pattern(511, 255));
  EXPECT_EQ(square->GetColumnCount(), 1);
  EXPECT_EQ(square->GetRowCount(), 1);
  EXPECT_EQ(square->GetTile(0, 0)->width, 256);
  EXPECT_EQ(square->GetTile(0, 0)->height, 256);
  // The same file in other letter case is the same sheet.
  CSheet* again = OrviSheet::GetManager()->CreateFromFile("BIG.PNG", 12, 0);
  EXPECT_EQ(again, big);
  // The lookup hands out the existing sheet and raises its count, so each holder releases once.
  EXPECT_EQ(big->GetRefCount(), 2);
  again->Release();
  big->Release();
  square->Release();
  EXPECT_EQ(OrviSheet::GetManager()->GetCount(), 0);
  EXPECT_EQ(OrviTexture::GetManager()->GetCount(), 0);  // the tiles' textures went with them
}

TEST_F(OrviSurfaceSheetTest, SheetPlacement) {
  WritePng("Big.png", 600, 300, Pattern);
  CSheet* s = OrviSheet::GetManager()->CreateFromFile("Big.png", 12, 0);
  ASSERT_NE(s, nullptr);
  // At scale 1 and rotation 0 the offset (3, -4) must not move anything, wherever the sheet is
  // placed.
  for (float x : {0.0f, 13.0f, -250.0f}) {
    for (float y : {0.0f, 7.0f, 1000.0f}) {
      s->DrawAt(x, y, 0xFFFFFFFF);
      std::vector<float> at = Corners(s);
      s->DrawScaled(x, y, 1.0f, 0xFFFFFFFF, 3.0f, -4.0f);
      EXPECT_EQ(Corners(s), at);
      s->DrawRotated(x, y, 0, 0xFFFFFFFF, 3.0f, -4.0f);
      EXPECT_EQ(Corners(s), at);
    }
  }
  s->DrawAt(10, 20, 0xFF123456);
  const SheetTile* last = s->GetTile(2, 1);
  // Vertex 2 of the last tile is its bottom-right corner, at the picture's far corner; vertex 3 is
  // bottom-left, at the tile's own x of 512.
  EXPECT_EQ(last->vertices[2].x, 10.0f + 600);
  EXPECT_EQ(last->vertices[2].y, 20.0f + 300);
  EXPECT_EQ(last->vertices[3].x, 10.0f + 512);
  EXPECT_EQ(last->vertices[0].color, 0xFF123456u);
  // Scaled by 2 about (x + 300 + ox, y + 150 + oy).
  s->DrawScaled(10, 20, 2.0f, 0xFFFFFFFF, 5, 6);
  const SheetTile* first = s->GetTile(0, 0);
  // The pivot is (10 + 300 + 5, 20 + 150 + 6) = (315, 176); vertex 0 at (10, 20) goes to (-295,
  // -136).
  EXPECT_EQ(first->vertices[0].x, 315.0f + 2 * (10 - 315.0f));
  EXPECT_EQ(first->vertices[0].y, 176.0f + 2 * (20 - 176.0f));
  // A quarter turn about (x + ox, y + oy): the offset (-5, -6) turns to (6, -5).
  s->DrawRotated(10, 20, 16384, 0xFFFFFFFF, 5, 6);
  // The pivot is (15, 26), and the corner's offset (-5, -6) turns to (6, -5), giving (21, 21).
  EXPECT_NEAR(first->vertices[0].x, 15.0f + 6, 1e-4f);
  EXPECT_NEAR(first->vertices[0].y, 26.0f - 5, 1e-4f);
  s->DrawRotatedScaled(10, 20, 16384, 3.0f, 0xFFFFFFFF, 5, 6);
  // Scaled by 3 the turned offset is (18, -15), giving (33, 11).
  EXPECT_NEAR(first->vertices[0].x, 15.0f + 18, 1e-4f);
  EXPECT_NEAR(first->vertices[0].y, 26.0f - 15, 1e-4f);
  s->Release();
}

TEST_F(OrviSurfaceSheetTest, SheetOnScreenFromEveryKindOfSource) {
  // The colour changes at x 256, exactly where the first tile ends, so a misplaced second tile
  // shows at the seam.
  auto pixel = [](int x, int) { return x < 256 ? 0xFFFF0000u : 0xFF0000FFu; };
  WritePng("Wide.png", 300, 20, pixel);
  orvi_assets::OagPicture p;
  p.name = "WIDE";
  p.width = 300;
  p.height = 20;
  p.format = 5;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 300; ++x) p.argb.push_back(pixel(x, y));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(orvi_assets::BuildOag({p}, &bytes, nullptr));
  orvi_test::WriteFile(dir_ / "Wide.oag", std::string(bytes.begin(), bytes.end()));
  std::string png = orvi_test::ReadFile(dir_ / "Wide.png");
  // The block is handed to CreateFromMemory below and never freed by the test.
  void* block = OrviMemory::Alloc(png.size());
  ASSERT_NE(block, nullptr);
  std::memcpy(block, png.data(), png.size());

  // Point sampling keeps the red and blue from mixing at the tile seam, so pixels can be compared
  // exactly.
  Orvi3D::SetBilinearFilter(false);
  Orvi3D::SetBlendMode(0);
  CSheet* sheets[3] = {OrviSheet::GetManager()->CreateFromFile("Wide.png", 12, 0),
                       OrviSheet::GetManager()->CreateFromOAG("Wide.oag", "wide", 12),
                       OrviSheet::GetManager()->CreateFromMemory(block, static_cast<std::uint32_t>(png.size()), 12,
                                                                 0)};
  for (CSheet* s : sheets) {
    ASSERT_NE(s, nullptr);
    Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
    Orvi3D::StartScene();
    s->DrawAt(4, 8, 0xFFFFFFFF);
    Orvi3D::FinishScene();
    // Drawn at (4, 8), red covers x 4 to 259 and blue 260 to 303, over rows 8 to 27.
    EXPECT_EQ(Pixel(4, 8), 0xFF0000u);
    EXPECT_EQ(Pixel(259, 27), 0xFF0000u);
    EXPECT_EQ(Pixel(260, 8), 0x0000FFu);
    EXPECT_EQ(Pixel(303, 27), 0x0000FFu);
    // Just past the right, left and bottom edges the cleared black must remain.
    EXPECT_EQ(Pixel(304, 8), 0u);
    EXPECT_EQ(Pixel(3, 8), 0u);
    EXPECT_EQ(Pixel(4, 28), 0u);
    // Draw alone draws where the last placing put it.
    Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
    Orvi3D::StartScene();
    s->Draw();
    Orvi3D::FinishScene();
    EXPECT_EQ(Pixel(4, 8), 0xFF0000u);
    s->Release();
  }
  // The archive member is shared under "archive[member]".
  CSheet* a = OrviSheet::GetManager()->CreateFromOAG("Wide.oag", "wide", 12);
  // A differently cased archive path must still find the same shared sheet.
  CSheet* b = OrviSheet::GetManager()->CreateFromOAG("WIDE.OAG", "wide", 12);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
}

// A sheet decodes its picture once, whatever the number of tiles, from a
// file, an archive or memory; every tile holds its part 1:1, corners and
// centre, and the colour key turns the key's pixels transparent in every tile.
TEST_F(OrviSurfaceSheetTest, ASheetDecodesItsPictureOnceForAllItsTiles) {
  const struct {
    int width, height;
  } sizes[] = {{1, 1}, {256, 256}, {257, 1}, {600, 300}, {300, 800}};
  // As Pattern is unique per pixel, only pixel (3, 5) carries the key colour.
  const std::uint32_t key = Pattern(3, 5);
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    WritePng("Sheet.png", width, height, Pattern);
    orvi_assets::OagPicture p;
    p.name = "SHEET";
    p.width = static_cast<std::uint32_t>(width);
    p.height = static_cast<std::uint32_t>(height);
    p.format = 5;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p.argb.push_back(Pattern(x, y));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(orvi_assets::BuildOag({p}, &bytes, nullptr));
    orvi_test::WriteFile(dir_ / "Sheet.oag", std::string(bytes.begin(), bytes.end()));
    const std::string png = orvi_test::ReadFile(dir_ / "Sheet.png");
    for (int source = 0; source < 4; ++source) {
      SCOPED_TRACE(testing::Message() << "source " << source);
      // The counter must rise by exactly width * height, 180000 for 600 x 300, proving the picture
      // was decoded once rather than once per tile.
      const std::uint64_t before = platform::testing::D3DXPixelsDecoded();
      CSheet* s = nullptr;
      bool keyed = false;
      if (source == 0) s = OrviSheet::GetManager()->CreateFromFile("Sheet.png", 12, 0);
      if (source == 1) s = OrviSheet::GetManager()->CreateFromOAG("Sheet.oag", "sheet", 12);
      if (source == 2) {
        void* block = OrviMemory::Alloc(png.size());
        ASSERT_NE(block, nullptr);
        std::memcpy(block, png.data(), png.size());
        s = OrviSheet::GetManager()->CreateFromMemory(block, static_cast<std::uint32_t>(png.size()), 12, 0);
      }
      if (source == 3) {
        // not shared with the sheet made without a key: a sheet of its own
        CSheet* direct = new CSheet(nullptr);
        keyed = true;
        if (direct->CreateFromFile("Sheet.png", 12, key)) {
          s = direct;
        } else {
          direct->Release();
        }
      }
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(platform::testing::D3DXPixelsDecoded() - before, static_cast<std::uint64_t>(width) * height);
      // In the keyed case the key's pixel expects all zero, alpha included; every other pixel
      // keeps its colour.
      const auto expected = [&](int x, int y) { return keyed && Pattern(x, y) == key ? 0u : Pattern(x, y); };
      for (int r = 0; r < s->GetRowCount(); ++r)
        for (int c = 0; c < s->GetColumnCount(); ++c) {
          const SheetTile* t = s->GetTile(c, r);
          ASSERT_NE(t, nullptr);
          // Four corners and the centre of each tile are checked against the picture through the
          // tile's own x and y.
          for (const auto& [x, y] : {std::pair{0, 0}, {t->width - 1, 0}, {0, t->height - 1},
                                     {t->width - 1, t->height - 1}, {t->width / 2, t->height / 2}})
            EXPECT_EQ(Texel(t->texture, x, y), expected(t->x + x, t->y + y)) << c << ", " << r;
        }
      // Pixel (3, 5) lies in tile (0, 0) only when the picture reaches it; 1 x 1 and 257 x 1 skip
      // this.
      if (keyed && width > 3 && height > 5) EXPECT_EQ(Texel(s->GetTile(0, 0)->texture, 3, 5), 0u);
      s->Release();
    }
  }
  EXPECT_EQ(OrviSheet::GetManager()->GetCount(), 0);
}

// With bilinear filtering a sheet's texture coordinates are pulled half a
// texel inwards on every side, so that only texel centres are sampled: a
// 4 x 4 sheet with a red first column and blue others, drawn one to one,
// has its first pixel sampled 3/8 of the way into the second texel. Without
// filtering there is no offset and the first pixel is the first texel.
TEST_F(OrviSurfaceSheetTest, FilteredSheetsSampleTexelCentresOnly) {
  WritePng("Edge.png", 4, 4, [](int x, int) { return x == 0 ? 0xFFFF0000u : 0xFF0000FFu; });
  CSheet* s = OrviSheet::GetManager()->CreateFromFile("Edge.png", 12, 0);
  ASSERT_NE(s, nullptr);
  Orvi3D::SetBlendMode(0);
  for (bool filtered : {true, false}) {
    SCOPED_TRACE(filtered ? "filtered" : "point sampled");
    Orvi3D::SetBilinearFilter(filtered);
    Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
    Orvi3D::StartScene();
    s->DrawAt(0, 0, 0xFFFFFFFF);
    Orvi3D::FinishScene();
    const std::uint32_t first = Pixel(0, 0);
    if (filtered) {
      // The inset maps 3 texels onto 4 pixels, so pixel 0's centre samples texel coordinate 0.875:
      // 3/8 past the first texel's centre, giving 5/8 red (159) and 3/8 blue (95), within 1.
      EXPECT_NEAR(static_cast<int>(first >> 16 & 0xFF), 255 * 5 / 8, 1) << std::hex << first;
      EXPECT_NEAR(static_cast<int>(first & 0xFF), 255 * 3 / 8, 1) << std::hex << first;
      EXPECT_EQ(first & 0x00FF00u, 0u);
    } else {
      EXPECT_EQ(first, 0xFF0000u);
    }
    EXPECT_EQ(Pixel(1, 0), 0x0000FFu);
    EXPECT_EQ(Pixel(3, 3), 0x0000FFu);
    // Pixel (4, 0) lies just outside the sheet and keeps the clear colour.
    EXPECT_EQ(Pixel(4, 0), 0u);
  }
  s->Release();
}

TEST_F(OrviSurfaceSheetTest, SheetFailures) {
  // Undecodable data: the sheet's own lines, the data freed, no sheet.
  void* junk = OrviMemory::Alloc(16);
  ASSERT_NE(junk, nullptr);
  std::memset(junk, 'j', 16);
  // Log lines are captured from here; Lines returns them in the order written.
  StartLog();
  EXPECT_EQ(OrviSheet::GetManager()->CreateFromMemory(junk, 16, 12, 0), nullptr);
  CSheet direct(nullptr);
  EXPECT_FALSE(direct.CreateFromFile("Missing.png", 12, 0));
  EXPECT_FALSE(direct.CreateFromOAG("Missing.oag", "x", 12));
  std::vector<std::string> lines = Lines();
  // Bad data in memory writes two lines, the missing file and the missing archive one each, in
  // call order.
  const std::vector<std::string> expected = {
      "<B><FONT color=\"BLUE\">CSheet::CreateFromMemory</FONT></B><B><FONT color=\"RED\">" +
          J("ファイルの読み込みに失敗しました [ データが無効である。 ]") + "</FONT></B>",
      "<B><FONT color=\"RED\">" + J("データの展開に失敗しました") + "</FONT></B>",
      "<B><FONT color=\"BLUE\">CSheet::CreateFromFile</FONT></B> : [ Missing.png ] : <B><FONT color=\"RED\">" +
          J("ファイルの読み込みに失敗しました") + "</FONT></B>",
      "<B><FONT color=\"BLUE\">CSheet::CreateFromOAG</FONT></B>: [ Missing.oag / x ] : <B><FONT color=\"RED\">" +
          J("ファイルの読み込みに失敗しました [ Can't Load OAG File ]") + "</FONT></B>"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(OrviSheet::GetManager()->GetCount(), 0);
  // Tiles whose textures cannot be made fail the sheet, keeping nothing.
  WritePng("Big.png", 600, 300, Pattern);
  // With the texture subsystem stopped, no tile texture can be made.
  OrviTexture::Finalize();
  EXPECT_EQ(OrviSheet::GetManager()->CreateFromFile("Big.png", 12, 0), nullptr);
  EXPECT_EQ(OrviSheet::GetManager()->GetCount(), 0);
  // The texture subsystem is started again for the fixture's teardown and later tests.
  ASSERT_TRUE(OrviTexture::Initialize());
}

// Memory running short while a picture is loaded is a refusal that says so,
// on the sheet and texture roads alike: nothing is thrown out of the call and
// nothing is kept; with the memory back, the same file loads.
TEST_F(OrviSurfaceSheetTest, PicturesRefusedWhenMemoryRunsShort) {
  WritePng("Big.png", 600, 300, Pattern);
  // The reason quotes the same error text the failing load is expected to log.
  const std::string reason = J("ファイルの読み込みに失敗しました [ ") + Orvi3D::GetErrorText(E_OUTOFMEMORY) + " ]";
  StartLog();
  {
    // 64 KiB is far below the 600 x 300 x 4 = 720000 bytes of the decoded picture; the limit lasts
    // only for this block.
    test_support::ScopedAllocationLimit limit(64 * 1024);
    CSheet* sheet = nullptr;
    CTexture* texture = nullptr;
    ASSERT_NO_THROW(sheet = OrviSheet::GetManager()->CreateFromFile("Big.png", 12, 0));
    ASSERT_NO_THROW(texture = OrviTexture::GetManager()->CreateFromFile("Big.png", 12, 0));
    EXPECT_EQ(sheet, nullptr);
    EXPECT_EQ(texture, nullptr);
    // A refused allocation proves the limit was actually reached and not skipped by some other
    // failure.
    EXPECT_GT(test_support::ScopedAllocationLimit::Refused(), 0u);
  }
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<B><FONT color=\"RED\">" + reason + "</FONT></B>"), lines.end());
  std::size_t told = 0;
  // Counts every line that quotes the out-of-memory text, whatever its surrounding markup.
  for (const std::string& line : lines) told += line.find(Orvi3D::GetErrorText(E_OUTOFMEMORY)) != std::string::npos;
  EXPECT_GE(told, 2u);  // the sheet's reason and the texture's
  EXPECT_EQ(OrviSheet::GetManager()->GetCount(), 0);
  EXPECT_EQ(OrviTexture::GetManager()->GetCount(), 0);
  // Outside the limit's scope the same file loads and its last tile holds the picture's last
  // pixel.
  CSheet* sheet = OrviSheet::GetManager()->CreateFromFile("Big.png", 12, 0);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Texel(sheet->GetTile(2, 1)->texture, 87, 43), Pattern(599, 299));
  sheet->Release();
}

TEST_F(OrviSurfaceSheetTest, OffscreenAndFileSurfacesThroughDeviceLoss) {
  // Red where x and y are on the same side of 2, that is the top-left and bottom-right quadrants,
  // green elsewhere.
  WritePng("Pic.png", 4, 4, [](int x, int y) { return (x < 2) == (y < 2) ? 0xFFFF0000u : 0xFF00FF00u; });
  CSurfaceManager* m = OrviSurface::GetManager();
  CSurface* off = m->CreateOffscreen(64, 32, 12);
  CSurface* file = m->CreateFromFile("Pic.png", 12);
  ASSERT_NE(off, nullptr);
  ASSERT_NE(file, nullptr);
  // The name records kind, size and format; code 12 shows as A8R8G8B8.
  EXPECT_STREQ(off->GetName(), "OFFSCREEN [64x32] A8R8G8B8");
  EXPECT_STREQ(file->GetName(), "Pic.png");
  EXPECT_EQ(file->GetWidth(), 4u);  // the picture's exact size
  EXPECT_EQ(off->GetFormat(), D3DFMT_A8R8G8B8);
  // File surfaces keep a system copy, which is what restores their picture after the reset below.
  EXPECT_TRUE(file->HasSystemCopy());
  EXPECT_EQ(At(file, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(file, 3, 0), 0xFF00FF00u);
  Put(off, 5, 5, 0xFF0000FF);
  EXPECT_EQ(At(off, 5, 5), 0xFF0000FFu);
  EXPECT_EQ(m->CreateFromFile("Missing.png", 12), nullptr);

  OrviSurface::OnLostDevice();
  // The pointer starts non-null so that the test sees GetSurface write null while the device is
  // lost.
  IDirect3DSurface9* raw = reinterpret_cast<IDirect3DSurface9*>(1);
  off->GetSurface(&raw);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(off->GetDC(), nullptr);
  EXPECT_FALSE(off->Blit(nullptr, file, nullptr));
  EXPECT_FALSE(off->SetAsDepthStencil());
  OrviSurface::OnResetDevice();
  EXPECT_EQ(At(file, 0, 0), 0xFFFF0000u);  // back from the copy
  EXPECT_EQ(At(file, 3, 3), 0xFFFF0000u);
  EXPECT_NE(At(off, 5, 5), 0xFF0000FFu);   // a created surface comes back without its contents
  // After the reset the surface can be locked again; only its contents are gone.
  EXPECT_NE(At(off, 5, 5), 0xDEADBEEFu);
  off->Release();
  file->Release();
}

TEST_F(OrviSurfaceSheetTest, BlitsTargetsAndDepthBuffers) {
  // Top-left red, bottom-left green, top-right blue, bottom-right white, so a 2x stretch keeps
  // each colour in its own corner.
  WritePng("Quad.png", 4, 4, [](int x, int y) {
    return x < 2 ? (y < 2 ? 0xFFFF0000u : 0xFF00FF00u) : (y < 2 ? 0xFF0000FFu : 0xFFFFFFFFu);
  });
  CSurfaceManager* m = OrviSurface::GetManager();
  CSurface* src = m->CreateFromFile("Quad.png", 12);
  CSurface* dst = m->CreateOffscreen(8, 8, 12);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  // Null rectangles: the whole source stretched over the whole destination.
  ASSERT_TRUE(dst->Blit(nullptr, src, nullptr));
  EXPECT_EQ(At(dst, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(dst, 7, 0), 0xFF0000FFu);
  EXPECT_EQ(At(dst, 0, 7), 0xFF00FF00u);
  EXPECT_EQ(At(dst, 7, 7), 0xFFFFFFFFu);
  // A destination wholly outside the viewport leaves nothing to blit.
  RECT outside{400, 0, 408, 8};
  EXPECT_FALSE(dst->Blit(&outside, src, nullptr));
  // Without a source there is nothing to blit.
  EXPECT_FALSE(dst->Blit(nullptr, nullptr, nullptr));
  // A device context on an offscreen surface of the desktop's format.
  CSurface* desk = m->CreateOffscreen(8, 8, 7);
  ASSERT_NE(desk, nullptr);
  HDC dc = desk->GetDC();
  EXPECT_NE(dc, nullptr);
  EXPECT_EQ(desk->GetDC(), nullptr);  // one at a time
  desk->ReleaseDC(dc);
  // Releasing a null context must be tolerated after the real one has gone back.
  desk->ReleaseDC(nullptr);
  desk->Release();

  // Format 9 shows as A8R8G8B8 and format 1 as D16 in the names checked below.
  CSurface* target = m->CreateRenderTarget(16, 8, 9);
  CSurface* depth = m->CreateDepthStencil(16, 8, 1);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(depth, nullptr);
  EXPECT_STREQ(target->GetName(), "RENDER_TARGET [16x8] A8R8G8B8");
  EXPECT_STREQ(depth->GetName(), "DEPTH_STENCIL [16x8] D16");
  EXPECT_TRUE(target->IsRenderTarget());
  EXPECT_TRUE(depth->IsDepthStencil());
  IDirect3DSurface9* back = nullptr;
  // The current target is kept so it can be restored; GetRenderTarget adds a reference, released
  // at the end of this block.
  ASSERT_EQ(Device()->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_TRUE(target->SetAsRenderTarget());
  ASSERT_TRUE(depth->SetAsDepthStencil());
  Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
  // The clear went to the new target, and its last pixel (15, 7) holds the colour.
  EXPECT_EQ(At(target, 15, 7), 0xFF336699u);
  Device()->SetRenderTarget(0, back);
  Device()->SetDepthStencilSurface(nullptr);
  back->Release();
  // Targets and depth buffers come back after a reset, made again by kind.
  OrviSurface::OnLostDevice();
  OrviSurface::OnResetDevice();
  EXPECT_TRUE(target->SetAsRenderTarget());
  EXPECT_TRUE(depth->SetAsDepthStencil());
  IDirect3DSurface9* raw = nullptr;
  depth->GetSurface(&raw);
  ASSERT_NE(raw, nullptr);
  D3DSURFACE_DESC desc{};
  raw->GetDesc(&desc);
  // After the reset the depth buffer must again be made as a depth-stencil surface, not a plain
  // one.
  EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_DEPTHSTENCIL));
  raw->Release();
  back = nullptr;
  // The saved target was released before the reset, so the back buffer is fetched afresh; the null
  // check covers a failed fetch.
  Device()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  Device()->SetRenderTarget(0, back);
  Device()->SetDepthStencilSurface(nullptr);
  if (back) back->Release();
  for (CSurface* s : {src, dst, target, depth}) s->Release();
}

}  // namespace
