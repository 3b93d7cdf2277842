// The POSIX host's own parts: Windows paths mapped into the prefix, code
// page conversion, and the registry's Windows status codes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <fstream>

#include "host/posix/code_page.hpp"
#include "host/posix/display_text.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/posix_registry.hpp"
#include "host/posix/wine_paths.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;
using host::posix::MapToNative;

// Exercises the host's helpers against real files, environment variables and byte strings, mostly
// through tables of inputs and expected answers. The fixture builds a small prefix on disk and
// names it in WINEPREFIX, which path mapping and the registry both follow to find their files. The
// registry fixture adds a user.reg on top of that. Tests of displayed text, errno numbers and code
// pages need no prefix and stand alone. Environment and locale belong to the whole process, so a
// test that changes them affects what runs after it.
class PrefixTest : public ::testing::Test {
 protected:
  // Members are built in the order declared: root needs temporary, and prefix needs root.
  TemporaryDirectory temporary{"velkox-host"};
  const fs::path root = temporary.Path();
  const fs::path prefix = root / "prefix";

  void SetUp() override {
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(prefix / "drive_c/Users/Me/Saved Games");
    // The link's target is resolved from dosdevices, the folder holding the link, hence the
    // leading "..".
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
  }
  // Runs even after a fatal assertion in the test body, so a later test does not inherit a prefix
  // of this one.
  void TearDown() override { ::unsetenv("WINEPREFIX"); }
};

TEST_F(PrefixTest, MapsWindowsPathsAsWineDoes) {
  // Expected paths keep the dosdevices link in them; the mapping does not resolve it to drive_c.
  const std::string c = (prefix / "dosdevices/c:").string();
  struct Case {
    std::string windows;
    std::string native;
  };
  // Components take the spelling found on disk, so "USERS" becomes "Users". ".." stops at the
  // drive's root: after Users and Me, three steps up leave nothing, and the last Users gives c +
  // "/Users". Drive D has no link in the fixture, yet its path is still formed, with the letter in
  // lower case.
  const Case cases[] = {
      {"C:\\Users\\Me\\Saved Games", c + "/Users/Me/Saved Games"},
      {"c:\\USERS\\me\\saved GAMES\\", c + "/Users/Me/Saved Games"},
      {"C:/Users/Me", c + "/Users/Me"},
      {"C:\\Users\\.\\Me\\..\\..\\..\\Users", c + "/Users"},
      // A missing component stays as written; the open then reports it.
      {"C:\\Users\\Nobody\\x.sav", c + "/Users/Nobody/x.sav"},
      {"C:", c},
      {"\\Velko00.sav", "/Velko00.sav"},
      {"D:\\x", (prefix / "dosdevices/d:/x").string()},
      {"sub\\file", "sub/file"},
      // The host's own paths are left alone.
      {"/home/me/Velko00.sav", "/home/me/Velko00.sav"},
      {"relative.sav", "relative.sav"},
      // The device forms of a drive path.
      {"\\\\?\\C:\\Users\\Me", c + "/Users/Me"},
      {"\\??\\c:\\users\\me", c + "/Users/Me"},
      {"\\\\.\\C:\\Users\\Me\\", c + "/Users/Me"},
      // A UNC path through the prefix named.
      {"\\\\server\\share\\x",
       (prefix / "dosdevices/unc/server/share/x").string()},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(MapToNative(entry.windows), entry.native) << entry.windows;
  }
  // Relative to a drive's current folder, which a run has not got.
  for (const char* relative : {"C:Users\\Me", "c:x.sav", "\\\\?\\C:Users"}) {
    EXPECT_EQ(MapToNative(relative), std::nullopt) << relative;
  }
  // A UNC path goes through the prefix asked for, not the run's.
  EXPECT_EQ(MapToNative("\\\\server\\share", std::string("/other")),
            "/other/dosdevices/unc/server/share");
}

