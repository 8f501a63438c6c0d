// The effect compiler's entry: lexes the text, runs the compiler over it and turns a failure into its error text.
#include "d3dx9/effect_compiler/fx_compiler.h"

#include <cstdio>

#include "d3dx9/effect_compiler/compiler_impl.h"
#include "platform/effect_testing.h"
#include "platform/testing.h"

namespace platform::d3d9::fx {

namespace {
// Being thread_local, this holds the last compile on each thread, so LastCompileWork reports only
// compiles run on the calling thread.
thread_local CompileWork lastWork;
}  // namespace

bool Compile(const char* text, std::size_t length, CompiledEffect& out, std::string& error, CompileWork* work) {
  out = CompiledEffect{};
  error.clear();
  CompileWork spent;
  spent.stepBudget = MaxSteps(length);
  spent.shaderTokenBudget = MaxEffectShaderTokens(length);
  struct Report {
    CompileWork& spent;
    CompileWork* work;
    // The destructor publishes the spending whether the compile returns normally or through the
    // CompileError handler, so failed compiles report their work too.
    ~Report() {
      lastWork = spent;
      if (work) *work = spent;
    }
  } report{spent, work};
  try {
    detail::Compiler c(text, length, out, spent);
    c.Run();
    if (out.techniques.empty()) throw detail::CompileError{"the effect has no technique", 1, 1};
    return true;
  } catch (const detail::CompileError& e) {
    char where[48];
    std::snprintf(where, sizeof where, "(%d,%d): error: ", e.line, e.col);
    error = where + e.what;
    // The output is reset so a failure leaves no partial effect; the text reads like "(3,7):
    // error: unknown name 'foo'".
    out = CompiledEffect{};
    return false;
  }
}

CompileWork LastCompileWork() { return lastWork; }

}  // namespace platform::d3d9::fx

namespace platform::testing {

EffectCompileWork LastEffectCompileWork() {
  const d3d9::fx::CompileWork w = d3d9::fx::LastCompileWork();
  return {w.deepest, w.steps, w.stepBudget, w.tokensLexed, w.shaderTokenBudget, w.shaderTokens, w.parameterValues, w.tokensHeld};
}

}  // namespace platform::testing

namespace platform::testing {

std::uint64_t LastEffectBytesLexed() { return d3d9::fx::LastCompileWork().bytesLexed; }

}  // namespace platform::testing
