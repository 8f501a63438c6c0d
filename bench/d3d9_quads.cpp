// The software Direct3D 9 device filling a 640 x 480 target with
// point-sampled, alpha-blended textured quads (pre-transformed, as the 2D
// paths draw them): 32 x 32 sprites tiling the screen, and full-screen quads.
// Where OSMesa is installed the same quads with the same states are drawn by
// Mesa's llvmpipe, once with one rasteriser thread and once with its default,
// each in a child process so that the thread setting takes effect.
// Below them: every state combination the engines draw with, on the device
// and on llvmpipe with one thread; memcpy of a frame beside a one-to-one
// opaque full-screen copy; and present of a frame to a headless window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9.h"
#include "platform/testing.h"
#include "platform/win32.h"

#if defined(HAVE_PIXMAN)
#include <pixman.h>
#endif
#include <random>

#if defined(HAVE_OSMESA)
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr int kWidth = 640, kHeight = 480, kSprite = 32;

struct Vertex {
  float x, y, z, rhw;
  std::uint32_t color;
  float u, v;
};

std::vector<std::uint32_t> SpritePixels() {
  std::vector<std::uint32_t> px(kSprite * kSprite);
  for (int y = 0; y < kSprite; ++y)
    for (int x = 0; x < kSprite; ++x) {
      std::uint32_t a = static_cast<std::uint32_t>((x * 8 + y * 4) & 255);
      px[y * kSprite + x] = (a << 24) | (static_cast<std::uint32_t>(x * 8) << 16) |
                            (static_cast<std::uint32_t>(y * 8) << 8) | 0x40u;
    }
  return px;
}

// Quads as triangle lists: the sprite grid, or one full-screen quad whose
// texture repeats once per 32 pixels (so both cases sample 1:1).
std::vector<Vertex> Quads(bool fullScreen) {
  std::vector<Vertex> v;
  auto quad = [&](float x0, float y0, float x1, float y1, float u1, float v1) {
    const std::uint32_t c = 0xffffffff;
    Vertex tl{x0, y0, 0, 1, c, 0, 0}, tr{x1, y0, 0, 1, c, u1, 0}, bl{x0, y1, 0, 1, c, 0, v1},
        br{x1, y1, 0, 1, c, u1, v1};
    v.insert(v.end(), {tl, tr, bl, br, bl, tr});
  };
  if (fullScreen) {
    quad(0, 0, kWidth, kHeight, kWidth / float(kSprite), kHeight / float(kSprite));
  } else {
    for (int y = 0; y < kHeight; y += kSprite)
      for (int x = 0; x < kWidth; x += kSprite) quad(float(x), float(y), float(x + kSprite), float(y + kSprite), 1, 1);
  }
  return v;
}

struct D3DScene {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;

  explicit D3DScene(bool fullScreen) {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000));
    pp.hDeviceWindow = window;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    device->CreateTexture(kSprite, kSprite, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    D3DLOCKED_RECT lr;
    texture->LockRect(0, &lr, nullptr, 0);
    std::vector<std::uint32_t> px = SpritePixels();
    for (int y = 0; y < kSprite; ++y)
      std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &px[y * kSprite], kSprite * 4);
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    DWORD address = fullScreen ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
  }
  ~D3DScene() {
    device->SetTexture(0, nullptr);
    texture->Release();
    device->Release();
    d3d->Release();
  }
};

void D3D9Quads(benchmark::State& state, bool fullScreen) {
  D3DScene scene(fullScreen);
  std::vector<Vertex> v = Quads(fullScreen);
  for (auto _ : state) {
    scene.device->BeginScene();
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(), sizeof(Vertex));
    scene.device->EndScene();
  }
  double pixels = double(kWidth) * kHeight * double(state.iterations());
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

// The same sprites bilinear-filtered (the generic span's speed).
void BM_D3D9_Sprites32Linear(benchmark::State& state) {
  D3DScene scene(false);
  scene.device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  scene.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  std::vector<Vertex> v = Quads(false);
  for (auto _ : state) {
    scene.device->BeginScene();
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(), sizeof(Vertex));
    scene.device->EndScene();
  }
  double pixels = double(kWidth) * kHeight * double(state.iterations());
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_D3D9_Sprites32Linear)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same sprites with a colour operation no specialised span takes
// (texel x diffuse x 2), so they run through the generic span on their own.
void BM_D3D9_Sprites32Modulate2x(benchmark::State& state) {
  D3DScene scene(false);
  scene.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  std::vector<Vertex> v = Quads(false);
  for (auto _ : state) {
    scene.device->BeginScene();
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(), sizeof(Vertex));
    scene.device->EndScene();
  }
  double pixels = double(kWidth) * kHeight * double(state.iterations());
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_D3D9_Sprites32Modulate2x)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same sprites through the generic span (every state, by chunks of pixels).
void BM_D3D9_Sprites32Generic(benchmark::State& state) {
  platform::testing::SetD3D9FastPaths(false);
  D3D9Quads(state, false);
  platform::testing::SetD3D9FastPaths(true);
}
BENCHMARK(BM_D3D9_Sprites32Generic)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_D3D9_Sprites32(benchmark::State& state) { D3D9Quads(state, false); }
void BM_D3D9_FullScreen(benchmark::State& state) { D3D9Quads(state, true); }
BENCHMARK(BM_D3D9_Sprites32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_D3D9_FullScreen)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Combo;
std::vector<Vertex> ComboQuads(const Combo& c, bool fullScreen);

#if defined(HAVE_OSMESA)
void ApplyComboGL(const Combo& c);

// The llvmpipe side's scene: the target's pixels as coordinates, the
// sprite's texture with `filter` and `wrap`, modulated by the diffuse
// colour and blended over by its alpha.
void SetUpSpriteScene(GLint filter, GLint wrap) {
  OSMesaPixelStore(OSMESA_Y_UP, 0);
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kWidth, kHeight, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const std::vector<std::uint32_t> px = SpritePixels();
  GLuint tex;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSprite, kSprite, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
}

// Positions, colours and texture coordinates drawn from `v`.
void PointArraysAt(const std::vector<Vertex>& v) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].x);
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), &v[0].color);
  glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].u);
}

