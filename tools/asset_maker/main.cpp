// asset_maker GAME DATA_DIR: writes the pictures of one game into DATA_DIR.
#include <cstdio>
#include <cstring>

#include "canvas.h"
#include "games.h"

namespace {

// This pairs a game name given on the command line with the function that makes that game's
// assets.
struct GameMaker {
    const char* name;
    bool (*make)(const std::string& dataDir);
};

constexpr GameMaker kMakers[] = {
    {"mirtel", asset_maker::MakeMirtelAssets},
    {"pokona", asset_maker::MakePokonaAssets},
    {"shooter", asset_maker::MakeShooterAssets},
};

}  // namespace

int main(int argc, char** argv) {
    // Exactly two arguments are needed. An unknown game name falls through to the usage text and
    // exit status 2.
    if (argc == 3) {
        for (const GameMaker& maker : kMakers)
            if (std::strcmp(argv[1], maker.name) == 0) {
                const bool made = maker.make(argv[2]);
                // Fontconfig's state is freed whether the maker succeeded or not; status 1 reports
                // a failed maker.
                asset_maker::EndFontLookup();
                return made ? 0 : 1;
            }
    }
    std::fprintf(stderr, "usage: asset_maker GAME DATA_DIR (games:");
    for (const GameMaker& maker : kMakers) std::fprintf(stderr, " %s", maker.name);
    std::fprintf(stderr, ")\n");
    return 2;
}
