// Files on the POSIX host: the probe, the whole-file read and the crash-safe
// replacement of a file's content. Paths are native.
#pragma once

#include <cstdint>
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

ProbeResult ProbeNativeFile(const std::string& path);
// The whole file, mapped copy-on-write where it can be and read otherwise.
FileBytes LoadNativeFile(const std::string& path);
std::vector<std::uint8_t> ReadNativeFile(const std::string& path);
// The same as text, for files that are parsed rather than patched.
std::string ReadNativeText(const std::string& path);
// Writes a temporary file beside the target, flushes it, gives it the
// target's mode (and owner, as root), renames it over the target and flushes
// the directory. A link is followed: its target is replaced, the link stays.
void ReplaceNativeFile(const std::string& path,
                       std::span<const std::uint8_t> bytes);
// The same for loaded content; refused with the file unchanged when that
// content is a mapping whose file may have changed beneath it.
void ReplaceNativeFile(const std::string& path, const FileBytes& content);
// The same, with `changed` holding every range where `content` may differ
// from the file it was loaded from: the rest is copied from that file by the
// file system (see FillTemporary).
void ReplaceNativeFile(const std::string& path, const FileBytes& content,
                       std::span<const ByteRange> changed);

}  // namespace host::posix
