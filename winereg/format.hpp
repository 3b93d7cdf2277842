// The text files in which Wine keeps a prefix's registry (user.reg,
// system.reg): what a key and a value are once read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winereg {

// The first line of every registry file Wine writes.
inline constexpr std::string_view kFileHeader = "WINE REGISTRY Version 2";

// Value types, as Windows numbers them.
namespace type {
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;
}  // namespace type

// The types whose data is UTF-16 text.
constexpr bool IsStringType(std::uint32_t valueType) {
  return valueType == type::kSz || valueType == type::kExpandSz ||
         valueType == type::kMultiSz;
}

struct WineValue {
  std::string name;        // UTF-8; "" is the default value (@=)
  std::uint32_t type = 0;  // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, ...
  // As Windows stores it: string types in UTF-16LE with the terminating NUL
  // that Wine leaves out of the file, dwords as 4 bytes little-endian, hex
  // data as listed.
  std::vector<std::uint8_t> data;

  friend bool operator==(const WineValue&, const WineValue&) = default;
};

struct WineKey {
  std::string path;  // UTF-8, as spelled in the file, backslash-separated
  // False when the key exists only because a section below it exists.
  bool hasSection = false;
  std::vector<WineValue> values;  // in file order
};

}  // namespace winereg
