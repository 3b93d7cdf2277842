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
// the text is not a registry file, and for an empty path. The key's values
// are those of its first section: reading stops where it ends (Wine writes
// a key once; a later copy in a hand-edited file is not read). A value set
// twice in it keeps its first place and spelling and takes the later data.
std::optional<WineKey> FindKey(std::string_view fileText,
                               std::string_view keyPath);

// FindKey over a file read piece by piece, so that a large file need not be
// held whole. Each piece must end at a line's end before a section's header
// or after one (or at the end of the file): no value is split.
class KeyFinder {
 public:
  explicit KeyFinder(std::string_view keyPath);
  ~KeyFinder();
  KeyFinder(const KeyFinder&) = delete;
  KeyFinder& operator=(const KeyFinder&) = delete;

  void Feed(std::string_view piece);
  // True once nothing further can change the answer: the key's section has
  // ended, or the text is not a registry file.
  bool Done() const;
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
// section, with the values of all its sections; nullopt when the text is
// not a registry file.
std::optional<std::vector<WineKey>> ReadAllKeys(std::string_view fileText);

}  // namespace winereg
