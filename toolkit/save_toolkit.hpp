// The save-file toolkit: the loaded save data, whole-file load and store,
// hexadecimal offsets, the existence probe and the open-file picker.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_services.hpp"
#include "toolkit/changed_ranges.hpp"

namespace mComm {

// The whole save file as bytes, first index 0. Every index is range-tested:
// one outside 0 to size - 1 raises error 9. Every byte handed out for
// writing counts as changed, whether or not it is then written.
class SaveData {
 public:
  std::uint8_t& operator[](std::int64_t index);
  std::uint8_t operator[](std::int64_t index) const;

  std::int64_t Size() const noexcept {
    return static_cast<std::int64_t>(content_.Bytes().size());
  }
  std::span<const std::uint8_t> Bytes() const noexcept {
    return content_.Bytes();
  }
  const host::FileBytes& Content() const noexcept { return content_; }
  // Where the content may differ from the file it was loaded from.
  std::span<const host::ByteRange> Changed() const noexcept {
    return changed_.Ranges();
  }
  // Content loaded from a file: nothing changed yet.
  void Assign(host::FileBytes content) {
    content_ = std::move(content);
    changed_.Clear();
  }
  // Content from no file: all of it is new.
  void Assign(std::vector<std::uint8_t> bytes) {
    content_ = host::FileBytes(std::move(bytes));
    changed_.Clear();
    changed_.Add(0, content_.Bytes().size());
  }

 private:
  host::FileBytes content_;
  ChangedRanges changed_;
};

// The save data of this run.
extern SaveData SaveBuffer;

// Fills SaveBuffer with the whole file; raises the host's error on failure.
void LoadSaveBuffer(std::string_view path);

// Replaces the file with SaveBuffer. The save is never left missing or
// half-written: after a failure the old file stands unchanged.
void StoreSaveBuffer(std::string_view path);

// Reads a hexadecimal offset text (digits only, either case, no prefix).
// Raises 6 when the value exceeds a signed 32-bit integer and 13 when the
// text holds anything but hexadecimal digits.
std::int32_t HexToLong(std::string_view text);

// True when a normal file (not hidden, system or a directory) is at the
// path. A disk that is not ready or an unavailable device reads as false;
// any other failure shows a critical notice and ends the program.
bool FileExists(std::string_view path);

// Asks the user for a file through the host's picker (the system's open-file
// dialog, GTK's, or the terminal's prompt). `filter`
// holds description and pattern pairs separated by NUL characters. Answers
// the full path, or the empty text when the user cancelled or the dialog
// failed.
std::string PickSaveFile(host::Handle owner, std::string_view filter,
                         std::string_view startDirectory);

// Stores `value` into SaveBuffer at the offset, least significant byte first,
// in as many bytes as its hexadecimal form needs.
void PokeHexValue(std::string_view offset, std::int32_t value);

}  // namespace mComm
