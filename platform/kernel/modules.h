// The built-in stand-in modules that LoadLibraryA and GetProcAddress find by
// name. The list itself is kernel/module_table.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/win32_types.h"

namespace platform::kernel {

struct ModuleExport {
  const char* name;
  FARPROC proc;
};

struct BuiltinModule {
  const char* name;  // "winmm.dll"
  const ModuleExport* exports;
  std::size_t exportCount;
};

// Every module the layer offers, in table order.
std::span<const BuiltinModule> BuiltinModules();

// True when the module of that name exists and a test has not made it absent
// (any form LoadLibraryA takes: case, ".dll" and directories do not matter).
bool IsModuleAvailable(const char* name);

// The module's own name ("winmm.dll") for a handle LoadLibraryA gave, or ""
// for none.
std::string ModuleFileName(HMODULE module);

}  // namespace platform::kernel

// Turns a function into a table entry. Going through void(*)() keeps the
// cast from one function type to another free of warnings.
#define PLATFORM_EXPORT(function) \
  ::platform::kernel::ModuleExport { \
    #function, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&function)) \
  }
