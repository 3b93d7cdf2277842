#include "host/posix/posix_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "host/posix/mapped_file.hpp"
#include "host/posix/staged_file.hpp"
#include "host/posix/store_content.hpp"
#include "host/posix/store_metadata.hpp"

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
    default:
      return errors::kDeviceIo;
  }
}

// Throws the error of a failed call, naming the call and its path.
void Check(int result, const char* operation, const std::string& path) {
  if (result != 0) throw ErrorFromErrno(errno, operation, path);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Descriptor::Close() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw ErrorFromErrno(errno);
}

std::string CurrentNativeDirectory() {
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0),
                                                        &std::free);
  if (!cwd) throw ErrorFromErrno(errno, "getcwd");
  return cwd.get();
}

void WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ErrorFromErrno(errno, "pwrite");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    at += static_cast<std::uint64_t>(written);
  }
}

Error ErrorFromErrno(int error, std::string operation, std::string path) {
  const long number = ErrorNumberOf(error);
  return Error(number,
               DescriptionOf(number) + " (" + std::strerror(error) + ")",
               std::move(operation), std::move(path));
}

ProbeResult ProbeNativeFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    const Error failure = ErrorFromErrno(error);
    return {ProbeResult::Outcome::Failed, failure.Number(),
            failure.Description()};
  }
  // Wine shows files whose names start with a dot as hidden, and reads the
  // hidden and system flags from the DOS attributes it keeps beside a file.
  const auto dosAttributes = WineDosAttributes(path);
  const bool hidden =
      NameOf(path).starts_with('.') ||
      (dosAttributes && (*dosAttributes & (kDosHidden | kDosSystem)) != 0);
  if (!S_ISREG(info.st_mode) || hidden) return {};
  return {ProbeResult::Outcome::Found, 0, {}};
}

namespace {

// Asks for huge pages under a large buffer before it is first touched: a
// quarter of a gigabyte in 4 KiB pages costs tens of thousands of faults.
// Only advice; the kernel may decline it.
void AdviseHugePages(void* buffer, std::size_t size) {
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (size < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

// Reads `size` bytes of the open file into `Bytes` (a vector of bytes or a
// string), in one pass.
template <typename Bytes>
Bytes ReadOpen(int fd, std::size_t size, const std::string& path) {
  Bytes bytes;
  bytes.reserve(size);
  AdviseHugePages(bytes.data(), size);
  bytes.resize(size);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + filled, bytes.size() - filled,
                static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ErrorFromErrno(errno, "read", path);
    }
    // A file that shrank while being read would be patched incomplete.
    if (got == 0) throw Error::FromNumber(errors::kInputPastEnd);
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

// The whole file in `Bytes`, refused when longer than `limit`.
template <typename Bytes>
Bytes ReadWhole(const std::string& path, std::size_t limit) {
  Descriptor file = OpenRegularFile(path);
  struct stat info {};
  Check(::fstat(file.Get(), &info), "fstat", path);
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    throw ErrorFromErrno(EFBIG, "read", path);
  }
  Bytes bytes =
      ReadOpen<Bytes>(file.Get(), static_cast<std::size_t>(info.st_size), path);
  file.Close();
  return bytes;
}

}  // namespace

namespace {

// A small save read into memory where no lease could be had, its file kept
// open. It is taken as unchanged while the file has the same size and times
// and the same bytes: a write within the file system's tick of time leaves
// the times as they were.
class WatchedCopy final : public FileBytes::Keeper {
 public:
  explicit WatchedCopy(const std::string& path)
      : path_(path), file_(OpenRegularFile(path)) {
    struct stat info {};
    Check(::fstat(file_.Get(), &info), "fstat", path_);
    state_ = FileState::Of(info);
    bytes_ = ReadOpen<std::vector<std::uint8_t>>(
        file_.Get(), static_cast<std::size_t>(info.st_size), path_);
    if (bytes_.size() <= kReadWithoutLease) original_ = bytes_;
  }

  std::span<std::uint8_t> Bytes() { return bytes_; }

  void ConfirmUnchanged() const override { Confirm(true); }
  void ConfirmUnchangedAfterRename() const override { Confirm(false); }
  std::intptr_t SourceHandle() const noexcept override { return file_.Get(); }

