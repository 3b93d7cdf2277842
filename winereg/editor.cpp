#include "winereg/editor.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "winereg/key_match.hpp"
#include "winereg/reader.hpp"
#include "winereg/scanner.hpp"
#include "winereg/text.hpp"

namespace winereg {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kTicks1601To1970 = 116444736000000000;

std::u16string Units(const std::vector<std::uint8_t>& data) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    out.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  return out;
}

// `value` in base 8, 10 or 16 (lower-case digits), with zeros before it up
// to `width` digits.
std::string Digits(std::uint64_t value, int base, std::size_t width = 0) {
  char buffer[24];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
  std::string digits(static_cast<const char*>(buffer), end);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The file's line end, as its header line has it: a CRLF file stays CRLF.
std::string_view LineEndOf(std::string_view text) {
  const std::size_t newline = text.find('\n');
  return newline != std::string_view::npos && newline > 0 &&
                 text[newline - 1] == '\r'
             ? "\r\n"
             : "\n";
}

// Where a key stands in the text. Offsets are byte positions in the text;
// a line's range ends after its line end.
struct KeyLayout {
  struct ValueLines {
    WineValue value;
    std::size_t begin = 0;
    std::size_t end = 0;  // after the last of its continuation lines
  };
  struct Section {
    std::size_t nameEnd = 0;    // just after the header's closing ']'
    std::size_t headerEnd = 0;  // after the header line's end
    std::size_t timeBegin = 0;  // the first "#time=" line; both 0 if none
    std::size_t timeEnd = 0;
    std::size_t lastLineEnd = 0;     // after the section's last non-blank line
    std::vector<ValueLines> values;  // the readable ones, in file order
  };
  std::string path;               // as the reader spells it
  std::vector<Section> sections;  // the key's own, in file order
  // Where the first section of a key below this one starts; npos if none.
  std::size_t firstBelow = std::string_view::npos;
};

// Finds the key's layout in the same walk, and by the same rules, as the
// reader finds the key.
class LayoutCollector : public ScanHandler {
 public:
  explicit LayoutCollector(std::string_view keyPath) : matcher_(keyPath) {}

  bool OnSection(const Line& header) override {
    current_ = nullptr;
    const Relation relation = matcher_.Match(header.text);
    if (relation == Relation::kUnrelated) return false;
    if (!found_ || (relation == Relation::kSame && layout_.sections.empty())) {
      layout_.path = matcher_.SpelledPath();
    }
    found_ = true;
    if (relation == Relation::kBelow) {
      if (layout_.firstBelow == std::string_view::npos) {
        layout_.firstBelow = header.begin;
      }
      return false;
    }
    KeyLayout::Section& section = layout_.sections.emplace_back();
    section.nameEnd = header.textBegin + matcher_.NameEnd();
    section.headerEnd = header.end;
    section.lastLineEnd = header.end;
    current_ = &section;
    return true;
  }

  void OnValue(const Line& lines, WineValue&& value) override {
    current_->values.push_back({std::move(value), lines.begin, lines.end});
    current_->lastLineEnd = lines.end;
  }

  void OnOtherLine(const Line& line) override {
    current_->lastLineEnd = line.end;
    if (line.text.starts_with("#time=") && current_->timeEnd == 0) {
      current_->timeBegin = line.begin;
      current_->timeEnd = line.end;
    }
  }

  std::optional<KeyLayout> Result() {
    if (!found_) return std::nullopt;
    return std::move(layout_);
  }

 private:
  SectionMatcher matcher_;
  KeyLayout layout_;
  bool found_ = false;
  KeyLayout::Section* current_ = nullptr;  // stable: sections only grow
                                           // before it is next reset
};

// A change of the text: [begin, end) becomes `text`.
struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

// The text with the splices made; nullopt when two of them overlap, which
// would duplicate or lose text.
std::optional<std::string> Apply(std::string_view original,
                                 std::vector<Splice> splices) {
  // Inserts come before a replacement that starts at the same place, and
  // inserts at one place keep the order they were made in.
  std::stable_sort(
      splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
      });
  std::string out;
  out.reserve(original.size() + 256);
  std::size_t at = 0;
  for (const Splice& splice : splices) {
    if (splice.begin < at || splice.end > original.size()) return std::nullopt;
    out.append(original.substr(at, splice.begin - at));
    out += splice.text;
    at = splice.end;
  }
  out.append(original.substr(at));
  return out;
}

