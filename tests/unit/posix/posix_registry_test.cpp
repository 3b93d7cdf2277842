// HKEY_CURRENT_USER read from the prefix's user.reg, behind the statuses
// of the ANSI registry functions.
#include "host/posix/posix_registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/host_services.hpp"
#include "host/posix/posix_files.hpp"
#include "unit/posix/prefix_fixture.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

class PosixRegistryTest : public PrefixTest {
 protected:
  // Built before SetUp names the prefix and writes the file, so its construction must not settle
  // either.
  host::posix::PosixRegistry registry;

  void SetUp() override {
    PrefixTest::SetUp();
    Fresh();
  }

  // The file as the tests start from, and a registry that has not read it.
  void Fresh() {
    registry = host::posix::PosixRegistry(prefix.string());
    std::ofstream(prefix / "user.reg") << "WINE REGISTRY Version 2\n\n"
                                          "[Software\\\\Game] 1\n"
                                          "\"Dir\"=\"C:\\\\Save\"\n"
                                          "\"Num\"=dword:00000010\n"
                                          "\"Multi\"=str(7):\"a\\0b\\0\"\n\n"
                                          "[Software\\\\Game\\\\Deeper] 1\n"
                                          "\"Leaf\"=\"x\"\n";
  }
};

TEST_F(PosixRegistryTest, AnswersTheStatusesOfTheAnsiFunctions) {
  host::Handle key = 0;
  ASSERT_EQ(registry.OpenKey(host::kHkeyCurrentUser, "software\\GAME", key), 0);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  ASSERT_EQ(registry.QueryValue(key, "dir", &type, nullptr, &size), 0);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(size, 8u);  // the code-page bytes and the terminator
  char small[4];
  std::uint32_t smallSize = sizeof small;
  // Four bytes cannot hold the value, so smallSize turns from the room offered into the room
  // needed.
  EXPECT_EQ(
      registry.QueryValue(key, "Dir", &type,
                          reinterpret_cast<std::uint8_t*>(small), &smallSize),
      234);
  EXPECT_EQ(smallSize, 8u);
  char data[8];
  // size still holds 8 from the first query and is the room offered here, just enough.
  ASSERT_EQ(registry.QueryValue(key, "Dir", &type,
                                reinterpret_cast<std::uint8_t*>(data), &size),
            0);
  EXPECT_EQ(std::string(data, size), std::string("C:\\Save\0", 8));
  ASSERT_EQ(registry.QueryValue(key, "Multi", &type, nullptr, &size), 0);
  EXPECT_EQ(size, 5u);  // "a\0b\0" and the list's final NUL
  EXPECT_EQ(registry.QueryValue(key, "Nope", &type, nullptr, &size), 2);

  // A key under an open key, by a path relative to it.
  host::Handle child = 0;
  EXPECT_EQ(registry.OpenKey(key, "deeper", child), 0);
  EXPECT_EQ(registry.CloseKey(child), 0);

  EXPECT_EQ(registry.CloseKey(key), 0);
  // 6 answers a handle that is closed or was never given out, 2 a good handle without such a key
  // or value.
  EXPECT_EQ(registry.CloseKey(key), 6);
  EXPECT_EQ(registry.QueryValue(key, "Dir", &type, nullptr, &size), 6);
  EXPECT_EQ(registry.OpenKey(0x1234, "x", key), 6);
  EXPECT_EQ(registry.OpenKey(host::kHkeyCurrentUser, "Software\\None", key), 2);
}

