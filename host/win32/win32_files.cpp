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

ProbeResult Failure(DWORD win32Error, const char* operation) {
  const Error error = ErrorFromWin32(win32Error, operation);
  return {ProbeResult::Outcome::Failed, error.Number(), error.Description()};
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) throw LastError("GetFullPathNameW", path);
  std::wstring full(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    throw LastError("GetFullPathNameW", path);
  }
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
      throw LastError("GetTempFileNameW", directory);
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

void WriteAll(HANDLE file, const std::wstring& path,
              std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD count = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), count, &written, nullptr)) {
      throw LastError("WriteFile", path);
    }
    if (written == 0) throw RefusedAnswer(errors::kDeviceIo, "WriteFile", path);
    bytes = bytes.subspan(written);
  }
}

// Fails as a delete of the file would: read-only, locked without delete
// sharing, a directory, or missing. Nothing is changed.
DWORD CheckReplaceable(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    throw LastError("GetFileAttributesW", path);
  }
  // Wine lets a move replace a read-only file; Windows refuses to delete
  // one. Refuse it here alike.
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) !=
      0) {
    throw ErrorFromWin32(ERROR_ACCESS_DENIED, "GetFileAttributesW", path);
  }
  // Asking for delete access meets every other holder's sharing mode.
  const UniqueFile probe(
      CreateFileW(path.c_str(), DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) throw LastError("CreateFileW", path);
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

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  const std::wstring widePath = Widen(path);
  const UniqueFile file(CreateFileW(
      widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw LastError("CreateFileW", path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) throw LastError("GetFileSizeEx", path);
  if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX / 2) {
    throw Error::FromNumber(errors::kOutOfMemory, "GetFileSizeEx", path);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const DWORD count =
        static_cast<DWORD>(std::min(bytes.size() - filled, kChunk));
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes.data() + filled, count, &got, nullptr)) {
      throw LastError("ReadFile", path);
    }
    // A file that shrank while being read would be patched incomplete.
    if (got == 0) {
      throw Error::FromNumber(errors::kInputPastEnd, "ReadFile", path);
    }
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
    if (!file) throw LastError("CreateFileW", temporary.Path());
    WriteAll(file.Get(), temporary.Path(), bytes);
    if (!FlushFileBuffers(file.Get())) {
      throw LastError("FlushFileBuffers", temporary.Path());
    }
    if (!CloseHandle(file.Release())) {
      throw LastError("CloseHandle", temporary.Path());
    }
  }
  const DWORD keep = attributes & kSettable;
  if (!SetFileAttributesW(temporary.Path().c_str(),
                          keep == 0 ? FILE_ATTRIBUTE_NORMAL : keep)) {
    throw LastError("SetFileAttributesW", temporary.Path());
  }
  // The target is the path the user knows the save by.
  if (!MoveFileExW(temporary.Path().c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw LastError("MoveFileExW", target);
  }
  temporary.Placed();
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
