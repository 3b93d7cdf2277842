#include "host/posix/wine_registry.hpp"

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "host/platform.hpp"

namespace host::posix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Successive lines of the text without their line ends (LF or CRLF); lines
// are views into the text, never copies.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    pos_ = end < text_.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  std::size_t Position() const { return pos_; }
  void Rewind(std::size_t pos) { pos_ = pos; }

  // Moves to the next line whose first character after blanks is '[',
  // passing over the lines between unread: most of a large file lies
  // outside the one key asked for.
  void SkipToSection() {
    for (std::size_t at = pos_; at < text_.size();) {
      const std::size_t bracket = text_.find('[', at);
      if (bracket == std::string_view::npos) break;
      std::size_t lineStart = bracket;
      while (lineStart > pos_ && IsSpace(text_[lineStart - 1])) --lineStart;
      if (lineStart == pos_ || text_[lineStart - 1] == '\n') {
        pos_ = lineStart;
        return;
      }
      at = bracket + 1;
    }
    pos_ = text_.size();
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

void SkipSpaces(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
}

std::string_view TrimLeft(std::string_view s) {
  std::size_t pos = 0;
  SkipSpaces(s, pos);
  return s.substr(pos);
}

// Wine reads lines as C strings, so a NUL byte ends the line.
std::string_view CutAtNul(std::string_view s) {
  return s.substr(0, s.find('\0'));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to 8 hex digits, as in "hex(b):" or "dword:".
bool ReadHex32(std::string_view s, std::size_t& pos, std::uint32_t& value) {
  value = 0;
  int digits = 0;
  for (; pos < s.size() && HexDigit(s[pos]) >= 0; ++pos) {
    if (++digits > 8) return false;
    value = (value << 4) | static_cast<std::uint32_t>(HexDigit(s[pos]));
  }
  return digits > 0;
}

// Decodes one character at `pos`. An invalid sequence answers U+FFFD and
// consumes its longest valid-looking start, so decoding always advances.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  std::uint32_t cp = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    if (pos >= s.size()) return kReplacement;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < low || c > high) return kReplacement;
    low = 0x80;
    high = 0xBF;
    cp = (cp << 6) | (c & 0x3Fu);
    ++pos;
  }
  return static_cast<char32_t>(cp);
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000u;
  out.push_back(static_cast<char16_t>(0xD800u | (v >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00u | (v & 0x3FFu)));
}

// The code point at `pos`, pairing surrogates; a lone one is U+FFFD.
char32_t NextCodePoint(std::u16string_view s, std::size_t& pos) {
  const char16_t unit = s[pos++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 &&
      s[pos] <= 0xDFFF) {
    const std::uint32_t high = unit - 0xD800u;
    const std::uint32_t low = s[pos++] - 0xDC00u;
    return static_cast<char32_t>(0x10000u + (high << 10) + low);
  }
  return kReplacement;
}

void AppendUtf8(std::string& out, char32_t cp) {
  const auto v = static_cast<std::uint32_t>(cp);
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0u | (v >> 6)));
    out.push_back(static_cast<char>(0x80u | (v & 0x3Fu)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0u | (v >> 12)));
    out.push_back(static_cast<char>(0x80u | ((v >> 6) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | (v & 0x3Fu)));
  } else {
    out.push_back(static_cast<char>(0xF0u | (v >> 18)));
    out.push_back(static_cast<char>(0x80u | ((v >> 12) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | ((v >> 6) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | (v & 0x3Fu)));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    AppendUtf8(out, NextCodePoint(s, pos));
  }
  return out;
}

// Simple case folding (to lower case) for the scripts most names use;
// anything else compares exactly. Dotless i, dotted I, long s and micro sign
// stay apart, since folding them would merge names Windows keeps distinct.
char32_t FoldCase(char32_t c) {
  const auto even = [c] { return c % 2 == 0; };
  const auto odd = [c] { return c % 2 == 1; };
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  // Latin-1 and Latin Extended-A.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
       (c >= 0x14A && c <= 0x177)) &&
      even()) {
    return c + 1;
  }
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && odd()) {
    return c + 1;
  }
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) {
    return c + 0x20;
  }
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x3D8 && c <= 0x3EF && even()) return c + 1;
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x4C0) return 0x4CF;
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
       (c >= 0x4D0 && c <= 0x52F)) &&
      even()) {
    return c + 1;
  }
  if (c >= 0x4C1 && c <= 0x4CE && odd()) return c + 1;
  // Latin Extended Additional (Vietnamese and others).
  if (((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) &&
      even()) {
    return c + 1;
  }
  // Fullwidth Latin.
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

std::u32string FoldUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    out.push_back(FoldCase(DecodeUtf8(s, pos)));
  }
  return out;
}