// Draws `frames` frames in a fresh process and returns seconds per frame;
// with a combination, in its states instead of the sprite blend.
double MesaSecondsPerFrame(bool fullScreen, const char* threads, int frames, const Combo* combo = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (threads) setenv("LP_NUM_THREADS", threads, 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    double result = -1;
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, 0, 0, 0, nullptr);
    std::vector<std::uint32_t> buffer(kWidth * kHeight);
    if (ctx && OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
      SetUpSpriteScene(GL_NEAREST, fullScreen ? GL_REPEAT : GL_CLAMP_TO_EDGE);
      if (combo) ApplyComboGL(*combo);
      std::vector<Vertex> v = combo ? ComboQuads(*combo, fullScreen) : Quads(fullScreen);
      PointArraysAt(v);
      auto frame = [&] {
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size()));
        glFinish();
      };
      for (int i = 0; i < 3; ++i) frame();  // shader compilation and warm-up
      // With QUADS_LLVMPIPE_CPU_TIME set, the processor time of the whole
      // process (every llvmpipe thread) instead of the wall clock: on a
      // loaded machine it compares with the device's CPU time column.
      const bool cpu = std::getenv("QUADS_LLVMPIPE_CPU_TIME") != nullptr;
      timespec c0{}, c1{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < frames; ++i) frame();
      auto t1 = std::chrono::steady_clock::now();
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
      result = cpu ? ((c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) * 1e-9) / frames
                   : std::chrono::duration<double>(t1 - t0).count() / frames;
      OSMesaDestroyContext(ctx);
    }
    ssize_t ignored = write(fds[1], &result, sizeof result);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  double result = -1;
  if (read(fds[0], &result, sizeof result) != sizeof result) result = -1;
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return result;
}

void MesaQuads(benchmark::State& state, bool fullScreen, const char* threads) {
  double seconds = MesaSecondsPerFrame(fullScreen, threads, 200);
  if (seconds <= 0) {
    state.SkipWithError("OSMesa context could not be made");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
  double pixels = double(kWidth) * kHeight;
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / seconds / 1e6);
}

void BM_Llvmpipe1_Sprites32(benchmark::State& state) { MesaQuads(state, false, "1"); }
void BM_Llvmpipe1_FullScreen(benchmark::State& state) { MesaQuads(state, true, "1"); }
void BM_LlvmpipeDefault_Sprites32(benchmark::State& state) { MesaQuads(state, false, nullptr); }
void BM_LlvmpipeDefault_FullScreen(benchmark::State& state) { MesaQuads(state, true, nullptr); }
BENCHMARK(BM_Llvmpipe1_Sprites32)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Llvmpipe1_FullScreen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LlvmpipeDefault_Sprites32)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LlvmpipeDefault_FullScreen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#endif


// ---- every state combination the engines draw with --------------------------------
// Tarvo's blend table and Orvi's blend kinds come down to these states on
// textured quads: the filter, white or coloured diffuse, MODULATE,
// MODULATE2X or MODULATE4X, and the blend (or the alpha test); Tarvo's table
// adds the inverted texel colour, the multiply weighted towards white by the
// alpha (a second stage) and the blend that keeps the target. Each is drawn
// by the device and, where OSMesa is there, by llvmpipe with one thread, in
// the same run.
enum class BlendKind { kOpaque, kAlpha, kAdd, kAddOne, kSubAlpha, kSubOne, kMul, kInvert, kAlphaTest, kKeepDest };

struct Combo {
  const char* name;
  bool linear;
  bool coloured;   // diffuse 0xc0ff8040 instead of white
  bool modulate2x;
  BlendKind blend;
  bool modulate4x = false;
  bool complement = false;  // the texel colour inverted (D3DTA_COMPLEMENT)
  bool weighted = false;    // a second stage: colour x alpha + white x (1 - alpha)
};

const Combo kCombos[] = {
    {"PointOpaque", false, false, false, BlendKind::kOpaque},
    {"PointAlpha", false, false, false, BlendKind::kAlpha},
    {"PointAlphaDiffuse", false, true, false, BlendKind::kAlpha},
    {"PointModulate2x", false, true, true, BlendKind::kAlpha},
    {"PointAdd", false, false, false, BlendKind::kAdd},
    {"PointAddOne", false, false, false, BlendKind::kAddOne},
    {"PointSubAlpha", false, false, false, BlendKind::kSubAlpha},
    {"PointSubOne", false, false, false, BlendKind::kSubOne},
    {"PointMultiply", false, false, false, BlendKind::kMul},
    {"PointInvert", false, false, false, BlendKind::kInvert},
    {"PointAlphaTest", false, false, false, BlendKind::kAlphaTest},
    {"LinearOpaque", true, false, false, BlendKind::kOpaque},
    {"LinearAlpha", true, false, false, BlendKind::kAlpha},
    {"LinearAlphaDiffuse", true, true, false, BlendKind::kAlpha},
    {"LinearAdd", true, false, false, BlendKind::kAdd},
    {"PointModulate4x", false, true, false, BlendKind::kAlpha, true},
    {"PointAlphaInverted", false, false, false, BlendKind::kAlpha, false, true},
    {"PointMultiplyWeighted", false, false, false, BlendKind::kMul, false, false, true},
    {"PointKeepDest", false, false, false, BlendKind::kKeepDest},
    {"LinearModulate2x", true, true, true, BlendKind::kAlpha},
    {"LinearAddOne", true, false, false, BlendKind::kAddOne},
    {"LinearSubAlpha", true, false, false, BlendKind::kSubAlpha},
    {"LinearSubOne", true, false, false, BlendKind::kSubOne},
    {"LinearMultiply", true, false, false, BlendKind::kMul},
    {"LinearInvert", true, false, false, BlendKind::kInvert},
    {"LinearAlphaTest", true, false, false, BlendKind::kAlphaTest},
};

std::vector<Vertex> ComboQuads(const Combo& c, bool fullScreen) {
  std::vector<Vertex> v = Quads(fullScreen);
  if (c.coloured)
    for (Vertex& q : v) q.color = 0xc0ff8040;
  return v;
}

