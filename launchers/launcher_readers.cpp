#include "launchers/launcher_readers.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launchers {

namespace {

// Deeper than any launcher's file nests; a bound, so that a hostile file
// costs neither time nor memory (libyaml's scanner walks every open flow
// level at each token: its time grows with the square of the depth).
constexpr std::size_t kMaxNesting = 64;

// Far more than a launcher's file holds (Lutris's and Bottles' files have
// no anchors at all, Heroic's a game or a library); bounds on what a reader
// keeps, so that a file made of nothing else cannot make it keep megabytes
// of small pieces. A file beyond one is passed over as one that does not
// load.
constexpr std::size_t kMaxKeptYamlNodes = 4096;
constexpr std::size_t kMaxKeptJsonEntries = 1024;

class YamlParser {
 public:
  explicit YamlParser(TextSource& source)
      : initialized_(yaml_parser_initialize(&parser_) != 0) {
    if (initialized_) yaml_parser_set_input(&parser_, ReadSource, &source);
  }
  ~YamlParser() {
    if (initialized_) yaml_parser_delete(&parser_);
  }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  // The next event into `event` (freed by its owner); false for text that
  // is not well formed.
  bool Next(yaml_event_t& event) {
    return initialized_ && yaml_parser_parse(&parser_, &event) != 0;
  }

 private:
  // libyaml's read handler: a source's failure reads as its end, which the
  // source's owner then tells apart. It fills all that libyaml asks for, as
  // libyaml's own string input does: libyaml checks each piece it reads for
  // characters YAML does not allow before it parses any of it, so the
  // pieces decide which documents fail.
  static int ReadSource(void* source, unsigned char* buffer, std::size_t size,
                        std::size_t* filled) {
    *filled = 0;
    while (*filled < size) {
      const std::size_t got = static_cast<TextSource*>(source)->Read(
          reinterpret_cast<char*>(buffer) + *filled, size - *filled);
      if (got == 0) break;
      *filled += got;
    }
    return 1;
  }

  yaml_parser_t parser_{};
  bool initialized_;
};

class YamlEvent {
 public:
  YamlEvent() = default;
  ~YamlEvent() { yaml_event_delete(&event_); }
  YamlEvent(const YamlEvent&) = delete;
  YamlEvent& operator=(const YamlEvent&) = delete;
  yaml_event_t& Get() { return event_; }

 private:
  yaml_event_t event_{};
};

std::string_view TextOf(const yaml_char_t* text, std::size_t length) {
  return {reinterpret_cast<const char*>(text), length};
}

std::string_view NameOf(const yaml_char_t* anchor) {
  return anchor == nullptr
             ? std::string_view()
             : std::string_view(reinterpret_cast<const char*>(anchor));
}

// Follows `path` through the events of the first document, keeping of the
// document only what the path may pass through: the top node, the first
// member under each path key of a mapping the path may reach, and each
// anchored node with what the path may reach from it (an alias may put it
// anywhere). A node may stand at several steps of the path at once (an
// anchored one at every step); `steps` holds a bit for each, step i being
// where path[i] is looked up and step path.size() where the text is taken.
class YamlPathFinder {
 public:
  explicit YamlPathFinder(std::initializer_list<std::string_view> path)
      : path_(path), allSteps_((1u << (path_.size() + 1)) - 1) {}

  std::optional<std::string> Find(TextSource& source) {
    YamlParser parser(source);
    for (;;) {
      YamlEvent event;
      if (!parser.Next(event.Get())) return std::nullopt;
      switch (Take(event.Get())) {
        case Outcome::kMore:
          continue;
        case Outcome::kFailed:
          return std::nullopt;
        case Outcome::kDone:
          return Result();
      }
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Node {
    yaml_node_type_t kind;
    std::string text;  // a scalar's, where a step may take it
    // The first member under each path key the node's steps look up.
    std::vector<std::pair<std::string_view, std::size_t>> members;
  };

  // An open sequence or mapping.
  struct Frame {
    std::size_t node;  // kNone when not kept
    unsigned steps;
    bool mapping;
    bool atKey = true;  // a mapping's next node is a key
    // After a key: the steps its value stands at, and the path key it
    // matched.
    unsigned valueSteps = 0;
    std::string_view memberKey;
  };

  enum class Outcome { kMore, kFailed, kDone };

  Outcome Take(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        const auto& scalar = event.data.scalar;
        const std::string_view text = TextOf(scalar.value, scalar.length);
        std::size_t node = kNone;
        const unsigned steps = StepsOfNext(scalar.anchor != nullptr);
        if (steps != 0) {
          if (!Keep(YAML_SCALAR_NODE, scalar.anchor, node)) {
            return Outcome::kFailed;
          }
          if ((steps & FinalStep()) != 0) nodes_[node].text = text;
        }
        Completed(node, text);
        return Outcome::kMore;
      }
      case YAML_ALIAS_EVENT: {
        const auto anchor = anchors_.find(NameOf(event.data.alias.anchor));
        if (anchor == anchors_.end()) return Outcome::kFailed;
        const Node& node = nodes_[anchor->second];
        Completed(anchor->second,
                  node.kind == YAML_SCALAR_NODE
                      ? std::optional<std::string_view>(node.text)
                      : std::nullopt);
        return Outcome::kMore;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (open_.size() >= kMaxNesting) return Outcome::kFailed;
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t* anchor = mapping ? event.data.mapping_start.anchor
                                            : event.data.sequence_start.anchor;
        const unsigned steps = StepsOfNext(anchor != nullptr);
        std::size_t node = kNone;
        if (steps != 0 &&
            !Keep(mapping ? YAML_MAPPING_NODE : YAML_SEQUENCE_NODE, anchor,
                  node)) {
          return Outcome::kFailed;
        }
        open_.push_back({node, steps, mapping, true, 0, {}});
        return Outcome::kMore;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        const std::size_t node = open_.back().node;
        open_.pop_back();
        Completed(node, std::nullopt);
        return Outcome::kMore;
      }
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        return Outcome::kDone;
      default:
        return Outcome::kMore;
    }
  }

