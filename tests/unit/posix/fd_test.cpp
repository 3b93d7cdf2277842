// The host's bottom layer: errno values as the program's errors, and the
// opens and reads every other part stands on.
#include "host/posix/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

// These tests pin down what callers of the file layer may rely on: a missing file is an empty
// result or an error according to the function asked, and other failures are thrown as host::Error
// with the program's own number. An interrupted call is repeated, and a read gives the full count
// or fails. The open and read tests work on real entries that the fixture creates anew for each
// test: a folder, a plain file, a link and a fifo.
TEST(PosixErrorsTest, MapsErrnoToTheProgramsErrorNumbers) {
  struct Case {
    int error;
    long number;
  };
  const Case cases[] = {
      {ENOMEDIUM, 71}, {ENODEV, 68}, {ENXIO, 68},  {ENOENT, 53},
      {EACCES, 75},    {EROFS, 70},  {ENOSPC, 61}, {EIO, 57},
  };
  for (const auto& c : cases) {
    const host::Error error = host::posix::ErrorFromErrno(c.error);
    EXPECT_EQ(error.Number(), c.number) << c.error;
    // rfind with position 0 tests for a prefix: the description must begin with the standard text
    // and may go on with details.
    EXPECT_EQ(error.Description().rfind(host::DescriptionOf(c.number), 0), 0u)
        << error.Description();
  }
}

namespace fs = std::filesystem;

class OpenTest : public ::testing::Test {
 protected:
  TemporaryDirectory temporary{"velkox-fd"};
  // Declared after the temporary directory because it is initialised from its path.
  const fs::path root = temporary.Path();

  void SetUp() override {
    fs::create_directory(root / "folder");
    std::ofstream(root / "plain") << "plain";
    fs::create_symlink(root / "plain", root / "link");
    // Nothing ever writes to this fifo, so an ordinary blocking open for reading would hang the
    // test instead of failing.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  }
};

TEST_F(OpenTest, NothingOnlyForWhatIsMissingAndAnErrorWithCallAndPathElse) {
  using host::posix::OpenRegularFileIfExists;
  for (const char* missing : {"missing", "plain/inside", "missing/inside"}) {
    EXPECT_EQ(OpenRegularFileIfExists((root / missing).string()), std::nullopt)
        << missing;
  }
  const auto plain = OpenRegularFileIfExists((root / "plain").string());
  ASSERT_TRUE(plain);
  EXPECT_GE(plain->Get(), 0);

  // A folder fails the open (EISDIR); a FIFO or a device, opened without
  // waiting, is refused for what it is. Either names its path, with or
  // without the check for a missing file.
  struct Case {
    std::string path;
    const char* operation;
    const char* reason;
  };
  const Case refused[] = {
      {(root / "folder").string(), "open", ""},
      {(root / "fifo").string(), "", "a FIFO, not a regular file"},
      {"/dev/null", "", "a character device, not a regular file"},
  };
  for (const auto& c : refused) {
    for (const bool ifExists : {true, false}) {
      try {
        if (ifExists) {
          OpenRegularFileIfExists(c.path);
        } else {
          host::posix::OpenRegularFile(c.path);
        }
        ADD_FAILURE() << c.path << " opened";
      } catch (const host::Error& error) {
        EXPECT_EQ(error.Number(), host::errors::kPathFileAccess) << c.path;
        EXPECT_EQ(error.Operation(), c.operation) << c.path;
        EXPECT_EQ(error.Reason(), c.reason) << c.path;
        EXPECT_EQ(error.Path(), c.path);
      }
    }
  }
  // Where the open must not follow a link, the link is a failure.
  try {
    host::posix::OpenIfExists((root / "link").string(), O_RDONLY | O_NOFOLLOW);
    ADD_FAILURE() << "the link was followed";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), host::errors::kPathFileAccess);
    EXPECT_EQ(error.Operation(), "open");
    EXPECT_EQ(error.Path(), (root / "link").string());
  }
  // The plain open takes a missing file for the failure it is.
  try {
    host::posix::OpenRegularFile((root / "missing").string());
    ADD_FAILURE() << "a missing file opened";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), host::errors::kFileNotFound);
    EXPECT_EQ(error.Path(), (root / "missing").string());
  }
}

