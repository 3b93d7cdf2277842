#include "launchers/launcher_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace launchers {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::optional<LauncherFile> LauncherFile::Open(const std::string& path,
                                               std::size_t limit) {
  // A FIFO or a device is not even opened: opening some devices acts.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return std::nullopt;
  }
  // Without waiting, and what was opened is what counts: the name may have
  // been swapped meanwhile.
  FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 ||
      !S_ISREG(opened.st_mode) || opened.st_size < 0 ||
      static_cast<std::uint64_t>(opened.st_size) > limit) {
    return std::nullopt;
  }
  return LauncherFile(file.Release(), static_cast<std::size_t>(opened.st_size),
                      limit);
}

LauncherFile::LauncherFile(LauncherFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      limit_(other.limit_),
      read_(other.read_),
      ended_(other.ended_),
      failed_(other.failed_) {}

LauncherFile::~LauncherFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t LauncherFile::Read(char* buffer, std::size_t size) {
  // A file of size 0 is not read at all.
  if (ended_ || failed_ || size_ == 0 || size == 0) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed_ = true;  // EAGAIN included: nothing waits here
      return 0;
    }
    if (got == 0) {
      ended_ = true;
      return 0;
    }
    read_ += static_cast<std::size_t>(got);
    // A file that grew since fstat may still fit; a byte over the limit
    // tells that it does not.
    if (read_ > limit_) {
      failed_ = true;
      return 0;
    }
    return static_cast<std::size_t>(got);
  }
}

bool LauncherFile::Finish() {
  char rest[4096];
  while (Read(rest, sizeof rest) != 0) {
  }
  return !failed_;
}

std::optional<std::string> ReadLauncherFile(const std::string& path,
                                            std::size_t limit) {
  auto file = LauncherFile::Open(path, limit);
  if (!file) return std::nullopt;
  // One byte more than fstat told, so that the read which finds the end
  // needs no larger buffer (the copy into one would hold the text twice).
  std::string text(file->Size() + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      text.resize(
          std::min(limit + 1, std::max<std::size_t>(text.size() * 2, 4096)));
    }
    const std::size_t got =
        file->Read(text.data() + filled, text.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  if (!file->Finish()) return std::nullopt;
  text.resize(filled);
  return text;
}

std::optional<std::string> ReadLauncherFile(const std::string& path,
                                            ReadAllowance& allowance) {
  auto text =
      ReadLauncherFile(path, std::min(kLauncherFileLimit, allowance.Left()));
  if (text) allowance.Spend(text->size());
  return text;
}

}  // namespace launchers