void ApplyCombo(IDirect3DDevice9* d, const Combo& c) {
  DWORD filter = c.linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  d->SetTextureStageState(0, D3DTSS_COLOROP,
                          c.modulate4x ? D3DTOP_MODULATE4X : (c.modulate2x ? D3DTOP_MODULATE2X : D3DTOP_MODULATE));
  d->SetTextureStageState(0, D3DTSS_COLORARG1, c.complement ? D3DTA_TEXTURE | D3DTA_COMPLEMENT : D3DTA_TEXTURE);
  if (c.weighted) {
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  }
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend != BlendKind::kOpaque);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, c.blend == BlendKind::kAlphaTest);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  d->SetRenderState(D3DRS_ALPHAREF, 0x40);
  DWORD op = D3DBLENDOP_ADD, src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
  switch (c.blend) {
    case BlendKind::kAdd: dst = D3DBLEND_ONE; break;
    case BlendKind::kAddOne: src = dst = D3DBLEND_ONE; break;
    case BlendKind::kSubAlpha: op = D3DBLENDOP_REVSUBTRACT, dst = D3DBLEND_ONE; break;
    case BlendKind::kSubOne: op = D3DBLENDOP_REVSUBTRACT, src = dst = D3DBLEND_ONE; break;
    case BlendKind::kMul: src = D3DBLEND_ZERO, dst = D3DBLEND_SRCCOLOR; break;
    case BlendKind::kInvert: src = D3DBLEND_INVDESTCOLOR, dst = D3DBLEND_ZERO; break;
    case BlendKind::kKeepDest: src = D3DBLEND_ZERO, dst = D3DBLEND_ONE; break;
    default: break;
  }
  d->SetRenderState(D3DRS_BLENDOP, op);
  d->SetRenderState(D3DRS_SRCBLEND, src);
  d->SetRenderState(D3DRS_DESTBLEND, dst);
}

void ComboD3D(benchmark::State& state, const Combo& c, bool fullScreen) {
  D3DScene scene(fullScreen);
  ApplyCombo(scene.device, c);
  std::vector<Vertex> v = ComboQuads(c, fullScreen);
  for (auto _ : state) {
    scene.device->BeginScene();
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(), sizeof(Vertex));
    scene.device->EndScene();
  }
  double pixels = double(kWidth) * kHeight * double(state.iterations());
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

#if defined(HAVE_OSMESA)
void ApplyComboGL(const Combo& c) {
  GLint filter = c.linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  if (c.modulate2x || c.modulate4x || c.complement) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, c.modulate4x ? 4.0f : (c.modulate2x ? 2.0f : 1.0f));
    if (c.complement) glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_ONE_MINUS_SRC_COLOR);
  }
  if (c.weighted) {
    // texel x alpha + white x (1 - alpha) in one unit (the diffuse is white).
    const GLfloat white[4] = {1, 1, 1, 1};
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, white);
  }
  if (c.blend == BlendKind::kOpaque) glDisable(GL_BLEND);
  if (c.blend == BlendKind::kAlphaTest) {
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0x40 / 255.0f);
  }
  GLenum op = GL_FUNC_ADD, src = GL_SRC_ALPHA, dst = GL_ONE_MINUS_SRC_ALPHA;
  switch (c.blend) {
    case BlendKind::kAdd: dst = GL_ONE; break;
    case BlendKind::kAddOne: src = dst = GL_ONE; break;
    case BlendKind::kSubAlpha: op = GL_FUNC_REVERSE_SUBTRACT, dst = GL_ONE; break;
    case BlendKind::kSubOne: op = GL_FUNC_REVERSE_SUBTRACT, src = dst = GL_ONE; break;
    case BlendKind::kMul: src = GL_ZERO, dst = GL_SRC_COLOR; break;
    case BlendKind::kInvert: src = GL_ONE_MINUS_DST_COLOR, dst = GL_ZERO; break;
    case BlendKind::kKeepDest: src = GL_ZERO, dst = GL_ONE; break;
    default: break;
  }
  glBlendEquation(op);
  glBlendFunc(src, dst);
}

void ComboMesa(benchmark::State& state, const Combo& c, bool fullScreen) {
  double seconds = MesaSecondsPerFrame(fullScreen, "1", 100, &c);
  if (seconds <= 0) {
    state.SkipWithError("OSMesa context could not be made");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
  state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight / seconds / 1e6);
}
#endif

