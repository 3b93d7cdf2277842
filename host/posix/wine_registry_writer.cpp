#include "host/posix/wine_registry_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "host/platform.hpp"
#include "host/posix/code_page.hpp"
#include "host/posix/wine_registry.hpp"

namespace host::posix {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kTicks1601To1970 = 116444736000000000;

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
         (c >= u'A' && c <= u'F');
}

std::u16string Utf16(std::string_view utf8) {
  const std::string bytes = ConvertText(utf8, "UTF-8", "UTF-16LE");
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(
        static_cast<unsigned char>(bytes[i]) |
        static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8));
  }
  return out;
}

std::u16string Units(const std::vector<std::uint8_t>& data) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    out.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  return out;
}

template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<std::size_t>(length));
}

bool IsRegistryText(std::string_view text) {
  if (!text.starts_with(kWineRegistryHeader)) return false;
  const std::string_view rest = text.substr(kWineRegistryHeader.size());
  return rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n");
}

// A change of the text: [begin, end) becomes `text`.
struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

std::string Apply(std::string_view original, std::vector<Splice> splices) {
  // Inserts at one place keep the order they were made in.
  std::stable_sort(
      splices.begin(), splices.end(),
      [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(original.size() + 256);
  std::size_t at = 0;
  for (const Splice& splice : splices) {
    out.append(original.substr(at, splice.begin - at));
    out += splice.text;
    at = splice.end;
  }
  out.append(original.substr(at));
  return out;
}

// The file's line end, as its header line has it: a CRLF file stays CRLF.
std::string_view LineEndOf(std::string_view text) {
  const std::size_t newline = text.find('\n');
  return newline != std::string_view::npos && newline > 0 &&
                 text[newline - 1] == '\r'
             ? "\r\n"
             : "\n";
}

bool SameValue(const WineValue& stored, const WineValue& wanted) {
  return stored.type == wanted.type && stored.data == wanted.data;
}

}  // namespace

std::uint64_t FileTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kTicksPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec) / 100 + kTicks1601To1970;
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
      const bool padded =
          hasNext && text[i + 1] < 128 && IsHexDigit(text[i + 1]);
      out += Printf(padded ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
    } else if (c < 32) {
      if (kEscapes[c] != '.') {
        out += '\\';
        out += kEscapes[c];
      } else {
        const bool padded =
            hasNext && text[i + 1] >= u'0' && text[i + 1] <= u'7';
        out += Printf(padded ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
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
  std::string out = value.name.empty()
                        ? "@="
                        : "\"" + EscapeText(Utf16(value.name), "\"\"") + "\"=";
  const std::vector<std::uint8_t>& data = value.data;
  const bool isString = value.type == reg::kSz ||
                        value.type == reg::kExpandSz ||
                        value.type == reg::kMultiSz;
  // Only a string with its terminator is written as a string, without it.
  if (isString && data.size() >= 2 && data.size() % 2 == 0 &&
      data[data.size() - 2] == 0 && data.back() == 0) {
    if (value.type != reg::kSz) out += Printf("str(%x):", value.type);
    std::u16string text = Units(data);
    text.pop_back();
    return out + "\"" + EscapeText(text, "\"\"") + "\"";
  }
  if (value.type == reg::kDword && data.size() == 4) {
    std::uint32_t dword = 0;
    for (std::size_t i = 4; i-- > 0;) dword = dword << 8 | data[i];
    return out + Printf("dword:%08x", dword);
  }
  out += value.type == reg::kBinary ? "hex:" : Printf("hex(%x):", value.type);
  // Wine counts the characters of the line and breaks after the comma that
  // takes it past 76; continuation lines start with two blanks.
  std::size_t count = out.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += Printf("%02x", static_cast<unsigned>(data[i]));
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
  TextEdit edit;
  if (!IsRegistryText(original)) {
    edit.status = store_status::kBadDatabase;
    return edit;
  }
  const std::string_view lineEnd = LineEndOf(original);
  // A last line without its line end gets one, so that every place text is
  // put in starts a line.
  std::string terminated;
  std::string_view fileText = original;
  if (fileText.back() != '\n') {
    terminated = std::string(original) + std::string(lineEnd);
    fileText = terminated;
  }
  const auto layout = LocateKey(fileText, keyPath);
  if (!layout) {
    edit.status = 2;  // ERROR_FILE_NOT_FOUND
    return edit;
  }
  // Wine does not touch a key when the value is set to what it holds.
  if (const auto key = FindKey(fileText, keyPath)) {
    if (const WineValue* stored = FindValue(*key, value.name);
        stored != nullptr && SameValue(*stored, value)) {
      edit.text = original;
      return edit;
    }
  }

  const std::string line = FormatValue(value, lineEnd) + std::string(lineEnd);
  const auto seconds =
      static_cast<unsigned>((fileTime - kTicks1601To1970) / kTicksPerSecond);
  const std::string timeLine =
      Printf("#time=%x%08x", static_cast<unsigned>(fileTime >> 32),
             static_cast<unsigned>(fileTime & 0xFFFFFFFFu)) +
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
      header += EscapeText(Utf16(rest.substr(0, split)), "[]");
      rest = split == std::string_view::npos ? std::string_view()
                                             : rest.substr(split + 1);
    }
    header += Printf("] %u", seconds) + std::string(lineEnd);
    splices.push_back({layout->firstBelow, layout->firstBelow,
                       header + timeLine + line + std::string(lineEnd)});
  } else {
    const KeyLayout::Section& section = layout->sections.front();
    splices.push_back({section.nameEnd, section.headerEnd,
                       Printf(" %u", seconds) + std::string(lineEnd)});
    if (section.timeEnd != 0) {
      splices.push_back({section.timeBegin, section.timeEnd, timeLine});
    } else {
      splices.push_back({section.headerEnd, section.headerEnd, timeLine});
    }
    // Every line the value has in the key's sections takes the new data;
    // Wine itself never writes it twice.
    bool replaced = false;
    for (const KeyLayout::Section& each : layout->sections) {
      for (const auto& old : each.values) {
        if (!NamesEqual(old.name, value.name)) continue;
        WineValue renamed = value;
        renamed.name = old.name;  // the stored spelling stays, as in Wine
        splices.push_back(
            {old.begin, old.end,
             FormatValue(renamed, lineEnd) + std::string(lineEnd)});
        replaced = true;
      }
    }
    if (!replaced) {
      std::size_t at = section.lastLineEnd;
      if (!section.values.empty()) at = section.values.back().end;
      for (const auto& old : section.values) {
        if (CompareNames(old.name, value.name) > 0) {
          at = old.begin;
          break;
        }
      }
      splices.push_back({at, at, line});
    }
  }
  edit.text = Apply(fileText, std::move(splices));
  edit.changed = true;
  return edit;
}

}  // namespace host::posix
