// Where the launchers that run Windows games on Linux keep their Wine
// prefixes, read from a home directory and the launchers' own files.
#pragma once

#include <string>
#include <vector>

namespace launchers {

// Every Wine prefix (a folder holding user.reg) found under `home`, by its
// real path, each once, in this order: ~/.wine; Steam's Proton prefixes
// (steamapps/compatdata/<id>/pfx in every library of every Steam root);
// the prefixes Lutris's game files name and the prefixes in ~/Games;
// Bottles' bottles; the prefixes Heroic's game settings name and those in
// ~/Games/Heroic/Prefixes. Folders that cannot be read, launcher's files
// that are not well formed, not regular files, larger than
// kLauncherFileLimit or nested deeper than 64 levels, and paths in them that
// are not absolute are passed over; a `home` that is not absolute has none.
std::vector<std::string> FindPrefixes(const std::string& home);

}  // namespace launchers
