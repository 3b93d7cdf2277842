/*
 * Gives registry text, taken from the sample or written in place, to FindKey and checks the key
 * that comes back: its path as the text spells it, whether it has a section of its own, and its
 * decoded values. FindValue and NamesEqual are checked alongside, since lookup by name depends on
 * how case is folded. The table of value lines serves two tests, once line by line for exact
 * results and once joined into a single text that is cut at each byte. The last test feeds the
 * sample to KeyFinder in pieces and takes the answer of FindKey for the whole text as its
 * reference.
 */
#include "winereg/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/registry_data.hpp"
#include "winereg/text.hpp"

namespace winereg {
namespace {

using namespace std::string_literals;
using namespace velkox_test;

// The version line has to come first: a text without it, or with even a blank line before it,
// yields no key at all, and a test of something further down would then fail for the wrong reason.
std::string Reg(const std::string& body) {
  return "WINE REGISTRY Version 2\n" + body;
}

// A value as the reader should return it. The data is raw bytes, so a string includes its UTF-16
// terminator: the empty string is {0, 0}, not an empty vector.
struct ExpectedValue {
  std::string name;
  // A plain number, because the reader passes on types that have no name here, such as 0x4000 from
  // str(4000).
  std::uint32_t type;
  Bytes data;
};

// Order counts: values are compared by position, not looked up by name. The size check is an
// ASSERT so that a short list ends the helper before the loop reads past its end. It leaves only
// this helper, though, and the calling test goes on.
void ExpectValues(const WineKey& key, const std::vector<ExpectedValue>& want) {
  ASSERT_EQ(key.values.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("value " + want[i].name);
    EXPECT_EQ(key.values[i].name, want[i].name);
    EXPECT_EQ(key.values[i].type, want[i].type);
    EXPECT_EQ(key.values[i].data, want[i].data);
  }
}

TEST(WineRegistryReaderTest, DecodesEveryTypeTheSampleStores) {
  ASSERT_FALSE(Sample().empty()) << "sample_user.reg not found";
  const auto key = FindKey(Sample(), "Software\\Samples\\AllTypes");
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->hasSection);
  EXPECT_EQ(key->path, "Software\\Samples\\AllTypes");

  // The bytes 0x00 to 0x63, a hundred in all. The file wraps them over several lines, so an exact
  // match also shows that continuation lines are joined without losing or repeating a byte.
  Bytes longBytes;
  for (std::uint8_t b = 0; b < 0x64; ++b) longBytes.push_back(b);
  // In the order Wine wrote them.
  ExpectValues(
      *key,
      {
          {"", kSz, Utf16z(u"default value")},
          {"Bytes", kBinary, {0x00, 0xff, 0x7f, 0x80, 0x41, 0x42, 0x00}},
          {"Empty", kSz, {0, 0}},
          {"Expand", kExpandSz, Utf16z(u"%USERPROFILE%\\Saves")},
          {"HexNext", kSz, Utf16z(u"é1 éz")},
          {"Japanese", kSz, Utf16z(u"D:\\ゲーム\\セーブ")},
          {"LongBytes", kBinary, longBytes},
          {"Multi", kMultiSz, Utf16z(std::u16string(u"one\0two\0", 8))},
          {"Negative", kDword, Dword(4294967294u)},
          {"Number", kDword, Dword(305419896u)},
          {"Quote", kSz, Utf16z(u"say \"hi\" \\ back")},
          {"Qword", kQword, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
          {"Text", kSz, Utf16z(u"C:\\Games\\Save Data\\")},
      });

  // Value names match without regard to case.
  const struct {
    // The empty name asks for the default value, which the file writes as @. "Japanes" lacks one
    // letter of a stored name and must not match as a prefix.
    std::string_view query;
    const char* found;  // nullptr: absent
  } lookups[] = {
      {"japanese", "Japanese"}, {"QWORD", "Qword"},   {"", ""},
      {"Japanes", nullptr},     {"Missing", nullptr},
  };
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.query);
    const WineValue* value = FindValue(*key, lookup.query);
    if (lookup.found == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->name, lookup.found);
    }
  }
}