char16_t ControlEscape(char c) {
  switch (c) {
    case 'a':
      return u'\a';
    case 'b':
      return u'\b';
    case 'e':
      return 0x1B;
    case 'f':
      return u'\f';
    case 'n':
      return u'\n';
    case 'r':
      return u'\r';
    case 't':
      return u'\t';
    case 'v':
      return u'\v';
    default:
      return 0;
  }
}

// Reads an escaped string, as Wine writes key names, value names and texts,
// up to the unescaped `end` delimiter and leaves `pos` after it. False when
// the delimiter is missing. Raw UTF-8 is accepted as well as escapes.
bool Unescape(std::string_view s, std::size_t& pos, char end,
              std::u16string& out) {
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == end) {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (++pos >= s.size()) return false;
      const char e = s[pos];
      if (const char16_t control = ControlEscape(e)) {
        out.push_back(control);
        ++pos;
        continue;
      }
      if (e == 'x') {
        // One UTF-16 code unit in 1 to 4 digits; a bare \x is 'x'.
        ++pos;
        unsigned value = 0;
        int digits = 0;
        for (; digits < 4 && pos < s.size() && HexDigit(s[pos]) >= 0;
             ++digits, ++pos) {
          value = value * 16 + static_cast<unsigned>(HexDigit(s[pos]));
        }
        out.push_back(digits == 0 ? u'x' : static_cast<char16_t>(value));
        continue;
      }
      if (e >= '0' && e <= '7') {
        unsigned value = 0;
        for (int digits = 0;
             digits < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7';
             ++digits, ++pos) {
          value = value * 8 + static_cast<unsigned>(s[pos] - '0');
        }
        out.push_back(static_cast<char16_t>(value));
        continue;
      }
      // Any other escaped character stands for itself.
    }
    AppendUtf16(out, DecodeUtf8(s, pos));
  }
  return false;
}

std::vector<std::uint8_t> StringData(std::u16string_view text) {
  std::vector<std::uint8_t> data;
  data.reserve((text.size() + 1) * 2);
  for (const char16_t unit : text) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFFu));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  data.push_back(0);  // the terminator Wine does not write
  data.push_back(0);
  return data;
}

// Comma-separated bytes; a trailing backslash continues the list on the next
// line, which `lines` then supplies.
bool ReadHexBytes(std::string_view s, LineReader& lines,
                  std::vector<std::uint8_t>& out) {
  for (;;) {
    std::size_t pos = 0;
    SkipSpaces(s, pos);
    while (pos < s.size() && HexDigit(s[pos]) >= 0) {
      unsigned value = static_cast<unsigned>(HexDigit(s[pos++]));
      if (pos < s.size() && HexDigit(s[pos]) >= 0) {
        value = value * 16 + static_cast<unsigned>(HexDigit(s[pos++]));
      }
      if (pos < s.size() && HexDigit(s[pos]) >= 0) return false;
      out.push_back(static_cast<std::uint8_t>(value));
      SkipSpaces(s, pos);
      if (pos < s.size() && s[pos] == ',') ++pos;
      SkipSpaces(s, pos);
    }
    if (pos == s.size()) return true;
    if (s[pos] != '\\') return false;
    ++pos;
    SkipSpaces(s, pos);
    if (pos != s.size()) return false;
    std::string_view next;
    if (!lines.Next(next)) return false;
    s = CutAtNul(next);
  }
}

