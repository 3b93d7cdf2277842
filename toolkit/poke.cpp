#include <cinttypes>
#include <cstdio>
#include <string>

#include "toolkit/save_toolkit.hpp"

namespace mComm {

void PokeHexValue(std::string_view offset, std::int32_t value) {
  std::int64_t index = HexToLong(offset);
  // Upper-case digits without leading zeros; a negative value shows its
  // 32-bit two's complement.
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%" PRIX32,
                static_cast<std::uint32_t>(value));
  std::string digits(buffer);
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  while (!digits.empty()) {
    const auto byte = static_cast<std::uint8_t>(
        std::stoul(digits.substr(digits.size() - 2), nullptr, 16));
    digits.resize(digits.size() - 2);
    SaveBuffer[index] = byte;
    ++index;
  }
}

}  // namespace mComm
