// Text shown in a terminal: what would hide or move it is escaped, the rest
// stays readable.
#include "host/posix/display_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkox_test {
namespace {

TEST(DisplayText, EscapesWhatHidesOrMovesTextAndKeepsItReadable) {
  using host::posix::DisplayText;
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"C:\\users\\me\\ゲーム", "C:\\users\\me\\ゲーム"},
      {"a\x1b]0;title\x07"
       "b",
       "a\\x1b]0;title\\x07b"},
      {"line\nfake", "line\\x0afake"},
      {"tab\tdel\x7f", "tab\\x09del\\x7f"},
      {"c1\xc2\x9b", "c1\\xc2\\x9b"},  // U+009B, a CSI
      {"rtl\xe2\x80\xae"
       "abc",
       "rtl\\xe2\\x80\\xae"
       "abc"},  // U+202E
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"over\xc0\xaf", "over\\xc0\\xaf"},  // an overlong '/'
      {"cut\xe3\x81", "cut\\xe3\\x81"},
      // Read back unambiguously: a backslash doubled before x or '\'.
      {"C:\\xbox", "C:\\\\xbox"},
      {"\\\\server", "\\\\\\server"},
      {"end\\", "end\\"},
      {"\\\x1b", "\\\\\\x1b"},
      // Every format character (Cf), not only the bidirectional ones: the
      // soft hyphen, an Arabic number sign, the Mongolian vowel separator,
      // a Kaithi number sign, tags.
      {"soft\u00adhyphen", "soft\\xc2\\xadhyphen"},
      {"\u0600x", "\\xd8\\x80x"},
      {"\u180e", "\\xe1\\xa0\\x8e"},
      {"\U000110BD", "\\xf0\\x91\\x82\\xbd"},
      {"tag\U000E0041\U000E007F",
       "tag\\xf3\\xa0\\x81\\x81\\xf3\\xa0\\x81\\xbf"},
      // The paragraph separator (Zp), the Hangul fillers, variation
      // selectors of both blocks.
      {"\u2029", "\\xe2\\x80\\xa9"},
      {"\u115f\u1160", "\\xe1\\x85\\x9f\\xe1\\x85\\xa0"},
      {"\u3164\uffa0", "\\xe3\\x85\\xa4\\xef\\xbe\\xa0"},
      {"\u2764\ufe0f", "\u2764\\xef\\xb8\\x8f"},
      {"\u845b\U000E0100", "\u845b\\xf3\\xa0\\x84\\x80"},
      // Their visible neighbours stay.
      {"\u3163\u3165\u00ac\u00ae\ufe10", "\u3163\u3165\u00ac\u00ae\ufe10"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayText(c.text), c.shown) << c.text;
  // Two names alike but for a byte that is no character stay apart.
  EXPECT_NE(DisplayText("pfx\xff"), DisplayText("pfx\xfe"));
  EXPECT_NE(DisplayText("a\\x1b"), DisplayText("a\x1b"));
}

TEST(DisplayName, CollapsesWhiteSpaceEscapesAndCutsToTheColumns) {
  using host::posix::DisplayName;
  struct Case {
    std::string name;
    std::size_t columns;
    std::string shown;
  };
  const Case cases[] = {
      {"Velko", 40, "Velko"},
      {"  Velko \t\n\r  Saga\u3000\u00a0\u2003II  ", 40, "Velko Saga II"},
      {" \t\u3000", 40, ""},
      // Separators of lines and paragraphs are escaped, not collapsed.
      {"a\u2028b", 40, "a\\xe2\\x80\\xa8b"},
      // Up to the columns whole, past them cut with room for the mark,
      // which may take two columns.
      {"0123456789", 10, "0123456789"},
      {"0123456789A", 10, "01234567\u2026"},
      // A wide character takes two columns.
      {"\u30b2\u30fc\u30e0\u30b2", 8, "\u30b2\u30fc\u30e0\u30b2"},
      {"\u30b2\u30fc\u30e0\u30b2\u30fc", 8, "\u30b2\u30fc\u30e0\u2026"},
      {"a\U0001F600\uff21", 5, "a\U0001F600\uff21"},
      {"ab\U0001F600\uff21", 5, "ab\u2026"},
      // An escape takes its four columns and is never split; nor is a
      // doubled backslash.
      {"abc\x1b"
       "defgh",
       10, "abc\\x1bd\u2026"},
      {"abcdefg\x1b", 10, "abcdefg\u2026"},
      {"\xff\xfe\xfd", 10, "\\xff\\xfe\u2026"},
      {"abcde\\xy", 9, "abcde\\\\xy"},
      {"abcdef\\xyz", 9, "abcdef\u2026"},
      // A name made to look like another entry's line: one space for each
      // run, and cut.
      {"Velko \u2014 Velko00.sav 2026-12-13 10:42 (\u6700\u65b0)" +
           std::string(40, ' ') + "/home/me/pfx" + std::string(200, ' '),
       40, "Velko \u2014 Velko00.sav 2026-12-13 10:42 (\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayName(c.name, c.columns), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace velkox_test
