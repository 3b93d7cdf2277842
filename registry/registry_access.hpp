// Registry access: typed reading and writing of registry values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/host_services.hpp"

namespace mCommReg {

// A byte array together with its first index, which need not be 0.
struct ByteArray {
  std::int64_t lowerBound = 0;
  std::vector<std::uint8_t> bytes;
};

// A point in time as a day count from 1899-12-30, fraction = time of day.
struct DateValue {
  double serial = 0;
};

// A tagged value. The reader produces Empty, String, Double and Byte();
// the writer accepts every kind.
class RegistryValue {
 public:
  using Storage =
      std::variant<std::monostate, std::string, std::int16_t, std::int32_t,
                   bool, double, DateValue, ByteArray>;

  RegistryValue() = default;
  RegistryValue(std::string text) : storage_(std::move(text)) {}
  RegistryValue(const char* text) : storage_(std::string(text)) {}
  RegistryValue(std::int16_t integer) : storage_(integer) {}
  RegistryValue(std::int32_t number) : storage_(number) {}
  RegistryValue(bool flag) : storage_(flag) {}
  RegistryValue(double number) : storage_(number) {}
  RegistryValue(DateValue date) : storage_(date) {}
  RegistryValue(std::vector<std::uint8_t> bytes)
      : storage_(ByteArray{0, std::move(bytes)}) {}
  RegistryValue(ByteArray bytes) : storage_(std::move(bytes)) {}

  // "Empty", "String", "Integer", "Long", "Boolean", "Double", "Date" or
  // "Byte()".
  std::string_view TypeName() const;

  bool IsEmpty() const {
    return std::holds_alternative<std::monostate>(storage_);
  }
  const Storage& Get() const { return storage_; }

  bool operator==(const RegistryValue&) const = default;

 private:
  Storage storage_;
};

bool operator==(const ByteArray& left, const ByteArray& right);
bool operator==(const DateValue& left, const DateValue& right);

// Fetches one value. Returns only on success: a failing registry call shows
// the status and what failed (and the host's reason behind the status, on
// standard error, where it has one), then ends the program.
RegistryValue RegReadValue(host::Handle root, std::string_view keyPath,
                           std::string_view valueName);

// Stores one value under the key, creating the key (volatile) when missing.
// Answers true when the value was stored and the key closed cleanly; with
// false, the host's reason behind the status, where it has one, goes to
// standard error.
bool RegWriteValue(host::Handle root, std::string_view keyPath,
                   std::string_view valueName, const RegistryValue& value);

// The text before its first NUL character, or the whole text.
std::string TrimAtNull(std::string_view text);

}  // namespace mCommReg
