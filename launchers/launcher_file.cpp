#include "launchers/launcher_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadLauncherFile(const std::string& path,
                                            std::size_t limit) {
  // A FIFO or a device is not even opened: opening some devices acts.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return std::nullopt;
  }
  // Without waiting, and what was opened is what counts: the name may have
  // been swapped meanwhile.
  const FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 ||
      !S_ISREG(opened.st_mode) || opened.st_size < 0 ||
      static_cast<std::uint64_t>(opened.st_size) > limit) {
    return std::nullopt;
  }
  std::string text;
  if (opened.st_size == 0) return text;
  // One byte more than fstat told, so that the read which finds the end
  // needs no larger buffer (the copy into one would hold the text twice).
  text.resize(static_cast<std::size_t>(opened.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A file that grew since fstat may still fit; one more byte than the
    // limit tells that it does not.
    if (filled == text.size()) {
      if (text.size() > limit) return std::nullopt;
      text.resize(
          std::min(limit + 1, std::max<std::size_t>(text.size() * 2, 4096)));
    }
    const ssize_t got =
        ::read(file.Get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // EAGAIN included: nothing waits here
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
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
