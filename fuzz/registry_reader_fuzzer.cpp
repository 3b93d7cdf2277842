// Registry-file reader over arbitrary text: a few fixed key paths, and one
// taken from the input's first line, looked up in the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "winereg/reader.hpp"
#include "winereg/text.hpp"

namespace {

using winereg::FindKey;
using winereg::FindValue;
using winereg::NamesEqual;
using winereg::WineKey;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Whether the text is well-formed UTF-8 (no surrogates, nothing overlong).
bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    if (length == 0 || at + length > text.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF ||
        (code >= 0xD800 && code < 0xE000)) {
      return false;
    }
    at += length;
  }
  return true;
}

void CheckKey(const WineKey& key) {
  // Every value the key holds is found again under its own name.
  for (const auto& value : key.values) {
    Require(NamesEqual(value.name, value.name));
    const auto* found = FindValue(key, value.name);
    Require(found != nullptr);
    Require(NamesEqual(found->name, value.name));
    // Whatever a value holds, its text form is well-formed UTF-8.
    const std::string_view data(
        reinterpret_cast<const char*>(value.data.data()), value.data.size());
    Require(IsUtf8(winereg::Utf16leToUtf8(data)));
  }
  FindValue(key, "SaveDir");
  FindValue(key, "");
}

void Look(std::string_view text, std::string_view path) {
  if (const auto key = FindKey(text, path)) {
    Require(!path.empty());
    CheckKey(*key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Look(input, "Software\\QUORINDALE\\VELKO");
  Look(input, "Software");
  Look(input, "Control Panel\\Desktop");
  Look(input, "");

  const auto newline = input.find('\n');
  if (newline != std::string_view::npos) {
    const std::string_view path = input.substr(0, newline);
    Look(input.substr(newline + 1), path);
    // Case-insensitive equality is symmetric.
    const auto tab = path.find('\t');
    if (tab != std::string_view::npos) {
      const auto left = path.substr(0, tab);
      const auto right = path.substr(tab + 1);
      Require(NamesEqual(left, right) == NamesEqual(right, left));
    }
  }
  return 0;
}
