// Textures: sizes, pictures from files and packs, sharing by path, locks,
// fills, copies and the picture-to-texel mapping.
#include <cstring>

#include "graphics_fixture.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/texture.h"
#include "platform/d3dx9.h"

namespace {

using orvi_gfx_test::GraphicsTest;
using orvi_test::WriteFile;

// Adds a texel reader to the shared graphics fixture, so each test can check colours by locking
// the texture rather than by drawing it.
class OrviTextureTest : public GraphicsTest {
 protected:
  // Locks the whole texture, reads one 32-bit word and unlocks. A failed lock returns 0xDEADBEEF,
  // which matches none of the expected colours, so the check fails visibly. The read assumes four
  // bytes per texel.
  static std::uint32_t Texel(CTexture* t, int x, int y) {
    void* bits = nullptr;
    std::int32_t pitch = 0;
    if (!t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr)) return 0xDEADBEEF;
    // Rows are stepped by the pitch in bytes, not by width times four, because a locked row may be
    // longer than its texels; texel (500, 250) lies 250 pitches plus 2000 bytes in.
    std::uint32_t v = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x];
    t->Unlock();
    return v;
  }
};

TEST_F(OrviTextureTest, PicturesStretchOverPowerOfTwoTextures) {
  WritePng(dir_ / "Data/Graph/Wide.png", 300, 200, [](int x, int) { return x < 150 ? 0xFFFF0000u : 0xFF0000FFu; });
  CTexture* t = OrviTexture::CreateFromFile("Graph\\Wide.png", 14, 0xFF00FF00);
  // Without a pack mounted the bare name is used: nothing found yet.
  EXPECT_EQ(t, nullptr);
  // After mounting, the name resolves under the Data folder, as GetName below shows, so the loose
  // file written there is found.
  OrviFileSystem::MountPack(0, "Data", "Data.bin");
  t = OrviTexture::CreateFromFile("Graph\\Wide.png", 14, 0xFF00FF00);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetImageWidth(), 300u);
  EXPECT_EQ(t->GetImageHeight(), 200u);
  // Both sides round up to a power of two: 300 becomes 512 and 200 becomes 256.
  EXPECT_EQ(t->GetWidth(), 512u);
  EXPECT_EQ(t->GetHeight(), 256u);
  EXPECT_EQ(t->GetFormat(), D3DFMT_A8R8G8B8);
  EXPECT_EQ(t->GetPool(), D3DPOOL_MANAGED);
  // Because the picture is stretched over the whole texture, U is pixel over picture width (300 /
  // 300 = 1.0) and V is pixel over picture height (100 / 200 = 0.5), not over the texture's 512 or
  // 256.
  EXPECT_FLOAT_EQ(OrviTexture::PixelToTexelU(t, 300.0f), 1.0f);
  EXPECT_FLOAT_EQ(OrviTexture::PixelToTexelV(t, 100.0f), 0.5f);
  EXPECT_STREQ(t->GetName(), "Data\\Graph\\Wide.png");
  // The picture fills the texture: its left half is red, its right half blue.
  EXPECT_EQ(Texel(t, 10, 10), 0xFFFF0000u);
  // Texel 500 of 512 maps back to picture x of about 293, which is past 150, so it is blue.
  EXPECT_EQ(Texel(t, 500, 250), 0xFF0000FFu);

  // The same file asked for in another case is the same texture.
  CTexture* again = OrviTexture::CreateFromFile("graph\\wide.PNG", 14, 0xFF00FF00);
  // A path that differs only in letter case finds the existing texture and adds a reference, so
  // each create needs its own Release.
  EXPECT_EQ(again, t);
  EXPECT_EQ(t->GetRefCount(), 2);
  OrviTexture::Release(again);
  OrviTexture::Release(t);
}

TEST_F(OrviTextureTest, LargePicturesShrinkToTheDeviceLimit) {
  WritePng(dir_ / "Tall.png", 3000, 100, [](int, int) { return 0xFF808080u; });
  // The device limit is lowered before creation: width 3000 clamps to 2048, while height 100 still
  // rounds up to 128.
  Orvi3D::State().caps.maxTextureWidth = 2048;
  Orvi3D::State().caps.maxTextureHeight = 2048;
  CTexture* t = OrviTexture::CreateFromFile("Tall.png", 14, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetWidth(), 2048u);
  EXPECT_EQ(t->GetHeight(), 128u);
  // The far corner is grey too, so the shrunk picture fills the clamped texture.
  EXPECT_EQ(Texel(t, 2047, 127), 0xFF808080u);
  OrviTexture::Release(t);

  CTexture* empty = OrviTexture::Create(0, 0, 12);
  ASSERT_NE(empty, nullptr);
  // A zero size still gives a 1 x 1 texture.
  EXPECT_EQ(empty->GetWidth(), 1u);
  EXPECT_EQ(empty->GetHeight(), 1u);
  // An empty picture size maps to 0, never to a non-finite coordinate.
  EXPECT_EQ(empty->PixelToTexelU(5.0f), 0.0f);
  EXPECT_EQ(OrviTexture::PixelToTexelU(nullptr, 5.0f), 0.0f);
  OrviTexture::Release(empty);
}

