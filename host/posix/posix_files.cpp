#include "host/posix/posix_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "host/posix/mapped_file.hpp"
#include "host/posix/store_content.hpp"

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

// A temporary file that is removed unless it was put in place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
    const int fd = mkostemp(path_.data(), O_CLOEXEC);
    if (fd < 0) throw ErrorFromErrno(errno, "mkostemp", path_);
    fd_ = std::make_unique<Descriptor>(fd);
  }
  ~TemporaryFile() {
    fd_.reset();
    if (!placed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  Descriptor& File() { return *fd_; }
  const std::string& Path() const { return path_; }
  void Placed() { placed_ = true; }

 private:
  std::string path_;
  std::unique_ptr<Descriptor> fd_;
  bool placed_ = false;
};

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

// The file a path finally names, through every symbolic link.
std::string ResolvedTarget(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) throw ErrorFromErrno(errno);
  return resolved.get();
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
  // Wine shows files whose names start with a dot as hidden.
  const bool hidden = NameOf(path).starts_with('.');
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

// The whole file in `Bytes` (a vector of bytes or a string), in one pass.
template <typename Bytes>
Bytes ReadWhole(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) throw ErrorFromErrno(errno, "open", path);
  struct stat info {};
  Check(::fstat(file.Get(), &info), "fstat", path);
  if (S_ISDIR(info.st_mode)) throw ErrorFromErrno(EISDIR, "open", path);
  const auto size = static_cast<std::size_t>(info.st_size);
  Bytes bytes;
  bytes.reserve(size);
  AdviseHugePages(bytes.data(), size);
  bytes.resize(size);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got =
        ::read(file.Get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ErrorFromErrno(errno);
    }
    // A file that shrank while being read would be patched incomplete.
    if (got == 0) throw Error::FromNumber(errors::kInputPastEnd);
    filled += static_cast<std::size_t>(got);
  }
  file.Close();
  return bytes;
}

}  // namespace

FileBytes LoadNativeFile(const std::string& path) {
  if (auto mapped = MapNativeFile(path)) return std::move(*mapped);
  return FileBytes(ReadNativeFile(path));
}

std::vector<std::uint8_t> ReadNativeFile(const std::string& path) {
  return ReadWhole<std::vector<std::uint8_t>>(path);
}

std::string ReadNativeText(const std::string& path) {
  return ReadWhole<std::string>(path);
}

namespace {

// `changed` is where `source`'s bytes may differ from its file; without it,
// or without a source, everything is written.
void Replace(const std::string& path, std::span<const std::uint8_t> bytes,
             const FileBytes* source,
             std::optional<std::span<const ByteRange>> changed) {
  const std::string target = ResolvedTarget(path);
  struct stat old {};
  Check(::stat(target.c_str(), &old), "stat", target);
  if (!S_ISREG(old.st_mode)) throw ErrorFromErrno(EISDIR, "stat", target);
  // A rename would happily replace a file this user may not write.
  Check(::access(target.c_str(), W_OK), "access", target);

  const std::string directory = DirectoryOf(target);
  Descriptor directoryHandle(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directoryHandle.Get() < 0) throw ErrorFromErrno(errno, "open", directory);

  TemporaryFile temporary(directory + "/." + NameOf(target) + ".velkox-XXXXXX");
  const int fd = temporary.File().Get();
  try {
    FillTemporary(fd, bytes,
                  source != nullptr && changed
                      ? static_cast<int>(source->SourceHandle())
                      : -1,
                  changed.value_or(std::span<const ByteRange>()));
  } catch (const Error&) {
    // A stale mapping is the likelier cause than the write itself.
    if (source != nullptr) source->ConfirmUnchanged();
    throw;
  }
  // Owner first: a change of owner clears the set-id bits.
  const std::string& temporaryPath = temporary.Path();
  if (::geteuid() == 0) {
    Check(::fchown(fd, old.st_uid, old.st_gid), "fchown", temporaryPath);
  }
  Check(::fchmod(fd, old.st_mode & 07777), "fchmod", temporaryPath);
  Check(::fsync(fd), "fsync", temporaryPath);
  temporary.File().Close();
  // Everything written came from the file as read, or the write stops here.
  if (source != nullptr) source->ConfirmUnchanged();
  Check(::rename(temporaryPath.c_str(), target.c_str()), "rename", target);
  temporary.Placed();
  // The rename is durable once the directory is on disk too. The save is
  // already whole and in place here: should this flush fail, a crash could
  // at worst bring back the old file, whole as well, so the run stands.
  ::fsync(directoryHandle.Get());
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
