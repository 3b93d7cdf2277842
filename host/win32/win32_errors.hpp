// Win32 error codes as the program's classic error numbers.
#pragma once

#include <windows.h>

#include "host/host_services.hpp"

namespace host::win32 {

// The classic error number for a Win32 error code; one table for every file
// operation, the existence probe included.
long ClassicNumberOf(DWORD win32Error);

// host::Error for a Win32 error: the classic number, its description and the
// system's own text for the code.
Error ErrorFromWin32(DWORD win32Error);

// The same for GetLastError().
Error LastError();

}  // namespace host::win32
