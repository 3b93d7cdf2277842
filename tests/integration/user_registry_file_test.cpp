// The prefix's registry file as the POSIX host uses it: values stored into
// user.reg in place and safely, volatile keys kept in memory, the lock
// against a second writer and the wineserver check (with forked processes
// holding the locks).
#include "host/posix/user_registry_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/posix/code_page.hpp"
#include "host/posix/posix_registry.hpp"
#include "support/registry_data.hpp"
#include "support/test_files.hpp"

namespace host::posix {
namespace {

namespace fs = std::filesystem;
using namespace velkox_test;

constexpr std::string_view kAllTypes = "Software\\Samples\\AllTypes";
constexpr std::string_view kAllTypesHeader =
    "[Software\\\\Samples\\\\AllTypes] ";
constexpr std::string_view kAllTypesStamps =
    "[Software\\\\Samples\\\\AllTypes] 1797109283\n#time=1dd8a7bf207cb8c\n";

// A prefix in a temporary directory holding the sample as user.reg.
class RegistryFileTest : public ::testing::Test {
 protected:
  velkox_test::TemporaryDirectory temporary{"velkox-writer"};
  const fs::path prefix = temporary.Path();
  const fs::path file = prefix / "user.reg";

  void SetUp() override {
    std::ofstream(file, std::ios::binary) << Sample();
    ::chmod(file.c_str(), 0640);
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("WINEPREFIX"); }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(prefix)) {
      if (entry.path().filename() != "user.reg") {
        found.push_back(entry.path().filename().string());
      }
    }
    return found;
  }
};

TEST_F(RegistryFileTest, StoresIntoTheFileInPlace) {
  PosixRegistry registry;
  Handle before = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), before),
            0);
  Handle key = 0;
  std::uint32_t disposition = 0;
  ASSERT_EQ(registry.CreateKey(kHkeyCurrentUser, "SOFTWARE\\Samples\\alltypes",
                               1, key, &disposition),
            0);
  EXPECT_EQ(disposition, 2u);  // opened, not created
  const Bytes data = Dword(0xfffffffe);
  const std::time_t now = std::time(nullptr);
  ASSERT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 0);

  // Only the value line and the stamps changed; the stamps say now.
  const std::string written = ReadText(file);
  const std::size_t headerBegin = written.find(kAllTypesHeader);
  ASSERT_NE(headerBegin, std::string::npos);
  const unsigned long seconds =
      std::stoul(written.substr(headerBegin + kAllTypesHeader.size()));
  EXPECT_LE(static_cast<std::time_t>(seconds) - now, 2);
  EXPECT_GE(static_cast<std::time_t>(seconds) - now, 0);
  const std::size_t timeEnd =
      written.find('\n', written.find("#time=", headerBegin)) + 1;
  const std::string restamped = written.substr(0, headerBegin) +
                                std::string(kAllTypesStamps) +
                                written.substr(timeEnd);
  EXPECT_EQ(restamped, ReplaceOnce(Sample(), "\"Number\"=dword:12345678\n",
                                   "\"Number\"=dword:fffffffe\n"));
  EXPECT_EQ(
      fs::status(file).permissions() & fs::perms::all,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(Leftovers().empty());

  // A handle opened before sees the value too.
  std::uint8_t got[4] = {};
  std::uint32_t size = sizeof got;
  std::uint32_t type = 0;
  ASSERT_EQ(registry.QueryValue(before, "number", &type, got, &size), 0);
  EXPECT_EQ(Bytes(got, got + 4), data);
}

TEST_F(RegistryFileTest, CreatedKeysAreVolatileAndStayInMemory) {
  PosixRegistry registry;
  Handle key = 0;
  std::uint32_t disposition = 0;
  ASSERT_EQ(
      registry.CreateKey(kHkeyCurrentUser, "Software\\Samples\\Fresh\\Deeper",
                         1, key, &disposition),
      0);
  EXPECT_EQ(disposition, 1u);
  const std::string text("C:\\Save", 8);
  ASSERT_EQ(
      registry.SetValue(key, "Dir", kSz,
                        reinterpret_cast<const std::uint8_t*>(text.data()), 8),
      0);
  ASSERT_EQ(registry.CloseKey(key), 0);

  // The reader sees it, and the key above it, by any case.
  Handle read = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser,
                             "software\\SAMPLES\\fresh\\deeper", read),
            0);
  char got[16] = {};
  std::uint32_t size = sizeof got;
  std::uint32_t type = 0;
  ASSERT_EQ(registry.QueryValue(read, "DIR", &type,
                                reinterpret_cast<std::uint8_t*>(got), &size),
            0);
  EXPECT_EQ(type, kSz);
  EXPECT_EQ(std::string(got, size), text);
  Handle above = 0;
  ASSERT_EQ(
      registry.OpenKey(kHkeyCurrentUser, "Software\\Samples\\Fresh", above), 0);

  // Opening it again opens it; non-volatile children are refused as Windows
  // refuses them; a new non-volatile key elsewhere is not written.
  ASSERT_EQ(registry.CreateKey(above, "DEEPER", 1, key, &disposition), 0);
  EXPECT_EQ(disposition, 2u);
  Handle refused = 0;
  EXPECT_EQ(registry.CreateKey(above, "Child", 0, refused, nullptr), 1021);
  EXPECT_EQ(registry.CreateKey(kHkeyCurrentUser, "Software\\Samples\\Other", 0,
                               refused, nullptr),
            5);
  // Volatile below a key of the file.
  Handle file_key = 0;
  ASSERT_EQ(
      registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), file_key), 0);
  ASSERT_EQ(registry.CreateKey(file_key, "Sub", 1, key, &disposition), 0);
  EXPECT_EQ(disposition, 1u);
  ASSERT_EQ(registry.SetValue(key, "V", kDword, Dword(7).data(), 4), 0);

  EXPECT_EQ(ReadText(file), Sample());
  EXPECT_TRUE(Leftovers().empty());
  // Another process knows nothing of them.
  PosixRegistry other;
  EXPECT_EQ(other.OpenKey(kHkeyCurrentUser, "Software\\Samples\\Fresh", read),
            2);
  EXPECT_EQ(
      other.OpenKey(kHkeyCurrentUser, "Software\\Samples\\AllTypes\\Sub", read),
      2);
}

