/*
 * Searches a home folder for Wine prefixes and, in a separate later step, looks up the name of the
 * game a prefix belongs to. FindPrefixes hands one PrefixList and one ReadAllowance to a function
 * per launcher; these take their places from kPlaces, read the launchers' files through the
 * streaming readers, and offer each candidate folder to the list, which decides what is kept.
 * While searching they only note in gameRecord and gameKey where a name could be found. GameName
 * opens those records on demand, so what a launcher's function stores there and what GameName
 * expects for that launcher must change together.
 */
#include "launchers/prefixes.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "launchers/launcher_file.hpp"
#include "launchers/launcher_readers.hpp"
#include "launchers/vdf.hpp"
#include "posixfs/posixfs.hpp"

namespace launchers {

namespace {

using posixfs::Exists;
using posixfs::IsAbsolute;
using posixfs::IsDirectory;
using posixfs::JoinPath;
using posixfs::NameOf;
using posixfs::RealPath;

// The paths below the home folder of `launcher`'s places used in `use`'s
// way, in the table's order.
std::vector<std::string> PlacesOf(const std::string& home, Launcher launcher,
                                  PlaceUse use) {
  std::vector<std::string> places;
  for (const Place& place : kPlaces) {
    if (place.launcher == launcher && place.use == use)
      places.push_back(JoinPath(home, place.path));
  }
  return places;
}

// The entries of a folder, sorted by name; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> entries;
  const posixfs::Directory dir = posixfs::OpenDirectory(folder);
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Full paths are returned, of files as well as folders; callers filter by extension or leave
    // it to Offer's user.reg test.
    if (name != "." && name != "..") entries.push_back(JoinPath(folder, name));
  }
  // readdir promises no order. Sorting keeps results the same between runs, and settles which of
  // two links to one prefix is offered first.
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool HasExtension(const std::string& file,
                  std::initializer_list<std::string_view> extensions) {
  // The match is case-sensitive: "game.yml" passes for ".yml", "game.YML" does not.
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view e) { return file.ends_with(e); });
}

// Collects prefixes in the order offered. The first offer of a folder wins, so callers offer the
// source that knows the game before one that doesn't.
class PrefixList {
 public:
  // Takes `folder` when it holds user.reg and has not been taken already
  // under any of its names; `found` says whose it is.
  void Offer(const std::string& folder, FoundPrefix found) {
    // This test lets callers offer guesses, such as a folder and its pfx subfolder, without
    // checking them first.
    if (!Exists(JoinPath(folder, "user.reg"))) return;
    auto real = RealPath(folder);
    // If /home/u/b links to /home/u/a, both resolve to /home/u/a and the second insert reports
    // false. The set stores a copy, so the string can still be moved into the result below.
    if (real && seen_.insert(*real).second) {
      found.path = std::move(*real);
      prefixes_.push_back(std::move(found));
    }
  }

  // Each folder in `parent`, the launcher's record for it made by
  // `record` from the folder's path.
  void OfferEach(const std::string& parent, Launcher launcher,
                 std::string (*record)(const std::string& folder) = nullptr) {
    for (const auto& entry : Entries(parent)) {
      // Without a `record` function gameRecord stays empty, which GameName answers with "".
      Offer(entry, {{}, launcher, record ? record(entry) : std::string(), {}});
    }
  }

  // Empties the list into the caller's hands, so it comes after the last Offer.
  std::vector<FoundPrefix> Take() { return std::move(prefixes_); }

 private:
  std::set<std::string> seen_;
  std::vector<FoundPrefix> prefixes_;
};

void AddSteam(const std::string& home, PrefixList& list,
              ReadAllowance& allowance) {
  // Shared by all the roots, because several of them may be links to one install, whose compatdata
  // would otherwise be walked again for each.
  std::set<std::string> librariesSeen;
  for (const auto& root :
       PlacesOf(home, Launcher::kSteam, PlaceUse::kLauncherFiles)) {
    if (!IsDirectory(root)) continue;
    // The root itself goes in first, so its prefixes are found even when libraryfolders.vdf can't
    // be read. If the file lists the root again, librariesSeen drops the repeat.
    std::vector<std::string> libraries{root};
    if (auto folders = ReadLauncherFileWith(
            JoinPath(root, "steamapps/libraryfolders.vdf"), allowance,
            [](TextSource& vdf) { return SteamLibraryFolders(vdf); })) {
      for (auto& folder : *folders) {
        if (IsAbsolute(folder)) libraries.push_back(std::move(folder));
      }
    }
    for (const auto& library : libraries) {
      const auto real = RealPath(library);
      if (!real || !librariesSeen.insert(*real).second) continue;
      for (const auto& game :
           Entries(JoinPath(*real, "steamapps/compatdata"))) {
        // The folder's name is the id: compatdata/220/pfx gets the key "220" and the record
        // steamapps/appmanifest_220.acf. The manifest isn't looked for here, so a prefix whose
        // manifest is gone is still listed.
        const std::string id = NameOf(game);
        list.Offer(JoinPath(game, "pfx"),
                   {{},
                    Launcher::kSteam,
                    JoinPath(*real, "steamapps/appmanifest_" + id + ".acf"),
                    id});
      }
    }
  }
}

