// Reads keys and values out of a registry text, without Wine running. Key
// and value names compare without regard to case, as on Windows.
#pragma once

#include <cstddef>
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

// The longest value (with its continuation lines) that a KeyFinder reads:
// far above any a program keeps for itself (a folder's path is at most
// 32,767 characters), far below what would strain memory.
inline constexpr std::size_t kValueLimit = std::size_t{1} << 20;

// FindKey over a text given in pieces of any size, so that a large file
// need not be held whole. What ends a piece unfinished (a line, or a value
// that goes on over lines) is kept until the piece that ends it; the text is
// read on at line ends that no value goes on past, so that no more than one
// value is held, however large its section. A value whose text is longer
// than `valueLimit` is therefore read as a value that cannot be read (the
// key has no such value), and a longer line of another kind as a line the
// reader passes over (a header by its start; as the text's first line it is
// no registry header either way). Without such lines the answer is
// FindKey's for the whole text, however it was cut.
class KeyFinder {
 public:
  explicit KeyFinder(std::string_view keyPath,
                     std::size_t valueLimit = kValueLimit);
  ~KeyFinder();
  KeyFinder(const KeyFinder&) = delete;
  KeyFinder& operator=(const KeyFinder&) = delete;

  void Feed(std::string_view piece);
  // True once nothing further can change the answer: the key's section has
  // ended, or the text is not a registry file. Pieces fed then are passed
  // over.
  bool Done() const;
  // What the pieces fed so far come to as the whole text: an unfinished
  // last line is read as its last.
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