// A key exists if it has a section or if some section lies below it. "Software\Samples\Nested" is
// known only through "Nested\Deeper", so it is found with hasSection false. Matching goes by whole
// path components: "Software\Sample" is the beginning of "Software\Samples" as text, but is no
// key. A value name such as "leaf" does not count as a path component either.
TEST(WineRegistryReaderTest, FindsKeysOfTheSampleByPath) {
  const struct {
    std::string_view query;
    bool exists;
    bool hasSection;
    // Differs from the query wherever the query uses another case, so a reader that merely handed
    // the query back would fail here.
    std::string path;  // as spelled in the file
    std::string_view valueName;
    std::u16string valueText;  // checked when valueName is not empty
  } cases[] = {
      {"software\\SAMPLES\\alltypes", true, true, "Software\\Samples\\AllTypes",
       "Text", u"C:\\Games\\Save Data\\"},
      {"Software\\Samples\\Nested", true, false, "Software\\Samples\\Nested",
       "", u""},
      {"SOFTWARE\\samples", true, false, "Software\\Samples", "", u""},
      {"Software", true, false, "Software", "", u""},
      {"Software\\Samples\\Nested\\Deeper", true, true,
       "Software\\Samples\\Nested\\Deeper", "leaf", u"x"},
      {"Software\\Samples\\weird [name] \"Q\"", true, true,
       "Software\\Samples\\Weird [Name] \"q\"", "V", u"y"},
      // A key name made of surrogate pairs in the file.
      {"Control Panel\\International\\🌎🌏🌍", true, true,
       "Control Panel\\International\\🌎🌏🌍", "Currencies", u"JPY"},
      {"Software\\Samples\\Missing", false, false, "", "", u""},
      {"Software\\Sample", false, false, "", "", u""},
      {"Software\\Samples\\AllTypesX", false, false, "", "", u""},
      {"Software\\Samples\\AllTypes\\Deeper", false, false, "", "", u""},
      {"Software\\Samples\\Nested\\Deeper\\Leaf", false, false, "", "", u""},
      {"Software\\Samples\\Weird", false, false, "", "", u""},
      {"", false, false, "", "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto key = FindKey(Sample(), c.query);
    ASSERT_EQ(key.has_value(), c.exists);
    if (!key) continue;
    EXPECT_EQ(key->hasSection, c.hasSection);
    EXPECT_EQ(key->path, c.path);
    // Values can come only from a section of the key's own; those of a subkey must not turn up in
    // its parent.
    if (!c.hasSection) {
      EXPECT_TRUE(key->values.empty());
    }
    if (c.valueName.empty()) continue;
    const WineValue* value = FindValue(*key, c.valueName);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, kSz);
    EXPECT_EQ(value->data, Utf16z(c.valueText));
  }
}

// One value line (with its continuation lines) and what it must decode to.
struct DataCase {
  // May contain line ends, when the data is continued after a backslash.
  std::string line;
  // The decoded name: escapes are resolved in names as in data, and @ gives the empty name.
  std::string name;
  std::uint32_t type;
  Bytes data;
};

