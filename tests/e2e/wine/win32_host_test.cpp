// The Win32 host's primitives against the real Windows API (under Wine in
// the cross build), run with the Japanese code page 932. Windows and dialogs
// are left to the robot-driven tests, which have a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/host_services.hpp"
#include "host/win32/win32_errors.hpp"
#include "host/win32/win32_files.hpp"
#include "host/win32/win32_text.hpp"

namespace {

using host::ProbeResult;
using Outcome = host::ProbeResult::Outcome;

std::wstring Wide(const std::string& utf8) { return host::win32::Widen(utf8); }

class Win32FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    directory_ = host::win32::Narrow(temp) + "velkox-host-test-" +
                 std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryW(Wide(directory_).c_str(), nullptr));
  }
  void TearDown() override {
    for (const std::string& name : Listing()) {
      const std::wstring path = Wide(directory_ + name);
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    }
    RemoveDirectoryW(Wide(directory_).c_str());
  }

  std::string Path(const std::string& name) const { return directory_ + name; }

  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
             DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE file =
        CreateFileW(Wide(Path(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
    ASSERT_TRUE(SetFileAttributesW(Wide(Path(name)).c_str(), attributes));
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(Wide(directory_ + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") {
        names.push_back(host::win32::Narrow(name));
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
  }

  std::string directory_;
};

TEST(Win32TextTest, RunsUnderCodePage932) { EXPECT_EQ(GetACP(), 932u); }

TEST(Win32TextTest, ConvertsToAndFromTheCodePageByLength) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\Save", "C:\\Save"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"セーブ", "\x83\x5A\x81\x5B\x83\x75"},
      {"表\\", "\x95\x5C\x5C"},  // a trail byte that reads as '\'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::win32::Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(host::win32::AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
  }
}

TEST(Win32TextTest, ExactConversionRefusesCharactersTheCodePageLacks) {
  EXPECT_EQ(host::win32::Utf8ToAnsiExact("セーブ"), "\x83\x5A\x81\x5B\x83\x75");
  try {
    host::win32::Utf8ToAnsiExact("caf\xC3\xA9 \xF0\x9F\x98\x80");
    FAIL() << "no error";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), host::errors::kBadFileName);
  }
}

TEST(Win32ErrorsTest, MapsWin32CodesToClassicNumbers) {
  const std::pair<DWORD, long> cases[] = {
      {ERROR_FILE_NOT_FOUND, 53},      {ERROR_PATH_NOT_FOUND, 76},
      {ERROR_ACCESS_DENIED, 75},       {ERROR_SHARING_VIOLATION, 70},
      {ERROR_NOT_READY, 71},           {ERROR_BAD_NETPATH, 68},
      {ERROR_DEV_NOT_EXIST, 68},       {ERROR_INVALID_DRIVE, 68},
      {ERROR_INVALID_NAME, 52},        {ERROR_DISK_FULL, 61},
      {ERROR_ALREADY_EXISTS, 58},      {ERROR_NOT_SAME_DEVICE, 74},
      {ERROR_TOO_MANY_OPEN_FILES, 67}, {ERROR_CRC, 57},
  };
  for (const auto& [code, number] : cases) {
    const host::Error error =
        host::win32::ErrorFromWin32(code, "CreateFileW", "C:\\セーブ.sav");
    EXPECT_EQ(error.Number(), number) << code;
    EXPECT_EQ(error.Operation(), "CreateFileW") << code;
    EXPECT_EQ(error.Path(), "C:\\セーブ.sav") << code;
    EXPECT_EQ(error.Description().rfind(host::DescriptionOf(number), 0), 0u)
        << error.Description();
  }
}

TEST_F(Win32FilesTest, ProbeAdmitsOnlyNormalFiles) {
  Write("plain.sav", {1});
  Write("readonly.sav", {1}, FILE_ATTRIBUTE_READONLY);
  Write("archive.sav", {1}, FILE_ATTRIBUTE_ARCHIVE);
  Write("hidden.sav", {1}, FILE_ATTRIBUTE_HIDDEN);
  Write("system.sav", {1}, FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(CreateDirectoryW(Wide(Path("folder.sav")).c_str(), nullptr));
  const std::pair<std::string, Outcome> cases[] = {
      {"plain.sav", Outcome::Found},
      {"readonly.sav", Outcome::Found},
      {"archive.sav", Outcome::Found},
      {"hidden.sav", Outcome::NotFound},
      {"system.sav", Outcome::NotFound},
      {"folder.sav", Outcome::NotFound},
      {"missing.sav", Outcome::NotFound},
      {"no such folder\\x.sav", Outcome::NotFound},
  };
  for (const auto& [name, outcome] : cases) {
    EXPECT_EQ(host::win32::ProbeFile(Path(name)).outcome, outcome) << name;
  }
  const ProbeResult bad = host::win32::ProbeFile(Path("a|b\\x.sav"));
  EXPECT_EQ(bad.outcome, Outcome::Failed);
  EXPECT_EQ(bad.error, host::errors::kBadFileName);
}

TEST_F(Win32FilesTest, ReadsTheWholeFile) {
  std::vector<std::uint8_t> bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  Write("セーブ.sav", bytes);
  Write("empty.sav", {});
  EXPECT_EQ(host::win32::ReadWholeFile(Path("セーブ.sav")), bytes);
  EXPECT_TRUE(host::win32::ReadWholeFile(Path("empty.sav")).empty());
  try {
    host::win32::ReadWholeFile(Path("ない.sav"));
    FAIL() << "no error";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), host::errors::kFileNotFound);
    EXPECT_EQ(error.Operation(), "CreateFileW");
    EXPECT_EQ(error.Path(), Path("ない.sav"));
  }
}

