// Files on the POSIX host: the probe, the whole-file read and the crash-safe
// replacement of a file's content. Paths are native.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/host_services.hpp"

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

// The process's working directory, as a native path.
std::string CurrentNativeDirectory();

// Writes all of `bytes` at offset `at`, going on after short writes.
void WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at);

ProbeResult ProbeNativeFile(const std::string& path);
// The whole file, mapped copy-on-write where it can be (under a read lease
// where one can be had) and read otherwise.
FileBytes LoadNativeFile(const std::string& path);
std::vector<std::uint8_t> ReadNativeFile(const std::string& path);
// The same as text, for files that are parsed rather than patched; a file
// longer than `limit` is refused rather than read.
std::string ReadNativeText(const std::string& path,
                           std::size_t limit = SIZE_MAX);
// The most of a registry file that is ever read: many times the largest
// user.reg a Wine prefix grows to, far below what would strain memory.
inline constexpr std::size_t kRegistryFileLimit = std::size_t{256} << 20;
// Opens a regular file for reading; anything else (a FIFO, a device, a
// directory) is refused without waiting on it.
Descriptor OpenRegularFile(const std::string& path);
// Writes a new file beside the target (unnamed until just before the
// rename where the file system allows), keeping the old file's holes,
// flushes it, gives it the target's mode (and owner, as root) and extended
// attributes, renames it over the target and flushes the directory. A link
// is followed: its target is replaced, the link stays. A target without any
// write permission bit is refused as read-only, also for root; as root, so
// is a target reached through another user's link that that user could not
// write.
void ReplaceNativeFile(const std::string& path,
                       std::span<const std::uint8_t> bytes);
// The same for loaded content; refused with error 70 and the file unchanged
// when the file it was loaded from is no longer the one under the name or
// may have changed beneath it. The new file takes the old one's place by an
// exchange, after which the old file is looked at once more: written
// meanwhile, it is exchanged back.
void ReplaceNativeFile(const std::string& path, const FileBytes& content);
// The same, with `changed` holding every range where `content` may differ
// from the file it was loaded from: the rest is copied from that file by the
// file system (see FillTemporary).
void ReplaceNativeFile(const std::string& path, const FileBytes& content,
                       std::span<const ByteRange> changed);

}  // namespace host::posix
