// "d3d9.dll" and DirectDraw 7 as the engines reach them: by name and
// through the COM class table; the test driver can take them away.
#include <gtest/gtest.h>

#include "platform/d3d9.h"
#include "platform/kernel/clock.h"
#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/win32_kernel.h"

namespace {

// The test driver can hide a single export or the whole module, and these absences stay in force
// until ResetAbsences clears them.
TEST(D3D9Module, ExportsBothEntryPointsAndTheExOneCanBeRemoved) {
  HMODULE m = LoadLibraryA("d3d9.dll");
  ASSERT_NE(m, nullptr);
  // GetProcAddress returns a generic function pointer, so it is cast through a plain function type
  // before becoming the typed creator.
  auto create = reinterpret_cast<PFN_Direct3DCreate9>(reinterpret_cast<void (*)()>(GetProcAddress(m, "Direct3DCreate9")));
  auto createEx = reinterpret_cast<PFN_Direct3DCreate9Ex>(reinterpret_cast<void (*)()>(GetProcAddress(m, "Direct3DCreate9Ex")));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(createEx, nullptr);
  IDirect3D9Ex* ex = nullptr;
  ASSERT_EQ(createEx(D3D_SDK_VERSION, &ex), D3D_OK);
  ex->Release();
  IDirect3D9* d3d = create(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  d3d->Release();

  // Hiding an export applies to a module that is already loaded: only the Ex lookup turns null,
  // while Direct3DCreate9 still resolves.
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  EXPECT_EQ(GetProcAddress(m, "Direct3DCreate9Ex"), nullptr);
  EXPECT_NE(GetProcAddress(m, "Direct3DCreate9"), nullptr);
  platform::testing::ResetAbsences();
  FreeLibrary(m);

  // With the module marked absent, loading by name fails outright; resetting afterwards lets later
  // tests in the same process load it again.
  platform::testing::SetModuleAbsent("d3d9.dll", true);
  EXPECT_EQ(LoadLibraryA("d3d9.dll"), nullptr);
  platform::testing::ResetAbsences();
}

TEST(DirectDraw7, WaitsForTheNextSixtiethOfASecond) {
  // On the virtual clock, time moves only through AdvanceVirtualUs and the waits themselves, so
  // each measured gap is exact.
  platform::clock::UseVirtual();
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, reinterpret_cast<void**>(&dd)),
            S_OK);
  EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DDERR_NOTINITIALIZED);
  ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  // This first wait lines the clock up on a boundary, so each loop pass below starts exactly on
  // one.
  ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  // Each later wait ends on the next 1/60 s boundary of the platform clock.
  for (int i = 0; i < 3; ++i) {
    // Worked number: a boundary is 1e6/60 ≈ 16666.67 us apart, so after 1000 us the wait should
    // last about 15666.67 us, within 2 us for whole-microsecond rounding.
    platform::clock::AdvanceVirtualUs(1000);
    std::uint64_t a = platform::clock::NowUs();
    dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    std::uint64_t b = platform::clock::NowUs();
    EXPECT_NEAR(static_cast<double>(b - a), 1e6 / 60 - 1000, 2.0);
    // The test passes only when b lies less than 1 us past a multiple of 1e6/60; for example b =
    // 16667 gives 1000020 % 1000000 = 20.
    EXPECT_LT((b * 60) % 1000000, 60u) << "ends on a boundary";
  }
  dd->Release();

  // Once ddraw.dll is marked absent, the COM class lookup for DirectDraw7 fails as if the class
  // were never registered.
  platform::testing::SetModuleAbsent("ddraw.dll", true);
  EXPECT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, reinterpret_cast<void**>(&dd)),
            REGDB_E_CLASSNOTREG);
  platform::testing::ResetAbsences();
  CoUninitialize();
}

}  // namespace
