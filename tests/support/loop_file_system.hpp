// A file system of a given type on a loop-mounted image in a throwaway
// directory, made for one test and unmounted and removed with it. Where the
// machine cannot (no root, no loop device, the kernel or the tools lack the
// type), it says why instead.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_files.hpp"

namespace velkox_test {

class LoopFileSystem {
 public:
  // `type` as mkfs and /proc/filesystems name it ("xfs", "btrfs").
  explicit LoopFileSystem(const std::string& type) : type_(type) {
    reason_ = Unavailable();
    if (!reason_.empty()) return;
    directory_ = std::make_unique<TemporaryDirectory>("velkox-" + type);
    const auto image = directory_->Path() / "image";
    mount_ = directory_->Path() / "mnt";
    std::filesystem::create_directory(mount_);
    {
      // Sparse: the image costs what the file system writes to it.
      std::ofstream(image).close();
      std::filesystem::resize_file(image, std::uintmax_t{512} << 20);
    }
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(("mkfs." + type + " -q '" + image.string() + "'" + quiet)
                        .c_str()) != 0) {
      reason_ = "mkfs." + type + " failed";
      return;
    }
    if (std::system(("mount -o loop '" + image.string() + "' '" +
                     mount_.string() + "'" + quiet)
                        .c_str()) != 0) {
      reason_ = "the " + type + " image could not be loop-mounted";
      return;
    }
    mounted_ = true;
  }
  ~LoopFileSystem() {
    // mount -o loop set the loop device to be freed with the unmount.
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) {
      ::umount2(mount_.c_str(), MNT_DETACH);
    }
  }
  LoopFileSystem(const LoopFileSystem&) = delete;
  LoopFileSystem& operator=(const LoopFileSystem&) = delete;

  // Empty when mounted; else why not.
  const std::string& Reason() const { return reason_; }
  const std::filesystem::path& Path() const { return mount_; }
  const std::string& Type() const { return type_; }

 private:
  std::string Unavailable() const {
    if (::geteuid() != 0) return "not root, so no loop mounts";
    if (!std::filesystem::exists("/dev/loop-control")) {
      return "no loop devices (/dev/loop-control)";
    }
    std::ifstream known("/proc/filesystems");
    bool inKernel = false;
    for (std::string line; std::getline(known, line);) {
      inKernel = inKernel || line.ends_with("\t" + type_);
    }
    if (!inKernel) return "the kernel has no " + type_;
    if (std::system(("command -v mkfs." + type_ + " >/dev/null").c_str()) !=
        0) {
      return "mkfs." + type_ + " is not installed";
    }
    return {};
  }

  std::string type_;
  std::string reason_;
  std::unique_ptr<TemporaryDirectory> directory_;
  std::filesystem::path mount_;
  bool mounted_ = false;
};

// Extents of the file that another file shares, as filefrag -v shows them.
inline int SharedExtents(const std::filesystem::path& path) {
  const std::string command = "filefrag -v '" + path.string() + "' 2>&1";
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"),
                                                  &::pclose);
  int shared = 0;
  char line[512];
  while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    if (std::strstr(line, "shared") != nullptr) ++shared;
  }
  return shared;
}

}  // namespace velkox_test
