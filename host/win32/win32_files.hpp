// The file primitives of the Win32 host beside the store (store/). Paths are
// UTF-8 in Windows form.
#pragma once

#include <string>

#include "host/platform.hpp"

namespace host::win32 {

// The first normal file (not hidden, not system, not a directory) that
// matches the path, looked up through FindFirstFileA.
ProbeResult ProbeFile(const std::string& path);

std::string CurrentDirectory();

}  // namespace host::win32
