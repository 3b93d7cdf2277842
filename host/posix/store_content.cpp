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

// Copies [at, end) from `source` in the kernel; false when the file system
// cannot, or the source ended early (it changed, which the caller's check
// finds).
bool CopyInKernel(int source, int fd, std::uint64_t at, std::uint64_t end) {
  while (at < end) {
    auto from = static_cast<off_t>(at);
    auto to = static_cast<off_t>(at);
    const ssize_t copied = ::copy_file_range(
        source, &from, fd, &to, static_cast<std::size_t>(end - at), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && !CannotHere(errno)) {
      throw ErrorFromErrno(errno, "copy_file_range");
    }
    if (copied <= 0) return false;
    at += static_cast<std::uint64_t>(copied);
  }
  return true;
}

// Copies every byte outside `changed` and `holes` from `source`, into a
// file as long as `size` whose holes are left unwritten; false when the
// kernel cannot.
bool CopyUnchanged(int source, int fd, std::uint64_t size,
                   std::span<const ByteRange> changed,
                   const ByteRanges& holes) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    throw ErrorFromErrno(errno, "ftruncate");
  }
  // [at, end) minus the holes, which are sorted and apart.
  const auto copy = [&](std::uint64_t at, std::uint64_t end) {
    for (const auto& [holeBegin, holeEnd] : holes) {
      if (at >= end) break;
      if (holeEnd <= at || holeBegin >= end) continue;
      if (holeBegin > at && !CopyInKernel(source, fd, at, holeBegin)) {
        return false;
      }
      at = std::max(at, holeEnd);
    }
    return at >= end || CopyInKernel(source, fd, at, end);
  };
  std::uint64_t at = 0;
  for (const auto& range : changed) {
    if (!copy(at, range.offset)) return false;
    at = range.offset + range.length;
  }
  return copy(at, size);
}

}  // namespace

void FillTemporary(int fd, std::span<const std::uint8_t> bytes, int source,
                   std::span<const ByteRange> changed,
                   const ByteRanges& holes) {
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
    WriteKeepingHoles(fd, bytes, holes);
    return;
  }
  if (::ioctl(fd, FICLONE, source) != 0) {
    if (!CannotHere(errno)) throw ErrorFromErrno(errno, "ioctl FICLONE");
    // A clone that gave up may have shared some extents already.
    if (::ftruncate(fd, 0) != 0) throw ErrorFromErrno(errno, "ftruncate");
    if (!CopyUnchanged(source, fd, bytes.size(), changed, holes)) {
      // Neither way works here: every byte from memory, as a plain store.
      if (::ftruncate(fd, 0) != 0) throw ErrorFromErrno(errno, "ftruncate");
      WriteKeepingHoles(fd, bytes, holes);
      return;
    }
  }
  for (const auto& range : changed) {
    WriteAt(fd, bytes.subspan(range.offset, range.length), range.offset);
  }
}

}  // namespace host::posix
