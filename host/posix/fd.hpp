// The POSIX host's bottom layer: the program's error for an errno value,
// and the few calls on descriptors that every other part of the host makes,
// on the owner and the reads of posixfs/descriptor.hpp. It includes nothing
// of the host but the error model, so that any part may use it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/error.hpp"
#include "posixfs/descriptor.hpp"

namespace host::posix {

// Owns a file descriptor; -1 holds none.
class Descriptor : public posixfs::Descriptor {
 public:
  using posixfs::Descriptor::Descriptor;
  // Closes now and throws the error a close can carry (a delayed write),
  // naming the file's path where it is given.
  void Close(const std::string& path = {});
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

using posixfs::RetryOnInterrupt;

// Writes all of `bytes` at offset `at`, going on after short writes; an
// error names the file's path where it is given.
void WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at,
             const std::string& path = {});
// Fills all of `into` from offset `at`, going on after short reads; a file
// that ends before is refused with error 62, as it would be patched
// incomplete.
void ReadAt(int fd, std::span<std::uint8_t> into, std::uint64_t at,
            const std::string& path);

// What a file of `mode` is where a regular file was wanted, in the player's
// language: the reason of the refusal that says so.
const char* NotARegularFile(mode_t mode);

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
