#include "launchers/prefixes.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "launchers/launcher_file.hpp"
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

// Deeper than any launcher's file nests; a bound, so that a hostile file
// costs neither time nor memory (libyaml's scanner walks every open flow
// level at each token: its time grows with the square of the depth).
constexpr std::size_t kMaxNesting = 64;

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

void AddSteam(const std::string& home, PrefixList& list) {
  std::set<std::string> librariesSeen;
  for (const char* rootName : kSteamRoots) {
    const std::string root = JoinPath(home, rootName);
    if (!IsDirectory(root)) continue;
    std::vector<std::string> libraries{root};
    if (const auto vdf =
            ReadLauncherFile(JoinPath(root, "steamapps/libraryfolders.vdf"))) {
      for (auto& folder : SteamLibraryFolders(*vdf)) {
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

// Whether the first document of the text nests no deeper than kMaxNesting
// and is well formed as far as the loader reads it, by libyaml's events:
// the walk stops at the first level too deep, before the scanner has run
// far ahead.
bool YamlWithinDepth(const std::string& text) {
  yaml_parser_t parser{};
  if (yaml_parser_initialize(&parser) == 0) return false;
  yaml_parser_set_input_string(
      &parser, reinterpret_cast<const unsigned char*>(text.data()),
      text.size());
  std::size_t depth = 0;
  bool within = false;
  for (bool more = true; more;) {
    yaml_event_t event{};
    if (yaml_parser_parse(&parser, &event) == 0) break;
    switch (event.type) {
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        more = ++depth <= kMaxNesting;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        break;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        within = true;
        more = false;
        break;
      default:
        break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return within;
}

// A YAML document loaded whole by libyaml, freed when it goes.
class YamlDocument {
 public:
  explicit YamlDocument(const std::string& text) {
    if (yaml_parser_initialize(&parser_) == 0) return;
    yaml_parser_set_input_string(
        &parser_, reinterpret_cast<const unsigned char*>(text.data()),
        text.size());
    loaded_ = yaml_parser_load(&parser_, &document_) != 0;
  }
  ~YamlDocument() {
    if (loaded_) yaml_document_delete(&document_);
    yaml_parser_delete(&parser_);
  }
  YamlDocument(const YamlDocument&) = delete;
  YamlDocument& operator=(const YamlDocument&) = delete;

  // The root node; null for text that is not well formed or holds none.
  yaml_node_t* Root() {
    return loaded_ ? yaml_document_get_root_node(&document_) : nullptr;
  }

  // The value of `key` in a mapping node; null when there is none.
  yaml_node_t* Member(yaml_node_t* mapping, std::string_view key) {
    if (mapping == nullptr || mapping->type != YAML_MAPPING_NODE) {
      return nullptr;
    }
    for (yaml_node_pair_t* pair = mapping->data.mapping.pairs.start;
         pair < mapping->data.mapping.pairs.top; ++pair) {
      const auto name = Scalar(yaml_document_get_node(&document_, pair->key));
      if (name && *name == key) {
        return yaml_document_get_node(&document_, pair->value);
      }
    }
    return nullptr;
  }

  static std::optional<std::string_view> Scalar(const yaml_node_t* node) {
    if (node == nullptr || node->type != YAML_SCALAR_NODE) return std::nullopt;
    return std::string_view(
        reinterpret_cast<const char*>(node->data.scalar.value),
        node->data.scalar.length);
  }

 private:
  yaml_parser_t parser_{};
  yaml_document_t document_{};
  bool loaded_ = false;
};

// The prefix a Lutris game file names under game: prefix:.
std::optional<std::string> LutrisPrefix(const std::string& text) {
  if (!YamlWithinDepth(text)) return std::nullopt;
  YamlDocument document(text);
  const auto prefix = YamlDocument::Scalar(
      document.Member(document.Member(document.Root(), "game"), "prefix"));
  if (!prefix) return std::nullopt;
  return std::string(*prefix);
}

// A text at the top of a YAML mapping, as Lutris's game files hold their
// name and Bottles' files their settings.
std::optional<std::string> YamlMember(const std::string& text,
                                      std::string_view key) {
  if (!YamlWithinDepth(text)) return std::nullopt;
  YamlDocument document(text);
  const auto value =
      YamlDocument::Scalar(document.Member(document.Root(), key));
  if (!value) return std::nullopt;
  return std::string(*value);
}

void AddLutris(const std::string& home, PrefixList& list) {
  for (const char* folder : kLutrisGameFolders) {
    for (const auto& file : Entries(JoinPath(home, folder))) {
      if (!HasExtension(file, {".yml", ".yaml"})) continue;
      const auto text = ReadLauncherFile(file);
      if (!text) continue;
      if (const auto prefix = LutrisPrefix(*text);
          prefix && IsAbsolute(*prefix)) {
        list.Offer(*prefix, {{}, Launcher::kLutris, file, {}});
      }
    }
  }
  list.OfferEach(JoinPath(home, "Games"), Launcher::kLutris);
}

std::string BottleFile(const std::string& bottle) {
  return JoinPath(bottle, "bottle.yml");
}

void AddBottles(const std::string& home, PrefixList& list) {
  for (const char* folder : kBottlesFolders)
    list.OfferEach(JoinPath(home, folder), Launcher::kBottles, BottleFile);
  for (const char* file : kBottlesDataFiles) {
    const auto text = ReadLauncherFile(JoinPath(home, file));
    if (!text) continue;
    if (const auto custom = YamlMember(*text, "custom_bottles_path");
        custom && IsAbsolute(*custom)) {
      list.OfferEach(*custom, Launcher::kBottles, BottleFile);
    }
  }
}

// Refuses JSON nested deeper than kMaxNesting, or not well formed, before
// any of it is built: a file of nothing but '[' would cost memory by the
// gigabyte.
class JsonDepthCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= kMaxNesting; }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxNesting; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::size_t depth_ = 0;
};

bool JsonWithinDepth(const std::string& text) {
  JsonDepthCheck check;
  return nlohmann::json::sax_parse(text, &check);
}

// The winePrefix of every game in one of Heroic's GamesConfig files, with
// the game's app name: an object of games by their app name.
std::vector<std::pair<std::string, std::string>> HeroicPrefixes(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> prefixes;
  if (!JsonWithinDepth(text)) return prefixes;
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return prefixes;
  for (const auto& [name, game] : document.items()) {
    if (!game.is_object()) continue;
    const auto prefix = game.find("winePrefix");
    if (prefix != game.end() && prefix->is_string()) {
      prefixes.emplace_back(name, prefix->get<std::string>());
    }
  }
  return prefixes;
}

// Heroic's defaults for new games, in its config.json: the folder where
// each game gets a prefix of its own, and the one prefix games may share.
struct HeroicDefaults {
  std::string folder;  // defaultWinePrefix
  std::string prefix;  // winePrefix
};

HeroicDefaults HeroicDefaultPrefixes(const std::string& text) {
  HeroicDefaults defaults;
  if (!JsonWithinDepth(text)) return defaults;
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return defaults;
  const auto settings = document.find("defaultSettings");
  if (settings == document.end() || !settings->is_object()) return defaults;
  const auto textOf = [&](const char* key) {
    const auto value = settings->find(key);
    return value != settings->end() && value->is_string()
               ? value->get<std::string>()
               : std::string();
  };
  defaults.folder = textOf("defaultWinePrefix");
  defaults.prefix = textOf("winePrefix");
  return defaults;
}

void AddHeroic(const std::string& home, PrefixList& list) {
  std::vector<std::string> defaultFolders;
  for (const char* configName : kHeroicConfigFolders) {
    const std::string config = JoinPath(home, configName);
    for (const auto& file : Entries(JoinPath(config, "GamesConfig"))) {
      if (!HasExtension(file, {".json"})) continue;
      const auto text = ReadLauncherFile(file);
      if (!text) continue;
      for (const auto& [game, prefix] : HeroicPrefixes(*text)) {
        if (!IsAbsolute(prefix)) continue;
        const FoundPrefix found{{}, Launcher::kHeroic, config, game};
        list.Offer(prefix, found);
        // A game run with Proton keeps its prefix one level down.
        list.Offer(JoinPath(prefix, "pfx"), found);
      }
    }
    if (const auto text = ReadLauncherFile(JoinPath(config, "config.json"))) {
      const HeroicDefaults defaults = HeroicDefaultPrefixes(*text);
      if (IsAbsolute(defaults.prefix)) {
        const FoundPrefix found{{}, Launcher::kHeroic, {}, {}};
        list.Offer(defaults.prefix, found);
        list.Offer(JoinPath(defaults.prefix, "pfx"), found);
      }
      if (IsAbsolute(defaults.folder))
        defaultFolders.push_back(defaults.folder);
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

// The title beside `"app_name": appName` anywhere in a JSON document, to a
// bounded depth (the library files nest games two or three levels down).
std::optional<std::string> TitleOfApp(const nlohmann::json& node,
                                      const std::string& appName,
                                      int depthLeft = 6) {
  if (depthLeft == 0) return std::nullopt;
  if (node.is_object()) {
    const auto id = node.find("app_name");
    const auto title = node.find("title");
    if (id != node.end() && id->is_string() && *id == appName &&
        title != node.end() && title->is_string() &&
        !title->get_ref<const std::string&>().empty()) {
      return title->get<std::string>();
    }
  }
  if (node.is_object() || node.is_array()) {
    for (const auto& child : node) {
      if (auto found = TitleOfApp(child, appName, depthLeft - 1)) return found;
    }
  }
  return std::nullopt;
}

std::string HeroicTitle(const std::string& config, const std::string& appName) {
  for (const auto& file : HeroicLibraryFiles(config)) {
    const auto text = ReadLauncherFile(file);
    if (!text || !JsonWithinDepth(*text)) continue;
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    if (auto title = TitleOfApp(document, appName)) return *title;
  }
  return {};
}

std::string NameInYaml(const std::string& file, std::string_view key) {
  const auto text = ReadLauncherFile(file);
  if (!text) return {};
  return YamlMember(*text, key).value_or("");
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
      if (const auto acf = ReadLauncherFile(prefix.gameRecord)) {
        return SteamAppName(*acf).value_or("");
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
  AddSteam(home, list);
  AddLutris(home, list);
  AddBottles(home, list);
  AddHeroic(home, list);
  AddPlayOnLinux(home, list);
  AddCrossOver(home, list);
  return list.Take();
}

}  // namespace launchers
