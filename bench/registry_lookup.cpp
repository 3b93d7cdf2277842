// The registry half of a run on its own: read user.reg as the registry does,
// find the game's key and its SaveDir value. Prints the value's size so the
// work cannot be skipped.
#include <cstdio>
#include <string>

#include "host/host_services.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/wine_registry.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_lookup USER.REG KEY\n");
    return 2;
  }
  try {
    const std::string text = host::posix::ReadNativeText(argv[1]);
    const auto key = host::posix::FindKey(text, argv[2]);
    if (!key) return 1;
    const auto* value = host::posix::FindValue(*key, "SaveDir");
    if (value == nullptr) return 1;
    std::printf("%zu\n", value->data.size());
  } catch (const host::Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
