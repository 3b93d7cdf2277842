// The file side of the registry writer: the wineserver check, the lock
// against a second writer of this program and the safe replacement.
#include "host/posix/user_registry_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/posix/fd.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/store/store.hpp"
#include "winereg/editor.hpp"

namespace host::posix {

namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(10);

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes an exclusive flock on the registry file; nothing when there is no
// file, or when another writer holds it past `wait`. A lock on the file
// itself leaves nothing behind in the prefix, but it stays with the old
// inode when a writer renames a new file over it; so the lock counts only
// once the path still names the locked inode. flock rather than fcntl: an
// fcntl lock would go as soon as any descriptor of the file is closed in
// this process, as the reading of the file does.
struct Lock {
  std::optional<Descriptor> held;  // nothing: no file to lock
  bool timedOut = false;
};
Lock LockFile(const std::string& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Only a missing file is gone; a folder that is no folder is a failure.
    Descriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.Get() < 0) {
      if (errno == ENOENT) return {};
      throw ErrorFromErrno(errno, "open", path);
    }
    while (RetryOnInterrupt(
               [&] { return ::flock(file.Get(), LOCK_EX | LOCK_NB); }) != 0) {
      if (errno != EWOULDBLOCK) throw ErrorFromErrno(errno, "flock", path);
      if (std::chrono::steady_clock::now() >= deadline) {
        return {std::nullopt, true};
      }
      std::this_thread::sleep_for(kLockRetry);
    }
    struct stat locked {};
    struct stat named {};
    Check(::fstat(file.Get(), &locked), "fstat", path);
    if (::stat(path.c_str(), &named) == 0 && SameFile(locked, named)) {
      return {std::move(file), false};
    }
  }
}

// Whether the server of that directory holds the write lock on its "lock"
// file, tested as Wine's own wineserver -k tests it. Throws for a lock file
// that is there but cannot be looked at.
bool ServerLockHeld(const std::string& directory) {
  const std::string lockPath = directory + "/lock";
  const std::optional<Descriptor> lock =
      OpenIfExists(lockPath, O_RDONLY | O_NOFOLLOW);
  if (!lock) return false;  // no lock file, no server
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 1;
  if (::fcntl(lock->Get(), F_GETLK, &query) != 0) {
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
  std::optional<std::string> name =
      ReadNativeTextIfExists(prefixDirectory + "/wineserver");
  if (!name) return std::nullopt;
  name->resize(std::min(name->size(), name->find_first_of("\r\n")));
  if (name->empty() || name->size() > 255 ||
      name->find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
      *name == "." || *name == "..") {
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
  // A server may run unseen where its files cannot be looked at: rather
  // refuse than write under it.
  std::optional<std::string> recorded;
  try {
    recorded = RecordedServerRoot(prefixDirectory);
  } catch (const Error&) {
    return true;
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
    try {
      if (ServerLockHeld(directory)) return true;
    } catch (const Error&) {
      return true;
    }
  }
  return false;
}

StoreOutcome StoreValue(const std::string& registryFile,
                        const std::string& prefixDirectory,
                        std::string_view keyPath,
                        const winereg::WineValue& value,
                        const StoreOptions& options) {
  const Lock lock = LockFile(registryFile, options.lockWait);
  if (lock.timedOut) return StoreOutcome::kLockedTooLong;
  if (!lock.held) return StoreOutcome::kFileGone;
  // A running server keeps its own copy of the registry and saves it over
  // the file later: a change made now would be lost.
  if (WineserverRunning(prefixDirectory)) return StoreOutcome::kServerRunning;
  const std::string text = ReadNativeText(registryFile, kRegistryFileLimit);
  const winereg::TextEdit edit =
      winereg::SetValueInText(text, keyPath, value, winereg::FileTimeNow());
  switch (edit.outcome) {
    case winereg::TextEdit::Outcome::kChanged:
      break;
    case winereg::TextEdit::Outcome::kUnchanged:
      return StoreOutcome::kUnchanged;
    case winereg::TextEdit::Outcome::kNoSuchKey:
      return StoreOutcome::kKeyGone;
    case winereg::TextEdit::Outcome::kNotRegistry:
    case winereg::TextEdit::Outcome::kRefused:
      return StoreOutcome::kNotWineRegistry;
  }
  ReplaceNativeFile(registryFile,
                    {reinterpret_cast<const std::uint8_t*>(edit.text.data()),
                     edit.text.size()});
  return StoreOutcome::kStored;
}

}  // namespace host::posix