TEST_F(OrviTextureTest, ColourKeyAndPackMembers) {
  // A picture inside a pack file: the key colour becomes transparent black.
  WritePng(dir_ / "src/Graph/Key.png", 4, 4, [](int x, int) { return x < 2 ? 0xFF00FF00u : 0xFF102030u; });
  ASSERT_EQ(orvi_test::RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  // Removing the sources leaves the pack as the only place the picture can come from.
  std::filesystem::remove_all(dir_ / "src");
  OrviFileSystem::MountPack(0, "Data", "Data.bin");
  CTexture* t = OrviTexture::CreateFromFile("Graph\\Key.png", 14, 0xFF00FF00);
  ASSERT_NE(t, nullptr);
  // The key-coloured left columns read back as zero, alpha included; other colours are kept.
  EXPECT_EQ(Texel(t, 0, 0), 0x00000000u);
  EXPECT_EQ(Texel(t, 3, 3), 0xFF102030u);
  OrviTexture::Release(t);
}

TEST_F(OrviTextureTest, UnresolvableAndBrokenFiles) {
  StartLog();
  EXPECT_EQ(OrviTexture::CreateFromFile("Missing.png", 14, 0), nullptr);
  std::vector<std::string> lines = Lines();
  EXPECT_TRUE(lines.empty());  // nothing is logged for a path that resolves to nothing

  WriteFile(dir_ / "Broken.png", "not a picture at all");
  // The count is taken first so the test can show that a failed decode leaves no entry in the
  // manager.
  int before = OrviTexture::GetManager()->GetCount();
  StartLog();
  EXPECT_EQ(OrviTexture::CreateFromFile("Broken.png", 14, 0), nullptr);
  EXPECT_EQ(OrviTexture::GetManager()->GetCount(), before);
  lines = Lines();
  // Two lines are expected: one with the function name, the path and the read error, then one for
  // the failed decode.
  const std::vector<std::string> expected = {
      "<B><FONT color=\"BLUE\">CTexture::CreateFromFile</FONT></B> : [ Broken.png ] : "
      "<B><FONT color=\"RED\">" + J("ファイルの読み込みに失敗しました [ データが無効である。 ]") + "</FONT></B>",
      "<B><FONT color=\"RED\">" + J("画像データの展開に失敗") +
          "</FONT></B> : <B><FONT color=\"RED\">Failed!</FONT></B>"};
  EXPECT_EQ(lines, expected);
}

TEST_F(OrviTextureTest, FromMemoryIsNeverShared) {
  WritePng(dir_ / "M.png", 2, 2, [](int, int) { return 0xFF010203u; });
  std::string data = orvi_test::ReadFile(dir_ / "M.png");
  CTextureManager* m = OrviTexture::GetManager();
  CTexture* a = m->CreateFromMemory(data.data(), static_cast<std::uint32_t>(data.size()), 14, 0);
  CTexture* b = m->CreateFromMemory(data.data(), static_cast<std::uint32_t>(data.size()), 14, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_STREQ(a->GetName(), "");
  // Seven bytes of the same data give null, not a texture.
  EXPECT_EQ(m->CreateFromMemory(data.data(), 7, 14, 0), nullptr);
  a->Release();
  b->Release();
}

TEST_F(OrviTextureTest, NamedOffscreenTexturesAndLocks) {
  CTexture* t = OrviTexture::Create(64, 32, 12);
  ASSERT_NE(t, nullptr);
  // Offscreen names carry the size and the format, so each such texture gets its own name.
  EXPECT_STREQ(t->GetName(), "OFFSCREEN [64x32] A8R8G8B8");
  void* bits = nullptr;
  std::int32_t pitch = 0;
  std::uint32_t w = 0, h = 0;
  D3DFORMAT f = D3DFMT_UNKNOWN;
  ASSERT_TRUE(t->Lock(nullptr, &bits, &pitch, &w, &h, &f));
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);
  EXPECT_EQ(f, D3DFMT_A8R8G8B8);
  // A second lock is refused and writes nothing.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_FALSE(t->Lock(nullptr, &other, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(other, reinterpret_cast<void*>(1));
  t->Unlock();
  // A rectangle lock reports its own size: 10 - 4 = 6 wide and 6 - 2 = 4 high.
  RECT r{4, 2, 10, 6};
  ASSERT_TRUE(t->Lock(&r, &bits, &pitch, &w, &h, nullptr));
  EXPECT_EQ(w, 6u);
  EXPECT_EQ(h, 4u);
  t->Unlock();
  OrviTexture::Release(t);

  CTexture* ex = OrviTexture::GetManager()->CreateOffscreenEx(16, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT);
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->GetName(), "OFFSCREEN_EX [16x8] X8R8G8B8");
  IDirect3DTexture9* sys = reinterpret_cast<IDirect3DTexture9*>(1);
  // In the default pool there is no system copy, and the out pointer is set to null rather than
  // left as the sentinel.
  ex->GetSystemTexture(&sys);
  EXPECT_EQ(sys, nullptr);
  ex->Release();
}

