#include <cstdint>
#include <cstring>
#include <string>

#include "host/save_place.hpp"
#include "registry/registry_access.hpp"
#include "registry/registry_key.hpp"

namespace mCommReg {

namespace {

constexpr const char* kOpenFailed = "レジストリのオープンに失敗しました。";
constexpr const char* kQueryFailed = "レジストリの値の取得に失敗しました。";
constexpr const char* kCloseFailed = "レジストリのクローズに失敗しました。";

// Shows the status (narrowed to 16 bits, as the registry statuses are small)
// and what failed, then the reason behind the status where the host knows
// one, then ends the program.
[[noreturn]] void Fail(long status, const char* what) {
  host::ShowNotice(std::to_string(static_cast<std::int16_t>(status)),
                   host::NoticeStyle::Plain);
  host::ShowNotice(what, host::NoticeStyle::Plain);
  host::TellFailureBehindAnswer();
  host::EndProgram();
}

// The data of a REG_DWORD: its first four bytes, little-endian, read as a
// signed 32-bit integer so that what the writer stores as Long or Boolean
// reads back the same. Shorter data is zero-extended.
double DwordNumber(const std::string& data) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < data.size() && i < 4; ++i) {
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]))
            << (8 * i);
  }
  return static_cast<double>(static_cast<std::int32_t>(bits));
}

}  // namespace

std::string TrimAtNull(std::string_view text) {
  return host::TextUpToNul(text);
}

RegistryValue RegReadValue(host::Handle root, std::string_view keyPath,
                           std::string_view valueName) {
  host::Platform& platform = host::Current();
  RegistryKey key;
  long status = key.Open(root, platform.ToCodePage(std::string(keyPath)));
  if (status != host::status::kSuccess) Fail(status, kOpenFailed);

  const std::string name = platform.ToCodePage(std::string(valueName));
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  status = platform.QueryValue(key.Get(), name, &type, nullptr, &size);
  if (status != host::status::kSuccess) Fail(status, kQueryFailed);

  std::string data(size, ' ');
  // A failing second fetch means the value changed or vanished in between:
  // treated like a failure of the first, rather than reading blanks.
  status =
      platform.QueryValue(key.Get(), name, &type,
                          reinterpret_cast<std::uint8_t*>(data.data()), &size);
  if (status != host::status::kSuccess) Fail(status, kQueryFailed);
  if (size < data.size()) data.resize(size);

  RegistryValue result;
  switch (type) {
    case host::reg::kSz:
      result = TrimAtNull(platform.FromCodePage(data));
      break;
    case host::reg::kDword:
      result = DwordNumber(data);
      break;
    case host::reg::kBinary:
      // The stored bytes as they are; no detour through the code page.
      result = std::vector<std::uint8_t>(data.begin(), data.end());
      break;
    default:
      break;
  }

  status = key.Close();
  if (status != host::status::kSuccess) Fail(status, kCloseFailed);
  return result;
}

}  // namespace mCommReg
