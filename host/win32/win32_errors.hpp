// Win32 error codes as the program's classic error numbers.
#pragma once

#include <windows.h>

#include <string>

#include "host/host_services.hpp"

namespace host::win32 {

// The classic error number for a Win32 error code; one table for every file
// operation, the existence probe included.
long ClassicNumberOf(DWORD win32Error);

// host::Error for a Win32 error: the classic number, its description and the
// system's own text for the code, with the Win32 call that failed and the
// path (UTF-8) it was given, where there is one.
Error ErrorFromWin32(DWORD win32Error, std::string operation,
                     std::string path = {});
Error ErrorFromWin32(DWORD win32Error, std::string operation,
                     const std::wstring& path);

// host::Error for a call that did its part, but whose answer the program
// cannot go on with: the classic `number` and its description alone.
Error RefusedAnswer(long number, std::string operation,
                    const std::wstring& path = {});

// The same for GetLastError(), read before anything else can change it.
Error LastError(std::string operation, std::string path = {});
Error LastError(std::string operation, const std::wstring& path);

}  // namespace host::win32
