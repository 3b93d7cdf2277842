// Owns one open registry key of the current platform.
#pragma once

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

  // Receives the handle of a successful open or create.
  host::Handle& Receive() { return handle_; }
  void MarkOpen() { open_ = true; }
  host::Handle Get() const { return handle_; }

  // Closes the key and answers the status of the close.
  long Close() {
    open_ = false;
    return host::Current().CloseKey(handle_);
  }

 private:
  host::Handle handle_ = 0;
  bool open_ = false;
};

}  // namespace mCommReg