// The octal line shows how far each escape reaches: \0 is NUL, \101 is 65 or 'A', \1012 is 'A'
// followed by a plain '2', \8 is just '8', and \777 is 511 or U+01FF, six characters in all. The
// number in brackets after str or hex is hexadecimal, so str(4000) is type 0x4000. The type does
// not constrain the data: hex(B) with three bytes is still a kQword of three bytes.
std::vector<DataCase> DataCases() {
  return {
      {R"("v"="a\\b\"c")", "v", kSz, Utf16z(u"a\\b\"c")},
      {R"("v"="\a\b\e\f\n\r\t\v")", "v", kSz, Utf16z(u"\a\b\x1b\f\n\r\t\v")},
      // Octal takes at most three digits; \8 is no octal escape.
      {R"("v"="\0\101\1012\8\777")", "v", kSz,
       Utf16z(std::u16string(u"\0AA28\x1ff", 6))},
      // \x takes one to four hex digits; a bare \x is 'x'.
      {R"("v"="\x41\x4142\x41g\x0041\xz")", "v", kSz, Utf16z(u"A\u4142AgAxz")},
      {R"("v"="\xd83d\xde00")", "v", kSz, Utf16z(u"😀")},
      // Lone surrogates are stored as they are, as Windows would.
      {R"("v"="\xdc00\xd800")", "v", kSz,
       Utf16z(std::u16string{char16_t{0xDC00}, char16_t{0xD800}})},
      {R"("v"="\q\[\]\"\\")", "v", kSz, Utf16z(u"q[]\"\\")},
      {R"("v"="trail\x")", "v", kSz, Utf16z(u"trailx")},
      {"\"v\"=\"ü€😀\"", "v", kSz, Utf16z(u"ü€😀")},
      // Invalid UTF-8 reads as U+FFFD per maximal invalid subpart (an
      // encoded surrogate or overlong form is three) and never swallows the
      // closing quote.
      {"\"v\"=\"a\xC3(\xED\xA0\x80|\xE0\x80\xAF|\xF0\x9F\x98\"", "v", kSz,
       Utf16z(u"a\uFFFD(\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD")},
      {R"("v"=str(2):"%X%")", "v", kExpandSz, Utf16z(u"%X%")},
      {R"("v"=str(7):"a\0b\0")", "v", kMultiSz,
       Utf16z(std::u16string(u"a\0b\0", 4))},
      {R"("v"=str:"x")", "v", kSz, Utf16z(u"x")},
      {R"("v"=str(4000):"x")", "v", 0x4000, Utf16z(u"x")},
      {R"("v"=dword:0)", "v", kDword, Dword(0)},
      {R"("v"=dword:FFFFFFFF)", "v", kDword, Dword(0xFFFFFFFFu)},
      {"\"v\"=dword:000000a1  ", "v", kDword, Dword(0xA1)},
      {R"("v"=hex:)", "v", kBinary, {}},
      {R"("v"=hex(0):)", "v", 0, {}},
      {R"("v"=hex(B):01, 2 ,ff)", "v", kQword, {0x01, 0x02, 0xff}},
      {"\"v\"=hex(7):41,00,\\\n  42,00,\\\n\t00,00",
       "v",
       kMultiSz,
       {0x41, 0, 0x42, 0, 0, 0}},
      {"\"v\"=hex:\\\n  01", "v", kBinary, {0x01}},
      {R"("v" = "spaced")", "v", kSz, Utf16z(u"spaced")},
      {R"(@="dflt")", "", kSz, Utf16z(u"dflt")},
      {R"("n\"a\x00e9\\m\x3a9"="x")", "n\"aé\\mΩ", kSz, Utf16z(u"x")},
  };
}

TEST(WineRegistryReaderTest, DecodesEscapesAndDataForms) {
  for (const DataCase& c : DataCases()) {
    SCOPED_TRACE(c.line);
    // The case line stands between a section header and an intact value, so the expected list has
    // exactly two entries. A line that was dropped, or split in two, changes that count.
    const std::string text = Reg("[Key] 1\n" + c.line + "\n\"after\"=\"ok\"\n");
    const auto key = FindKey(text, "Key");
    ASSERT_TRUE(key.has_value());
    // The value that follows shows continuation lines were not overrun.
    ExpectValues(*key,
                 {{c.name, c.type, c.data}, {"after", kSz, Utf16z(u"ok")}});
  }
}

