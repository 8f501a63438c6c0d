// The stand-in COM classes CoCreateInstance can make. The list itself is
// kernel/com_class_table.cpp.
#pragma once

#include <span>

#include "platform/win32_types.h"

namespace platform::kernel {

struct ComClass {
  const char* name;    // for reading the table
  CLSID clsid;
  const char* module;  // the module that serves it ("dinput8.dll"); when a
                       // test makes that module absent the class is gone too
  // Makes a new object and returns the interface `iid` of it in *object
  // (with one reference), or an error HRESULT and null.
  HRESULT (*create)(REFIID iid, void** object);
};

std::span<const ComClass> ComClasses();

}  // namespace platform::kernel
