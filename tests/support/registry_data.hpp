// What the registry tests share: the sample file Wine wrote, and value data
// as Windows stores it.
#pragma once

#include <cstdint>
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

inline Bytes Dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace velkox_test
