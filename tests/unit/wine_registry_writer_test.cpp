// The registry writer of the POSIX host: values written into Wine's text
// format exactly as Wine writes them, the file replaced safely, volatile keys
// kept in memory.
#include "host/posix/wine_registry_writer.hpp"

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
#include "host/posix/wine_registry.hpp"
#include "registry_test_data.hpp"
#include "support/test_files.hpp"

namespace host::posix {
namespace {

namespace fs = std::filesystem;
using namespace test_data;

// 2027-01-15 08:37:00 and a little: the low half needs its leading zeros.
constexpr std::uint64_t kStamp = 0x01dda4c60000abcdull;
constexpr std::string_view kAllTypes = "Software\\Samples\\AllTypes";
// The file doubles the backslashes of a key path, and the literal doubles them again. The header
// ends in Unix seconds; the #time line holds a finer stamp in hex.
constexpr std::string_view kAllTypesStamps =
    "[Software\\\\Samples\\\\AllTypes] 1797109283\n#time=1dd8a7bf207cb8c\n";
// Both lines derive from kStamp, which counts 100 ns steps since 1601: that is 13444473420
// seconds, less 11644473600 up to 1970 gives 1799999820. The hex form drops the leading zero of
// 01dda4c6 but keeps those in the middle.
constexpr std::string_view kAllTypesNewStamps =
    "[Software\\\\Samples\\\\AllTypes] 1799999820\n#time=1dda4c60000abcd\n";

// `text` with `from` (which must occur exactly once) replaced by `to`.
std::string ReplaceOnce(std::string text, std::string_view from,
                        std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Returns early because replace would throw for a position of npos.
  if (at == std::string::npos) return text;
  // A second match would leave open which place the expected text should change.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Expects bare \n line ends; a text that already had \r\n would get a second \r.
std::string ToCrlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(WineRegistryWriterTest, WritesEveryValueOfTheSampleAsWineWroteIt) {
  // Stops here because an empty sample would leave the loop below with nothing to check.
  ASSERT_FALSE(Sample().empty()) << "sample_user.reg not found";
  // Each value of the file, with its continuation lines, read on its own
  // and written again: string escapes, \x padding, hex(b), str(2), str(7),
  // @ and the wrapping of LongBytes must all come out byte for byte.
  std::istringstream lines(Sample());
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    // Value lines start with a quote, or with @ for the default value. Headers, stamps and blank
    // lines are passed over.
    if (line.empty() || (line[0] != '"' && line[0] != '@')) continue;
    std::string block = line;
    // A trailing backslash says that the value goes on. The block then ends in the last character
    // of the line just added, so the loop runs on until a line without one.
    while (block.back() == '\\' && std::getline(lines, line)) {
      block += "\n" + line;
    }
    const auto key =
        FindKey("WINE REGISTRY Version 2\n[K]\n" + block + "\n", "K");
    ASSERT_TRUE(key.has_value());
    // A continuation line taken for a value of its own, or a value that was dropped, would show up
    // here.
    ASSERT_EQ(key->values.size(), 1u) << block;
    EXPECT_EQ(FormatValue(key->values[0], "\n"), block);
    ++checked;
  }
  // Guards against a scan that ends early and passes after checking only a few values.
  EXPECT_GT(checked, 100);
}

TEST(WineRegistryWriterTest, EscapesAsWineDoes) {
  // The delimiters are the two characters that enclose the text, and only those need a backslash:
  // with [] the brackets are escaped and the quotes are not. é is e9, so before the digit 1 it
  // becomes \x00e9, as \xe91 would be read as one number, while before z two digits do. A nul
  // before 7 is \000 for the same reason, and before 8 just \0. Characters beyond 16 bits are
  // escaped as two surrogates.
  const struct {
    std::u16string text;
    std::string_view delimiters;
    std::string escaped;
  } cases[] = {
      {u"say \"hi\" \\ back", "\"\"", R"(say \"hi\" \\ back)"},
      // Four digits only where a hex digit would be read on.
      {u"é1 éz éF é", "\"\"", R"(\x00e91 \xe9z \x00e9F \xe9)"},
      {u"D:\\ゲーム", "\"\"", R"(D:\\\x30b2\x30fc\x30e0)"},
      {u"😀", "\"\"", R"(\xd83d\xde00)"},
      {u"\a\b\t\n\v\f\r\x1b", "\"\"", R"(\a\b\t\n\v\f\r\e)"},
      // Octal for the other controls, three digits before an octal digit.
      {std::u16string(u"\0"
                      u"7\0"
                      u"8\x01\x1f",
                      6),
       "\"\"", R"(\0007\08\1\37)"},
      {u"[Name] \"q\"", "[]", R"(\[Name\] "q")"},
      {u"[x]", "\"\"", "[x]"},
      {u"\x7f~", "\"\"", "\x7f~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeText(c.text, c.delimiters), c.escaped) << c.escaped;
  }
}

TEST(WineRegistryWriterTest, ChangesOnlyTheValueLineAndTheKeyStamps) {
  // One hundred bytes on five lines: each line but the last ends in a comma and a backslash, and
  // the following ones are indented by two spaces.
  const std::string longBytes =
      "\"LongBytes\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,"
      "11,12,13,14,\\\n"
      "  15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,"
      "2b,2c,2d,\\\n"
      "  2e,2f,30,31,32,33,34,35,36,37,38,39,3a,3b,3c,3d,3e,3f,40,41,42,43,"
      "44,45,46,\\\n"
      "  47,48,49,4a,4b,4c,4d,4e,4f,50,51,52,53,54,55,56,57,58,59,5a,5b,5c,"
      "5d,5e,5f,\\\n"
      "  60,61,62,63\n";
  const std::string multi = "\"Multi\"=str(7):\"one\\0two\\0\"\n";
  const std::string bytes = "\"Bytes\"=hex:00,ff,7f,80,41,42,00\n";
  const std::string text = "\"Text\"=\"C:\\\\Games\\\\Save Data\\\\\"\n";
  const std::string quote = "\"Quote\"=\"say \\\"hi\\\" \\\\ back\"\n";
  // A new value is described by its neighbour: from holds the neighbour's line, and to holds that
  // line together with the new one, which pins the place of insertion.
  const struct {
    const char* label;
    WineValue value;
    std::string from;  // the lines that change, or the line the new one
    std::string to;    // goes in front of (or after, for the last)
  } cases[] = {
      {"dword replaced",
       {"Number", kDword, Dword(0xfffffffe)},
       "\"Number\"=dword:12345678\n",
       "\"Number\"=dword:fffffffe\n"},
      {"name of another case keeps the stored spelling",
       {"TEXT", kSz, Utf16z(u"D:\\ゲーム")},
       text,
       R"("Text"="D:\\\x30b2\x30fc\x30e0")"
       "\n"},
      {"default value",
       {"", kSz, Utf16z(u"x")},
       "@=\"default value\"\n",
       "@=\"x\"\n"},
      {"wrapped lines replaced by one",
       {"longbytes", kBinary, {1, 2, 3}},
       longBytes,
       "\"LongBytes\"=hex:01,02,03\n"},
      {"new value in Wine's order",
       {"Middle", kExpandSz, Utf16z(u"%TEMP%")},
       multi,
       "\"Middle\"=str(2):\"%TEMP%\"\n" + multi},
      // Wine folds to lower case: '_' (0x5f) sorts before 'b' (0x62),
      // though after 'B' (0x42).
      {"new value sorted without regard to case",
       {"_Under", kMultiSz, Utf16z(std::u16string(u"a\0b\0", 4))},
       bytes,
       "\"_Under\"=str(7):\"a\\0b\\0\"\n" + bytes},
      {"new value last",
       {"Zeta", kQword, {8, 7, 6, 5, 4, 3, 2, 1}},
       text,
       text + "\"Zeta\"=hex(b):08,07,06,05,04,03,02,01\n"},
      {"string without its terminator as hex",
       {"Odd", kSz, {'a', 0, 'b'}},
       quote,
       "\"Odd\"=hex(1):61,00,62\n" + quote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from the untouched sample, so the rows do not build on one another.
    const TextEdit edit = SetValueInText(Sample(), kAllTypes, c.value, kStamp);
    ASSERT_EQ(edit.status, 0);
    EXPECT_TRUE(edit.changed);
    // The sample with just two replacements, the stamps and then the value lines. Whatever else
    // the edit altered makes the comparison fail.
    const std::string expected =
        ReplaceOnce(ReplaceOnce(Sample(), kAllTypesStamps, kAllTypesNewStamps),
                    c.from, c.to);
    EXPECT_EQ(edit.text, expected);
    // And it reads back.
    const auto key = FindKey(edit.text, kAllTypes);
    ASSERT_TRUE(key.has_value());
    // Looked up under the name the case passed, so TEXT has to find the value stored as Text.
    const WineValue* stored = FindValue(*key, c.value.name);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type, c.value.type);
    // Three bytes end in half a UTF-16 unit. For such a string only the type is compared.
    if (c.value.type == kSz && c.value.data.size() % 2 == 1) continue;
    EXPECT_EQ(stored->data, c.value.data);
  }
}

TEST(WineRegistryWriterTest, TextsRoundTripThroughTheReader) {
  // The bytes 255 down to 156. At this length the hex form has to wrap, and it does so behind
  // names of different lengths.
  Bytes hundred;
  for (int i = 0; i < 100; ++i)
    hundred.push_back(static_cast<std::uint8_t>(255 - i));
  // The text with nuls is given its length, 4 + 9 = 13 units, so that the nul in the middle and
  // the one at the end both stay part of it.
  const std::u16string texts[] = {
      u"say \"hi\" \\ back",
      u"line\nbreak\ttab\rreturn\x1b\a\b\f\v",
      std::u16string(u"nul\0"
                     u"1 inside\0",
                     13),
      u"é1 éz éF",
      u"ゲーム\\セーブ",
      u"😀x\U0001F30Ea",
      u"",
      u"[brackets] and ; # @ =",
      u"\x7f",
  };
  for (const auto& text : texts) {
    // Hands the 16-bit units over as bytes, two for each, which gives UTF-16LE only on a
    // little-endian machine.
    const std::string label = Utf16leToUtf8(std::string(
        reinterpret_cast<const char*>(text.data()), text.size() * 2));
    SCOPED_TRACE(label);
    // As the data, and as the name of a value.
    const WineValue values[] = {
        {"Probe", kSz, Utf16z(text)},
        {label.empty() ? "x" : label, kBinary, hundred}};
    // The second value uses the text as its name. An empty name would mean the default value,
    // which the sample already has; the edit would replace it and the count below would not reach
    // 14, hence the name x for that text.
    for (const WineValue& value : values) {
      const TextEdit edit = SetValueInText(Sample(), kAllTypes, value, kStamp);
      ASSERT_EQ(edit.status, 0);
      // Characters outside ASCII and embedded nuls must have become escapes, so no raw byte of
      // them may be left.
      for (const char c : edit.text) {
        ASSERT_GE(static_cast<unsigned char>(c), 1) << "Wine writes ASCII";
        ASSERT_LE(static_cast<unsigned char>(c), 0x7f) << "Wine writes ASCII";
      }
      const auto key = FindKey(edit.text, kAllTypes);
      ASSERT_TRUE(key.has_value());
      const WineValue* stored = FindValue(*key, value.name);
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->name, value.name);
      EXPECT_EQ(stored->type, value.type);
      EXPECT_EQ(stored->data, value.data);
      EXPECT_EQ(key->values.size(), 14u);  // one more than the sample's
    }
  }
}

TEST(WineRegistryWriterTest, AKeyKnownOnlyFromItsSubkeysGetsASection) {
  // The path is given in another case than the file's, and its last key has no section yet, only
  // one below it.
  const TextEdit edit = SetValueInText(Sample(), "software\\samples\\NESTED",
                                       {"Leaf2", kSz, Utf16z(u"y")}, kStamp);
  ASSERT_EQ(edit.status, 0);
  // Spelled as the file spells it, just before its subkey's section.
  EXPECT_EQ(edit.text,
            ReplaceOnce(Sample(), "[Software\\\\Samples\\\\Nested\\\\Deeper]",
                        "[Software\\\\Samples\\\\Nested] 1799999820\n"
                        "#time=1dda4c60000abcd\n"
                        "\"Leaf2\"=\"y\"\n"
                        "\n"
                        "[Software\\\\Samples\\\\Nested\\\\Deeper]"));
  const auto key = FindKey(edit.text, "Software\\Samples\\Nested");
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->hasSection);
  ASSERT_NE(FindValue(*key, "Leaf2"), nullptr);
  // The new section must not hide the subkey that follows it.
  EXPECT_NE(FindKey(edit.text, "Software\\Samples\\Nested\\Deeper"),
            std::nullopt);
}

TEST(WineRegistryWriterTest, ACrlfFileStaysCrlf) {
  // Long enough to wrap, so the line ends inside a value are tested too. The second value does the
  // reverse and replaces five wrapped lines with one.
  Bytes hundred(100, 0xab);
  const WineValue values[] = {{"New", kBinary, hundred},
                              {"LongBytes", kSz, Utf16z(u"short")}};
  for (const WineValue& value : values) {
    SCOPED_TRACE(value.name);
    const TextEdit lf = SetValueInText(Sample(), kAllTypes, value, kStamp);
    const TextEdit crlf =
        SetValueInText(ToCrlf(Sample()), kAllTypes, value, kStamp);
    ASSERT_EQ(crlf.status, 0);
    // Converting the file and then editing it must equal editing it and then converting, so the LF
    // result serves as the expected text.
    EXPECT_EQ(crlf.text, ToCrlf(lf.text));
  }
}

TEST(WineRegistryWriterTest, OddFilesAreRefusedOrHandledWithoutDamage) {
  const WineValue value{"v", kSz, Utf16z(u"new")};
  // 1009 is the answer when the first line is not exactly the expected header, which is why even a
  // single extra x counts. 2 means that the header is right but the key is not there.
  const struct {
    const char* label;
    std::string text;
    long status;
  } refused[] = {
      {"empty", "", 1009},
      {"no header", "[Software\\\\Game] 1\n\"v\"=\"old\"\n", 1009},
      {"other version", "WINE REGISTRY Version 1\n[Software\\\\Game] 1\n",
       1009},
      {"regedit export", "REGEDIT4\n\n[Software\\\\Game]\n\"v\"=\"old\"\n",
       1009},
      {"header with more on its line",
       "WINE REGISTRY Version 2x\n[Software\\\\Game] 1\n", 1009},
      {"no such key", "WINE REGISTRY Version 2\n[Software\\\\Other] 1\n", 2},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    const TextEdit edit =
        SetValueInText(c.text, "Software\\Game", value, kStamp);
    EXPECT_EQ(edit.status, c.status);
    EXPECT_FALSE(edit.changed);
  }

  // The last line without its line end, a section without #time.
  const TextEdit open = SetValueInText(
      "WINE REGISTRY Version 2\n\n[Software\\\\Game] 5\n\"a\"=\"1\"",
      "Software\\Game", value, kStamp);
  ASSERT_EQ(open.status, 0);
  // The header's 5 gives way to the new seconds, a #time line is added, and the line "a"="1" gets
  // its missing end before the new value follows.
  EXPECT_EQ(open.text,
            "WINE REGISTRY Version 2\n\n[Software\\\\Game] 1799999820\n"
            "#time=1dda4c60000abcd\n\"a\"=\"1\"\n\"v\"=\"new\"\n");

  // Setting what is already there touches nothing, as in Wine.
  const TextEdit same = SetValueInText(
      Sample(), kAllTypes, {"NUMBER", kDword, Dword(0x12345678)}, kStamp);
  // The name is matched without regard to case here too. Success with changed unset tells the
  // caller that there is nothing to write, and the old stamps stay.
  EXPECT_EQ(same.status, 0);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.text, Sample());
}

