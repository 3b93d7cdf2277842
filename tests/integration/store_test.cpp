// Loading a save on the POSIX host: a private mapping under a read lease,
// and the read it falls back to, each stored back whole or refused whole.
#include "host/posix/store/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/loop_file_system.hpp"
#include "support/process_memory.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  }
  return bytes;
}

// Whether this process maps the file.
bool Mapped(const fs::path& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(" " + path.string())) return true;
  }
  return false;
}

Bytes Copy(const host::FileBytes& content) {
  const auto bytes = content.Bytes();
  return {bytes.begin(), bytes.end()};
}

class SaveFileTest : public ::testing::Test {
 protected:
  TemporaryDirectory temporary{"velkox-files"};
  const fs::path root = temporary.Path();
  const fs::path save = root / "Velko00.sav";

  // Names in the save's directory besides the save.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path() != save) names.push_back(entry.path().filename());
    }
    return names;
  }

  // Runs a shell command on the save, named by $1, as another program would.
  void ByAnotherProgram(const std::string& command) const {
    const std::string line =
        "sh -c '" + command + "' sh '" + save.string() + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
};

TEST_F(SaveFileTest, ASaveIsMappedPrivatelyAndStoredBackWhole) {
  const Bytes original = Pattern(3 * 1024 * 1024 + 5);
  WriteBytes(save, original);
  host::FileBytes content = host::posix::LoadNativeFile(save);
  EXPECT_TRUE(Mapped(save));
  ASSERT_EQ(Copy(content), original);

  Bytes patched = original;
  for (std::size_t i = 0x48; i <= 0xDF; ++i) patched[i] = 0xFF;
  patched.back() = 0;
  for (std::size_t i = 0x48; i <= 0xDF; ++i) content.Bytes()[i] = 0xFF;
  content.Bytes().back() = 0;
  // Copy-on-write: the file changes only when it is stored.
  EXPECT_EQ(ReadBytes(save), original);

  // A program that only reads the save leaves the lease alone.
  ByAnotherProgram("cat \"$1\" >/dev/null");
  host::posix::ReplaceNativeFile(save, content);
  EXPECT_EQ(ReadBytes(save), patched);
  EXPECT_TRUE(Others().empty());
  // The content outlives the file it was read from; but that file is no
  // longer the save, so it is not stored again over what took its place.
  EXPECT_EQ(Copy(content), patched);
  WriteBytes(save, original);
  try {
    host::posix::ReplaceNativeFile(save, content);
    ADD_FAILURE() << "stored over a file that replaced the one read";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), 70);
  }
  EXPECT_EQ(ReadBytes(save), original);
  EXPECT_TRUE(Others().empty());
}

// The store on /tmp's file system and on XFS and btrfs images, where the
// unchanged bytes are shared with the old file rather than copied.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() != "tmp") {
      loop = std::make_unique<LoopFileSystem>(GetParam());
      if (!loop->Reason().empty()) {
        std::cout << "skipped on " << GetParam() << ": " << loop->Reason()
                  << "\n";
        GTEST_SKIP() << loop->Reason();
      }
      root = loop->Path();
    }
    save = root / "Velko00.sav";
  }

  // Names in a directory besides the save (or its link) and the file
  // system's own.
  std::vector<std::string> Others(const fs::path& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      const auto name = entry.path().filename();
      if (name != save.filename() && name != "lost+found") {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  void ByAnotherProgram(const std::string& command,
                        std::size_t size = 0) const {
    const std::string line = "sh -c '" + command + "' sh '" + save.string() +
                             "' " + std::to_string(size);
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }

  TemporaryDirectory temporary{"velkox-store"};
  std::unique_ptr<LoopFileSystem> loop;
  fs::path root = temporary.Path();
  fs::path save;
};

// Whether this process maps the file that is inode `inode` on `device`,
// whatever name it has or had.
bool MapsFile(dev_t device, ino_t inode) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // address perms offset major:minor inode path
    std::istringstream fields(line);
    std::string address, perms, offset, deviceText;
    unsigned long long mappedInode = 0;
    fields >> address >> perms >> offset >> deviceText >> mappedInode;
    unsigned major = 0, minor = 0;
    if (std::sscanf(deviceText.c_str(), "%x:%x", &major, &minor) == 2 &&
        makedev(major, minor) == device && mappedInode == inode) {
      return true;
    }
  }
  return false;
}

