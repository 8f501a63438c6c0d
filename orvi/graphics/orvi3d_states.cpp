// Orvi3D's state cache, blend kinds, filtering, alpha test, texture stages,
// format choice and the default render-state block.
#include <cstring>
#include <initializer_list>

#include "orvi/core/app.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/texture.h"

namespace {

// Every render state Direct3D 9 defines.
constexpr std::uint32_t kRenderStates[] = {
    7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,  29,  34,  35,  36,  37,  38,
    48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 139,
    140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 165,
    166, 167, 168, 170, 171, 172, 173, 174, 175, 176, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188,
    189, 190, 191, 192, 193, 194, 195, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209};
// The largest listed number, 209, must stay below the cache size of 210, and the count is pinned
// so the list cannot change silently.
static_assert(sizeof kRenderStates / sizeof kRenderStates[0] == 103);
// The largest listed types (32 for stages, 13 for samplers) fit the caches' 33 and 14 columns.
constexpr std::uint32_t kStageStates[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28, 32};
constexpr std::uint32_t kSamplerStates[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

struct BlendRow {
  std::uint32_t op, src, dest;
};
// Indexed by BlendKind. For example, kind 1 gives src*srcAlpha + dest*(1-srcAlpha). The
// REVSUBTRACT rows compute dest minus src. Kind 6 multiplies dest by the source colour, and kind 7
// gives src*(1-destColour).
constexpr BlendRow kBlendKinds[8] = {
    {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE},
    {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE},
    {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
    {D3DBLENDOP_ADD, D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO},
};

void SetFilters(bool on) {
  // The texel offset follows the filter: 0.5 with linear filtering, 0 with point. Only the min and
  // mag filters of the four stages change; the mip filter stays as it is.
  OrviTexture::SetTexelOffset(on ? 0.5f : 0.0f);
  std::uint32_t f = on ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  for (std::uint32_t stage = 0; stage < 4; ++stage) {
    Orvi3D::SetSamplerStateCached(stage, D3DSAMP_MAGFILTER, f);
    Orvi3D::SetSamplerStateCached(stage, D3DSAMP_MINFILTER, f);
  }
}

bool InList(const D3DFORMAT* list, int count, D3DFORMAT f) {
  for (int i = 0; i < count; ++i)
    if (list[i] == f) return true;
  return false;
}

}  // namespace

void Orvi3D::SetRenderStateCached(std::uint32_t state, std::uint32_t value) {
  Orvi3DState& s = State();
  // The device is written only when the value changes. Without a device the value still goes into
  // the cache, and RestoreDeviceState sends it once a device exists.
  if (state >= 210 || s.renderStates[state] == value) return;
  s.renderStates[state] = value;
  if (s.device) s.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

void Orvi3D::SetTextureStageStateCached(std::uint32_t stage, std::uint32_t type, std::uint32_t value) {
  Orvi3DState& s = State();
  if (stage >= 4 || type >= 33 || s.stageStates[stage][type] == value) return;
  s.stageStates[stage][type] = value;
  if (s.device) s.device->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), value);
}

void Orvi3D::SetSamplerStateCached(std::uint32_t stage, std::uint32_t type, std::uint32_t value) {
  Orvi3DState& s = State();
  if (stage >= 4 || type >= 14 || s.samplerStates[stage][type] == value) return;
  s.samplerStates[stage][type] = value;
  if (s.device) s.device->SetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(type), value);
}

void Orvi3D::SetBlendMode(BlendKind kind) {
  // Kinds above 7 are ignored, so the current blend stays in place.
  if (kind > 7) return;
  const BlendRow& r = kBlendKinds[kind];
  SetRenderStateCached(D3DRS_BLENDOP, r.op);
  SetRenderStateCached(D3DRS_SRCBLEND, r.src);
  SetRenderStateCached(D3DRS_DESTBLEND, r.dest);
}

void Orvi3D::SetBilinearFilter(bool on) { SetFilters(on); }