// A prefix in a temporary directory holding the sample as user.reg.
class RegistryFileTest : public ::testing::Test {
 protected:
  // The next two members are derived from this one, so the three must keep their order.
  velkox_test::TemporaryDirectory temporary{"velkox-writer"};
  const fs::path prefix = temporary.Path();
  const fs::path file = prefix / "user.reg";

  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before its mode is set. The environment variable is in place before a test body creates its
  // PosixRegistry.
  void SetUp() override {
    std::ofstream(file, std::ios::binary) << Sample();
    ::chmod(file.c_str(), 0640);
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
  }
  // Without this a later test in the same process would be pointed at a directory that has been
  // removed.
  void TearDown() override { ::unsetenv("WINEPREFIX"); }

  // Names whatever lies directly in the prefix beside user.reg. After a write it must be empty, or
  // a temporary file was left behind.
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
  // This handle stays open during the write and is used again at the end of the test.
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), before),
            0);
  Handle key = 0;
  std::uint32_t disposition = 0;
  ASSERT_EQ(registry.CreateKey(kHkeyCurrentUser, "SOFTWARE\\Samples\\alltypes",
                               1, key, &disposition),
            0);
  EXPECT_EQ(disposition, 2u);  // opened, not created
  const Bytes data = Dword(0xfffffffe);
  // Taken before the write, so the stamp in the file cannot be earlier. Up to two seconds are
  // allowed for the write itself.
  const std::time_t now = std::time(nullptr);
  ASSERT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 0);

  // Only the value line and the stamps changed; the stamps say now.
  const std::string written = ReadText(file);
  const auto layout = LocateKey(written, kAllTypes);
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->sections.size(), 1u);
  const auto& section = layout->sections[0];
  const std::string header =
      written.substr(section.begin, section.headerEnd - section.begin);
  // The seconds start two characters past the "]" that closes the path, and stoul stops at the
  // first character that is not a digit.
  const unsigned long seconds =
      std::stoul(header.substr(header.find("] ") + 2));
  EXPECT_LE(static_cast<std::time_t>(seconds) - now, 2);
  EXPECT_GE(static_cast<std::time_t>(seconds) - now, 0);
  // The new stamps depend on the clock, so the old ones are put back in their place. The rest can
  // then be compared with the sample byte for byte.
  const std::string restamped = written.substr(0, section.begin) +
                                std::string(kAllTypesStamps) +
                                written.substr(section.timeEnd);
  EXPECT_EQ(restamped, ReplaceOnce(Sample(), "\"Number\"=dword:12345678\n",
                                   "\"Number\"=dword:fffffffe\n"));
  // The mode is still the 0640 from SetUp, so replacing the file must carry its permissions over.
  EXPECT_EQ(
      fs::status(file).permissions() & fs::perms::all,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(Leftovers().empty());

  // A handle opened before sees the value too.
  std::uint8_t got[4] = {};
  // Passed in as the room in the buffer; the call sets it to the number of bytes of the value.
  std::uint32_t size = sizeof got;
  std::uint32_t type = 0;
  ASSERT_EQ(registry.QueryValue(before, "number", &type, got, &size), 0);
  EXPECT_EQ(Bytes(got, got + 4), data);
}

