// One maker per game: each writes its game's pictures under a data folder.
#pragma once

#include <string>

namespace asset_maker {

// Returns false, after saying why on stderr, when a picture cannot be made.
bool MakeMirtelAssets(const std::string& dataDir);

}  // namespace asset_maker
