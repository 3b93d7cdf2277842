// Where the Wine prefix is, and how a path in Windows form maps into it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host::posix {

// The prefix Wine would use: $WINEPREFIX, or ~/.wine when it is unset.
// None for a WINEPREFIX that is not absolute (Wine refuses it) or, without
// one, for a home that is not known or not absolute.
std::optional<std::string> PrefixDirectory();

// The registry file of the current user in `prefix`, as Wine keeps it.
std::string UserRegistryFileOf(std::string_view prefix);

// $HOME, or the user's home folder from the password database when it is
// unset; "" when neither is known. It may be relative: see posixfs::IsAbsolute.
std::string HomeDirectory();

// Maps a path the way Wine does: a drive letter through the prefix's
// dosdevices links (also after \\?\, \??\ or \\.\), a UNC path
// (\\server\share\...) through the prefix's dosdevices/unc folder, a leading
// backslash to the root, backslashes as separators, "." and ".." resolved by
// name, and each component that does not exist with its exact case matched
// without regard to case in its directory. A path in the host's own form (no
// drive, no backslash) is left as it is. None for a path relative to a drive's
// current folder ("C:dir", which a run of this program has not got) and for a
// drive or UNC path without a prefix.
std::optional<std::string> MapToNative(
    std::string_view path, const std::optional<std::string>& prefix);

}  // namespace host::posix
