// The save files the tests patch: recognisable bytes of any size, and what
// a patch run makes of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkox_test {

// The patch range: bytes 0x48 through 0xDF become 0xFF.
inline constexpr std::size_t kPatchFirst = 0x48;
inline constexpr std::size_t kPatchLast = 0xDF;

// A save of `size` bytes in which no two neighbours are equal and no byte
// of the patch range is 0xFF already.
inline std::vector<std::uint8_t> SampleSave(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return bytes;
}

// A save too short for the patch range comes back as it was, as the run
// would not patch it.
inline std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> bytes) {
  if (bytes.size() > kPatchLast) {
    std::fill(bytes.begin() + kPatchFirst, bytes.begin() + kPatchLast + 1,
              std::uint8_t{0xFF});
  }
  return bytes;
}

}  // namespace velkox_test