  unsigned FinalStep() const { return 1u << path_.size(); }

  // The steps the node that starts now stands at.
  unsigned StepsOfNext(bool anchored) const {
    if (anchored) return allSteps_;
    if (open_.empty()) return root_ == kNone ? 1u : 0u;
    const Frame& parent = open_.back();
    return parent.mapping && !parent.atKey ? parent.valueSteps : 0u;
  }

  // A new kept node, under its anchor if it has one (an anchor counts from
  // its node's start: the node may hold an alias to itself).
  bool Keep(yaml_node_type_t kind, const yaml_char_t* anchor,
            std::size_t& node) {
    if (nodes_.size() >= kMaxKeptYamlNodes) return false;
    node = nodes_.size();
    nodes_.push_back({kind, {}, {}});
    if (anchor != nullptr) {
      // libyaml's loader refuses a second anchor of the same name.
      if (!anchors_.emplace(std::string(NameOf(anchor)), node).second) {
        return false;
      }
    }
    return true;
  }

  // A node is complete: the top one, a key (`keyText` when it is a
  // scalar) or a value.
  void Completed(std::size_t node, std::optional<std::string_view> keyText) {
    if (open_.empty()) {
      if (root_ == kNone) root_ = node;
      return;
    }
    Frame& parent = open_.back();
    if (!parent.mapping) return;
    if (parent.atKey) {
      parent.valueSteps = 0;
      parent.memberKey = {};
      for (std::size_t i = 0; i < path_.size() && keyText; ++i) {
        if ((parent.steps & (1u << i)) != 0 && *keyText == path_[i] &&
            !Member(parent.node, path_[i])) {
          parent.valueSteps |= 1u << (i + 1);
          parent.memberKey = path_[i];
        }
      }
    } else if (parent.valueSteps != 0) {
      nodes_[parent.node].members.emplace_back(parent.memberKey, node);
    }
    parent.atKey = !parent.atKey;
  }

  std::optional<std::size_t> Member(std::size_t node,
                                    std::string_view key) const {
    for (const auto& [name, value] : nodes_[node].members) {
      if (name == key) return value;
    }
    return std::nullopt;
  }

  std::optional<std::string> Result() const {
    if (root_ == kNone) return std::nullopt;
    std::size_t node = root_;
    for (const std::string_view key : path_) {
      if (nodes_[node].kind != YAML_MAPPING_NODE) return std::nullopt;
      const auto member = Member(node, key);
      if (!member) return std::nullopt;
      node = *member;
    }
    if (nodes_[node].kind != YAML_SCALAR_NODE) return std::nullopt;
    return nodes_[node].text;
  }

  const std::vector<std::string_view> path_;
  const unsigned allSteps_;
  std::vector<Node> nodes_;
  std::map<std::string, std::size_t, std::less<>> anchors_;
  std::vector<Frame> open_;
  std::size_t root_ = kNone;
};

// A CharStream as nlohmann::json reads its input: an input iterator, equal
// to the default one at the end.
class StreamIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  StreamIterator() = default;
  explicit StreamIterator(CharStream& chars) : chars_(&chars) {}

  char operator*() const { return static_cast<char>(chars_->Peek()); }
  StreamIterator& operator++() {
    chars_->Get();
    return *this;
  }
  StreamIterator operator++(int) {
    StreamIterator before = *this;
    chars_->Get();
    return before;
  }
  bool operator==(const StreamIterator& other) const {
    return AtEnd() == other.AtEnd();
  }