std::vector<WineValue> WithoutValue(std::vector<WineValue> values,
                                    std::string_view name) {
  std::erase_if(values, [name](const WineValue& each) {
    return NamesEqual(each.name, name);
  });
  return values;
}

// Whether the edited text reads as the edit means: the key holds the value
// with exactly that data, and every other key and value is as before.
bool ReadsAsEdited(std::string_view before, std::string_view after,
                   std::string_view keyPath, const WineValue& value) {
  // The key as the reader takes it, before and after.
  const auto edited = FindKey(after, keyPath);
  if (!edited) return false;
  const WineValue* stored = FindValue(*edited, value.name);
  if (stored == nullptr || stored->type != value.type ||
      stored->data != value.data) {
    return false;
  }
  if (const auto old = FindKey(before, keyPath);
      old && WithoutValue(old->values, value.name) !=
                 WithoutValue(edited->values, value.name)) {
    return false;
  }
  // Every other key, whole.
  const auto oldKeys = ReadAllKeys(before);
  const auto newKeys = ReadAllKeys(after);
  if (!oldKeys || !newKeys) return false;
  const auto find = [](const std::vector<WineKey>& keys,
                       std::string_view path) -> const WineKey* {
    for (const WineKey& key : keys) {
      if (NamesEqual(key.path, path)) return &key;
    }
    return nullptr;
  };
  bool editedKeyHadSection = false;
  for (const WineKey& old : *oldKeys) {
    const WineKey* now = find(*newKeys, old.path);
    if (now == nullptr) return false;
    if (NamesEqual(old.path, edited->path)) {
      editedKeyHadSection = true;
    } else if (old.values != now->values) {
      return false;
    }
  }
  // At most the key itself is new: a key known only from keys below it.
  const std::size_t added = editedKeyHadSection ? 0 : 1;
  return newKeys->size() == oldKeys->size() + added;
}

}  // namespace

std::uint64_t FileTimeNow() {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(sinceEpoch.count()) / 100 +
         kTicks1601To1970;
}

std::string EscapeText(std::u16string_view text, std::string_view delimiters) {
  // The C escapes Wine uses for control characters; '.' means octal.
  static constexpr std::string_view kEscapes =
      ".......abtnvfr.............e....";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool hasNext = i + 1 < text.size();
    if (c > 127) {
      // Four digits only where a hex digit follows and would be read on.
      const bool padded = hasNext && text[i + 1] < 128 &&
                          HexDigitValue(static_cast<char>(text[i + 1])) >= 0;
      out += "\\x" + Digits(c, 16, padded ? 4 : 0);
    } else if (c < 32) {
      if (kEscapes[c] != '.') {
        out += '\\';
        out += kEscapes[c];
      } else {
        const bool padded =
            hasNext && text[i + 1] >= u'0' && text[i + 1] <= u'7';
        out += "\\" + Digits(c, 8, padded ? 3 : 0);
      }
    } else {
      const char ascii = static_cast<char>(c);
      if (ascii == '\\' || delimiters.find(ascii) != std::string_view::npos) {
        out += '\\';
      }
      out += ascii;
    }
  }
  return out;
}

std::string FormatValue(const WineValue& value, std::string_view lineEnd) {
  std::string out =
      value.name.empty()
          ? "@="
          : "\"" + EscapeText(Utf8ToUtf16(value.name), "\"\"") + "\"=";
  const std::vector<std::uint8_t>& data = value.data;
  const bool isString = IsStringType(value.type);
  // Only a string with its terminator is written as a string, without it.
  if (isString && data.size() >= 2 && data.size() % 2 == 0 &&
      data[data.size() - 2] == 0 && data.back() == 0) {
    if (value.type != type::kSz) out += "str(" + Digits(value.type, 16) + "):";
    std::u16string text = Units(data);
    text.pop_back();
    return out + "\"" + EscapeText(text, "\"\"") + "\"";
  }
  if (value.type == type::kDword && data.size() == 4) {
    std::uint32_t dword = 0;
    for (std::size_t i = 4; i-- > 0;) dword = dword << 8 | data[i];
    return out + "dword:" + Digits(dword, 16, 8);
  }
  out += value.type == type::kBinary ? "hex:"
                                     : "hex(" + Digits(value.type, 16) + "):";
  // Wine counts the characters of the line and breaks after the comma that
  // takes it past 76; continuation lines start with two blanks.
  std::size_t count = out.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += Digits(data[i], 16, 2);
    count += 2;
    if (i + 1 < data.size()) {
      out += ',';
      if (++count > 76) {
        out += '\\';
        out += lineEnd;
        out += "  ";
        count = 2;
      }
    }
  }
  return out;
}

