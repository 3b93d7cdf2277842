// A registry text fed to winereg::KeyFinder in pieces of random sizes: the
// unfinished line each piece ends with is kept for the next, so that the
// answer is the one for the text fed whole, and, for values within the
// limit, FindKey's over the whole text. The input's first byte sets a small
// value limit, so that the lines longer than it are cut too; its second
// seeds the piece sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "winereg/reader.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Same(const std::optional<winereg::WineKey>& a,
          const std::optional<winereg::WineKey>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->path != b->path || a->hasSection != b->hasSection ||
      a->values.size() != b->values.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a->values.size(); ++i) {
    if (a->values[i].name != b->values[i].name ||
        a->values[i].type != b->values[i].type ||
        a->values[i].data != b->values[i].data) {
      return false;
    }
  }
  return true;
}

// The key found in `text` fed in pieces of sizes from `seed`: mostly a few
// bytes, now and then many.
std::optional<winereg::WineKey> InPieces(std::string_view text,
                                         std::string_view keyPath,
                                         std::size_t limit,
                                         std::uint32_t seed) {
  winereg::KeyFinder finder(keyPath, limit);
  std::uint32_t state = seed * 2654435761u + 1;
  while (!text.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t size = (state & 0x100) != 0 ? state % 512 : state % 8;
    const std::size_t count = std::min<std::size_t>(size + 1, text.size());
    finder.Feed(text.substr(0, count));
    text.remove_prefix(count);
  }
  return finder.Result();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::size_t smallLimit = std::size_t{data[0]} + 1;
  const std::uint32_t seed = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2),
                              size - 2);
  for (const char* keyPath :
       {"Software\\QUORINDALE\\VELKO", "software\\wine", "A", "\\B\\\\c\\"}) {
    // No line longer than the limit: the reader's answer for the whole text.
    Require(Same(InPieces(text, keyPath, text.size() + 1, seed),
                 winereg::FindKey(text, keyPath)));
    // Lines longer than the limit are cut the same however the text comes.
    winereg::KeyFinder whole(keyPath, smallLimit);
    whole.Feed(text);
    Require(Same(InPieces(text, keyPath, smallLimit, seed), whole.Result()));
  }
  return 0;
}
