#include "host/win32/store/read_record.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "host/host_services.hpp"
#include "host/win32/store/busy.hpp"
#include "host/win32/store/store.hpp"
#include "host/win32/win32_errors.hpp"
#include "host/win32/win32_handles.hpp"
#include "host/win32/win32_text.hpp"

namespace host::win32 {

namespace {

ULONGLONG Join(DWORD high, DWORD low) {
  return (static_cast<ULONGLONG>(high) << 32) | low;
}

Error Changed(const char* operation, const std::wstring& path) {
  return RefusedAnswer(errors::kPermissionDenied, operation, path);
}

}  // namespace

FileState StateOf(HANDLE file, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) {
    throw LastError("GetFileInformationByHandle", path);
  }
  // The change time moves with every write and every change of the file's
  // metadata, where the last-write time can be set back by hand.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic)) {
    throw LastError("GetFileInformationByHandleEx", path);
  }
  FileState state;
  state.volume = information.dwVolumeSerialNumber;
  state.index = Join(information.nFileIndexHigh, information.nFileIndexLow);
  state.size = Join(information.nFileSizeHigh, information.nFileSizeLow);
  state.lastWrite = Join(information.ftLastWriteTime.dwHighDateTime,
                         information.ftLastWriteTime.dwLowDateTime);
  state.changeTime = basic.ChangeTime.QuadPart;
  return state;
}

ReadRecord::ReadRecord(std::wstring path, FileState state,
                       std::vector<std::uint8_t> bytes)
    : path_(std::move(path)), state_(state), bytes_(std::move(bytes)) {
  if (bytes_.size() <= kCompareBytesUpTo) asRead_ = bytes_;
}

void ReadRecord::ConfirmUnchanged() const {
  // Sharing everything: the look must not stand in anyone's way.
  const UniqueFile file(
      CreateFileW(path_.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Gone, or not to be opened: not the file that was read, as far as a
  // store may know.
  if (!file) throw Changed("CreateFileW", path_);
  if (StateOf(file.Get(), path_) != state_) {
    throw Changed("GetFileInformationByHandle", path_);
  }
  if (bytes_.size() > kCompareBytesUpTo) return;
  // One byte more than was read: a file that grew is no longer the same.
  std::vector<std::uint8_t> now(asRead_.size() + 1);
  if (ReadUpTo(file.Get(), now, path_) != asRead_.size() ||
      !std::equal(asRead_.begin(), asRead_.end(), now.begin())) {
    throw Changed("ReadFile", path_);
  }
}

std::size_t ReadUpTo(HANDLE file, std::span<std::uint8_t> buffer,
                     const std::wstring& path) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const auto count =
        static_cast<DWORD>(std::min(buffer.size() - filled, kChunk));
    DWORD got = 0;
    if (!ReadFile(file, buffer.data() + filled, count, &got, nullptr)) {
      throw LastError("ReadFile", path);
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

FileBytes ReadWholeFile(const std::string& path) {
  const std::wstring widePath = Widen(path);
  // Writers are let in: what they write is caught before the store.
  const UniqueFile file =
      OpenRetrying(widePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const FileState state = StateOf(file.Get(), widePath);
  if (state.size > SIZE_MAX / 2) {
    throw Error::FromNumber(errors::kOutOfMemory, "GetFileSizeEx", path);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.size));
  // A file that shrank while being read would be patched incomplete.
  if (ReadUpTo(file.Get(), bytes, widePath) != bytes.size()) {
    throw Error::FromNumber(errors::kInputPastEnd, "ReadFile", path);
  }
  auto record = std::make_unique<ReadRecord>(widePath, state, std::move(bytes));
  const std::span<std::uint8_t> view = record->Bytes();
  return FileBytes(view, std::move(record));
}

}  // namespace host::win32
