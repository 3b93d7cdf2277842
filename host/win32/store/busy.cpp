#include "host/win32/store/busy.hpp"

namespace host::win32 {

bool MayBeBriefHold(DWORD win32Error) {
  switch (win32Error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // A move onto a file that is open without delete sharing.
    case ERROR_ACCESS_DENIED:
    // ReplaceFileW's own words for the same: the old file could not be
    // moved aside, or the new one could not take its name; both files keep
    // their names.
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      return true;
    default:
      return false;
  }
}

}  // namespace host::win32
