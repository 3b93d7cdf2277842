// Entry point of the Windows program. It takes no command line; the exit
// status tells how the run ended (0 finished, 1 ended early, 3 error report
// with the save unchanged, 4 save patched but the finish notice not shown).
#include <windows.h>

#include "host/host_services.hpp"
#include "patch/velkox.hpp"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const auto platform = host::CreateHostPlatform();
  host::ScopedPlatform scope(*platform);
  return host::RunToExitStatus(mVelkoX::Main);
}
