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

// How the launcher was installed: each package keeps its files elsewhere.
enum class Install { kNative, kFlatpak, kSnap };

// What the search does with a place.
enum class PlaceUse {
  kPrefix,         // the place is a prefix
  kEachPrefix,     // each folder in it is a prefix
  kLauncherFiles,  // the launcher's files there name prefixes, or folders
                   // of them
};

// One place under the home folder where the search looks.
struct Place {
  Launcher launcher;
  Install install;
  PlaceUse use;
  std::string_view path;  // below the home folder
  // What is read or looked in there, a space between each: files and
  // folders below `path`, then the keys of the launcher's files that name a
  // prefix or a folder of prefixes.
  std::string_view reads;
};

// Every place the search looks, in its order. FindPrefixes takes its places
// from here; `velkox --help`, README.md and the manual pages name each one,
// with what is read there (tests/e2e/native/docs_agree_test.cpp holds them
// to it).
inline constexpr Place kPlaces[] = {
    {Launcher::kWine, Install::kNative, PlaceUse::kPrefix, ".wine", ""},
    // Steam's roots: the native install and its usual links, then the
    // Flatpak and Snap ones; the prefixes are in every library that a
    // root's libraryfolders.vdf lists, the root's own included.
    {Launcher::kSteam, Install::kNative, PlaceUse::kLauncherFiles,
     ".steam/steam", "steamapps/libraryfolders.vdf steamapps/compatdata"},
    {Launcher::kSteam, Install::kNative, PlaceUse::kLauncherFiles,
     ".steam/root", "steamapps/libraryfolders.vdf steamapps/compatdata"},
    {Launcher::kSteam, Install::kNative, PlaceUse::kLauncherFiles,
     ".local/share/Steam", "steamapps/libraryfolders.vdf steamapps/compatdata"},
    {Launcher::kSteam, Install::kFlatpak, PlaceUse::kLauncherFiles,
     ".var/app/com.valvesoftware.Steam/.local/share/Steam",
     "steamapps/libraryfolders.vdf steamapps/compatdata"},
    {Launcher::kSteam, Install::kSnap, PlaceUse::kLauncherFiles,
     "snap/steam/common/.local/share/Steam",
     "steamapps/libraryfolders.vdf steamapps/compatdata"},
    // Lutris's game files (*.yml, *.yaml), each naming its prefix under
    // game: prefix:; the Flatpak's in its own config and data folders.
    {Launcher::kLutris, Install::kNative, PlaceUse::kLauncherFiles,
     ".config/lutris/games", "prefix"},
    {Launcher::kLutris, Install::kNative, PlaceUse::kLauncherFiles,
     ".local/share/lutris/games", "prefix"},
    {Launcher::kLutris, Install::kFlatpak, PlaceUse::kLauncherFiles,
     ".var/app/net.lutris.Lutris/config/lutris/games", "prefix"},
    {Launcher::kLutris, Install::kFlatpak, PlaceUse::kLauncherFiles,
     ".var/app/net.lutris.Lutris/data/lutris/games", "prefix"},
    {Launcher::kLutris, Install::kNative, PlaceUse::kEachPrefix, "Games", ""},
    // Bottles' bottles, then its settings, which may name a custom folder
    // for new bottles.
    {Launcher::kBottles, Install::kNative, PlaceUse::kEachPrefix,
     ".local/share/bottles/bottles", ""},
    {Launcher::kBottles, Install::kFlatpak, PlaceUse::kEachPrefix,
     ".var/app/com.usebottles.bottles/data/bottles/bottles", ""},
    {Launcher::kBottles, Install::kNative, PlaceUse::kLauncherFiles,
     ".local/share/bottles/data.yml", "custom_bottles_path"},
    {Launcher::kBottles, Install::kFlatpak, PlaceUse::kLauncherFiles,
     ".var/app/com.usebottles.bottles/data/bottles/data.yml",
     "custom_bottles_path"},
    // Heroic's config folders: each game's settings, and the defaults in
    // config.json (the default prefix, and the folder of default prefixes);
    // then the folders Heroic makes prefixes in.
    {Launcher::kHeroic, Install::kNative, PlaceUse::kLauncherFiles,
     ".config/heroic",
     "GamesConfig/*.json config.json winePrefix defaultWinePrefix"},
    {Launcher::kHeroic, Install::kFlatpak, PlaceUse::kLauncherFiles,
     ".var/app/com.heroicgameslauncher.hgl/config/heroic",
     "GamesConfig/*.json config.json winePrefix defaultWinePrefix"},
    {Launcher::kHeroic, Install::kNative, PlaceUse::kEachPrefix,
     "Games/Heroic/Prefixes", ""},
    {Launcher::kHeroic, Install::kNative, PlaceUse::kEachPrefix,
     "Games/Heroic/Prefixes/default", ""},
    // PlayOnLinux's virtual drives, each a prefix named for what it runs.
    {Launcher::kPlayOnLinux, Install::kNative, PlaceUse::kEachPrefix,
     ".PlayOnLinux/wineprefix", ""},
    // CrossOver's bottles, each a prefix under the name the user gave it.
    {Launcher::kCrossOver, Install::kNative, PlaceUse::kEachPrefix, ".cxoffice",
     ""},
};

// A prefix, the launcher that keeps it and where that launcher records the
// game it runs: read only by GameName, so that a search through hundreds
// of prefixes reads no more than their registries.
struct FoundPrefix {
  std::string path;  // the prefix's real path
  Launcher launcher = Launcher::kWine;
  std::string gameRecord;  // the launcher's file (or folder) for the game
  std::string gameKey;     // the game's id in that record, where it has one
};

// Every Wine prefix (a folder holding user.reg) found under `home` at the
// places of kPlaces, by its real path, each once (under the first launcher
// that names it), in this order: ~/.wine; Steam's Proton prefixes
// (steamapps/compatdata/<id>/pfx in every library of every Steam root); the
// prefixes Lutris's game files name and the prefixes in ~/Games; Bottles'
// bottles, in its own folders and in the custom folder its data.yml names;
// the prefixes Heroic's game settings name (and their pfx folders), its
// default prefix and those in its default prefix folder (config.json), and
// those in its prefix folders; PlayOnLinux's virtual drives; CrossOver's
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
