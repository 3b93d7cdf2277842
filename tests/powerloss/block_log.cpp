// A FUSE file system that serves one disk image and records what reaches
// it. A loop device over its `disk.img` carries a real file system; every
// write the loop driver passes on (offset and bytes), every flush (the loop
// driver turns a flush of the device into fsync of its backing file) and
// every discard or zeroing is appended to the log in the order it came, and
// passed through to the image. Writing a line to `mark` puts that line in
// the log, so that a test can say where a run began and ended.
//
//   velkox_blocklog <image> <log> <mount point> [FUSE options]
//
// Runs in the foreground and single-threaded, so that the log's order is the
// order in which the requests were answered. Stopped by unmounting the
// mount point (fusermount3 -u).
//
// Log records, little-endian: a type byte, then the offset and the length
// as 64-bit numbers, then for 'W' (a write) and 'M' (a mark) that many
// bytes. 'F' is a flush (both numbers zero); 'Z' says the range now reads
// as zeros (a discard or a zeroing fallocate).
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kImageName = "/disk.img";
constexpr const char* kMarkName = "/mark";

struct Served {
  int image = -1;
  std::FILE* log = nullptr;
  bool failed = false;  // a record could not be written: the log is unusable
};

Served served;

void Record(char type, std::uint64_t offset, std::uint64_t length,
            const void* bytes) {
  const bool ok = std::fputc(type, served.log) != EOF &&
                  std::fwrite(&offset, sizeof offset, 1, served.log) == 1 &&
                  std::fwrite(&length, sizeof length, 1, served.log) == 1 &&
                  (bytes == nullptr || length == 0 ||
                   std::fwrite(bytes, length, 1, served.log) == 1);
  served.failed = served.failed || !ok;
}

int ImageStat(struct stat* info) {
  if (::fstat(served.image, info) != 0) return -errno;
  return 0;
}

int GetAttributes(const char* path, struct stat* info, fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  if (std::strcmp(path, "/") == 0) {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kImageName) == 0) return ImageStat(info);
  if (std::strcmp(path, kMarkName) == 0) {
    info->st_mode = S_IFREG | 0200;
    info->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

int ReadDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                  fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  for (const char* name : {".", "..", kImageName + 1, kMarkName + 1}) {
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int Open(const char* path, fuse_file_info*) {
  if (std::strcmp(path, kImageName) == 0 || std::strcmp(path, kMarkName) == 0)
    return 0;
  return -ENOENT;
}

int Read(const char* path, char* buffer, std::size_t size, off_t offset,
         fuse_file_info*) {
  if (std::strcmp(path, kImageName) != 0) return -EACCES;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(served.image, buffer + done, size - done,
                                offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int>(done);
}

int Write(const char* path, const char* bytes, std::size_t size, off_t offset,
          fuse_file_info*) {
  if (std::strcmp(path, kMarkName) == 0) {
    Record('M', 0, size, bytes);
    std::fflush(served.log);
    return static_cast<int>(size);
  }
  if (std::strcmp(path, kImageName) != 0) return -EACCES;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(served.image, bytes + done, size - done,
                                 offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -errno;
    done += static_cast<std::size_t>(put);
  }
  Record('W', static_cast<std::uint64_t>(offset), size, bytes);
  return static_cast<int>(size);
}

int Flush(const char* path, int, fuse_file_info*) {
  if (std::strcmp(path, kImageName) != 0) return 0;
  Record('F', 0, 0, nullptr);
  return ::fdatasync(served.image) == 0 ? 0 : -errno;
}

int Allocate(const char* path, int mode, off_t offset, off_t length,
             fuse_file_info*) {
  if (std::strcmp(path, kImageName) != 0) return -EACCES;
  if (::fallocate(served.image, mode, offset, length) != 0) return -errno;
  // A discard may read back as the old bytes or as zeros; zeros are the
  // harder case for the file system above, so the log takes them.
  if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0) {
    Record('Z', static_cast<std::uint64_t>(offset),
           static_cast<std::uint64_t>(length), nullptr);
  }
  return 0;
}

// The loop driver never truncates; `echo > mark` does.
int Truncate(const char* path, off_t, fuse_file_info*) {
  return std::strcmp(path, kMarkName) == 0 ? 0 : -EPERM;
}

void* Start(fuse_conn_info*, fuse_config* config) {
  // Sizes and times are the image's own, asked again each time.
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  return nullptr;
}

}  // namespace

// Closes the image on every road out of main.
struct ImageCloser {
  ~ImageCloser() {
    if (served.image >= 0) ::close(served.image);
  }
};

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <image> <log> <mount point> [FUSE options]\n",
                 argv[0]);
    return 2;
  }
  const ImageCloser closer;
  served.image = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (served.image < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(
      std::fopen(argv[2], "wbe"), &std::fclose);
  if (!log) {
    std::perror(argv[2]);
    return 1;
  }
  served.log = log.get();
  fuse_operations operations{};
  operations.getattr = GetAttributes;
  operations.readdir = ReadDirectory;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.fsync = Flush;
  operations.fallocate = Allocate;
  operations.truncate = Truncate;
  operations.init = Start;

  // The program's name, the mount point, then the caller's options:
  // foreground, one thread.
  std::vector<char*> arguments = {argv[0], argv[3]};
  std::string foreground = "-f";
  std::string singleThreaded = "-s";
  arguments.push_back(foreground.data());
  arguments.push_back(singleThreaded.data());
  for (int i = 4; i < argc; ++i) arguments.push_back(argv[i]);
  const int status = fuse_main(static_cast<int>(arguments.size()),
                               arguments.data(), &operations, nullptr);
  const bool closed = std::fclose(log.release()) == 0;
  if (served.failed || !closed) {
    std::fprintf(stderr, "%s: the log could not be written\n", argv[2]);
    return 1;
  }
  return status;
}
