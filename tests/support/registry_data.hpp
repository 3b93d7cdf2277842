// What the registry tests share: the sample file Wine wrote, and value data
// as Windows stores it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_files.hpp"
#include "winereg/format.hpp"

namespace velkox_test {

using Bytes = std::vector<std::uint8_t>;
using namespace winereg::type;

// user.reg of a fresh prefix, as Wine wrote it.
inline const std::string& Sample() {
  static const std::string text =
      ReadText(VELKOX_TEST_DATA_DIR "/wine_registry/sample_user.reg");
  return text;
}

// A string value's data: UTF-16LE and a NUL code unit.
inline Bytes Utf16z(std::u16string_view text) {
  Bytes out;
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// A text as Wine writes it between quotes in user.reg: backslash and quote
// escaped, anything beyond ASCII as \x escapes of UTF-16 code units.
inline std::string WineQuoted(const std::string& utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      if (lead == '\\' || lead == '"') out += '\\';
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t code = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    auto unit = [&out](unsigned value) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\x%04x", value & 0xFFFFu);
      out += buffer;
    };
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out + "\"";
}

inline Bytes Dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// A registry file's text, as Wine writes it, around `body`.
inline std::string Reg(const std::string& body) {
  return "WINE REGISTRY Version 2\n;; All keys relative to "
         "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n" +
         body;
}

// Sections of keys named `name` and a number, about `size` bytes in all.
inline std::string Filler(std::size_t size, const std::string& name = "Other") {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "[Software\\\\" + name + std::to_string(i) +
            "] 1797109283\n\"Name\"=\"Value [" + std::to_string(i) +
            "]\"\n\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,\\\n"
            "  0e,0f\n\n";
  }
  return text;
}

// Expects `got` to be `want`: the same path, section and values in order.
inline void ExpectSameKey(const std::optional<winereg::WineKey>& got,
                          const std::optional<winereg::WineKey>& want,
                          const std::string& label) {
  ASSERT_EQ(got.has_value(), want.has_value()) << label;
  if (!want) return;
  EXPECT_EQ(got->path, want->path) << label;
  EXPECT_EQ(got->hasSection, want->hasSection) << label;
  ASSERT_EQ(got->values.size(), want->values.size()) << label;
  for (std::size_t i = 0; i < want->values.size(); ++i) {
    EXPECT_EQ(got->values[i].name, want->values[i].name) << label;
    EXPECT_EQ(got->values[i].type, want->values[i].type) << label;
    EXPECT_EQ(got->values[i].data, want->values[i].data) << label;
  }
}

}  // namespace velkox_test