// ---- sprites beside llvmpipe ----------------------------------------------------------
// 400 quads of 64 x 64 pixels drawing a 32 x 32 texture, bilinear, clamped,
// modulated by white and blended by source alpha onto a 640 x 480 target
// that is cleared, drawn and read back every frame; on the device and on
// llvmpipe with one thread (in a child process), in alternating rounds, the
// medians compared: ratio = device speed / llvmpipe speed. The cases: each
// quad drawing its whole texture (reaching past its edges, clamped), the
// same inset by one texel, both through the generic span (a colour write
// mask no specialised span takes), 1,200 quads of 32 x 32 texel for pixel
// through it, and point-sampled through it; then the ordinary draws beside
// them: quads turned by 30 degrees (bilinear and point), a texture mirrored
// over two repeats, tiles of 48 and 100 texels wrapped, a 128 x 128 texture
// with its mip chain minified 1.33 and 2.7 times with a linear mip filter,
// the generic span adding, and the generic span with the device's AVX2
// kernels off beside llvmpipe at 128-bit lanes. maxdiff: the largest channel
// difference between the two pictures; cpu_ratio: the ratio of the
// processor times (the steadier one on a loaded machine; pin the process to
// one core with taskset). QUADS_SPRITE_ROUNDS sets the rounds (5).
struct SpriteCase {
  const char* name;
  bool inset, generic, linear;
  int quads, size;
  float turn = 0;                     // degrees, about each quad's centre
  DWORD address = D3DTADDRESS_CLAMP;  // both axes
  int texture = kSprite;              // texels a side
  float texels = 0;                   // texels across a quad (0: the whole texture once)
  bool mips = false;                  // the whole chain, linear mip filter
  bool add = false;                   // source alpha added instead of blended over
  bool noAvx2 = false;                // the device's AVX2 kernels off, llvmpipe at 128-bit lanes
  float recede = 1;                   // rhw of a quad's lower corners (its upper ones 1): perspective
  bool depth = false;                 // a 24-bit depth buffer cleared each frame, tested (less or equal) and written
  bool lit = false;                   // each corner its own colour (as lit vertices), modulating the texels
  bool fog = false;                   // linear table fog on z (0.2 at a quad's upper corners, 0.8 at its lower ones)
  bool gouraud = false;               // each corner its own diffuse colour
};
const SpriteCase kSpriteCases[] = {
    {"WholeTexture", false, false, true, 400, 64},   {"InsetByOneTexel", true, false, true, 400, 64},
    {"GenericWholeTexture", false, true, true, 400, 64}, {"GenericOneToOne", false, true, true, 1200, 32},
    {"GenericPoint", false, true, false, 400, 64},
    {"TurnedLinear", false, false, true, 400, 64, 30},
    {"TurnedPoint", false, false, false, 400, 64, 30},
    {"Mirrored", false, false, true, 400, 64, 0, D3DTADDRESS_MIRROR, kSprite, 64},
    {"WrappedTile48", false, false, true, 400, 64, 0, D3DTADDRESS_WRAP, 48, 64},
    {"WrappedTile100", false, false, true, 400, 64, 0, D3DTADDRESS_WRAP, 100, 64},
    {"MipChainMinified133", false, false, true, 400, 64, 0, D3DTADDRESS_CLAMP, 128, 85, true},
    {"MipChainMinified270", false, false, true, 400, 64, 0, D3DTADDRESS_CLAMP, 128, 173, true},
    {"GenericAdd", false, true, true, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, true},
    {"GenericPointNoAvx2", false, true, false, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false, true},
    {"GenericLinearNoAvx2", false, true, true, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false, true},
    // Quads under a perspective, their lower edges four times as far as
    // their upper ones (as every triangle under a projection).
    {"PerspectiveClampedLinear", false, false, true, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false, false,
     0.25f},
    {"PerspectiveWrappedLinear", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, kSprite, 48, false, false, false,
     0.25f},
    {"PerspectiveWrappedTrilinear", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, 128, 173, true, false, false,
     0.25f},
    {"PerspectivePoint", false, false, false, 800, 24, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false, false, 0.25f},
    // Small upright quads minified over a mip chain, trilinear (no perspective).
    {"MipChainTrilinear24", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, 128, 173, true},
    {"MipChainTrilinear12", false, false, true, 800, 12, 0, D3DTADDRESS_WRAP, 128, 173, true},
    // The same without the AVX2 kernels (the SSE4.1 copy's roads).
    {"PerspectivePointNoAvx2", false, false, false, 800, 24, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false, true, 0.25f},
    {"PerspectiveClampedLinearNoAvx2", false, false, true, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false, true,
     0.25f},
    {"PerspectiveWrappedLinearNoAvx2", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, kSprite, 48, false, false, true,
     0.25f},
    {"PerspectiveWrappedTrilinearNoAvx2", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, 128, 173, true, false, true,
     0.25f},
    // Turned quads over mirrored textures and over tiles of sizes no power
    // of two, and turned and mirrored quads with the AVX2 kernels off.
    {"TurnedMirroredLinear", false, false, true, 400, 64, 30, D3DTADDRESS_MIRROR, kSprite, 64},
    {"TurnedMirroredPoint", false, false, false, 400, 64, 30, D3DTADDRESS_MIRROR, kSprite, 64},
    {"TurnedTile48", false, false, true, 400, 64, 30, D3DTADDRESS_WRAP, 48, 64},
    {"TurnedTile100", false, false, true, 400, 64, 30, D3DTADDRESS_WRAP, 100, 270},
    {"TurnedLinearNoAvx2", false, false, true, 400, 64, 30, D3DTADDRESS_CLAMP, kSprite, 0, false, false, true},
    {"TurnedPointNoAvx2", false, false, false, 400, 64, 30, D3DTADDRESS_CLAMP, kSprite, 0, false, false, true},
    {"MirroredNoAvx2", false, false, true, 400, 64, 0, D3DTADDRESS_MIRROR, kSprite, 64, false, false, true},
    // With a depth buffer (every pixel passes and is written), upright and
    // under a perspective.
    {"LinearDepth", false, false, true, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false, false, 1, true},
    {"PerspectiveClampedLinearDepth", false, false, true, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false, false,
     false, 0.25f, true},
    {"PerspectiveWrappedLinearDepth", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, kSprite, 48, false, false,
     false, 0.25f, true},
    {"PerspectiveClampedLinearDepthNoAvx2", false, false, true, 400, 64, 0, D3DTADDRESS_CLAMP, kSprite, 0, false,
     false, true, 0.25f, true},
    {"TurnedMirroredNoAvx2", false, false, true, 400, 64, 30, D3DTADDRESS_MIRROR, kSprite, 64, false, false, true},
    // Small receding quads over a mip chain with a depth buffer, of one
    // colour and lit (a colour per corner).
    {"PerspectiveWrappedTrilinearDepth", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, 128, 173, true, false,
     false, 0.25f, true},
    {"PerspectiveLitTrilinearDepth", false, false, true, 800, 24, 0, D3DTADDRESS_WRAP, 128, 173, true, false, false,
     0.25f, true, true},
    // Under a perspective with fog, and with a colour at each corner.
    {.name = "PerspectiveClampedLinearFog", .linear = true, .quads = 400, .size = 64, .recede = 0.25f, .fog = true},
    {.name = "PerspectiveWrappedLinearFog", .linear = true, .quads = 800, .size = 24, .address = D3DTADDRESS_WRAP,
     .texels = 48, .recede = 0.25f, .fog = true},
    {.name = "PerspectiveClampedLinearGouraud", .linear = true, .quads = 400, .size = 64, .recede = 0.25f,
     .gouraud = true},
    {.name = "PerspectiveWrappedLinearGouraud", .linear = true, .quads = 800, .size = 24,
     .address = D3DTADDRESS_WRAP, .texels = 48, .recede = 0.25f, .gouraud = true},
};

// Level `level` (w x h texels) of a case's texture: the sprite's pixels
// for the plain 32 x 32 one, else a pattern of its own per level.
std::vector<std::uint32_t> CaseTexels(const SpriteCase& c, int level, int w, int h) {
  if (c.texture == kSprite && !c.mips) return SpritePixels();
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t a = static_cast<std::uint32_t>((x * 5 + y * 3 + level * 40) & 255) | 0x40u;
      px[static_cast<std::size_t>(y) * w + x] = (a << 24) | (static_cast<std::uint32_t>(x * 7 + level * 50) & 255) << 16 |
                                                (static_cast<std::uint32_t>(y * 9) & 255) << 8 |
                                                static_cast<std::uint32_t>((x ^ y) * 4 & 255);
    }
  return px;
}

