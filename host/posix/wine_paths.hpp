// Where the Wine prefix is, and how a path in Windows form maps into it.
#pragma once

#include <string>
#include <string_view>

namespace host::posix {

// $WINEPREFIX, or ~/.wine when it is unset, as Wine itself does.
std::string PrefixDirectory();

// Maps a path the way Wine does: a drive letter through the prefix's
// dosdevices links, a UNC path (\\server\share\...) through the prefix's
// dosdevices/unc folder, a leading backslash to the root, backslashes as
// separators, "." and ".." resolved by name, and each component that does
// not exist with its exact case matched without regard to case in its
// directory. A path in the host's own form (no drive, no backslash) is left
// as it is.
std::string MapToNative(std::string_view path);

}  // namespace host::posix
