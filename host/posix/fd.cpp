/*
 * Wraps the system calls on files so that each failure surfaces as the program's own error. An
 * errno value is first mapped to an error number, then joined with that number's description and
 * the system's words, and thrown by the call's wrapper. The open functions put the result of open
 * in a Descriptor before looking at it, so a file refused by a later check is closed while the
 * exception unwinds.
 */
#include "host/posix/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace host::posix {

namespace {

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
    // Whatever is not listed, EIO for one, counts as a device error.
    default:
      return errors::kDeviceIo;
  }
}

// The regular file open as `file`, or the error of anything else.
Descriptor RegularOnly(Descriptor file, const std::string& path) {
  // Asks the open descriptor, not the path, so the file checked is the one later read even if the
  // path is replaced meanwhile.
  struct stat info {};
  Check(::fstat(file.Get(), &info), "fstat", path);
  // Opening a directory read-only succeeds, so its error has to be raised here.
  if (S_ISDIR(info.st_mode)) throw ErrorFromErrno(EISDIR, "open", path);
  if (!S_ISREG(info.st_mode)) throw Error::FromNumber(errors::kPathFileAccess);
  return file;
}

// Without blocking: opening a FIFO for reading would wait for a writer.
constexpr int kReadRegular = O_RDONLY | O_NONBLOCK | O_NOCTTY;

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Descriptor::Close() {
  // Given up before the close, so that the destructor does not close the number again when this
  // throws. An empty Descriptor throws too, as closing -1 fails.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw ErrorFromErrno(errno);
}

bool IsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

Error ErrorFromErrno(int error, std::string operation, std::string path) {
  const long number = ErrorNumberOf(error);
  return Error(number,
               DescriptionOf(number) + " (" + std::strerror(error) + ")",
               std::move(operation), std::move(path));
}

void Check(int result, const char* operation, const std::string& path) {
  if (result != 0) throw ErrorFromErrno(errno, operation, path);
}

void WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t written = RetryOnInterrupt([&] {
      return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    });
    if (written < 0) throw ErrorFromErrno(errno, "pwrite");
    // With 4 of 10 bytes written at 100, the next round writes 6 at 104. Bytes written before a
    // failure stay in the file.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    at += static_cast<std::uint64_t>(written);
  }
}

void ReadAt(int fd, std::span<std::uint8_t> into, std::uint64_t at,
            const std::string& path) {
  while (!into.empty()) {
    const ssize_t got = RetryOnInterrupt([&] {
      return ::pread(fd, into.data(), into.size(), static_cast<off_t>(at));
    });
    if (got < 0) throw ErrorFromErrno(errno, "read", path);
    // No progress is possible past the end; without this the loop would spin forever.
    if (got == 0) throw Error::FromNumber(errors::kInputPastEnd);
    into = into.subspan(static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
}

Descriptor OpenRegularFile(const std::string& path) {
  Descriptor file(::open(path.c_str(), kReadRegular | O_CLOEXEC));
  if (file.Get() < 0) throw ErrorFromErrno(errno, "open", path);
  return RegularOnly(std::move(file), path);
}

std::optional<Descriptor> OpenRegularFileIfExists(const std::string& path) {
  auto file = OpenIfExists(path, kReadRegular);
  if (!file) return std::nullopt;
  return RegularOnly(std::move(*file), path);
}

std::optional<Descriptor> OpenIfExists(const std::string& path, int flags) {
  Descriptor file(::open(path.c_str(), flags | O_CLOEXEC));
  if (file.Get() < 0) {
    // A file that exists but may not be opened (EACCES) still throws.
    if (IsMissing(errno)) return std::nullopt;
    throw ErrorFromErrno(errno, "open", path);
  }
  return file;
}

std::string CurrentNativeDirectory() {
  // Given a null buffer, getcwd allocates one of fitting size with malloc, hence the release by
  // free.
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0),
                                                        &std::free);
  if (!cwd) throw ErrorFromErrno(errno, "getcwd");
  return cwd.get();
}

}  // namespace host::posix
