// The registry half of a run on its own: open the game's key in user.reg
// and fetch SaveDir, through the same registry the program uses. Prints the
// value's size so the work cannot be skipped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/posix/posix_registry.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_lookup PREFIX/user.reg KEY\n");
    return 2;
  }
  const std::string file = argv[1];
  const auto slash = file.rfind('/');
  const std::string prefix =
      slash == std::string::npos ? "." : file.substr(0, slash);
  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  host::posix::PosixRegistry registry;
  host::Handle key = 0;
  if (registry.OpenKey(host::kHkeyCurrentUser, argv[2], key) != 0) return 1;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (registry.QueryValue(key, "SaveDir", &type, nullptr, &size) != 0) return 1;
  registry.CloseKey(key);
  std::printf("%u\n", size);
  return 0;
}
