// A registry text fed to the key finder in pieces of any size: the line a
// piece leaves unfinished is kept for the next, and the answer is FindKey's
// over the whole text; a value longer than the finder's limit is read as
// one that cannot be read.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/registry_data.hpp"
#include "winereg/reader.hpp"

namespace winereg {
namespace {

using velkox_test::Filler;
using velkox_test::Reg;

constexpr std::size_t kPiece = std::size_t{256} << 10;
constexpr const char* kKey = "Software\\QUORINDALE\\VELKO";
const std::string kGame =
    "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n#time=1dd8a7bf207cb8c\n"
    "\"SaveDir\"=\"C:\\\\Save\"\n\n";

// What the finder answers for `text` fed in pieces of `piece` bytes.
std::optional<WineKey> InPieces(std::string_view text, std::size_t piece,
                                std::size_t limit = kValueLimit,
                                std::string_view key = kKey) {
  KeyFinder finder(key, limit);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    finder.Feed(text.substr(at, piece));
  }
  return finder.Result();
}

TEST(KeyFinderTest, AnswersAsFindKeyOverTheWholeTextHoweverItIsCut) {
  struct Case {
    std::string label;
    std::string text;
  };
  const std::string big = Filler(3 * kPiece);
  std::vector<Case> cases = {
      {"key at the start", Reg(kGame + big)},
      {"key at the end, no final line end",
       Reg(big + kGame.substr(0, kGame.size() - 2))},
      {"no key", Reg(big)},
      {"key in other case, CRLF", Reg("[software\\\\quorindale\\\\velko] "
                                      "1\r\n\"savedir\"=\"C:\\\\A\"\r\n" +
                                      big)},
      {"header after blanks", Reg(big + " \t[Software\\\\QUORINDALE\\\\VELKO]\n"
                                        "\"SaveDir\"=\"C:\\\\B\"\n")},
      {"header written with escapes",
       Reg(big +
           "[Software\\\\QUORINDAL\\x0045\\\\VELKO]\n\"SaveDir\"=\"C\"\n")},
      {"doubled separators",
       Reg(big +
           "[Software\\\\\\\\QUORINDALE\\\\VELKO\\\\]\n\"SaveDir\"=\"D\"\n")},
      {"only a key below",
       Reg(big + "[Software\\\\QUORINDALE\\\\VELKO\\\\Sub]\n"
                 "\"SaveDir\"=\"below\"\n")},
      {"a longer name and a shorter one",
       Reg("[Software\\\\QUORINDALE\\\\VELKOX]\n\"SaveDir\"=\"x\"\n"
           "[Software\\\\QUORINDALE]\n\"SaveDir\"=\"y\"\n" +
           big)},
      {"a '[' inside a value line only",
       Reg(big + "[X]\n\"V\"=\"[Software\\\\QUORINDALE\\\\VELKO]\"\n")},
      {"a continued value whose next line starts with '['",
       Reg("[Software\\\\QUORINDALE\\\\VELKO]\n\"Note\"=hex:41,\\\n"
           "[Software\\\\QUORINDALE\\\\VELKO]\n\"SaveDir\"=\"C\"\n")},
      {"a backslash before a NUL and blanks continues the line",
       Reg(kGame.substr(0, kGame.size() - 1) + std::string("\"B\"=hex:41,\\") +
           '\0' + "x \t\n  42\n\"After\"=\"a\"\n")},
      {"not a registry file", "REGEDIT4\n" + kGame},
      {"empty", ""},
      {"the first line only", "WINE REGISTRY Version 2"},
      {"the first line cut before its end", "WINE REGISTRY Vers"},
  };
  // The key's header and values cut by a piece's end at several places.
  for (const std::size_t shift : {0u, 1u, 20u, 40u, 70u}) {
    const std::string head = Reg("");
    const std::string pad = Filler(kPiece - head.size() - shift);
    cases.push_back({"key across a piece's end, shift " + std::to_string(shift),
                     Reg(pad.substr(0, kPiece - head.size() - shift) + "\n" +
                         kGame + big)});
  }
  // What the first piece ends with decides whether the next begins a line.
  const auto atFirstCut = [&](const std::string& before,
                              const std::string& after) {
    std::string text = Reg(big);
    text.resize(kPiece - before.size() - 1);
    return text + "\n" + before + after;
  };
  cases.push_back({"blanks before the key's header end the first piece",
                   atFirstCut(" \t", kGame + "[Software\\\\Next]\n")});
  cases.push_back(
      {"the key's header text inside a value at the first cut",
       atFirstCut("\"Note\"=\"", "[Software\\\\QUORINDALE\\\\VELKO]\"\n" +
                                     kGame.substr(kGame.find('\n') + 1))});
  // A header line longer than a piece, of another key and of the key.
  cases.push_back({"a header longer than a piece",
                   Reg("[Software\\\\" + std::string(kPiece + 100, 'a') +
                       "]\n\"SaveDir\"=\"long\"\n" + kGame)});
  cases.push_back({"a section of the key longer than a piece",
                   Reg(kGame.substr(0, kGame.size() - 1) + "\"Big\"=\"" +
                       std::string(2 * kPiece, 'b') + "\"\n\n" + big)});
  // Hex values go on over lines: the scanner never gets one cut.
  std::string longHex = "\"Blob\"=hex:";
  while (longHex.size() < 3 * kPiece) longHex += "00,01,02,03,04,05,06,\\\n  ";
  longHex += "07\n";
  cases.push_back({"a hex value of the key over several pieces",
                   Reg(kGame.substr(0, kGame.size() - 1) + longHex +
                       "\"After\"=\"a\"\n\n" + big)});
  cases.push_back({"a hex value of another key over several pieces",
                   Reg("[Software\\\\Other]\n" + longHex + kGame)});
  for (const auto& c : cases) {
    const auto whole = FindKey(c.text, kKey);
    for (const std::size_t piece :
         {kPiece, std::size_t{4093}, std::size_t{7}, std::size_t{1}}) {
      // Byte by byte only over the short texts: the same cuts, slower.
      if (piece == 1 && c.text.size() > kPiece) continue;
      velkox_test::ExpectSameKey(
          InPieces(c.text, piece), whole,
          c.label + ", pieces of " + std::to_string(piece));
    }
  }
}

TEST(KeyFinderTest, AValueLongerThanTheLimitIsAValueThatCannotBeRead) {
  // A small limit shows the same cuts as the real one, on short texts.
  constexpr std::size_t kLimit = 200;
  const std::string huge(kLimit + 10, 'a');
  std::string hugeHex = "hex(1):";
  while (hugeHex.size() <= kLimit) hugeHex += "41,00,\\\n  ";
  hugeHex += "00,00\n";
  const std::string header = "[Software\\\\QUORINDALE\\\\VELKO] 1797109283";
  const std::string after = "\"After\"=\"b\"\n";
  // A value line of exactly the limit (without its line end) is read, one
  // byte more is not.
  const auto valueOf = [](std::size_t length) {
    const std::string start = "\"Edge\"=\"";
    return start + std::string(length - start.size() - 1, 'e') + "\"\n";
  };
  struct Case {
    std::string label;
    std::string text;
    std::vector<std::string> values;  // the names read, in order
  };
  const Case cases[] = {
      {"a text on one line",
       Reg(header + "\n\"SaveDir\"=\"" + huge + "\"\n" + after),
       {"After"}},
      {"a text over the limit, after the same value that fits",
       Reg(header + "\n\"SaveDir\"=\"C:\\\\A\"\n\"SaveDir\"=\"" + huge +
           "\"\n" + after),
       {"SaveDir", "After"}},
      {"a hex value over many lines",
       Reg(header + "\n\"SaveDir\"=" + hugeHex + after),
       {"After"}},
      {"a long line of another key before the key",
       Reg("[Software\\\\Other]\n\"V\"=\"" + huge + "\"\n" + kGame),
       {"SaveDir"}},
      {"a long header of the key, its name at the start",
       Reg(header + huge + "\n\"SaveDir\"=\"C\"\n" + after),
       {"SaveDir", "After"}},
      {"a long header of another key ends the key's section",
       Reg(kGame + "[Software\\\\" + huge + "]\n" + after),
       {"SaveDir"}},
      {"a value line as long as the limit",
       Reg(header + "\n" + valueOf(kLimit) + after),
       {"Edge", "After"}},
      {"a value line one byte longer than the limit",
       Reg(header + "\n" + valueOf(kLimit + 1) + after),
       {"After"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece :
         {c.text.size(), std::size_t{64}, std::size_t{13}, std::size_t{1}}) {
      const std::string label =
          c.label + ", pieces of " + std::to_string(piece);
      const auto found = InPieces(c.text, piece, kLimit);
      ASSERT_TRUE(found.has_value()) << label;
      std::vector<std::string> names;
      for (const auto& value : found->values) names.push_back(value.name);
      EXPECT_EQ(names, c.values) << label;
    }
  }
  // A first line that long is no registry header, whatever follows it.
  EXPECT_FALSE(InPieces(huge + "\n" + Reg(kGame), 64, kLimit).has_value());

  // The real limit, once: a value of a mebibyte and a byte is not read.
  const std::string tooLong =
      Reg(header + "\n\"SaveDir\"=\"" + std::string(kValueLimit, 'a') + "\"\n" +
          after);
  const auto found = InPieces(tooLong, kPiece);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->values.size(), 1u);
  EXPECT_EQ(found->values[0].name, "After");
  ASSERT_EQ(FindKey(tooLong, kKey)->values.size(), 2u)
      << "FindKey has no limit";
}

TEST(KeyFinderTest, IsDoneWhenTheKeysSectionEndsAndTakesNoMoreThen) {
  KeyFinder finder(kKey);
  finder.Feed(Reg(Filler(1000)) + kGame);
  EXPECT_FALSE(finder.Done()) << "the key's section may go on";
  // The next header ends it; what comes after changes nothing, not even a
  // second section of the key.
  finder.Feed("[Software\\\\Next]\n");
  EXPECT_TRUE(finder.Done());
  finder.Feed(kGame.substr(0, kGame.find('\n') + 1) + "\"Late\"=\"x\"\n");
  const auto found = finder.Result();
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->values.size(), 1u);
  EXPECT_EQ(found->values[0].name, "SaveDir");

  KeyFinder other(kKey);
  other.Feed("REGEDIT4\n");
  EXPECT_TRUE(other.Done()) << "no registry file";
  EXPECT_FALSE(other.Result().has_value());
}

}  // namespace
}  // namespace winereg
