// The software device's vertex stage over 100,000 vertices: the generated
// effect for skinned vertices (four bone influences) lit by four lights, run
// as a vs_2_0 vertex shader, beside the fixed-function transform and
// lighting of the same vertices with four lights. The points land behind the
// camera, so the figures are those of vertex processing alone. They are drawn
// in two calls of 50,000, within the draw's kept vertex cache, so that no
// call spends its time on fresh memory for the cache.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/heap_peak.h"
#include "orvi/graphics/shader_fx_text.h"
#include "platform/d3dx9.h"
#include "platform/testing.h"

namespace {

constexpr UINT kVertices = 100000;
constexpr UINT kPerDraw = 50000;

void DrawAll(IDirect3DDevice9* device) {
  for (UINT first = 0; first < kVertices; first += kPerDraw) device->DrawPrimitive(D3DPT_POINTLIST, first, kPerDraw);
}

struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float w0, w1, w2;
  std::uint32_t indices;
  std::uint32_t color;
  float u, v;
};

struct Scene {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ID3DXEffect* effect = nullptr;

  Scene() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000));
    pp.hDeviceWindow = window;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    device->CreateVertexBuffer(kVertices * sizeof(Vertex), 0, 0, D3DPOOL_MANAGED, &buffer, nullptr);
    Vertex* v = nullptr;
    buffer->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    for (UINT i = 0; i < kVertices; ++i) {
      float t = static_cast<float>(i) / kVertices;
      v[i] = Vertex{t - 0.5f, 0.5f - t, t, 0, 0.6f, -0.8f, 0.4f, 0.3f, 0.2f,
                    (i % 7) | ((i % 5) << 8) | ((i % 3) << 16) | ((i % 8) << 24), 0xFFFFFFFF, t, 1 - t};
    }
    buffer->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
        {0, 36, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
        {0, 40, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 44, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    device->CreateVertexDeclaration(elements, &declaration);
    device->SetVertexDeclaration(declaration);
    device->SetStreamSource(0, buffer, 0, sizeof(Vertex));

    // the effect of a skinned mesh with four influences and four lights
    using namespace orvi::effect_text;
    std::vector<char> text(kTextBlockSize);
    std::uint32_t word = NormalizeFeatures(kEffectInputSkin | kEffectLight4, 4, 8), mask = 0;
    ComposeText(word, 4, 8, text.data(), text.size(), &mask);
    D3DXCreateEffect(device, text.data(), static_cast<UINT>(std::strlen(text.data()) + 1), nullptr, nullptr, 0,
                     nullptr, &effect, nullptr);
    D3DXMATRIX behind, bones[8];
    D3DXMatrixTranslation(&behind, 0, 0, -10);  // every point behind the camera
    for (auto& b : bones) D3DXMatrixRotationY(&b, 0.2f);
    effect->SetMatrix("mTransform", &behind);
    effect->SetMatrixArray("mBoneMatrixArray", bones, 8);
    const BOOL use[4] = {TRUE, TRUE, TRUE, TRUE}, directional[4] = {TRUE, FALSE, TRUE, FALSE};
    effect->SetBoolArray("LightIsUse", use, 4);
    effect->SetBoolArray("LightIsDirectional", directional, 4);
    D3DXVECTOR4 params[4] = {{0, 0, 1, 0}, {1, 2, -3, 0}, {0.6f, 0, 0.8f, 0}, {-1, 1, -2, 0}};
    D3DXVECTOR4 colours[4] = {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}};
    effect->SetVectorArray("LightParameter", params, 4);
    effect->SetVectorArray("LightColor", colours, 4);
    D3DXVECTOR4 diffuse(1, 1, 1, 1), ambient(0.1f, 0.1f, 0.1f, 0);
    effect->SetVector("MaterialDiffuse", &diffuse);
    effect->SetVector("LightAmbient", &ambient);

    // the same for the fixed-function stage: four lights, the same placement
    device->SetTransform(D3DTS_WORLD, &behind);
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    m.Ambient = {1, 1, 1, 1};
    device->SetMaterial(&m);
    for (DWORD i = 0; i < 4; ++i) {
      D3DLIGHT9 l{};
      l.Type = (i % 2) ? D3DLIGHT_POINT : D3DLIGHT_DIRECTIONAL;
      l.Diffuse = {colours[i].x, colours[i].y, colours[i].z, 1};
      l.Direction = {params[i].x, params[i].y, params[i].z};
      l.Position = {params[i].x, params[i].y, params[i].z};
      l.Range = 1000;
      l.Attenuation0 = 1;
      device->SetLight(i, &l);
      device->LightEnable(i, TRUE);
    }
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  }
  ~Scene() {
    effect->Release();
    declaration->Release();
    buffer->Release();
    device->Release();
    d3d->Release();
  }
};

