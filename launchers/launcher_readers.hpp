// What the search wants from Lutris's and Bottles' YAML and Heroic's JSON,
// read as the text streams past: only the wanted keys at the wanted depth
// are kept, so that a file of a few megabytes costs a few kilobytes of
// memory whatever it holds. (One exception, in nlohmann::json: its lexer
// keeps every byte since the last string, number or literal for its error
// messages, so that a run of brackets costs its own size.)
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launchers/text_source.hpp"

namespace launchers {

// Each reader takes its text whole or from a source read piece by piece.

// The text at `path` in the first YAML document of `yaml`: the value of
// the first pair whose key is path[0] in the document's top mapping, then
// of path[1] in that mapping, and so on (an alias stands for the node its
// anchor names, as key or as value). nullopt when a step is not a mapping
// or has no such key, when the value is not a scalar, and for a document
// that does not load: not well formed, nested deeper than 64 levels, an
// alias to no anchor or an anchor named twice; and when it holds more than
// 4096 nodes worth keeping (anchored ones, with what the path may reach
// from them: a few hundred anchors at least).
std::optional<std::string> YamlText(
    std::string_view yaml, std::initializer_list<std::string_view> path);
std::optional<std::string> YamlText(
    TextSource& yaml, std::initializer_list<std::string_view> path);

// The winePrefix of each game in one of Heroic's GamesConfig files (an
// object of games by their app name), as (app name, prefix), by app name.
// Where a key comes twice, the later value counts, as it does for Heroic.
// None for a file that is not well formed JSON, is nested deeper than 64
// levels or names a prefix for more than 1024 games.
std::vector<std::pair<std::string, std::string>> HeroicGamePrefixes(
    std::string_view json);
std::vector<std::pair<std::string, std::string>> HeroicGamePrefixes(
    TextSource& json);

// Heroic's defaults for new games, in its config.json: under
// defaultSettings, the folder where each game gets a prefix of its own,
// and the one prefix games may share. "" where it names none, or the file
// is not well formed JSON or is nested deeper than 64 levels.
struct HeroicDefaults {
  std::string folder;  // defaultWinePrefix
  std::string prefix;  // winePrefix
};
HeroicDefaults HeroicDefaultPrefixes(std::string_view json);
HeroicDefaults HeroicDefaultPrefixes(TextSource& json);

// The non-empty title of an object whose app_name is `appName` in one of
// Heroic's or Legendary's library files, searched to six levels down (the
// games nest two or three levels down): the first such object depth first,
// an object's own members in the order of their keys. nullopt when there is
// none, for a file that is not well formed JSON or is nested deeper than 64
// levels, and when more than 1024 objects would be kept to choose among.
std::optional<std::string> HeroicAppTitle(std::string_view json,
                                          std::string_view appName);
std::optional<std::string> HeroicAppTitle(TextSource& json,
                                          std::string_view appName);

}  // namespace launchers