TEST_F(PrefixTest, NoPrefixWithoutAnAbsoluteWineprefixOrHome) {
  const char* home = std::getenv("HOME");
  // Copied, because a later setenv may invalidate the text getenv pointed to; afterwards home is
  // only compared with null.
  const std::string savedHome = home != nullptr ? home : "";
  ::setenv("WINEPREFIX", "relative/prefix", 1);
  // A relative WINEPREFIX means no prefix at all, even where HOME could have supplied one.
  EXPECT_EQ(host::posix::PrefixDirectory(), std::nullopt);
  ::unsetenv("WINEPREFIX");
  ::setenv("HOME", "relative-home", 1);
  EXPECT_EQ(host::posix::PrefixDirectory(), std::nullopt);
  // Without a prefix, drive paths and the registry file have no place either, and both report that
  // as nullopt.
  EXPECT_EQ(MapToNative("C:\\x"), std::nullopt);
  EXPECT_EQ(host::posix::UserRegistryFile(), std::nullopt);
  ::setenv("HOME", "/home/me", 1);
  EXPECT_EQ(host::posix::PrefixDirectory(), "/home/me/.wine");
  // The checks above are EXPECTs so that a failure still reaches this point; an ASSERT would
  // return early and leave HOME changed for later tests.
  if (home != nullptr) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(DisplayText, EscapesWhatHidesOrMovesTextAndKeepsItReadable) {
  using host::posix::DisplayText;
  struct Case {
    std::string text;
    std::string shown;
  };
  // Each byte of a control character, a direction override or malformed UTF-8 is shown as \x and
  // two lower-case hex digits. Some literals are split because a C++ hex escape would swallow a
  // following letter such as b as another digit. In "\\server" the first backslash stands before
  // another and is doubled, the second stands before s and is not, making three. A backslash
  // before ESC is doubled too, since the escape shown after it begins with one.
  const Case cases[] = {
      {"C:\\users\\me\\ゲーム", "C:\\users\\me\\ゲーム"},
      {"a\x1b]0;title\x07" "b", "a\\x1b]0;title\\x07b"},
      {"line\nfake", "line\\x0afake"},
      {"tab\tdel\x7f", "tab\\x09del\\x7f"},
      {"c1\xc2\x9b", "c1\\xc2\\x9b"},                   // U+009B, a CSI
      {"rtl\xe2\x80\xae" "abc", "rtl\\xe2\\x80\\xae" "abc"},  // U+202E
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"over\xc0\xaf", "over\\xc0\\xaf"},  // an overlong '/'
      {"cut\xe3\x81", "cut\\xe3\\x81"},
      // Read back unambiguously: a backslash doubled before x or '\'.
      {"C:\\xbox", "C:\\\\xbox"},
      {"\\\\server", "\\\\\\server"},
      {"end\\", "end\\"},
      {"\\\x1b", "\\\\\\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayText(c.text), c.shown) << c.text;
  // Two names alike but for a byte that is no character stay apart.
  EXPECT_NE(DisplayText("pfx\xff"), DisplayText("pfx\xfe"));
  // The first text holds a real backslash, shown doubled; the second holds the ESC byte, shown
  // with a single one.
  EXPECT_NE(DisplayText("a\\x1b"), DisplayText("a\x1b"));
}

TEST_F(PrefixTest, TheProbeFindsNormalFilesOnly) {
  using Outcome = host::ProbeResult::Outcome;
  const fs::path dir = root / "probe";
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "plain.sav") << "x";
  std::ofstream(dir / ".hidden.sav") << "x";
  fs::create_symlink(dir / "plain.sav", dir / "link.sav");
  // The target is never created, which create_symlink allows; the probe must follow the link to
  // notice.
  fs::create_symlink(dir / "gone.sav", dir / "dangling.sav");
  // A plain open of a fifo for reading waits for a writer, and there is none here, so a probe that
  // opened it that way would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo.sav").c_str(), 0600), 0);
  struct Case {
    std::string name;
    Outcome outcome;
  };
  const Case cases[] = {
      {"plain.sav", Outcome::Found},
      {"link.sav", Outcome::Found},  // a link to a regular file counts
      {".hidden.sav", Outcome::NotFound},
      {"folder", Outcome::NotFound},
      {"fifo.sav", Outcome::NotFound},
      {"dangling.sav", Outcome::NotFound},
      {"missing.sav", Outcome::NotFound},
      {"plain.sav/inside", Outcome::NotFound},  // through a file: no entry
      {"missing/inside", Outcome::NotFound},
  };
  for (const auto& c : cases) {
    // Only the outcome is compared, so the tail of the table asks for the same answer whether a
    // parent is a file or is absent.
    EXPECT_EQ(host::posix::ProbeNativeFile((dir / c.name).string()).outcome,
              c.outcome)
        << c.name;
  }
}

TEST(PosixErrorsTest, MapsErrnoToTheProgramsErrorNumbers) {
  struct Case {
    int error;
    long number;
  };
  // Several errno values may share a number, as ENODEV and ENXIO do, so the mapping cannot be
  // reversed.
  const Case cases[] = {
      {ENOMEDIUM, 71}, {ENODEV, 68}, {ENXIO, 68},  {ENOENT, 53},
      {EACCES, 75},    {EROFS, 70},  {ENOSPC, 61}, {EIO, 57},
  };
  for (const auto& c : cases) {
    const host::Error error = host::posix::ErrorFromErrno(c.error);
    EXPECT_EQ(error.Number(), c.number) << c.error;
    // rfind with position 0 can match only at the start, so this asks that the description begin
    // with the number's standard text and lets more follow.
    EXPECT_EQ(error.Description().rfind(host::DescriptionOf(c.number), 0), 0u)
        << error.Description();
  }
}

TEST(CodePageTest, ConvertsAndReplacesWhatCannotBeConverted) {
  using host::posix::ConvertText;
  EXPECT_EQ(ConvertText("セーブ", "UTF-8", "CP932"),
            "\x83\x5A\x81\x5B\x83\x75");
  EXPECT_EQ(ConvertText("\x83\x5A\x81\x5B\x83\x75", "CP932", "UTF-8"),
            "セーブ");
  // One '?' per character that has no place in the target, as Windows does.
  EXPECT_EQ(ConvertText("a€b", "UTF-8", "ISO-8859-1"), "a?b");
  // Bytes that can begin no character get one '?' each, while the cut-off pair E3 82 below counts
  // as one. The literal is split so that b is not read as a hex digit.
  EXPECT_EQ(ConvertText("a\xFF\xFE"
                        "b",
                        "UTF-8", "UTF-8"),
            "a??b");
  EXPECT_EQ(ConvertText("a\xE3\x82", "UTF-8", "UTF-8"), "a?");
  // NULs inside a text survive.
  EXPECT_EQ(ConvertText(std::string("a\0b", 3), "UTF-8", "UTF-16LE"),
            std::string("a\0\0\0b\0", 6));
}

TEST(CodePageTest, DecodesUtf16AndMarksWhatIsNoCharacter) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  // U+1F30E is the pair D83C DF0E and becomes one character. In the last row the same halves stand
  // apart, so each turns into '?' while A and B survive. U+FFFF is passed through as itself.
  const Case cases[] = {
      {u"a\u00FC\u20AC\U0001F30E\uFFFF", "aü€🌎\uFFFF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      // A lone surrogate is one '?' and never takes the character after it.
      {std::u16string{0xD83C, u'A', 0xDF0E, u'B', 0xD83C}, "?A?B?"},
  };
  for (const auto& c : cases) {
    std::string bytes;
    // Low byte first whatever the machine's own order: U+20AC becomes AC 20.
    for (const char16_t unit : c.utf16) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(host::posix::Utf16leToUtf8(bytes), c.utf8);
    // Half a code unit at the end is a '?' too.
    EXPECT_EQ(host::posix::Utf16leToUtf8(bytes + "x"), c.utf8 + "?");
  }
}

TEST(CodePageTest, APlainAsciiLocaleIsTakenAsUtf8) {
  // Sets the locale a C program starts in, so the result does not hang on an earlier setlocale
  // call.
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(host::posix::CodePageName(), "UTF-8");
  EXPECT_EQ(host::posix::Utf8ToCodePage("ゲーム"), "ゲーム");
}

class PosixRegistryTest : public PrefixTest {
 protected:
  // Constructed before SetUp runs, so it must look for the prefix and its file no sooner than a
  // call needs them.
  host::posix::PosixRegistry registry;

  void SetUp() override {
    // Must come first: it makes the prefix folder, and an ofstream creates no folders.
    PrefixTest::SetUp();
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
  // On 234 the size is still reported, 4 going in and 8 coming out, so a caller can retry with
  // enough room.
  EXPECT_EQ(
      registry.QueryValue(key, "Dir", &type,
                          reinterpret_cast<std::uint8_t*>(small), &smallSize),
      234);
  EXPECT_EQ(smallSize, 8u);
  char data[8];
  // Offers the 8 bytes left in size by the first query, which is exactly the length of data.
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
  // Closing makes the handle invalid for good: a second close and a query both get 6, like the
  // number 0x1234 that OpenKey never gave out.
  EXPECT_EQ(registry.CloseKey(key), 6);
  EXPECT_EQ(registry.QueryValue(key, "Dir", &type, nullptr, &size), 6);
  EXPECT_EQ(registry.OpenKey(0x1234, "x", key), 6);
  EXPECT_EQ(registry.OpenKey(host::kHkeyCurrentUser, "Software\\None", key), 2);
}

TEST_F(PrefixTest, ReadsKeysOfALargeFileWhateverTheirPlace) {
  // Sections well past the reader's buffer, one straddling its edges, and
  // one larger than the buffer itself.
  std::string text = "WINE REGISTRY Version 2\n\n";
  // Numbered names and values tie each answer to its place: a wrong section among the first ones
  // would show in the size, "Value 0" needing 8 bytes and "Value 3000" 11.
  for (int i = 0; i < 6000; ++i) {
    text += "[Software\\\\Filler" + std::to_string(i) +
            "] 1\n\"Name\"=\"Value " + std::to_string(i) + "\"\n\n";
    if (i == 2500) {
      text += "[Software\\\\Huge] 1\n\"Data\"=hex:";
      // Each byte but the last ends in a comma, a backslash and a line break, so one value runs
      // over 100,000 lines that must be joined.
      for (int b = 0; b < 100000; ++b)
        text += b + 1 < 100000 ? "ab,\\\n  " : "ab\n";
      text += "\"After\"=\"end\"\n\n";
    }
  }
  text += "[Software\\\\Last] 1\n\"V\"=\"last\"\n";
  // Guards the test's premise: the fillers give about 274,000 characters and Huge about 700,000,
  // over the 921,600 asked for.
  ASSERT_GT(text.size(), std::size_t{900} << 10);
  // The unnamed stream closes at the end of this statement, so the whole text is written out
  // before the registry reads it.
  std::ofstream(prefix / "user.reg", std::ios::binary) << text;

  host::posix::PosixRegistry registry;
  struct Case {
    const char* key;
    const char* value;
    std::uint32_t size;
  };
  // After follows the long Data in the same section and shows that reading resumes at the right
  // place: "end" and its NUL make 4.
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