// The quads' pixel rectangles [x, x + size) spread over the target, and
// their texture coordinates; `offset` moves the corners (-0.5 for the
// device, whose pixel centres lie on integers). Turned quads turn about
// their centres.
std::vector<Vertex> SpriteQuads(const SpriteCase& c, float offset) {
  std::vector<Vertex> v;
  const float inset = c.inset ? 1.0f / kSprite : 0.0f;
  float u0 = inset, u1 = 1 - inset;
  if (c.texels > 0) {
    // Wrapped tiles start part of the way in, so that every quad crosses an edge.
    u0 = c.address == D3DTADDRESS_WRAP ? 0.6f : 0.0f;
    u1 = u0 + c.texels / static_cast<float>(c.texture);
  }
  const std::uint32_t white = 0xffffffffu;
  // Corner colours whose red equals their blue (the two sides read the
  // bytes in opposite orders).
  const std::uint32_t corners[4] = {white, 0xff80ff80u, 0xffc060c0u, 0xff40a040u};
  const float turn = c.turn * 3.14159265f / 180.0f, cs = std::cos(turn), sn = std::sin(turn);
  for (int i = 0; i < c.quads; ++i) {
    const float x = static_cast<float>((i * 97) % (kWidth - c.size + 1)) + offset;
    const float y = static_cast<float>((i * 61) % (kHeight - c.size + 1)) + offset;
    const float s = static_cast<float>(c.size), h = s / 2;
    auto corner = [&](float dx, float dy, float u, float w) {
      const std::uint32_t colour = c.lit || c.gouraud ? corners[(dx > 0 ? 1 : 0) + (dy > 0 ? 2 : 0)] : white;
      const float z = c.fog ? (dy > 0 ? 0.8f : 0.2f) : 0.0f;
      return Vertex{x + h + dx * cs - dy * sn, y + h + dx * sn + dy * cs, z, dy > 0 ? c.recede : 1.0f, colour, u, w};
    };
    Vertex tl = corner(-h, -h, u0, u0), tr = corner(h, -h, u1, u0), bl = corner(-h, h, u0, u1),
           br = corner(h, h, u1, u1);
    v.insert(v.end(), {tl, tr, bl, br, bl, tr});
  }
  return v;
}

constexpr std::uint32_t kSpriteClear = 0xff203040u;
constexpr std::uint32_t kSpriteFog = 0xff608060u;

// Seconds per frame by the wall clock and in processor time (of the
// process: the device's one thread, or llvmpipe's one): on a shared,
// loaded machine the second compares more steadily.
struct SpriteTimes {
  double wall = -1, cpu = -1;
};
struct SpriteClock {
  std::chrono::steady_clock::time_point wall;
  timespec cpu{};
  static SpriteClock Now() {
    SpriteClock c;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c.cpu);
    c.wall = std::chrono::steady_clock::now();
    return c;
  }
  SpriteTimes Since(const SpriteClock& start, int frames) const {
    return {std::chrono::duration<double>(wall - start.wall).count() / frames,
            ((cpu.tv_sec - start.cpu.tv_sec) + (cpu.tv_nsec - start.cpu.tv_nsec) * 1e-9) / frames};
  }
};

// Seconds per frame of `frames` frames on the device; the last picture in `picture`.
SpriteTimes SpriteDeviceSeconds(const SpriteCase& c, int frames, std::vector<std::uint32_t>* picture) {
  D3DScene scene(false);
  IDirect3DDevice9* d = scene.device;
  const DWORD filter = c.linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, c.generic ? 7u : 15u);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, c.address);
  if (c.add) d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  IDirect3DTexture9* own = nullptr;
  if (c.texture != kSprite || c.mips) {
    d->CreateTexture(c.texture, c.texture, c.mips ? 0 : 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &own, nullptr);
    for (DWORD level = 0; level < own->GetLevelCount(); ++level) {
      const int side = std::max(1, c.texture >> level);
      const std::vector<std::uint32_t> px = CaseTexels(c, static_cast<int>(level), side, side);
      D3DLOCKED_RECT lr;
      own->LockRect(level, &lr, nullptr, 0);
      for (int y = 0; y < side; ++y)
        std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + static_cast<std::size_t>(y) * lr.Pitch,
                    &px[static_cast<std::size_t>(y) * side], static_cast<std::size_t>(side) * 4);
      own->UnlockRect(level);
    }
    d->SetTexture(0, own);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mips ? D3DTEXF_LINEAR : D3DTEXF_NONE);
  }
  if (c.noAvx2) platform::testing::SetD3D9Avx2(false);
  IDirect3DSurface9* depth = nullptr;
  if (c.depth) {
    d->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr);
    d->SetDepthStencilSurface(depth);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  }
  auto bits = [](float f) {
    DWORD b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  if (c.fog) {
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    d->SetRenderState(D3DRS_FOGCOLOR, kSpriteFog);
    d->SetRenderState(D3DRS_FOGSTART, bits(0.1f));
    d->SetRenderState(D3DRS_FOGEND, bits(0.9f));
  }
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  d->GetRenderTarget(0, &target);
  d->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  const std::vector<Vertex> v = SpriteQuads(c, -0.5f);
  auto frame = [&] {
    d->Clear(0, nullptr, D3DCLEAR_TARGET | (c.depth ? D3DCLEAR_ZBUFFER : 0u), kSpriteClear, 1.0f, 0);
    d->BeginScene();
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(), sizeof(Vertex));
    d->EndScene();
    d->GetRenderTargetData(target, copy);
    D3DLOCKED_RECT lr;
    copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(picture->data() + static_cast<std::size_t>(y) * kWidth,
                  static_cast<const std::uint8_t*>(lr.pBits) + static_cast<std::size_t>(y) * lr.Pitch, kWidth * 4u);
    copy->UnlockRect();
  };
  picture->resize(static_cast<std::size_t>(kWidth) * kHeight);
  frame();
  const SpriteClock start = SpriteClock::Now();
  for (int i = 0; i < frames; ++i) frame();
  const SpriteTimes t = SpriteClock::Now().Since(start, frames);
  platform::testing::SetD3D9Avx2(true);
  d->SetRenderState(D3DRS_FOGENABLE, FALSE);
  if (depth) {
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetDepthStencilSurface(nullptr);
    depth->Release();
  }
  copy->Release();
  target->Release();
  if (own) {
    d->SetTexture(0, scene.texture);
    own->Release();
  }
  return t;
}