TEST_F(RegistryFileTest, CreatedKeysAreVolatileAndStayInMemory) {
  PosixRegistry registry;
  Handle key = 0;
  std::uint32_t disposition = 0;
  // Neither Fresh nor Deeper is in the sample, so a single call has to create both levels.
  ASSERT_EQ(
      registry.CreateKey(kHkeyCurrentUser, "Software\\Samples\\Fresh\\Deeper",
                         1, key, &disposition),
      0);
  EXPECT_EQ(disposition, 1u);
  // Seven characters and the terminator, which the explicit length keeps in the string.
  const std::string text("C:\\Save", 8);
  ASSERT_EQ(
      registry.SetValue(key, "Dir", kSz,
                        reinterpret_cast<const std::uint8_t*>(text.data()), 8),
      0);
  // Closing the handle must not drop the key, as the lookups that follow open it anew by its path.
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
  // The size has gone from 16 to 8, and the terminator is part of what is compared.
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
  // The temporary from Dword lives until the end of the full expression, so its pointer stays
  // valid during the call.
  ASSERT_EQ(registry.SetValue(key, "V", kDword, Dword(7).data(), 4), 0);

  // None of the creations and writes above may have touched the file.
  EXPECT_EQ(ReadText(file), Sample());
  EXPECT_TRUE(Leftovers().empty());
  // Another process knows nothing of them.
  PosixRegistry other;
  // A second registry object has its own memory and shares only the file, so it cannot find the
  // volatile keys.
  EXPECT_EQ(other.OpenKey(kHkeyCurrentUser, "Software\\Samples\\Fresh", read),
            2);
  EXPECT_EQ(
      other.OpenKey(kHkeyCurrentUser, "Software\\Samples\\AllTypes\\Sub", read),
      2);
}

