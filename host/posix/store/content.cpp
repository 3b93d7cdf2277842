#include "host/posix/store/content.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix/fd.hpp"
#include "host/posix/messages.hpp"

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
// cannot copy these files. A source shorter than `end` changed since it was
// loaded: error 70.
bool CopyInKernel(int source, int fd, std::uint64_t at, std::uint64_t end,
                  const std::string& path) {
  while (at < end) {
    auto from = static_cast<off_t>(at);
    auto to = static_cast<off_t>(at);
    const ssize_t copied = RetryOnInterrupt([&] {
      return ::copy_file_range(source, &from, fd, &to,
                               static_cast<std::size_t>(end - at), 0);
    });
    if (copied < 0) {
      if (CannotHere(errno)) return false;
      throw ErrorFromErrno(errno, "copy_file_range", path);
    }
    if (copied == 0) {
      // Nothing copied before the end: either the source is shorter now,
      // or this file system copies nothing this way.
      struct stat now {};
      Check(::fstat(source, &now), "fstat", path);
      if (static_cast<std::uint64_t>(now.st_size) < end) {
        throw Error::Refused(errors::kPermissionDenied,
                             Tr("shorter than when it was read"), path);
      }
      return false;
    }
    at += static_cast<std::uint64_t>(copied);
  }
  return true;
}

// Copies every byte outside `changed` and `holes` from `source`, into a
// file as long as `size` whose holes are left unwritten; false when the
// kernel cannot.
bool CopyUnchanged(int source, int fd, std::uint64_t size,
                   std::span<const ByteRange> changed, const ByteRanges& holes,
                   const std::string& path) {
  Check(::ftruncate(fd, static_cast<off_t>(size)), "ftruncate", path);
  // [at, end) minus the holes, which are sorted and apart.
  const auto copy = [&](std::uint64_t at, std::uint64_t end) {
    for (const auto& [holeBegin, holeEnd] : holes) {
      if (at >= end) break;
      if (holeEnd <= at || holeBegin >= end) continue;
      if (holeBegin > at && !CopyInKernel(source, fd, at, holeBegin, path)) {
        return false;
      }
      at = std::max(at, holeEnd);
    }
    return at >= end || CopyInKernel(source, fd, at, end, path);
  };
  std::uint64_t at = 0;
  for (const auto& range : changed) {
    if (!copy(at, range.offset)) return false;
    at = range.offset + range.length;
  }
  return copy(at, size);
}

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t b) { return b == 0; });
}

}  // namespace

ByteRanges HolesOf(int fd, std::uint64_t size, const std::string& path) {
  ByteRanges holes;
  off_t at = 0;
  const auto end = static_cast<off_t>(size);
  while (at < end) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      holes.emplace_back(at, size);  // no data up to the end
      break;
    }
    const off_t hole = data < 0 ? -1 : ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) {
      // A kernel that does not know the question: the file is written
      // whole. Any other failure stops the store, holes unknown.
      if (errno == EINVAL) return {};
      throw ErrorFromErrno(errno, "lseek", path);
    }
    if (data > at) holes.emplace_back(at, std::min(data, end));
    at = hole;
  }
  return holes;
}

void WriteKeepingHoles(int fd, std::span<const std::uint8_t> bytes,
                       const ByteRanges& holes, const std::string& path) {
  // Holes are kept block by block: a block of a hole that the new content
  // fills with something other than zeros is written.
  constexpr std::uint64_t kBlock = 4096;
  const std::uint64_t size = bytes.size();
  std::uint64_t written = 0;  // everything before this is written or a hole
  const auto writeUpTo = [&](std::uint64_t end) {
    if (end > written) {
      WriteAt(fd, bytes.subspan(written, end - written), written, path);
    }
  };
  for (const auto& [first, last] : holes) {
    for (std::uint64_t block = first; block < std::min(last, size);
         block += kBlock) {
      const std::uint64_t end = std::min({block + kBlock, last, size});
      if (block < written || !AllZero(bytes.subspan(block, end - block))) {
        continue;
      }
      writeUpTo(block);
      written = end;
    }
  }
  writeUpTo(size);
  if (holes.empty()) return;
  // A file that ends in a hole gets its length without writing it.
  Check(::ftruncate(fd, static_cast<off_t>(size)), "ftruncate", path);
}

void FillTemporary(int fd, std::span<const std::uint8_t> bytes, int source,
                   std::span<const ByteRange> changed, const ByteRanges& holes,
                   const std::string& path) {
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
    WriteKeepingHoles(fd, bytes, holes, path);
    return;
  }
  if (::ioctl(fd, FICLONE, source) != 0) {
    if (!CannotHere(errno)) {
      throw ErrorFromErrno(errno, "ioctl FICLONE", path);
    }
    // A clone that gave up may have shared some extents already.
    Check(::ftruncate(fd, 0), "ftruncate", path);
    if (!CopyUnchanged(source, fd, bytes.size(), changed, holes, path)) {
      // Neither way works here: every byte from memory, as a plain store.
      Check(::ftruncate(fd, 0), "ftruncate", path);
      WriteKeepingHoles(fd, bytes, holes, path);
      return;
    }
  }
  for (const auto& range : changed) {
    WriteAt(fd, bytes.subspan(range.offset, range.length), range.offset, path);
  }
}

}  // namespace host::posix
