// The adapter survey on a scripted adapter: mode de-duplication, the
// full-screen modes and the adapter format of the format checks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics_fixture.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/texture.h"

namespace {

using orvi_gfx_test::GraphicsTest;

// An adapter with scripted modes that records its format checks.
struct FakeAdapter : IDirect3D9 {
  // The modes served by EnumAdapterModes, filtered by format.
  std::vector<D3DDISPLAYMODE> modes;
  D3DDISPLAYMODE desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
  // The adapter format passed to each CheckDeviceFormat call, in call order.
  std::vector<D3DFORMAT> checkedAgainst;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Counts are fixed at 1, so the stack-held fake is never deleted through Release.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT RegisterSoftwareDevice(void*) override { return E_FAIL; }
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9*) override { return E_FAIL; }
  // Returns the modes of one format in list order, so the count and enumeration indices agree.
  std::vector<D3DDISPLAYMODE> Of(D3DFORMAT f) {
    std::vector<D3DDISPLAYMODE> out;
    for (const D3DDISPLAYMODE& m : modes)
      if (m.Format == f) out.push_back(m);
    return out;
  }
  UINT GetAdapterModeCount(UINT, D3DFORMAT f) override { return static_cast<UINT>(Of(f).size()); }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT f, UINT i, D3DDISPLAYMODE* out) override {
    std::vector<D3DDISPLAYMODE> m = Of(f);
    if (i >= m.size()) return D3DERR_INVALIDCALL;
    *out = m[i];
    return D3D_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* m) override {
    *m = desktop;
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override { return E_FAIL; }
  HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT adapter, DWORD usage, D3DRESOURCETYPE,
                            D3DFORMAT check) override {
    checkedAgainst.push_back(adapter);
    // Depth-stencil checks accept only D24S8 and all other checks only A4R4G4B4, which yields one
    // depth format and one texture format.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return check == D3DFMT_D24S8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    return check == D3DFMT_A4R4G4B4 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*) override {
    return E_FAIL;
  }
  HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override { return E_FAIL; }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return E_FAIL; }
  HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9*) override { return E_FAIL; }
  HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override {
    return E_FAIL;
  }
};

class OrviAdapterSurveyTest : public GraphicsTest {
 protected:
  // The screen size that full-screen modes must match.
  int Width() const override { return 640; }
  int Height() const override { return 480; }

  // Surveys the fake adapter and gives the real one back afterwards.
  std::vector<std::string> Survey(FakeAdapter& fake) {
    IDirect3D9* real = Orvi3D::State().direct3d;
    Orvi3D::State().direct3d = &fake;
    StartLog();
    EXPECT_TRUE(Orvi3D::LogAdapterInfo());
    std::vector<std::string> lines = Lines();
    Orvi3D::State().direct3d = real;
    return lines;
  }
};

TEST_F(OrviAdapterSurveyTest, DuplicateModesKeepTheHighestRefreshRate) {
  FakeAdapter fake;
  fake.desktop = {1024, 768, 60, D3DFMT_R5G6B5};  // not the 32-bit mode's format
  // The three 640×480 X8R8G8B8 modes collapse into one. Together with 800×600 and the two 16-bit
  // modes, that leaves 4.
  fake.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {640, 480, 75, D3DFMT_X8R8G8B8}, {640, 480, 70, D3DFMT_X8R8G8B8},
                {800, 600, 60, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_X1R5G5B5}, {640, 480, 60, D3DFMT_R5G6B5}};
  std::vector<std::string> lines = Survey(fake);
  const Orvi3DState& s = Orvi3D::State();
  ASSERT_EQ(s.modeCount, 4);
  EXPECT_EQ(s.modes[0].refreshRate, 75u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), J("　　　[ 640 x 480 ] [ 60Hz ]")), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), J("　　　[ 640 x 480 ] [ 75Hz ]")), 0);
  // R5G6B5 comes after X1R5G5B5 in the list and wins.
  EXPECT_EQ(s.fullScreen16.format, static_cast<std::uint32_t>(D3DFMT_R5G6B5));
  EXPECT_EQ(s.fullScreen32.format, static_cast<std::uint32_t>(D3DFMT_X8R8G8B8));
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("　　　16BitColor [ R5G6B5 ]")), lines.end());
  // The format checks run against the 32-bit mode's format.
  ASSERT_FALSE(fake.checkedAgainst.empty());
  for (D3DFORMAT f : fake.checkedAgainst) EXPECT_EQ(f, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.textureFormatCount, 1);
  EXPECT_EQ(s.depthFormatCount, 1);
  // The texture format and depth format the fake accepted are the ones chosen.
  EXPECT_EQ(Orvi3D::ChooseFormat(14, D3DFMT_UNKNOWN), D3DFMT_A4R4G4B4);
  EXPECT_EQ(Orvi3D::ChooseFormat(3, D3DFMT_UNKNOWN), D3DFMT_D24S8);
}