TEST_F(RegistryFileTest, ALockedFileIsWaitedForThenLeftAlone) {
  // Shortens the wait for the lock to 100 ms, so that the refused write does not hold the test up.
  PosixRegistry registry(StoreOptions{std::chrono::milliseconds(100)});
  Handle key = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), key), 0);
  const Bytes data = Dword(1);
  {
    // Another writer of the program holds the file.
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock ties the lock to this opening of the file, not to the process. The registry opens the
    // file by itself and is therefore kept out even though both run in one process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 33);
    ::close(held);
  }
  EXPECT_EQ(ReadText(file), Sample());
  EXPECT_TRUE(Leftovers().empty());
  // The same handle works once the lock is released, so the refusal leaves no lasting state
  // behind.
  EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 0);
}

// A stand-in wineserver: a child process holding the write lock on the lock
// file of the prefix's server directory, as the real one does.
class LockHolder {
 public:
  // A separate process is needed because fcntl locks belong to a process and never conflict within
  // it. The constructor returns only after the child has reported its lock or has ended.
  explicit LockHolder(const fs::path& lockFile) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    // The child never leaves this branch: it exits through _exit or pauses for good, so it does
    // not run on into the parent's test.
    if (pid_ == 0) {
      const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // The start offset is 0 from the empty braces, so the lock covers just the first byte of the
      // file.
      lock.l_len = 1;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
      const char byte = 1;
      // The byte is sent only after the lock is held, which makes its arrival the proof.
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      // The lock lasts only as long as the process, so the child has to stay alive until it is
      // killed.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end by now. If the child dies without a word, read then
    // answers 0 instead of waiting for ever, and Locked() is false.
    locked_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { Stop(); }
  // A copy would hold the same process number and kill it a second time.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Locked() const { return locked_; }
  void Stop() {
    // Also needed because kill treats 0 and -1 as groups of processes, not as a single child. It
    // makes a second call, such as the one from the destructor, do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Reached only after waitpid, when the child is gone and its lock released. The kill alone
    // would not wait for that.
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
  // The directory name is made of the prefix's device and inode numbers in hex: device 0x801 and
  // inode 0x2a would give server-801-2a.
  std::snprintf(name, sizeof name, "server-%llx-%llx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  // Upstream's fixed place, and Debian's random one that the prefix names.
  const fs::path upstream = "/tmp/.wine-" + std::to_string(::getuid());
  // The directory may already exist on a machine where Wine has run, so that one error is
  // accepted.
  if (::mkdir(upstream.c_str(), 0700) != 0) {  // Wine wants it private
    ASSERT_EQ(errno, EEXIST);
  }
  const velkox_test::TemporaryDirectory debian("wine-velkox");
  const fs::path roots[] = {upstream, debian.Path()};
  // Removes the server directory even when an ASSERT leaves the test early. One of the two roots
  // lies outside the temporary directories and would keep it.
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
    // Answers false when the directory already exists, so leftovers of another run are not taken
    // for this one's.
    ASSERT_TRUE(fs::create_directory(serverDir));
    Cleanup cleanServer{serverDir};
    // Only the second root has to be named by the prefix, and the record holds just the
    // directory's name, not its full path.
    if (root != upstream) {
      std::ofstream(prefix / "wineserver") << root.filename().string();
    }
    EXPECT_FALSE(WineserverRunning(prefix.string()));  // no lock file yet
    {
      LockHolder server(serverDir / "lock");
      ASSERT_TRUE(server.Locked());
      EXPECT_TRUE(WineserverRunning(prefix.string()));
      // Refused with 32, unlike the 33 for a file that another writer of the program has locked.
      EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 32);
      EXPECT_EQ(ReadText(file), Sample());
    }
    // The server has gone; its lock file stays behind, unlocked.
    ASSERT_TRUE(fs::exists(serverDir / "lock"));
    EXPECT_FALSE(WineserverRunning(prefix.string()));
    // Takes the record away so that the check below, which counts everything but user.reg, finds
    // the prefix empty.
    fs::remove(prefix / "wineserver");
    EXPECT_TRUE(Leftovers().empty());
  }
  // A record of the server's place that cannot be read may hide a server.
  fs::create_directory(prefix / "wineserver");
  // A directory in place of the record cannot be read as text. The answer leans towards a running
  // server, which costs a refused write instead of a clash.
  EXPECT_TRUE(WineserverRunning(prefix.string()));
  EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 32);
  EXPECT_EQ(ReadText(file), Sample());
  fs::remove(prefix / "wineserver");

