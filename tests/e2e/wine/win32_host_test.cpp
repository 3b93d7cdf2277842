// The Win32 host's primitives against the real Windows API (under Wine in
// the cross build), run with the Japanese code page 932. Windows and dialogs
// are left to the robot-driven tests, which have a display.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_services.hpp"
#include "host/win32/store/busy.hpp"
#include "host/win32/store/read_record.hpp"
#include "host/win32/store/store.hpp"
#include "host/win32/win32_errors.hpp"
#include "host/win32/win32_files.hpp"
#include "host/win32/win32_text.hpp"

namespace {

using host::ProbeResult;
using Outcome = host::ProbeResult::Outcome;

// The wide string is a temporary in calls such as Wide(path).c_str(), so the pointer holds until
// the end of that full expression, which is the API call itself. A call that must keep or write
// through the pointer needs a named copy, as in SetDacl.
std::wstring Wide(const std::string& utf8) { return host::win32::Widen(utf8); }

// Copies the bytes into a plain vector so that they outlive the FileBytes object and compare with
// ==. A file that cannot be opened throws host::Error here as ReadWholeFile does; it does not read
// as empty.
std::vector<std::uint8_t> Read(const std::string& path) {
  const host::FileBytes content = host::win32::ReadWholeFile(path);
  return {content.Bytes().begin(), content.Bytes().end()};
}

// The DACL of a file as the system reports it, byte for byte.
std::vector<std::uint8_t> DaclOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    // An empty result stands both for a failed query and for a file without a DACL, so a caller
    // that compares two results must first check that one is not empty.
    return {};
  }
  std::vector<std::uint8_t> bytes;
  if (dacl != nullptr) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(dacl);
    // The ACL points into the descriptor's memory, so the bytes are copied out before LocalFree
    // releases both. AclSize covers the header and the entries together.
    bytes.assign(start, start + dacl->AclSize);
  }
  LocalFree(descriptor);
  return bytes;
}

