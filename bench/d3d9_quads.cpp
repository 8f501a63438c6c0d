// The software Direct3D 9 device filling a 640 x 480 target with
// point-sampled, alpha-blended textured quads (pre-transformed, as the 2D
// paths draw them): 32 x 32 sprites tiling the screen, and full-screen quads.
// Where OSMesa is installed the same quads with the same states are drawn by
// Mesa's llvmpipe, once with one rasteriser thread and once with its default,
// each in a child process so that the thread setting takes effect.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/d3d9.h"
#include "platform/testing.h"

#if defined(HAVE_OSMESA)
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

// The same sprites through the generic span (every state, one pixel at a time).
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

#if defined(HAVE_OSMESA)
// Draws `frames` frames in a fresh process and returns seconds per frame.
double MesaSecondsPerFrame(bool fullScreen, const char* threads, int frames) {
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
      OSMesaPixelStore(OSMESA_Y_UP, 0);
      glViewport(0, 0, kWidth, kHeight);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      glOrtho(0, kWidth, kHeight, 0, -1, 1);
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      std::vector<std::uint32_t> px = SpritePixels();
      GLuint tex;
      glGenTextures(1, &tex);
      glBindTexture(GL_TEXTURE_2D, tex);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSprite, kSprite, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      GLint wrap = fullScreen ? GL_REPEAT : GL_CLAMP_TO_EDGE;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
      glEnable(GL_TEXTURE_2D);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_CULL_FACE);
      std::vector<Vertex> v = Quads(fullScreen);
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_COLOR_ARRAY);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].x);
      glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), &v[0].color);
      glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].u);
      auto frame = [&] {
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size()));
        glFinish();
      };
      for (int i = 0; i < 3; ++i) frame();  // shader compilation and warm-up
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < frames; ++i) frame();
      auto t1 = std::chrono::steady_clock::now();
      result = std::chrono::duration<double>(t1 - t0).count() / frames;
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

}  // namespace

BENCHMARK_MAIN();
