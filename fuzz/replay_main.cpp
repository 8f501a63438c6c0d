// fuzz_replay TARGET PATH...: runs every file under each PATH (a file or a
// folder, searched recursively; a missing folder counts as empty) through
// the target, in name order, as libFuzzer would run one input. A fault
// aborts the program with the input named; the end is one summary line.
//   fuzz_replay --list   prints the targets.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay_registry.h"

#if defined(__SANITIZE_ADDRESS__)
#include <unistd.h>
// The sanitizer runtime's allocation hooks (libFuzzer's malloc limit uses them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc)(const volatile void*, std::size_t),
                                                          void (*free)(const volatile void*));
#endif

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// As scripts/fuzz runs libFuzzer: one allocation above this is a fault (a
// size taken from the data that the data cannot back).
constexpr std::size_t kMallocLimit = std::size_t{512} << 20;

void CheckAllocation(const volatile void*, std::size_t size) {
  if (size <= kMallocLimit) return;
  static const char text[] = "fuzz target fault: an allocation above 512 MB\n";
  if (write(2, text, sizeof text - 1) < 0) {
  }
  abort();
}
// The runtime installs a pair only.
void IgnoreFree(const volatile void*) {}
#endif

}  // namespace

namespace fuzz {

std::map<std::string, TargetFunction>& Targets() {
  static std::map<std::string, TargetFunction> targets;
  return targets;
}

Registration::Registration(const char* name, TargetFunction function) { Targets()[name] = function; }

}  // namespace fuzz

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_install_malloc_and_free_hooks(CheckAllocation, IgnoreFree);
#endif
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& [name, function] : fuzz::Targets()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay TARGET PATH... | --list\n");
    return 2;
  }
  auto found = fuzz::Targets().find(argv[1]);
  if (found == fuzz::Targets().end()) {
    std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    // Absolute: a target may change the current folder.
    const fs::path path = fs::absolute(argv[i]);
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
      inputs.push_back(path);
    } else if (fs::is_directory(path, error)) {
      for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
          inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
      return 1;
    }
    const std::string name = path.string();
    fuzz::g_currentInput = name.c_str();
    // libFuzzer hands a target its own copy, exactly as long as the input.
    std::vector<std::uint8_t> copy(bytes);
    found->second(copy.empty() ? nullptr : copy.data(), copy.size());
  }
  fuzz::g_currentInput = nullptr;
  std::printf("%s: %zu inputs replayed\n", argv[1], inputs.size());
  return inputs.empty() ? 1 : 0;
}