// Parses `"name"=data` or `@=data`; hex data may take further lines from
// `lines`. nullopt for a value it cannot read.
std::optional<WineValue> ParseValue(std::string_view line, LineReader& lines) {
  WineValue value;
  std::size_t pos = 1;
  if (line.front() == '"') {
    std::u16string name;
    if (!Unescape(line, pos, '"', name)) return std::nullopt;
    value.name = Utf16ToUtf8(name);
  }
  SkipSpaces(line, pos);
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  ++pos;
  SkipSpaces(line, pos);
  std::string_view rest = line.substr(pos);

  bool isString = false;
  if (rest.starts_with('"')) {
    value.type = reg::kSz;
    rest.remove_prefix(1);
    isString = true;
  } else if (rest.starts_with("str:\"")) {
    value.type = reg::kSz;
    rest.remove_prefix(5);
    isString = true;
  } else if (rest.starts_with("str(")) {
    std::size_t p = 4;
    if (!ReadHex32(rest, p, value.type) || rest.substr(p, 3) != "):\"") {
      return std::nullopt;
    }
    rest.remove_prefix(p + 3);
    isString = true;
  }
  if (isString) {
    std::u16string text;
    std::size_t p = 0;
    // Whatever follows the closing quote is ignored, as Wine does.
    if (!Unescape(rest, p, '"', text)) return std::nullopt;
    value.data = StringData(text);
    return value;
  }

  if (rest.starts_with("dword:")) {
    std::size_t p = 6;
    std::uint32_t dword = 0;
    if (!ReadHex32(rest, p, dword)) return std::nullopt;
    SkipSpaces(rest, p);
    if (p != rest.size()) return std::nullopt;
    value.type = reg::kDword;
    for (int shift = 0; shift < 32; shift += 8) {
      value.data.push_back(static_cast<std::uint8_t>(dword >> shift));
    }
    return value;
  }

  if (rest.starts_with("hex:")) {
    value.type = reg::kBinary;
    rest.remove_prefix(4);
  } else if (rest.starts_with("hex(")) {
    std::size_t p = 4;
    if (!ReadHex32(rest, p, value.type) || rest.substr(p, 2) != "):") {
      return std::nullopt;
    }
    rest.remove_prefix(p + 2);
  } else {
    return std::nullopt;
  }
  if (!ReadHexBytes(rest, lines, value.data)) return std::nullopt;
  return value;
}

// The components of an unescaped key name; empty ones are dropped.
void SplitKeyName(std::u16string_view name,
                  std::vector<std::u16string_view>& parts) {
  parts.clear();
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(u'\\', start);
    if (end == std::u16string_view::npos) end = name.size();
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
}

bool ComponentMatches(std::u16string_view part, const std::u32string& folded) {
  std::size_t i = 0;
  for (std::size_t pos = 0; pos < part.size(); ++i) {
    if (i >= folded.size() || FoldCase(NextCodePoint(part, pos)) != folded[i]) {
      return false;
    }
  }
  return i == folded.size();
}

// The components of a key path, case-folded for comparison; empty ones are
// dropped.
std::vector<std::u32string> FoldedComponents(std::string_view keyPath) {
  std::vector<std::u32string> target;
  for (std::size_t start = 0; start <= keyPath.size();) {
    std::size_t end = keyPath.find('\\', start);
    if (end == std::string_view::npos) end = keyPath.size();
    if (end > start) {
      target.push_back(FoldUtf8(keyPath.substr(start, end - start)));
    }
    start = end + 1;
  }
  return target;
}

// A quick answer for the common header in plain ASCII: true when the
// section can neither be the key nor one below it. False when it may be, or
// when an escape or a character beyond ASCII needs the full decoding.
bool PlainlyUnrelated(std::string_view header,
                      const std::vector<std::u32string>& target) {
  std::size_t pos = 1;  // after '['
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (i > 0) {
      if (pos >= header.size()) return false;
      const char next = header[pos];
      if (next == ']') return true;  // a key above it
      if (header.substr(pos, 2) == "\\\\") {
        pos += 2;
      } else if (next == '\\' || static_cast<unsigned char>(next) >= 0x80) {
        return false;
      } else {
        return true;  // a longer name than the component wanted
      }
    }
    for (const char32_t wanted : target[i]) {
      if (pos >= header.size() || wanted >= 0x80) return false;
      const char c = header[pos++];
      if (c == ']') return true;  // the name ends inside this component
      if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
      if (FoldCase(static_cast<char32_t>(c)) != wanted) return true;
    }
  }
  return false;
}

