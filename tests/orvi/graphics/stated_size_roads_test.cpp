// Orvi's roads from a picture file to a sheet, a texture or a surface, each
// sized from the picture's information, and files whose headers state more
// than their data holds: no road makes a surface or texture of the stated
// size before the file is refused; honest pictures of any shape load.
#include <string>
#include <vector>

#include "graphics_fixture.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/sheet.h"
#include "orvi/graphics/surface.h"
#include "orvi/graphics/texture.h"
#include "support/stated_size_pictures.h"

namespace {

using orvi_gfx_test::GraphicsTest;
using stated_size::Bytes;

class OrviStatedSizeTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(OrviSheet::Initialize());
  }
  void TearDown() override {
    OrviSheet::Finalize();
    GraphicsTest::TearDown();
  }
  // Loads the file through road 0 (sheet), 1 (texture) or 2 (surface): 1
  // when the object was made.
  static int Road(int road, const char* name) {
    if (road == 0) {
      CSheet* sheet = OrviSheet::GetManager()->CreateFromFile(name, 12, 0);
      if (sheet) sheet->Release();
      return sheet != nullptr;
    }
    if (road == 1) {
      CTexture* texture = OrviTexture::GetManager()->CreateFromFile(name, 12, 0);
      if (texture) texture->Release();
      return texture != nullptr;
    }
    CSurface* surface = OrviSurface::GetManager()->CreateFromFile(name, 12);
    if (surface) surface->Release();
    return surface != nullptr;
  }
  void Write(const std::string& name, const Bytes& file) {
    orvi_test::WriteFile(dir_ / name, std::string(file.begin(), file.end()));
  }
};

constexpr const char* kRoads[] = {"sheet", "texture", "surface"};

// Each file states 16384 x 16384 and holds a sliver of it: every road
// refuses it, in a child process whose address space grows by less than
// an eighth of the gigabyte a surface of that size takes.
TEST_F(OrviStatedSizeTest, NoRoadSizesASurfaceFromAHeaderItsDataCannotHold) {
  struct Hostile {
    const char* name;
    Bytes file;
  };
  const std::vector<Hostile> files = {
      {"stored.png", stated_size::Png(16384, 16384, Bytes(1 << 20, 0), true, true)},
      {"padded.png", stated_size::Png(16384, 16384, stated_size::GreyRows(16384, 64), false, false, 2 << 20)},
      {"rows.jpg", stated_size::Jpeg(16384, 256, 16384)},
      {"arith.jpg", stated_size::Jpeg(16384, 256, 16384, true)},
      {"progressive.jpg", stated_size::Jpeg(16384, 256, 16384, false, true)},
      {"padded.jpg", stated_size::Jpeg(2048, 16, 16384, false, false, 600 << 10)},
      {"runs.tga", stated_size::Tga(16384, 16384, 16384ull * 8192)},
      {"row.bmp", stated_size::Bmp(16384, 16384, 16384 * 3)},
      {"row.dds", stated_size::Dds(16384, 16384, 16384 * 4)},
  };
  for (const Hostile& h : files) {
    Write(h.name, h.file);
    for (int road = 0; road < 3; ++road) {
      SCOPED_TRACE(std::string(h.name) + " through the " + kRoads[road] + " road");
      const stated_size::ChildLoad load = stated_size::LoadInChild([&] { return Road(road, h.name); });
      EXPECT_EQ(load.result, 0);
      EXPECT_GE(load.peakGrowth, 0);
      EXPECT_LT(load.peakGrowth, 128ll << 20) << "file of " << h.file.size() << " bytes";
    }
  }
  EXPECT_EQ(OrviSheet::GetManager()->GetCount(), 0);
  EXPECT_EQ(OrviTexture::GetManager()->GetCount(), 0);
}

// Honest pictures of every shape load on every road: a pixel, odd sides,
// a picture one texel past a tile either way.
TEST_F(OrviStatedSizeTest, HonestPicturesLoadOnEveryRoad) {
  struct Side {
    std::uint32_t w, h;
  };
  for (const Side s : {Side{1, 1}, Side{17, 5}, Side{257, 3}, Side{3, 257}}) {
    const int w = static_cast<int>(s.w), h = static_cast<int>(s.h);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"p.png", stated_size::Png(s.w, s.h, stated_size::GreyRows(s.w, s.h), false)},
        {"i.png", stated_size::Png(s.w, s.h, stated_size::InterlacedGreyRows(s.w, s.h), false, true)},
        {"j.jpg", stated_size::Jpeg(w, h, h)},
        {"a.jpg", stated_size::Jpeg(w, h, h, true)},
        {"g.jpg", stated_size::Jpeg(w, h, h, false, true)},
        {"t.tga", stated_size::Tga(s.w, s.h, std::uint64_t{s.w} * s.h)},
        {"b.bmp", stated_size::Bmp(s.w, s.h, (s.w * 3 + 3) / 4 * 4 * std::size_t{s.h})},
    };
    for (const auto& [name, file] : files) {
      Write(name, file);
      for (int road = 0; road < 3; ++road) {
        SCOPED_TRACE(name + " " + std::to_string(w) + " x " + std::to_string(h) + " through the " + kRoads[road] +
                     " road");
        EXPECT_EQ(Road(road, name.c_str()), 1);
      }
    }
  }
}

}  // namespace
