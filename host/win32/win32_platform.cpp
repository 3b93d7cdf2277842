// The Win32 host: the platform's primitives passed to the Windows API.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "host/win32/store/store.hpp"
#include "host/win32/win32_files.hpp"
#include "host/win32/win32_text.hpp"
#include "host/win32/win32_ui.hpp"

namespace host {

namespace {

// Predefined roots are 32-bit values that a 64-bit HKEY carries sign-extended
// (HKEY_CURRENT_USER is 0xFFFFFFFF80000001 there); the core holds them
// zero-extended.
HKEY ToHkey(Handle handle) {
  constexpr Handle kFirstRoot = 0x80000000u;
  constexpr Handle kLastRoot = 0x80000006u;
  if (handle >= kFirstRoot && handle <= kLastRoot) {
    const auto root = static_cast<LONG>(static_cast<std::uint32_t>(handle));
    return reinterpret_cast<HKEY>(static_cast<LONG_PTR>(root));
  }
  return reinterpret_cast<HKEY>(handle);
}

Handle FromHkey(HKEY key) { return reinterpret_cast<Handle>(key); }

class Win32Platform : public Platform {
 public:
  std::string ToCodePage(const std::string& utf8) const override {
    return win32::Utf8ToAnsi(utf8);
  }
  std::string FromCodePage(const std::string& bytes) const override {
    return win32::AnsiToUtf8(bytes);
  }

  long OpenKey(Handle root, const std::string& subKey, std::uint32_t options,
               std::uint32_t desired, Handle& key) override {
    HKEY opened = nullptr;
    const LONG status =
        RegOpenKeyExA(ToHkey(root), subKey.c_str(), options, desired, &opened);
    if (status == ERROR_SUCCESS) key = FromHkey(opened);
    return status;
  }

  long QueryValue(Handle key, const std::string& valueName, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* size) override {
    DWORD valueType = 0;
    DWORD valueSize = size != nullptr ? *size : 0;
    const LONG status =
        RegQueryValueExA(ToHkey(key), valueName.c_str(), nullptr, &valueType,
                         data, size != nullptr ? &valueSize : nullptr);
    if (type != nullptr) *type = valueType;
    if (size != nullptr) *size = valueSize;
    return status;
  }

  long CloseKey(Handle key) override { return RegCloseKey(ToHkey(key)); }

  long CreateKey(Handle root, const std::string& subKey,
                 const std::string& keyClass, std::uint32_t options,
                 std::uint32_t desired, Handle& key,
                 std::uint32_t* disposition) override {
    // The class parameter is not const in the declaration.
    std::string classText = keyClass;
    HKEY created = nullptr;
    DWORD createDisposition = 0;
    const LONG status = RegCreateKeyExA(ToHkey(root), subKey.c_str(), 0,
                                        classText.data(), options, desired,
                                        nullptr, &created, &createDisposition);
    if (status == ERROR_SUCCESS) key = FromHkey(created);
    if (disposition != nullptr) *disposition = createDisposition;
    return status;
  }

  long SetValue(Handle key, const std::string& valueName, std::uint32_t type,
                const std::uint8_t* data, std::uint32_t size) override {
    return RegSetValueExA(ToHkey(key), valueName.c_str(), 0, type, data, size);
  }

  ProbeResult ProbeFile(const std::string& path) override {
    return win32::ProbeFile(path);
  }
  FileBytes ReadWholeFile(const std::string& path) override {
    return win32::ReadWholeFile(path);
  }
  // Every byte is written: Windows has no call that copies the unchanged
  // parts within the file system.
  void ReplaceFileContent(const std::string& path, const FileBytes& content,
                          std::span<const ByteRange>) override {
    win32::ReplaceFileContent(path, content);
  }
  std::string CurrentDirectory() override { return win32::CurrentDirectory(); }

  void ShowMessageBox(const std::string& text, NoticeStyle style) override {
    win32::ShowMessageBox(text, style);
  }
  bool ShowOpenDialog(OpenFileRecord& record) override {
    return win32::ShowOpenDialog(record);
  }
  std::unique_ptr<OwnerWindow> CreateOwnerWindow(
      const FormLayout& layout) override {
    return win32::CreateOwnerWindow(layout);
  }
  Handle InstanceHandle() override {
    return reinterpret_cast<Handle>(GetModuleHandleW(nullptr));
  }
};

}  // namespace

std::unique_ptr<Platform> CreateHostPlatform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace host
