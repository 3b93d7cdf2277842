// Valve's text key-value format (VDF), as Steam writes libraryfolders.vdf:
// quoted or bare keys, each followed by a quoted or bare text or by a
// braced list of further pairs; "//" starts a comment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launchers/text_source.hpp"

namespace launchers {

struct VdfPair {
  std::string key;
  std::string text;               // a text value; "" for a list
  std::vector<VdfPair> children;  // a list value's pairs, in file order
  bool isList = false;
};

// The pairs at the top of the text (after a UTF-8 byte-order mark, if the
// text starts with one), or nullopt for text that is not well
// formed (an unclosed quote or brace, a key without a value, a stray '}',
// lists nested deeper than any Steam file nests them).
std::optional<std::vector<VdfPair>> ParseVdf(std::string_view text);

// The library folders a libraryfolders.vdf lists, in its order: each
// numbered entry's "path" (or, in the older form, the numbered entry's own
// text). Empty for a file that is not well formed or lists more than 1024.
// Only the folders are kept as the text is read, not the file's tree.
std::vector<std::string> SteamLibraryFolders(std::string_view vdfText);
std::vector<std::string> SteamLibraryFolders(TextSource& vdf);

// The game's name in an app manifest (steamapps/appmanifest_<id>.acf): the
// "name" of its "AppState"; nullopt when there is none or it is empty, and
// for a file that is not well formed. Only the name is kept.
std::optional<std::string> SteamAppName(std::string_view acfText);
std::optional<std::string> SteamAppName(TextSource& acf);

}  // namespace launchers
