// The game callbacks of the test program: each test sets what UserInit,
// UserMain and UserMessageProc do.
#pragma once

#include <functional>

#include "orvi/core/app.h"

namespace orvi_test {

struct TestProgram {
  std::function<bool()> init;
  std::function<void(int, char**)> main;
  std::function<void(unsigned, WPARAM, LPARAM)> message;
};

// The callbacks in force; Reset makes UserInit succeed and the rest do
// nothing.
TestProgram& Program();
void ResetProgram();

}  // namespace orvi_test
