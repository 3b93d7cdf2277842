// MapToNative over arbitrary paths, in a small throwaway prefix.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/posix/wine_paths.hpp"

namespace {

namespace fs = std::filesystem;

std::string prefix;

void Require(bool condition) {
  if (!condition) std::abort();
}

void RemovePrefix() { fs::remove_all(prefix); }

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:dir", also after \\?\, \??\ or \\.\: relative to a drive's current
// folder, which maps nowhere.
bool DriveRelative(std::string_view path) {
  for (const std::string_view device : {"\\\\?\\", "\\??\\", "\\\\.\\"}) {
    if (path.starts_with(device)) {
      path.remove_prefix(device.size());
      break;
    }
  }
  return path.size() > 2 && IsDriveLetter(path[0]) && path[1] == ':' &&
         path[2] != '\\' && path[2] != '/';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/velkox-fuzz-prefix-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  prefix = pattern;
  std::atexit(RemovePrefix);
  fs::create_directories(prefix + "/drive_c/users/Me/Saved Games/Velko");
  fs::create_directories(prefix + "/drive_c/ゲーム");
  fs::create_directories(prefix + "/dosdevices");
  fs::create_directory_symlink("../drive_c", prefix + "/dosdevices/c:");
  fs::create_directory_symlink("../drive_c/users", prefix + "/dosdevices/d:");
  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto mapped =
      host::posix::MapToNative(path, host::posix::PrefixDirectory());

  const bool hasDrive =
      path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
  if (!hasDrive && path.find('\\') == std::string_view::npos) {
    Require(mapped == path);  // a host path is left as it is
    return 0;
  }
  // With a prefix, only a drive-relative path maps nowhere.
  Require(mapped.has_value() == !DriveRelative(path));
  if (!mapped) return 0;
  const std::string& native = *mapped;
  Require(!native.empty());
  // Never above the drive, and no Windows separator or dot step is left.
  if (hasDrive) Require(native.starts_with(prefix + "/dosdevices/"));
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    Require(native.starts_with("/"));
  }
  Require(native.find('\\') == std::string::npos);
  std::size_t start = 0;
  while (start <= native.size()) {
    auto end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    const auto part = std::string_view(native).substr(start, end - start);
    Require(part != "." || native == ".");
    Require(part != "..");
    start = end + 1;
  }
  return 0;
}