TEST_P(StoreTest, StoresTheExactBytesModeAndLinkTouchingOnlyWhatChanged) {
  const fs::path real = root / "real" / "Velko00.sav";
  fs::create_directory(real.parent_path());
  const Bytes original = Pattern(8 * 1024 * 1024 + 5);
  WriteBytes(real, original);
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write |
                            fs::perms::group_read);
  fs::create_symlink(real, save);

  host::FileBytes content = host::posix::LoadNativeFile(save);
  ASSERT_TRUE(Mapped(real));
  Bytes patched = original;
  for (std::size_t i = 0x48; i <= 0xDF; ++i) {
    patched[i] = 0xFF;
    content.Bytes()[i] = 0xFF;
  }
  patched.back() = 0;
  content.Bytes().back() = 0;
  const host::ByteRange changed[] = {{0x48, 152}, {original.size() - 1, 1}};
  struct stat old {};
  ASSERT_EQ(::stat(real.c_str(), &old), 0);
  const long residentBefore = StatusKib("VmRSS");
  ResetPeakMemory();
  host::posix::ReplaceNativeFile(save, content, changed);
  // Two pages written, perhaps a few more read around them, and the code
  // the store runs for the first time; not 8 MiB.
  const long grown = StatusKib("VmHWM") - residentBefore;
  std::cout << "peak memory of the store of an 8 MiB save: " << grown
            << " KiB above the memory before it\n";
  EXPECT_LE(grown, 2048) << "pages the store did not need were faulted in";
  // The content now maps the new file, which holds the same bytes: the old
  // file's pages went within the store, not whenever the content goes.
  EXPECT_FALSE(MapsFile(old.st_dev, old.st_ino));
  EXPECT_TRUE(Copy(content) == patched);

  EXPECT_TRUE(ReadBytes(real) == patched);
  EXPECT_EQ(
      fs::status(real).permissions() & fs::perms::all,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink(save));
  EXPECT_EQ(fs::read_symlink(save), real);
  EXPECT_EQ(Others(root), std::vector<std::string>{"real"});
  EXPECT_TRUE(Others(real.parent_path()).empty());
  if (GetParam() != "tmp") {
    // The old file lives on, held open by the content: the new one shares
    // with it.
    EXPECT_GT(SharedExtents(real), 0)
        << "the unchanged bytes were written again, not shared";
  }
}

