/*
 * Wraps system calls on files so that a failure leaves as the program's Error, and carries on
 * transfers that the kernel does only in part. An errno value passes through ErrorNumberOf and
 * ErrorFromErrno to gain a number, a description, and the failed call's name and path. The two
 * openers of regular files send the descriptor through RegularOnly before the caller gets it;
 * OpenIfExists skips that test.
 */
#include "host/posix/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "host/posix/messages.hpp"

namespace host::posix {

namespace {

// Several errno values share one number, and a value not listed counts as a device error. EACCES
// gives kPathFileAccess; kPermissionDenied, "Cannot write." in English, is kept for a read-only
// file system, a running program's file or a busy one.
long ErrorNumberOf(int error) {
  switch (error) {
    case ENOENT:
      return errors::kFileNotFound;
    case ENOTDIR:
      return errors::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
      return errors::kPathFileAccess;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return errors::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return errors::kDiskFull;
    case EMFILE:
    case ENFILE:
      return errors::kTooManyFiles;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return errors::kBadFileName;
    case EEXIST:
      return errors::kFileExists;
    case EXDEV:
      return errors::kRenameAcrossDisks;
    case ENOMEDIUM:
      return errors::kDiskNotReady;
    case ENODEV:
    case ENXIO:
      return errors::kDeviceUnavailable;
    case ENOMEM:
      return errors::kOutOfMemory;
    default:
      return errors::kDeviceIo;
  }
}

// The regular file open as `file`, or the error of anything else.
Descriptor RegularOnly(Descriptor file, const std::string& path) {
  struct stat info {};
  // Asks the open descriptor rather than the path, so the file tested is the one returned even if
  // the path is replaced meanwhile.
  Check(::fstat(file.Get(), &info), "fstat", path);
  // Opening a directory for reading succeeds, so no errno is left to report and EISDIR is supplied
  // by hand.
  if (S_ISDIR(info.st_mode)) throw ErrorFromErrno(EISDIR, "open", path);
  // No call failed: the program refuses what it would wait on or act on.
  if (!S_ISREG(info.st_mode)) {
    throw Error::Refused(errors::kPathFileAccess, NotARegularFile(info.st_mode),
                         path);
  }
  return file;
}

}  // namespace

const char* NotARegularFile(mode_t mode) {
  if (S_ISDIR(mode)) return Tr("a directory, not a regular file");
  if (S_ISFIFO(mode)) return Tr("a FIFO, not a regular file");
  if (S_ISCHR(mode)) return Tr("a character device, not a regular file");
  if (S_ISBLK(mode)) return Tr("a block device, not a regular file");
  if (S_ISSOCK(mode)) return Tr("a socket, not a regular file");
  if (S_ISLNK(mode)) return Tr("a symbolic link that appeared in its place");
  return Tr("not a regular file");
}

void Descriptor::Close(const std::string& path) {
  const int error = CloseNow();
  if (error != 0) throw ErrorFromErrno(error, "close", path);
}

bool IsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

Error ErrorFromErrno(int error, std::string operation, std::string path) {
  const long number = ErrorNumberOf(error);
  // The standard words come first because DescriptionInLocale recognises them as a prefix and
  // keeps the bracketed rest.
  return Error(number,
               DescriptionOf(number) + " (" + std::strerror(error) + ")",
               std::move(operation), std::move(path));
}

// Any result but 0 counts as a failure, so a call that answers a descriptor or a byte count can't
// go through here.
void Check(int result, const char* operation, const std::string& path) {
  if (result != 0) throw ErrorFromErrno(errno, operation, path);
}

void WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at,
             const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = RetryOnInterrupt([&] {
      return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    });
    if (written < 0) throw ErrorFromErrno(errno, "pwrite", path);
    // With 10 bytes for offset 100 and 4 written, 6 remain and go to offset 104.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    at += static_cast<std::uint64_t>(written);
  }
}

void ReadAt(int fd, std::span<std::uint8_t> into, std::uint64_t at,
            const std::string& path) {
  while (!into.empty()) {
    const posixfs::ReadResult got = posixfs::ReadSomeAt(
        fd, reinterpret_cast<char*>(into.data()), into.size(), at);
    if (got.error != 0) throw ErrorFromErrno(got.error, "pread", path);
    // Zero bytes for a non-empty buffer means the end of the file; without this exit the loop
    // would never finish.
    if (got.bytes == 0) {
      throw Error::FromNumber(errors::kInputPastEnd, "pread", path);
    }
    into = into.subspan(got.bytes);
    at += got.bytes;
  }
}

Descriptor OpenRegularFile(const std::string& path) {
  Descriptor file(posixfs::OpenForReading(path).Release());
  if (file.Get() < 0) throw ErrorFromErrno(errno, "open", path);
  return RegularOnly(std::move(file), path);
}

std::optional<Descriptor> OpenRegularFileIfExists(const std::string& path) {
  auto file = OpenIfExists(path, posixfs::kReadWithoutWaiting);
  if (!file) return std::nullopt;
  return RegularOnly(std::move(*file), path);
}

std::optional<Descriptor> OpenIfExists(const std::string& path, int flags) {
  Descriptor file(::open(path.c_str(), flags | O_CLOEXEC));
  if (file.Get() < 0) {
    if (IsMissing(errno)) return std::nullopt;
    throw ErrorFromErrno(errno, "open", path);
  }
  return file;
}

std::string CurrentNativeDirectory() {
  // Given a null buffer and size 0, getcwd allocates one of the needed size with malloc, hence
  // std::free as the deleter.
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0),
                                                        &std::free);
  if (!cwd) throw ErrorFromErrno(errno, "getcwd");
  return cwd.get();
}

}  // namespace host::posix
