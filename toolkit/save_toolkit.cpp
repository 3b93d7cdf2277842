/*
 * Holds one save file in memory, reads it from and writes it back to disk through the host
 * platform, and turns hexadecimal text into offsets. A load replaces the shared SaveBuffer;
 * mutable indexing then records each byte it hands out, and a store passes content and recorded
 * ranges to the host together. A load therefore has to come before edits and a store. The
 * existence probe and the file dialog work on paths alone and leave the buffer untouched.
 */
#include "toolkit/save_toolkit.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

namespace mComm {

SaveData SaveBuffer;

namespace {

// Counts bytes in the system code page, including the closing NUL, so a path has room for 255
// bytes.
constexpr std::size_t kPickerBufferSize = 256;

// With no content loaded the size is 0, so every index raises the error.
std::size_t CheckedIndex(std::int64_t index, std::size_t size) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= size) {
    throw host::Error::FromNumber(host::errors::kSubscriptOutOfRange);
  }
  return static_cast<std::size_t>(index);
}

// The byte two hexadecimal digits spell; nullopt when they are not both
// digits (from_chars takes no sign, space or "0x" here).
std::optional<std::uint8_t> HexPair(std::string_view pair) {
  std::uint8_t value = 0;
  const char* end = pair.data() + pair.size();
  const auto [stop, error] = std::from_chars(pair.data(), end, value, 16);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::uint8_t& SaveData::operator[](std::int64_t index) {
  const auto bytes = content_.Bytes();
  const std::size_t at = CheckedIndex(index, bytes.size());
  // Recorded before the caller writes, as the write through the reference can't be seen here.
  // Reading through a non-const SaveData also lands here and marks the byte.
  changed_.Add(at, 1);
  return bytes[at];
}

std::uint8_t SaveData::operator[](std::int64_t index) const {
  const auto bytes = content_.Bytes();
  return bytes[CheckedIndex(index, bytes.size())];
}

void LoadSaveBuffer(std::string_view path) {
  // The read finishes before Assign runs, so an exception from it leaves the previous content and
  // its changes in place.
  SaveBuffer.Assign(host::Current().ReadWholeFile(std::string(path)));
}

void StoreSaveBuffer(std::string_view path) {
  host::Current().ReplaceFileContent(std::string(path), SaveBuffer.Content(),
                                     SaveBuffer.Changed());
  host::NoteSaveStored();
}

std::int32_t HexToLong(std::string_view text) {
  std::string digits(text);
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  // Pairs from the last, each worth 256 times the one after it.
  std::int64_t value = 0;
  // "1F4" is padded to "01F4": 244 * 1 + 1 * 256 gives 500. Empty text gives 0.
  std::int64_t weight = 1;
  bool weightOverflowed = false;
  while (!digits.empty()) {
    const auto byte =
        HexPair(std::string_view(digits).substr(digits.size() - 2));
    if (!byte) throw host::Error::FromNumber(host::errors::kTypeMismatch);
    digits.resize(digits.size() - 2);
    const std::int64_t pair = *byte;
    if (pair != 0) {
      // Zero pairs are let through at any weight, so leading zeros never overflow, however many
      // there are.
      if (weightOverflowed) {
        throw host::Error::FromNumber(host::errors::kOverflow);
      }
      value += pair * weight;
      if (value > std::numeric_limits<std::int32_t>::max()) {
        throw host::Error::FromNumber(host::errors::kOverflow);
      }
    }
    // Weight stops growing at 256^4, which keeps the 64-bit product in range.
    if (weight > std::numeric_limits<std::int32_t>::max()) {
      weightOverflowed = true;
    } else {
      weight *= 256;
    }
  }
  return static_cast<std::int32_t>(value);
}

bool FileExists(std::string_view path) {
  const host::ProbeResult result = host::Current().ProbeFile(std::string(path));
  switch (result.outcome) {
    case host::ProbeResult::Outcome::Found:
      return true;
    case host::ProbeResult::Outcome::NotFound:
      return false;
    case host::ProbeResult::Outcome::Failed:
      break;
  }
  if (result.error == host::errors::kDiskNotReady ||
      result.error == host::errors::kDeviceUnavailable) {
    return false;
  }
  // A blank stands where a minus sign would. (Built in place: GCC 12 at -O3
  // warns falsely on `" " + std::to_string(...)`.)
  std::string number = std::to_string(result.error);
  if (result.error >= 0) number.insert(number.begin(), ' ');
  host::ShowNotice(
      "予期しないエラー #" + number + "が発生しました。" + result.description,
      host::NoticeStyle::Critical);
  host::EndProgram();
}

std::string PickSaveFile(host::Handle owner, std::string_view filter,
                         std::string_view startDirectory) {
  host::Platform& platform = host::Current();
  host::OpenFileRecord record;
  record.owner = owner;
  record.instance = platform.InstanceHandle();
  // The text's own terminator closes the list of pairs.
  record.filter = platform.ToCodePage(std::string(filter));
  // This NUL ends the last pattern; the string's terminator after it makes the double NUL that
  // ends the list.
  record.filter.push_back('\0');
  record.filterIndex = 1;
  record.file.assign(kPickerBufferSize, '\0');
  record.fileTitle.assign(kPickerBufferSize, '\0');
  record.initialDir = platform.ToCodePage(std::string(startDirectory));
  record.flags = host::kOfnExplorer | host::kOfnFileMustExist |
                 host::kOfnPathMustExist | host::kOfnHideReadOnly;
  if (!platform.ShowOpenDialog(record)) return {};
  // The buffer keeps its full size, so the path is cut at its first NUL.
  const auto end = std::find(record.file.begin(), record.file.end(), '\0');
  return platform.FromCodePage(std::string(record.file.begin(), end));
}

}  // namespace mComm
