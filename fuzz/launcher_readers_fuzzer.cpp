// The readers of Lutris's and Bottles' YAML and Heroic's JSON, which keep
// only what they look for as the text streams past, answer as the same
// questions asked of the whole document as libyaml's loader and
// nlohmann::json build it. The text is read as YAML and as JSON alike (a
// JSON text is YAML too), with short keys beside the real ones so that the
// fuzzer reaches them soon; and read whole and in pieces alike.
#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launchers/launcher_readers.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// One bound for YAML and JSON alike: 64 containers inside one another still pass, the 65th does
// not. Past it the whole-document side answers as if there were no document, so the streaming
// readers are held to finding nothing there.
constexpr std::size_t kMaxNesting = 64;

// The text in pieces of 1 to 8 bytes, the sizes taken from the text's
// bytes.
class Pieces final : public launchers::TextSource {
 public:
  explicit Pieces(std::string_view text) : text_(text), sizes_(text) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    // sizes_ stays whole while text_ shrinks, and next_ wraps around it. The byte 'a' is 97 and 97
    // % 8 is 1, so it gives a piece of 2 bytes. The cast keeps bytes from 0x80 up from giving a
    // negative remainder, and the empty case avoids a division by zero.
    const std::size_t piece =
        sizes_.empty()
            ? 1
            : 1 + static_cast<unsigned char>(sizes_[next_++ % sizes_.size()]) %
                      8;
    // A piece is at least 1, so for a buffer with room 0 comes back only when the text is used up.
    const std::size_t count = std::min({size, piece, text_.size()});
    text_.copy(buffer, count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
  std::string_view sizes_;
  std::size_t next_ = 0;
};

// Whether the first document nests no deeper than kMaxNesting and is well
// formed as far as the loader reads it.
bool YamlWithinDepth(std::string_view text) {
  yaml_parser_t parser{};
  if (yaml_parser_initialize(&parser) == 0) return false;
  yaml_parser_set_input_string(
      &parser, reinterpret_cast<const unsigned char*>(text.data()),
      text.size());
  std::size_t depth = 0;
  // Stays false unless the end of the document or stream is reached, so a syntax error and too
  // deep a nesting both answer false.
  bool within = false;
  for (bool more = true; more;) {
    yaml_event_t event{};
    if (yaml_parser_parse(&parser, &event) == 0) break;
    switch (event.type) {
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        // Sequences and mappings share the one count. The 65th open container ends the loop with
        // within still false.
        more = ++depth <= kMaxNesting;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        break;
      // Stops after one document because yaml_parser_load also reads just one, so faults further
      // on must not count. The stream's end comes first when the text holds no document.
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

// The first document loaded whole, walked from its root node.
std::optional<std::string> LoadedYamlText(
    std::string_view text, std::initializer_list<std::string_view> path) {
  // Checked before loading, so that no tree deeper than the bound is built.
  if (!YamlWithinDepth(text)) return std::nullopt;
  yaml_parser_t parser{};
  yaml_document_t document{};
  Require(yaml_parser_initialize(&parser) != 0);
  yaml_parser_set_input_string(
      &parser, reinterpret_cast<const unsigned char*>(text.data()),
      text.size());
  const bool loaded = yaml_parser_load(&parser, &document) != 0;
  std::optional<std::string> found;
  // The view uses the stored length, so a zero byte inside a scalar does not cut it short. It
  // points into the document, which is why the result is copied before the document is deleted.
  const auto scalar =
      [](const yaml_node_t* node) -> std::optional<std::string_view> {
    if (node == nullptr || node->type != YAML_SCALAR_NODE) return std::nullopt;
    return std::string_view(
        reinterpret_cast<const char*>(node->data.scalar.value),
        node->data.scalar.length);
  };
  if (loaded) {
    yaml_node_t* node = yaml_document_get_root_node(&document);
    // Each key goes one mapping down: for {"game", "prefix"} from the root to the value of game,
    // then to the value of prefix. A missing key or a node that is no mapping leaves node null,
    // and it stays null through the remaining keys. An empty stream loads with a null root and
    // ends the same way.
    for (const std::string_view key : path) {
      yaml_node_t* member = nullptr;
      if (node != nullptr && node->type == YAML_MAPPING_NODE) {
        // top points just past the last pair. The search stops at the first match, so of two equal
        // keys the earlier one counts.
        for (yaml_node_pair_t* pair = node->data.mapping.pairs.start;
             pair < node->data.mapping.pairs.top; ++pair) {
          const auto name =
              scalar(yaml_document_get_node(&document, pair->key));
          if (name && *name == key) {
            member = yaml_document_get_node(&document, pair->value);
            break;
          }
        }
      }
      node = member;
    }
    if (const auto value = scalar(node)) found = std::string(*value);
    yaml_document_delete(&document);
  }
  yaml_parser_delete(&parser);
  return found;
}

// Walks the JSON without building anything. A callback that returns false makes sax_parse stop and
// return false, so a container opened at depth 65 and a syntax error come out as the same failure.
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

// Reads the text twice: first for depth and syntax, then to build the tree. A discarded value is
// neither object nor array, so the Loaded functions below find nothing in it.
nlohmann::json LoadedJson(std::string_view text) {
  JsonDepthCheck check;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &check)) {
    return nlohmann::json::value_t::discarded;
  }
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

// nlohmann::json keeps an object's members sorted by name and, of repeated names, the last value.
// The streaming reader has to match that: games "b" then "a" in the text come out as "a", "b". An
// empty winePrefix string is still listed.
std::vector<std::pair<std::string, std::string>> LoadedGamePrefixes(
    const nlohmann::json& document) {
  std::vector<std::pair<std::string, std::string>> prefixes;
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

launchers::HeroicDefaults LoadedDefaults(const nlohmann::json& document) {
  launchers::HeroicDefaults defaults;
  if (!document.is_object()) return defaults;
  const auto settings = document.find("defaultSettings");
  if (settings == document.end() || !settings->is_object()) return defaults;
  // A missing member, one that is not a string and an empty string all read as "", so the
  // comparison does not tell them apart.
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

// Searches depth first, an object itself before its children, and children in the tree's sorted
// order. depthLeft is 6 at the root and 1 five levels below it; anything deeper is not looked at.
std::optional<std::string> LoadedTitle(const nlohmann::json& node,
                                       const std::string& appName,
                                       int depthLeft = 6) {
  if (depthLeft == 0) return std::nullopt;
  if (node.is_object()) {
    const auto id = node.find("app_name");
    const auto title = node.find("title");
    // The id must be a string, so the number 1 does not match the name "1". A match with an empty
    // title does not end the search, which goes on into the children.
    if (id != node.end() && id->is_string() && *id == appName &&
        title != node.end() && title->is_string() &&
        !title->get_ref<const std::string&>().empty()) {
      return title->get<std::string>();
    }
  }
  if (node.is_object() || node.is_array()) {
    for (const auto& child : node) {
      if (auto found = LoadedTitle(child, appName, depthLeft - 1)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto path :
       {std::initializer_list<std::string_view>{"a", "b"},
        std::initializer_list<std::string_view>{"a"},
        std::initializer_list<std::string_view>{"game", "prefix"}}) {
    const auto found = launchers::YamlText(text, path);
    Require(found == LoadedYamlText(text, path));
    // A source is used up by reading, so each piecewise call gets a fresh one.
    Pieces pieces(text);
    Require(launchers::YamlText(pieces, path) == found);
  }
  const nlohmann::json document = LoadedJson(text);
  const auto prefixes = launchers::HeroicGamePrefixes(text);
  Require(prefixes == LoadedGamePrefixes(document));
  Pieces prefixPieces(text);
  Require(launchers::HeroicGamePrefixes(prefixPieces) == prefixes);
  const auto defaults = launchers::HeroicDefaultPrefixes(text);
  const auto loaded = LoadedDefaults(document);
  Require(defaults.folder == loaded.folder && defaults.prefix == loaded.prefix);
  Pieces defaultPieces(text);
  const auto piecewise = launchers::HeroicDefaultPrefixes(defaultPieces);
  Require(piecewise.folder == loaded.folder &&
          piecewise.prefix == loaded.prefix);
  for (const char* appName : {"a", "1"}) {
    const auto title = launchers::HeroicAppTitle(text, appName);
    Require(title == LoadedTitle(document, appName));
    Pieces pieces(text);
    Require(launchers::HeroicAppTitle(pieces, appName) == title);
  }
  return 0;
}
