// The Wine prefix of a run when WINEPREFIX names none: the one of ~/.wine
// and the launchers' prefixes whose registry holds the game's save folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/posix/face.hpp"

namespace host::posix {

// The game's key and value, as the patch run reads them.
inline constexpr std::string_view kGameKey = "Software\\QUORINDALE\\VELKO";
inline constexpr std::string_view kGameValue = "SaveDir";

// The prefix as a candidate when its user.reg holds the game's value;
// nullopt when it does not, or when the file cannot be read.
std::optional<PrefixCandidate> GameCandidate(const std::string& prefix);

// With WINEPREFIX set, nothing: that prefix is used as Wine uses it.
// Otherwise ~/.wine when it holds the game's value; else the one prefix
// that does, or the one the user chooses among several (a cancel ends the
// program); with none, ~/.wine as before, after the face has said that no
// prefix searched holds the game and how to name one. A prefix found this way
// is told on standard error ("Wine prefix: <path>") and becomes the run's
// prefix.
void SettlePrefix();

}  // namespace host::posix