// A broken line costs only itself: the values around it must still be read, which is why many
// cases put an intact "ok" value after the damage. In the case with a second section, "a" is first
// "1" and then dword:2. The later line replaces type and data but keeps the earlier place, so "a"
// still comes before "b", and nothing from the section [k] is added.
TEST(WineRegistryReaderTest, MalformedInputIsPassedOver) {
  const auto ok = [](const char* name) {
    return ExpectedValue{name, kSz, Utf16z(u"ok")};
  };
  const struct {
    const char* label;
    // Holds the full length, NUL bytes included. Cases with a NUL inside need the s suffix on
    // their literal, since a plain literal would end at the first NUL when converted.
    std::string text;
    std::string_view query;
    // When false, the list of values is not looked at. When true with an empty list, the key must
    // be found without any values.
    bool exists;
    std::vector<ExpectedValue> values;
  } cases[] = {
      {"empty file", "", "K", false, {}},
      {"no header line", "[K]\n\"v\"=\"ok\"\n", "K", false, {}},
      {"header not first", "\n" + Reg("[K]\n"), "K", false, {}},
      {"other version", "WINE REGISTRY Version 1\n[K]\n", "K", false, {}},
      {"empty path", Reg("[K]\n"), "", false, {}},
      {"only separators", Reg("[K]\n"), "\\\\", false, {}},
      {"CRLF",
       "WINE REGISTRY Version 2\r\n[K] 1\r\n\"v\"=\"ok\"\r\n"
       "\"h\"=hex:01,\\\r\n  02\r\n\"d\"=dword:00000010\r\n",
       "K",
       true,
       {ok("v"), {"h", kBinary, {1, 2}}, {"d", kDword, Dword(16)}}},
      {"no final line end", Reg("[K]\n\"v\"=\"ok\""), "K", true, {ok("v")}},
      {"unterminated strings",
       Reg("[K]\n\"a\"=\"abc\n\"b\"=\"abc\\\n\"c\"=\"ab\\x\n\"d\n\"e\"\n"
           "\"f\"=\n\"g\"=\"ok\"\n\"h\"=\"x\\"),
       "K",
       true,
       {ok("g")}},
      {"bad hex",
       Reg("[K]\n\"a\"=hex:0g\n\"b\"=hex:zz\n\"c\"=hex:123\n\"d\"=hex:01;02\n"
           "\"e\"=hex(zz):00\n\"f\"=hex(1:00\n\"g\"=hex:01,\\ 02\n"
           "\"h\"=hex:01,\\\n  zz\n\"i\"=\"ok\"\n\"j\"=hex:01,\\\n"),
       "K",
       true,
       {ok("i")}},
      {"bad dword and types",
       Reg("[K]\n\"a\"=dword:123456789\n\"b\"=dword:\n\"c\"=dword:xyz\n"
           "\"d\"=dword:12 34\n\"e\"=str(2)\"x\"\n\"f\"=str(123456789):\"x\"\n"
           "\"g\"=unknown\n\"h\"=\n\"i\"=dword:1\n"),
       "K",
       true,
       {{"i", kDword, Dword(1)}}},
      // The header is passed over and its values belong to no key.
      {"header without ]",
       Reg("[K]\n\"a\"=\"ok\"\n[K\n\"b\"=\"ok\"\n"),
       "K",
       true,
       {ok("a")}},
      {"escaped ] only", Reg("[K\\]\n\"a\"=\"ok\"\n"), "K", false, {}},
      {"NUL inside header", Reg("[K\0]\n\"a\"=\"ok\"\n"s), "K", false, {}},
      {"continuation runs into a header",
       Reg("[A]\n\"h\"=hex:01,\\\n[K]\n\"v\"=\"ok\"\n"),
       "K",
       true,
       {ok("v")}},
      {"continuation runs into a value",
       Reg("[K]\n\"h\"=hex:01,\\\n\"v\"=\"ok\"\n"),
       "K",
       true,
       {ok("v")}},
      {"a second section of the key is not read",
       Reg("[K]\n\"a\"=\"1\"\n\"b\"=\"ok\"\n\"a\"=dword:2\n[Other]\n"
           "\"a\"=\"9\"\n[k] 5\n\"A\"=dword:3\n\"c\"=\"ok\"\n"),
       "K",
       true,
       {{"a", kDword, Dword(2)}, ok("b")}},
      {"key options and link",
       Reg("[K] 1\n#time=1d\n#class=\"x\"\n#link\n"
           "\"SymbolicLinkValue\"=hex(6):41,00\n"),
       "K",
       true,
       {{"SymbolicLinkValue", 6, {0x41, 0}}}},
      {"value before any section", Reg("\"v\"=\"ok\"\n[K]\n"), "K", true, {}},
      {"leading whitespace",
       Reg("  [K]\n\t\"v\"=\"ok\"\n"),
       "K",
       true,
       {ok("v")}},
      {"stray lines",
       Reg(";; c\n#arch=win64\n[K]\n junk\n=\n\\\n]\n  00,01\n\"v\"=\"ok\"\n"),
       "K",
       true,
       {ok("v")}},
      {"binary garbage",
       Reg("\xff\xfe\x00[\x01\n[\x80\x80\n\x00\"v\"=\"x\"\n"
           "[K]\n\"v\"=\"ok\"\n\"w\"=\"a\x00\"\n\x01\x02\x03\n"
           "[\xff\xfe]\n\"z\"=\"x\"\n"s),
       "K",
       true,
       {ok("v")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto key = FindKey(c.text, c.query);
    ASSERT_EQ(key.has_value(), c.exists);
    if (key) ExpectValues(*key, c.values);
  }
}

TEST(WineRegistryReaderTest, CaseInsensitiveNames) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"Software", "sOFTWARE", true},
      {"ÉtéÀÞ", "éTÉàþ", true},
      {"ŸŁŽĲ", "ÿłžĳ", true},
      {"ΣΑΣ", "σας", true},  // final sigma too
      {"ΆΏ", "άώ", true},
      {"ЖЁҐӀ", "жёґӏ", true},
      {"ẠỲ", "ạỳ", true},
      {"ＡＺ", "ａｚ", true},
      {"ß", "ss", false},
      {"ı", "I", false},
      {"İ", "i", false},
      {"×", "÷", false},
      {"ab", "abc", false},
      {"", "", true},
      {"ゲーム", "ゲーム", true},
      {"\xff", "\xfe", true},  // both invalid: U+FFFD
  };
  // Both directions are tried, because folding only one side would pass in one order and fail in
  // the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(NamesEqual(c.a, c.b), c.equal);
    EXPECT_EQ(NamesEqual(c.b, c.a), c.equal);
  }

  // Key lookup folds the same way.
  const std::string text =
      Reg("[Software\\\\\\x00c9t\\x00e9\\\\\\x0414\\x0430]\n\"v\"=\"ok\"\n");
  // The header spells its names with escapes: \x00c9 is É, \x00e9 is é, \x0414 is Д and \x0430 is
  // а. The query has the opposite case throughout, so the match needs decoding first and folding
  // after. The returned path keeps the case of the file.
  const auto key = FindKey(text, "software\\éTÉ\\дА");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->path, "Software\\Été\\Да");
}

