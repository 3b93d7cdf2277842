// A save carrying what a player's file may carry beside its bytes: Wine's DOS
// attributes, another program's extended attribute, an ACL and holes, all of
// which the store must keep.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace velkox_test {

// The extended attributes of a file, by name.
inline std::map<std::string, std::string> ExtendedAttributesOf(
    const std::filesystem::path& file) {
  std::map<std::string, std::string> found;
  char names[4096];
  const ssize_t length = ::listxattr(file.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length;) {
    const std::string name = names + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t size =
        ::getxattr(file.c_str(), name.c_str(), value, sizeof value);
    found[name] = std::string(
        value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
  }
  return found;
}

struct Decoration {
  std::map<std::string, std::string> attributes;  // the ACL's included
  blkcnt_t blocks = 0;  // the file's afterwards, with the attributes' own
  bool holed = false;

  // Whether it all took: three attributes and a hole.
  bool Took() const { return attributes.size() == 3 && holed; }
};

// Punches a hole over every whole 4 KiB block of zeros in `file`, then gives
// it Wine's DOS attributes ("0x20", as Wine writes them), an attribute of the
// game's own and an ACL entry that lets nobody read it.
inline Decoration Decorate(const std::filesystem::path& file) {
  constexpr off_t kBlock = 4096;
  Decoration decoration;
  const int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) return decoration;
  // On disk first: ext4 punches no hole in blocks not yet allocated.
  ::fsync(fd);
  char block[kBlock];
  for (off_t at = 0; ::pread(fd, block, kBlock, at) == kBlock; at += kBlock) {
    if (std::all_of(block, block + kBlock, [](char c) { return c == 0; })) {
      ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, kBlock);
    }
  }
  struct stat info {};
  ::fstat(fd, &info);
  decoration.holed = ::lseek(fd, 0, SEEK_HOLE) < info.st_size;
  ::close(fd);
  ::setxattr(file.c_str(), "user.DOSATTRIB", "0x20", 4, 0);
  ::setxattr(file.c_str(), "user.game", "chapter 3", 9, 0);
  const std::string acl = "setfacl -m u:nobody:r '" + file.string() + "'";
  if (std::system(acl.c_str()) != 0) return decoration;
  decoration.attributes = ExtendedAttributesOf(file);
  ::stat(file.c_str(), &info);
  decoration.blocks = info.st_blocks;
  return decoration;
}

}  // namespace velkox_test