TextEdit SetValueInText(std::string_view original, std::string_view keyPath,
                        const WineValue& value, std::uint64_t fileTime) {
  using Outcome = TextEdit::Outcome;
  TextEdit edit;
  const std::string_view lineEnd = LineEndOf(original);
  // A last line without its line end gets one, so that every place text is
  // put in starts a line.
  std::string terminated;
  std::string_view fileText = original;
  if (!fileText.empty() && fileText.back() != '\n') {
    terminated = std::string(original) + std::string(lineEnd);
    fileText = terminated;
  }
  LayoutCollector collector(keyPath);
  if (!Scan(fileText, collector)) {
    edit.outcome = Outcome::kNotRegistry;
    return edit;
  }
  const auto layout = collector.Result();
  if (!layout) {
    edit.outcome = Outcome::kNoSuchKey;
    return edit;
  }
  // Wine does not touch a key when the value is set to what it holds: the
  // data of its last line in the key's first section, as the reader takes it.
  const WineValue* stored = nullptr;
  if (!layout->sections.empty()) {
    for (const auto& each : layout->sections.front().values) {
      if (NamesEqual(each.value.name, value.name)) stored = &each.value;
    }
  }
  if (stored != nullptr && stored->type == value.type &&
      stored->data == value.data) {
    return edit;
  }

  const std::string line = FormatValue(value, lineEnd) + std::string(lineEnd);
  const auto seconds =
      static_cast<unsigned>((fileTime - kTicks1601To1970) / kTicksPerSecond);
  const std::string timeLine = "#time=" + Digits(fileTime >> 32, 16) +
                               Digits(fileTime & 0xFFFFFFFFu, 16, 8) +
                               std::string(lineEnd);
  std::vector<Splice> splices;
  if (layout->sections.empty()) {
    // The key exists only through its subkeys: Wine would now save it as a
    // section of its own, just before theirs.
    std::string header = "[";
    std::string_view rest = layout->path;
    for (bool first = true; !rest.empty() || first; first = false) {
      const std::size_t split = rest.find('\\');
      if (!first) header += "\\\\";
      header += EscapeText(Utf8ToUtf16(rest.substr(0, split)), "[]");
      rest = split == std::string_view::npos ? std::string_view()
                                             : rest.substr(split + 1);
    }
    header += "] " + Digits(seconds, 10) + std::string(lineEnd);
    splices.push_back({layout->firstBelow, layout->firstBelow,
                       header + timeLine + line + std::string(lineEnd)});
  } else {
    const KeyLayout::Section& section = layout->sections.front();
    splices.push_back({section.nameEnd, section.headerEnd,
                       " " + Digits(seconds, 10) + std::string(lineEnd)});
    if (section.timeEnd != 0) {
      splices.push_back({section.timeBegin, section.timeEnd, timeLine});
    } else {
      splices.push_back({section.headerEnd, section.headerEnd, timeLine});
    }
    // Every line the value has in the key's sections takes the new data;
    // Wine itself never writes it twice. The reader reads the first section
    // only, so the value must stand there.
    bool replaced = false;
    for (const KeyLayout::Section& each : layout->sections) {
      for (const auto& old : each.values) {
        if (!NamesEqual(old.value.name, value.name)) continue;
        // The stored spelling of the name stays, as in Wine.
        const WineValue renamed{old.value.name, value.type, value.data};
        const std::size_t begin = old.begin;
        const std::size_t end = old.end;
        splices.push_back(
            {begin, end, FormatValue(renamed, lineEnd) + std::string(lineEnd)});
        replaced = replaced || &each == &section;
      }
    }
    if (!replaced) {
      std::size_t at = section.lastLineEnd;
      if (!section.values.empty()) at = section.values.back().end;
      for (const auto& old : section.values) {
        if (CompareNames(old.value.name, value.name) > 0) {
          at = old.begin;
          break;
        }
      }
      splices.push_back({at, at, line});
    }
  }
  auto edited = Apply(fileText, std::move(splices));
  if (!edited || !ReadsAsEdited(fileText, *edited, keyPath, value)) {
    edit.outcome = Outcome::kRefused;
    return edit;
  }
  edit.outcome = Outcome::kChanged;
  edit.text = std::move(*edited);
  return edit;
}

}  // namespace winereg
