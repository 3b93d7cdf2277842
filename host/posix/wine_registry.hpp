// Reads values out of the text files in which Wine keeps a prefix's registry
// (user.reg, system.reg), without Wine running. Pure: the caller supplies the
// file's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::posix {

// The first line of every registry file Wine writes.
inline constexpr std::string_view kWineRegistryHeader =
    "WINE REGISTRY Version 2";

struct WineValue {
  std::string name;        // UTF-8; "" is the default value (@=)
  std::uint32_t type = 0;  // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, ...
  // As Windows stores it: string types in UTF-16LE with the terminating NUL
  // that Wine leaves out of the file, dwords as 4 bytes little-endian, hex
  // data as listed.
  std::vector<std::uint8_t> data;
};

struct WineKey {
  std::string path;  // UTF-8, as spelled in the file, backslash-separated
  // False when the key exists only because a section below it exists.
  bool hasSection = false;
  std::vector<WineValue> values;  // in file order
};

// Looks up `keyPath` (UTF-8, components separated by single backslashes,
// relative to the file's root) in the text of a registry file. Key names
// compare without regard to case, as on Windows. Answers nullopt when the key
// has neither a section of its own nor any section below it, when the text is
// not a registry file, and for an empty path.
std::optional<WineKey> FindKey(std::string_view fileText,
                               std::string_view keyPath);

// FindKey over a file read piece by piece, so that a large file need not be
// held whole. Each piece must end where a section begins (or at the end of
// the file): the lines of one section are never split between pieces.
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

// The value of that name, compared without regard to case; nullptr when
// absent.
const WineValue* FindValue(const WineKey& key, std::string_view valueName);

// Where a key stands in the text of a registry file, for editing it in
// place. Offsets are byte positions in the text; a line's range ends after
// its line end.
struct KeyLayout {
  struct ValueLines {
    std::string name;  // UTF-8
    std::size_t begin = 0;
    std::size_t end = 0;  // after the last of its continuation lines
  };
  struct Section {
    std::size_t begin = 0;      // the header line
    std::size_t nameEnd = 0;    // just after the header's closing ']'
    std::size_t headerEnd = 0;  // after the header line's end
    std::size_t timeBegin = 0;  // the first "#time=" line; both 0 if none
    std::size_t timeEnd = 0;
    std::size_t lastLineEnd = 0;     // after the section's last non-blank line
    std::vector<ValueLines> values;  // the readable ones, in file order
  };
  std::string path;               // as FindKey spells it
  std::vector<Section> sections;  // the key's own, in file order
  // Where the first section of a key below this one starts; npos if none.
  std::size_t firstBelow = std::string_view::npos;
};

// The layout of `keyPath` in the text, found as FindKey finds the key.
std::optional<KeyLayout> LocateKey(std::string_view fileText,
                                   std::string_view keyPath);

// The order in which Wine keeps names: code units compared after folding
// to lower case, then the shorter name first. Negative, zero or positive.
int CompareNames(std::string_view a, std::string_view b);

// Whether two UTF-8 names are equal under the registry's case-insensitive
// comparison: ASCII plus simple case folding of Latin-1, Latin Extended-A,
// Greek, Cyrillic and fullwidth Latin letters; other characters compare
// exactly. Invalid UTF-8 compares as U+FFFD.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace host::posix