void Orvi3D::SetAlphaTest(bool on) {
  // Blending is switched on in both branches. With the test on, only pixels whose alpha is above 0
  // are drawn.
  SetRenderStateCached(D3DRS_ALPHABLENDENABLE, TRUE);
  if (on) {
    SetRenderStateCached(D3DRS_ALPHATESTENABLE, TRUE);
    SetRenderStateCached(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    SetRenderStateCached(D3DRS_ALPHAREF, 0);
  } else {
    SetRenderStateCached(D3DRS_ALPHATESTENABLE, FALSE);
  }
}

void Orvi3D::SetTextureStage(std::uint32_t stage, CTexture* texture) {
  IDirect3DDevice9* d = State().device;
  if (stage >= 4 || !d) return;
  if (!texture) {
    d->SetTexture(stage, nullptr);
    return;
  }
  IDirect3DTexture9* t = nullptr;
  texture->GetTexture(&t);
  d->SetTexture(stage, t);
  // This Release balances the reference the code takes GetTexture to add; the device holds its own
  // reference once the texture is set.
  if (t) t->Release();
}

D3DFORMAT Orvi3D::ChooseFormat(FormatKind kind, D3DFORMAT format) {
  const Orvi3DState& s = State();
  // Each list is in order of preference; the first candidate the survey found wins, and
  // D3DFMT_UNKNOWN comes back when none was found. The format argument matters only for kind 0.
  auto pick = [](const D3DFORMAT* list, int count, std::initializer_list<D3DFORMAT> candidates) {
    for (D3DFORMAT c : candidates)
      if (InList(list, count, c)) return c;
    return D3DFMT_UNKNOWN;
  };
  const D3DFORMAT* depth = s.depthFormats;
  const D3DFORMAT* tex = s.textureFormats;
  const D3DFORMAT* rt = s.renderTargetFormats;
  int nd = s.depthFormatCount, nt = s.textureFormatCount, nr = s.renderTargetFormatCount;
  switch (kind) {
    case 0: return format;
    case 1: return pick(depth, nd, {D3DFMT_D16_LOCKABLE, D3DFMT_D16, D3DFMT_D15S1});
    case 2: return pick(depth, nd, {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D24X4S4, D3DFMT_D24FS8});
    case 3: return pick(depth, nd, {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24FS8, D3DFMT_D15S1});
    case 4: return pick(tex, nt, {D3DFMT_DXT1});
    case 5: return pick(tex, nt, {D3DFMT_DXT3, D3DFMT_DXT1});
    case 6: return pick(tex, nt, {D3DFMT_DXT5, D3DFMT_DXT3, D3DFMT_DXT1});
    case 7: {
      int w, h;
      bool windowed = true;
      OrviApp::GetScreenInfo(&w, &h, &windowed);
      // The back-buffer format of the current mode: the desktop's when windowed, otherwise the
      // surveyed 16-bit full-screen mode's.
      return windowed ? s.desktopMode.Format : static_cast<D3DFORMAT>(s.fullScreen16.format);
    }
    case 8: return pick(rt, nr, {D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5});
    case 9: return pick(rt, nr, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8});
    case 10: return pick(rt, nr, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F});
    case 11: return pick(tex, nt, {D3DFMT_A8, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
    case 12: return pick(tex, nt, {D3DFMT_A8R8G8B8});
    case 13: return pick(tex, nt, {D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8R3G3B2});
    case 14:
    case 15: {
      // Kind 14 prefers uncompressed alpha textures before the DXT ones; kind 15 tries them the
      // other way round. The recursion is only one level deep, since these orders hold only kinds
      // 5, 6, 12 and 13.
      const FormatKind order14[] = {12, 13, 6, 5};
      const FormatKind order15[] = {6, 5, 12, 13};
      for (FormatKind k : (kind == 14 ? order14 : order15)) {
        D3DFORMAT f = ChooseFormat(k, D3DFMT_UNKNOWN);
        if (f != D3DFMT_UNKNOWN) return f;
      }
      return D3DFMT_UNKNOWN;
    }
    default: return D3DFMT_UNKNOWN;
  }
}

// Runs in this order: viewport, every cache entry marked as not known, the listed entries read
// from the device, the engine's defaults applied through the cached setters (so only changed
// values reach the device), and finally the default block taken as a snapshot.
void Orvi3D::InitStateCache() {
  Orvi3DState& s = State();
  int w = 0, h = 0;
  bool windowed = true;
  OrviApp::GetScreenInfo(&w, &h, &windowed);
  s.viewport.X = 0;
  s.viewport.Y = 0;
  s.viewport.Width = static_cast<DWORD>(w > 0 ? w : 0);
  s.viewport.Height = static_cast<DWORD>(h > 0 ? h : 0);
  std::uint32_t minZBits = 0x15F79688u;
  std::memcpy(&s.viewport.MinZ, &minZBits, sizeof minZBits);
  s.viewport.MaxZ = 1.0f;

  // Filling every byte with 0xFF makes each 32-bit entry 0xFFFFFFFF, the "not known" marker.
  std::memset(s.renderStates, 0xFF, sizeof s.renderStates);
  std::memset(s.stageStates, 0xFF, sizeof s.stageStates);
  std::memset(s.samplerStates, 0xFF, sizeof s.samplerStates);
  if (s.device) {
    for (std::uint32_t rs : kRenderStates) {
      DWORD v = 0xFFFFFFFFu;
      // A failed read leaves the entry marked as not known.
      if (SUCCEEDED(s.device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(rs), &v))) s.renderStates[rs] = v;
    }
    for (std::uint32_t stage = 0; stage < 4; ++stage) {
      for (std::uint32_t t : kStageStates) {
        DWORD v = 0xFFFFFFFFu;
        if (SUCCEEDED(s.device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &v)))
          s.stageStates[stage][t] = v;
      }
      for (std::uint32_t t : kSamplerStates) {
        DWORD v = 0xFFFFFFFFu;
        if (SUCCEEDED(s.device->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(t), &v)))
          s.samplerStates[stage][t] = v;
      }
    }
  }
  // The engine's starting point: no lighting, no depth test or depth writes, blending on, alpha
  // test off and no culling.
  SetRenderStateCached(D3DRS_LIGHTING, FALSE);
  SetRenderStateCached(D3DRS_ZENABLE, D3DZB_FALSE);
  SetRenderStateCached(D3DRS_ZWRITEENABLE, FALSE);
  SetRenderStateCached(D3DRS_ALPHABLENDENABLE, TRUE);
  SetRenderStateCached(D3DRS_ALPHATESTENABLE, FALSE);
  SetRenderStateCached(D3DRS_CULLMODE, D3DCULL_NONE);
  for (std::uint32_t stage = 0; stage < 4; ++stage) {
    SetSamplerStateCached(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    SetSamplerStateCached(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    SetSamplerStateCached(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    SetSamplerStateCached(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    SetSamplerStateCached(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    SetSamplerStateCached(stage, D3DSAMP_MAXANISOTROPY, s.caps.maxAnisotropy);
    // Stage 0 modulates the texture by the current colour and alpha; stages 1-3 are disabled,
    // which ends the cascade after stage 0.
    std::uint32_t op = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    SetTextureStageStateCached(stage, D3DTSS_COLOROP, op);
    SetTextureStageStateCached(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SetTextureStageStateCached(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
    SetTextureStageStateCached(stage, D3DTSS_ALPHAOP, op);
    SetTextureStageStateCached(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    SetTextureStageStateCached(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  }
  RenderStateBlock& b = s.defaultBlock;
  // Only the listed stage and sampler entries are copied; the others stay 0 from the memset.
  // blendKind 0 is opaque, and the four flags start at 1.
  std::memset(&b, 0, sizeof b);
  for (int stage = 0; stage < 4; ++stage) {
    for (std::uint32_t t : kSamplerStates) b.samplerStates[stage][t] = s.samplerStates[stage][t];
    for (std::uint32_t t : kStageStates) b.stageStates[stage][t] = s.stageStates[stage][t];
  }
  b.blendKind = 0;
  b.alphaTest = b.bilinear = b.depthTest = b.depthWrite = 1;
}

void Orvi3D::RestoreDeviceState() {
  Orvi3DState& s = State();
  if (!s.device) return;
  // The viewport and every listed state go from the cache to the device. This runs after creation
  // and after each Reset, then clears the target to black.
  s.device->SetViewport(&s.viewport);
  for (std::uint32_t rs : kRenderStates)
    s.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(rs), s.renderStates[rs]);
  for (std::uint32_t stage = 0; stage < 4; ++stage)
    for (std::uint32_t t : kStageStates)
      s.device->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t), s.stageStates[stage][t]);
  for (std::uint32_t stage = 0; stage < 4; ++stage)
    for (std::uint32_t t : kSamplerStates)
      s.device->SetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(t), s.samplerStates[stage][t]);
  s.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
}

void Orvi3D::GetDefaultRenderStates(RenderStateBlock* out) {
  if (out) *out = State().defaultBlock;
}

void Orvi3D::ApplyRenderStates(const RenderStateBlock* block) {
  if (!block) return;
  // The block's stage and sampler entries are applied last, so its own min and mag filter values
  // override the ones that SetFilters just set. SetAlphaTest also switches blending on.
  SetBlendMode(block->blendKind);
  SetFilters(block->bilinear != 0);
  SetAlphaTest(block->alphaTest != 0);
  SetRenderStateCached(D3DRS_ZENABLE, block->depthTest ? TRUE : FALSE);
  SetRenderStateCached(D3DRS_ZWRITEENABLE, block->depthWrite ? TRUE : FALSE);
  for (std::uint32_t stage = 0; stage < 4; ++stage) {
    for (std::uint32_t t : kStageStates) SetTextureStageStateCached(stage, t, block->stageStates[stage][t]);
    for (std::uint32_t t : kSamplerStates) SetSamplerStateCached(stage, t, block->samplerStates[stage][t]);
  }
}
