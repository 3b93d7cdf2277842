#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry_access.hpp"
#include "registry/registry_key.hpp"

namespace mCommReg {

namespace {

struct Encoded {
  std::uint32_t type = host::reg::kSz;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> LittleEndian32(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 24)};
}

// A double as text: up to 15 significant digits, no trailing zeros, an
// exponent only for very large or small magnitudes ("1.5", "1E+20"). Always
// with a decimal point, whatever the locale says: printf writes the locale's
// radix character, which is put back to '.'.
std::string DoubleText(double number) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", number);
  std::string text(buffer);
  const std::string_view radix = std::localeconv()->decimal_point;
  if (const auto at = text.find(radix);
      radix != "." && at != std::string::npos) {
    text.replace(at, radix.size(), ".");
  }
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

// Days from 1899-12-30 to a civil date (proleptic Gregorian).
void CivilFromSerial(std::int64_t days, int& year, int& month, int& day) {
  // Shift to days since 0000-03-01 (Howard Hinnant's civil_from_days).
  const std::int64_t z = days - 25569 + 719468;  // 1970-01-01 is serial 25569
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// A date as "YYYY/MM/DD", with " HH:MM:SS" when it has a time of day.
std::string DateText(DateValue date) {
  const double whole = std::floor(date.serial);
  auto seconds =
      static_cast<std::int64_t>(std::llround((date.serial - whole) * 86400.0));
  auto days = static_cast<std::int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  int year = 0, month = 0, day = 0;
  CivilFromSerial(days, year, month, day);
  char buffer[64];
  if (seconds == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", year, month, day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d", year,
                  month, day, static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
  }
  return buffer;
}

Encoded Text(const std::string& utf8) {
  const std::string bytes = host::Current().ToCodePage(utf8);
  Encoded encoded{host::reg::kSz, {bytes.begin(), bytes.end()}};
  encoded.data.push_back(0);
  return encoded;
}

Encoded Encode(const RegistryValue& value) {
  const auto& storage = value.Get();
  if (const auto* text = std::get_if<std::string>(&storage)) return Text(*text);
  if (const auto* integer = std::get_if<std::int16_t>(&storage)) {
    return {host::reg::kDword, LittleEndian32(*integer)};
  }
  if (const auto* number = std::get_if<std::int32_t>(&storage)) {
    return {host::reg::kDword, LittleEndian32(*number)};
  }
  if (const auto* flag = std::get_if<bool>(&storage)) {
    return {host::reg::kDword, LittleEndian32(*flag ? -1 : 0)};
  }
  if (const auto* array = std::get_if<ByteArray>(&storage)) {
    return {host::reg::kBinary, array->bytes};
  }
  // Every other kind is stored as its text; an empty value is the empty text.
  if (const auto* number = std::get_if<double>(&storage)) {
    return Text(DoubleText(*number));
  }
  if (const auto* date = std::get_if<DateValue>(&storage)) {
    return Text(DateText(*date));
  }
  return Text("");
}

}  // namespace

bool RegWriteValue(host::Handle root, std::string_view keyPath,
                   std::string_view valueName, const RegistryValue& value) {
  // A byte array must start at index 0; anything else is a range error.
  if (const auto* array = std::get_if<ByteArray>(&value.Get());
      array != nullptr && array->lowerBound != 0) {
    throw host::Error::FromNumber(host::errors::kSubscriptOutOfRange);
  }
  host::Platform& platform = host::Current();
  bool answer = false;
  RegistryKey key;
  std::uint32_t disposition = 0;
  if (key.Create(root, platform.ToCodePage(std::string(keyPath)),
                 host::reg::kOptionVolatile,
                 &disposition) != host::status::kSuccess) {
    host::TellFailureBehindAnswer();
    return false;
  }
  const Encoded encoded = Encode(value);
  if (platform.SetValue(key.Get(), platform.ToCodePage(std::string(valueName)),
                        encoded.type, encoded.data.data(),
                        static_cast<std::uint32_t>(encoded.data.size())) ==
      host::status::kSuccess) {
    answer = true;
  }
  if (key.Close() != host::status::kSuccess) answer = false;
  if (!answer) host::TellFailureBehindAnswer();
  return answer;
}

}  // namespace mCommReg