// Sets a protected DACL that grants `everyone` (and the owner all) access.
void SetDacl(const std::string& path, DWORD everyone) {
  // The ASSERT macros return from this helper alone, not from the test that called it; a test goes
  // on after a failed step here with the file's DACL not set as asked.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  PSID everyoneSid = nullptr;
  PSID ownerSid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0,
                                       0, 0, 0, 0, &everyoneSid));
  ASSERT_TRUE(AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RID,
                                       0, 0, 0, 0, 0, 0, 0, &ownerSid));
  // Zeroing leaves the inheritance flags and the multiple-trustee fields at their neutral values,
  // which SetEntriesInAclW reads along with the fields set below.
  EXPLICIT_ACCESSW entries[2] = {};
  entries[0].grfAccessPermissions = GENERIC_ALL;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  // CURRENT_USER is a name the access control functions resolve to the calling user. It sits in an
  // array because ptstrName is a pointer to writable characters.
  wchar_t owner[] = L"CURRENT_USER";
  entries[0].Trustee.ptstrName = owner;
  entries[1].grfAccessPermissions = everyone;
  entries[1].grfAccessMode = SET_ACCESS;
  entries[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  // With TRUSTEE_IS_SID the name field carries a SID pointer, hence the cast; the SID must stay
  // allocated until SetEntriesInAclW has built the list.
  entries[1].Trustee.ptstrName = static_cast<LPWSTR>(everyoneSid);
  PACL dacl = nullptr;
  // A mask of 0 passes just the first entry, so that everyone gets no entry at all; GENERIC_READ,
  // for instance, passes both. With no old list given, the result holds these entries alone.
  ASSERT_EQ(SetEntriesInAclW(everyone == 0 ? 1 : 2, entries, nullptr, &dacl),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::wstring wide = Wide(path);
  // The protected flag keeps the directory's inheritable entries from being merged into the list,
  // so what is set does not depend on where the temporary directory lies.
  EXPECT_EQ(SetNamedSecurityInfoW(
                wide.data(), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The list comes from LocalAlloc inside SetEntriesInAclW, while the SIDs have a release function
  // of their own.
  LocalFree(dacl);
  FreeSid(everyoneSid);
  FreeSid(ownerSid);
}

// Holds a file open without sharing from a thread of its own, as a virus
// scanner or a game would, for `milliseconds` (or until the object goes).
class Holder {
 public:
  // The file is opened on the caller's thread, so the hold is in force once the constructor
  // returns. Share mode 0 makes other opens fail with a sharing violation until the handle is
  // closed. The thread starts in the body, after both handles it uses exist.
  Holder(const std::string& path, DWORD milliseconds)
      : file_(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr)),
        release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, milliseconds] {
      // With 50 the wait times out and the file is released after about 50 ms; with INFINITE just
      // the destructor's SetEvent ends it. Either way the file is closed once, by this thread.
      WaitForSingleObject(release_, milliseconds);
      CloseHandle(file_);
    });
  }
  // The order matters: the event wakes the thread, the join waits until it has closed the file,
  // and after that nobody waits on the event, so it can be closed. Once the object is gone the
  // file can be read and deleted again.
  ~Holder() {
    SetEvent(release_);
    thread_.join();
    CloseHandle(release_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  // Tells whether the open in the constructor succeeded. It stays true after a timed release,
  // since file_ keeps its old value when the thread closes it.
  bool Holds() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE file_;
  HANDLE release_;
  std::thread thread_;
};

// Gives each test a directory of its own, which SetUp creates and TearDown empties and removes.
// directory_ ends with a backslash, so a path in it is made by plain concatenation.
class Win32FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    directory_ = host::win32::Narrow(temp) + "velkox-host-test-" +
                 std::to_string(GetCurrentProcessId()) + "\\";
    // CreateDirectoryW fails when the directory exists, so a test does not start among files left
    // from elsewhere; the process id in the name keeps simultaneous runs apart.
    ASSERT_TRUE(CreateDirectoryW(Wide(directory_).c_str(), nullptr));
  }
  void TearDown() override {
    // Listing has closed its search handle and returned a finished list before the first deletion,
    // so the directory is not changed while it is being walked.
    for (const std::string& name : Listing()) {
      const std::wstring path = Wide(directory_ + name);
      // DeleteFileW refuses a read-only file, so the attributes are cleared first. It also fails
      // on a directory, which RemoveDirectoryW then takes provided it is empty.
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
    // Closed before the assertion on the count, since a failed assertion returns at once and would
    // otherwise leave the file open and in the way of TearDown.
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
    // Set as a separate step because this call replaces the whole set of attributes, whereas
    // creating a file may add the archive bit. FILE_ATTRIBUTE_NORMAL here means none of the
    // others.
    ASSERT_TRUE(SetFileAttributesW(Wide(Path(name)).c_str(), attributes));
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    // The search reports hidden and system files too, so a temporary file left with such
    // attributes still shows. The order is the file system's; the tests compare lists of at most
    // one name.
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

// The byte strings expected in the conversion tests hold under this code page alone, so a wrong
// setup shows here first.
TEST(Win32TextTest, RunsUnderCodePage932) { EXPECT_EQ(GetACP(), 932u); }

TEST(Win32TextTest, ConvertsToAndFromTheCodePageByLength) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  // The third case passes a length of 3, because a string built from the bare literal would stop
  // at the NUL and hold just "a". The three kana are nine bytes in UTF-8 and six in the code page,
  // so input and output lengths must be kept apart.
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
    // The accented letter and the emoji both lack a place in code page 932. The error must be
    // thrown rather than a substitute character returned, as a changed name could denote another
    // file.
    host::win32::Utf8ToAnsiExact("caf\xC3\xA9 \xF0\x9F\x98\x80");
    FAIL() << "no error";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), host::errors::kBadFileName);
  }
}

TEST(Win32ErrorsTest, MapsWin32CodesToClassicNumbers) {
  // The mapping is many to one: three device and network codes give 68. A denied access (75) and a
  // sharing violation (70) stay distinct, which the replacement tests below rely on to tell a
  // read-only save from a busy one.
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
    // rfind with start position 0 finds a match at the very beginning or none, so this checks that
    // the description starts with the standard text and lets more follow.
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
  // Read-only and archive files count as found, while hidden and system files and directories are
  // treated like absent ones. A path through a folder that does not exist is also a plain
  // NotFound, not a failure.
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
  // The character | is not allowed in a Windows name, so this is a failure with a number of its
  // own. The probe returns it in the result instead of throwing.
  const ProbeResult bad = host::win32::ProbeFile(Path("a|b\\x.sav"));
  EXPECT_EQ(bad.outcome, Outcome::Failed);
  EXPECT_EQ(bad.error, host::errors::kBadFileName);
}

