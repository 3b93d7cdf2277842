#include "host/win32/win32_files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "host/host_services.hpp"
#include "host/win32/win32_errors.hpp"
#include "host/win32/win32_handles.hpp"
#include "host/win32/win32_text.hpp"

namespace host::win32 {

namespace {

constexpr DWORD kNotNormal =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// Attributes SetFileAttributes accepts; the rest belong to the file system.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A chunk small enough for one ReadFile or WriteFile count.
constexpr std::size_t kChunk = 1u << 20;

ProbeResult Failure(DWORD win32Error) {
  const Error error = ErrorFromWin32(win32Error);
  return {ProbeResult::Outcome::Failed, error.Number(), error.Description()};
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) throw LastError();
  std::wstring full(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) throw LastError();
  full.resize(length);
  return full;
}

std::wstring DirectoryOf(const std::wstring& fullPath) {
  const auto separator = fullPath.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return L".";
  return fullPath.substr(0, separator + 1);
}

// A temporary file that is deleted unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::wstring& directory) {
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(directory.c_str(), L"vkx", 0, name) == 0) {
      throw LastError();
    }
    path_ = name;
  }
  ~TemporaryFile() {
    if (!placed_) {
      SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::wstring& Path() const { return path_; }
  void Placed() { placed_ = true; }

 private:
  std::wstring path_;
  bool placed_ = false;
};

void WriteAll(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD count = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), count, &written, nullptr)) {
      throw LastError();
    }
    if (written == 0) throw Error::FromNumber(errors::kDeviceIo);
    bytes = bytes.subspan(written);
  }
}

// Fails as a delete of the file would: read-only, locked without delete
// sharing, a directory, or missing. Nothing is changed.
DWORD CheckReplaceable(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw LastError();
  // Wine lets a move replace a read-only file; Windows refuses to delete
  // one. Refuse it here alike.
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) !=
      0) {
    throw ErrorFromWin32(ERROR_ACCESS_DENIED);
  }
  // Asking for delete access meets every other holder's sharing mode.
  const UniqueFile probe(
      CreateFileW(path.c_str(), DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) throw LastError();
  return attributes;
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
    return Failure(error);
  }
  // FindFirstFile matches every kind of entry; only a normal file counts.
  do {
    if ((entry.dwFileAttributes & kNotNormal) == 0) {
      return {ProbeResult::Outcome::Found, 0, {}};
    }
  } while (FindNextFileA(find.Get(), &entry));
  const DWORD error = GetLastError();
  if (error == ERROR_NO_MORE_FILES) return {};
  return Failure(error);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  const std::wstring widePath = Widen(path);
  const UniqueFile file(CreateFileW(
      widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw LastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) throw LastError();
  if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX / 2) {
    throw Error::FromNumber(errors::kOutOfMemory);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const DWORD count =
        static_cast<DWORD>(std::min(bytes.size() - filled, kChunk));
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes.data() + filled, count, &got, nullptr)) {
      throw LastError();
    }
    // A file that shrank while being read would be patched incomplete.
    if (got == 0) throw Error::FromNumber(errors::kInputPastEnd);
    filled += got;
  }
  return bytes;
}

void ReplaceFileContent(const std::string& path,
                        std::span<const std::uint8_t> bytes) {
  const std::wstring target = FullPathOf(Widen(path));
  const DWORD attributes = CheckReplaceable(target);

  TemporaryFile temporary(DirectoryOf(target));
  {
    UniqueFile file(CreateFileW(temporary.Path().c_str(), GENERIC_WRITE, 0,
                                nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw LastError();
    WriteAll(file.Get(), bytes);
    if (!FlushFileBuffers(file.Get())) throw LastError();
    if (!CloseHandle(file.Release())) throw LastError();
  }
  const DWORD keep = attributes & kSettable;
  if (!SetFileAttributesW(temporary.Path().c_str(),
                          keep == 0 ? FILE_ATTRIBUTE_NORMAL : keep)) {
    throw LastError();
  }
  if (!MoveFileExW(temporary.Path().c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw LastError();
  }
  temporary.Placed();
}

std::string CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) throw LastError();
  std::wstring directory(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, directory.data());
  if (length == 0 || length >= needed) throw LastError();
  directory.resize(length);
  return Narrow(directory);
}

}  // namespace host::win32
