// The registry editor: values written into Wine's text format exactly as
// Wine writes them, and only where the reader will find them.
#include "winereg/editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/registry_data.hpp"
#include "winereg/reader.hpp"
#include "winereg/text.hpp"

namespace winereg {
namespace {

using namespace velkox_test;
using Outcome = TextEdit::Outcome;

// 2027-01-15 08:37:00 and a little: the low half needs its leading zeros.
constexpr std::uint64_t kStamp = 0x01dda4c60000abcdull;
constexpr std::string_view kAllTypes = "Software\\Samples\\AllTypes";
constexpr std::string_view kAllTypesStamps =
    "[Software\\\\Samples\\\\AllTypes] 1797109283\n#time=1dd8a7bf207cb8c\n";
constexpr std::string_view kAllTypesNewStamps =
    "[Software\\\\Samples\\\\AllTypes] 1799999820\n#time=1dda4c60000abcd\n";

std::string ToCrlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(WineRegistryEditorTest, WritesEveryValueOfTheSampleAsWineWroteIt) {
  ASSERT_FALSE(Sample().empty()) << "sample_user.reg not found";
  // Each value of the file, with its continuation lines, read on its own
  // and written again: string escapes, \x padding, hex(b), str(2), str(7),
  // @ and the wrapping of LongBytes must all come out byte for byte.
  std::istringstream lines(Sample());
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || (line[0] != '"' && line[0] != '@')) continue;
    std::string block = line;
    while (block.back() == '\\' && std::getline(lines, line)) {
      block += "\n" + line;
    }
    const auto key =
        FindKey("WINE REGISTRY Version 2\n[K]\n" + block + "\n", "K");
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->values.size(), 1u) << block;
    EXPECT_EQ(FormatValue(key->values[0], "\n"), block);
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST(WineRegistryEditorTest, EscapesAsWineDoes) {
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

TEST(WineRegistryEditorTest, ChangesOnlyTheValueLineAndTheKeyStamps) {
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
    const TextEdit edit = SetValueInText(Sample(), kAllTypes, c.value, kStamp);
    ASSERT_EQ(edit.outcome, Outcome::kChanged);
    const std::string expected =
        ReplaceOnce(ReplaceOnce(Sample(), kAllTypesStamps, kAllTypesNewStamps),
                    c.from, c.to);
    EXPECT_EQ(edit.text, expected);
    // And it reads back.
    const auto key = FindKey(edit.text, kAllTypes);
    ASSERT_TRUE(key.has_value());
    const WineValue* stored = FindValue(*key, c.value.name);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type, c.value.type);
    if (c.value.type == kSz && c.value.data.size() % 2 == 1) continue;
    EXPECT_EQ(stored->data, c.value.data);
  }
}

