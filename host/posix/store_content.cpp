#include "host/posix/store_content.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix/posix_files.hpp"

namespace host::posix {

namespace {

// Errors that say the file system cannot clone or copy these files, not that
// anything went wrong: the next, plainer way is taken.
bool CannotHere(int error) {
  switch (error) {
    case EOPNOTSUPP:
    case ENOTTY:
    case EINVAL:
    case EXDEV:
    case ENOSYS:
    case EPERM:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

void WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ErrorFromErrno(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    at += static_cast<std::uint64_t>(written);
  }
}

// Copies [at, end) from `source` in the kernel; false when the file system
// cannot, with the part not yet copied written from memory.
bool CopyInKernel(int source, int fd, std::span<const std::uint8_t> bytes,
                  std::uint64_t at, std::uint64_t end) {
  while (at < end) {
    auto from = static_cast<off_t>(at);
    auto to = static_cast<off_t>(at);
    const ssize_t copied = ::copy_file_range(
        source, &from, fd, &to, static_cast<std::size_t>(end - at), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && !CannotHere(errno)) throw ErrorFromErrno(errno);
    // A source that ends early has changed, which the caller's check finds;
    // the bytes loaded are written meanwhile.
    if (copied <= 0) {
      WriteAt(fd, bytes.subspan(at, end - at), at);
      return false;
    }
    at += static_cast<std::uint64_t>(copied);
  }
  return true;
}

}  // namespace

void FillTemporary(int fd, std::span<const std::uint8_t> bytes, int source,
                   std::span<const ByteRange> changed) {
  const bool inside = std::all_of(
      changed.begin(), changed.end(), [&bytes](const ByteRange& range) {
        return range.offset <= bytes.size() &&
               range.length <= bytes.size() - range.offset;
      });
  if (source < 0 || !inside) {
    WriteAt(fd, bytes, 0);
    return;
  }
  if (::ioctl(fd, FICLONE, source) != 0) {
    if (!CannotHere(errno)) throw ErrorFromErrno(errno);
    // A clone that gave up may have shared some extents already.
    if (::ftruncate(fd, 0) != 0) throw ErrorFromErrno(errno);
    bool inKernel = true;
    std::uint64_t at = 0;
    const auto fill = [&](std::uint64_t end) {
      if (at >= end) return;
      if (inKernel) {
        inKernel = CopyInKernel(source, fd, bytes, at, end);
      } else {
        WriteAt(fd, bytes.subspan(at, end - at), at);
      }
    };
    for (const auto& range : changed) {
      fill(range.offset);
      at = range.offset + range.length;
    }
    fill(bytes.size());
  }
  for (const auto& range : changed) {
    WriteAt(fd, bytes.subspan(range.offset, range.length), range.offset);
  }
}

}  // namespace host::posix
