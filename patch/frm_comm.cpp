/*
 * Asks the current host platform for the form's window when first needed.
 */
#include "patch/frm_comm.hpp"

namespace mVelkoX {

host::FormLayout FormComm::Layout() {
  return {.caption = "Dummy",
          .left = 60,
          .top = 345,
          .clientWidth = 3240,
          .clientHeight = 1725,
          .startUpPosition = 3};
}

// Does nothing while a window exists; after Unload it creates a new one.
void FormComm::Load() {
  if (!window_) window_ = host::Current().CreateOwnerWindow(Layout());
}

host::Handle FormComm::hWnd() {
  Load();
  return window_->WindowHandle();
}

}  // namespace mVelkoX
