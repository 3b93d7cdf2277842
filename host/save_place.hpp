// Where the run finds its save, as rules that the run and the POSIX host's
// search for a Wine prefix both follow: a prefix is offered for the game only
// when the run would read the same folder from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/platform.hpp"

namespace host {

// A registry text up to its first NUL: what the registry functions' callers
// see of a string whose stored data runs on past it.
inline std::string TextUpToNul(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

// The save folder a registry value names: the text of a REG_SZ up to its
// first NUL. Any other type names none ("": the picker then asks), not even
// REG_EXPAND_SZ, whose variables the run does not expand.
inline std::string SaveFolderOf(std::uint32_t type, std::string_view text) {
  return type == reg::kSz ? TextUpToNul(text) : std::string();
}

// The save's path in Windows form: the folder, a backslash unless it ends
// with one, then the save's name.
inline std::string SavePathIn(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace host
