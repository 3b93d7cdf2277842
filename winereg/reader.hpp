// Reads keys and values out of a registry text, without Wine running. Key
// and value names compare without regard to case, as on Windows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winereg/format.hpp"

namespace winereg {

// Looks up `keyPath` (UTF-8, components separated by backslashes, relative
// to the file's root) in the text of a registry file. Answers nullopt when
// the key has neither a section of its own nor any section below it, when
// the text is not a registry file, and for an empty path. A value set twice
// keeps its first place and spelling and takes the later data.
std::optional<WineKey> FindKey(std::string_view fileText,
                               std::string_view keyPath);

// FindKey over a file read piece by piece, so that a large file need not be
// held whole. Each piece must end where a section begins (or at the end of
// the file).
class KeyFinder {
 public:
  explicit KeyFinder(std::string_view keyPath);
  ~KeyFinder();
  KeyFinder(const KeyFinder&) = delete;
  KeyFinder& operator=(const KeyFinder&) = delete;

  void Feed(std::string_view piece);
  // What FindKey answers for the pieces fed so far, taken together.
  std::optional<WineKey> Result();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The components of a key path; empty ones are dropped.
std::vector<std::string> SplitKeyPath(std::string_view keyPath);
// The first `count` components, joined with backslashes.
std::string JoinKeyPath(const std::vector<std::string>& parts,
                        std::size_t count);

// The value of that name; nullptr when absent.
const WineValue* FindValue(const WineKey& key, std::string_view valueName);

// Every key that has a section of its own, in the order of its first
// section, read as FindKey reads each; nullopt when the text is not a
// registry file.
std::optional<std::vector<WineKey>> ReadAllKeys(std::string_view fileText);

}  // namespace winereg
