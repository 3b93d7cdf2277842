/*
 * Turns Win32 error codes into the program's Error, which carries a classic error number, a
 * description, the failed operation and the path. The LastError functions fetch the thread's code,
 * and they and the wide-path overload end in the narrow ErrorFromWin32, which maps the number and
 * adds the system's message. RefusedAnswer skips that step, since its caller already has a classic
 * number. Wide paths become UTF-8 on the way.
 */
#include "host/win32/win32_errors.hpp"

#include <memory>
#include <string>
#include <utility>

#include "host/win32/win32_text.hpp"

namespace host::win32 {

namespace {

// A text of the system's or a path as UTF-8 for the report; "" where it
// cannot be converted.
std::string Utf8ForReport(const std::wstring& text) {
  // An unconvertible text becomes empty here, so the original error is still reported, only with
  // less detail.
  return NarrowIfConvertible(text).value_or(std::string());
}

}  // namespace

long ClassicNumberOf(DWORD win32Error) {
  switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
      return errors::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
      return errors::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return errors::kTooManyFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DIRECTORY:
      return errors::kPathFileAccess;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return errors::kOutOfMemory;
    case ERROR_NOT_SAME_DEVICE:
      return errors::kRenameAcrossDisks;
    case ERROR_WRITE_PROTECT:
    // A file held by another program lands here, while ERROR_ACCESS_DENIED above gets a different
    // number, although MayBeBriefHold retries both.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return errors::kPermissionDenied;
    // A drive with no medium in it.
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return errors::kDiskNotReady;
    // A drive or share that is not there now: unknown drive letters, gone
    // devices, unreachable or vanished network paths.
    case ERROR_INVALID_DRIVE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_BAD_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_CONNECTED:
      return errors::kDeviceUnavailable;
    case ERROR_HANDLE_EOF:
      return errors::kInputPastEnd;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return errors::kDiskFull;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return errors::kFileExists;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION:
      return errors::kBadFileName;
    default:
      // Unlisted codes share this number; the Win32 code that ErrorFromWin32 puts into the
      // description still tells them apart.
      return errors::kDeviceIo;
  }
}

Error ErrorFromWin32(DWORD win32Error, std::string operation,
                     std::string path) {
  const long number = ClassicNumberOf(win32Error);
  std::string detail = "Win32 " + std::to_string(win32Error);
  LPWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast of &buffer. IGNORE_INSERTS leaves placeholders such as %1 as they
  // are, because no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, win32Error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // If the call failed, buffer is still null and LocalFree is not called.
  const std::unique_ptr<WCHAR, decltype(&LocalFree)> owned(buffer, &LocalFree);
  if (length > 0) {
    std::wstring text(buffer, length);
    // System messages usually end in a full stop and a line break, which would split the
    // parenthesis: "Access is denied.\r\n" for code 5 becomes "(Win32 5: Access is denied)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' ||
                             text.back() == L' ' || text.back() == L'.')) {
      text.pop_back();
    }
    // Without a text, the code alone still says what happened.
    if (const std::string utf8 = Utf8ForReport(text); !utf8.empty()) {
      detail += ": " + utf8;
    }
  }
  return Error(number, DescriptionOf(number) + " (" + detail + ")",
               std::move(operation), std::move(path));
}

Error ErrorFromWin32(DWORD win32Error, std::string operation,
                     const std::wstring& path) {
  return ErrorFromWin32(win32Error, std::move(operation), Utf8ForReport(path));
}

Error RefusedAnswer(long number, std::string operation,
                    const std::wstring& path) {
  return Error::FromNumber(number, std::move(operation), Utf8ForReport(path));
}

Error LastError(std::string operation, std::string path) {
  return ErrorFromWin32(GetLastError(), std::move(operation), std::move(path));
}

Error LastError(std::string operation, const std::wstring& path) {
  // Read first: the path's conversion may set the code again.
  const DWORD code = GetLastError();
  return ErrorFromWin32(code, std::move(operation), Utf8ForReport(path));
}

}  // namespace host::win32
