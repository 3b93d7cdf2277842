// Test tool: the least that a store which replaces a save must do, and
// nothing besides, in a program as small as can be. It patches the save's
// fixed range as velkox does, through a new file put in place with
// RENAME_EXCHANGE, and watches the old file by its status as velkox does
// without a lease. Raced by the same game as velkox, its figure of writes
// lost before its end is what replacing a file costs on this machine, apart
// from anything of velkox's own.
//
//   least_store <save path>
//
// Prints the finish notice and exits 0 once the new save is in place and
// the old file's last look found it unchanged; prints error 70's report and
// exits 3, the save left as it was, when the look found a write. Any other
// failure exits 9 with the call that failed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "support/notice_texts.hpp"
#include "support/save_data.hpp"

namespace {

// Ends with `_exit`, not `exit`: the kernel closes the descriptors, and no
// C or C++ runtime adds its own end to the figure.
[[noreturn]] void Fail(const char* call) {
  std::perror(call);
  ::_exit(9);
}

void Say(int fd, const char* text) {
  (void)!::write(fd, text, std::strlen(text));
}

bool SameSizeAndTime(const struct stat& now, const struct stat& then) {
  return now.st_size == then.st_size &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Before the exchange the change time must hold too; the exchange itself
// changes it.
bool Unchanged(int fd, const struct stat& then, bool withChangeTime) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_ino == then.st_ino &&
         SameSizeAndTime(now, then) &&
         (!withChangeTime || (now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
                              now.st_ctim.tv_nsec == then.st_ctim.tv_nsec));
}

[[noreturn]] void Refuse(int folder, const char* staged) {
  ::unlinkat(folder, staged, 0);
  Say(STDERR_FILENO,
      (velkox_test::ErrorReportHead(70) + "\n\nchanged since it was read\n")
          .c_str());
  ::_exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    Say(STDERR_FILENO, "usage: least_store <save path>\n");
    return 9;
  }
  char folderPath[4096];
  std::snprintf(folderPath, sizeof folderPath, "%s", argv[1]);
  char* slash = std::strrchr(folderPath, '/');
  if (slash == nullptr) Fail("save path");
  *slash = '\0';
  const char* name = std::strrchr(argv[1], '/') + 1;
  const char* staged = ".least_store.new";

  const int folder = ::open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) Fail("open folder");
  const int old = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (old < 0) Fail("open save");
  struct stat asRead {};
  if (::fstat(old, &asRead) != 0) Fail("fstat");

  const int fresh =
      ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fresh < 0) Fail("open O_TMPFILE");
  loff_t from = 0, to = 0;
  for (std::size_t left = static_cast<std::size_t>(asRead.st_size); left > 0;) {
    const ssize_t copied = ::copy_file_range(old, &from, fresh, &to, left, 0);
    if (copied <= 0) Fail("copy_file_range");
    left -= static_cast<std::size_t>(copied);
  }
  unsigned char patch[velkox_test::kPatchLast - velkox_test::kPatchFirst + 1];
  std::memset(patch, 0xFF, sizeof patch);
  if (::pwrite(fresh, patch, sizeof patch,
               static_cast<off_t>(velkox_test::kPatchFirst)) !=
      static_cast<ssize_t>(sizeof patch)) {
    Fail("pwrite");
  }
  if (::fchmod(fresh, asRead.st_mode & 07777) != 0) Fail("fchmod");
  if (::fsync(fresh) != 0) Fail("fsync");
  char freshPath[64];
  std::snprintf(freshPath, sizeof freshPath, "/proc/self/fd/%d", fresh);
  if (::linkat(AT_FDCWD, freshPath, folder, staged, AT_SYMLINK_FOLLOW) != 0) {
    Fail("linkat");
  }

  if (!Unchanged(old, asRead, true)) Refuse(folder, staged);
  if (::renameat2(folder, staged, folder, name, RENAME_EXCHANGE) != 0) {
    Fail("renameat2");
  }
  if (::fsync(folder) != 0) Fail("fsync folder");
  // The last look, and the old file's name goes.
  if (!Unchanged(old, asRead, false)) {
    if (::renameat2(folder, staged, folder, name, RENAME_EXCHANGE) != 0 ||
        ::fsync(folder) != 0) {
      Fail("renameat2 back");
    }
    Refuse(folder, staged);
  }
  if (::unlinkat(folder, staged, 0) != 0) Fail("unlinkat");
  Say(STDOUT_FILENO, velkox_test::kFinished);
  ::_exit(0);
}
