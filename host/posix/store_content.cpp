#include "host/posix/store_content.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
  // Ranges out of order or past the end would leave bytes uncopied.
  std::uint64_t previousEnd = 0;
  bool wellFormed = true;
  for (const auto& range : changed) {
    wellFormed = wellFormed && range.offset >= previousEnd &&
                 range.offset <= bytes.size() &&
                 range.length <= bytes.size() - range.offset;
    previousEnd = range.offset + range.length;
  }
  if (source < 0 || !wellFormed) {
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