TEST_F(Win32FilesTest, ReadsTheWholeFile) {
  std::vector<std::uint8_t> bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The values run through all 256 byte values before repeating, for example 37 * 7 = 259 is
    // stored as 3, so a block read twice, lost or shifted by a few bytes would not compare equal.
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  Write("セーブ.sav", bytes);
  Write("empty.sav", {});
  EXPECT_EQ(Read(Path("セーブ.sav")), bytes);
  EXPECT_TRUE(Read(Path("empty.sav")).empty());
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
  // Going from 500 bytes to 3 shows that the file takes the new length and keeps no tail of the
  // old content.
  const std::vector<std::uint8_t> shorter = {9, 8, 7};
  // These bytes come from a plain vector and not from a read of the save, and they are stored over
  // its different content. The test of refused stores edits the object that ReadWholeFile returned
  // instead.
  host::win32::ReplaceFileContent(Path("save.sav"), host::FileBytes(shorter));
  EXPECT_EQ(Read(Path("save.sav")), shorter);
  // Masked to the two attributes under test, so others that the system sets on a new file do not
  // matter.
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
  // The operation shows how far each attempt got: a read-only or absent save is turned away at the
  // attributes query, a held one at an open.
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
      // Others may still read and write the save while this handle lives, but an open that asks
      // for delete access meets a sharing violation, which is reported as 70.
      holder = CreateFileW(Wide(Path("save.sav")).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    try {
      host::win32::ReplaceFileContent(Path("save.sav"), host::FileBytes(fresh));
      // ADD_FAILURE records the failure and goes on, so the holder is still closed and the save
      // deleted before the next case.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.Number(), c.number) << c.what;
      // The save's own path, which the report shows.
      EXPECT_EQ(error.Operation(), c.operation) << c.what;
      EXPECT_EQ(error.Path(), Path("save.sav")) << c.what;
    }
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    if (c.present) {
      EXPECT_EQ(Read(Path("save.sav")), old) << c.what;
      EXPECT_EQ(Listing(), std::vector<std::string>{"save.sav"}) << c.what;
      // The read-only bit must go before the save can be deleted, and the save must be gone before
      // the last case, which needs an empty directory.
      SetFileAttributesW(Wide(Path("save.sav")).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(Wide(Path("save.sav")).c_str());
    } else {
      EXPECT_TRUE(Listing().empty()) << c.what;
    }
  }
}

// Wine keeps a file's Unix mode as its DACL: a save everyone may write
// (0777) stays so, one everyone may read (0644) too.
TEST_F(Win32FilesTest, ReplacementKeepsTheDacl) {
  const std::pair<const char*, DWORD> cases[] = {
      {"everyone writes", GENERIC_ALL},
      {"everyone reads", GENERIC_READ},
  };
  for (const auto& [what, everyone] : cases) {
    Write("save.sav", std::vector<std::uint8_t>(300, 1));
    SetDacl(Path("save.sav"), everyone);
    // Both sides of the comparison are what the system reports, not the list that was asked for,
    // because Wine passes it through the file's mode and may give back other entries.
    const std::vector<std::uint8_t> before = DaclOf(Path("save.sav"));
    // Without this check two failed queries would compare as equal empty lists and the test would
    // pass for nothing.
    ASSERT_FALSE(before.empty()) << what;
    host::FileBytes content = host::win32::ReadWholeFile(Path("save.sav"));
    content.Bytes()[0] = 2;
    host::win32::ReplaceFileContent(Path("save.sav"), content);
    EXPECT_EQ(Read(Path("save.sav"))[0], 2) << what;
    EXPECT_EQ(DaclOf(Path("save.sav")), before) << what;
    EXPECT_EQ(Listing(), std::vector<std::string>{"save.sav"}) << what;
    // A new file is needed for the next case, since CREATE_ALWAYS on an existing one keeps its
    // security settings.
    DeleteFileW(Wide(Path("save.sav")).c_str());
  }
}

// Whatever another program did to the save between the read and the store,
// the save stays as that program left it and the store says so with 70.
TEST_F(Win32FilesTest, RefusesASaveWrittenSinceItWasRead) {
  const std::size_t small = 300;
  // Lies 4096 bytes past kCompareBytesUpTo, so that the store is also tried on a save above that
  // limit.
  const std::size_t large = host::win32::kCompareBytesUpTo + 4096;
  struct Case {
    const char* what;
    std::size_t size;
    // The other program's part, on the save's path.
    std::function<void(const std::string& path)> change;
  };
  // Plays the other program: opens the file with the given disposition and writes at the offset.
  // Writing 3 bytes at 300 of a 300-byte save makes it 303 long, while writing them 10 bytes
  // before the end of the large one leaves its size alone.
  const auto write = [](const std::string& path, std::size_t offset,
                        const std::vector<std::uint8_t>& bytes,
                        DWORD disposition) {
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
    CloseHandle(file);
  };
  const Case cases[] = {
      {"a byte of a small save, its times put back", small,
       [](const std::string& path) {
         const HANDLE file = CreateFileW(
             Wide(path).c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr,
             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         FILETIME created{};
         FILETIME accessed{};
         FILETIME written{};
         GetFileTime(file, &created, &accessed, &written);
         const std::uint8_t byte = 0x42;
         DWORD count = 0;
         WriteFile(file, &byte, 1, &count, nullptr);
         // Restored after the write, which would otherwise move the written time. Size and times
         // are then as they were at the read, and just the first byte differs, 0x42 in place of 1.
         SetFileTime(file, &created, &accessed, &written);
         CloseHandle(file);
       }},
      {"a small save grown", small,
       [&](const std::string& path) {
         write(path, small, {7, 7, 7}, OPEN_EXISTING);
       }},
      {"a large save written", large,
       [&](const std::string& path) {
         write(path, large - 10, {7, 7, 7}, OPEN_EXISTING);
       }},
      {"a new save moved over it, as games save", small,
       [&](const std::string& path) {
         // The replacement has the same 300 bytes of length but is another file. The move takes
         // the .new name away, so the listing checked afterwards holds the save alone.
         const std::string fresh = path + ".new";
         write(fresh, 0, std::vector<std::uint8_t>(small, 3), CREATE_NEW);
         MoveFileExW(Wide(fresh).c_str(), Wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING);
       }},
  };
  for (const auto& c : cases) {
    Write("save.sav", std::vector<std::uint8_t>(c.size, 1));
    // The order is the point: the save is read and edited first, then changed by the other
    // program, then stored from the earlier read. The first byte becomes 0xFF so that a store that
    // went through would differ from the other program's content.
    host::FileBytes content = host::win32::ReadWholeFile(Path("save.sav"));
    content.Bytes()[0] = 0xFF;
    c.change(Path("save.sav"));
    // Taken after the change and before the store, as the content that must survive the refused
    // attempt.
    const std::vector<std::uint8_t> theirs = Read(Path("save.sav"));
    try {
      host::win32::ReplaceFileContent(Path("save.sav"), content);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.Number(), host::errors::kPermissionDenied) << c.what;
      EXPECT_EQ(error.Path(), Path("save.sav")) << c.what;
    }
    EXPECT_EQ(Read(Path("save.sav")), theirs) << c.what;
    EXPECT_EQ(Listing(), std::vector<std::string>{"save.sav"}) << c.what;
    DeleteFileW(Wide(Path("save.sav")).c_str());
  }
}

// A virus scanner's moment on the save is waited out; a program that keeps
// the save open is refused within about the bound.
TEST_F(Win32FilesTest, WaitsOutABriefHoldAndRefusesALastingOne) {
  const std::vector<std::uint8_t> old(300, 5);
  const std::vector<std::uint8_t> fresh(300, 6);
  const std::pair<DWORD, bool> cases[] = {{50, true}, {INFINITE, false}};
  for (const auto& [milliseconds, stores] : cases) {
    Write("save.sav", old);
    const auto start = std::chrono::steady_clock::now();
    {
      // Lives in a block of its own, so the file is released before the save is read back and
      // deleted below, whichever way the store ends.
      const Holder holder(Path("save.sav"), milliseconds);
      ASSERT_TRUE(holder.Holds());
      try {
        host::win32::ReplaceFileContent(Path("save.sav"),
                                        host::FileBytes(fresh));
        EXPECT_TRUE(stores) << "held for good, yet stored";
      } catch (const host::Error& error) {
        EXPECT_FALSE(stores) << milliseconds << " ms: " << error.what();
        EXPECT_EQ(error.Number(), host::errors::kPermissionDenied);
      }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::printf("held %s: %s after %lld ms\n",
                stores ? "for 50 ms" : "for good",
                stores ? "stored" : "refused", static_cast<long long>(took));
    if (!stores) {
      // A refusal must come after the full retry period and not at the first sharing violation.
      // The 2000 ms on top leave room for a slow machine; the time measured also includes the
      // holder's start and its join.
      EXPECT_GE(took, static_cast<long long>(host::win32::kBusyRetryMs));
      EXPECT_LT(took, static_cast<long long>(host::win32::kBusyRetryMs) + 2000);
    }
    EXPECT_EQ(Read(Path("save.sav")), stores ? fresh : old);
    EXPECT_EQ(Listing(), std::vector<std::string>{"save.sav"});
    DeleteFileW(Wide(Path("save.sav")).c_str());
  }
}

TEST(Win32RegistryTest, AnsiFunctionsRoundTripThroughThePlatform) {
  const auto platform = host::CreateHostPlatform();
  // The process id keeps runs apart, and a volatile key is not written to disk, so a test that
  // stops early leaves nothing lasting in the registry.
  const std::string subKey =
      "Software\\VelkoX host test " + std::to_string(GetCurrentProcessId());
  host::Handle key = 0;
  std::uint32_t disposition = 0;
  ASSERT_EQ(platform->CreateKey(host::kHkeyCurrentUser, subKey, "",
                                host::reg::kOptionVolatile,
                                host::reg::kKeyAllAccess, key, &disposition),
            0);
  // Shows that the key was not there before, so the value read back later comes from this run.
  EXPECT_EQ(disposition, static_cast<std::uint32_t>(REG_CREATED_NEW_KEY));
  const std::string text = platform->ToCodePage("C:\\セーブ");
  ASSERT_EQ(
      platform->SetValue(key, "SaveDir", host::reg::kSz,
                         reinterpret_cast<const std::uint8_t*>(text.c_str()),
                         static_cast<std::uint32_t>(text.size() + 1)),
      0);
  EXPECT_EQ(platform->CloseKey(key), 0);

  // Closed and opened again by name, so the value is read back through a fresh handle.
  ASSERT_EQ(platform->OpenKey(host::kHkeyCurrentUser, subKey, 0,
                              host::reg::kKeyAllAccess, key),
            0);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // With no buffer the call just reports the type and the size needed, which then sizes the string
  // for the second call.
  ASSERT_EQ(platform->QueryValue(key, "SaveDir", &type, nullptr, &size), 0);
  EXPECT_EQ(type, host::reg::kSz);
  std::string data(size, ' ');
  ASSERT_EQ(
      platform->QueryValue(key, "SaveDir", &type,
                           reinterpret_cast<std::uint8_t*>(data.data()), &size),
      0);
  // The data read back includes its NUL, and the conversion goes by length, so the expected string
  // needs the NUL added explicitly.
  EXPECT_EQ(platform->FromCodePage(data), std::string("C:\\セーブ") + '\0');
  EXPECT_EQ(platform->QueryValue(key, "Missing", &type, nullptr, &size),
            host::status::kFileNotFound);
  EXPECT_EQ(platform->CloseKey(key), 0);
  // Deleted after the last handle is closed, since a key that is still open lingers until then.
  // The final open then has to report it as not found.
  RegDeleteKeyA(HKEY_CURRENT_USER, subKey.c_str());

  EXPECT_EQ(platform->OpenKey(host::kHkeyCurrentUser, subKey, 0,
                              host::reg::kKeyAllAccess, key),
            host::status::kFileNotFound);
}

}  // namespace
