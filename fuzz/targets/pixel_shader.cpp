// Pixel shader bytecode: the input's bytes are a ps_2_0 token stream. The
// device's check decides whether it is taken (read no further than the
// input); an accepted stream must be created by the device, give its tokens
// back unchanged, and draw: triangles with both colours and eight
// coordinate sets over a small target, its samplers bound to 2D and volume
// textures (or nothing) in a pattern the input picks, with constants, blend,
// alpha test and fog from a generator seeded by the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/headless_device.h"
#include "platform/d3d9.h"
#include "platform/testing.h"

namespace {

constexpr int kSide = 12;                  // the target is kSide x kSide pixels
constexpr std::size_t kDeviceTokens = 1u << 16;  // CreatePixelShader reads no more

struct Scene {
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* flat = nullptr;
  IDirect3DVolumeTexture9* volume = nullptr;
};

// The device and its two textures, made once: a 4 x 4 texture with two
// levels and a 2 x 2 x 2 volume, texels of every kind of alpha.
const Scene& TheScene() {
  static const Scene scene = [] {
    Scene s;
    platform::testing::UseHeadless();
    platform::testing::SetD3D9PixelShaderCaps(true);
    s.device = fuzz::MakeHeadlessDevice(Direct3DCreate9(D3D_SDK_VERSION), kSide, true);
    if (!s.device) fuzz::Fail("no headless device");
    if (FAILED(s.device->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s.flat, nullptr)) ||
        FAILED(s.device->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s.volume, nullptr)))
      fuzz::Fail("no textures");
    std::uint32_t texel = 0x00FF8040u;
    for (UINT level = 0; level < 2; ++level) {
      D3DLOCKED_RECT lr{};
      if (FAILED(s.flat->LockRect(level, &lr, nullptr, 0))) fuzz::Fail("cannot fill the texture");
      const int side = level == 0 ? 4 : 2;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x, texel = texel * 2654435761u + 0x9E3779B9u)
          std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &texel, 4);
      s.flat->UnlockRect(level);
    }
    D3DLOCKED_BOX box{};
    if (FAILED(s.volume->LockBox(0, &box, nullptr, 0))) fuzz::Fail("cannot fill the volume");
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x, texel = texel * 2654435761u + 0x9E3779B9u)
          std::memcpy(static_cast<std::uint8_t*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + 4 * x, &texel, 4);
    s.volume->UnlockBox(0);
    return s;
  }();
  return scene;
}

// Values from a small generator seeded by the input, so a replay gives the
// same ones: ordinary numbers, zeros, ones, and now and then an infinity or
// a NaN.
struct Values {
  std::uint32_t state;
  std::uint32_t Bits() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  float Next() {
    const std::uint32_t r = Bits();
    switch (r % 16) {
      case 0: return 0.0f;
      case 1: return 1.0f;
      case 2: return -1.0f;
      case 3: return (r & 64) ? INFINITY : NAN;
      default: return static_cast<float>(static_cast<int>(r % 2001) - 1000) / 250.0f;
    }
  }
};

// Pre-transformed vertices: both colours and eight sets of three
// coordinates.
struct Vertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float t[8][3];
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX8 | D3DFVF_TEXCOORDSIZE3(0) |
                       D3DFVF_TEXCOORDSIZE3(1) | D3DFVF_TEXCOORDSIZE3(2) | D3DFVF_TEXCOORDSIZE3(3) |
                       D3DFVF_TEXCOORDSIZE3(4) | D3DFVF_TEXCOORDSIZE3(5) | D3DFVF_TEXCOORDSIZE3(6) |
                       D3DFVF_TEXCOORDSIZE3(7);

}  // namespace

