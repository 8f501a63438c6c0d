// LoadLibraryA / GetProcAddress / FreeLibrary / GetModuleHandleA over the
// table of built-in modules, and the test driver's absences.
#include "kernel/modules.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/path_map.h"
#include "platform/testing.h"
#include "platform/win32_kernel.h"

namespace platform::kernel {
namespace {

// One per table entry, at the same position; its address is the HMODULE handed out, so repeated
// loads of one module return equal handles.
struct ModuleState {
  std::size_t index;
  // Loads not yet freed; at zero the handle is unknown to GetProcAddress, FreeLibrary,
  // GetModuleHandleA and ModuleFileName.
  int loadCount;
};

// Shared by all the entry points below; each of them reads or changes its members only while
// holding mutex.
struct Registry {
  std::mutex mutex;
  std::vector<ModuleState> states;  // never resized: handles point into it
  // Keys are NormalizeName forms, so "D3D9.DLL" and "d3d9" mark the same module.
  std::set<std::string> absentModules;
  // Pairs of the module's normalized name and the export name exactly as given, since exports are
  // compared case-sensitively.
  std::set<std::pair<std::string, std::string>> absentExports;
};

char g_programModule;  // its address is the program's own module handle

// "C:\Windows\System32\D3D9.DLL" -> "d3d9".
std::string NormalizeName(std::string_view name) {
  name.remove_prefix(FileNameOffset(name));
  std::string key;
  for (char c : name) key.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  // The extension is dropped before trailing dots are, so "WINMM.DLL." keeps ".dll" and becomes
  // "winmm.dll"; a bare ".dll" is not longer than 4 and stays as it is.
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  while (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

Registry& TheRegistry() {
  // Built once, as the language guarantees for a static local even under concurrent first calls,
  // and never deleted, so handles keep pointing at live states until the process ends.
  static Registry* registry = [] {
    auto* r = new Registry();
    auto modules = BuiltinModules();
    // The first table entry starts with one load, so GetModuleHandleA finds it unless a test makes
    // it absent, and FreeLibrary never brings it to zero.
    for (std::size_t i = 0; i < modules.size(); ++i) r->states.push_back({i, i == 0 ? 1 : 0});
    return r;
  }();
  return *registry;
}

// With the registry locked. -1 when no module has that name.
long IndexOf(Registry&, const std::string& key) {
  // Normalizes each table name on every call; when two names normalize alike, the earlier entry
  // wins.
  auto modules = BuiltinModules();
  for (std::size_t i = 0; i < modules.size(); ++i)
    if (NormalizeName(modules[i].name) == key) return static_cast<long>(i);
  return -1;
}

ModuleState* StateOf(Registry& registry, HMODULE module) {
  for (auto& state : registry.states)
    if (reinterpret_cast<HMODULE>(&state) == module) return &state;
  return nullptr;
}

bool IsAbsent(Registry& registry, std::size_t index) {
  return registry.absentModules.count(NormalizeName(BuiltinModules()[index].name)) != 0;
}

HMODULE HandleOf(ModuleState& state) { return reinterpret_cast<HMODULE>(&state); }

}  // namespace

bool IsModuleAvailable(const char* name) {
  if (!name) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  long index = IndexOf(registry, NormalizeName(name));
  return index >= 0 && !IsAbsent(registry, static_cast<std::size_t>(index));
}

std::string ModuleFileName(HMODULE module) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  ModuleState* state = StateOf(registry, module);
  // A module freed to zero has no name, the same as an unknown handle.
  if (!state || state->loadCount == 0) return {};
  return BuiltinModules()[state->index].name;
}

}  // namespace platform::kernel

using namespace platform::kernel;

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  long index = IndexOf(registry, NormalizeName(fileName));
  if (index < 0 || IsAbsent(registry, static_cast<std::size_t>(index))) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ModuleState& state = registry.states[static_cast<std::size_t>(index)];
  // Each successful load needs its own FreeLibrary before the count reaches zero and the handle
  // stops working.
  ++state.loadCount;
  return HandleOf(state);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  ModuleState* state = StateOf(registry, module);
  if (!state || state->loadCount == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A handle freed to zero comes back as the same address on the next LoadLibraryA.
  if (state->index != 0) --state->loadCount;  // kernel32 stays loaded
  return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  // A null name means the program itself; that handle is never among the states, so FreeLibrary
  // rejects it and GetProcAddress finds nothing in it.
  if (!moduleName) return reinterpret_cast<HMODULE>(&g_programModule);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  long index = IndexOf(registry, NormalizeName(moduleName));
  // Only a module loaded and not yet freed to zero gets a handle; unlike LoadLibraryA, its count
  // is not raised.
  if (index < 0 || IsAbsent(registry, static_cast<std::size_t>(index)) ||
      registry.states[static_cast<std::size_t>(index)].loadCount == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return HandleOf(registry.states[static_cast<std::size_t>(index)]);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  ModuleState* state = StateOf(registry, module);
  if (!state || state->loadCount == 0) {
    // The program handle reports a missing procedure rather than a missing module.
    SetLastError(module == reinterpret_cast<HMODULE>(&g_programModule) ? ERROR_PROC_NOT_FOUND
                                                                        : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Exports are found by name only; an ordinal (a value below 0x10000 in
  // place of the pointer) finds nothing.
  if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000 || IsAbsent(registry, state->index)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const BuiltinModule& builtin = BuiltinModules()[state->index];
  for (std::size_t i = 0; i < builtin.exportCount; ++i) {
    if (std::strcmp(builtin.exports[i].name, procName) != 0) continue;
    // An export a test made absent ends the search, so a later entry with the same name is not
    // tried.
    if (registry.absentExports.count({NormalizeName(builtin.name), procName})) break;
    return builtin.exports[i].proc;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace platform::testing {

void SetModuleAbsent(const char* moduleName, bool absent) {
  if (!moduleName) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (absent)
    registry.absentModules.insert(NormalizeName(moduleName));
  else
    registry.absentModules.erase(NormalizeName(moduleName));
}

void SetExportAbsent(const char* moduleName, const char* exportName, bool absent) {
  if (!moduleName || !exportName) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // The export name is kept exactly as given, matching GetProcAddress's case-sensitive compare.
  std::pair<std::string, std::string> key{NormalizeName(moduleName), exportName};
  if (absent)
    registry.absentExports.insert(std::move(key));
  else
    registry.absentExports.erase(key);
}

// Clears both absence sets; load counts are left as they are.
void ResetAbsences() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.absentModules.clear();
  registry.absentExports.clear();
}

}  // namespace platform::testing