  // With the record gone, the handle that was refused three times can write.
  EXPECT_EQ(registry.SetValue(key, "Number", kDword, data.data(), 4), 0);
}

// Sets the locale for the scope.
class ScopedLocale {
 public:
  // The current name is copied before the body changes the locale. When the new one is not
  // installed, setlocale answers null and leaves the locale as it was.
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
  // Both rows spell the same three characters, so both must produce the same line in the file. In
  // the second row 95 5c is one character, U+8868, and taking its 5c for a backslash would break
  // it apart.
  const struct {
    const char* locale;
    std::string bytes;  // 表示ソ: the trail bytes of 表 and ソ are '\\'
  } cases[] = {
      {"C.UTF-8", "\xe8\xa1\xa8\xe7\xa4\xba\xe3\x82\xbd"},
      {"ja_JP.SJIS", "\x95\x5c\x8e\xa6\x83\x5c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // Puts the sample back, since the row before has stored Dbcs in the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << Sample();
    PosixRegistry registry;
    Handle key = 0;
    // Opened first: glibc's SHIFT_JIS reads a lone 0x5c as a yen sign, so
    // the path's backslashes would not survive that locale.
    ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, std::string(kAllTypes), key),
              0);
    const ScopedLocale locale(c.locale);
    if (!locale.Ok()) {
      std::printf("locale %s missing: not tested\n", c.locale);
      // Goes on with the next locale instead of skipping the whole test. The scope object is
      // destroyed here as well.
      continue;
    }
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
    // Without a buffer the call answers only the size, counted in the code page: 9 + 1 bytes for
    // UTF-8 and 6 + 1 for Shift JIS.
    ASSERT_EQ(registry.QueryValue(key, "Dbcs", nullptr, nullptr, &size), 0);
    // Filled with blanks, so a byte that the second call leaves unwritten shows up in the
    // comparison.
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
