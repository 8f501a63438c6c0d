// Every test program keeps its named locks (the single-instance window
// classes, named mutexes) in a runtime directory of its own, so programs run
// side by side by ctest never take each other for a second instance. A child
// started by a test inherits its parent's directory and shares its locks.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr char kPrefix[] = "/tmp/games-test-runtime-";

struct PrivateRuntimeDirectory {
  std::string made;
  pid_t maker = 0;
  PrivateRuntimeDirectory() {
    const char* inherited = std::getenv("XDG_RUNTIME_DIR");
    if (inherited != nullptr && std::strncmp(inherited, kPrefix, sizeof(kPrefix) - 1) == 0) return;
    std::string tmpl = std::string(kPrefix) + "XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    made = tmpl;
    maker = getpid();
    setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
  }
  // Only by the process that made it: a forked child that ends through
  // exit() leaves its parent's directory alone.
  ~PrivateRuntimeDirectory() {
    if (made.empty() || getpid() != maker) return;
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  }
};

PrivateRuntimeDirectory g_privateRuntimeDirectory;

}  // namespace