FUZZ_TARGET(pixel_shader) {
  const std::size_t count = size / 4;
  if (count == 0) return 0;
  std::vector<DWORD> tokens(count);
  std::memcpy(tokens.data(), data, count * 4);
  // The check reads no further than the input, nor than the device reads:
  // without an end token within both the stream is refused.
  std::size_t length = 0;
  if (!platform::testing::CheckD3D9PixelShader(tokens.data(), std::min(count, kDeviceTokens), &length)) return 0;
  if (length == 0 || length > count) fuzz::Fail("the check took a length outside the stream");

  const Scene& scene = TheScene();
  IDirect3DDevice9* device = scene.device;
  IDirect3DPixelShader9* shader = nullptr;
  if (FAILED(device->CreatePixelShader(tokens.data(), &shader)) || !shader)
    fuzz::Fail("the device refused what its check accepted");
  UINT bytes = 0;
  if (FAILED(shader->GetFunction(nullptr, &bytes)) || bytes != length * 4) fuzz::Fail("the function's size changed");
  std::vector<DWORD> back(length);
  if (FAILED(shader->GetFunction(back.data(), &bytes)) || std::memcmp(back.data(), tokens.data(), bytes) != 0)
    fuzz::Fail("the function's tokens changed");

  Values values{static_cast<std::uint32_t>(size) * 2654435761u};
  for (std::size_t i = 0; i < size; i += 61) values.state ^= data[i] * (i + 1);
  float constants[32][4];
  for (auto& c : constants)
    for (float& f : c) f = values.Next();
  device->SetPixelShaderConstantF(0, &constants[0][0], 32);
  // Samplers 0-7 (the stages) hold a 2D texture, a volume or nothing, in
  // either kind of declaration; point or linear filtering, wrap or clamp.
  for (DWORD s = 0; s < 8; ++s) {
    const std::uint32_t pick = values.Bits();
    IDirect3DBaseTexture9* texture = nullptr;
    if (pick % 3 == 1) texture = scene.flat;
    if (pick % 3 == 2) texture = scene.volume;
    device->SetTexture(s, texture);
    const DWORD filter = (pick >> 2) & 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    device->SetSamplerState(s, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, filter);
    device->SetSamplerState(s, D3DSAMP_MIPFILTER, (pick >> 3) & 1 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    const DWORD address = (pick >> 4) & 1 ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
    device->SetSamplerState(s, D3DSAMP_ADDRESSU, address);
    device->SetSamplerState(s, D3DSAMP_ADDRESSV, address);
    device->SetSamplerState(s, D3DSAMP_ADDRESSW, address);
  }
  const std::uint32_t states = values.Bits();
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, states & 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, (states >> 1) & 1);
  device->SetRenderState(D3DRS_ALPHAREF, (states >> 8) & 255);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRS_FOGENABLE, (states >> 2) & 1);
  device->SetRenderState(D3DRS_FOGTABLEMODE, (states >> 3) & 1 ? D3DFOG_LINEAR : D3DFOG_NONE);
  device->SetRenderState(D3DRS_SHADEMODE, (states >> 4) & 1 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
  device->SetRenderState(D3DRS_ZENABLE, (states >> 5) & 1);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

  // One triangle over the whole target and one across part of it, in
  // coordinates from the generator (some beyond the texture, some not
  // numbers at all).
  Vertex triangles[6];
  const float corners[6][2] = {{-1, -1}, {2.0f * kSide, -1}, {-1, 2.0f * kSide}, {2, 3}, {kSide - 2.5f, 5}, {4, kSide - 1.5f}};
  for (int v = 0; v < 6; ++v) {
    Vertex& out = triangles[v];
    out.x = corners[v][0];
    out.y = corners[v][1];
    out.z = 0.25f + 0.1f * static_cast<float>(v);
    out.rhw = 1.0f;
    out.diffuse = values.Bits() * 2654435761u;
    out.specular = values.Bits() * 2246822519u;
    for (auto& set : out.t)
      for (float& f : set) f = values.Next();
  }
  device->SetFVF(kFvf);
  device->SetPixelShader(shader);
  device->BeginScene();
  if (FAILED(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, triangles, sizeof(Vertex))))
    fuzz::Fail("a draw through an accepted shader failed");
  device->EndScene();
  device->SetPixelShader(nullptr);
  for (DWORD s = 0; s < 8; ++s) device->SetTexture(s, nullptr);
  shader->Release();
  return 0;
}