 private:
  bool AtEnd() const {
    return chars_ == nullptr || chars_->Peek() == CharStream::kEnd;
  }

  CharStream* chars_ = nullptr;
};

// Counts the nesting and refuses JSON nested deeper than kMaxNesting or not
// well formed; the readers below keep what they want of its events.
class JsonReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool Read(TextSource& source) {
    CharStream chars(source);
    return nlohmann::json::sax_parse(StreamIterator(chars), StreamIterator(),
                                     this);
  }

  bool null() override { return Value(nullptr); }
  bool boolean(bool) override { return Value(nullptr); }
  bool number_integer(number_integer_t) override { return Value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Value(nullptr); }
  bool number_float(number_float_t, const string_t&) override {
    return Value(nullptr);
  }
  bool string(string_t& text) override { return Value(&text); }
  bool binary(binary_t&) override { return Value(nullptr); }
  bool start_object(std::size_t) override {
    return ++depth_ <= kMaxNesting && Open(true);
  }
  bool end_object() override { return Close(true) && (--depth_, true); }
  bool start_array(std::size_t) override {
    return ++depth_ <= kMaxNesting && Open(false);
  }
  bool end_array() override { return Close(false) && (--depth_, true); }
  bool key(string_t& name) override { return Key(name); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;
  }

 protected:
  // The containers open around the event: 1 inside the top one.
  std::size_t Depth() const { return depth_; }

  // A value that is no container: `text` for a string, else null.
  virtual bool Value(std::string* text) = 0;
  // A container opens (Depth() counts it) or closes (Depth() still does).
  virtual bool Open(bool object) = 0;
  virtual bool Close(bool object) = 0;
  virtual bool Key(std::string& name) = 0;

 private:
  std::size_t depth_ = 0;
};

class GamePrefixReader : public JsonReader {
 public:
  std::map<std::string, std::string> prefixes;

 private:
  bool Value(std::string* text) override {
    if (Depth() == 1 && topIsObject_) return NotAGame();
    if (Depth() == 2 && inGame_ && atPrefix_) {
      prefix_ =
          text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
    }
    return true;
  }
  bool Open(bool object) override {
    if (Depth() == 1) topIsObject_ = object;
    if (Depth() == 2 && topIsObject_) {
      if (!object) return NotAGame();
      inGame_ = true;
      prefix_.reset();
    } else if (Depth() == 3 && inGame_ && atPrefix_) {
      prefix_.reset();
    }
    return true;
  }
  bool Close(bool object) override {
    if (Depth() == 2 && object && inGame_) {
      inGame_ = false;
      if (!prefix_) return NotAGame();
      prefixes.insert_or_assign(game_, std::move(*prefix_));
      return prefixes.size() <= kMaxKeptJsonEntries;
    }
    return true;
  }
  bool Key(std::string& name) override {
    if (Depth() == 1) {
      game_ = std::move(name);
    } else if (Depth() == 2) {
      atPrefix_ = name == "winePrefix";
    }
    return true;
  }
  // The game's value names no prefix: it replaces any earlier one.
  bool NotAGame() {
    prefixes.erase(game_);
    return true;
  }

  bool topIsObject_ = false;
  std::string game_;
  bool inGame_ = false;
  bool atPrefix_ = false;
  std::optional<std::string> prefix_;
};

class DefaultsReader : public JsonReader {
 public:
  HeroicDefaults defaults;

 private:
  bool Value(std::string* text) override {
    if (Depth() == 1 && atSettings_) defaults = {};
    if (Depth() == 2 && inSettings_ && field_ != nullptr) {
      *field_ = text ? std::move(*text) : std::string();
    }
    return true;
  }
  bool Open(bool object) override {
    if (Depth() == 2 && atSettings_) {
      defaults = {};
      inSettings_ = object;
    } else if (Depth() == 3 && inSettings_ && field_ != nullptr) {
      field_->clear();
    }
    return true;
  }
  bool Close(bool) override {
    if (Depth() == 2) inSettings_ = false;
    return true;
  }
  bool Key(std::string& name) override {
    if (Depth() == 1) atSettings_ = name == "defaultSettings";
    if (Depth() == 2 && inSettings_) {
      field_ = name == "defaultWinePrefix" ? &defaults.folder
               : name == "winePrefix"      ? &defaults.prefix
                                           : nullptr;
    }
    return true;
  }

  bool atSettings_ = false;
  bool inSettings_ = false;
  std::string* field_ = nullptr;
};

// The nodes a depth-first search looks at: the top one at depth 0 down to
// depth 5 (deeper ones are never reached).
constexpr std::size_t kTitleSearchDepth = 6;

