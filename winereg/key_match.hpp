// How a section's key name stands to a key asked for, shared by the reader
// and the editor so that both find a key the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace winereg {

enum class Relation { kUnrelated, kSame, kBelow };

// How each section stands to one key, decided header by header; the buffers
// are reused from one header to the next.
class SectionMatcher {
 public:
  explicit SectionMatcher(std::string_view keyPath);

  // kUnrelated also for a header whose name cannot be decoded, and for every
  // header when the path names no key.
  Relation Match(std::string_view header);
  // After a match: where the key's name ends in the header, and the key's
  // path as that header spells it.
  std::size_t NameEnd() const { return nameEnd_; }
  std::string SpelledPath() const;

 private:
  std::vector<std::u32string> target_;  // the path's components, folded
  std::u16string name_;
  std::vector<std::u16string_view> parts_;
  std::size_t nameEnd_ = 0;
};

// The first `count` components, joined with backslashes, in UTF-8.
std::string JoinUtf8(const std::vector<std::u16string_view>& parts,
                     std::size_t count);

}  // namespace winereg