void AddLutris(const std::string& home, PrefixList& list,
               ReadAllowance& allowance) {
  for (const auto& folder :
       PlacesOf(home, Launcher::kLutris, PlaceUse::kLauncherFiles)) {
    for (const auto& file : Entries(folder)) {
      if (!HasExtension(file, {".yml", ".yaml"})) continue;
      // The prefix a Lutris game file names under game: prefix:.
      const auto prefix =
          ReadLauncherFileWith(file, allowance, [](TextSource& yaml) {
            return YamlText(yaml, {"game", "prefix"});
          });
      // Two layers to unwrap, in this order: the outer is empty when the file gave no result, the
      // inner when it names no prefix.
      if (prefix && *prefix && IsAbsolute(**prefix)) {
        list.Offer(**prefix, {{}, Launcher::kLutris, file, {}});
      }
    }
  }
  // Comes after the game files, so that a prefix one of them names keeps that file as its record;
  // this pass would offer it with none.
  for (const auto& folder :
       PlacesOf(home, Launcher::kLutris, PlaceUse::kEachPrefix))
    list.OfferEach(folder, Launcher::kLutris);
}

std::string BottleFile(const std::string& bottle) {
  return JoinPath(bottle, "bottle.yml");
}

void AddBottles(const std::string& home, PrefixList& list,
                ReadAllowance& allowance) {
  for (const auto& folder :
       PlacesOf(home, Launcher::kBottles, PlaceUse::kEachPrefix))
    list.OfferEach(folder, Launcher::kBottles, BottleFile);
  // Here the place is the settings file itself, not a folder to list as for Lutris.
  for (const auto& file :
       PlacesOf(home, Launcher::kBottles, PlaceUse::kLauncherFiles)) {
    const auto custom =
        ReadLauncherFileWith(file, allowance, [](TextSource& yaml) {
          return YamlText(yaml, {"custom_bottles_path"});
        });
    if (custom && *custom && IsAbsolute(**custom)) {
      list.OfferEach(**custom, Launcher::kBottles, BottleFile);
    }
  }
}

void AddHeroic(const std::string& home, PrefixList& list,
               ReadAllowance& allowance) {
  // Held back until the config folders have all been read: a prefix in such a folder may be named
  // by a game's settings in a later config, and must be offered with that game's record first.
  std::vector<std::string> defaultFolders;
  for (const auto& config :
       PlacesOf(home, Launcher::kHeroic, PlaceUse::kLauncherFiles)) {
    for (const auto& file : Entries(JoinPath(config, "GamesConfig"))) {
      if (!HasExtension(file, {".json"})) continue;
      const auto prefixes = ReadLauncherFileWith(
          file, allowance,
          [](TextSource& json) { return HeroicGamePrefixes(json); });
      if (!prefixes) continue;
      for (const auto& [game, prefix] : *prefixes) {
        if (!IsAbsolute(prefix)) continue;
        // The record is the config folder, not a file, since the title may be in one of several
        // library files; HeroicTitle searches them for the app name kept as the key.
        const FoundPrefix found{{}, Launcher::kHeroic, config, game};
        list.Offer(prefix, found);
        // A game run with Proton keeps its prefix one level down.
        list.Offer(JoinPath(prefix, "pfx"), found);
      }
    }
    if (const auto defaults = ReadLauncherFileWith(
            JoinPath(config, "config.json"), allowance,
            [](TextSource& json) { return HeroicDefaultPrefixes(json); })) {
      if (IsAbsolute(defaults->prefix)) {
        // Games may share this prefix, so no single game is recorded for it.
        const FoundPrefix found{{}, Launcher::kHeroic, {}, {}};
        list.Offer(defaults->prefix, found);
        list.Offer(JoinPath(defaults->prefix, "pfx"), found);
      }
      if (IsAbsolute(defaults->folder))
        defaultFolders.push_back(defaults->folder);
    }
  }
  for (const auto& folder : defaultFolders) {
    list.OfferEach(folder, Launcher::kHeroic);
  }
  for (const auto& folder :
       PlacesOf(home, Launcher::kHeroic, PlaceUse::kEachPrefix)) {
    // One of these places, Prefixes/default, lies inside another. Listing the outer one offers
    // "default" itself, which is dropped unless it holds user.reg.
    list.OfferEach(folder, Launcher::kHeroic);
  }
}

