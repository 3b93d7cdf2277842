// A file as it was read: enough to tell whether another program has written
// it since.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/platform.hpp"

namespace host::win32 {

// Which file, how long, and when it was last written or changed.
struct FileState {
  DWORD volume = 0;
  ULONGLONG index = 0;
  ULONGLONG size = 0;
  ULONGLONG lastWrite = 0;
  LONGLONG changeTime = 0;

  bool operator==(const FileState&) const = default;
};

// A chunk small enough for one ReadFile or WriteFile count.
inline constexpr std::size_t kChunk = std::size_t{1} << 20;

// Reads from `file`'s position until `buffer` is full or the file ends;
// answers how much was read.
std::size_t ReadUpTo(HANDLE file, std::span<std::uint8_t> buffer,
                     const std::wstring& path);

// The state of the file open on `file`; throws with `path` on failure.
FileState StateOf(HANDLE file, const std::wstring& path);

// Up to this size the bytes themselves are kept and compared: a write that
// leaves the times alone (or lands within their resolution) is caught too.
inline constexpr std::size_t kCompareBytesUpTo = std::size_t{1} << 20;

// The bytes of a read file (which the run may change in memory) and what
// the file was when read.
class ReadRecord : public FileBytes::Keeper {
 public:
  ReadRecord(std::wstring path, FileState state,
             std::vector<std::uint8_t> bytes);

  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  // Throws error 70 when the file now under the path is not the one read,
  // or not as it was read.
  void ConfirmUnchanged() const override;

 private:
  std::wstring path_;
  FileState state_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> asRead_;
};

}  // namespace host::win32
