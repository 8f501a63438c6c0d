// COM initialisation per thread, CoCreateInstance over the class table, and
// the task allocator.
#include <cstdlib>

#include "kernel/com_classes.h"
#include "kernel/modules.h"
#include "platform/win32_kernel.h"

namespace {

thread_local int t_initCount = 0;
thread_local DWORD t_model = 0;  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED

}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID /*reserved*/, DWORD coInit) {
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (t_initCount > 0) {
    if (model != t_model) return RPC_E_CHANGED_MODE;
    ++t_initCount;
    return S_FALSE;
  }
  t_model = model;
  t_initCount = 1;
  return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD /*clsContext*/,
                                REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  for (const auto& entry : platform::kernel::ComClasses()) {
    if (!(entry.clsid == clsid)) continue;
    if (entry.module && !platform::kernel::IsModuleAvailable(entry.module)) break;
    HRESULT result = entry.create(iid, object);
    if (FAILED(result)) *object = nullptr;
    return result;
  }
  return REGDB_E_CLASSNOTREG;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

void WINAPI CoTaskMemFree(LPVOID memory) { std::free(memory); }

// Stand-in classes live in the program itself: there is nothing to unload.
void WINAPI CoFreeUnusedLibraries() {}
