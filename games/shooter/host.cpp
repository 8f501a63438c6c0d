// The host the game's code talks to.
#include "host.h"

#include <cstdio>
#include <cstdlib>

namespace shooter {

namespace {
Host* g_host = nullptr;
}  // namespace

void SetHost(Host* host) { g_host = host; }

Host& GetHost() {
    if (!g_host) {
        std::fputs("shooter: no host set\n", stderr);
        std::abort();
    }
    return *g_host;
}

}  // namespace shooter