#if defined(HAVE_OSMESA)
// The same on llvmpipe with one thread, in a child process; -1 when no
// context could be made.
SpriteTimes SpriteMesaSeconds(const SpriteCase& c, int frames, std::vector<std::uint32_t>* picture) {
  picture->assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    if (c.noAvx2) setenv("LP_NATIVE_VECTOR_WIDTH", "128", 1);
    SpriteTimes result;
    std::vector<std::uint32_t> buffer(static_cast<std::size_t>(kWidth) * kHeight);
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, c.depth ? 24 : 0, 0, 0, nullptr);
    if (ctx && OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
      const GLint wrap = c.address == D3DTADDRESS_MIRROR ? GL_MIRRORED_REPEAT
                         : c.address == D3DTADDRESS_WRAP ? GL_REPEAT
                                                         : GL_CLAMP_TO_EDGE;
      SetUpSpriteScene(c.linear ? GL_LINEAR : GL_NEAREST, wrap);
      if (c.texture != kSprite || c.mips) {
        for (int level = 0;; ++level) {
          const int side = std::max(1, c.texture >> level);
          const std::vector<std::uint32_t> px = CaseTexels(c, level, side, side);
          glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, side, side, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
          if (!c.mips || side == 1) break;
        }
        if (c.mips) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      }
      if (c.add) glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      if (c.generic) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
      const std::vector<Vertex> v = SpriteQuads(c, 0.0f);
      PointArraysAt(v);
      // Perspective: the positions in clip space, w = 1 / rhw.
      std::vector<float> clip;
      for (const Vertex& p : v) clip.insert(clip.end(), {p.x / p.rhw, p.y / p.rhw, 0.0f, 1.0f / p.rhw});
      if (c.recede != 1) glVertexPointer(4, GL_FLOAT, 0, clip.data());
      if (c.fog) {
        // The device's table fog on z: z as each vertex's fog coordinate.
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 0.1f);
        glFogf(GL_FOG_END, 0.9f);
        const GLfloat fogColour[4] = {((kSpriteFog >> 16) & 255) / 255.0f, ((kSpriteFog >> 8) & 255) / 255.0f,
                                      (kSpriteFog & 255) / 255.0f, 1.0f};
        glFogfv(GL_FOG_COLOR, fogColour);
        glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
        glEnableClientState(GL_FOG_COORD_ARRAY);
        glFogCoordPointer(GL_FLOAT, sizeof(Vertex), &v[0].z);
      }
      glClearColor(((kSpriteClear >> 16) & 255) / 255.0f, ((kSpriteClear >> 8) & 255) / 255.0f,
                   (kSpriteClear & 255) / 255.0f, 1.0f);
      if (c.depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glClearDepth(1.0);
      }
      auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT | (c.depth ? GL_DEPTH_BUFFER_BIT : 0u));
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size()));
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, picture->data());
      };
      for (int i = 0; i < 3; ++i) frame();  // shader compilation and warm-up
      const SpriteClock start = SpriteClock::Now();
      for (int i = 0; i < frames; ++i) frame();
      result = SpriteClock::Now().Since(start, frames);
      OSMesaDestroyContext(ctx);
    }
    ssize_t ignored = write(fds[1], &result, sizeof result);
    if (result.wall > 0) ignored = write(fds[1], picture->data(), picture->size() * 4);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  SpriteTimes result;
  if (read(fds[0], &result, sizeof result) != sizeof result) result = {};
  if (result.wall > 0) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(picture->data());
    std::size_t got = 0;
    const std::size_t want = picture->size() * 4;
    while (got < want) {
      const ssize_t r = read(fds[0], bytes + got, want - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got != want) result = {};
  }
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return result;
}
#endif