TEST_F(Win32FilesTest, ReplacesTheContentKeepingTheAttributes) {
  Write("save.sav", std::vector<std::uint8_t>(500, 1),
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const std::vector<std::uint8_t> shorter = {9, 8, 7};
  host::win32::ReplaceFileContent(Path("save.sav"), shorter);
  EXPECT_EQ(host::win32::ReadWholeFile(Path("save.sav")), shorter);
  EXPECT_EQ(GetFileAttributesW(Wide(Path("save.sav")).c_str()) &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(Listing(), std::vector<std::string>{"save.sav"});
}

TEST_F(Win32FilesTest, ReplaceFailsWithTheFileUnchangedAndNoTemporaryLeft) {
  const std::vector<std::uint8_t> old(300, 5);
  const std::vector<std::uint8_t> fresh(300, 6);
  struct Case {
    const char* what;
    DWORD attributes;
    bool held;
    bool present;
    long number;
    const char* operation;
  };
  const Case cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY, false, true,
       host::errors::kPathFileAccess, "GetFileAttributesW"},
      {"held open without delete sharing", FILE_ATTRIBUTE_NORMAL, true, true,
       host::errors::kPermissionDenied, "CreateFileW"},
      {"missing", FILE_ATTRIBUTE_NORMAL, false, false,
       host::errors::kFileNotFound, "GetFileAttributesW"},
  };
  for (const auto& c : cases) {
    if (c.present) Write("save.sav", old, c.attributes);
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.held) {
      holder = CreateFileW(Wide(Path("save.sav")).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    try {
      host::win32::ReplaceFileContent(Path("save.sav"), fresh);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.Number(), c.number) << c.what;
      // The save's own path, which the report shows.
      EXPECT_EQ(error.Operation(), c.operation) << c.what;
      EXPECT_EQ(error.Path(), Path("save.sav")) << c.what;
    }
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    if (c.present) {
      EXPECT_EQ(host::win32::ReadWholeFile(Path("save.sav")), old) << c.what;
      EXPECT_EQ(Listing(), std::vector<std::string>{"save.sav"}) << c.what;
      SetFileAttributesW(Wide(Path("save.sav")).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(Wide(Path("save.sav")).c_str());
    } else {
      EXPECT_TRUE(Listing().empty()) << c.what;
    }
  }
}

TEST(Win32RegistryTest, AnsiFunctionsRoundTripThroughThePlatform) {
  const auto platform = host::CreateHostPlatform();
  const std::string subKey =
      "Software\\VelkoX host test " + std::to_string(GetCurrentProcessId());
  host::Handle key = 0;
  std::uint32_t disposition = 0;
  ASSERT_EQ(platform->CreateKey(host::kHkeyCurrentUser, subKey, "",
                                host::reg::kOptionVolatile,
                                host::reg::kKeyAllAccess, key, &disposition),
            0);
  EXPECT_EQ(disposition, static_cast<std::uint32_t>(REG_CREATED_NEW_KEY));
  const std::string text = platform->ToCodePage("C:\\セーブ");
  ASSERT_EQ(
      platform->SetValue(key, "SaveDir", host::reg::kSz,
                         reinterpret_cast<const std::uint8_t*>(text.c_str()),
                         static_cast<std::uint32_t>(text.size() + 1)),
      0);
  EXPECT_EQ(platform->CloseKey(key), 0);

  ASSERT_EQ(platform->OpenKey(host::kHkeyCurrentUser, subKey, 0,
                              host::reg::kKeyAllAccess, key),
            0);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  ASSERT_EQ(platform->QueryValue(key, "SaveDir", &type, nullptr, &size), 0);
  EXPECT_EQ(type, host::reg::kSz);
  std::string data(size, ' ');
  ASSERT_EQ(
      platform->QueryValue(key, "SaveDir", &type,
                           reinterpret_cast<std::uint8_t*>(data.data()), &size),
      0);
  EXPECT_EQ(platform->FromCodePage(data), std::string("C:\\セーブ") + '\0');
  EXPECT_EQ(platform->QueryValue(key, "Missing", &type, nullptr, &size),
            host::status::kFileNotFound);
  EXPECT_EQ(platform->CloseKey(key), 0);
  RegDeleteKeyA(HKEY_CURRENT_USER, subKey.c_str());

  EXPECT_EQ(platform->OpenKey(host::kHkeyCurrentUser, subKey, 0,
                              host::reg::kKeyAllAccess, key),
            host::status::kFileNotFound);
}

}  // namespace
