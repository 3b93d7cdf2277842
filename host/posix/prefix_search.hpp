// The Wine prefix of a run when WINEPREFIX names none: the one of ~/.wine
// and the launchers' prefixes whose registry holds the game's save folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/posix/face.hpp"

namespace host::posix {

// What makes a prefix the game's, as the patch run reads it: the registry
// key and value that name the save folder, and the save's name there. The
// run owns them; its entry point passes them in.
struct GameInRegistry {
  std::string_view key;
  std::string_view value;
  std::string_view saveFile;
};

// The prefix as a candidate when its user.reg holds the game's value;
// nullopt when it does not, or when the file cannot be read.
std::optional<PrefixCandidate> GameCandidate(const std::string& prefix,
                                             const GameInRegistry& game);

// The run's prefix. With WINEPREFIX set, that prefix, as Wine uses it (a
// relative one ends the program, as Wine refuses it). Otherwise ~/.wine when
// it holds the game's value; else the one prefix that does, or the one the
// user chooses among several through `face` (a cancel ends the program);
// with none, ~/.wine as before, after the face has said that no prefix
// searched holds the game and how to name one. A prefix found this way is
// told on standard error ("Wine prefix: <path>"). None when the home folder
// is not known or not absolute.
std::optional<std::string> SettlePrefix(const GameInRegistry& game, Face& face);

}  // namespace host::posix
