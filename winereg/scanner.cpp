#include "winereg/scanner.hpp"

#include <optional>

#include "winereg/text.hpp"

namespace winereg {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Successive lines of the text without their line ends (LF or CRLF); lines
// are views into the text, never copies.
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

// Reads 1 to 8 hex digits, as in "hex(b):" or "dword:".
bool ReadHex32(std::string_view s, std::size_t& pos, std::uint32_t& value) {
  value = 0;
  int digits = 0;
  for (; pos < s.size() && HexDigitValue(s[pos]) >= 0; ++pos) {
    if (++digits > 8) return false;
    value = (value << 4) | static_cast<std::uint32_t>(HexDigitValue(s[pos]));
  }
  return digits > 0;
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
        for (; digits < 4 && pos < s.size() && HexDigitValue(s[pos]) >= 0;
             ++digits, ++pos) {
          value = value * 16 + static_cast<unsigned>(HexDigitValue(s[pos]));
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
    while (pos < s.size() && HexDigitValue(s[pos]) >= 0) {
      unsigned value = static_cast<unsigned>(HexDigitValue(s[pos++]));
      if (pos < s.size() && HexDigitValue(s[pos]) >= 0) {
        value = value * 16 + static_cast<unsigned>(HexDigitValue(s[pos++]));
      }
      if (pos < s.size() && HexDigitValue(s[pos]) >= 0) return false;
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
    value.type = type::kSz;
    rest.remove_prefix(1);
    isString = true;
  } else if (rest.starts_with("str:\"")) {
    value.type = type::kSz;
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
    value.type = type::kDword;
    for (int shift = 0; shift < 32; shift += 8) {
      value.data.push_back(static_cast<std::uint8_t>(dword >> shift));
    }
    return value;
  }

  if (rest.starts_with("hex:")) {
    value.type = type::kBinary;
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

}  // namespace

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

bool DecodeKeyName(std::string_view header, std::u16string& name,
                   std::size_t& end) {
  name.clear();
  end = 1;  // after '['
  return Unescape(header, end, ']', name);
}

void Scanner::Feed(std::string_view piece) {
  const std::size_t base = base_;
  base_ += piece.size();
  if (file_ == File::kNotRegistry) return;
  LineReader lines(piece);
  std::string_view line;
  if (file_ == File::kHeaderPending) {
    if (!lines.Next(line) || line != kFileHeader) {
      file_ = File::kNotRegistry;
      return;
    }
    file_ = File::kReadable;
  }
  for (;;) {
    if (!inWantedSection_) lines.SkipToSection();
    const std::size_t lineBegin = lines.Position();
    if (!lines.Next(line)) break;
    const std::size_t lineEnd = lines.Position();
    const std::string_view trimmed = TrimLeft(line);
    if (trimmed.empty()) continue;
    Line at{CutAtNul(trimmed), base + lineBegin,
            base + static_cast<std::size_t>(trimmed.data() - piece.data()),
            base + lineEnd};
    if (trimmed.front() == '[') {
      // Every header ends the section before it, readable or not.
      inWantedSection_ = handler_.OnSection(at);
      continue;
    }
    if (trimmed.front() == '"' || trimmed.front() == '@') {
      if (auto value = ParseValue(at.text, lines)) {
        at.end = base + lines.Position();
        handler_.OnValue(at, std::move(*value));
        continue;
      }
      // Lines a failed value took as continuations are read again on their
      // own, so that a header among them is not lost.
      lines.Rewind(lineEnd);
    }
    handler_.OnOtherLine(at);
  }
}

bool Scan(std::string_view text, ScanHandler& handler) {
  Scanner scanner(handler);
  scanner.Feed(text);
  return scanner.Readable();
}

}  // namespace winereg
