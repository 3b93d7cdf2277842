// A file another program holds for a moment: retried for a short while.
#pragma once

#include <windows.h>

#include <string>

#include "host/win32/win32_handles.hpp"

namespace host::win32 {

// An antivirus, the search indexer or a cloud-sync client opens a file that
// was just written, usually for a few to a few hundred milliseconds; a move
// or an open that meets it fails with a sharing violation or access denied.
// One second covers those holds with room to spare, and keeps a save that a
// game really holds refused within about a second.
inline constexpr DWORD kBusyRetryMs = 1000;
inline constexpr DWORD kBusyPauseMs = 50;

// Whether an error may be such a moment's hold, and worth another try.
bool MayBeBriefHold(DWORD win32Error);

// The time a step may keep trying.
class BusyWait {
 public:
  BusyWait() : start_(GetTickCount64()) {}
  // True, after a pause, when `win32Error` may be a brief hold and time is
  // left; false when the step should give up with that error.
  bool TryAgain(DWORD win32Error) const {
    if (!MayBeBriefHold(win32Error) ||
        GetTickCount64() - start_ >= kBusyRetryMs) {
      return false;
    }
    Sleep(kBusyPauseMs);
    return true;
  }

 private:
  ULONGLONG start_;
};

// Opens an existing file, waiting out a brief hold; throws the error of the
// last try.
UniqueFile OpenRetrying(const std::wstring& path, DWORD access, DWORD share);

}  // namespace host::win32
