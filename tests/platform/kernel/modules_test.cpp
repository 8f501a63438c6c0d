/*
 * Tests the layer that loads built-in modules, looks up their exports and counts COM
 * initialisation for each thread. It also tests the hooks that let a test hide a whole module or a
 * single export. The fixture clears every hidden module and export after each test, so absences
 * set in one test do not carry into the next.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/mmsystem.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

class ModulesTest : public ::testing::Test {
 protected:
  // TearDown runs even when an ASSERT ends the test early, so absences are cleared on every path
  // out of the test.
  void TearDown() override { platform::testing::ResetAbsences(); }
};

TEST_F(ModulesTest, LoadsBuiltInModulesByAnyFormOfTheirName) {
  HMODULE winmm = LoadLibraryA("winmm.dll");
  ASSERT_NE(winmm, nullptr);
  // Upper case, a name with no extension and a full system path all give the first handle; each
  // extra load is paired with a FreeLibrary.
  for (const char* name : {"WINMM.DLL", "WinMM", "C:\\Windows\\System32\\winmm.dll"}) {
    HMODULE again = LoadLibraryA(name);
    EXPECT_EQ(again, winmm) << name;
    FreeLibrary(again);
  }
  EXPECT_EQ(GetModuleHandleA("winmm"), winmm);
  auto getTime = reinterpret_cast<DWORD (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(winmm, "timeGetTime")));
  ASSERT_NE(getTime, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(getTime), reinterpret_cast<void*>(&timeGetTime));
  EXPECT_EQ(GetProcAddress(winmm, "timeSetEventNoSuch"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // A small integer passed as the name is looked up as an ordinal, and ordinal 3 finds nothing
  // here.
  EXPECT_EQ(GetProcAddress(winmm, reinterpret_cast<LPCSTR>(std::uintptr_t{3})), nullptr);
  EXPECT_TRUE(FreeLibrary(winmm));

  HMODULE ole = LoadLibraryA("ole32.dll");
  ASSERT_NE(ole, nullptr);
  EXPECT_NE(GetProcAddress(ole, "CoCreateInstance"), nullptr);
  EXPECT_TRUE(FreeLibrary(ole));

  EXPECT_NE(GetModuleHandleA("KERNEL32.DLL"), nullptr);  // always loaded
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  // 0x5000 was not returned by any load in this test, so freeing it or looking up in it fails.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(std::uintptr_t{0x5000})));
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(std::uintptr_t{0x5000}), "timeGetTime"),
            nullptr);
}

TEST_F(ModulesTest, TestsCanMakeAModuleOrOneExportAbsent) {
  HMODULE loaded = LoadLibraryA("winmm.dll");
  ASSERT_NE(loaded, nullptr);

  // Hiding the module as "WINMM" and showing it again as "winmm.dll" proves both spellings name
  // the same module; the handle loaded before the hook also stops resolving exports.
  platform::testing::SetModuleAbsent("WINMM", true);
  EXPECT_EQ(LoadLibraryA("winmm.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleA("winmm.dll"), nullptr);
  EXPECT_EQ(GetProcAddress(loaded, "timeGetTime"), nullptr);
  platform::testing::SetModuleAbsent("winmm.dll", false);
  EXPECT_NE(GetProcAddress(loaded, "timeGetTime"), nullptr);

  // Only the named export is hidden: it fails with ERROR_PROC_NOT_FOUND while timeBeginPeriod,
  // from the same module, still resolves.
  platform::testing::SetExportAbsent("winmm.dll", "timeGetDevCaps", true);
  EXPECT_EQ(GetProcAddress(loaded, "timeGetDevCaps"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(GetProcAddress(loaded, "timeBeginPeriod"), nullptr);

  platform::testing::ResetAbsences();
  EXPECT_NE(GetProcAddress(loaded, "timeGetDevCaps"), nullptr);
  FreeLibrary(loaded);
}

TEST(Com, InitialisationIsCountedPerThread) {
  std::thread([] {
    const CLSID unknown = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The out pointer starts non-null, so the check below proves that a failed call writes nullptr
    // to it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, unknown, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // The second initialisation on the same thread returns S_FALSE, and asking for another
    // apartment mode is refused.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, unknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, unknown, nullptr),
              E_POINTER);
    // A nested thread has its own count, so it can start multithreaded.
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
    CoUninitialize();
    // Two CoUninitialize calls balance the two successful initialisations, and only then is a new
    // mode accepted.
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // fresh again
    CoUninitialize();

    void* memory = CoTaskMemAlloc(32);
    EXPECT_NE(memory, nullptr);
    CoTaskMemFree(memory);
  }).join();
}

}  // namespace