class TitleReader : public JsonReader {
 public:
  explicit TitleReader(std::string_view appName) : appName_(appName) {}

  std::optional<std::string> title;

 private:
  // A container the search looks at, and the title found in it so far, as
  // the search would take it.
  struct Frame {
    bool object;
    std::string key;  // an object's key being read
    bool appNameMatches = false;
    std::optional<std::string> ownTitle;  // its non-empty title member
    // An object's members where a title was found, by key (the search
    // takes them in key order); an array's first.
    std::map<std::string, std::string> found;
  };

  bool Value(std::string* text) override {
    if (Frame* frame = Around(Depth())) {
      Member(*frame, text);
      return Found(*frame, std::nullopt);
    }
    return true;
  }
  bool Open(bool object) override {
    if (Frame* parent = Around(Depth() - 1)) Member(*parent, nullptr);
    if (Depth() <= kTitleSearchDepth) {
      open_.push_back({object, {}, false, std::nullopt, {}});
    }
    return true;
  }
  bool Close(bool) override {
    std::optional<std::string> result;
    if (Depth() <= kTitleSearchDepth) {
      Frame frame = std::move(open_.back());
      open_.pop_back();
      if (frame.appNameMatches && frame.ownTitle) {
        result = std::move(frame.ownTitle);
      } else if (!frame.found.empty()) {
        result = std::move(frame.found.begin()->second);
      }
    }
    if (Frame* parent = Around(Depth() - 1)) {
      return Found(*parent, std::move(result));
    }
    if (Depth() == 1) title = std::move(result);
    return true;
  }
  bool Key(std::string& name) override {
    if (Frame* frame = Around(Depth())) frame->key = std::move(name);
    return true;
  }

  // The container open at `depth` (1 for the top one), when the search
  // looks at it.
  Frame* Around(std::size_t depth) {
    return depth >= 1 && depth <= kTitleSearchDepth ? &open_.back() : nullptr;
  }

  // An object's app_name or title member, `text` when it is a string.
  void Member(Frame& frame, std::string* text) {
    if (!frame.object) return;
    if (frame.key == "app_name") {
      frame.appNameMatches = text != nullptr && *text == appName_;
    } else if (frame.key == "title") {
      frame.ownTitle = text != nullptr && !text->empty()
                           ? std::optional<std::string>(std::move(*text))
                           : std::nullopt;
    }
  }

  // A member or element is complete, `result` the title found in it.
  bool Found(Frame& frame, std::optional<std::string> result) {
    if (frame.object) {
      // A key that comes again replaces the earlier member.
      kept_ -= frame.found.erase(frame.key);
      if (result) {
        frame.found.emplace(frame.key, std::move(*result));
        return ++kept_ <= kMaxKeptJsonEntries;
      }
    } else if (result && frame.found.empty()) {
      frame.found.emplace(std::string(), std::move(*result));
      return ++kept_ <= kMaxKeptJsonEntries;
    }
    return true;
  }

  std::string_view appName_;
  std::vector<Frame> open_;
  std::size_t kept_ = 0;
};

}  // namespace

std::optional<std::string> YamlText(
    TextSource& yaml, std::initializer_list<std::string_view> path) {
  return YamlPathFinder(path).Find(yaml);
}

std::optional<std::string> YamlText(
    std::string_view yaml, std::initializer_list<std::string_view> path) {
  StringSource source(yaml);
  return YamlText(source, path);
}

std::vector<std::pair<std::string, std::string>> HeroicGamePrefixes(
    TextSource& json) {
  GamePrefixReader reader;
  if (!reader.Read(json)) return {};
  return {std::make_move_iterator(reader.prefixes.begin()),
          std::make_move_iterator(reader.prefixes.end())};
}

std::vector<std::pair<std::string, std::string>> HeroicGamePrefixes(
    std::string_view json) {
  StringSource source(json);
  return HeroicGamePrefixes(source);
}

HeroicDefaults HeroicDefaultPrefixes(TextSource& json) {
  DefaultsReader reader;
  if (!reader.Read(json)) return {};
  return reader.defaults;
}

HeroicDefaults HeroicDefaultPrefixes(std::string_view json) {
  StringSource source(json);
  return HeroicDefaultPrefixes(source);
}

std::optional<std::string> HeroicAppTitle(TextSource& json,
                                          std::string_view appName) {
  TitleReader reader(appName);
  if (!reader.Read(json)) return std::nullopt;
  return reader.title;
}

std::optional<std::string> HeroicAppTitle(std::string_view json,
                                          std::string_view appName) {
  StringSource source(json);
  return HeroicAppTitle(source, appName);
}

}  // namespace launchers
