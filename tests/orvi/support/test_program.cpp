/*
 * Holds one shared TestProgram and routes the three game entry points through it: an unset init
 * counts as success, unset main and message do nothing, and UserMessageProc always returns true.
 */
#include "orvi/support/test_program.h"

namespace orvi_test {

TestProgram& Program() {
  static TestProgram program;
  return program;
}

void ResetProgram() { Program() = TestProgram{}; }

}  // namespace orvi_test

bool UserInit() {
  auto& p = orvi_test::Program();
  return p.init ? p.init() : true;
}

void UserMain(int argc, char** argv) {
  auto& p = orvi_test::Program();
  if (p.main) p.main(argc, argv);
}

bool UserMessageProc(unsigned message, WPARAM wParam, LPARAM lParam) {
  auto& p = orvi_test::Program();
  if (p.message) p.message(message, wParam, lParam);
  return true;
}
