// The POSIX host's bottom layer: an open file's owner, the program's error
// for an errno value, and the few calls on descriptors that every other
// part of the host makes. It includes nothing of the host but the error
// model, so that any part may use it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/error.hpp"

namespace host::posix {

// Owns a file descriptor; -1 holds none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  int Get() const { return fd_; }
  // Closes now and reports the error a close can carry (a delayed write).
  void Close();

 private:
  int fd_;
};

// The program's error for an errno value, with the system's own words, and
// the call that failed and its path where they are known.
Error ErrorFromErrno(int error, std::string operation = {},
                     std::string path = {});

// Whether an errno value says that a file, or a folder on its way, is not
// there.
bool IsMissing(int error);

// Throws the error of a failed call (a result other than 0), naming the
// call and its path.
void Check(int result, const char* operation, const std::string& path = {});

// Calls `call` again for as long as it fails with EINTR, a signal that came
// in before it could do anything; answers its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// Writes all of `bytes` at offset `at`, going on after short writes.
void WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at);
// Fills all of `into` from offset `at`, going on after short reads; a file
// that ends before is refused with error 62, as it would be patched
// incomplete.
void ReadAt(int fd, std::span<std::uint8_t> into, std::uint64_t at,
            const std::string& path);

// Opens a regular file for reading; anything else (a FIFO, a device, a
// directory) is refused without waiting on it.
Descriptor OpenRegularFile(const std::string& path);
// The same, answering nothing where the file or a folder on its way is
// missing; any other failure throws.
std::optional<Descriptor> OpenRegularFileIfExists(const std::string& path);
// Opens `path` with `flags` (O_CLOEXEC added), answering nothing where the
// file or a folder on its way is missing; any other failure throws.
std::optional<Descriptor> OpenIfExists(const std::string& path, int flags);

// The process's working directory, as a native path.
std::string CurrentNativeDirectory();

}  // namespace host::posix
