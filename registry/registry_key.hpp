// Owns one open registry key of the current platform.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_services.hpp"

namespace mCommReg {

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  // A key still held here is closed without looking at the status: this
  // only happens on a road that is already ending in a failure.
  ~RegistryKey() {
    if (open_) host::Current().CloseKey(handle_);
  }

  // Opens the key (subKey in the code page) and answers the status; the
  // key is held from here on only when that is success.
  long Open(host::Handle root, const std::string& subKey) {
    host::Handle opened = 0;
    const long status = host::Current().OpenKey(
        root, subKey, 0, host::reg::kKeyAllAccess, opened);
    Hold(status, opened);
    return status;
  }
  // Opens or creates the key, the same way.
  long Create(host::Handle root, const std::string& subKey,
              std::uint32_t options, std::uint32_t* disposition) {
    host::Handle opened = 0;
    const long status = host::Current().CreateKey(root, subKey, "", options,
                                                  host::reg::kKeyAllAccess,
                                                  opened, disposition);
    Hold(status, opened);
    return status;
  }
  host::Handle Get() const { return handle_; }

  // Closes the key and answers the status of the close.
  long Close() {
    open_ = false;
    return host::Current().CloseKey(handle_);
  }

 private:
  void Hold(long status, host::Handle opened) {
    if (status != host::status::kSuccess) return;
    handle_ = opened;
    open_ = true;
  }

  host::Handle handle_ = 0;
  bool open_ = false;
};

}  // namespace mCommReg