void SpriteScene(benchmark::State& state, const SpriteCase& c) {
  const char* env = std::getenv("QUADS_SPRITE_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 5, frames = 40;
  std::vector<double> device, mesa, deviceCpu, mesaCpu;
  std::vector<std::uint32_t> ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    const SpriteTimes d = SpriteDeviceSeconds(c, frames, &ours);
    device.push_back(d.wall), deviceCpu.push_back(d.cpu);
#if defined(HAVE_OSMESA)
    const SpriteTimes m = SpriteMesaSeconds(c, frames, &theirs);
    if (m.wall > 0) mesa.push_back(m.wall), mesaCpu.push_back(m.cpu);
#endif
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double dev = median(device);
  for (auto _ : state) state.SetIterationTime(dev);
  state.counters["device_ms"] = dev * 1e3;
  if (!mesa.empty()) {
    const double llvm = median(mesa);
    state.counters["llvmpipe_ms"] = llvm * 1e3;
    state.counters["ratio"] = llvm / dev;
    state.counters["cpu_ratio"] = median(mesaCpu) / median(deviceCpu);
    // The spread of the rounds' own ratios.
    if (mesaCpu.size() == deviceCpu.size()) {
      double lo = 1e300, hi = 0;
      for (std::size_t r = 0; r < mesaCpu.size(); ++r)
        lo = std::min(lo, mesaCpu[r] / deviceCpu[r]), hi = std::max(hi, mesaCpu[r] / deviceCpu[r]);
      state.counters["cpu_ratio_min"] = lo, state.counters["cpu_ratio_max"] = hi;
    }
    int maxDiff = 0;
    // glReadPixels gives the rows bottom up.
    for (std::size_t y = 0; y < static_cast<std::size_t>(kHeight); ++y)
      for (std::size_t x = 0; x < static_cast<std::size_t>(kWidth); ++x) {
        const std::uint32_t a = ours[y * kWidth + x], b = theirs[(kHeight - 1 - y) * kWidth + x];
        for (int sh = 0; sh < 24; sh += 8)
          maxDiff = std::max(maxDiff, std::abs(static_cast<int>((a >> sh) & 255) - static_cast<int>((b >> sh) & 255)));
      }
    state.counters["maxdiff"] = maxDiff;
  }
}

// Issue figures beside the quads: memcpy of the bytes a full-screen opaque
// copy moves, and present of a frame to the headless window.
void BM_Memcpy_FullScreen32(benchmark::State& state) {
  std::vector<std::uint32_t> a(kWidth * kHeight, 0x12345678u), b(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Memcpy_FullScreen32)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A 640 x 480 texture drawn one texel to one pixel, opaque: the copy the 2D
// paths make most.
void BM_D3D9_OpaqueCopyFullScreen(benchmark::State& state) {
  D3DScene scene(true);
  IDirect3DTexture9* big = nullptr;
  scene.device->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &big, nullptr);
  D3DLOCKED_RECT lr;
  big->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
          static_cast<std::uint32_t>(x * 7 + y * 13);
  big->UnlockRect(0);
  scene.device->SetTexture(0, big);
  scene.device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  scene.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  scene.device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  const std::uint32_t c = 0xffffffff;
  Vertex v[6] = {{-0.5f, -0.5f, 0, 1, c, 0, 0}, {kWidth - 0.5f, -0.5f, 0, 1, c, 1, 0},
                 {-0.5f, kHeight - 0.5f, 0, 1, c, 0, 1}, {kWidth - 0.5f, kHeight - 0.5f, 0, 1, c, 1, 1},
                 {-0.5f, kHeight - 0.5f, 0, 1, c, 0, 1}, {kWidth - 0.5f, -0.5f, 0, 1, c, 1, 0}};
  for (auto _ : state) {
    scene.device->BeginScene();
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(Vertex));
    scene.device->EndScene();
  }
  scene.device->SetTexture(0, scene.texture);
  big->Release();
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_D3D9_OpaqueCopyFullScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A 640 x 480 picture kept stretched in a 1024 x 512 texture (as Orvi keeps
// its pictures) drawn over the whole screen: 1.6 texels a pixel along a row,
// a texture row a screen row, point-sampled, blended by source alpha under
// the alpha test GREATER 0 (Orvi's states); `linear` filters it.
void ScaledPicture(benchmark::State& state, bool linear) {
  D3DScene scene(false);
  constexpr int kTexW = 1024, kTexH = 512;
  IDirect3DTexture9* big = nullptr;
  scene.device->CreateTexture(kTexW, kTexH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &big, nullptr);
  D3DLOCKED_RECT lr;
  big->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < kTexH; ++y)
    for (int x = 0; x < kTexW; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
          0xff000000u | static_cast<std::uint32_t>(x * 7 + y * 13);
  big->UnlockRect(0);
  scene.device->SetTexture(0, big);
  scene.device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  scene.device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  scene.device->SetRenderState(D3DRS_ALPHAREF, 0);
  DWORD filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  scene.device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  scene.device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  const std::uint32_t c = 0xffffffff;
  const float e = linear ? 0.5f / kTexW : 0.0f, f = linear ? 0.5f / kTexH : 0.0f;
  Vertex v[4] = {{-0.5f, -0.5f, 0, 1, c, e, f}, {kWidth - 0.5f, -0.5f, 0, 1, c, 1 - e, f},
                 {kWidth - 0.5f, kHeight - 0.5f, 0, 1, c, 1 - e, 1 - f}, {-0.5f, kHeight - 0.5f, 0, 1, c, e, 1 - f}};
  for (auto _ : state) {
    scene.device->BeginScene();
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(Vertex));
    scene.device->EndScene();
  }
  scene.device->SetTexture(0, scene.texture);
  big->Release();
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
void BM_D3D9_ScaledPictureFullScreen(benchmark::State& s) { ScaledPicture(s, false); }
void BM_D3D9_ScaledPictureFullScreenLinear(benchmark::State& s) { ScaledPicture(s, true); }
BENCHMARK(BM_D3D9_ScaledPictureFullScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_D3D9_ScaledPictureFullScreenLinear)->UseRealTime()->Unit(benchmark::kMicrosecond);

#if defined(HAVE_PIXMAN)
// The bilinear form's anchor, as pixman's own scaling benchmark measures a
// bilinear scale: the same 1024 x 512 picture (opaque, so pre-multiplied
// as it stands) scaled by 1.6 x 1.0667 onto the 640 x 480 target, OVER
// through a scale transform with the bilinear filter.
void BM_Pixman_BilinearScaledPictureFullScreen(benchmark::State& state) {
  constexpr int kTexW = 1024, kTexH = 512;
  std::vector<std::uint32_t> src(static_cast<std::size_t>(kTexW) * kTexH);
  for (int y = 0; y < kTexH; ++y)
    for (int x = 0; x < kTexW; ++x)
      src[static_cast<std::size_t>(y) * kTexW + x] = 0xff000000u | static_cast<std::uint32_t>(x * 7 + y * 13);
  std::vector<std::uint32_t> dest(static_cast<std::size_t>(kWidth) * kHeight, 0xff336699u);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kTexW, kTexH, src.data(), kTexW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, dest.data(), kWidth * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kTexW) / kWidth),
                              pixman_double_to_fixed(double(kTexH) / kHeight));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(s, PIXMAN_REPEAT_NORMAL);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(d);
  pixman_image_unref(s);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pixman_BilinearScaledPictureFullScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

// Present of a 640 x 480 frame to a window: the headless backend's, or with
// `sdl` a real window of the SDL backend (under a display such as Xvfb; run
// it alone, as a process keeps the backend it chose first).
void PresentBench(benchmark::State& state, bool sdl) {
  if (sdl && (platform::testing::IsHeadless() || std::getenv("DISPLAY") == nullptr)) {
    state.SkipWithError("the SDL window needs a display and a process of its own (--benchmark_filter=PresentSdl)");
    return;
  }
  if (!sdl) platform::testing::UseHeadless();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "D3D9PresentBench";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "D3D9PresentBench", "bench", WS_POPUP | (sdl ? WS_VISIBLE : 0), 0, 0, kWidth,
                              kHeight, nullptr, nullptr, nullptr, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kWidth, pp.BackBufferHeight = kHeight, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1, pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.Windowed = TRUE, pp.hDeviceWindow = hwnd;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK) {
    state.SkipWithError("no device");
    d3d->Release();
    return;
  }
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff336699, 1.0f, 0);
  // The first present and the window's first events (mapping, exposure) are
  // set-up, not the cost of a present.
  device->Present(nullptr, nullptr, nullptr, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  for (auto _ : state) device->Present(nullptr, nullptr, nullptr, nullptr);
  device->Release();
  d3d->Release();
  DestroyWindow(hwnd);
  UnregisterClassA("D3D9PresentBench", nullptr);
}
void BM_D3D9_PresentHeadless(benchmark::State& state) { PresentBench(state, false); }
void BM_D3D9_PresentSdl(benchmark::State& state) { PresentBench(state, true); }
BENCHMARK(BM_D3D9_PresentHeadless)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_D3D9_PresentSdl)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- one-to-one blends beside pixman ------------------------------------------------
// A picture drawn texel for pixel, blended by its own alpha (A8R8G8B8, the
// source-alpha blend) or by a constant alpha (X8R8G8B8 times a diffuse alpha
// of 0x80): full screen, and 32 x 32 sprites tiling the screen. pixman's
// counterparts are OVER of the same picture pre-multiplied, and OVER of the
// opaque picture through a solid mask of the same alpha.
constexpr std::uint32_t kConstAlpha = 0x80;

