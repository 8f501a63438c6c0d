// Orvi3D on the software device: creation, present parameters, scenes,
// the state cache and blend kinds, format choice, device loss and the
// back buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics_fixture.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/texture.h"

namespace {

using orvi_gfx_test::GraphicsTest;

class OrviDeviceTest : public GraphicsTest {};

// Reads the value straight from the device rather than from the Orvi3D cache, so a test can tell
// whether a cached setter really reached the device; v starts at 0, so a failed read returns 0.
DWORD RenderState(IDirect3DDevice9* d, D3DRENDERSTATETYPE s) {
  DWORD v = 0;
  d->GetRenderState(s, &v);
  return v;
}

// The windowed build takes its size from the fixture window (64 x 48) and its format from the
// desktop mode; the full-screen build prefers the cached 16-bit mode's format when one is
// recorded.
TEST_F(OrviDeviceTest, PresentParametersForWindowAndFullScreen) {
  D3DPRESENT_PARAMETERS w = Orvi3D::BuildPresentParameters(window_, true);
  EXPECT_EQ(w.BackBufferWidth, 64u);
  EXPECT_EQ(w.BackBufferHeight, 48u);
  EXPECT_EQ(w.BackBufferFormat, Orvi3D::State().desktopMode.Format);
  EXPECT_EQ(w.BackBufferCount, 1u);
  EXPECT_EQ(w.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_EQ(w.hDeviceWindow, window_);
  EXPECT_TRUE(w.Windowed);
  EXPECT_FALSE(w.EnableAutoDepthStencil);
  EXPECT_EQ(w.AutoDepthStencilFormat, D3DFMT_D16);  // the first usable depth format
  // A lockable back buffer is the condition Direct3D sets for locking it, which LockBackBuffer in
  // a later test depends on.
  EXPECT_EQ(w.Flags, static_cast<DWORD>(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER));
  // 0 is D3DPRESENT_INTERVAL_DEFAULT.
  EXPECT_EQ(w.PresentationInterval, 0u);

  // The test writes into the shared state directly to steer the choice, instead of enumerating
  // real display modes.
  Orvi3D::State().fullScreen16.format = D3DFMT_R5G6B5;
  EXPECT_EQ(Orvi3D::BuildPresentParameters(window_, false).BackBufferFormat, D3DFMT_R5G6B5);
  // Without a 16-bit mode of the screen size the desktop's format serves.
  Orvi3D::State().fullScreen16.format = D3DFMT_UNKNOWN;
  D3DPRESENT_PARAMETERS f = Orvi3D::BuildPresentParameters(window_, false);
  EXPECT_EQ(f.BackBufferFormat, Orvi3D::State().desktopMode.Format);
  EXPECT_FALSE(f.Windowed);
  // A back buffer outside the three display formats takes no depth format.
  Orvi3D::State().desktopMode.Format = D3DFMT_A8R8G8B8;
  EXPECT_EQ(Orvi3D::BuildPresentParameters(window_, true).AutoDepthStencilFormat, D3DFMT_UNKNOWN);
}

// StartScene and FinishScene keep a depth counter. Only the outermost start opens a device scene,
// and only the finish that brings the depth back to 0 closes it.
TEST_F(OrviDeviceTest, NestedScenesMakeOneDeviceScene) {
  EXPECT_TRUE(Orvi3D::StartScene());
  EXPECT_TRUE(Orvi3D::StartScene());
  // Inside a scene the device refuses a second BeginScene.
  EXPECT_EQ(Device()->BeginScene(), D3DERR_INVALIDCALL);
  Orvi3D::FinishScene();
  // After one finish the depth is 1, so the device scene must still be open.
  EXPECT_EQ(Orvi3D::State().sceneDepth, 1);
  Orvi3D::FinishScene();
  EXPECT_EQ(Orvi3D::State().sceneDepth, 0);
  // A refused EndScene shows that the second finish really closed the device scene.
  EXPECT_EQ(Device()->EndScene(), D3DERR_INVALIDCALL);  // already closed
  // An unbalanced finish never drives the counter below 0.
  Orvi3D::FinishScene();
  EXPECT_EQ(Orvi3D::State().sceneDepth, 0);
  // After the unbalanced finish a new scene still opens, because the counter stayed at 0 instead
  // of going to -1.
  EXPECT_TRUE(Orvi3D::StartScene());
  Orvi3D::FinishScene();
}

TEST_F(OrviDeviceTest, CacheSendsOnlyChangedValues) {
  IDirect3DDevice9* d = Device();
  // Right after creation the blend operation is the device default: kind 1
  // sends only the two factors, a second call nothing at all.
  EXPECT_EQ(Orvi3D::State().renderStates[D3DRS_BLENDOP], static_cast<std::uint32_t>(D3DBLENDOP_ADD));
  // Kind 1 is ADD with SRCALPHA and INVSRCALPHA. The cached BLENDOP already holds ADD, so only the
  // two factors need to be sent.
  Orvi3D::SetBlendMode(1);
  EXPECT_EQ(RenderState(d, D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(RenderState(d, D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  // The cache now says SRCALPHA while the device holds ZERO. A cached setter that compares against
  // its own copy will not notice.
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);  // behind the cache's back
  // The cache matches kind 1, so nothing is sent and the device keeps ZERO, which is how the test
  // proves that unchanged values are skipped.
  Orvi3D::SetBlendMode(1);
  EXPECT_EQ(RenderState(d, D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ZERO));
  // Kind 8 changes nothing; numbers outside the caches are ignored.
  Orvi3D::SetBlendMode(8);
  EXPECT_EQ(Orvi3D::State().renderStates[D3DRS_DESTBLEND], static_cast<std::uint32_t>(D3DBLEND_INVSRCALPHA));
  // These indexes lie outside the cache arrays. The calls must return without touching the cache
  // or the device.
  Orvi3D::SetRenderStateCached(210, 5);
  Orvi3D::SetTextureStageStateCached(0, 33, 5);
  Orvi3D::SetSamplerStateCached(0, 14, 5);
  // Stage 4 is beyond the cache: nothing reaches the device.
  d->SetSamplerState(4, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  Orvi3D::SetSamplerStateCached(4, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  DWORD v = 0;
  d->GetSamplerState(4, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_LINEAR));
}

TEST_F(OrviDeviceTest, BlendKindTable) {
  struct Row {
    std::uint32_t op, src, dest;
  };
  // Row k holds the operation and the two factors that SetBlendMode(k) must leave on the device.
  const Row rows[8] = {{D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
                       {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                       {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                       {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE},
                       {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                       {D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE},
                       {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
                       {D3DBLENDOP_ADD, D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO}};
  // Blending is turned off first, so the final check can see whether any kind turned it back on.
  Orvi3D::SetRenderStateCached(D3DRS_ALPHABLENDENABLE, FALSE);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    Orvi3D::SetBlendMode(static_cast<BlendKind>(k));
    EXPECT_EQ(RenderState(Device(), D3DRS_BLENDOP), rows[k].op);
    EXPECT_EQ(RenderState(Device(), D3DRS_SRCBLEND), rows[k].src);
    EXPECT_EQ(RenderState(Device(), D3DRS_DESTBLEND), rows[k].dest);
  }
  // The blend kinds never switch blending itself.
  EXPECT_EQ(RenderState(Device(), D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
}

// Every blend kind on known source and destination pixels, through a sprite
// with vertex colour and no texture.
TEST_F(OrviDeviceTest, BlendKindsOnPixels) {
  // The destination alpha byte is 0 and the source alpha is 0x80 (128). That makes the
  // alpha-weighted kinds produce fractional values that need rounding.
  const std::uint32_t dest = 0x00604020;  // r 0x60, g 0x40, b 0x20
  const std::uint32_t src = 0x80C08040;   // a 0x80, r 0xC0, g 0x80, b 0x40
  // The lambda computes each channel with the formula that matches the row of that kind in
  // BlendKindTable. For example, kind 1 red: 192*128/255 + 96*127/255 = 96.38 + 47.81 = 144.19,
  // which rounds to 144 (0x90).
  auto expect = [&](int kind) -> std::uint32_t {
    auto ch = [](std::uint32_t c, int s) { return static_cast<int>((c >> s) & 0xFF); };
    int a = static_cast<int>(src >> 24);
    std::uint32_t out = 0;
    // Only red, green and blue are built, so the expected value always has alpha 0 and is compared
    // channel by channel below.
    for (int s : {16, 8, 0}) {
      int cs = ch(src, s), cd = ch(dest, s);
      double v = 0;
      switch (kind) {
        case 0: v = cs; break;
        case 1: v = cs * a / 255.0 + cd * (255 - a) / 255.0; break;
        case 2: v = cs * a / 255.0 + cd; break;
        case 3: v = cs + cd; break;
        // Reverse subtract can go negative: red gives 96 - 96.38 = -0.38, which rounds to 0 and is
        // then clamped.
        case 4: v = cd - cs * a / 255.0; break;
        // For green, 64 - 128 = -64, which the clamp turns into 0. For kind 3, red 192 + 96 = 288
        // is clamped to 255.
        case 5: v = cd - cs; break;
        case 6: v = cd * cs / 255.0; break;
        case 7: v = cs * (255 - cd) / 255.0; break;
      }
      int c = static_cast<int>(std::lround(v));
      // The clamp to 0..255 copies the saturation that the device's blender applies.
      c = c < 0 ? 0 : c > 255 ? 255 : c;
      out |= static_cast<std::uint32_t>(c) << s;
    }
    return out;
  };
  CSprite2D* sprite = OrviSprite2D::Create(6, 0, false);
  ASSERT_NE(sprite, nullptr);
  // With alpha test on, only alpha 0 is dropped. The source alpha 0x80 passes, so every kind
  // reaches the blender.
  Orvi3D::SetAlphaTest(true);
  for (int kind = 0; kind < 8; ++kind) {
    SCOPED_TRACE(kind);
    // Clearing before each kind makes every kind blend against the same destination colour.
    Orvi3D::ClearTarget(D3DCLEAR_TARGET, dest, 1.0f, 0, nullptr);
    Orvi3D::SetBlendMode(static_cast<BlendKind>(kind));
    ASSERT_TRUE(Orvi3D::StartScene());
    RectF r{4, 4, 8, 8};
    OrviSprite2D::ClearBuffer(sprite);
    ASSERT_TRUE(OrviSprite2D::DrawRect(sprite, &r, 0.0f, nullptr, src, 0));
    OrviSprite2D::FlushBuffer(sprite);
    OrviSprite2D::Render(sprite);
    Orvi3D::FinishScene();
    // Pixel (6, 6) lies inside the drawn rectangle, and (2, 2) outside it.
    std::uint32_t got = Pixel(6, 6);
    std::uint32_t want = expect(kind);
    for (int s : {16, 8, 0}) {
      int g = static_cast<int>((got >> s) & 0xFF), w = static_cast<int>((want >> s) & 0xFF);
      // A tolerance of one step per channel allows for the device rounding differently from
      // lround, for example 144.19 against a device result of 145.
      EXPECT_LE(std::abs(g - w), 1) << std::hex << got << " vs " << want;
    }
    EXPECT_EQ(Pixel(2, 2), dest);  // outside the quad
  }
  OrviSprite2D::Release(sprite);
}

TEST_F(OrviDeviceTest, AlphaTestDropsTransparentPixels) {
  CSprite2D* sprite = OrviSprite2D::Create(6, 0, false);
  ASSERT_NE(sprite, nullptr);
  Orvi3D::SetBlendMode(0);
  // ALPHAREF is set to 0x80 first, to prove that SetAlphaTest replaces it with 0 rather than
  // keeping the old value.
  Orvi3D::SetRenderStateCached(D3DRS_ALPHAREF, 0x80);
  Orvi3D::SetAlphaTest(true);
  // Only alpha 0 is dropped: the reference is 0, whatever it was before.
  EXPECT_EQ(RenderState(Device(), D3DRS_ALPHAREF), 0u);
  EXPECT_EQ(RenderState(Device(), D3DRS_ALPHAFUNC), static_cast<DWORD>(D3DCMP_GREATER));
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0x00112233, 1.0f, 0, nullptr);
  RectF r{0, 0, 8, 8};
  OrviSprite2D::ClearBuffer(sprite);
  // Vertex colour 0x00FFFFFF has alpha 0, so with ALPHAFUNC GREATER and reference 0 every pixel of
  // the quad fails the test.
  OrviSprite2D::DrawRect(sprite, &r, 0.0f, nullptr, 0x00FFFFFF, 0);
  OrviSprite2D::FlushBuffer(sprite);
  Orvi3D::StartScene();
  OrviSprite2D::Render(sprite);
  Orvi3D::FinishScene();
  // The clear colour survives because every pixel was dropped.
  EXPECT_EQ(Pixel(3, 3), 0x00112233u);
  // With the test off, blend kind 0 (ONE and ZERO) writes the vertex colour straight through.
  Orvi3D::SetAlphaTest(false);
  Orvi3D::StartScene();
  OrviSprite2D::Render(sprite);
  Orvi3D::FinishScene();
  EXPECT_EQ(Pixel(3, 3), 0x00FFFFFFu);
  OrviSprite2D::Release(sprite);
}

// Kinds 11 and 15 take the first format the device has, in their own
// order: 11 among A8, A8R3G3B2, A8R8G8B8, A4R4G4B4; 15 the formats of
// kinds 6, 5, 12 and 13 in turn (kind 6 itself DXT5, DXT3, DXT1).
TEST_F(OrviDeviceTest, KindsElevenAndFifteenTakeTheirOrder) {
  // Each list is given in the reverse of the kind's preference, so the chosen format reflects the
  // kind's own order, not the position in the device list.
  Orvi3DState& s = Orvi3D::State();
  const struct {
    FormatKind kind;
    std::vector<D3DFORMAT> have;
    D3DFORMAT chosen;
  } cases[] = {
      {11, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A8}, D3DFMT_A8},
      {11, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2}, D3DFMT_A8R3G3B2},
      {11, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, D3DFMT_A8R8G8B8},
      {11, {D3DFMT_A4R4G4B4, D3DFMT_DXT5}, D3DFMT_A4R4G4B4},
      {11, {D3DFMT_DXT5, D3DFMT_X8R8G8B8}, D3DFMT_UNKNOWN},
      {15, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}, D3DFMT_DXT5},
      {15, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT3}, D3DFMT_DXT3},
      {15, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_DXT1}, D3DFMT_DXT1},
      {15, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, D3DFMT_A8R8G8B8},
      {15, {D3DFMT_A8R3G3B2, D3DFMT_A1R5G5B5}, D3DFMT_A1R5G5B5},
      {15, {D3DFMT_A8, D3DFMT_X8R8G8B8}, D3DFMT_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " with " << c.have.size() << " formats");
    // The survey's texture list is overwritten in place, and the count is reset so that no earlier
    // case's formats remain.
    s.textureFormatCount = 0;
    for (D3DFORMAT f : c.have) s.textureFormats[s.textureFormatCount++] = f;
    // The first case lists A8 last, yet A8 is returned. The last case for each kind offers nothing
    // on that kind's list and returns D3DFMT_UNKNOWN.
    EXPECT_EQ(Orvi3D::ChooseFormat(c.kind, D3DFMT_UNKNOWN), c.chosen);
  }
}

TEST_F(OrviDeviceTest, ChooseFormatTable) {
  Orvi3DState& s = Orvi3D::State();
  // The lambda replaces the surveyed texture formats with the given list, in that order.
  auto setTextures = [&](std::initializer_list<D3DFORMAT> list) {
    s.textureFormatCount = 0;
    for (D3DFORMAT f : list) s.textureFormats[s.textureFormatCount++] = f;
  };
  // Kind 14 prefers A8R8G8B8 over A4R4G4B4. With only DXT3 and DXT5 offered, it picks DXT5.
  setTextures({D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_DXT1});
  EXPECT_EQ(Orvi3D::ChooseFormat(14, D3DFMT_UNKNOWN), D3DFMT_A8R8G8B8);
  EXPECT_EQ(Orvi3D::ChooseFormat(15, D3DFMT_UNKNOWN), D3DFMT_DXT1);
  setTextures({D3DFMT_A4R4G4B4, D3DFMT_DXT1});
  EXPECT_EQ(Orvi3D::ChooseFormat(14, D3DFMT_UNKNOWN), D3DFMT_A4R4G4B4);
  setTextures({D3DFMT_DXT3, D3DFMT_DXT5});
  EXPECT_EQ(Orvi3D::ChooseFormat(14, D3DFMT_UNKNOWN), D3DFMT_DXT5);
  // An empty list leaves kind 14 with no candidate.
  setTextures({});
  EXPECT_EQ(Orvi3D::ChooseFormat(14, D3DFMT_UNKNOWN), D3DFMT_UNKNOWN);
  // Kind 0 returns the format it is handed. Kind 16 ignores that format and yields D3DFMT_UNKNOWN.
  EXPECT_EQ(Orvi3D::ChooseFormat(0, D3DFMT_R5G6B5), D3DFMT_R5G6B5);
  EXPECT_EQ(Orvi3D::ChooseFormat(16, D3DFMT_R5G6B5), D3DFMT_UNKNOWN);
  s.depthFormatCount = 0;
  for (D3DFORMAT f : {D3DFMT_D16_LOCKABLE, D3DFMT_D15S1}) s.depthFormats[s.depthFormatCount++] = f;
  // Kind 1 draws on the depth-format list, where D16_LOCKABLE comes before D15S1.
  EXPECT_EQ(Orvi3D::ChooseFormat(1, D3DFMT_UNKNOWN), D3DFMT_D16_LOCKABLE);
  // The survey itself never lists D16_LOCKABLE as a depth format.
  EXPECT_TRUE(Orvi3D::LogAdapterInfo());
  EXPECT_EQ(Orvi3D::ChooseFormat(1, D3DFMT_UNKNOWN), D3DFMT_D16);
  EXPECT_EQ(Orvi3D::ChooseFormat(12, D3DFMT_UNKNOWN), D3DFMT_A8R8G8B8);
  EXPECT_EQ(Orvi3D::ChooseFormat(9, D3DFMT_UNKNOWN), D3DFMT_A8R8G8B8);
  // Kind 7 follows the desktop mode's format rather than a surveyed list.
  EXPECT_EQ(Orvi3D::ChooseFormat(7, D3DFMT_UNKNOWN), s.desktopMode.Format);
}

TEST_F(OrviDeviceTest, DefaultBlockAndApplyingIt) {
  RenderStateBlock b;
  Orvi3D::GetDefaultRenderStates(&b);
  EXPECT_EQ(b.blendKind, 0u);
  // A sum of 4 across these four flags means the default block turns all of them on.
  EXPECT_EQ(b.alphaTest + b.bilinear + b.depthTest + b.depthWrite, 4);
  EXPECT_EQ(b.stageStates[0][D3DTSS_COLOROP], static_cast<std::uint32_t>(D3DTOP_MODULATE));
  EXPECT_EQ(b.stageStates[1][D3DTSS_COLOROP], static_cast<std::uint32_t>(D3DTOP_DISABLE));
  EXPECT_EQ(b.samplerStates[2][D3DSAMP_MINFILTER], static_cast<std::uint32_t>(D3DTEXF_LINEAR));

  // Moving the device away from the defaults first means ApplyRenderStates has to change something
  // to pass.
  Orvi3D::SetBlendMode(1);
  Orvi3D::SetBilinearFilter(false);
  // With bilinear filtering off the texel offset is 0. Applying a block with filtering on switches
  // it to 0.5.
  EXPECT_EQ(OrviTexture::GetTexelOffset(), 0.0f);
  Orvi3D::ApplyRenderStates(&b);
  IDirect3DDevice9* d = Device();
  EXPECT_EQ(RenderState(d, D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(RenderState(d, D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_ZERO));
  EXPECT_EQ(RenderState(d, D3DRS_ALPHATESTENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(RenderState(d, D3DRS_ALPHAFUNC), static_cast<DWORD>(D3DCMP_GREATER));
  EXPECT_EQ(RenderState(d, D3DRS_ZENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(RenderState(d, D3DRS_ZWRITEENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(OrviTexture::GetTexelOffset(), 0.5f);
  DWORD v = 0;
  // Stage 3 is checked to show that the bilinear flag sets the filters on every sampler stage, not
  // only the first.
  d->GetSamplerState(3, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_LINEAR));

  // The block's own filter values come last and win.
  b.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
  // The block's sampler values are sent after the bilinear flag, so this POINT overrides the
  // LINEAR that the flag sets.
  Orvi3D::ApplyRenderStates(&b);
  d->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
  // The default block stays what creation captured.
  RenderStateBlock again;
  // Changing the caller's copy must not change the stored default block.
  Orvi3D::GetDefaultRenderStates(&again);
  EXPECT_EQ(again.samplerStates[0][D3DSAMP_MAGFILTER], static_cast<std::uint32_t>(D3DTEXF_LINEAR));
}

TEST_F(OrviDeviceTest, InitialStatesAndViewport) {
  Orvi3DState& s = Orvi3D::State();
  EXPECT_EQ(s.renderStates[D3DRS_LIGHTING], static_cast<std::uint32_t>(FALSE));
  EXPECT_EQ(s.renderStates[D3DRS_ZENABLE], static_cast<std::uint32_t>(D3DZB_FALSE));
  EXPECT_EQ(s.renderStates[D3DRS_ALPHABLENDENABLE], static_cast<std::uint32_t>(TRUE));
  EXPECT_EQ(s.renderStates[D3DRS_CULLMODE], static_cast<std::uint32_t>(D3DCULL_NONE));
  // The cache is indexed by the D3DRS number itself, so slot 0 exists but belongs to no state.
  EXPECT_EQ(s.renderStates[0], 0xFFFFFFFFu);  // not a render state
  EXPECT_EQ(s.stageStates[2][D3DTSS_ALPHAOP], static_cast<std::uint32_t>(D3DTOP_DISABLE));
  std::uint32_t bits;
  // The float's bit pattern is compared through memcpy, so the check is exact and needs no float
  // comparison.
  std::memcpy(&bits, &s.viewport.MinZ, sizeof bits);
  EXPECT_EQ(bits, 0x15F79688u);
  EXPECT_EQ(s.viewport.Width, 64u);
  D3DVIEWPORT9 vp{};
  // The cached viewport and the device's viewport are both checked, to show that creation sent the
  // viewport and did not only store it.
  Device()->GetViewport(&vp);
  EXPECT_EQ(vp.Height, 48u);
  EXPECT_EQ(vp.MaxZ, 1.0f);
}

TEST_F(OrviDeviceTest, VertexProcessingChoice) {
  Orvi3DState& s = Orvi3D::State();
  struct Case {
    std::uint8_t tnl;
    std::uint32_t deviceVersion;
    std::uint16_t major, minor;
    bool software;
  };
  // The software flag is set when the device has no hardware T&L, when its shader version is below
  // the requested one (1.1 against 2.0, or 2.0 against 3.0), or when the version is 0. With T&L
  // and vs 2.0, a request for 2.0 or 1.1 stays on hardware.
  const Case cases[] = {{0, 0xFFFE0200, 0, 0, true},  {1, 0xFFFE0200, 2, 0, false}, {1, 0xFFFE0200, 1, 1, false},
                        {1, 0xFFFE0101, 2, 0, true},  {1, 0xFFFE0200, 3, 0, true},  {1, 0, 0, 0, true}};
  for (const Case& c : cases) {
    s.caps.hwTransformAndLight = c.tnl;
    s.caps.vertexShaderVersion = c.deviceVersion;
    EXPECT_EQ(Orvi3D::NeedsSoftwareVertexProcessing(c.major, c.minor), c.software)
        << int(c.tnl) << " " << std::hex << c.deviceVersion << " " << c.major << "." << c.minor;
    // Direct3D allows GetSoftwareVertexProcessing to change only on a device created with mixed
    // vertex processing.
    Orvi3D::UpdateVertexProcessing(c.major, c.minor);
    EXPECT_EQ(Device()->GetSoftwareVertexProcessing() != FALSE, c.software);
  }
}

TEST_F(OrviDeviceTest, ClipBlitRectTable) {
  struct Case {
    RECT dest, src;
    bool visible;
    RECT destOut, srcOut;
  };
  // Viewport 64 x 48.
  const Case cases[] = {
      {{10, 10, 20, 20}, {0, 0, 10, 10}, true, {10, 10, 20, 20}, {0, 0, 10, 10}},
      {{-10, 0, 10, 10}, {0, 0, 100, 10}, true, {0, 0, 10, 10}, {50, 0, 100, 10}},
      {{54, 40, 74, 56}, {0, 0, 7, 16}, true, {54, 40, 64, 48}, {0, 0, 4, 8}},
      {{70, 0, 80, 10}, {0, 0, 10, 10}, false, {70, 0, 64, 10}, {0, 0, -6, 10}},
      {{0, -30, 10, -20}, {0, 0, 10, 10}, false, {0, 0, 10, -20}, {0, 30, 10, 10}},
      // Scale 0.35 on every edge: each cut is truncated toward zero (1.05,
      // 1.75, 4.2 and 3.5 source pixels become 1, 1, 4 and 3) ...
      {{-3, 0, 17, 10}, {0, 0, 7, 10}, true, {0, 0, 17, 10}, {1, 0, 7, 10}},
      {{0, -5, 10, 15}, {0, 0, 10, 7}, true, {0, 0, 10, 15}, {0, 1, 10, 7}},
      {{0, 40, 10, 60}, {0, 0, 10, 7}, true, {0, 40, 10, 48}, {0, 0, 10, 3}},
      // ... and with a mirrored source (scale -0.35) toward zero, not down:
      // -1.05 becomes -1, -3.5 becomes -3.
      {{-3, 0, 17, 10}, {7, 0, 0, 10}, true, {0, 0, 17, 10}, {6, 0, 0, 10}},
      {{54, 0, 74, 10}, {7, 0, 0, 10}, true, {54, 0, 64, 10}, {7, 0, 3, 10}},
  };
  for (const Case& c : cases) {
    // Copies are clipped, so each case starts from its own inputs.
    RECT d = c.dest, s = c.src;
    EXPECT_EQ(Orvi3D::ClipBlitRect(&d, &s), c.visible);
    // memcmp checks all four edges at once. On a mismatch the stream prints the clipped values.
    EXPECT_EQ(std::memcmp(&d, &c.destOut, sizeof d), 0) << d.left << " " << d.top << " " << d.right << " " << d.bottom;
    EXPECT_EQ(std::memcmp(&s, &c.srcOut, sizeof s), 0) << s.left << " " << s.top << " " << s.right << " " << s.bottom;
  }
  // An empty destination has no proportion: refused before dividing.
  RECT d{5, 5, 5, 9}, s{0, 0, 4, 4};
  // Width 0 makes the scale a division by zero, so the call returns false and leaves the source
  // untouched.
  EXPECT_FALSE(Orvi3D::ClipBlitRect(&d, &s));
  EXPECT_EQ(s.right, 4);
  // Rectangles across the whole 32-bit range: the cuts are held at the
  // limits instead of overflowing.
  RECT wide{-2147483647 - 1, 0, 2147483647, 10}, huge{-2147483647 - 1, 0, 2147483647, 10};
  // The destination spans about 4.29e9 pixels and is clipped down to 0..64. The cut times the
  // scale exceeds 32 bits, so the result must be clamped rather than wrapped. Only the source's
  // order is checked.
  EXPECT_TRUE(Orvi3D::ClipBlitRect(&wide, &huge));
  EXPECT_EQ(wide.left, 0);
  EXPECT_EQ(wide.right, 64);
  EXPECT_LE(huge.left, huge.right);
}

TEST_F(OrviDeviceTest, BackBufferLockIsExclusive) {
  void* bits = nullptr;
  std::int32_t pitch = 0;
  D3DFORMAT f = D3DFMT_UNKNOWN;
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(Orvi3D::LockBackBuffer(&bits, &pitch, &f, &w, &h));
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 48u);
  // 64 pixels of 4 bytes need at least 256 bytes per row. The pitch may be larger.
  EXPECT_GE(pitch, 256);
  // The pointer holds 1 so the check can see that a refused lock leaves its outputs untouched.
  void* again = reinterpret_cast<void*>(1);
  // A second lock is refused while the first is held. Null pointers for the other outputs are
  // accepted.
  EXPECT_FALSE(Orvi3D::LockBackBuffer(&again, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(again, reinterpret_cast<void*>(1));
  Orvi3D::UnlockBackBuffer();
  // Once the buffer is unlocked, a new lock succeeds.
  EXPECT_TRUE(Orvi3D::LockBackBuffer(&again, nullptr, nullptr, nullptr, nullptr));
  Orvi3D::UnlockBackBuffer();
}

TEST_F(OrviDeviceTest, ClearTargetWithAndWithoutRectangle) {
  EXPECT_TRUE(Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0, nullptr));
  // D3DRECT gives x1, y1, x2, y2 with the far edges exclusive, so pixels 2 and 3 are cleared and
  // pixel 4 is not.
  D3DRECT r{2, 2, 4, 4};
  EXPECT_TRUE(Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0, &r));
  // The expected values carry no alpha byte, so the 0xFF alpha of both clear colours does not
  // appear here.
  EXPECT_EQ(Pixel(1, 1), 0u);
  EXPECT_EQ(Pixel(2, 2), 0xFFFFFFu);
  EXPECT_EQ(Pixel(3, 3), 0xFFFFFFu);
  EXPECT_EQ(Pixel(4, 4), 0u);
  // All outputs start at 1, so the check shows that GetFog writes a zero into each of them.
  float start = 1, end = 1;
  std::uint32_t colour = 1;
  Orvi3D::GetFog(&start, &end, &colour);
  EXPECT_EQ(start + end, 0.0f);
  EXPECT_EQ(colour, 0u);
  // Null outputs must be skipped without crashing.
  Orvi3D::GetFog(nullptr, nullptr, nullptr);
}

// A forced reset tells every kind, restores the cached states and clears
// the target; geometry and managed textures come back without reloading.
TEST_F(OrviDeviceTest, ResetRebuildsEveryKindsDeviceObjects) {
  CSprite2D* sprite = OrviSprite2D::Create(6, 1, false);
  CTexture* managed = OrviTexture::Create(8, 8, 12);
  CTexture* target = OrviTexture::GetManager()->CreateRenderTarget(8, 8, 9);
  ASSERT_NE(sprite, nullptr);
  ASSERT_NE(managed, nullptr);
  ASSERT_NE(target, nullptr);
  // Distinct fills tell the two textures apart after the reset: the managed texture must keep its
  // green, and the render target must come back empty.
  managed->Fill(0xFF00FF00);
  target->Fill(0xFFFF0000);
  OrviSprite2D::AttachTexture(sprite, 0, managed);
  Orvi3D::SetBlendMode(0);
  Orvi3D::SetBilinearFilter(true);  // the device's reset puts filtering back to point
  Orvi3D::SetSamplerStateCached(2, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  Orvi3D::SetRenderStateCached(D3DRS_TEXTUREFACTOR, 0x12345678);
  RectF dest{0, 0, 8, 8}, src{0, 0, 8, 8};
  OrviSprite2D::ClearBuffer(sprite);
  OrviSprite2D::DrawRect(sprite, &dest, 0.0f, &src, 0xFFFFFFFF, 1);
  OrviSprite2D::FlushBuffer(sprite);
  // The vertex buffer pointer is saved so the check can show that a reset that was not forced
  // leaves device objects in place.
  IDirect3DVertexBuffer9* before = sprite->GetVertexBuffer();
  ASSERT_NE(OrviSimple::GetVertexBuffer(), nullptr);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0, nullptr);

  Orvi3D::ResetDevice(false);  // the device is fine: nothing happens
  EXPECT_EQ(sprite->GetVertexBuffer(), before);
  // The blue clear is still there, so no reset cleared the target.
  EXPECT_EQ(Pixel(0, 0), 0x0000FFu);

  Orvi3D::ResetDevice(true);
  // A forced reset clears the target to black.
  EXPECT_EQ(Pixel(0, 0), 0u);  // cleared to black
  EXPECT_NE(sprite->GetVertexBuffer(), nullptr);
  EXPECT_NE(OrviSimple::GetVertexBuffer(), nullptr);
  // The texture factor set before the reset is restored from the cache. ZENABLE comes back as the
  // cached D3DZB_FALSE.
  EXPECT_EQ(RenderState(Device(), D3DRS_TEXTUREFACTOR), 0x12345678u);
  EXPECT_EQ(RenderState(Device(), D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
  // Every stage's sampler states are sent again.
  for (DWORD stage = 0; stage < 4; ++stage) {
    SCOPED_TRACE(stage);
    DWORD mag = 0, min = 0;
    Device()->GetSamplerState(stage, D3DSAMP_MAGFILTER, &mag);
    Device()->GetSamplerState(stage, D3DSAMP_MINFILTER, &min);
    EXPECT_EQ(mag, static_cast<DWORD>(D3DTEXF_LINEAR));
    EXPECT_EQ(min, static_cast<DWORD>(D3DTEXF_LINEAR));
  }
  DWORD address = 0;
  Device()->GetSamplerState(2, D3DSAMP_ADDRESSU, &address);
  EXPECT_EQ(address, static_cast<DWORD>(D3DTADDRESS_CLAMP));
  // Filtering is switched back off so later draws are not filtered. The test still reads pixels
  // after this.
  Orvi3D::SetBilinearFilter(false);
  // No message box means that no step of the reset reported an error.
  EXPECT_EQ(platform::testing::MessageBoxes().size(), 0u);
  // The geometry flushed before the reset draws without a new push.
  Orvi3D::StartScene();
  OrviSprite2D::Render(sprite);
  Orvi3D::FinishScene();
  // The quad was pushed before the reset. It still draws the managed texture's green under white
  // vertex colour.
  EXPECT_EQ(Pixel(3, 3), 0x00FF00u);
  // A render target comes back empty; the managed texture kept its pixels.
  std::uint32_t* p = nullptr;
  std::int32_t pitch = 0;
  ASSERT_TRUE(target->Lock(nullptr, reinterpret_cast<void**>(&p), &pitch, nullptr, nullptr, nullptr));
  EXPECT_EQ(p[0], 0u);
  target->Unlock();
  ASSERT_TRUE(managed->Lock(nullptr, reinterpret_cast<void**>(&p), &pitch, nullptr, nullptr, nullptr));
  EXPECT_EQ(p[0], 0xFF00FF00u);
  managed->Unlock();
  OrviSprite2D::Release(sprite);
  OrviTexture::Release(managed);
  OrviTexture::Release(target);
}

TEST_F(OrviDeviceTest, ShowFrameHandlesALostDevice) {
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0, nullptr);
  Orvi3D::ShowFrame(nullptr);
  // LastFrame reads what ShowFrame presented to the window. Its first pixel has no alpha byte.
  platform::testing::Frame f = platform::testing::LastFrame(window_);
  ASSERT_EQ(f.width, 64);
  EXPECT_EQ(f.pixels[0], 0x336699u);

  CSprite2D* sprite = OrviSprite2D::Create(6, 0, false);
  ASSERT_NE(sprite, nullptr);
  // Holding the loss keeps the device in D3DERR_DEVICELOST, so ShowFrame cannot reset it yet.
  platform::testing::HoldD3D9DeviceLoss(true);
  platform::testing::LoseD3D9Devices();
  Orvi3D::ShowFrame(nullptr);  // still lost: waits and keeps everything
  // While the device stays lost, the sprite's vertex buffer is kept.
  EXPECT_NE(sprite->GetVertexBuffer(), nullptr);
  EXPECT_EQ(Device()->TestCooperativeLevel(), D3DERR_DEVICELOST);
  platform::testing::HoldD3D9DeviceLoss(false);
  // Once the hold is lifted, ShowFrame finds the device ready to reset and resets it.
  Orvi3D::ShowFrame(nullptr);  // can be reset now
  EXPECT_EQ(Device()->TestCooperativeLevel(), D3D_OK);
  EXPECT_NE(sprite->GetVertexBuffer(), nullptr);
  // A frame cleared after the reset reaches the window, which proves that presenting works again.
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0, nullptr);
  Orvi3D::ShowFrame(nullptr);
  EXPECT_EQ(platform::testing::LastFrame(window_).pixels[0], 0x112233u);
  OrviSprite2D::Release(sprite);
}

TEST_F(OrviDeviceTest, TextTables) {
  struct Case {
    HRESULT result;
    const char* text;
  };
  // Each known HRESULT maps to its own text. An HRESULT missing from the table gets the fallback
  // text of the last row.
  const Case cases[] = {
      {D3D_OK, "エラーは発生していない。"},
      {D3DERR_DEVICELOST, "デバイスが失われていて、現時点では復元できないため、レンダリングは不可能である。"},
      {static_cast<HRESULT>(0x88760B55), "メッシュが無効である。 "},
      {static_cast<HRESULT>(0x12345678), "未知のエラー。"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(Orvi3D::GetErrorText(c.result)), J(c.text));
  // 16 bytes hold the longest name used here, "A32B32G32R32F" (13 characters plus the terminator).
  char copy[16] = {};
  // Without a buffer the name is still returned.
  EXPECT_STREQ(Orvi3D::GetFormatName(D3DFMT_A8R8G8B8, nullptr), "A8R8G8B8");
  EXPECT_STREQ(Orvi3D::GetFormatName(D3DFMT_DXT5, copy), "DXT5");
  EXPECT_STREQ(copy, "DXT5");
  EXPECT_STREQ(Orvi3D::GetFormatName(D3DFMT_A32B32G32R32F, copy), "A32B32G32R32F");
  // An unlisted format never carries the previous call's name.
  EXPECT_STREQ(Orvi3D::GetFormatName(static_cast<D3DFORMAT>(999), copy), "UNKNOWN");
  EXPECT_STREQ(copy, "UNKNOWN");
}

TEST_F(OrviDeviceTest, CapsSummaryMapping) {
  struct Case {
    // A pointer to member lets one loop set any DWORD field of the caps structure.
    DWORD D3DCAPS9::*field;
    DWORD bit;
    std::uint8_t CapsSummary::*flag;
  };
  const Case cases[] = {
      {&D3DCAPS9::DevCaps, D3DDEVCAPS_PUREDEVICE, &CapsSummary::pureDevice},
      {&D3DCAPS9::DevCaps, D3DDEVCAPS_HWTRANSFORMANDLIGHT, &CapsSummary::hwTransformAndLight},
      {&D3DCAPS9::DevCaps, D3DDEVCAPS_HWRASTERIZATION, &CapsSummary::hwRasterization},
      {&D3DCAPS9::TextureFilterCaps, D3DPTFILTERCAPS_MAGFANISOTROPIC, &CapsSummary::magAnisotropic},
      {&D3DCAPS9::RasterCaps, D3DPRASTERCAPS_WBUFFER, &CapsSummary::wBuffer},
      {&D3DCAPS9::Caps2, D3DCAPS2_CANAUTOGENMIPMAP, &CapsSummary::autoGenMipmap},
      {&D3DCAPS9::ZCmpCaps, D3DPCMPCAPS_GREATEREQUAL, &CapsSummary::zGreaterEqual},
      {&D3DCAPS9::TextureCaps, D3DPTEXTURECAPS_POW2, &CapsSummary::pow2},
      {&D3DCAPS9::TextureCaps, D3DPTEXTURECAPS_SQUAREONLY, &CapsSummary::squareOnly},
      {&D3DCAPS9::TextureAddressCaps, D3DPTADDRESSCAPS_MIRRORONCE, &CapsSummary::addressMirrorOnce},
  };
  for (const Case& c : cases) {
    D3DCAPS9 caps;
    // Zeroing the caps leaves only the one bit under test, so any flag that turns on must come
    // from that bit.
    std::memset(&caps, 0, sizeof caps);
    caps.*c.field = c.bit;
    CapsSummary out;
    Orvi3D::ReadDeviceCaps(caps, out);
    EXPECT_EQ(out.*c.flag, 1) << c.bit;
    int set = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&out);
    (void)bytes;
    // A sum of exactly 1 shows that the bit sets its own flag and no other.
    set += out.pureDevice + out.hwTransformAndLight + out.hwRasterization + out.magAnisotropic + out.wBuffer +
           out.autoGenMipmap + out.zGreaterEqual + out.pow2 + out.squareOnly + out.addressMirrorOnce;
    EXPECT_EQ(set, 1);
  }
  D3DCAPS9 caps;
  std::memset(&caps, 0, sizeof caps);
  caps.SrcBlendCaps = D3DPBLENDCAPS_ZERO;
  caps.DestBlendCaps = D3DPBLENDCAPS_BLENDFACTOR;
  caps.StencilCaps = D3DSTENCILCAPS_TWOSIDED;
  caps.MaxTextureWidth = 2048;
  caps.VertexShaderVersion = 0xFFFE0200;
  // The vertex shader version and the flow-control depth are copied as they are, as the checks
  // below show.
  caps.VS20Caps.StaticFlowControlDepth = 4;
  CapsSummary out;
  Orvi3D::ReadDeviceCaps(caps, out);
  EXPECT_EQ(out.srcBlend[13], 1);
  EXPECT_EQ(out.srcBlend[0], 0);
  EXPECT_EQ(out.destBlend[0], 1);
  EXPECT_EQ(out.stencil[8], 1);
  EXPECT_EQ(out.maxTextureWidth, 2048u);
  EXPECT_EQ(out.vertexShaderVersion, 0xFFFE0200u);
  EXPECT_EQ(out.staticFlowControlDepth, 4u);
}

TEST_F(OrviDeviceTest, CapabilityReportLines) {
  // StartLog begins capturing the report, so that Lines returns only what the two calls below
  // write.
  StartLog();
  ASSERT_TRUE(Orvi3D::LogAdapterInfo());
  ASSERT_TRUE(Orvi3D::LogDeviceCaps());
  std::vector<std::string> lines = Lines();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  const char* expected[] = {
      "<B><FONT color=\"BLUE\">アダプター情報</FONT></B>",
      "　　　Name [ Software Direct3D 9 Device ]",
      "　　　Version [ 0.1.0 ]",
      "　　　WHQL の認証は受けているが、利用できる日付情報はない。",
      "<B>　BackBuffer Format [ R5G6B5 ]</B>",
      "　　　[ 640 x 480 ] [ 60Hz ]",
      "　　　16BitColor [ UNKNOWN ]",
      "　　　32BitColor [ UNKNOWN ]",
      "　　　[ A8R8G8B8 ]",
      "　　　[ D24S8 ]",
      "<B>　デバイス能力</B>",
      "　　　[ ○ ] ハードウェアＴｎＬ",
      "　　　[ × ] ピュアデバイス",
      "　　　[ ○ ] 深度テスト GREATER EQUA",
      "　　　[ ○ ] テクスチャ MIRROR RONCE",
      "　　　[ ○ ] ２のべき乗以外のテクスチャ",
      "　　　テクスチャ最大横幅 [ 8192 ]",
      "　　　ガードバンド　左 [ -8192.000 ]",
      "　　　頂点シェーダーバージョン [ 2.0 ]",
      "　　　ピクセルシェーダーバージョン[ 0.0 ]",
  };
  // Each expected line must appear somewhere in the report. Their order is not checked.
  for (const char* e : expected) EXPECT_TRUE(has(J(e))) << e;
  // Each mode is listed once per format.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), J("　　　[ 640 x 480 ] [ 60Hz ]")), 3);
}

}  // namespace

namespace {

using orvi_gfx_test::GraphicsTest;

class OrviDeviceCreationTest : public GraphicsTest {
 protected:
  // Drops the fixture's device so that CreateDevice can run again.
  void DropDevice() {
    Orvi3DState& s = Orvi3D::State();
    // Every kind is finalized before the device is released, because their objects were created on
    // that device.
    OrviSimple::ReleaseVertexBuffer();
    OrviSprite2D::Finalize();
    OrviPrimitive2D::Finalize();
    OrviLine2D::Finalize();
    OrviPoint2D::Finalize();
    OrviTexture::Finalize();
    OrviSurface::Finalize();
    OrviFont::Finalize();
    // The back buffer reference is dropped before the device. Both pointers are cleared, so a
    // second call finds nothing to release.
    if (s.backBuffer) s.backBuffer->Release();
    s.backBuffer = nullptr;
    if (s.device) s.device->Release();
    s.device = nullptr;
  }
};

TEST_F(OrviDeviceCreationTest, AttemptsFollowTheCapabilities) {
  struct Case {
    std::uint8_t raster, tnl;
    D3DDEVTYPE type;
    DWORD behaviour;
    const char* line;
  };
  // The device type and vertex processing follow the two caps: no hardware rasterisation gives
  // REF, rasterisation without T&L gives HAL with software processing, and both give HAL with
  // mixed processing.
  const Case cases[] = {
      {0, 1, D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       "　　　Direct3Dデバイスを [ D3DDEVTYPE_REF ] [ D3DCREATE_SOFTWARE_VERTEXPROCESSING ] で生成"},
      {1, 0, D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       "　　　Direct3Dデバイスを [ D3DDEVTYPE_HAL ] [ D3DCREATE_SOFTWARE_VERTEXPROCESSING ] で生成"},
      {1, 1, D3DDEVTYPE_HAL, D3DCREATE_MIXED_VERTEXPROCESSING,
       "　　　Direct3Dデバイスを [ D3DDEVTYPE_HAL ] [ D3DCREATE_MIXED_VERTEXPROCESSING ] で生成"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case drops the device first, so CreateDevice starts from no device every time.
    DropDevice();
    Orvi3D::State().caps.hwRasterization = c.raster;
    Orvi3D::State().caps.hwTransformAndLight = c.tnl;
    StartLog();
    ASSERT_TRUE(Orvi3D::CreateDevice(window_, true));
    std::vector<std::string> lines = Lines();
    D3DDEVICE_CREATION_PARAMETERS p{};
    Device()->GetCreationParameters(&p);
    EXPECT_EQ(p.DeviceType, c.type);
    // D3DCREATE_MULTITHREADED is added to the flags in every case.
    EXPECT_EQ(p.BehaviorFlags, c.behaviour | D3DCREATE_MULTITHREADED);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "<B>" + J("　Direct3Dデバイスの生成") + "</B>");
    EXPECT_EQ(lines[2], J(c.line));
    EXPECT_EQ(lines[3].substr(0, 3), "<B>");
  }
}

TEST_F(OrviDeviceCreationTest, EveryAttemptFailingLogsTheLastError) {
  DropDevice();
  Orvi3D::State().caps.hwRasterization = 1;
  Orvi3D::State().caps.hwTransformAndLight = 0;
  StartLog();
  // No window at all: the device refuses every attempt.
  EXPECT_FALSE(Orvi3D::CreateDevice(nullptr, true));
  // After every attempt fails, no device is stored.
  EXPECT_EQ(Device(), nullptr);
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  // The second-to-last line carries the error text of the last failed call. The last line is a
  // fixed hint that follows it.
  EXPECT_EQ(lines[lines.size() - 2], "<B><FONT color=\"RED\">" +
                                         J("　　　エラー：デバイスの作成に失敗 [ メソッドの呼び出しが無効である。"
                                           "たとえば、メソッドのパラメータに無効な値が設定されている場合など。 ]") +
                                         "</FONT></B>");
  EXPECT_EQ(lines.back(), "<B><FONT color=\"RED\">" +
                              J("　　　　　　：DirectX側のエラーで無い場合は他のソフトがビデオカードを占有してる可能性があります。") +
                              "</FONT></B>");
}

TEST_F(OrviDeviceCreationTest, MissingLibraryFailsInitializeWithItsBoxes) {
  DropDevice();
  // Finalize and ResetState clear the adapter and the cached state, so Initialize has to load the
  // library again.
  Orvi3D::Finalize();
  Orvi3D::ResetState();
  platform::testing::SetModuleAbsent("d3d9.dll", true);
  EXPECT_FALSE(Orvi3D::Initialize());
  // Absences are reset right after the call, so no later test finds the library missing.
  platform::testing::ResetAbsences();
  std::vector<platform::testing::RecordedMessageBox> boxes = platform::testing::MessageBoxes();
  // Two boxes appear in order: the library failure first, then the adapter failure it causes.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Orvi3D");
  EXPECT_EQ(boxes[0].text, J("DLLの読み込みに失敗\nDirectX9cが正しくインストールされているか\n確認して下さい"));
  EXPECT_EQ(boxes[1].text, J("アダプターの初期化に失敗"));
  EXPECT_EQ(boxes[1].type, static_cast<unsigned>(MB_ICONERROR));
}

TEST_F(OrviDeviceCreationTest, KindsAfterFinalizeDoNothing) {
  DropDevice();
  // A second Finalize must do nothing, since the manager is already gone.
  OrviTexture::Finalize();  // a second time: nothing
  EXPECT_EQ(OrviTexture::GetManager(), nullptr);
  // Without their managers, the Create calls return nullptr instead of creating objects.
  EXPECT_EQ(OrviTexture::Create(4, 4, 12), nullptr);
  EXPECT_EQ(OrviSprite2D::Create(6, 1, false), nullptr);
  EXPECT_EQ(OrviFont::Create("x", 12, false, false), nullptr);
  // With no manager the setter is ignored, and the offset still reads 0.
  OrviTexture::SetTexelOffset(0.5f);
  EXPECT_EQ(OrviTexture::GetTexelOffset(), 0.0f);
  // These broadcasts and settings must be harmless with every kind finalized. Only the text draw
  // is checked, and it reports 0.
  OrviTexture::OnLostDevice();
  OrviSprite2D::OnResetDevice();
  Orvi3D::Set2DScaling(true, 1, 1, 2);
  Orvi3D::Set2DPerspective(true, 1, 1, 2);
  OrviFont::Pop();
  EXPECT_EQ(OrviFont::DrawFormattedText(0, 0, 0, "%d", 1), 0);
}

}  // namespace

namespace {

// A member of any kind's manager that records the broadcasts it receives.
class KindRecorder : public CDeviceResource {
 public:
  // The recorder joins the given manager through the CDeviceResource constructor, so that
  // manager's broadcasts reach it.
  KindRecorder(CResourceManager* owner, std::vector<std::string>* calls, std::string name)
      : CDeviceResource(owner), calls_(calls), name_(std::move(name)) {}
  void OnLostDevice() override { calls_->push_back("lost " + name_); }
  void OnResetDevice() override { calls_->push_back("reset " + name_); }

 private:
  // The log vector belongs to the test, and each recorder only appends to it.
  std::vector<std::string>* calls_;
  std::string name_;
};

class OrviResetOrderTest : public orvi_gfx_test::GraphicsTest {};

TEST_F(OrviResetOrderTest, KindsAreToldInTheFixedOrder) {
  // The 3D kinds are initialized here so their managers exist before recorders join them.
  ASSERT_TRUE(OrviSprite3D::Initialize());
  ASSERT_TRUE(OrviPrimitive3D::Initialize());
  ASSERT_TRUE(OrviLine3D::Initialize());
  ASSERT_TRUE(OrviPoint3D::Initialize());
  std::vector<std::string> calls;
  // Made in another order than the broadcast's.
  std::vector<CDeviceResource*> members = {
      new KindRecorder(OrviPoint3D::GetManager(), &calls, "point3d"),
      new KindRecorder(OrviPoint2D::GetManager(), &calls, "point2d"),
      new KindRecorder(OrviLine3D::GetManager(), &calls, "line3d"),
      new KindRecorder(OrviLine2D::GetManager(), &calls, "line2d"),
      new KindRecorder(OrviPrimitive3D::GetManager(), &calls, "primitive3d"),
      new KindRecorder(OrviPrimitive2D::GetManager(), &calls, "primitive2d"),
      new KindRecorder(OrviSprite3D::GetManager(), &calls, "sprite3d"),
      new KindRecorder(OrviSprite2D::GetManager(), &calls, "sprite2d"),
      new KindRecorder(OrviSurface::GetManager(), &calls, "surface"),
      new KindRecorder(OrviTexture::GetManager(), &calls, "texture"),
  };
  // A forced reset first tells every kind that the device is lost, then tells every kind that it
  // has been reset, both times in the same fixed order.
  Orvi3D::ResetDevice(true);
  const char* order[] = {"texture", "surface", "sprite2d", "sprite3d", "primitive2d",
                         "primitive3d", "line2d", "line3d", "point2d", "point3d"};
  std::vector<std::string> expected;
  for (const char* phase : {"lost ", "reset "})
    for (const char* kind : order) expected.push_back(std::string(phase) + kind);
  EXPECT_EQ(calls, expected);
  // The recorders are released before the 3D kinds are finalized. This is the same order
  // DropDevice uses, objects before their kind's finalize.
  for (CDeviceResource* m : members) m->Release();
  OrviSprite3D::Finalize();
  OrviPrimitive3D::Finalize();
  OrviLine3D::Finalize();
  OrviPoint3D::Finalize();
}

}  // namespace
