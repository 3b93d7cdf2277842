// Where the Wine prefix is, and how a path in Windows form maps into it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host::posix {

// The prefix of this run: the one UsePrefix set; else $WINEPREFIX, or
// ~/.wine when it is unset, as Wine itself does. None for a WINEPREFIX that
// is not absolute (Wine refuses it) or, without one, for a home that is not
// known or not absolute.
std::optional<std::string> PrefixDirectory();

// Makes `directory` the prefix of this run (a prefix found for the game).
void UsePrefix(std::string directory);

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
// drive or UNC path when the run has no prefix.
std::optional<std::string> MapToNative(std::string_view path);
// The same through the drives of `prefix` instead of this run's prefix.
std::optional<std::string> MapToNative(
    std::string_view path, const std::optional<std::string>& prefix);

}  // namespace host::posix
