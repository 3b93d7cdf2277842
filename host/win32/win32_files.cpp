#include "host/win32/win32_files.hpp"

#include <windows.h>

#include "host/host_services.hpp"
#include "host/win32/win32_errors.hpp"
#include "host/win32/win32_handles.hpp"
#include "host/win32/win32_text.hpp"

namespace host::win32 {

namespace {

constexpr DWORD kNotNormal =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

ProbeResult Failure(DWORD win32Error, const char* operation) {
  const Error error = ErrorFromWin32(win32Error, operation);
  return {ProbeResult::Outcome::Failed, error.Number(), error.Description()};
}

}  // namespace

ProbeResult ProbeFile(const std::string& path) {
  std::string ansi;
  try {
    ansi = Utf8ToAnsiExact(path);
  } catch (const Error& error) {
    return {ProbeResult::Outcome::Failed, error.Number(), error.Description()};
  }
  WIN32_FIND_DATAA entry{};
  const UniqueFind find(FindFirstFileA(ansi.c_str(), &entry));
  if (!find) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_NO_MORE_FILES) {
      return {};
    }
    return Failure(error, "FindFirstFileA");
  }
  // FindFirstFile matches every kind of entry; only a normal file counts.
  do {
    if ((entry.dwFileAttributes & kNotNormal) == 0) {
      return {ProbeResult::Outcome::Found, 0, {}};
    }
  } while (FindNextFileA(find.Get(), &entry));
  const DWORD error = GetLastError();
  if (error == ERROR_NO_MORE_FILES) return {};
  return Failure(error, "FindNextFileA");
}

std::string CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) throw LastError("GetCurrentDirectoryW");
  std::wstring directory(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, directory.data());
  if (length == 0 || length >= needed) throw LastError("GetCurrentDirectoryW");
  directory.resize(length);
  return Narrow(directory);
}

}  // namespace host::win32
