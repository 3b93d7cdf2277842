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

// Steam's roots: the native install and its usual links, then the Flatpak
// and Snap ones.
constexpr const char* kSteamRoots[] = {
    ".steam/steam",
    ".steam/root",
    ".local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
    "snap/steam/common/.local/share/Steam",
};
constexpr const char* kLutrisGameFolders[] = {
    ".config/lutris/games",
    ".local/share/lutris/games",
    // The Flatpak's own config and data folders.
    ".var/app/net.lutris.Lutris/config/lutris/games",
    ".var/app/net.lutris.Lutris/data/lutris/games",
};
constexpr const char* kBottlesFolders[] = {
    ".local/share/bottles/bottles",
    ".var/app/com.usebottles.bottles/data/bottles/bottles",
};
// Bottles' settings, which may name a custom folder for new bottles.
constexpr const char* kBottlesDataFiles[] = {
    ".local/share/bottles/data.yml",
    ".var/app/com.usebottles.bottles/data/bottles/data.yml",
};
constexpr const char* kHeroicConfigFolders[] = {
    ".config/heroic",
    ".var/app/com.heroicgameslauncher.hgl/config/heroic",
};
constexpr const char* kHeroicPrefixFolders[] = {
    "Games/Heroic/Prefixes",
    "Games/Heroic/Prefixes/default",
};

// The entries of a folder, sorted by name; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> entries;
  const posixfs::Directory dir = posixfs::OpenDirectory(folder);
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(JoinPath(folder, name));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool HasExtension(const std::string& file,
                  std::initializer_list<std::string_view> extensions) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view e) { return file.ends_with(e); });
}

class PrefixList {
 public:
  // Takes `folder` when it holds user.reg and has not been taken already
  // under any of its names; `found` says whose it is.
  void Offer(const std::string& folder, FoundPrefix found) {
    if (!Exists(JoinPath(folder, "user.reg"))) return;
    auto real = RealPath(folder);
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
      Offer(entry, {{}, launcher, record ? record(entry) : std::string(), {}});
    }
  }

  std::vector<FoundPrefix> Take() { return std::move(prefixes_); }

 private:
  std::set<std::string> seen_;
  std::vector<FoundPrefix> prefixes_;
};

void AddSteam(const std::string& home, PrefixList& list,
              ReadAllowance& allowance) {
  std::set<std::string> librariesSeen;
  for (const char* rootName : kSteamRoots) {
    const std::string root = JoinPath(home, rootName);
    if (!IsDirectory(root)) continue;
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
  for (const char* folder : kLutrisGameFolders) {
    for (const auto& file : Entries(JoinPath(home, folder))) {
      if (!HasExtension(file, {".yml", ".yaml"})) continue;
      // The prefix a Lutris game file names under game: prefix:.
      const auto prefix =
          ReadLauncherFileWith(file, allowance, [](TextSource& yaml) {
            return YamlText(yaml, {"game", "prefix"});
          });
      if (prefix && *prefix && IsAbsolute(**prefix)) {
        list.Offer(**prefix, {{}, Launcher::kLutris, file, {}});
      }
    }
  }
  list.OfferEach(JoinPath(home, "Games"), Launcher::kLutris);
}

std::string BottleFile(const std::string& bottle) {
  return JoinPath(bottle, "bottle.yml");
}

void AddBottles(const std::string& home, PrefixList& list,
                ReadAllowance& allowance) {
  for (const char* folder : kBottlesFolders)
    list.OfferEach(JoinPath(home, folder), Launcher::kBottles, BottleFile);
  for (const char* file : kBottlesDataFiles) {
    const auto custom = ReadLauncherFileWith(
        JoinPath(home, file), allowance, [](TextSource& yaml) {
          return YamlText(yaml, {"custom_bottles_path"});
        });
    if (custom && *custom && IsAbsolute(**custom)) {
      list.OfferEach(**custom, Launcher::kBottles, BottleFile);
    }
  }
}

void AddHeroic(const std::string& home, PrefixList& list,
               ReadAllowance& allowance) {
  std::vector<std::string> defaultFolders;
  for (const char* configName : kHeroicConfigFolders) {
    const std::string config = JoinPath(home, configName);
    for (const auto& file : Entries(JoinPath(config, "GamesConfig"))) {
      if (!HasExtension(file, {".json"})) continue;
      const auto prefixes = ReadLauncherFileWith(
          file, allowance,
          [](TextSource& json) { return HeroicGamePrefixes(json); });
      if (!prefixes) continue;
      for (const auto& [game, prefix] : *prefixes) {
        if (!IsAbsolute(prefix)) continue;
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
  for (const char* folder : kHeroicPrefixFolders) {
    list.OfferEach(JoinPath(home, folder), Launcher::kHeroic);
  }
}

std::string ItsOwnPath(const std::string& folder) { return folder; }

// PlayOnLinux's virtual drives, each a prefix named for what it runs.
void AddPlayOnLinux(const std::string& home, PrefixList& list) {
  list.OfferEach(JoinPath(home, ".PlayOnLinux/wineprefix"),
                 Launcher::kPlayOnLinux, ItsOwnPath);
}

// CrossOver's bottles, each a prefix under the name the user gave it.
void AddCrossOver(const std::string& home, PrefixList& list) {
  list.OfferEach(JoinPath(home, ".cxoffice"), Launcher::kCrossOver, ItsOwnPath);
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
    if (title && *title) return **title;
  }
  return {};
}

// A text at the top of a YAML mapping, as Lutris's game files hold their
// name and Bottles' files their settings.
std::string NameInYaml(const std::string& file, std::string_view key) {
  ReadAllowance allowance;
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
  if (!IsAbsolute(home)) return {};
  PrefixList list;
  list.Offer(JoinPath(home, ".wine"), {});
  // One allowance for every launcher's file the search reads.
  ReadAllowance allowance;
  AddSteam(home, list, allowance);
  AddLutris(home, list, allowance);
  AddBottles(home, list, allowance);
  AddHeroic(home, list, allowance);
  AddPlayOnLinux(home, list);
  AddCrossOver(home, list);
  return list.Take();
}

}  // namespace launchers
