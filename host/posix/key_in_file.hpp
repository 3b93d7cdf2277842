// One key of a registry file on disk, read without holding the file whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "winereg/format.hpp"

namespace host::posix {

// The longest value (with its continuation lines) that is read: far above
// any a program keeps for itself (a folder's path is at most 32,767
// characters), far below what would strain memory.
inline constexpr std::size_t kRegistryValueLimit = std::size_t{1} << 20;

// What winereg::FindKey answers for the file's text, read through a small
// buffer cut at line ends that no value goes on past; reading stops once
// the key's section has ended, or after the first line of a file that is no
// registry file. A value whose text is longer than kRegistryValueLimit is
// read as a value that cannot be read (the key has no such value), and a
// longer line of another kind as a line the reader passes over (a header
// by its start). A missing file holds no keys (nullopt); one that cannot be
// read, or is longer than kRegistryFileLimit (told by its size before
// anything is read), throws host::Error.
std::optional<winereg::WineKey> FindKeyInFile(const std::string& file,
                                              std::string_view keyPath);

}  // namespace host::posix