// Holds back, for a scope, root's right to lease a file it does not own
// (CAP_LEASE): root then meets another user's save as a user who may write
// it but not lease it.
class WithoutLeaseRight {
 public:
  WithoutLeaseRight() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~(1u << CAP_LEASE);
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutLeaseRight() { ::syscall(SYS_capset, &header_, saved_); }
  WithoutLeaseRight(const WithoutLeaseRight&) = delete;
  WithoutLeaseRight& operator=(const WithoutLeaseRight&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

struct ChangeCase {
  const char* what;
  const char* command;    // the save's path is $1, its size $2
  std::size_t sizeAfter;  // 0: as before; 1: one byte more
};

// How a save is loaded: mapped under a lease; mapped without one (a large
// save of another user's); read (where every lease slot is taken, as where
// a small save cannot be leased).
enum class Road { Leased, MappedWithoutLease, Read };

// A save that another program writes after it was loaded is never stored
// over: the mapping could hold a mixture of the old file and the new.
TEST_P(StoreTest, AMappedSaveChangedByAnotherProgramIsNotStored) {
  const ChangeCase cases[] = {
      {"overwritten in place",
       "printf XY | dd conv=notrunc bs=1 seek=5000 status=none of=\"$1\"", 0},
      {"truncated", "perl -e \"truncate(shift, 100) or die\" \"$1\"", 100},
      {"emptied and rewritten", "head -c \"$2\" /dev/zero >\"$1\"", 0},
      {"grown", "printf Z >>\"$1\"", 1},
      // As a game saves: a new file renamed over the old one.
      {"replaced", "cp \"$1\" \"$1.new\" && mv \"$1.new\" \"$1\"", 0},
  };
  for (const Road road : {Road::Leased, Road::MappedWithoutLease, Road::Read})
    for (const auto& c : cases) {
      const bool unleased = road == Road::MappedWithoutLease;
      if (unleased && ::geteuid() != 0) continue;
      const std::string what =
          std::string(c.what) + (road == Road::Leased ? ", leased"
                                 : unleased ? ", mapped without a lease"
                                            : ", read");
      const std::size_t size = unleased ? (std::size_t{2} << 20) + 5 : 65536;
      const std::size_t sizeAfter = c.sizeAfter == 0   ? size
                                    : c.sizeAfter == 1 ? size + 1
                                                       : c.sizeAfter;
      WriteBytes(save, Pattern(size));
      if (unleased) ::chown(save.c_str(), 65534, 65534);
      WriteBytes(root / "other", Pattern(100));
      std::vector<host::FileBytes> others;
      for (int i = 0; road == Road::Read && i < 8; ++i) {
        others.push_back(host::posix::LoadNativeFile(root / "other"));
      }
      host::FileBytes content = [&] {
        if (!unleased) return host::posix::LoadNativeFile(save);
        const WithoutLeaseRight withoutLease;
        return host::posix::LoadNativeFile(save);
      }();
      ASSERT_EQ(Mapped(save), road != Road::Read) << what;
      ByAnotherProgram(c.command, size);
      const Bytes left = ReadBytes(save);
      ASSERT_EQ(left.size(), sizeAfter) << what;
      // Every byte can still be read and written, even past a new end.
      for (const std::size_t at : {std::size_t{0}, std::size_t{5000}}) {
        content.Bytes()[at] =
            static_cast<std::uint8_t>(content.Bytes()[at] + 1);
      }
      try {
        host::posix::ReplaceNativeFile(save, content);
        ADD_FAILURE() << what << ": stored";
      } catch (const host::Error& error) {
        EXPECT_EQ(error.Number(), 70) << what;
      }
      EXPECT_EQ(ReadBytes(save), left) << what;
      EXPECT_EQ(Others(root), std::vector<std::string>{"other"}) << what;
      // What was written, so that the rest is copied from the file.
      const host::ByteRange changed[] = {{0, 1}, {5000, 1}};
      try {
        host::posix::ReplaceNativeFile(save, content, changed);
        ADD_FAILURE() << what << ": stored with the rest copied";
      } catch (const host::Error& error) {
        EXPECT_EQ(error.Number(), 70) << what;
      }
      EXPECT_EQ(ReadBytes(save), left) << what;
      EXPECT_EQ(Others(root), std::vector<std::string>{"other"}) << what;
    }
}

// The lease is given up the moment another opener asks for the file, so no
// program waits on this one: a non-blocking open is refused once, while the
// break is signalled, and granted right after.
TEST_F(SaveFileTest, AWriterIsNeverKeptWaitingForTheLease) {
  WriteBytes(save, Pattern(8192));
  host::FileBytes content = host::posix::LoadNativeFile(save);
  ASSERT_TRUE(Mapped(save));
  const int refused = ::open(save.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int openError = errno;
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(openError, EWOULDBLOCK);
  const int writer = ::open(save.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(writer, 0) << "the lease is still held";
  if (writer >= 0) ::close(writer);
  try {
    host::posix::ReplaceNativeFile(save, content);
    ADD_FAILURE() << "stored after a writer opened the file";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), 70);
  }
}

// A save that another program holds open for writing is the game still
// running: refused at once, before anything is written.
TEST_F(SaveFileTest, ASaveHeldOpenForWritingIsRefusedAtLoad) {
  const Bytes original = Pattern(70000);
  WriteBytes(save, original);
  const int writer = ::open(save.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  try {
    host::posix::LoadNativeFile(save);
    ADD_FAILURE() << "loaded";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), 70);
  }
  ::close(writer);
  EXPECT_EQ(ReadBytes(save), original);
  EXPECT_TRUE(Others().empty());
}

// Where no lease can be had the save is read, and stored the same way.
TEST_F(SaveFileTest, ASaveThatCannotBeLeasedIsRead) {
  const Bytes original = Pattern(70000);
  WriteBytes(save, original);
  {
    // More saves loaded at once than leases watched.
    std::vector<host::FileBytes> loaded;
    for (int i = 0; i < 12; ++i) {
      loaded.push_back(host::posix::LoadNativeFile(save));
    }
    for (const auto& content : loaded) {
      EXPECT_EQ(Copy(content), original);
    }
    loaded.back().Bytes()[0] = 0xEE;
    host::posix::ReplaceNativeFile(save, loaded.back());
    EXPECT_EQ(ReadBytes(save)[0], 0xEE);
  }
  {
    std::vector<host::FileBytes> loaded;
    for (int i = 0; i < 12; ++i) {
      loaded.push_back(host::posix::LoadNativeFile(save));
    }
    for (const auto& content : loaded) {
      EXPECT_EQ(content.Bytes().size(), original.size());
      EXPECT_EQ(content.Bytes()[0], 0xEE);
    }
  }
  WriteBytes(save, {});
  EXPECT_TRUE(host::posix::LoadNativeFile(save).Bytes().empty());
  EXPECT_FALSE(Mapped(save));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, StoreTest,
                         ::testing::Values("tmp", "xfs", "btrfs"),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace velkox_test
