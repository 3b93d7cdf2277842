// Reads values out of the text files in which Wine keeps a prefix's registry
// (user.reg, system.reg), without Wine running. Pure: the caller supplies the
// file's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::posix {

struct WineValue {
  std::string name;        // UTF-8; "" is the default value (@=)
  std::uint32_t type = 0;  // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, ...
  // As Windows stores it: string types in UTF-16LE with the terminating NUL
  // that Wine leaves out of the file, dwords as 4 bytes little-endian, hex
  // data as listed.
  std::vector<std::uint8_t> data;
};

struct WineKey {
  std::string path;  // UTF-8, as spelled in the file, backslash-separated
  // False when the key exists only because a section below it exists.
  bool hasSection = false;
  std::vector<WineValue> values;  // in file order
};

// Looks up `keyPath` (UTF-8, components separated by single backslashes,
// relative to the file's root) in the text of a registry file. Key names
// compare without regard to case, as on Windows. Answers nullopt when the key
// has neither a section of its own nor any section below it, when the text is
// not a registry file, and for an empty path.
std::optional<WineKey> FindKey(std::string_view fileText,
                               std::string_view keyPath);

// The value of that name, compared without regard to case; nullptr when
// absent.
const WineValue* FindValue(const WineKey& key, std::string_view valueName);

// Whether two UTF-8 names are equal under the registry's case-insensitive
// comparison: ASCII plus simple case folding of Latin-1, Latin Extended-A,
// Greek, Cyrillic and fullwidth Latin letters; other characters compare
// exactly. Invalid UTF-8 compares as U+FFFD.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace host::posix
