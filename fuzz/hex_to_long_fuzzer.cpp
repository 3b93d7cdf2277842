// HexToLong against a reference reading of the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "host/host_services.hpp"
#include "toolkit/save_toolkit.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The reference: the ordinary value of the digits, or why there is none.
  bool valid = true;
  bool overflow = false;
  std::int64_t expected = 0;
  for (const char c : text) {
    const int digit = DigitValue(c);
    if (digit < 0) {
      valid = false;
      break;
    }
    expected = expected * 16 + digit;
    if (expected > std::numeric_limits<std::int32_t>::max()) {
      overflow = true;
      expected = std::numeric_limits<std::int32_t>::max() + std::int64_t{1};
    }
  }

  try {
    const std::int32_t value = mComm::HexToLong(text);
    Require(valid && !overflow);
    Require(value == expected);
  } catch (const host::Error& error) {
    if (valid) {
      Require(overflow && error.Number() == host::errors::kOverflow);
    } else {
      // Bad digits, or an overflow found among the pairs read before them.
      Require(error.Number() == host::errors::kTypeMismatch ||
              error.Number() == host::errors::kOverflow);
    }
  }
  return 0;
}
