// An open file's owner and the reads on it that the POSIX host and the
// launchers' library both make. Below the host, so a failure is told as the
// errno value it came with: the host turns it into its error (with the call
// and the path), the launchers pass the file over.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace posixfs {

// Owns a file descriptor; -1 holds none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const noexcept { return fd_; }
  // Hands the descriptor over; this one then holds none.
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes now: 0, or the errno of a failed close (a delayed write's error
  // is told only here).
  [[nodiscard]] int CloseNow() noexcept {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Calls `call` again for as long as it fails with EINTR, a signal that came
// in before it could do anything; answers its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// How a file is opened to be read: without waiting (opening a FIFO for
// reading would wait for a writer) and without taking a terminal.
inline constexpr int kReadWithoutWaiting = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// `path` opened with kReadWithoutWaiting, not inherited by a child; holds
// none (with errno set) when it cannot be opened.
inline Descriptor OpenForReading(const std::string& path) {
  return Descriptor(::open(path.c_str(), kReadWithoutWaiting | O_CLOEXEC));
}

// What a read came to: the bytes it read (0 at the end of the file), or the
// errno of its failure.
struct ReadResult {
  std::size_t bytes = 0;
  int error = 0;
};

// One read of up to `size` bytes, taken again where a signal interrupted it.
inline ReadResult ReadSome(int fd, char* buffer, std::size_t size) {
  const ssize_t got =
      RetryOnInterrupt([&] { return ::read(fd, buffer, size); });
  if (got < 0) return {0, errno};
  return {static_cast<std::size_t>(got), 0};
}

// The same at offset `at`, leaving the file's offset as it is.
inline ReadResult ReadSomeAt(int fd, char* buffer, std::size_t size,
                             std::uint64_t at) {
  const ssize_t got = RetryOnInterrupt(
      [&] { return ::pread(fd, buffer, size, static_cast<off_t>(at)); });
  if (got < 0) return {0, errno};
  return {static_cast<std::size_t>(got), 0};
}

// Reads an open file piece by piece, `limit` bytes of it at most in all: a
// file that grew past what its size told may still fit, and the byte past
// the limit tells that it does not (EFBIG). After a failure nothing more is
// read.
class BoundedReader {
 public:
  BoundedReader(int fd, std::size_t limit) noexcept : fd_(fd), limit_(limit) {}

  ReadResult Read(char* buffer, std::size_t size) {
    if (error_ != 0) return {0, error_};
    ReadResult result = ReadSome(fd_, buffer, size);
    total_ += result.bytes;
    if (result.error == 0 && total_ > limit_) result = {0, EFBIG};
    error_ = result.error;
    return result;
  }
  // The bytes read so far, the one past the limit included.
  std::size_t Total() const noexcept { return total_; }

 private:
  int fd_;
  std::size_t limit_;
  std::size_t total_ = 0;
  int error_ = 0;
};

}  // namespace posixfs
