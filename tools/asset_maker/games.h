// One maker per game: each writes its game's pictures (and sounds) under a
// data folder.
#pragma once

#include <string>

namespace asset_maker {

// Returns false, after saying why on stderr, when a picture cannot be made.
bool MakeMirtelAssets(const std::string& dataDir);
bool MakePokonaAssets(const std::string& dataDir);

// The shooting game: pictures under Graph, sounds and music under Sound.
bool MakeShooterPictures(const std::string& dataDir);
bool MakeShooterSounds(const std::string& dataDir);
bool MakeShooterAssets(const std::string& dataDir);

}  // namespace asset_maker
