#include "host/win32/win32_text.hpp"

#include <windows.h>

#include <limits>
#include <optional>
#include <utility>

#include "host/host_services.hpp"

namespace host::win32 {

namespace {

constexpr const char* kToWide = "MultiByteToWideChar";
constexpr const char* kFromWide = "WideCharToMultiByte";

Error BadText(const char* operation) {
  return Error::FromNumber(errors::kBadFileName, operation);
}

int CheckedLength(std::size_t size, const char* operation) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw BadText(operation);
  }
  return static_cast<int>(size);
}

std::wstring ToWide(UINT codePage, DWORD flags, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int length = CheckedLength(bytes.size(), kToWide);
  const int needed =
      MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
  if (needed <= 0) throw BadText(kToWide);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(codePage, flags, bytes.data(), length, wide.data(),
                          needed) != needed) {
    throw BadText(kToWide);
  }
  return wide;
}

// `lossy` (when given) tells whether a default character stood in. CP_UTF8
// takes neither a default character nor the flag asking for it. Nothing
// where the text does not convert.
std::optional<std::string> TryFromWide(UINT codePage, const std::wstring& wide,
                                       BOOL* lossy) {
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  if (codePage == CP_UTF8 || (codePage == CP_ACP && GetACP() == CP_UTF8)) {
    lossy = nullptr;
  }
  const auto length = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(codePage, 0, wide.data(), length,
                                         nullptr, 0, nullptr, lossy);
  if (needed <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(codePage, 0, wide.data(), length, bytes.data(),
                          needed, nullptr, lossy) != needed) {
    return std::nullopt;
  }
  return bytes;
}

std::string FromWide(UINT codePage, const std::wstring& wide, BOOL* lossy) {
  auto bytes = TryFromWide(codePage, wide, lossy);
  if (!bytes) throw BadText(kFromWide);
  return std::move(*bytes);
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
}

std::string Narrow(const std::wstring& wide) {
  return FromWide(CP_UTF8, wide, nullptr);
}

std::optional<std::string> NarrowIfConvertible(const std::wstring& wide) {
  return TryFromWide(CP_UTF8, wide, nullptr);
}

std::string Utf8ToAnsi(const std::string& utf8) {
  // Invalid UTF-8 goes through as U+FFFD rather than failing a whole text.
  return FromWide(CP_ACP, ToWide(CP_UTF8, 0, utf8), nullptr);
}

std::string AnsiToUtf8(const std::string& ansi) {
  return FromWide(CP_UTF8, ToWide(CP_ACP, 0, ansi), nullptr);
}

std::string Utf8ToAnsiExact(const std::string& utf8) {
  BOOL lossy = FALSE;
  std::string ansi = FromWide(CP_ACP, Widen(utf8), &lossy);
  // The code page has no character for some of the text.
  if (lossy) throw BadText(kFromWide);
  return ansi;
}

}  // namespace host::win32
