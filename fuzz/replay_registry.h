// The replay program's table of targets, filled by FUZZ_TARGET.
#pragma once

#include <map>
#include <string>

#include "fuzz/fuzz_target.h"

namespace fuzz {

std::map<std::string, TargetFunction>& Targets();
// The input being replayed, named in failure reports (null in libFuzzer).
extern const char* g_currentInput;

}  // namespace fuzz
