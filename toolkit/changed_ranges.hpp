// Which bytes of the loaded save were written, so that a store can take the
// rest from the file it was loaded from.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/platform.hpp"

namespace mComm {

// Ranges that hold every byte handed out for writing, sorted and apart; a
// range may also hold unchanged bytes, since ranges less than a page apart
// are joined: writing up to a page of unchanged bytes from memory costs no
// more than one more copy call, and the list stays at most one range per
// page.
class ChangedRanges {
 public:
  static constexpr std::uint64_t kJoinGap = 4096;

  void Clear() noexcept { ranges_.clear(); }
  // Records that `length` bytes from `offset` may have changed.
  void Add(std::uint64_t offset, std::uint64_t length);
  std::span<const host::ByteRange> Ranges() const noexcept { return ranges_; }

 private:
  std::vector<host::ByteRange> ranges_;
};

}  // namespace mComm