// Cuts a text at every byte: each prefix sits in a buffer of exactly its size
// so that a read past the end trips the address sanitizer.
template <typename Check>
void ForEachPrefix(std::string_view text, std::size_t from, std::size_t to,
                   const Check& check) {
  // Both ends are included, and a range beyond the text stops at its full length. The buffer is
  // freed after each round, so check must not keep the view.
  for (std::size_t size = from; size <= to && size <= text.size(); ++size) {
    const auto buffer = std::make_unique<char[]>(size);
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (size > 0) std::memcpy(buffer.get(), text.data(), size);
    check(std::string_view(buffer.get(), size));
  }
}

TEST(WineRegistryReaderTest, TruncatedTextStaysInBounds) {
  // The sample's surrogate-pair key and its sections from AllTypes on.
  const std::string& sample = Sample();
  // The search text ends in a backslash and x, so it finds the first key below International whose
  // name starts with an escape.
  const std::size_t emoji =
      sample.find("[Control Panel\\\\International\\\\\\x");
  const std::size_t emojiEnd = sample.find("\n\n", emoji);
  const std::size_t from = sample.find("[Software\\\\Samples\\\\AllTypes]");
  const std::size_t to = sample.find("[Software\\\\Wine\\\\AppDefaults]");
  // This covers the start of the section too: if that was not found, the search for its end began
  // at npos and found nothing either.
  ASSERT_NE(emojiEnd, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // The + 2 takes in the line end and the blank line, so that the next section starts on a line of
  // its own. Only these excerpts are used because each prefix is parsed three times, and the work
  // grows with the square of the length.
  const std::string text = Reg(sample.substr(emoji, emojiEnd + 2 - emoji) +
                               sample.substr(from, to - from));
  const auto full = FindKey(text, "Software\\Samples\\AllTypes");
  ASSERT_TRUE(full.has_value());
  const std::string header = "[Software\\\\Samples\\\\AllTypes]";
  // The position just after the closing bracket. The key has to be found from exactly this length
  // on, even with the time stamp and line end still missing; one byte less leaves an open header,
  // which names no key.
  const std::size_t headerEnd = text.find(header) + header.size();

  // A value cut short may be dropped or lose trailing digits, but never
  // changes type, and a text value is either whole or absent.
  ForEachPrefix(text, 0, text.size(), [&](std::string_view prefix) {
    // The results of these two lookups are not used. They only make the reader walk the same cut
    // text while looking for a name with surrogate pairs and for a key known through its subkey.
    FindKey(prefix, "Control Panel\\International\\🌎🌏🌍");
    FindKey(prefix, "Software\\Samples\\Nested");
    const auto key = FindKey(prefix, "Software\\Samples\\AllTypes");
    ASSERT_EQ(key.has_value(), prefix.size() >= headerEnd);
    if (!key) return;
    for (const WineValue& value : key->values) {
      const WineValue* whole = FindValue(*full, value.name);
      // A name cut in the middle must give no value at all, so whatever name is read also exists
      // in the full text.
      ASSERT_NE(whole, nullptr) << value.name;
      EXPECT_EQ(value.type, whole->type) << value.name;
      // Only text has a closing quote to show that it is complete. A number cut from
      // dword:12345678 to dword:123 is well formed and reads as 0x123, so for other types the data
      // is not compared.
      if (value.type == kSz || value.type == kExpandSz ||
          value.type == kMultiSz) {
        EXPECT_EQ(value.data, whole->data) << value.name;
      }
    }
  });

  std::string escapes = Reg("[K\\\\\\xd83d\\xde00\\x00e9] 1\n");
  // The lines all land in one key and most share the name "v", so each replaces the one before it.
  // What matters here is that a cut falls at each byte of each form, not which value remains.
  for (const DataCase& c : DataCases()) escapes += c.line + "\n";
  // Cuts inside escapes and multi-byte characters.
  ForEachPrefix(escapes, 0, escapes.size(), [](std::string_view prefix) {
    if (const auto key = FindKey(prefix, "K\\😀É")) FindValue(*key, "v");
  });
  // Shows that the uncut text really has the key and a value. If the header did not match, the
  // loop above would still pass but would look up no values.
  const auto key = FindKey(escapes, "K\\😀É");
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(FindValue(*key, "v"), nullptr);
}

TEST(WineRegistryReaderTest, LargeFileInOnePass) {
  // Many sections below the key and many rewritten values in it: work that
  // grows faster than the text would show here.
  constexpr int kCount = 50000;
  // The text holds 50000 sections below the key, then the key's own section with 100000 value
  // lines. A search through all earlier values for each line would take billions of steps. No time
  // is measured, so such a slowdown shows only as a very long run.
  std::string text = Reg("");
  for (int i = 0; i < kCount; ++i) {
    text += "[Big\\\\Sub" + std::to_string(i) + "] 1\n\"x\"=dword:1\n";
  }
  // Comes after the subkeys on purpose: the key is already known through them when its own section
  // turns up, and must then gain hasSection and values.
  text += "[Big]\n";
  for (int pass = 1; pass <= 2; ++pass) {
    for (int i = 0; i < kCount; ++i) {
      text +=
          "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(pass) + "\n";
    }
  }
  const auto key = FindKey(text, "big");
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->hasSection);
  // The second pass rewrites the values of the first, so 50000 remain, not 100000. They keep the
  // order of their first appearance, with the data of the last.
  ASSERT_EQ(key->values.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(key->values[123].name, "v123");
  EXPECT_EQ(key->values[123].data, Dword(2));
  EXPECT_EQ(key->values.back().name, "v" + std::to_string(kCount - 1));
}

}  // namespace
}  // namespace winereg

