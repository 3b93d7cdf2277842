#include "host/posix/store/metadata.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>

#include "host/posix/fd.hpp"
#include "host/posix/messages.hpp"

namespace host::posix {

namespace {

// Linux's own bound on the links one lookup follows.
constexpr int kMaxLinks = 40;

// Empty parts vanish, so "/a//b/" gives "a" and "b"; "." and ".." are kept for ResolveLinks to
// interpret.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::string part;
  for (const char c : path + "/") {
    if (c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
    }
  }
  return parts;
}

// A user without a passwd entry counts as in no group, which leaves WritableBy with the bits for
// others.
bool InGroups(uid_t user, gid_t group) {
  const passwd* entry = ::getpwuid(user);
  if (entry == nullptr) return false;
  int count = 64;
  std::vector<gid_t> groups;
  for (;;) {
    groups.resize(static_cast<std::size_t>(count));
    const int wanted = count;
    if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) >=
        0) {
      break;
    }
    // A short buffer may or may not have raised count to the number needed: 100 is taken as it is,
    // an unchanged 64 becomes 128.
    if (count <= wanted) count = wanted * 2;
  }
  // Cuts the zero-filled tail, which would otherwise match group 0.
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

ResolvedPath ResolveLinks(const std::string& path) {
  if (path.empty())
    throw Error::Refused(errors::kFileNotFound, Tr("an empty path"));
  ResolvedPath resolved;
  // "" stands for the root; otherwise "/a/b", never a final slash.
  std::string at = path.front() == '/' ? "" : CurrentNativeDirectory();
  if (at == "/") at.clear();
  std::deque<std::string> pending = Components(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      at.erase(std::min(at.size(), at.rfind('/')));
      continue;
    }
    const std::string candidate = at + "/" + part;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      throw ErrorFromErrno(errno, "lstat", candidate);
    }
    if (!S_ISLNK(info.st_mode)) {
      at = candidate;
      continue;
    }
    if (++links > kMaxLinks) {
      throw Error::Refused(errors::kPathFileAccess,
                           Tr("more than 40 symbolic links on the way"), path);
    }
    resolved.links.push_back({candidate, info.st_uid});
    std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length =
        ::readlink(candidate.c_str(), link.data(), link.size());
    if (length < 0) throw ErrorFromErrno(errno, "readlink", candidate);
    // A link that grew meanwhile is read again.
    if (static_cast<std::size_t>(length) >= link.size()) {
      pending.push_front(part);
      --links;
      resolved.links.pop_back();
      continue;
    }
    link.resize(static_cast<std::size_t>(length));
    if (link.starts_with('/')) at.clear();
    auto parts = Components(link);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  resolved.target = at.empty() ? "/" : at;
  return resolved;
}

// The first class that matches decides alone: with mode 0464 the owner is refused although the
// group may write. Root gets no exception.
bool WritableBy(uid_t user, const struct stat& info) {
  if (info.st_uid == user) return (info.st_mode & S_IWUSR) != 0;
  if (InGroups(user, info.st_gid)) return (info.st_mode & S_IWGRP) != 0;
  return (info.st_mode & S_IWOTH) != 0;
}

void RefuseForeignLinks(const ResolvedPath& resolved,
                        const struct stat& target) {
  const uid_t self = ::geteuid();
  if (self != 0) return;  // the kernel already holds any other user to it
  for (const FollowedLink& link : resolved.links) {
    if (link.owner != self && !WritableBy(link.owner, target)) {
      throw Error::Refused(
          errors::kPathFileAccess,
          Tr("a link of another user, who may not write the file it names"),
          link.path);
    }
  }
}

ExtendedAttributes ReadExtendedAttributes(int from, const std::string& path) {
  ExtendedAttributes attributes;
  std::string names;
  for (;;) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return attributes;  // none on this file system
      throw ErrorFromErrno(errno, "flistxattr", path);
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    // ERANGE: it grew
    if (errno != ERANGE) throw ErrorFromErrno(errno, "flistxattr", path);
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // gone meanwhile
      if (size < 0) throw ErrorFromErrno(errno, "fgetxattr", path);
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got =
          ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        attributes.emplace_back(name, std::move(value));
        break;
      }
      if (errno != ERANGE) throw ErrorFromErrno(errno, "fgetxattr", path);
    }
  }
  return attributes;
}

void WriteExtendedAttributes(int to, const ExtendedAttributes& attributes,
                             const std::string& path) {
  for (const auto& [name, value] : attributes) {
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) {
      continue;
    }
    const int error = errno;
    // One this user may not set (a security label) is no loss when the new
    // file was given the same value already.
    std::string held(value.size() + 1, '\0');
    const ssize_t got =
        error == EPERM || error == ENOTSUP
            ? ::fgetxattr(to, name.c_str(), held.data(), held.size())
            : -1;
    if (got < 0 || held.compare(0, static_cast<std::size_t>(got), value) != 0 ||
        static_cast<std::size_t>(got) != value.size()) {
      throw ErrorFromErrno(error, "fsetxattr", path);
    }
  }
}

FileState FileState::Of(const struct stat& info) {
  // Filled by position, so the order must follow FileState's fields; swapped times would still
  // compile.
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileState::operator==(const FileState& other) const {
  return SameContentAs(other) && changed.tv_sec == other.changed.tv_sec &&
         changed.tv_nsec == other.changed.tv_nsec;
}

// A descriptor that cannot be examined counts as changed.
bool FileState::StillHeldBy(int fd, bool withChangeTime) const {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  const FileState seen = Of(now);
  return withChangeTime ? seen == *this : seen.SameContentAs(*this);
}

// Inode numbers are unique only within one device, so both are compared.
bool FileState::SameContentAs(const FileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

}  // namespace host::posix
