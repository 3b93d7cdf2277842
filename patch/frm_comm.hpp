// The hidden owner form: a top-level window that is never shown and serves
// as the owner of the open-file dialog.
#pragma once

#include <memory>

#include "host/host_services.hpp"

namespace mVelkoX {

class FormComm {
 public:
  // Caption, placement and client size in twips, system default placement.
  static host::FormLayout Layout();

  void Load();
  void Unload() { window_.reset(); }
  bool Loaded() const { return window_ != nullptr; }
  // The window handle; loads the form first when needed.
  host::Handle hWnd();

 private:
  std::unique_ptr<host::OwnerWindow> window_;
};

}  // namespace mVelkoX