// Keeps the path as listed, before links are resolved, so that GameName can take the last part as
// the name: .cxoffice/Office gives "Office".
std::string ItsOwnPath(const std::string& folder) { return folder; }

// A launcher whose prefixes are the folders in its places, each named for
// what it runs or as the user named it (PlayOnLinux, CrossOver).
void AddNamedFolders(const std::string& home, Launcher launcher,
                     PrefixList& list) {
  for (const auto& folder : PlacesOf(home, launcher, PlaceUse::kEachPrefix))
    list.OfferEach(folder, launcher, ItsOwnPath);
}

// Heroic's and Legendary's files that list games with their titles, in or
// beside one of Heroic's config folders: the stores' library caches, the
// games added by hand, and the Epic games Legendary installed.
std::vector<std::string> HeroicLibraryFiles(const std::string& config) {
  std::vector<std::string> files;
  for (const auto& file : Entries(JoinPath(config, "store_cache"))) {
    if (HasExtension(file, {".json"})) files.push_back(file);
  }
  for (const char* name :
       {"sideload_apps/library.json", "store/sideload_apps/library.json",
        "legendaryConfig/legendary/installed.json",
        "../legendary/installed.json"}) {
    // Added without checking that they exist. From .config/heroic, the last one leads to
    // .config/legendary/installed.json.
    files.push_back(JoinPath(config, name));
  }
  return files;
}

std::string HeroicTitle(const std::string& config, const std::string& appName) {
  // One game's name reads no more than a whole search.
  ReadAllowance allowance;
  for (const auto& file : HeroicLibraryFiles(config)) {
    const auto title = ReadLauncherFileWith(
        file, allowance,
        [&](TextSource& json) { return HeroicAppTitle(json, appName); });
    // An unreadable file and one without the title both lead on to the next file, so the order of
    // HeroicLibraryFiles decides which title wins.
    if (title && *title) return **title;
  }
  return {};
}

// A text at the top of a YAML mapping, as Lutris's game files hold their
// name and Bottles' files their settings.
std::string NameInYaml(const std::string& file, std::string_view key) {
  ReadAllowance allowance;
  // The first value_or turns a file that gave no result into "no text", the second turns "no text"
  // into "".
  return ReadLauncherFileWith(
             file, allowance,
             [&](TextSource& yaml) { return YamlText(yaml, {key}); })
      .value_or(std::nullopt)
      .value_or("");
}

}  // namespace

std::string_view LauncherName(Launcher launcher) {
  switch (launcher) {
    case Launcher::kWine:
      return "Wine";
    case Launcher::kSteam:
      return "Steam";
    case Launcher::kLutris:
      return "Lutris";
    case Launcher::kBottles:
      return "Bottles";
    case Launcher::kHeroic:
      return "Heroic";
    case Launcher::kPlayOnLinux:
      return "PlayOnLinux";
    case Launcher::kCrossOver:
      return "CrossOver";
  }
  return {};
}

std::string GameName(const FoundPrefix& prefix) {
  // Covers ~/.wine, the folders in ~/Games and Heroic's default prefixes, which are stored without
  // a record.
  if (prefix.gameRecord.empty()) return {};
  switch (prefix.launcher) {
    case Launcher::kSteam:
      if (ReadAllowance allowance;
          const auto name = ReadLauncherFileWith(
              prefix.gameRecord, allowance,
              [](TextSource& acf) { return SteamAppName(acf); })) {
        return name->value_or("");
      }
      return {};
    case Launcher::kLutris:
      return NameInYaml(prefix.gameRecord, "name");
    case Launcher::kBottles:
      return NameInYaml(prefix.gameRecord, "Name");
    case Launcher::kHeroic:
      return HeroicTitle(prefix.gameRecord, prefix.gameKey);
    case Launcher::kPlayOnLinux:
    case Launcher::kCrossOver:
      return NameOf(prefix.gameRecord);
    case Launcher::kWine:
      return {};
  }
  return {};
}

std::vector<FoundPrefix> FindPrefixes(const std::string& home) {
  // A relative home would make the places depend on the working directory.
  if (!IsAbsolute(home)) return {};
  PrefixList list;
  for (const auto& prefix : PlacesOf(home, Launcher::kWine, PlaceUse::kPrefix))
    list.Offer(prefix, {});
  // One allowance for every launcher's file the search reads.
  ReadAllowance allowance;
  // The order settles ownership: a Steam prefix that a Lutris game file also names stays Steam's.
  // It also settles who reads first from the shared allowance.
  AddSteam(home, list, allowance);
  AddLutris(home, list, allowance);
  AddBottles(home, list, allowance);
  AddHeroic(home, list, allowance);
  AddNamedFolders(home, Launcher::kPlayOnLinux, list);
  AddNamedFolders(home, Launcher::kCrossOver, list);
  return list.Take();
}

}  // namespace launchers
