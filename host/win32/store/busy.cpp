/*
 * Tells passing holds on a file from lasting failures, and opens existing files in a loop that
 * sleeps and retries only for the former.
 */
#include "host/win32/store/busy.hpp"

#include "host/win32/win32_errors.hpp"

namespace host::win32 {

bool MayBeBriefHold(DWORD win32Error) {
  switch (win32Error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // A move onto a file that is open.
    case ERROR_ACCESS_DENIED:
      return true;
    default:
      return false;
  }
}

UniqueFile OpenRetrying(const std::wstring& path, DWORD access, DWORD share) {
  // Created once, outside the loop, so that all tries share one time budget.
  const BusyWait wait;
  for (;;) {
    UniqueFile file(CreateFileW(path.c_str(), access, share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return file;
    const DWORD error = GetLastError();
    if (!wait.TryAgain(error)) throw ErrorFromWin32(error, "CreateFileW", path);
  }
}

}  // namespace host::win32
