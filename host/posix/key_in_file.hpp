// One key of a registry file on disk, read without holding the file: only
// the file's first line and the sections that can belong to the key are
// handed to the registry reader, and reading ends with the key's section.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/posix/wine_registry.hpp"

namespace host::posix {

// What FindKey answers for the file's text, found as Wine keeps a key: its
// section is the one that counts, and reading stops at the line after it
// (a later copy of the section, which Wine never writes, is not read). A
// missing file holds no keys (success, nullopt); one that cannot be read
// answers access denied.
long FindKeyInFile(const std::string& file, std::string_view keyPath,
                   std::optional<WineKey>& key);

}  // namespace host::posix
