// Vertex shader bytecode: the input's bytes are the token stream. The
// device's check decides whether it runs; an accepted program runs over a
// batch of vertices side by side (in the form made for its flow constants
// and in the general one) and one vertex at a time, and all must give the
// same bits. Then the device itself creates it and draws a few
// triangles through it.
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

IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    platform::testing::UseHeadless();
    return fuzz::MakeHeadlessDevice(Direct3DCreate9(D3D_SDK_VERSION), 32, false);
  }();
  return device;
}

constexpr int kVertices = 7;
constexpr std::size_t kDeviceTokens = 1u << 16;  // CreateVertexShader reads no more

// Registers filled from a small generator seeded by the input, so a replay
// gives the same values: ordinary numbers, with zeros, ones, whole numbers
// for addressing, and now and then an infinity or a NaN.
struct Values {
  std::uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t r = state >> 8;
    switch (r % 16) {
      case 0: return 0.0f;
      case 1: return 1.0f;
      case 2: return static_cast<float>(static_cast<int>(r % 9) - 2);
      case 3: return (r & 64) ? INFINITY : NAN;
      default: return static_cast<float>(static_cast<int>(r % 2001) - 1000) / 250.0f;
    }
  }
};

bool SameBits(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

struct Vertex {
  float x, y, z, nx, ny, nz;
  DWORD color;
  float u, v;
};

}  // namespace

FUZZ_TARGET(vertex_shader) {
  const std::size_t count = size / 4;
  if (count == 0) return 0;
  std::vector<DWORD> tokens(count);
  std::memcpy(tokens.data(), data, count * 4);
  Values values{static_cast<std::uint32_t>(size) * 2654435761u};
  for (std::size_t i = 0; i < size; i += 97) values.state ^= data[i] * (i + 1);
  static float inputs[kVertices][16][4], sideBySide[kVertices][13][4], oneByOne[kVertices][13][4],
      general[kVertices][13][4];
  std::vector<float> constF(256 * 4);
  std::vector<int> constI(16 * 4);
  std::vector<BOOL> constB(16);
  for (auto& vertex : inputs)
    for (auto& reg : vertex)
      for (float& f : reg) f = values.Next();
  for (float& f : constF) f = values.Next();
  for (int& i : constI) {
    const float f = values.Next();
    i = std::isfinite(f) ? static_cast<int>(f) : 0;
  }
  for (BOOL& b : constB) b = values.Next() > 0;
  // The check reads no further than the input, nor than the device reads:
  // without an end token within both the stream is refused.
  const std::size_t readable = std::min<std::size_t>(tokens.size(), kDeviceTokens);
  if (!platform::testing::RunD3D9VertexShaderTwoWays(tokens.data(), readable, kVertices, inputs, constF.data(),
                                                    constI.data(), constB.data(), sideBySide, oneByOne, general))
    return 0;
  for (int v = 0; v < kVertices; ++v)
    for (int r = 0; r < 13; ++r)
      for (int c = 0; c < 4; ++c)
        if (!SameBits(sideBySide[v][r][c], oneByOne[v][r][c]) || !SameBits(general[v][r][c], oneByOne[v][r][c]))
          fuzz::Fail("side by side and one by one differ");

  // Accepted within the input, so the device reads no further either.
  IDirect3DDevice9* device = Device();
  if (!device) fuzz::Fail("no headless device");
  IDirect3DVertexShader9* shader = nullptr;
  if (FAILED(device->CreateVertexShader(tokens.data(), &shader)) || !shader)
    fuzz::Fail("the device refused what its check accepted");
  device->SetVertexShaderConstantF(0, constF.data(), 256);
  device->SetVertexShaderConstantI(0, constI.data(), 16);
  device->SetVertexShaderConstantB(0, constB.data(), 16);
  const Vertex triangles[6] = {{-1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0}, {0, 1, 0.5f, 0, 1, 0, 0xFF00FF00, 0.5f, 1},
                               {1, -1, 0.5f, 1, 0, 0, 0xFF0000FF, 1, 0},   {-1, 1, 0.2f, 0, 0, 1, 0x80808080, 0, 1},
                               {1, 1, 0.9f, 0, -1, 0, 0x00FF0000, 1, 1},   {0, -1, 0.1f, -1, 0, 0, 0xFF000000, 2, -1}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device->SetVertexShader(shader);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, triangles, sizeof(Vertex));
  device->DrawPrimitiveUP(D3DPT_POINTLIST, 6, triangles, sizeof(Vertex));
  device->EndScene();
  device->SetVertexShader(nullptr);
  shader->Release();
  return 0;
}
