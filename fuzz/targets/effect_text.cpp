// Effect text: D3DXCreateEffect compiles whatever text it is given with our
// own compiler. A text that compiles is begun, every parameter is set from
// the input's bytes, and a few triangles are drawn through each pass's
// vertex shader on a headless device; a text that fails must say why.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/headless_device.h"
#include "platform/d3dx9.h"
#include "platform/testing.h"

namespace {

IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    platform::testing::UseHeadless();
    return fuzz::MakeHeadlessDevice(Direct3DCreate9(D3D_SDK_VERSION), 32, true);
  }();
  return device;
}

struct Vertex {
  float x, y, z, nx, ny, nz;
  DWORD color;
  float u, v;
};

// Sets every parameter from the input's bytes, through the setter of its
// kind; a setter may refuse, but never write past the parameter.
void SetParameters(ID3DXEffect* effect, fuzz::Input& bytes) {
  D3DXEFFECT_DESC desc{};
  if (FAILED(effect->GetDesc(&desc))) fuzz::Fail("an effect without its description");
  for (UINT i = 0; i < desc.Parameters; ++i) {
    D3DXHANDLE handle = effect->GetParameter(nullptr, i);
    D3DXPARAMETER_DESC p{};
    if (!handle || FAILED(effect->GetParameterDesc(handle, &p))) fuzz::Fail("a parameter the description counts is missing");
    const UINT count = std::max<UINT>(1, p.Elements) * std::max<UINT>(1, p.Rows * p.Columns);
    if (count > 4096) continue;
    std::vector<float> values(count);
    for (float& f : values) {
      // small whole steps and fractions, now and then a huge or odd value
      const std::uint8_t b = bytes.Byte();
      f = b == 255 ? 1e30f : b == 254 ? -0.0f : (static_cast<float>(b) - 128.0f) / 16.0f;
    }
    switch (p.Type) {
      case D3DXPT_FLOAT: effect->SetFloatArray(handle, values.data(), count); break;
      case D3DXPT_BOOL: {
        std::vector<BOOL> flags(count);
        for (UINT k = 0; k < count; ++k) flags[k] = values[k] > 0;
        effect->SetBoolArray(handle, flags.data(), count);
        break;
      }
      case D3DXPT_INT: {
        std::vector<INT> ints(count);
        for (UINT k = 0; k < count; ++k) ints[k] = static_cast<INT>(values[k]);
        effect->SetIntArray(handle, ints.data(), count);
        break;
      }
      default: break;
    }
  }
}

}  // namespace

FUZZ_TARGET(effect_text) {
  IDirect3DDevice9* device = Device();
  if (!device) fuzz::Fail("no headless device");
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXCreateEffect(device, data, static_cast<UINT>(size), nullptr, nullptr, 0, nullptr, &effect,
                                      &errors);
  if (SUCCEEDED(hr) != (effect != nullptr)) fuzz::Fail("the result and the effect disagree");
  if (errors) {
    const DWORD n = errors->GetBufferSize();
    const char* text = static_cast<const char*>(errors->GetBufferPointer());
    if (n == 0 || !text || text[n - 1] != 0) fuzz::Fail("an error text without its terminator");
    errors->Release();
  }
  if (!effect) return 0;
  fuzz::Input bytes(data, size);
  SetParameters(effect, bytes);
  const Vertex triangle[3] = {{-0.5f, -0.5f, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                              {0.0f, 0.5f, 0.5f, 0, 0, -1, 0xFF00FF00, 0.5f, 1},
                              {0.5f, -0.5f, 0.5f, 0, 0, -1, 0xFF0000FF, 1, 0}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device->BeginScene();
  UINT passes = 0;
  if (SUCCEEDED(effect->Begin(&passes, 0))) {
    for (UINT pass = 0; pass < passes && pass < 8; ++pass) {
      if (FAILED(effect->BeginPass(pass))) continue;
      effect->CommitChanges();
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex));
      effect->EndPass();
    }
    effect->End();
  }
  device->EndScene();
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  effect->Release();
  return 0;
}