namespace winereg {
namespace {

// Headers in plain ASCII are ruled out without decoding them; the shortcut
// must decide exactly as the full decoding does.
TEST(WineRegistryReaderTest, HeadersNearTheKeyAreToldApart) {
  // The path asked for is the same throughout, and only the header varies. exists without
  // hasSection means the header names a key below it. A name that is merely longer, such as
  // VELKOX, or shorter, such as VELK, must not count. Among the escapes, \x004f is O, \x0045 is E
  // and \x0053 is S, so those headers spell the very same path. The last case has two separators
  // in a row, and the empty name between them is ignored.
  struct Case {
    const char* header;
    bool exists;
    bool hasSection;
  };
  const Case cases[] = {
      {"[Software\\\\QUORINDALE\\\\VELKO] 1", true, true},
      {"[software\\\\quorindale\\\\velko]", true, true},
      {"[Software\\\\QUORINDALE\\\\VELKO\\\\Sub] 1", true, false},
      {"[Software\\\\QUORINDALE\\\\VELKOX] 1", false, false},
      {"[Software\\\\QUORINDALE\\\\VELK] 1", false, false},
      {"[Software\\\\QUORINDALE] 1", false, false},
      {"[Software\\\\QUORINDALEX\\\\VELKO] 1", false, false},
      {"[Softwar] 1", false, false},
      // Escapes and characters beyond ASCII take the full road.
      {"[Software\\\\QUORINDALE\\\\VELK\\x004f] 1", true, true},
      {"[Software\\\\QUORINDAL\\x0045\\\\VELKO] 1", true, true},
      {"[\\x0053oftware\\\\QUORINDALE\\\\VELKO\\\\\\x30bb] 1", true, false},
      {"[Software\\\\QUORINDALE\\\\VELKO\\x30bb] 1", false, false},
      {"[Software\\\\\\\\QUORINDALE\\\\VELKO] 1", true, true},
  };
  for (const auto& c : cases) {
    const std::string text =
        "WINE REGISTRY Version 2\n\n"s + c.header + "\n\"V\"=\"x\"\n";
    const auto key = FindKey(text, "Software\\QUORINDALE\\VELKO");
    EXPECT_EQ(key.has_value(), c.exists) << c.header;
    if (key) {
      EXPECT_EQ(key->hasSection, c.hasSection) << c.header;
      // With a header below the key, "V" belongs to that subkey and must not be found in the key
      // asked for.
      EXPECT_EQ(FindValue(*key, "V") != nullptr, c.hasSection) << c.header;
    }
  }
}

}  // namespace
}  // namespace winereg