// A file that cannot be read or replaced answers the status the ANSI
// function answers, and the reason behind it is noted: told once, on one
// line of standard error, with the call or the reason and the file. A file
// too large to be read is no full disk, even on the way to a write.
TEST_F(PosixRegistryTest, AFileThatFailsAnswersItsStatusAndNotesWhy) {
  const fs::path file = fs::canonical(prefix / "user.reg");
  const auto grow = [&] {
    fs::resize_file(file, host::posix::kRegistryFileLimit + 1);
  };
  // No platform here: the descriptions are the program's own.
  const std::string tooLong =
      host::DescriptionOf(host::errors::kDiskFull) + " (longer than the " +
      std::to_string(host::posix::kRegistryFileLimit) +
      " bytes that are read of it: " + file.string() + ")\n";
  // Root may open any file for writing; the store still refuses it.
  const std::string readOnly =
      host::DescriptionOf(host::errors::kPathFileAccess) +
      (::geteuid() == 0 ? " (no write permission bits: "
                        : " (Permission denied) (open: ") +
      file.string() + ")\n";
  const struct {
    const char* what;
    std::function<void()> spoil;
    bool create;  // the key is created (the file read), else a value set
    std::string told;
  } cases[] = {
      {"a file past the bound, read to create a key", grow, true, tooLong},
      {"a file past the bound, read to set a value", grow, false, tooLong},
      {"a file without write permission bits",
       [&] { fs::permissions(file, fs::perms(0444)); }, false, readOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    host::Handle key = 0;
    ASSERT_EQ(registry.OpenKey(host::kHkeyCurrentUser, "Software\\Game", key),
              0);
    c.spoil();
    const std::uint8_t data[] = {1, 0, 0, 0};
    ::testing::internal::CaptureStderr();
    const long status =
        c.create ? registry.CreateKey(host::kHkeyCurrentUser, "Software\\New",
                                      1, key, nullptr)
                 : registry.SetValue(key, "Num", 4, data, sizeof data);
    if (const auto failure = registry.TakeFailure())
      host::TellFailure(*failure);
    EXPECT_FALSE(registry.TakeFailure().has_value());  // given once
    EXPECT_EQ(status, 5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.told);
    fs::permissions(file, fs::perms(0644));
    fs::remove(file);
  }
}

TEST_F(PrefixTest, ReadsKeysOfALargeFileWhateverTheirPlace) {
  // Sections well past the reader's buffer, one straddling its edges, and
  // one larger than the buffer itself.
  std::string text = "WINE REGISTRY Version 2\n\n";
  for (int i = 0; i < 6000; ++i) {
    text += "[Software\\\\Filler" + std::to_string(i) +
            "] 1\n\"Name\"=\"Value " + std::to_string(i) + "\"\n\n";
    // Huge lands right after Filler2500, so Filler3000 and the later keys lie behind its 700,000
    // or so characters.
    if (i == 2500) {
      text += "[Software\\\\Huge] 1\n\"Data\"=hex:";
      for (int b = 0; b < 100000; ++b)
        text += b + 1 < 100000 ? "ab,\\\n  " : "ab\n";
      text += "\"After\"=\"end\"\n\n";
    }
  }
  text += "[Software\\\\Last] 1\n\"V\"=\"last\"\n";
  ASSERT_GT(text.size(), std::size_t{900} << 10);
  std::ofstream(prefix / "user.reg", std::ios::binary) << text;

  host::posix::PosixRegistry registry;
  struct Case {
    const char* key;
    const char* value;
    std::uint32_t size;
  };
  // A string counts its NUL, so "Value 3000" gives 10 + 1 = 11; hex data counts bare bytes.
  const Case cases[] = {
      {"Software\\Filler0", "Name", 8},
      {"Software\\Filler3000", "Name", 11},
      {"Software\\Filler5999", "Name", 11},
      {"Software\\Huge", "Data", 100000},
      {"Software\\Huge", "After", 4},
      {"Software\\Last", "V", 5},
  };
  for (const auto& c : cases) {
    host::Handle key = 0;
    ASSERT_EQ(registry.OpenKey(host::kHkeyCurrentUser, c.key, key), 0) << c.key;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(registry.QueryValue(key, c.value, &type, nullptr, &size), 0)
        << c.key;
    EXPECT_EQ(size, c.size) << c.key;
    EXPECT_EQ(registry.CloseKey(key), 0);
  }
}

}  // namespace
}  // namespace velkox_test