enum class Relation { kUnrelated, kSame, kBelow };

Relation Relate(const std::vector<std::u16string_view>& section,
                const std::vector<std::u32string>& target) {
  if (section.size() < target.size()) return Relation::kUnrelated;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (!ComponentMatches(section[i], target[i])) return Relation::kUnrelated;
  }
  return section.size() == target.size() ? Relation::kSame : Relation::kBelow;
}

std::string JoinUtf8(const std::vector<std::u16string_view>& parts,
                     std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path.push_back('\\');
    path += Utf16ToUtf8(parts[i]);
  }
  return path;
}

// Adds values to a key; a later value of the same name replaces the data
// of the earlier one and keeps its place and spelling, as setting it would.
class ValueCollector {
 public:
  explicit ValueCollector(std::vector<WineValue>& values) : values_(values) {}

  void Put(WineValue value) {
    const auto [it, inserted] =
        index_.try_emplace(FoldUtf8(value.name), values_.size());
    if (inserted) {
      values_.push_back(std::move(value));
      return;
    }
    WineValue& existing = values_[it->second];
    existing.type = value.type;
    existing.data = std::move(value.data);
  }

 private:
  std::vector<WineValue>& values_;
  std::unordered_map<std::u32string, std::size_t> index_;
};

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(DecodeUtf8(a, i)) != FoldCase(DecodeUtf8(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

struct KeyFinder::State {
  explicit State(std::string_view keyPath)
      : target(FoldedComponents(keyPath)), collector(key.values) {}

  std::vector<std::u32string> target;
  enum class File {
    kHeaderPending,
    kReadable,
    kNotRegistry
  } file = File::kHeaderPending;
  WineKey key;
  bool found = false;
  bool inSection = false;  // the lines below belong to the wanted key
  ValueCollector collector;
  std::u16string name;  // reused: one header after another
  std::vector<std::u16string_view> parts;
};

KeyFinder::KeyFinder(std::string_view keyPath)
    : state_(std::make_unique<State>(keyPath)) {}

KeyFinder::~KeyFinder() = default;

void KeyFinder::Feed(std::string_view piece) {
  State& s = *state_;
  if (s.target.empty() || s.file == State::File::kNotRegistry) return;
  LineReader lines(piece);
  std::string_view line;
  if (s.file == State::File::kHeaderPending) {
    if (!lines.Next(line) || line != kWineRegistryHeader) {
      s.file = State::File::kNotRegistry;
      return;
    }
    s.file = State::File::kReadable;
  }
  // Only section headers and the wanted key's values are decoded; the
  // lines of every other section are passed over.
  for (;;) {
    if (!s.inSection) lines.SkipToSection();
    if (!lines.Next(line)) break;
    line = TrimLeft(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // An unreadable header still ends the previous section, and its
      // values then belong to no key.
      s.inSection = false;
      s.name.clear();
      std::size_t pos = 1;
      if (PlainlyUnrelated(CutAtNul(line), s.target)) continue;
      if (!Unescape(CutAtNul(line), pos, ']', s.name)) continue;
      SplitKeyName(s.name, s.parts);
      const Relation relation = Relate(s.parts, s.target);
      if (relation == Relation::kUnrelated) continue;
      if (relation == Relation::kSame) {
        s.inSection = true;
        if (!s.key.hasSection) {
          s.key.hasSection = true;
          s.key.path = JoinUtf8(s.parts, s.target.size());
        }
      } else if (!s.found) {
        s.key.path = JoinUtf8(s.parts, s.target.size());
      }
      s.found = true;
    } else if (s.inSection && (line.front() == '"' || line.front() == '@')) {
      const std::size_t afterLine = lines.Position();
      if (auto value = ParseValue(CutAtNul(line), lines)) {
        s.collector.Put(std::move(*value));
      } else {
        // Lines a failed value took as continuations are read again on
        // their own, so that a header among them is not lost.
        lines.Rewind(afterLine);
      }
    }
  }
}

std::optional<WineKey> KeyFinder::Result() {
  State& s = *state_;
  if (!s.found || s.file != State::File::kReadable) return std::nullopt;
  return std::move(s.key);
}

std::optional<WineKey> FindKey(std::string_view fileText,
                               std::string_view keyPath) {
  KeyFinder finder(keyPath);
  finder.Feed(fileText);
  return finder.Result();
}

std::optional<KeyLayout> LocateKey(std::string_view fileText,
                                   std::string_view keyPath) {
  const std::vector<std::u32string> target = FoldedComponents(keyPath);
  if (target.empty()) return std::nullopt;

  LineReader lines(fileText);
  std::string_view line;
  if (!lines.Next(line) || line != kWineRegistryHeader) return std::nullopt;
  const auto offset = [fileText](std::string_view part) {
    return static_cast<std::size_t>(part.data() - fileText.data());
  };

  KeyLayout layout;
  bool found = false;
  // Index of the section whose lines are being read, or none.
  std::optional<std::size_t> current;
  std::u16string name;
  std::vector<std::u16string_view> parts;
  for (;;) {
    const std::size_t lineBegin = lines.Position();
    if (!lines.Next(line)) break;
    const std::size_t lineEnd = lines.Position();
    line = TrimLeft(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      current.reset();
      name.clear();
      std::size_t pos = 1;
      const std::string_view header = CutAtNul(line);
      if (PlainlyUnrelated(header, target)) continue;
      if (!Unescape(header, pos, ']', name)) continue;
      SplitKeyName(name, parts);
      const Relation relation = Relate(parts, target);
      if (relation == Relation::kUnrelated) continue;
      if (relation == Relation::kSame) {
        if (layout.sections.empty()) {
          layout.path = JoinUtf8(parts, target.size());
        }
        KeyLayout::Section section;
        section.begin = lineBegin;
        section.nameEnd = offset(header) + pos;
        section.headerEnd = lineEnd;
        section.lastLineEnd = lineEnd;
        current = layout.sections.size();
        layout.sections.push_back(std::move(section));
      } else {
        if (!found) layout.path = JoinUtf8(parts, target.size());
        if (layout.firstBelow == std::string_view::npos) {
          layout.firstBelow = lineBegin;
        }
      }
      found = true;
      continue;
    }
    if (!current) continue;
    KeyLayout::Section& section = layout.sections[*current];
    section.lastLineEnd = lineEnd;
    if (line.starts_with("#time=") && section.timeEnd == 0) {
      section.timeBegin = lineBegin;
      section.timeEnd = lineEnd;
    } else if (line.front() == '"' || line.front() == '@') {
      const std::size_t afterLine = lines.Position();
      if (auto value = ParseValue(CutAtNul(line), lines)) {
        section.values.push_back(
            {std::move(value->name), lineBegin, lines.Position()});
        section.lastLineEnd = lines.Position();
      } else {
        lines.Rewind(afterLine);
      }
    }
  }
  if (!found) return std::nullopt;
  return layout;
}

int CompareNames(std::string_view a, std::string_view b) {
  // Wine folds code unit by code unit; the folding here touches only the
  // basic plane, so folding code points first comes to the same.
  const auto units = [](std::string_view s) {
    std::u16string out;
    for (const char32_t c : FoldUtf8(s)) AppendUtf16(out, c);
    return out;
  };
  const std::u16string left = units(a);
  const std::u16string right = units(b);
  const int order = left.compare(right);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

const WineValue* FindValue(const WineKey& key, std::string_view valueName) {
  for (const WineValue& value : key.values) {
    if (NamesEqual(value.name, valueName)) return &value;
  }
  return nullptr;
}

}  // namespace host::posix
