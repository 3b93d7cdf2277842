#include "winereg/reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Whether the line (without its '\n') may go on in the next one: what
// comes before a NUL (where the scanner cuts a line) ends in a backslash.
bool MayContinue(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line.ends_with('\\');
}

// Where the text may be cut for the scanner: after the last line end in
// [from, end) whose line no further line continues; npos when there is
// none.
std::size_t LastCut(std::string_view text, std::size_t from) {
  std::size_t end = text.size();
  while (end > from) {
    // Searched for in [from, end) only: a long line fed in small pieces
    // would otherwise be searched whole again for each of them.
    const std::size_t found = text.substr(from, end - from).rfind('\n');
    if (found == std::string_view::npos) break;
    const std::size_t lineEnd = from + found;
    const std::size_t lineStart =
        lineEnd == 0 ? 0 : text.rfind('\n', lineEnd - 1) + 1;
    if (!MayContinue(text.substr(lineStart, lineEnd - lineStart))) {
      return lineEnd;
    }
    end = lineEnd;
  }
  return std::string_view::npos;
}

}  // namespace

struct KeyFinder::State {
  State(std::string_view keyPath, std::size_t valueLimit)
      : collector(keyPath), scanner(collector), limit(valueLimit) {}

  bool Done() const { return collector.Done() || !scanner.Readable(); }

  // Takes the `count` bytes just put after the held ones.
  void Take(std::size_t count);
  // Drops the first `count` held bytes.
  void Consume(std::size_t count) {
    held -= count;
    std::memmove(buffer.get(), buffer.get() + count, held);
  }

  KeyCollector collector;
  Scanner scanner;
  std::size_t limit;
  // One byte more than a value may have: a full buffer without a place to
  // cut holds a value too long. Left uninitialised and made at the first
  // piece: only the pages the text fills are ever touched, so a small text
  // costs a page, not the whole buffer.
  std::unique_ptr<char[]> buffer;
  std::size_t held = 0;   // bytes of `buffer` not yet scanned
  std::size_t total = 0;  // bytes taken in all
  bool dropping = false;  // within a line too long to keep
};

void KeyFinder::State::Take(std::size_t count) {
  total += count;
  // Only the bytes just taken can end a line that ends a piece: the held
  // ones hold no place to cut.
  std::size_t from = held;
  held += count;
  if (dropping) {
    // The rest of the line goes unread; what follows it is kept.
    const std::size_t lineEnd =
        std::string_view(buffer.get(), held).find('\n', from);
    if (lineEnd == std::string_view::npos) {
      held = 0;
      return;
    }
    dropping = false;
    Consume(lineEnd + 1);
    from = 0;
  }
  const std::string_view text(buffer.get(), held);
  std::size_t cut = LastCut(text, from);
  if (cut == std::string_view::npos && held > limit) {
    // A value longer than the limit (or a line of another section as
    // long): read as a value that cannot be read.
    cut = text.rfind('\n');
    if (cut == std::string_view::npos) {
      // One line longer than the limit: only its start is kept. A header
      // keeps its name (it ends the section before it); any other line is
      // left out, as the scanner passes over a value it cannot read; as the
      // text's first line it is no registry header either way.
      const std::string_view head = text.substr(0, limit);
      const std::size_t first = head.find_first_not_of(" \t\r\v\f");
      if (first != std::string_view::npos && head[first] == '[') {
        scanner.Feed(std::string(head) + "\n");
      } else if (total == held) {
        scanner.Feed("\n");
      }
      held = 0;
      dropping = true;
      return;
    }
    // Else its lines up to here: the scanner finds the value cut short and
    // reads the lines after it on their own, as after any value it cannot
    // read.
  }
  if (cut == std::string_view::npos) return;
  scanner.Feed(text.substr(0, cut + 1));
  Consume(cut + 1);
}

KeyFinder::KeyFinder(std::string_view keyPath, std::size_t valueLimit)
    // The buffer holds one byte more than the limit.
    : state_(std::make_unique<State>(
          keyPath, std::clamp<std::size_t>(valueLimit, 1, SIZE_MAX - 1))) {}

KeyFinder::~KeyFinder() = default;

void KeyFinder::Feed(std::string_view piece) {
  State& state = *state_;
  const std::size_t capacity = state.limit + 1;
  while (!piece.empty() && !state.Done()) {
    if (!state.buffer) state.buffer.reset(new char[capacity]);
    const std::size_t count = std::min(piece.size(), capacity - state.held);
    std::memcpy(state.buffer.get() + state.held, piece.data(), count);
    piece.remove_prefix(count);
    state.Take(count);
  }
}

bool KeyFinder::Done() const { return state_->Done(); }

std::optional<WineKey> KeyFinder::Result() {
  State& state = *state_;
  if (!state.Done() && !state.dropping) {
    state.scanner.Feed(std::string_view(state.buffer.get(), state.held));
  }
  state.held = 0;
  return state.collector.Result(state.scanner.Readable());
}

std::optional<WineKey> FindKey(std::string_view fileText,
                               std::string_view keyPath) {
  KeyCollector collector(keyPath);
  Scanner scanner(collector);
  scanner.Feed(fileText);
  return collector.Result(scanner.Readable());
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
