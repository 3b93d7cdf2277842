#include "launchers/prefixes.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "launchers/launcher_file.hpp"
#include "launchers/vdf.hpp"
#include "posixfs/posixfs.hpp"

namespace launchers {

namespace {

using posixfs::Exists;
using posixfs::IsDirectory;
using posixfs::JoinPath;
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

// Launchers write absolute paths; a relative one would be taken from
// wherever velkox was started.
bool IsAbsolute(std::string_view path) { return path.starts_with('/'); }

class PrefixList {
 public:
  // Takes `folder` when it holds user.reg and has not been taken already
  // under any of its names.
  void Offer(const std::string& folder) {
    if (!Exists(JoinPath(folder, "user.reg"))) return;
    auto real = RealPath(folder);
    if (real && seen_.insert(*real).second) prefixes_.push_back(*real);
  }

  void OfferEach(const std::string& parent) {
    for (const auto& entry : Entries(parent)) Offer(entry);
  }

  std::vector<std::string> Take() { return std::move(prefixes_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> prefixes_;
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
        list.Offer(JoinPath(game, "pfx"));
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

void AddLutris(const std::string& home, PrefixList& list) {
  for (const char* folder : kLutrisGameFolders) {
    for (const auto& file : Entries(JoinPath(home, folder))) {
      if (!HasExtension(file, {".yml", ".yaml"})) continue;
      const auto text = ReadLauncherFile(file);
      if (!text) continue;
      if (const auto prefix = LutrisPrefix(*text);
          prefix && IsAbsolute(*prefix)) {
        list.Offer(*prefix);
      }
    }
  }
  list.OfferEach(JoinPath(home, "Games"));
}

void AddBottles(const std::string& home, PrefixList& list) {
  for (const char* folder : kBottlesFolders)
    list.OfferEach(JoinPath(home, folder));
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

// The winePrefix of every game in one of Heroic's GamesConfig files: an
// object of games by their app name.
std::vector<std::string> HeroicPrefixes(const std::string& text) {
  std::vector<std::string> prefixes;
  if (!JsonWithinDepth(text)) return prefixes;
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

void AddHeroic(const std::string& home, PrefixList& list) {
  for (const char* folder : kHeroicGamesConfigFolders) {
    for (const auto& file : Entries(JoinPath(home, folder))) {
      if (!HasExtension(file, {".json"})) continue;
      const auto text = ReadLauncherFile(file);
      if (!text) continue;
      for (const auto& prefix : HeroicPrefixes(*text)) {
        if (!IsAbsolute(prefix)) continue;
        list.Offer(prefix);
        // A game run with Proton keeps its prefix one level down.
        list.Offer(JoinPath(prefix, "pfx"));
      }
    }
  }
  for (const char* folder : kHeroicPrefixFolders) {
    list.OfferEach(JoinPath(home, folder));
  }
}

}  // namespace

std::vector<std::string> FindPrefixes(const std::string& home) {
  if (!IsAbsolute(home)) return {};
  PrefixList list;
  list.Offer(JoinPath(home, ".wine"));
  AddSteam(home, list);
  AddLutris(home, list);
  AddBottles(home, list);
  AddHeroic(home, list);
  return list.Take();
}

}  // namespace launchers