 private:
  void Confirm(bool withChangeTime) const {
    bool same = state_.StillHeldBy(file_.Get(), withChangeTime);
    if (same && bytes_.size() <= kReadWithoutLease) {
      try {
        same = ReadOpen<std::vector<std::uint8_t>>(
                   file_.Get(), original_.size(), path_) == original_;
      } catch (const Error&) {
        same = false;
      }
    }
    if (!same) throw ErrorFromErrno(EBUSY);
  }

  std::string path_;
  Descriptor file_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> original_;
  FileState state_;
};

}  // namespace

Descriptor OpenRegularFile(const std::string& path) {
  // Without blocking: opening a FIFO for reading would wait for a writer.
  Descriptor file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) throw ErrorFromErrno(errno, "open", path);
  struct stat info {};
  Check(::fstat(file.Get(), &info), "fstat", path);
  if (S_ISDIR(info.st_mode)) throw ErrorFromErrno(EISDIR, "open", path);
  if (!S_ISREG(info.st_mode)) throw Error::FromNumber(errors::kPathFileAccess);
  return file;
}

FileBytes LoadNativeFile(const std::string& path) {
  if (auto mapped = MapNativeFile(path)) return std::move(*mapped);
  // Only where it cannot be mapped, or is small and cannot be leased.
  auto copy = std::make_unique<WatchedCopy>(path);
  const auto bytes = copy->Bytes();
  return FileBytes(bytes, std::move(copy));
}

std::vector<std::uint8_t> ReadNativeFile(const std::string& path) {
  return ReadWhole<std::vector<std::uint8_t>>(path, SIZE_MAX);
}

std::string ReadNativeText(const std::string& path, std::size_t limit) {
  return ReadWhole<std::string>(path, limit);
}

namespace {

// `changed` is where `source`'s bytes may differ from its file; without it,
// or without a source, everything is written.
void Replace(const std::string& path, std::span<const std::uint8_t> bytes,
             const FileBytes* source,
             std::optional<std::span<const ByteRange>> changed) {
  const ResolvedPath resolved = ResolveLinks(path);
  const std::string& target = resolved.target;
  const std::string directory = DirectoryOf(target);
  const std::string name = NameOf(target);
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
  if (S_ISLNK(old.st_mode)) throw ErrorFromErrno(ELOOP, "stat", target);
  if (!S_ISREG(old.st_mode)) throw ErrorFromErrno(EISDIR, "stat", target);
  // Wine shows a file without a write permission bit as read-only, and a
  // read-only file is not replaced, whoever runs this.
  if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    throw ErrorFromErrno(EACCES, "access", target);
  }
  RefuseForeignLinks(resolved, old);
  // A rename would happily replace a file this user may not write.
  Check(::faccessat(at, name.c_str(), W_OK, 0), "access", target);
  Descriptor oldFile(::openat(at, name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (oldFile.Get() < 0) throw ErrorFromErrno(errno, "open", target);
  const ByteRanges holes =
      HolesOf(oldFile.Get(), static_cast<std::uint64_t>(old.st_size));
  const ExtendedAttributes attributes = ReadExtendedAttributes(oldFile.Get());
  oldFile.Close();

  StagedFile staged(at, name);
  const int fd = staged.Get();
  try {
    FillTemporary(fd, bytes,
                  source != nullptr && changed
                      ? static_cast<int>(source->SourceHandle())
                      : -1,
                  changed.value_or(std::span<const ByteRange>()), holes);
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
  WriteExtendedAttributes(fd, attributes);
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
        throw ErrorFromErrno(EBUSY);
      }
    };
    confirmLoaded(name);
    source->ConfirmUnchanged();
    // And once more after the new file took its place, on the old one: a
    // write that came in between is kept, and the new file goes.
    staged.Place([&](const std::string& oldName) {
      confirmLoaded(oldName);
      source->ConfirmUnchangedAfterRename();
    });
  }
  // The rename is durable once the directory is on disk too. The save is
  // already whole and in place here: should this flush fail, a crash could
  // at worst bring back the old file, whole as well, so the run stands.
  ::fsync(at);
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
