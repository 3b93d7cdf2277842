// One key of a registry file on disk, read without holding the file whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "winereg/format.hpp"

namespace host::posix {

// What winereg::FindKey answers for the file's text, read through a small
// buffer cut where sections begin; reading stops once the key's section
// has ended, or after the first line of a file that is no registry file.
// A missing file holds no keys (nullopt); one that cannot be read, or is
// longer than kRegistryFileLimit, throws host::Error.
std::optional<winereg::WineKey> FindKeyInFile(const std::string& file,
                                              std::string_view keyPath);

}  // namespace host::posix
