// Small questions and owners of the POSIX file system, shared by the POSIX
// host and the launchers' library, which knows no host. Plain calls rather
// than std::filesystem, whose path class alone brings the C++ locale and
// streams into every start of the program.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace posixfs {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
// An open directory stream, closed when it goes.
using Directory = std::unique_ptr<DIR, DirectoryCloser>;
// Null when the directory cannot be opened.
inline Directory OpenDirectory(const std::string& path) {
  return Directory(::opendir(path.c_str()));
}

// `name` under `base`, with one slash between them; `name` alone when
// `base` is empty.
inline std::string JoinPath(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// The last component of `path`: the whole of it where it has no slash.
inline std::string NameOf(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

// The folder that holds `path`'s last component: "." where it has no slash,
// "/" for a name right under the root.
inline std::string FolderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Whether `path` is absolute: a relative one would be taken from wherever
// the process was started.
inline bool IsAbsolute(std::string_view path) { return path.starts_with('/'); }

// These follow links: a link counts as what it leads to.
inline bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}
inline bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
inline bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The path without links, "." or ".."; nullopt when it cannot be resolved.
inline std::optional<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(
      ::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The folder that holds the running program, with its final slash; "" when
// the system does not say. What an install lays out beside the program is
// found from here.
inline std::string ProgramFolder() {
  std::array<char, 4096> program{};
  const ssize_t length =
      ::readlink("/proc/self/exe", program.data(), program.size() - 1);
  if (length <= 0) return {};
  std::string folder(program.data(), static_cast<std::size_t>(length));
  folder.erase(folder.rfind('/') + 1);
  return folder;
}

}  // namespace posixfs