TEST_F(OrviAdapterSurveyTest, NoModeOfTheScreenSize) {
  FakeAdapter fake;
  // No mode is 640×480, the screen size, so neither full-screen format is found.
  fake.desktop = {1280, 1024, 60, D3DFMT_R5G6B5};
  fake.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_R5G6B5}};
  std::vector<std::string> lines = Survey(fake);
  EXPECT_EQ(Orvi3D::State().fullScreen16.format, static_cast<std::uint32_t>(D3DFMT_UNKNOWN));
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("　　　16BitColor [ UNKNOWN ]")), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("　　　32BitColor [ UNKNOWN ]")), lines.end());
  // Without a 32-bit mode of the screen size the desktop's format serves.
  for (D3DFORMAT f : fake.checkedAgainst) EXPECT_EQ(f, D3DFMT_R5G6B5);
  // Full screen then takes the desktop's format too.
  EXPECT_EQ(Orvi3D::BuildPresentParameters(window_, false).BackBufferFormat, D3DFMT_R5G6B5);
}

TEST_F(OrviAdapterSurveyTest, ManagerDeviceReferencesAndSystemCopies) {
  IDirect3DDevice9* d = nullptr;
  CResourceManager* m = OrviTexture::GetManager();
  // AddRef returns the new count, so before is the count held before this test took any reference.
  ULONG before = Device()->AddRef() - 1;
  Device()->Release();
  ASSERT_TRUE(m->GetDevice(&d));
  EXPECT_EQ(d, Device());
  // GetDevice added one reference and this AddRef added the other.
  EXPECT_EQ(Device()->AddRef(), before + 2);
  Device()->Release();
  d->Release();
  EXPECT_EQ(m->GetFocusWindow(), window_);
  // A managed texture's system copy is its main texture.
  CTexture* t = OrviTexture::Create(8, 8, 12);
  IDirect3DTexture9* main = nullptr;
  IDirect3DTexture9* system = nullptr;
  t->GetTexture(&main);
  t->GetSystemTexture(&system);
  EXPECT_NE(main, nullptr);
  // Both getters hand out a reference to the same texture, so each is released.
  EXPECT_EQ(system, main);
  main->Release();
  system->Release();
  OrviTexture::Release(t);
}

TEST_F(OrviAdapterSurveyTest, FullScreenAndBackByForcedResets) {
  auto backBufferFormat = [&] {
    D3DSURFACE_DESC desc{};
    Orvi3D::State().backBuffer->GetDesc(&desc);
    return desc.Format;
  };
  // The fixture's display offers a 16-bit R5G6B5 full-screen mode.
  ASSERT_EQ(Orvi3D::State().fullScreen16.format, static_cast<std::uint32_t>(D3DFMT_R5G6B5));
  OrviApp::State().windowed = false;
  Orvi3D::ResetDevice(true);
  // No message box means the forced reset did not fail.
  EXPECT_TRUE(platform::testing::MessageBoxes().empty());
  // Full screen takes the 16-bit mode's format.
  EXPECT_EQ(backBufferFormat(), D3DFMT_R5G6B5);
  OrviApp::State().windowed = true;
  Orvi3D::ResetDevice(true);
  EXPECT_TRUE(platform::testing::MessageBoxes().empty());
  // Windowed, the back buffer takes the desktop format.
  EXPECT_EQ(backBufferFormat(), Orvi3D::State().desktopMode.Format);
  // A display without a 16-bit mode of the screen size: the desktop's
  // format, and still no failed reset.
  Orvi3D::State().fullScreen16 = {};
  // The parameters are rebuilt after the 16-bit mode is cleared, since the full-screen reset uses
  // the stored fullScreenParams.
  Orvi3D::State().fullScreenParams = Orvi3D::BuildPresentParameters(window_, false);
  OrviApp::State().windowed = false;
  Orvi3D::ResetDevice(true);
  EXPECT_TRUE(platform::testing::MessageBoxes().empty());
  EXPECT_EQ(backBufferFormat(), Orvi3D::State().desktopMode.Format);
  OrviApp::State().windowed = true;
  // Back to windowed, so the fixture tears down in its usual mode.
  Orvi3D::ResetDevice(true);
}

}  // namespace
