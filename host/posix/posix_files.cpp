#include "host/posix/posix_files.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "host/posix/messages.hpp"
#include "posixfs/posixfs.hpp"

namespace host::posix {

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
  ReadAt(fd, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, 0,
         path);
  return bytes;
}

// The whole of the open file in `Bytes`, refused when longer than `limit`.
template <typename Bytes>
Bytes ReadWhole(Descriptor file, const std::string& path, std::size_t limit) {
  struct stat info {};
  Check(::fstat(file.Get(), &info), "fstat", path);
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    throw Error::Refused(
        errors::kDiskFull,
        Fill(Tr("longer than the %s bytes that are read of it"),
             {std::to_string(limit)}),
        path);
  }
  Bytes bytes =
      ReadOpen<Bytes>(file.Get(), static_cast<std::size_t>(info.st_size), path);
  file.Close(path);
  return bytes;
}

}  // namespace

ProbeResult ProbeNativeFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (IsMissing(error)) return {};
    const Error failure = ErrorFromErrno(error, "stat", path);
    return {ProbeResult::Outcome::Failed, failure.Number(),
            failure.Description()};
  }
  // Wine shows files whose names start with a dot as hidden, and reads the
  // hidden and system flags from the DOS attributes it keeps beside a file.
  const auto dosAttributes = WineDosAttributes(path);
  const bool hidden =
      posixfs::NameOf(path).starts_with('.') ||
      (dosAttributes && (*dosAttributes & (kDosHidden | kDosSystem)) != 0);
  if (!S_ISREG(info.st_mode) || hidden) return {};
  return {ProbeResult::Outcome::Found, 0, {}};
}

std::optional<std::uint32_t> WineDosAttributes(const std::string& path) {
  char value[32];
  const ssize_t length =
      ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  // Wine writes the bits as hexadecimal text; Samba's binary form, which
  // Wine also reads, never starts so.
  if (length < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return std::nullopt;
  }
  value[length] = '\0';
  char* end = nullptr;
  const unsigned long bits = std::strtoul(value + 2, &end, 16);
  if (end == value + 2) return std::nullopt;
  return static_cast<std::uint32_t>(bits);
}

std::string ReadNativeText(const std::string& path, std::size_t limit) {
  return ReadWhole<std::string>(OpenRegularFile(path), path, limit);
}

std::optional<std::string> ReadNativeTextIfExists(const std::string& path,
                                                  std::size_t limit) {
  auto file = OpenRegularFileIfExists(path);
  if (!file) return std::nullopt;
  return ReadWhole<std::string>(std::move(*file), path, limit);
}

std::vector<std::uint8_t> ReadOpenFile(const Descriptor& file, std::size_t size,
                                       const std::string& path) {
  return ReadOpen<std::vector<std::uint8_t>>(file.Get(), size, path);
}

}  // namespace host::posix