// The kernels' sprite shape: opaque inside, clear outside, a ring of random
// alpha between; colours random. Straight (not pre-multiplied) ARGB.
std::vector<std::uint32_t> ShapePixels(int w, int h, bool alpha) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = x * 8 / w - 4 + (x * 8 / w >= 4), dy = y * 8 / h - 4 + (y * 8 / h >= 4);
      const int r = dx * dx + dy * dy;
      const std::uint32_t a = !alpha ? 255u : (r > 16 ? 0u : (r < 9 ? 255u : rng() & 255u));
      px[static_cast<std::size_t>(y) * w + x] = (a << 24) | (rng() & 0xffffffu);
    }
  return px;
}

void D3D9OneToOne(benchmark::State& state, bool constAlpha, bool sprites) {
  D3DScene scene(false);
  const int tw = sprites ? kSprite : kWidth, th = sprites ? kSprite : kHeight;
  IDirect3DTexture9* tex = nullptr;
  scene.device->CreateTexture(tw, th, 1, 0, constAlpha ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex,
                              nullptr);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  std::vector<std::uint32_t> px = ShapePixels(tw, th, !constAlpha);
  for (int y = 0; y < th; ++y)
    std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &px[static_cast<std::size_t>(y) * tw], tw * 4u);
  tex->UnlockRect(0);
  scene.device->SetTexture(0, tex);
  const std::uint32_t c = constAlpha ? (kConstAlpha << 24) | 0xffffffu : 0xffffffffu;
  std::vector<Vertex> v;
  auto quad = [&](float x0, float y0, float x1, float y1) {
    Vertex tl{x0 - 0.5f, y0 - 0.5f, 0, 1, c, 0, 0}, tr{x1 - 0.5f, y0 - 0.5f, 0, 1, c, 1, 0},
        bl{x0 - 0.5f, y1 - 0.5f, 0, 1, c, 0, 1}, br{x1 - 0.5f, y1 - 0.5f, 0, 1, c, 1, 1};
    v.insert(v.end(), {tl, tr, bl, br, bl, tr});
  };
  if (sprites) {
    for (int y = 0; y < kHeight; y += kSprite)
      for (int x = 0; x < kWidth; x += kSprite) quad(float(x), float(y), float(x + kSprite), float(y + kSprite));
  } else {
    quad(0, 0, kWidth, kHeight);
  }
  for (auto _ : state) {
    scene.device->BeginScene();
    scene.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(), sizeof(Vertex));
    scene.device->EndScene();
  }
  scene.device->SetTexture(0, scene.texture);
  tex->Release();
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
void BM_D3D9_OneToOneAlpha_FullScreen(benchmark::State& s) { D3D9OneToOne(s, false, false); }
void BM_D3D9_OneToOneAlpha_Sprites32(benchmark::State& s) { D3D9OneToOne(s, false, true); }
void BM_D3D9_OneToOneConstAlpha_FullScreen(benchmark::State& s) { D3D9OneToOne(s, true, false); }
void BM_D3D9_OneToOneConstAlpha_Sprites32(benchmark::State& s) { D3D9OneToOne(s, true, true); }
BENCHMARK(BM_D3D9_OneToOneAlpha_FullScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_D3D9_OneToOneAlpha_Sprites32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_D3D9_OneToOneConstAlpha_FullScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_D3D9_OneToOneConstAlpha_Sprites32)->UseRealTime()->Unit(benchmark::kMicrosecond);

#if defined(HAVE_PIXMAN)
void PixmanOneToOne(benchmark::State& state, bool constAlpha, bool sprites) {
  const int tw = sprites ? kSprite : kWidth, th = sprites ? kSprite : kHeight;
  std::vector<std::uint32_t> src = ShapePixels(tw, th, !constAlpha);
  for (std::uint32_t& p : src) {
    const std::uint32_t a = p >> 24;
    std::uint32_t out = a << 24;
    for (int sh = 0; sh < 24; sh += 8) out |= (((p >> sh) & 255u) * a / 255u) << sh;
    p = out;
  }
  std::vector<std::uint32_t> dest(static_cast<std::size_t>(kWidth) * kHeight, 0xff336699u);
  pixman_image_t* s = pixman_image_create_bits(constAlpha ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, tw, th, src.data(),
                                               tw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, dest.data(), kWidth * 4);
  const pixman_color_t maskColor{0, 0, 0, static_cast<std::uint16_t>(kConstAlpha * 257)};
  pixman_image_t* mask = constAlpha ? pixman_image_create_solid_fill(&maskColor) : nullptr;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y += th)
      for (int x = 0; x < kWidth; x += tw)
        pixman_image_composite32(PIXMAN_OP_OVER, s, mask, d, 0, 0, 0, 0, x, y, tw, th);
    benchmark::ClobberMemory();
  }
  if (mask) pixman_image_unref(mask);
  pixman_image_unref(d);
  pixman_image_unref(s);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
void BM_Pixman_Over_FullScreen(benchmark::State& s) { PixmanOneToOne(s, false, false); }
void BM_Pixman_Over_Sprites32(benchmark::State& s) { PixmanOneToOne(s, false, true); }
void BM_Pixman_OverConstAlpha_FullScreen(benchmark::State& s) { PixmanOneToOne(s, true, false); }
void BM_Pixman_OverConstAlpha_Sprites32(benchmark::State& s) { PixmanOneToOne(s, true, true); }
BENCHMARK(BM_Pixman_Over_FullScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pixman_Over_Sprites32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pixman_OverConstAlpha_FullScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pixman_OverConstAlpha_Sprites32)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

void RegisterCombos() {
  for (const SpriteCase& c : kSpriteCases)
    benchmark::RegisterBenchmark((std::string("BM_SpritesVsLlvmpipe_") + c.name).c_str(),
                                 [&c](benchmark::State& s) { SpriteScene(s, c); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  for (const Combo& c : kCombos) {
    for (bool full : {false, true}) {
      std::string size = full ? "FullScreen" : "Sprites32";
      benchmark::RegisterBenchmark(("BM_Combo_D3D9_" + size + "_" + c.name).c_str(),
                                   [&c, full](benchmark::State& s) { ComboD3D(s, c, full); })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
#if defined(HAVE_OSMESA)
      benchmark::RegisterBenchmark(("BM_Combo_Llvmpipe1_" + size + "_" + c.name).c_str(),
                                   [&c, full](benchmark::State& s) { ComboMesa(s, c, full); })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
#endif
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterCombos();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

