#include "launchers/prefixes.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>

#include "launchers/vdf.hpp"

namespace launchers {

namespace {

namespace fs = std::filesystem;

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
};
constexpr const char* kBottlesFolders[] = {
    ".local/share/bottles/bottles",
    ".var/app/com.usebottles.bottles/data/bottles/bottles",
};
constexpr const char* kHeroicGamesConfigFolders[] = {
    ".config/heroic/GamesConfig",
    ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig",
};
constexpr const char* kHeroicPrefixFolders[] = {
    "Games/Heroic/Prefixes",
    "Games/Heroic/Prefixes/default",
};

// The entries of a folder, sorted by name; none when it cannot be read.
std::vector<fs::path> Entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool HasExtension(const fs::path& file,
                  std::initializer_list<const char*> extensions) {
  const std::string extension = file.extension().string();
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const char* e) { return extension == e; });
}

// A whole small file; nullopt when it cannot be read.
std::optional<std::string> ReadSmallFile(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in),
                   std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

class PrefixList {
 public:
  // Takes `folder` when it holds user.reg and has not been taken already
  // under any of its names.
  void Offer(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(folder / "user.reg", error)) return;
    const fs::path real = fs::canonical(folder, error);
    if (error) return;
    if (seen_.insert(real.string()).second) prefixes_.push_back(real);
  }

  void OfferEach(const fs::path& parent) {
    for (const auto& entry : Entries(parent)) Offer(entry);
  }

  std::vector<fs::path> Take() { return std::move(prefixes_); }

 private:
  std::set<std::string> seen_;
  std::vector<fs::path> prefixes_;
};

void AddSteam(const fs::path& home, PrefixList& list) {
  std::set<std::string> librariesSeen;
  for (const char* rootName : kSteamRoots) {
    const fs::path root = home / rootName;
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    std::vector<fs::path> libraries{root};
    if (const auto vdf =
            ReadSmallFile(root / "steamapps" / "libraryfolders.vdf")) {
      for (const auto& folder : SteamLibraryFolders(*vdf)) {
        libraries.emplace_back(folder);
      }
    }
    for (const auto& library : libraries) {
      const fs::path real = fs::canonical(library, error);
      if (error || !librariesSeen.insert(real.string()).second) continue;
      for (const auto& game : Entries(real / "steamapps" / "compatdata")) {
        list.Offer(game / "pfx");
      }
    }
  }
}

// The prefix a Lutris game file names under game: prefix:.
std::optional<std::string> LutrisPrefix(const std::string& text) {
  try {
    const YAML::Node document = YAML::Load(text);
    if (!document.IsMap()) return std::nullopt;
    const YAML::Node game = document["game"];
    if (!game.IsMap()) return std::nullopt;
    const YAML::Node prefix = game["prefix"];
    if (!prefix.IsScalar()) return std::nullopt;
    return prefix.as<std::string>();
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

void AddLutris(const fs::path& home, PrefixList& list) {
  for (const char* folder : kLutrisGameFolders) {
    for (const auto& file : Entries(home / folder)) {
      if (!HasExtension(file, {".yml", ".yaml"})) continue;
      const auto text = ReadSmallFile(file);
      if (!text) continue;
      if (const auto prefix = LutrisPrefix(*text); prefix && !prefix->empty()) {
        list.Offer(*prefix);
      }
    }
  }
  list.OfferEach(home / "Games");
}

void AddBottles(const fs::path& home, PrefixList& list) {
  for (const char* folder : kBottlesFolders) list.OfferEach(home / folder);
}

// The winePrefix of every game in one of Heroic's GamesConfig files: an
// object of games by their app name.
std::vector<std::string> HeroicPrefixes(const std::string& text) {
  std::vector<std::string> prefixes;
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return prefixes;
  for (const auto& [name, game] : document.items()) {
    if (!game.is_object()) continue;
    const auto prefix = game.find("winePrefix");
    if (prefix != game.end() && prefix->is_string()) {
      prefixes.push_back(prefix->get<std::string>());
    }
  }
  return prefixes;
}

void AddHeroic(const fs::path& home, PrefixList& list) {
  for (const char* folder : kHeroicGamesConfigFolders) {
    for (const auto& file : Entries(home / folder)) {
      if (!HasExtension(file, {".json"})) continue;
      const auto text = ReadSmallFile(file);
      if (!text) continue;
      for (const auto& prefix : HeroicPrefixes(*text)) {
        if (prefix.empty()) continue;
        list.Offer(prefix);
        // A game run with Proton keeps its prefix one level down.
        list.Offer(fs::path(prefix) / "pfx");
      }
    }
  }
  for (const char* folder : kHeroicPrefixFolders) list.OfferEach(home / folder);
}

}  // namespace

std::vector<fs::path> FindPrefixes(const fs::path& home) {
  PrefixList list;
  list.Offer(home / ".wine");
  AddSteam(home, list);
  AddLutris(home, list);
  AddBottles(home, list);
  AddHeroic(home, list);
  return list.Take();
}

}  // namespace launchers
