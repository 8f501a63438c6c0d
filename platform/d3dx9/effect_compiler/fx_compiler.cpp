// The effect compiler's entry: lexes the text, runs the compiler over it and turns a failure into its error text.
#include "d3dx9/effect_compiler/fx_compiler.h"

#include <cstdio>

#include "d3dx9/effect_compiler/compiler_impl.h"

namespace platform::d3d9::fx {

bool Compile(const char* text, std::size_t length, CompiledEffect& out, std::string& error) {
  out = CompiledEffect{};
  error.clear();
  try {
    detail::Compiler c(detail::Lex(text, length), out);
    c.Run();
    if (out.techniques.empty()) throw detail::CompileError{"the effect has no technique", 1, 1};
    return true;
  } catch (const detail::CompileError& e) {
    char where[48];
    std::snprintf(where, sizeof where, "(%d,%d): error: ", e.line, e.col);
    error = where + e.what;
    out = CompiledEffect{};
    return false;
  }
}

}  // namespace platform::d3d9::fx
