// The engine's device on the headless backend: a real window, Orvi3D
// started and the 2D kinds, textures, fonts and OrviSimple initialised, with
// helpers to read the back buffer and the log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/pending_services.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/simple.h"
#include "orvi/support/temp_dir.h"
#include "platform/cp932.h"
#include "platform/d3dx9.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace orvi_gfx_test {

// Registers the window class on the first call only, then makes a borderless popup of the
// requested size at the origin; SetUp asserts the handle is not null.
inline HWND MakeWindow(int width, int height) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrviGraphicsTest";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "OrviGraphicsTest", "test", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// Each test gets a fresh engine: SetUp builds the device and the 2D kinds on a headless backend,
// and TearDown takes them down again.
class GraphicsTest : public ::testing::Test {
 protected:
  // Screen size of the device; tests may change it before SetUp runs by
  // overriding these in a derived fixture.
  virtual int Width() const { return 64; }
  virtual int Height() const { return 48; }

  // The order matters: app state and the screen size come from Width() and Height() first, so a
  // derived fixture's size reaches the device. The window is stored in the app state before Orvi3D
  // makes its device on it, and the kinds are initialised only once the device exists. Each ASSERT
  // ends SetUp at the first failure.
  void SetUp() override {
    platform::testing::UseHeadless();
    platform::testing::ClearMessageBoxes();
    OrviApp::ResetState();
    OrviApp::SetScreenSize(Width(), Height(), true);
    orvi::pending::Reset();
    Orvi3D::ResetState();
    OrviFileSystem::Initialize();
    window_ = MakeWindow(Width(), Height());
    ASSERT_NE(window_, nullptr);
    OrviApp::State().mainWindow = window_;
    ASSERT_TRUE(Orvi3D::Initialize());
    ASSERT_TRUE(Orvi3D::CreateDevice(window_, true));
    ASSERT_TRUE(OrviTexture::Initialize());
    ASSERT_TRUE(OrviSurface::Initialize());
    ASSERT_TRUE(OrviSimple::Initialize());
    ASSERT_TRUE(OrviFont::Initialize());
    ASSERT_TRUE(OrviPoint2D::Initialize());
    ASSERT_TRUE(OrviLine2D::Initialize());
    ASSERT_TRUE(OrviPrimitive2D::Initialize());
    ASSERT_TRUE(OrviSprite2D::Initialize());
  }

  // Runs roughly in reverse of SetUp: the vertex buffer and the 2D kinds go before textures and
  // surfaces, and those go before Orvi3D. The file system, the window and the log follow, and
  // pending services are reset last.
  void TearDown() override {
    OrviSimple::ReleaseVertexBuffer();
    OrviPoint2D::Finalize();
    OrviLine2D::Finalize();
    OrviFont::Finalize();
    OrviSprite2D::Finalize();
    OrviPrimitive2D::Finalize();
    OrviTexture::Finalize();
    OrviSurface::Finalize();
    Orvi3D::Finalize();
    OrviFileSystem::Finalize();
    if (window_) DestroyWindow(window_);
    OrviLog::Close();
    OrviLog::SetFileName("");
    orvi::pending::Reset();
  }

  IDirect3DDevice9* Device() { return Orvi3D::GetDevice(); }

  // The back buffer as 0x00RRGGBB (X8R8G8B8).
  std::vector<std::uint32_t> Pixels() {
    void* bits = nullptr;
    std::int32_t pitch = 0;
    D3DFORMAT f = D3DFMT_UNKNOWN;
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint32_t> out;
    // A failed lock records a non-fatal failure and gives an empty vector, so a caller's indexing
    // must not assume w * h entries.
    if (!Orvi3D::LockBackBuffer(&bits, &pitch, &f, &w, &h)) {
      ADD_FAILURE() << "back buffer not locked";
      return out;
    }
    EXPECT_EQ(f, D3DFMT_X8R8G8B8);
    out.resize(static_cast<std::size_t>(w) * h);
    // Rows are stepped by the pitch, not by w * 4, because locked rows may be padded. The top byte
    // is masked off so the X8 byte never affects comparisons.
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        out[y * w + x] = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x] &
                         0x00FFFFFFu;
    Orvi3D::UnlockBackBuffer();
    return out;
  }
  // Reads a whole frame on every call and indexes it with Width(), so the back buffer must be
  // Width() wide. At 400 wide, (10, 20) is element 8010.
  std::uint32_t Pixel(int x, int y) { return Pixels()[static_cast<std::size_t>(y) * Width() + x]; }

  // Opens the log in the test's directory; Lines() closes it and returns
  // the body's lines (CP932 texts between line breaks, markup kept).
  void StartLog() {
    OrviLog::SetFileName("gfx.html");
    ASSERT_TRUE(OrviLog::Open("gfx"));
  }
  std::vector<std::string> Lines() {
    OrviLog::Close();
    std::string text = orvi_test::ReadFile(dir_ / "gfx.html");
    std::vector<std::string> lines;
    // With no body tag, no lines are returned; otherwise reading starts on the line after the tag.
    std::size_t body = text.find("<BODY");
    if (body == std::string::npos) return lines;
    std::size_t at = text.find('\n', body) + 1;
    while (at < text.size()) {
      std::size_t end = text.find("<BR>\r\n", at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      // Skips the six-character "<BR>\r\n" separator. Text after the last separator is not
      // returned.
      at = end + 6;
    }
    return lines;
  }
  // Turns UTF-8 test literals into the CP932 bytes the engine's fonts and log compare against.
  static std::string J(const char* utf8) { return platform::Utf8ToCp932(utf8); }

  // Writes a width x height PNG whose pixel (x, y) is pixel(x, y).
  template <typename F>
  void WritePng(const std::string& path, int width, int height, F pixel) {
    // Fills a system-memory A8R8G8B8 surface through the callback, row by row by pitch, then makes
    // the parent folder if the path has one and saves it as PNG.
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(Device()->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch)[x] = pixel(x, y);
    s->UnlockRect();
    if (const std::filesystem::path folder = std::filesystem::path(path).parent_path(); !folder.empty())
      std::filesystem::create_directories(folder);
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), D3D_OK);
    s->Release();
  }

  // Lines() reads gfx.html from this directory.
  orvi_test::TempDir dir_;
  // Stays null until SetUp makes the window; TearDown destroys it only when set.
  HWND window_ = nullptr;
};

}  // namespace orvi_gfx_test
