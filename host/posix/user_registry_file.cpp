// The file side of the registry writer: the wineserver check, the lock
// against a second writer of this program and the safe replacement.
#include "host/posix/user_registry_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/posix/posix_files.hpp"
#include "host/status.hpp"
#include "winereg/editor.hpp"

namespace host::posix {

namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(10);

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes an exclusive flock on the registry file. A lock on the file itself
// leaves nothing behind in the prefix, but it stays with the old inode when
// a writer renames a new file over it; so the lock counts only once the
// path still names the locked inode. flock rather than fcntl: an fcntl lock
// would go as soon as any descriptor of the file is closed in this process,
// as the reading of the file does.
long LockFile(const std::string& path, std::chrono::milliseconds wait,
              Descriptor& held) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Descriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.Get() < 0) {
      return errno == ENOENT ? status::kKeyDeleted : status::kAccessDenied;
    }
    while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return status::kAccessDenied;
      if (std::chrono::steady_clock::now() >= deadline) {
        return status::kLockViolation;
      }
      std::this_thread::sleep_for(kLockRetry);
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(file.Get(), &locked) != 0) return status::kAccessDenied;
    if (::stat(path.c_str(), &named) == 0 && SameFile(locked, named)) {
      held = std::move(file);
      return status::kSuccess;
    }
  }
}

// Whether the server of that directory holds the write lock on its "lock"
// file, tested as Wine's own wineserver -k tests it.
bool ServerLockHeld(const std::string& directory) {
  const std::string lockPath = directory + "/lock";
  const Descriptor lock(
      ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (lock.Get() < 0) {
    // No lock file, no server; one that cannot be looked at may be held.
    return errno != ENOENT && errno != ENOTDIR;
  }
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 1;
  if (::fcntl(lock.Get(), F_GETLK, &query) != 0) {
    // Where locks do not work, Wine takes the socket for the lock.
    struct stat socket {};
    return ::lstat((directory + "/socket").c_str(), &socket) == 0;
  }
  return query.l_type != F_UNLCK;
}

// The directory name in the prefix's "wineserver" file; nullopt when there
// is none or it is not a plain name. A file that is there but cannot be read
// throws.
std::optional<std::string> RecordedServerRoot(
    const std::string& prefixDirectory) {
  std::string name;
  try {
    name = ReadNativeText(prefixDirectory + "/wineserver");
  } catch (const Error& error) {
    if (error.Number() == errors::kFileNotFound ||
        error.Number() == errors::kPathNotFound) {
      return std::nullopt;
    }
    throw;
  }
  name = name.substr(0, name.find_first_of("\r\n"));
  if (name.empty() || name.size() > 255 ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
      name == "." || name == "..") {
    return std::nullopt;
  }
  return name;
}

}  // namespace

bool WineserverRunning(const std::string& prefixDirectory) {
  struct stat prefix {};
  if (::stat(prefixDirectory.c_str(), &prefix) != 0) return false;
  const std::string uid = std::to_string(::getuid());
  char name[64];
  std::snprintf(name, sizeof name, "/server-%llx-%llx",
                static_cast<unsigned long long>(prefix.st_dev),
                static_cast<unsigned long long>(prefix.st_ino));
  // Upstream Wine's place for the server directory.
  std::vector<std::string> candidates = {"/tmp/.wine-" + uid + name};
  // Debian's wine puts it in a directory of a random name that the prefix
  // records in its "wineserver" file, below one of these.
  std::optional<std::string> recorded;
  try {
    recorded = RecordedServerRoot(prefixDirectory);
  } catch (const Error&) {
    return true;  // a server may run unseen: rather refuse than write under it
  }
  if (recorded) {
    const std::string& chosen = *recorded;
    std::vector<std::string> bases = {"/tmp", "/run/user/" + uid,
                                      "/run/user/" + uid + "/wine"};
    if (const char* tmpdir = std::getenv("TMPDIR");
        tmpdir != nullptr && tmpdir[0] == '/') {
      bases.emplace_back(tmpdir);
    }
    for (const std::string& base : bases) {
      candidates.push_back(base + "/" + chosen + name);
    }
  }
  for (const std::string& directory : candidates) {
    if (ServerLockHeld(directory)) return true;
  }
  return false;
}

long StoreValue(const std::string& registryFile,
                const std::string& prefixDirectory, std::string_view keyPath,
                const winereg::WineValue& value, const StoreOptions& options) {
  Descriptor lock;
  if (const long failure = LockFile(registryFile, options.lockWait, lock)) {
    return failure;
  }
  // A running server keeps its own copy of the registry and saves it over
  // the file later: a change made now would be lost.
  if (WineserverRunning(prefixDirectory)) {
    return status::kSharingViolation;
  }
  std::string text;
  try {
    text = ReadNativeText(registryFile, kRegistryFileLimit);
  } catch (const Error&) {
    return status::kAccessDenied;
  }
  const winereg::TextEdit edit =
      winereg::SetValueInText(text, keyPath, value, winereg::FileTimeNow());
  switch (edit.outcome) {
    case winereg::TextEdit::Outcome::kChanged:
      break;
    case winereg::TextEdit::Outcome::kUnchanged:
      return status::kSuccess;
    case winereg::TextEdit::Outcome::kNoSuchKey:
      return status::kKeyDeleted;
    case winereg::TextEdit::Outcome::kNotRegistry:
    case winereg::TextEdit::Outcome::kRefused:
      return status::kBadDatabase;
  }
  try {
    ReplaceNativeFile(registryFile,
                      {reinterpret_cast<const std::uint8_t*>(edit.text.data()),
                       edit.text.size()});
  } catch (const Error& error) {
    return error.Number() == errors::kDiskFull ? status::kNotEnoughSpace
                                               : status::kAccessDenied;
  }
  return status::kSuccess;
}

}  // namespace host::posix
