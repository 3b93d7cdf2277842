// The roads of a replacement, in the order a store takes them: the old
// file looked at through its directory, the new file staged and filled,
// given the old one's metadata, flushed, and put in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "host/posix/fd.hpp"
#include "host/posix/messages.hpp"
#include "host/posix/store/content.hpp"
#include "host/posix/store/metadata.hpp"
#include "host/posix/store/staged_file.hpp"
#include "host/posix/store/store.hpp"
#include "posixfs/posixfs.hpp"

namespace host::posix {

namespace {

// `changed` is where `source`'s bytes may differ from its file; without it,
// or without a source, everything is written.
void Replace(const std::string& path, std::span<const std::uint8_t> bytes,
             const FileBytes* source,
             std::optional<std::span<const ByteRange>> changed) {
  const ResolvedPath resolved = ResolveLinks(path);
  const std::string& target = resolved.target;
  const std::string directory = posixfs::FolderOf(target);
  const std::string name = posixfs::NameOf(target);
  Descriptor directoryHandle(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directoryHandle.Get() < 0) {
    throw ErrorFromErrno(errno, "open", directory);
  }
  const int at = directoryHandle.Get();

  // From here on the old file is reached through its directory only, never
  // through a link that appeared meanwhile.
  struct stat old {};
  Check(::fstatat(at, name.c_str(), &old, AT_SYMLINK_NOFOLLOW), "stat", target);
  if (!S_ISREG(old.st_mode)) {
    throw Error::Refused(errors::kPathFileAccess, NotARegularFile(old.st_mode),
                         target);
  }
  // Wine shows a file without a write permission bit as read-only, and a
  // read-only file is not replaced, whoever runs this.
  if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    throw Error::Refused(errors::kPathFileAccess,
                         Tr("no write permission bits"), target);
  }
  RefuseForeignLinks(resolved, old);
  // A rename would happily replace a file this user may not write.
  Check(::faccessat(at, name.c_str(), W_OK, 0), "access", target);
  Descriptor oldFile(::openat(at, name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (oldFile.Get() < 0) throw ErrorFromErrno(errno, "open", target);
  const ByteRanges holes =
      HolesOf(oldFile.Get(), static_cast<std::uint64_t>(old.st_size), target);
  const ExtendedAttributes attributes =
      ReadExtendedAttributes(oldFile.Get(), target);
  oldFile.Close(target);

  StagedFile staged(at, directory, name);
  const int fd = staged.Get();
  try {
    FillTemporary(
        fd, bytes,
        source != nullptr && changed ? static_cast<int>(source->SourceHandle())
                                     : -1,
        changed.value_or(std::span<const ByteRange>()), holes, target);
  } catch (const Error&) {
    // A stale mapping is the likelier cause than the write itself.
    if (source != nullptr) source->ConfirmUnchanged();
    throw;
  }
  // Owner first: a change of owner clears the set-id bits.
  if (::geteuid() == 0) {
    Check(::fchown(fd, old.st_uid, old.st_gid), "fchown", target);
  }
  Check(::fchmod(fd, old.st_mode & 07777), "fchmod", target);
  // After the mode: an access ACL sets the group bits to its mask.
  WriteExtendedAttributes(fd, attributes, target);
  Check(::fsync(fd), "fsync", target);
  if (source == nullptr) {
    staged.Place();
  } else {
    // Everything written came from the file as read, or the write stops
    // here: the same file under the name, unchanged.
    struct stat loaded {};
    const int handle = static_cast<int>(source->SourceHandle());
    const bool known = handle >= 0 && ::fstat(handle, &loaded) == 0;
    const auto confirmLoaded = [&](const std::string& named) {
      struct stat now {};
      if (known &&
          (::fstatat(at, named.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
           now.st_dev != loaded.st_dev || now.st_ino != loaded.st_ino)) {
        throw Error::Refused(
            errors::kPermissionDenied,
            Tr("no longer the file that was read under its name"), target);
      }
    };
    confirmLoaded(name);
    source->ConfirmUnchanged();
    // The new file holds the bytes now. Their pages of the old file go here
    // rather than when the run ends: unmapping touched pages takes a flush
    // of the processors' address caches, time in which a game's write
    // through a descriptor it held on the old file would go unseen after
    // the last look. The new mapping is touched by no one, so its release
    // at the end costs next to nothing.
    source->MoveTo(fd);
    // And once more after the new file took its place, on the old one: a
    // write that came in between is kept, and the new file goes.
    staged.Place([&](const std::string& oldName) {
      confirmLoaded(oldName);
      source->ConfirmUnchangedAfterRename();
    });
  }
}

}  // namespace

void ReplaceNativeFile(const std::string& path,
                       std::span<const std::uint8_t> bytes) {
  Replace(path, bytes, nullptr, std::nullopt);
}

void ReplaceNativeFile(const std::string& path, const FileBytes& content) {
  Replace(path, content.Bytes(), &content, std::nullopt);
}

void ReplaceNativeFile(const std::string& path, const FileBytes& content,
                       std::span<const ByteRange> changed) {
  Replace(path, content.Bytes(), &content, changed);
}

}  // namespace host::posix
