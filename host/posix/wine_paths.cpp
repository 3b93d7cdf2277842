/*
 * Finds the Wine prefix from the environment and turns a Windows path into a native one by text
 * rules first and the disk second. MapToNative strips a device prefix, picks a base folder from
 * the path's start, and resolves the dots by name. Only then does it walk the remaining
 * components, looking each one up in the folder matched so far. A missing name does not fail here:
 * it is passed on as spelled.
 */
#include "host/posix/wine_paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "posixfs/posixfs.hpp"

namespace host::posix {

namespace {

char AsciiLower(char c) {
  // Bytes beyond ASCII stay as they are, so UTF-8 names that differ in the case of an accented
  // letter do not match.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (AsciiLower(left[i]) != AsciiLower(right[i])) return false;
  }
  return true;
}

// Whether the folder has an entry of this name, a dangling link included.
bool HasEntry(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The entry of `directory` whose name equals `name` without regard to case;
// `name` itself when there is none (the later open then reports it missing).
std::string MatchInDirectory(const std::string& directory,
                             const std::string& name) {
  const posixfs::Directory dir =
      posixfs::OpenDirectory(directory.empty() ? "." : directory);
  if (!dir) return name;
  // When several entries differ only in case, the first that readdir hands out wins.
  while (const dirent* entry = readdir(dir.get())) {
    if (SameIgnoringCase(entry->d_name, name)) return entry->d_name;
  }
  return name;
}

std::vector<std::string> Components(std::string_view rest) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : rest) {
    if (c == '\\' || c == '/') {
      // Runs of separators and a leading one yield no empty part: "\a\\b/" gives "a" and "b".
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string HomeDirectory() {
  if (const char* env = std::getenv("HOME"); env && *env) return env;
  // An empty HOME gets here too, like an unset one.
  if (const passwd* user = getpwuid(getuid())) return user->pw_dir;
  return {};
}

std::optional<std::string> PrefixDirectory() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) {
    if (!posixfs::IsAbsolute(prefix)) return std::nullopt;
    return prefix;
  }
  const std::string home = HomeDirectory();
  if (!posixfs::IsAbsolute(home)) return std::nullopt;
  return posixfs::JoinPath(home, ".wine");
}

std::string UserRegistryFileOf(std::string_view prefix) {
  return std::string(prefix) + "/user.reg";
}

std::optional<std::string> MapToNative(
    std::string_view path, const std::optional<std::string>& prefix) {
  // \\?\C:\..., \??\C:\... and \\.\C:\... name what C:\... names.
  for (const std::string_view device : {"\\\\?\\", "\\??\\", "\\\\.\\"}) {
    // The size check keeps both index reads for letter and colon inside the view.
    if (path.starts_with(device) && path.size() >= device.size() + 2 &&
        IsDriveLetter(path[device.size()]) && path[device.size() + 1] == ':') {
      path.remove_prefix(device.size());
      break;
    }
  }
  const bool hasDrive =
      path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
  // "C:dir" goes from the drive's current folder, which only a Windows
  // process has.
  if (hasDrive && path.size() > 2 && path[2] != '\\' && path[2] != '/') {
    return std::nullopt;
  }
  const bool windowsForm =
      hasDrive || path.find('\\') != std::string_view::npos;
  if (!windowsForm) return std::string(path);

  std::string base;
  std::string_view rest = path;
  // Two forward slashes are not UNC, as a native path may start so.
  const bool unc = path.size() >= 2 && path[0] == '\\' &&
                   (path[1] == '\\' || path[1] == '/');
  if ((hasDrive || unc) && !prefix) return std::nullopt;
  if (hasDrive) {
    // The link name is built in lower case, whichever case the caller typed.
    base = *prefix + "/dosdevices/" + AsciiLower(path[0]) + ":";
    rest.remove_prefix(2);
  } else if (unc) {
    // \\server\share\... as Wine reaches it: through dosdevices/unc.
    base = *prefix + "/dosdevices/unc";
    rest.remove_prefix(2);
  } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    base = "/";
  }

  // "." and ".." go by name, never above the base.
  std::vector<std::string> kept;
  for (auto& part : Components(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }

  std::string native = base;
  for (const auto& part : kept) {
    std::string exact = posixfs::JoinPath(native, part);
    // The exact name goes first: it spares a directory scan and picks the right one of "Save" and
    // "save". With prefix /p, "C:\x\..\Save" keeps only "Save", looked up in /p/dosdevices/c:.
    native = HasEntry(exact)
                 ? exact
                 : posixfs::JoinPath(native, MatchInDirectory(native, part));
  }
  // A relative path such as ".\" has no base and keeps no parts.
  if (native.empty()) native = ".";
  return native;
}

}  // namespace host::posix
