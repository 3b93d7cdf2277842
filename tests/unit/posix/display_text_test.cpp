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
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayText(c.text), c.shown) << c.text;
  // Two names alike but for a byte that is no character stay apart.
  EXPECT_NE(DisplayText("pfx\xff"), DisplayText("pfx\xfe"));
  EXPECT_NE(DisplayText("a\\x1b"), DisplayText("a\x1b"));
}

}  // namespace
}  // namespace velkox_test