namespace winereg {
namespace {

// Fed section by section, the finder answers what FindKey answers for the
// whole text.
TEST(WineRegistryReaderTest, PiecesFedAtSectionStartsGiveTheWholeAnswer) {
  const std::string& text = Sample();
  std::vector<std::size_t> cuts;  // just after each "\n" that opens a section
  for (std::size_t at = text.find("\n["); at != std::string::npos;
       at = text.find("\n[", at + 1)) {
    // Cutting after the line end leaves it with the earlier piece, so each later piece begins with
    // the bracket of a header and no line is split.
    cuts.push_back(at + 1);
  }
  // Ensures that the steps below really produce several pieces, and that cuts[0] exists for the
  // check at the end.
  ASSERT_GT(cuts.size(), 10u);
  const char* const paths[] = {"Software\\Samples\\AllTypes",
                               "software\\samples\\nested",
                               "Software\\Samples\\Weird [Name] \"q\"",
                               "Control Panel\\Colors", "Software\\Missing"};
  // A step of 1 feeds each section alone. A step of 3 cuts before the third, sixth and ninth
  // section and so on. A step of cuts.size() makes a single cut, before the last section.
  for (const std::size_t step : {std::size_t{1}, std::size_t{3}, cuts.size()}) {
    for (const char* path : paths) {
      // A new finder for each run, since it gathers its answer over the calls of Feed and would
      // otherwise carry over what an earlier run found.
      KeyFinder finder(path);
      std::size_t begin = 0;
      for (std::size_t i = step - 1; i < cuts.size(); i += step) {
        finder.Feed(std::string_view(text).substr(begin, cuts[i] - begin));
        begin = cuts[i];
      }
      // The rest after the last cut is still to be fed. The loop stops at a cut and never reaches
      // the end of the text, so without this call the last section would be missing.
      finder.Feed(std::string_view(text).substr(begin));
      const auto whole = FindKey(text, path);
      const auto pieces = finder.Result();
      ASSERT_EQ(pieces.has_value(), whole.has_value()) << path << " " << step;
      if (!whole) continue;
      EXPECT_EQ(pieces->path, whole->path);
      EXPECT_EQ(pieces->hasSection, whole->hasSection);
      ASSERT_EQ(pieces->values.size(), whole->values.size()) << path;
      for (std::size_t v = 0; v < whole->values.size(); ++v) {
        EXPECT_EQ(pieces->values[v].name, whole->values[v].name);
        EXPECT_EQ(pieces->values[v].data, whole->values[v].data);
      }
    }
  }
  // Without the header line in the first piece it is no registry file.
  KeyFinder headless("Software\\Samples\\AllTypes");
  // Starts at the first section, so the text is otherwise intact and contains the key; only the
  // missing version line can make the result empty.
  headless.Feed(std::string_view(text).substr(cuts[0]));
  EXPECT_FALSE(headless.Result().has_value());
}

}  // namespace
}  // namespace winereg