TEST_F(OpenTest, AFileThatCannotBeOpenedIsAFailureNotAbsence) {
  // A name longer than a folder entry can be fails for every user, root too;
  // a file this user may not read fails for others than root.
  std::vector<fs::path> unopenable = {root / std::string(300, 'n')};
  // Root may read a file whatever its permissions, so the locked one would open and break the
  // expectation.
  if (::geteuid() != 0) {
    const fs::path locked = root / "locked";
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);
    unopenable.push_back(locked);
  }
  for (const auto& path : unopenable) {
    EXPECT_THROW(host::posix::OpenRegularFileIfExists(path.string()),
                 host::Error);
    EXPECT_THROW(host::posix::OpenIfExists(path.string(), O_RDONLY),
                 host::Error);
  }
}

TEST(RetryOnInterrupt, RepeatsOnlyWhatASignalInterrupted) {
  struct Case {
    std::vector<int> errors;  // the errno of each failed call, in turn
    int calls;
    int result;
  };
  // A result of 7 is a success. {EINTR, EIO} makes two calls: the first is repeated, the second is
  // handed back as -1 because EIO is no interruption.
  const Case cases[] = {
      {{}, 1, 7},
      {{EINTR, EINTR}, 3, 7},
      {{EBADF}, 1, -1},
      {{EINTR, EIO}, 2, -1},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const int result = host::posix::RetryOnInterrupt([&] {
      const auto at = static_cast<std::size_t>(calls++);
      if (at < c.errors.size()) {
        // Set before returning -1, since errno is what decides whether the call is repeated.
        errno = c.errors[at];
        return -1;
      }
      return 7;
    });
    EXPECT_EQ(result, c.result) << c.errors.size();
    EXPECT_EQ(calls, c.calls) << c.errors.size();
  }
}

TEST_F(OpenTest, ReadsAndWritesAtAnOffsetAndRefusesAFileThatEndsEarly) {
  const std::string path = (root / "plain").string();
  {
    host::posix::Descriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(file.Get(), 0);
    const std::string text = "-write-";
    host::posix::WriteAt(
        file.Get(),
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 3);
    file.Close();
  }
  EXPECT_EQ(ReadText(root / "plain"), "pla-write-");
  const host::posix::Descriptor file = host::posix::OpenRegularFile(path);
  std::vector<std::uint8_t> bytes(5);
  host::posix::ReadAt(file.Get(), bytes, 4, path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "write");
  try {
    host::posix::ReadAt(file.Get(), bytes, 8, path);
    ADD_FAILURE() << "read past the end";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), host::errors::kInputPastEnd);
    EXPECT_EQ(error.Operation(), "pread");
    EXPECT_EQ(error.Path(), path);
  }
}

// Each call that fails is named in the error, with the path it was given.
TEST_F(OpenTest, AFailedCallNamesItselfAndItsPath) {
  const std::string path = (root / "plain").string();
  const std::vector<std::uint8_t> text = {'x'};
  std::vector<std::uint8_t> into(1);
  struct Case {
    const char* call;
    std::function<void()> fail;
  };
  const Case cases[] = {
      // Read-only: the write fails with EBADF.
      {"pwrite",
       [&] {
         const auto file = host::posix::OpenRegularFile(path);
         host::posix::WriteAt(file.Get(), text, 0, path);
       }},
      // Write-only: the read fails with EBADF.
      {"pread",
       [&] {
         const host::posix::Descriptor file(
             ::open(path.c_str(), O_WRONLY | O_CLOEXEC));
         host::posix::ReadAt(file.Get(), into, 0, path);
       }},
      // A descriptor already closed: the close fails with EBADF.
      {"close",
       [&] {
         host::posix::Descriptor file = host::posix::OpenRegularFile(path);
         ASSERT_EQ(::close(file.Get()), 0);
         file.Close(path);
       }},
      {"open", [&] { host::posix::OpenRegularFile(path + "/inside"); }},
  };
  for (const auto& c : cases) {
    try {
      c.fail();
      ADD_FAILURE() << c.call << " did not fail";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.Operation(), c.call);
      EXPECT_EQ(error.Path(),
                path + (std::string(c.call) == "open" ? "/inside" : ""))
          << c.call;
      EXPECT_NE(error.Description().find('('), std::string::npos)
          << c.call << ": the system's words are missing";
    }
  }
}

}  // namespace
}  // namespace velkox_test
