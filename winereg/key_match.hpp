// How a section's key name stands to a key asked for, shared by the reader
// and the editor so that both find a key the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace winereg {

// The components of a UTF-8 key path, case-folded; empty ones are dropped.
std::vector<std::u32string> FoldedComponents(std::string_view keyPath);

// A quick answer for a header in plain ASCII: true when the section can
// neither be the key nor one below it. False when it may be, or when an
// escape or a character beyond ASCII needs the full decoding.
bool PlainlyUnrelated(std::string_view header,
                      const std::vector<std::u32string>& target);

enum class Relation { kUnrelated, kSame, kBelow };

// How a section's name components stand to the folded components wanted.
Relation Relate(const std::vector<std::u16string_view>& section,
                const std::vector<std::u32string>& target);

// The first `count` components, joined with backslashes, in UTF-8.
std::string JoinUtf8(const std::vector<std::u16string_view>& parts,
                     std::size_t count);

}  // namespace winereg