TEST(WineRegistryEditorTest, TextsRoundTripThroughTheReader) {
  Bytes hundred;
  for (int i = 0; i < 100; ++i)
    hundred.push_back(static_cast<std::uint8_t>(255 - i));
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
    const std::string label = Utf16leToUtf8(std::string(
        reinterpret_cast<const char*>(text.data()), text.size() * 2));
    SCOPED_TRACE(label);
    // As the data, and as the name of a value.
    const WineValue values[] = {
        {"Probe", kSz, Utf16z(text)},
        {label.empty() ? "x" : label, kBinary, hundred}};
    for (const WineValue& value : values) {
      const TextEdit edit = SetValueInText(Sample(), kAllTypes, value, kStamp);
      ASSERT_EQ(edit.outcome, Outcome::kChanged);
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

TEST(WineRegistryEditorTest, AKeyKnownOnlyFromItsSubkeysGetsASection) {
  const TextEdit edit = SetValueInText(Sample(), "software\\samples\\NESTED",
                                       {"Leaf2", kSz, Utf16z(u"y")}, kStamp);
  ASSERT_EQ(edit.outcome, Outcome::kChanged);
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
  EXPECT_NE(FindKey(edit.text, "Software\\Samples\\Nested\\Deeper"),
            std::nullopt);
}

TEST(WineRegistryEditorTest, ACrlfFileStaysCrlf) {
  Bytes hundred(100, 0xab);
  const WineValue values[] = {{"New", kBinary, hundred},
                              {"LongBytes", kSz, Utf16z(u"short")}};
  for (const WineValue& value : values) {
    SCOPED_TRACE(value.name);
    const TextEdit lf = SetValueInText(Sample(), kAllTypes, value, kStamp);
    const TextEdit crlf =
        SetValueInText(ToCrlf(Sample()), kAllTypes, value, kStamp);
    ASSERT_EQ(crlf.outcome, Outcome::kChanged);
    EXPECT_EQ(crlf.text, ToCrlf(lf.text));
  }
}

TEST(WineRegistryEditorTest, OddFilesAreRefusedOrHandledWithoutDamage) {
  const WineValue value{"v", kSz, Utf16z(u"new")};
  const struct {
    const char* label;
    std::string text;
    Outcome outcome;
  } refused[] = {
      {"empty", "", Outcome::kNotRegistry},
      {"no header", "[Software\\\\Game] 1\n\"v\"=\"old\"\n",
       Outcome::kNotRegistry},
      {"other version", "WINE REGISTRY Version 1\n[Software\\\\Game] 1\n",
       Outcome::kNotRegistry},
      {"regedit export", "REGEDIT4\n\n[Software\\\\Game]\n\"v\"=\"old\"\n",
       Outcome::kNotRegistry},
      {"header with more on its line",
       "WINE REGISTRY Version 2x\n[Software\\\\Game] 1\n",
       Outcome::kNotRegistry},
      {"no such key", "WINE REGISTRY Version 2\n[Software\\\\Other] 1\n",
       Outcome::kNoSuchKey},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    const TextEdit edit =
        SetValueInText(c.text, "Software\\Game", value, kStamp);
    EXPECT_EQ(edit.outcome, c.outcome);
    EXPECT_TRUE(edit.text.empty());
  }

  // The last line without its line end, a section without #time.
  const TextEdit open = SetValueInText(
      "WINE REGISTRY Version 2\n\n[Software\\\\Game] 5\n\"a\"=\"1\"",
      "Software\\Game", value, kStamp);
  ASSERT_EQ(open.outcome, Outcome::kChanged);
  EXPECT_EQ(open.text,
            "WINE REGISTRY Version 2\n\n[Software\\\\Game] 1799999820\n"
            "#time=1dda4c60000abcd\n\"a\"=\"1\"\n\"v\"=\"new\"\n");

  // Setting what is already there touches nothing, as in Wine.
  const TextEdit same = SetValueInText(
      Sample(), kAllTypes, {"NUMBER", kDword, Dword(0x12345678)}, kStamp);
  EXPECT_EQ(same.outcome, Outcome::kUnchanged);
}

// The lines an edit of SaveDir under Software\QUORINDALE\VELKO must leave
// as they were: all but the key's headers, time stamps and the value's own
// line, and blank lines.
std::vector<std::string> LinesLeftAlone(const std::string& text) {
  std::vector<std::string> kept;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.starts_with("#time=") ||
        line.starts_with("[Software\\\\QUORINDALE\\\\VELKO]") ||
        NamesEqual(line.substr(0, 10), "\"SaveDir\"=")) {
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

// Layouts where a naive edit lands outside the key, duplicates lines or
// loses them: each is edited so that the reader finds exactly what was set,
// or refused with nothing changed.
TEST(WineRegistryEditorTest, OddLayoutsAreEditedSoundlyOrRefused) {
  const WineValue value{"SaveDir", kSz, Utf16z(u"WXYZ")};
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"a #time= line after the values and an unclosed header last",
       "WINE REGISTRY Version 2\n[Software\\\\QUORINDALE\\\\VELKO]\n"
       "\"\"=hex:\n#time=\n["},
      {"the same with CRLF line ends",
       "WINE REGISTRY Version 2\r\n[Software\\\\QUORINDALE\\\\VELKO]\r\n"
       "\"\"=hex:\r\n#time=\r\n[\r\n"},
      {"the value twice, a second section of the key",
       "WINE REGISTRY Version 2\n[Software\\\\QUORINDALE\\\\VELKO] 1\n"
       "\"SaveDir\"=\"a\"\n[Other] 2\n\"x\"=dword:1\n"
       "[Software\\\\QUORINDALE\\\\VELKO] 3\n#time=5\n\"savedir\"=\"b\"\n"},
      {"a hex value that swallows the #time= line",
       "WINE REGISTRY Version 2\n[Software\\\\QUORINDALE\\\\VELKO] 1\n"
       "\"A\"=hex:01,\\\n#time=1\n\"Z\"=\"z\"\n"},
      {"a section known only from one below it, then a broken header",
       "WINE REGISTRY Version 2\n[Software\\\\QUORINDALE\\\\VELKO\\\\Sub] 1\n"
       "\"s\"=\"1\"\n[Software\\\\QUORINDALE\\\\VELKO\n\"t\"=\"2\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TextEdit edit =
        SetValueInText(c.text, "Software\\QUORINDALE\\VELKO", value, kStamp);
    if (edit.outcome == Outcome::kRefused) {
      EXPECT_TRUE(edit.text.empty());
      continue;
    }
    ASSERT_EQ(edit.outcome, Outcome::kChanged);
    const auto key = FindKey(edit.text, "Software\\QUORINDALE\\VELKO");
    ASSERT_TRUE(key.has_value()) << edit.text;
    const WineValue* stored = FindValue(*key, "SaveDir");
    ASSERT_NE(stored, nullptr) << edit.text;
    EXPECT_EQ(stored->data, value.data);
    EXPECT_EQ(LinesLeftAlone(edit.text), LinesLeftAlone(c.text)) << edit.text;
  }

  // The smallest case the fuzzer found: the value goes in front of the
  // #time= line it used to be put after, and the rest stays as it was.
  const TextEdit smallest = SetValueInText(
      "WINE REGISTRY Version 2\n[Software\\\\QUORINDALE\\\\VELKO]\n"
      "\"\"=hex:\n#time=\n[",
      "Software\\QUORINDALE\\VELKO", value, kStamp);
  ASSERT_EQ(smallest.outcome, Outcome::kChanged);
  EXPECT_EQ(smallest.text,
            "WINE REGISTRY Version 2\n"
            "[Software\\\\QUORINDALE\\\\VELKO] 1799999820\n"
            "\"\"=hex:\n\"SaveDir\"=\"WXYZ\"\n#time=1dda4c60000abcd\n[\n");
}

}  // namespace
}  // namespace winereg