TEST_F(RegistryFileTest, ALockedFileIsWaitedForThenLeftAlone) {
  PosixRegistry registry(StoreOptions{std::chrono::milliseconds(100)});
  Handle key = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), key), 0);
  const Bytes data = Dword(1);
  {
    // Another writer of the program holds the file.
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 33);
    ::close(held);
  }
  EXPECT_EQ(ReadText(file), Sample());
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 0);
}

// A stand-in wineserver: a child process holding the write lock on the lock
// file of the prefix's server directory, as the real one does.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lockFile) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = 1;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    locked_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { Stop(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Locked() const { return locked_; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(RegistryFileTest, ARunningWineserverOfThePrefixRefusesTheWrite) {
  struct stat info {};
  ASSERT_EQ(::stat(prefix.c_str(), &info), 0);
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  // Upstream's fixed place, and Debian's random one that the prefix names.
  const fs::path upstream = "/tmp/.wine-" + std::to_string(::getuid());
  if (::mkdir(upstream.c_str(), 0700) != 0) {  // Wine wants it private
    ASSERT_EQ(errno, EEXIST);
  }
  const velkox_test::TemporaryDirectory debian("wine-velkox");
  const fs::path roots[] = {upstream, debian.Path()};
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  };

  PosixRegistry registry;
  Handle key = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), key), 0);
  const Bytes data = Dword(1);
  for (const fs::path& root : roots) {
    SCOPED_TRACE(root);
    const fs::path serverDir = root / name;
    ASSERT_TRUE(fs::create_directory(serverDir));
    Cleanup cleanServer{serverDir};
    if (root != upstream) {
      std::ofstream(prefix / "wineserver") << root.filename().string();
    }
    EXPECT_FALSE(WineserverRunning(prefix.string()));  // no lock file yet
    {
      LockHolder server(serverDir / "lock");
      ASSERT_TRUE(server.Locked());
      EXPECT_TRUE(WineserverRunning(prefix.string()));
      EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 32);
      EXPECT_EQ(ReadText(file), Sample());
    }
    // The server has gone; its lock file stays behind, unlocked.
    ASSERT_TRUE(fs::exists(serverDir / "lock"));
    EXPECT_FALSE(WineserverRunning(prefix.string()));
    fs::remove(prefix / "wineserver");
    EXPECT_TRUE(Leftovers().empty());
  }
  // A record of the server's place that cannot be read may hide a server.
  fs::create_directory(prefix / "wineserver");
  EXPECT_TRUE(WineserverRunning(prefix.string()));
  EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 32);
  EXPECT_EQ(ReadText(file), Sample());
  fs::remove(prefix / "wineserver");

  EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 0);
}

// Sets the locale for the scope.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name)
      : previous_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool Ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

TEST_F(RegistryFileTest, CodePageStringsAreStoredInUtf16WithEveryByte) {
  const struct {
    const char* locale;
    std::string bytes;  // 表示ソ: the trail bytes of 表 and ソ are '\\'
  } cases[] = {
      {"C.UTF-8", "\xe8\xa1\xa8\xe7\xa4\xba\xe3\x82\xbd"},
      {"ja_JP.SJIS", "\x95\x5c\x8e\xa6\x83\x5c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << Sample();
    PosixRegistry registry;
    Handle key = 0;
    // Opened first: glibc's SHIFT_JIS reads a lone 0x5c as a yen sign, so
    // the path's backslashes would not survive that locale.
    ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), key),
              0);
    const ScopedLocale locale(c.locale);
    // The cases before it have run; scripts/test makes the locale.
    if (!locale.Ok()) GTEST_SKIP() << "locale " << c.locale << " missing";
    const std::string data = c.bytes + '\0';
    ASSERT_EQ(
        registry.SetValue(key, "Dbcs", kSz,
                          reinterpret_cast<const std::uint8_t*>(data.data()),
                          static_cast<std::uint32_t>(data.size())),
        0);
    EXPECT_NE(ReadText(file).find("\n\"Dbcs\"=\"\\x8868\\x793a\\x30bd\"\n"),
              std::string::npos);
    // The reader hands every byte back in the code page.
    std::uint32_t size = 0;
    ASSERT_EQ(registry.QueryValue(key, "Dbcs", nullptr, nullptr, &size), 0);
    std::string got(size, ' ');
    ASSERT_EQ(
        registry.QueryValue(key, "Dbcs", nullptr,
                            reinterpret_cast<std::uint8_t*>(got.data()), &size),
        0);
    EXPECT_EQ(got, data);
  }
}

}  // namespace
}  // namespace host::posix
