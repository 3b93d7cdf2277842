// The new file's content: copied from the file the save was loaded from
// where the file system can, written from memory otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/error.hpp"
#include "host/posix/fd.hpp"
#include "host/posix/store/content.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;
using host::posix::Descriptor;

TEST(StoreContent, ASourceThatEndsBeforeTheContentIsRefusedAsChanged) {
  TemporaryDirectory temporary{"velkox-content"};
  const fs::path source = temporary.Path() / "source";
  const fs::path target = temporary.Path() / "target";
  // The save as loaded was 64 KiB; its file has shrunk to 4 KiB since.
  std::vector<std::uint8_t> content(64 << 10, 0x5A);
  WriteBytes(source, std::vector<std::uint8_t>(4 << 10, 0x5A));
  const Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  const Descriptor to(
      ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(from.Get(), 0);
  ASSERT_GE(to.Get(), 0);
  // A file system that clones takes the file as it is; the store's later
  // look at the source finds the change there.
  if (::ioctl(to.Get(), FICLONE, from.Get()) == 0) {
    GTEST_SKIP() << "this file system clones files";
  }
  const host::ByteRange changed[] = {{100, 10}};
  try {
    host::posix::FillTemporary(to.Get(), content, from.Get(), changed, {},
                               target.string());
    ADD_FAILURE() << "a shrunk source was taken for the save";
  } catch (const host::Error& error) {
    // No call failed: the store refuses, and says why and for which file.
    EXPECT_EQ(error.Number(), host::errors::kPermissionDenied);
    EXPECT_EQ(error.Operation(), "");
    EXPECT_EQ(error.Reason(), "shorter than when it was read");
    EXPECT_EQ(error.Path(), target.string());
  }
}

TEST(StoreContent, WithoutASourceEveryByteIsWrittenAndHolesStayHoles) {
  TemporaryDirectory temporary{"velkox-content"};
  const fs::path target = temporary.Path() / "target";
  constexpr std::size_t kBlock = 4096;
  // Zeros where the old file had a hole, then data, then a hole at the end.
  std::vector<std::uint8_t> content(16 * kBlock, 0);
  for (std::size_t i = 4 * kBlock; i < 8 * kBlock; ++i) {
    content[i] = static_cast<std::uint8_t>(i);
  }
  const host::posix::ByteRanges holes = {{0, 4 * kBlock},
                                         {8 * kBlock, 16 * kBlock}};
  const Descriptor to(
      ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(to.Get(), 0);
  host::posix::FillTemporary(to.Get(), content, -1, {}, holes, target.string());
  EXPECT_EQ(ReadBytes(target), content);
  const auto kept =
      host::posix::HolesOf(to.Get(), content.size(), target.string());
  // A file system without holes fills them; one with them keeps both.
  if (!kept.empty()) {
    EXPECT_EQ(kept, holes);
  }
}

}  // namespace
}  // namespace velkox_test
