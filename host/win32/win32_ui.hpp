// The dialogs and the hidden owner window of the Win32 host.
#pragma once

#include <memory>
#include <string>

#include "host/platform.hpp"

namespace host::win32 {

void ShowMessageBox(const std::string& text, NoticeStyle style);
bool ShowOpenDialog(OpenFileRecord& record);
std::unique_ptr<OwnerWindow> CreateOwnerWindow(const FormLayout& layout);

}  // namespace host::win32
