// One key of a registry file on disk, read without holding the file whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "winereg/reader.hpp"

namespace host::posix {

// The longest value (with its continuation lines) that is read.
inline constexpr std::size_t kRegistryValueLimit = winereg::kValueLimit;

// What a winereg::KeyFinder answers for the file's text, fed to it piece by
// piece; reading stops once the key's section has ended, or after the first
// line of a file that is no registry file. A value whose text is longer
// than kRegistryValueLimit is read as a value that cannot be read (the key
// has no such value). A missing file holds no keys (nullopt); one that
// cannot be read, or is longer than kRegistryFileLimit (told by its size
// before anything is read), throws host::Error with the call and the path.
std::optional<winereg::WineKey> FindKeyInFile(const std::string& file,
                                              std::string_view keyPath);

}  // namespace host::posix
