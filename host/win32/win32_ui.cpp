#include "host/win32/win32_ui.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>

#include <cstddef>
#include <string_view>

#include "host/host_services.hpp"
#include "host/win32/win32_errors.hpp"
#include "host/win32/win32_handles.hpp"
#include "host/win32/win32_text.hpp"

namespace host::win32 {

namespace {

// The record up to lpTemplateName: the 76-byte layout on 32-bit Windows,
// without the fields Windows 2000 added. Computed, since the SDK macro for it
// is written with casts our warnings reject.
constexpr DWORD kOpenFileNameSize = static_cast<DWORD>(
    offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR));
#ifndef _WIN64
static_assert(kOpenFileNameSize == 76);
#endif

constexpr wchar_t kOwnerClass[] = L"VelkoXOwner";
constexpr int kTwipsPerInch = 1440;
constexpr int kStartUpManual = 0;
constexpr int kStartUpWindowsDefault = 3;
constexpr DWORD kOwnerStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kOwnerExStyle = 0;

void RegisterOwnerClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = kOwnerClass;
  if (RegisterClassExW(&windowClass) == 0 &&
      GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw LastError("RegisterClassExW");
  }
}

class HiddenOwner : public OwnerWindow {
 public:
  explicit HiddenOwner(UniqueWindow window) : window_(std::move(window)) {}
  Handle WindowHandle() const override {
    return reinterpret_cast<Handle>(window_.Get());
  }

 private:
  UniqueWindow window_;
};

}  // namespace

void ShowMessageBox(const std::string& text, NoticeStyle style) {
  // Widened from UTF-8 directly: every character of the text survives,
  // whatever the ANSI code page.
  const std::wstring wideText = Widen(text);
  const std::wstring caption = Widen(std::string(kProgramTitle));
  // The notices have no owner: the finish notice comes after the hidden form
  // is gone.
  if (MessageBoxW(nullptr, wideText.c_str(), caption.c_str(),
                  static_cast<UINT>(style)) == 0) {
    throw LastError("MessageBoxW");
  }
}

bool ShowOpenDialog(OpenFileRecord& record) {
  OPENFILENAMEA dialog{};
  dialog.lStructSize = kOpenFileNameSize;
  dialog.hwndOwner = reinterpret_cast<HWND>(record.owner);
  dialog.hInstance = reinterpret_cast<HINSTANCE>(record.instance);
  dialog.lpstrFilter = record.filter.c_str();
  dialog.nFilterIndex = record.filterIndex;
  dialog.lpstrFile = record.file.data();
  dialog.nMaxFile = static_cast<DWORD>(record.file.size());
  dialog.lpstrFileTitle = record.fileTitle.data();
  dialog.nMaxFileTitle = static_cast<DWORD>(record.fileTitle.size());
  dialog.lpstrInitialDir = record.initialDir.c_str();
  dialog.Flags = record.flags;
  return GetOpenFileNameA(&dialog) != 0;
}

std::unique_ptr<OwnerWindow> CreateOwnerWindow(const FormLayout& layout) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterOwnerClass(instance);

  int dpiX = 96;
  int dpiY = 96;
  {
    const ScreenDc screen;
    if (screen.Get() != nullptr) {
      dpiX = GetDeviceCaps(screen.Get(), LOGPIXELSX);
      dpiY = GetDeviceCaps(screen.Get(), LOGPIXELSY);
    }
  }
  RECT frame{0, 0, MulDiv(layout.clientWidth, dpiX, kTwipsPerInch),
             MulDiv(layout.clientHeight, dpiY, kTwipsPerInch)};
  if (!AdjustWindowRectEx(&frame, kOwnerStyle, FALSE, kOwnerExStyle)) {
    throw LastError("AdjustWindowRectEx");
  }
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;

  // The system's default placement: with x at CW_USEDEFAULT the system
  // ignores y for placement; 0 keeps it a hide command should the window
  // ever be made visible.
  int x = CW_USEDEFAULT;
  int y = 0;
  if (layout.startUpPosition == kStartUpManual) {
    x = MulDiv(layout.left, dpiX, kTwipsPerInch);
    y = MulDiv(layout.top, dpiY, kTwipsPerInch);
  } else if (layout.startUpPosition != kStartUpWindowsDefault) {
    // Centred on the screen; a form without an owner has nothing else.
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }

  const std::wstring caption = Widen(layout.caption);
  // Never WS_VISIBLE and never shown: the window exists only to own dialogs.
  UniqueWindow window(CreateWindowExW(
      kOwnerExStyle, kOwnerClass, caption.c_str(), kOwnerStyle, x, y, width,
      height, nullptr, nullptr, instance, nullptr));
  if (!window) throw LastError("CreateWindowExW");
  return std::make_unique<HiddenOwner>(std::move(window));
}

}  // namespace host::win32
