// Where the launchers that run Windows games on Linux keep their Wine
// prefixes, read from a home directory and the launchers' own files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launchers {

enum class Launcher {
  kWine,  // ~/.wine, Wine's own default
  kSteam,
  kLutris,
  kBottles,
  kHeroic,
  kPlayOnLinux,
  kCrossOver,
};

// The launcher's name as its players know it ("Steam", "Lutris", ...).
std::string_view LauncherName(Launcher launcher);

// A prefix, the launcher that keeps it and where that launcher records the
// game it runs: read only by GameName, so that a search through hundreds
// of prefixes reads no more than their registries.
struct FoundPrefix {
  std::string path;  // the prefix's real path
  Launcher launcher = Launcher::kWine;
  std::string gameRecord;  // the launcher's file (or folder) for the game
  std::string gameKey;     // the game's id in that record, where it has one
};

// Every Wine prefix (a folder holding user.reg) found under `home`, by its
// real path, each once (under the first launcher that names it), in this
// order: ~/.wine; Steam's Proton prefixes (steamapps/compatdata/<id>/pfx in
// every library of every Steam root); the prefixes Lutris's game files name
// (native and Flatpak) and the prefixes in ~/Games; Bottles' bottles, in
// its own folders (native and Flatpak) and in the custom folder its
// data.yml names; the prefixes Heroic's game settings name, its default
// prefix and those in its default prefix folder (config.json), and those in
// ~/Games/Heroic/Prefixes; PlayOnLinux's virtual drives; CrossOver's
// bottles. Folders that cannot be read, launcher's files that are not well
// formed, not regular files, larger than kLauncherFileLimit, larger than
// what is left of the search's kSearchReadLimit, nested deeper than 64
// levels or holding more pieces worth keeping than launcher_readers.hpp
// and vdf.hpp allow, and paths in them that are not absolute are passed
// over; a `home` that is not absolute has none.
std::vector<FoundPrefix> FindPrefixes(const std::string& home);

// The game the launcher records for the prefix, "" where it records none:
// Steam: the name in the library's steamapps/appmanifest_<id>.acf; Lutris:
// the game file's name; Bottles: the bottle's Name in its bottle.yml;
// Heroic: the game's title in Heroic's (or Legendary's) library files;
// PlayOnLinux and CrossOver: the name of the virtual drive or bottle. Each
// call reads at most kSearchReadLimit of Heroic's library files.
std::string GameName(const FoundPrefix& prefix);

}  // namespace launchers
