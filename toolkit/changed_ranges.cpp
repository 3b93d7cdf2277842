#include "toolkit/changed_ranges.hpp"

#include <algorithm>

namespace mComm {

void ChangedRanges::Add(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  std::uint64_t end = offset + length;
  // A patch writes byte after byte: most writes extend the last range.
  if (!ranges_.empty()) {
    auto& last = ranges_.back();
    const std::uint64_t lastEnd = last.offset + last.length;
    if (offset >= last.offset && offset <= lastEnd + kJoinGap) {
      last.length = std::max(lastEnd, end) - last.offset;
      return;
    }
  }
  // The first range that ends near or after `offset`, up to the last one
  // that starts near or before `end`, become one.
  auto first =
      std::lower_bound(ranges_.begin(), ranges_.end(), offset,
                       [](const host::ByteRange& range, std::uint64_t at) {
                         return range.offset + range.length + kJoinGap < at;
                       });
  auto last = first;
  while (last != ranges_.end() && last->offset <= end + kJoinGap) {
    offset = std::min(offset, last->offset);
    end = std::max(end, last->offset + last->length);
    ++last;
  }
  first = ranges_.erase(first, last);
  ranges_.insert(first, {offset, end - offset});
}

}  // namespace mComm