void BM_VertexShader_Skin4Lights4(benchmark::State& state) {
  platform::testing::UseHeadless();
  Scene s;
  UINT passes = 0;
  s.effect->Begin(&passes, D3DXFX_DONOTSAVESHADERSTATE);
  s.effect->BeginPass(0);
  s.device->BeginScene();
  for (auto _ : state) DrawAll(s.device);
  s.device->EndScene();
  s.effect->EndPass();
  s.effect->End();
  s.device->SetVertexShader(nullptr);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kVertices);
}

void BM_FixedFunction_Lights4(benchmark::State& state) {
  platform::testing::UseHeadless();
  Scene s;
  s.device->SetVertexShader(nullptr);
  s.device->BeginScene();
  for (auto _ : state) DrawAll(s.device);
  s.device->EndScene();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kVertices);
}

// Compiling an effect of many techniques, each of two passes over a
// shader of its own that unrolls a loop (1024 of them: 0.3 MB of text):
// the compile's budget grows with the text, so its time is linear in it.
void BM_CompileManyTechniques(benchmark::State& state) {
  platform::testing::UseHeadless();
  Scene s;
  std::string text =
      "struct VIN { float4 Position : POSITION; };\nstruct VOUT { float4 Position : POSITION; };\n"
      "float4 P;\nfloat4x4 M;\n";
  for (int t = 0; t < state.range(0); ++t) {
    const std::string f = "F" + std::to_string(t);
    text += "VOUT " + f + "(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = P;\n"
            "  for (int j = 0; j < 64; j++) o.Position = mul(o.Position, M);\n  return o;\n}\n"
            "technique T" + std::to_string(t) + " {\n  pass A { VertexShader = compile vs_2_0 " + f +
            "(); }\n  pass B { VertexShader = compile vs_2_0 " + f + "(); }\n}\n";
  }
  heap::StartPeak();
  const std::size_t before = heap::inUse.load();
  for (auto _ : state) {
    ID3DXEffect* e = nullptr;
    if (FAILED(D3DXCreateEffect(s.device, text.c_str(), static_cast<UINT>(text.size() + 1), nullptr, nullptr, 0,
                                nullptr, &e, nullptr))) {
      state.SkipWithError("compile failed");
      return;
    }
    e->Release();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_per_byte"] = static_cast<double>(heap::Peak() - before) / static_cast<double>(text.size());
}

// Effects built to cost more per byte than honest ones, each compiled once
// (run one row per process for the figures of a fresh one): a function of
// 3,000 parameters called in a loop, the same function taking an 8-member
// struct for each, and 16 MB of empty statements before a small effect,
// the first with names of 240 characters, and the empty statements inside
// a function the shader calls; then a megabyte of empty statements, of small
// statements and of deeply nested blocks inside such a function.
// Each reports its CPU seconds and heap peak per MB of text, to be set
// beside BM_CompileManyTechniques/4096, the honest rate.
std::string HostileEffect(int shape) {
  const std::string head =
      "struct VIN { float4 Position : POSITION; };\nstruct VOUT { float4 Position : POSITION; };\n"
      "struct S { float4 m0, m1, m2, m3, m4, m5, m6, m7; };\nfloat4 P;\n";
  const std::string technique = "technique T { pass A { VertexShader = compile vs_2_0 F(); } }\n";
  if (shape == 2) return std::string(16u << 20, ';') + head +
                         "VOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = P;\n  return o;\n}\n" + technique;
  // shape 4: the same empty statements inside a function the shader calls
  if (shape == 4) return head + "float4 G(float4 v) {" + std::string(16u << 20, ';') + " return v; }\n" +
                         "VOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = G(P);\n  return o;\n}\n" + technique;
  // shapes 5 to 7: a megabyte inside the function the shader calls: empty
  // statements, small statements, and blocks nested 200 deep again and again
  if (shape >= 5 && shape <= 7) {
    std::string inner;
    if (shape == 5) inner = std::string(1u << 20, ';');
    if (shape == 6)
      while (inner.size() < (1u << 20)) inner += " v.x = v.y + 1;";
    if (shape == 7)
      while (inner.size() < (1u << 20)) inner += std::string(200, '{') + " v.x = v.y; " + std::string(200, '}');
    return head + "float4 G(float4 v) {" + inner + " return v; }\n" +
           "VOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = G(P);\n  return o;\n}\n" + technique;
  }
  const bool structs = shape == 1;
  const int params = 3000;
  // shape 3: shape 0 with names of 240 characters, compared and copied
  const std::string a = shape == 3 ? std::string(239, 'a') : "a";
  std::string fn = structs ? "float4 W(" : "float4 W(";
  std::string call = "W(";
  for (int i = 0; i < params; ++i) {
    fn += std::string(i ? ", " : "") + (structs ? "S " : "float4 ") + a + std::to_string(i);
    call += i ? ", x" : "x";
  }
  fn += structs ? ") { return " + a + "0.m0; }\n" : ") { return " + a + "0; }\n";
  call += ")";
  const int calls = structs ? 20 : shape == 3 ? 20 : 60;  // of the loop body: 256 KB and 600 KB of text
  std::string body = "VOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n";
  body += structs ? "  S x = (S)0;\n  float4 y = P;\n" : "  float4 x = P;\n";
  body += "  for (int j = 0; j < 1000; j++) {\n";
  for (int c = 0; c < calls; ++c) body += structs ? "    y = " + call + ";\n" : "    x = " + call + ";\n";
  body += structs ? "  }\n  o.Position = y;\n  return o;\n}\n" : "  }\n  o.Position = x;\n  return o;\n}\n";
  return head + fn + body + technique;
}

void BM_CompileHostileEffect(benchmark::State& state) {
  platform::testing::UseHeadless();
  Scene s;
  const std::string text = HostileEffect(static_cast<int>(state.range(0)));
  heap::StartPeak();
  const std::size_t before = heap::inUse.load();
  bool compiled = false;
  for (auto _ : state) {
    ID3DXEffect* e = nullptr;
    compiled = SUCCEEDED(D3DXCreateEffect(s.device, text.c_str(), static_cast<UINT>(text.size() + 1), nullptr,
                                          nullptr, 0, nullptr, &e, nullptr));
    if (e) e->Release();
  }
  const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["compiled"] = compiled;
  state.counters["steps_per_byte"] = static_cast<double>(work.steps) / static_cast<double>(text.size());
  state.counters["peak_per_byte"] = static_cast<double>(heap::Peak() - before) / static_cast<double>(text.size());
}

// Values the compiler hands around, each shape compiled once (one row per
// process for the figures of a fresh one), 200 KB to 1 MB of text: struct
// arguments of 16 members, struct casts as arguments, calls returning a
// struct, struct locals declared in a loop, matrix arguments, arguments read
// from an array parameter, 3,000 parameters whose names of 240 characters
// differ only at their end, members named so, locals of long names declared
// in a loop, a technique of a megabyte of states, and a megabyte's list of
// parameters. Each reports its CPU time, the heap's peak and the blocks
// allocated per byte of text, to be set beside BM_CompileManyTechniques/4096.
std::string Repeat(const std::string& s, std::size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

std::string CopiedValuesEffect(int shape, std::string* what) {
  static const char* const kWhat[] = {"16-member struct arguments", "struct casts as arguments", "struct returns",
                                      "struct locals in a loop", "matrix arguments", "array element arguments",
                                      "long names of one length", "long member names", "long-named locals in a loop",
                                      "a technique of 1 MB of states", "a 1 MB list of parameters"};
  *what = kWhat[shape];
  const std::string technique = "technique T { pass A { VertexShader = compile vs_2_0 F(); } }\n";
  const std::string head = "struct VOUT { float4 Position : POSITION; };\nfloat4 P;\nfloat4x4 M;\nfloat4 A[8];\n";
  const auto members = [](int n, const std::string& prefix) {
    std::string m;
    for (int i = 0; i < n; ++i) m += (i ? ", " : "") + prefix + std::to_string(i);
    return "struct S { float4 " + m + "; };\n";
  };
  const auto shader = [&](const std::string& before, const std::string& body) {
    return head + before + "VOUT F(float4 p : POSITION) {\n  VOUT o = (VOUT)0;\n  float4 y = P;\n" + body +
           "  o.Position = y;\n  return o;\n}\n" + technique;
  };
  const auto loop = [](const std::string& statement, std::size_t bytes) {
    std::string body = "  for (int j = 0; j < 1000; j++) {\n";
    while (body.size() < bytes) body += "    " + statement + "\n";
    return body + "  }\n";
  };
  // a function of 3,000 parameters of a type, called with one argument text for each
  const auto wide = [&](const std::string& before, const std::string& type, const std::string& ret,
                        const std::string& arg, const std::string& local, std::size_t bytes) {
    std::string fn = "float4 W(", call = "W(";
    for (int i = 0; i < 3000; ++i) {
      fn += (i ? ", " : "") + type + " a" + std::to_string(i);
      call += (i ? ", " : "") + arg;
    }
    return shader(before + fn + ") { return " + ret + "; }\n", local + loop("y = " + call + ");", bytes));
  };
  switch (shape) {
    case 0: return wide(members(16, "m"), "S", "a0.m0", "x", "  S x = (S)0;\n", 256u << 10);
    case 1: return wide(members(8, "m"), "S", "a0.m0", "(S)0", "", 256u << 10);
    // (what follows emits no code, so that the shader's size does not end it:
    // statements in a branch never taken, and loops whose work is known
    // while compiling)
    case 2:
      return shader(members(8, "m") + "S G(float4 v) { S r = (S)0; r.m0 = v; r.m7 = v; return r; }\n",
                    "  if (false) {\n" + Repeat("    y = G(y).m7;\n", (256u << 10) / 17) + "  }\n");
    case 3: return shader(members(8, "m"), loop("{ S a; S b; }", 256u << 10));
    case 4: return wide("", "float4x4", "mul(P, a0)", "M", "", 256u << 10);
    case 5: return wide("", "float4", "a0", "A[3]", "", 256u << 10);
    case 6: {
      const std::string a(236, 'a');
      std::string fn = "float4 W(", call = "W(";
      for (int i = 0; i < 3000; ++i) {
        fn += (i ? ", float4 " : "float4 ") + a + std::to_string(1000 + i);
        call += i ? ", y" : "y";
      }
      return shader(fn + ") { return " + a + "1000; }\n", loop("y = " + call + ");", 100u << 10));
    }
    case 7: {
      const std::string n(250, 'n');
      return shader(members(32, n), loop("for (int k = ((S)0)." + n + "31.x; k < 0; k++) { }", 1u << 20));
    }
    case 8: {
      const std::string n(240, 'n');
      return shader("", loop("for (int " + n + "1 = 0; " + n + "1 < 0; " + n + "1++) { }", 1u << 20));
    }
    case 9: {
      std::string states;
      while (states.size() < (1u << 20)) states += "    ZEnable = 1;\n";
      return shader("", "") + "technique U { pass B {\n" + states + "  VertexShader = compile vs_2_0 F(); } }\n";
    }
    default: {
      std::string list = "float q0";
      for (int i = 1; list.size() < (1u << 20); ++i) list += ", q" + std::to_string(i);
      return list + ";\n" + shader("", "");
    }
  }
}

void BM_CompileCopiedValues(benchmark::State& state) {
  platform::testing::UseHeadless();
  Scene s;
  std::string what;
  const std::string text = CopiedValuesEffect(static_cast<int>(state.range(0)), &what);
  state.SetLabel(what);
  heap::StartPeak();
  const std::size_t before = heap::inUse.load(), madeBefore = heap::made.load();
  bool compiled = false;
  std::string error;
  for (auto _ : state) {
    ID3DXEffect* e = nullptr;
    ID3DXBuffer* errors = nullptr;
    compiled = SUCCEEDED(D3DXCreateEffect(s.device, text.c_str(), static_cast<UINT>(text.size() + 1), nullptr,
                                          nullptr, 0, nullptr, &e, &errors));
    if (e) e->Release();
    if (errors) error.assign(static_cast<const char*>(errors->GetBufferPointer()), 0, 120), errors->Release();
  }
  state.SetLabel(what + (error.empty() ? "" : ": " + error));
  const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
  const double bytes = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = bytes / 1e6;
  state.counters["compiled"] = compiled;
  state.counters["steps_per_byte"] = static_cast<double>(work.steps) / bytes;
  state.counters["peak_per_byte"] = static_cast<double>(heap::Peak() - before) / bytes;
  state.counters["allocs_per_byte"] = static_cast<double>(heap::made.load() - madeBefore) / bytes;
  state.counters["held_tokens"] = static_cast<double>(work.tokensHeld);
}

BENCHMARK(BM_VertexShader_Skin4Lights4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileManyTechniques)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileHostileEffect)->DenseRange(0, 7)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileCopiedValues)->DenseRange(0, 10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedFunction_Lights4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
