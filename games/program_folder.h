// Every game runs in the folder that holds its program, as it would when
// started from its icon: its data is found there and what it writes (its
// log, its ranking) goes there, whatever folder it was started from. A
// data file it cannot load is named to the player on stderr.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace games {

// Makes the program's own folder the current one; false (and a line on
// stderr) when the folder cannot be found or entered.
inline bool EnterProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        std::perror("cannot find the program's folder");
        return false;
    }
    std::string folder(path, static_cast<std::size_t>(n));
    const std::size_t slash = folder.rfind('/');
    folder.resize(slash == 0 ? 1 : slash);
    if (slash == std::string::npos || ::chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "cannot enter the program's folder %s\n", folder.c_str());
        return false;
    }
    return true;
}

// One line on stderr naming a data file the game could not load, with the
// folder it was looked for in ("mirtel: cannot load graph/moji.png (in
// /home/me/mirtel)"); the engine's path separators are shown as slashes.
inline void SayCannotLoad(const char* path) {
    std::string shown = path ? path : "";
    for (char& c : shown)
        if (c == '\\') c = '/';
    char folder[4096];
    if (!::getcwd(folder, sizeof folder)) folder[0] = 0;
    std::fprintf(stderr, "%s: cannot load %s (in %s)\n", program_invocation_short_name, shown.c_str(), folder);
}

}  // namespace games
