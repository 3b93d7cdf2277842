#include "winereg/reader.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "winereg/key_match.hpp"
#include "winereg/scanner.hpp"
#include "winereg/text.hpp"

namespace winereg {
namespace {

using ValueIndex = std::unordered_map<std::u32string, std::size_t>;

// Adds a value to a key's values; a later value of the same name replaces
// the data of the earlier one and keeps its place and spelling, as setting
// it would.
void PutValue(std::vector<WineValue>& values, ValueIndex& index,
              WineValue value) {
  const auto [it, inserted] =
      index.try_emplace(FoldUtf8(value.name), values.size());
  if (inserted) {
    values.push_back(std::move(value));
    return;
  }
  WineValue& existing = values[it->second];
  existing.type = value.type;
  existing.data = std::move(value.data);
}

// Collects the one key asked for. Only section headers and that key's
// values are decoded; the lines of every other section are passed over.
class KeyCollector : public ScanHandler {
 public:
  explicit KeyCollector(std::string_view keyPath) : matcher_(keyPath) {}

  bool OnSection(const Line& header) override {
    // The key's own section has ended: what follows is never read.
    if (inOwnSection_) done_ = true;
    inOwnSection_ = false;
    if (done_) return false;
    const Relation relation = matcher_.Match(header.text);
    if (relation == Relation::kUnrelated) return false;
    if (!found_ || relation == Relation::kSame) {
      key_.path = matcher_.SpelledPath();
    }
    found_ = true;
    if (relation == Relation::kBelow) return false;
    key_.hasSection = true;
    inOwnSection_ = true;
    return true;
  }

  bool Done() const { return done_; }

  void OnValue(const Line&, WineValue&& value) override {
    PutValue(key_.values, index_, std::move(value));
  }

  std::optional<WineKey> Result(bool readable) {
    if (!found_ || !readable) return std::nullopt;
    return std::move(key_);
  }

 private:
  SectionMatcher matcher_;
  WineKey key_;
  bool found_ = false;
  bool inOwnSection_ = false;
  bool done_ = false;
  ValueIndex index_;
};

// Collects every key that has a section.
class AllKeysCollector : public ScanHandler {
 public:
  bool OnSection(const Line& header) override {
    std::size_t nameEnd = 0;
    if (!DecodeKeyName(header.text, name_, nameEnd)) return false;
    SplitKeyName(name_, parts_);
    const std::string path = JoinUtf8(parts_, parts_.size());
    const auto [it, inserted] =
        keyIndex_.try_emplace(FoldUtf8(path), keys_.size());
    if (inserted) {
      keys_.push_back({path, true, {}});
      indexes_.emplace_back();
    }
    current_ = it->second;
    return true;
  }

  void OnValue(const Line&, WineValue&& value) override {
    PutValue(keys_[current_].values, indexes_[current_], std::move(value));
  }

  std::vector<WineKey> Take() { return std::move(keys_); }

 private:
  std::vector<WineKey> keys_;
  std::vector<ValueIndex> indexes_;
  ValueIndex keyIndex_;
  std::size_t current_ = 0;
  std::u16string name_;
  std::vector<std::u16string_view> parts_;
};

}  // namespace

struct KeyFinder::State {
  explicit State(std::string_view keyPath)
      : collector(keyPath), scanner(collector) {}
  KeyCollector collector;
  Scanner scanner;
};

KeyFinder::KeyFinder(std::string_view keyPath)
    : state_(std::make_unique<State>(keyPath)) {}

KeyFinder::~KeyFinder() = default;

void KeyFinder::Feed(std::string_view piece) { state_->scanner.Feed(piece); }

bool KeyFinder::Done() const {
  return state_->collector.Done() || !state_->scanner.Readable();
}

std::optional<WineKey> KeyFinder::Result() {
  return state_->collector.Result(state_->scanner.Readable());
}

std::optional<WineKey> FindKey(std::string_view fileText,
                               std::string_view keyPath) {
  KeyFinder finder(keyPath);
  finder.Feed(fileText);
  return finder.Result();
}

const WineValue* FindValue(const WineKey& key, std::string_view valueName) {
  for (const WineValue& value : key.values) {
    if (NamesEqual(value.name, valueName)) return &value;
  }
  return nullptr;
}

std::optional<std::vector<WineKey>> ReadAllKeys(std::string_view fileText) {
  AllKeysCollector collector;
  if (!Scan(fileText, collector)) return std::nullopt;
  return collector.Take();
}

}  // namespace winereg