TEST_F(OrviTextureTest, FillConvertsPerFormat) {
  struct Case {
    D3DFORMAT format;
    std::uint32_t color, word;
  };
  // Example: R5G6B5 red keeps the top five bits as 0xF800; two 16-bit texels share each word,
  // giving 0xF800F800. A4R4G4B4 takes the high nibble of each channel: F, 8, 4 and F.
  const Case cases[] = {{D3DFMT_A8R8G8B8, 0x80FF0000, 0x80FF0000}, {D3DFMT_R5G6B5, 0xFFFF0000, 0xF800F800},
                        {D3DFMT_A1R5G5B5, 0x80FF0000, 0xFC00FC00}, {D3DFMT_X1R5G5B5, 0x7F00FF00, 0x03E003E0},
                        {D3DFMT_A4R4G4B4, 0xFF8040F0, 0xF84FF84F}, {D3DFMT_L8, 0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Orvi3D::GetFormatName(c.format, nullptr));
    CTexture* t = OrviTexture::GetManager()->CreateOffscreenEx(8, 4, 1, 0, c.format, D3DPOOL_MANAGED);
    ASSERT_NE(t, nullptr);
    t->Fill(c.color);
    void* bits = nullptr;
    std::int32_t pitch = 0;
    ASSERT_TRUE(t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr));
    // Every 32-bit word of the 4 rows is checked, pitch / 4 per row, so 16-bit formats are
    // compared two texels at a time.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < pitch / 4; ++x)
        EXPECT_EQ(reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x], c.word);
    t->Unlock();
    t->Release();
  }
}

TEST_F(OrviTextureTest, CopyRectScalesPicturePixelsToTexels) {
  // Render targets of 300 x 10 pixels live in 512 x 16 texels.
  CTextureManager* m = OrviTexture::GetManager();
  CTexture* src = m->CreateRenderTarget(300, 10, 9);
  CTexture* dst = m->CreateRenderTarget(300, 10, 9);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  ASSERT_EQ(src->GetWidth(), 512u);
  ASSERT_TRUE(src->SetAsRenderTarget());
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0, nullptr);
  // Texels 256 to 511 hold picture pixels 150 to 299, so only the picture's right half is painted
  // white.
  D3DRECT right{256, 0, 512, 16};
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0, &right);
  ASSERT_TRUE(dst->SetAsRenderTarget());
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0, nullptr);
  // The back buffer is restored before the copy and the reads, so neither texture is still the
  // bound target.
  Device()->SetRenderTarget(0, Orvi3D::State().backBuffer);
  // x 150 of the 300-pixel picture is texel 256 of the 512-texel texture.
  RECT from{150, 0, 300, 10}, to{0, 0, 150, 10};
  ASSERT_TRUE(dst->CopyRect(&to, src, &from, 1));
  EXPECT_EQ(Texel(dst, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Texel(dst, 255, 15), 0xFFFFFFFFu);
  // Texel 256 lies just past the scaled destination, so it keeps the green clear colour.
  EXPECT_EQ(Texel(dst, 256, 0), 0xFF00FF00u);
  EXPECT_FALSE(dst->CopyRect(nullptr, src, &from, 1));
  EXPECT_FALSE(dst->CopyRect(&to, nullptr, &from, 1));
  CTexture* empty = m->CreateRenderTarget(0, 0, 9);
  ASSERT_NE(empty, nullptr);
  // A source with a zero picture width has no ratio to scale by, so the copy is refused.
  EXPECT_FALSE(dst->CopyRect(&to, empty, &from, 1));  // no picture size to scale by
  empty->Release();
  src->Release();
  dst->Release();
}

TEST_F(OrviTextureTest, RenderTargetsKeepASystemCopy) {
  CTexture* rt = OrviTexture::GetManager()->CreateRenderTarget(16, 16, 9);
  ASSERT_NE(rt, nullptr);
  EXPECT_STREQ(rt->GetName(), "RENDER_TARGET [16x16] A8R8G8B8");
  ASSERT_TRUE(rt->SetAsRenderTarget());
  // A colour render target cannot also serve as the depth stencil.
  EXPECT_FALSE(rt->SetAsDepthStencil());
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0, nullptr);
  EXPECT_EQ(Texel(rt, 5, 5), 0xFF123456u);  // the lock downloads the target
  CTexture* like = OrviTexture::GetManager()->CreateRenderTargetLike(rt);
  ASSERT_NE(like, nullptr);
  // The copy made from the target carries its pixels, not only its size and format.
  EXPECT_EQ(Texel(like, 1, 1), 0xFF123456u);
  IDirect3DSurface9* back = Orvi3D::State().backBuffer;
  // The back buffer is put back before the targets are released.
  Device()->SetRenderTarget(0, back);
  like->Release();
  rt->Release();
}

}  // namespace
