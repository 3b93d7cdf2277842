#include "host/win32/store/busy.hpp"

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

}  // namespace host::win32
