// Conversion between UTF-8, UTF-16 and the system code page.
#include "host/posix/code_page.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace velkox_test {
namespace {

TEST(CodePageTest, ConvertsAndReplacesWhatCannotBeConverted) {
  using host::posix::ConvertText;
  EXPECT_EQ(ConvertText("セーブ", "UTF-8", "CP932"),
            "\x83\x5A\x81\x5B\x83\x75");
  EXPECT_EQ(ConvertText("\x83\x5A\x81\x5B\x83\x75", "CP932", "UTF-8"),
            "セーブ");
  // One '?' per character that has no place in the target, as Windows does.
  EXPECT_EQ(ConvertText("a€b", "UTF-8", "ISO-8859-1"), "a?b");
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
  const Case cases[] = {
      {u"a\u00FC\u20AC\U0001F30E\uFFFF", "aü€🌎\uFFFF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      // A lone surrogate is one '?' and never takes the character after it.
      {std::u16string{0xD83C, u'A', 0xDF0E, u'B', 0xD83C}, "?A?B?"},
  };
  for (const auto& c : cases) {
    std::string bytes;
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
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(host::posix::CodePageName(), "UTF-8");
  EXPECT_EQ(host::posix::Utf8ToCodePage("ゲーム"), "ゲーム");
}

}  // namespace
}  // namespace velkox_test
