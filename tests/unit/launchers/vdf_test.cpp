// Steam's libraryfolders.vdf as Steam writes it, and text that is not well
// formed.
#include "launchers/vdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchers {
namespace {

using Folders = std::vector<std::string>;

// A text given out a byte or two at a time, as a file may be read, so that
// every token, escape, comment mark and byte-order mark is cut somewhere.
class Trickle final : public TextSource {
 public:
  // The text is viewed, not copied, so the string behind it must outlive the reader. Reading uses
  // the text up, so each test makes a new one for each parse.
  explicit Trickle(std::string_view text) : text_(text) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    // The smallest of three bounds: the caller's buffer, the current piece and what is left. Once
    // the text is used up the count is 0, which tells the caller it has ended.
    const std::size_t count = std::min({size, piece_, text_.size()});
    text_.copy(buffer, count);
    text_.remove_prefix(count);
    piece_ = 3 - piece_;  // 1, 2, 1, 2, ...
    return count;
  }

 private:
  std::string_view text_;
  // Stays 1 or 2, since 3 - 1 = 2 and 3 - 2 = 1. Starting at 1 splits a leading byte-order mark
  // after its first byte: EF, then BB BF.
  std::size_t piece_ = 1;
};

TEST(SteamLibraryFolders, ReadsEachNumberedEntryInOrder) {
  struct Case {
    const char* label;
    std::string vdf;
    Folders expected;
  };
  // Keys match in any case, and only numbered entries directly under the libraryfolders root
  // count. So the "1" that is the value of TimeNextStatsReport lists nothing, and neither does the
  // path inside contentstatsid. The order is that of the text.
  const Case cases[] = {
      {"current form, with apps and comments",
       "\"libraryfolders\"\n{\n"
       "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/me/.local/share/Steam\"\n"
       "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n"
       "\t\t\t\"228980\"\t\t\"0\"\n\t\t}\n\t}\n"
       "// a comment { \" }\n"
       "\t\"1\"\n\t{\n\t\t\"label\"\t\t\"Games\"\n"
       "\t\t\"path\"\t\t\"/mnt/Games/SteamLibrary\"\n\t}\n}\n",
       {"/home/me/.local/share/Steam", "/mnt/Games/SteamLibrary"}},
      {"older form: numbered texts beside other settings",
       "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n"
       "\t\"ContentStatsID\"\t\t\"-1\"\n\t\"1\"\t\t\"/mnt/old\"\n}\n",
       {"/mnt/old"}},
      {"escapes in quoted texts, bare tokens, CRLF",
       "libraryfolders {\r\n 0 { path \"/mnt/a \\\"b\\\" \\\\c\" }\r\n"
       " \"1\" { \"PATH\" /mnt/bare }\r\n}\r\n",
       {"/mnt/a \"b\" \\c", "/mnt/bare"}},
      {"entries without a path and other roots",
       "\"other\" { \"0\" { \"path\" \"/x\" } }\n"
       "\"libraryfolders\" { \"0\" { \"label\" \"\" } \"contentstatsid\" "
       "{ \"path\" \"/y\" } \"2\" { \"path\" \"/z\" } }",
       {"/z"}},
      {"saved with a UTF-8 byte-order mark",
       "\xEF\xBB\xBF\"libraryfolders\"\n{\n\t\"0\"\n\t{\n"
       "\t\t\"path\"\t\t\"/home/me/.local/share/Steam\"\n\t}\n}\n",
       {"/home/me/.local/share/Steam"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SteamLibraryFolders(c.vdf), c.expected) << c.label;
    // The same text in pieces must give the same list as it does whole, so a token cut between two
    // reads has to be joined again.
    Trickle pieces(c.vdf);
    EXPECT_EQ(SteamLibraryFolders(pieces), c.expected) << c.label;
  }
}

// All or nothing: in the first case entry 0 is complete with its path /x, yet the missing last
// brace leaves the list empty instead of partly filled.
TEST(SteamLibraryFolders, TextThatIsNotWellFormedListsNothing) {
  const char* cases[] = {
      "\"libraryfolders\" { \"0\" { \"path\" \"/x\" }",      // unclosed brace
      "\"libraryfolders\" { \"0\" { \"path\" \"/x } }",      // unclosed quote
      "\"libraryfolders\" { \"0\" { \"path\" \"/x\" } } }",  // stray brace
      "\"libraryfolders\" { \"0\" { \"path\" } }",  // key without value
      "{ \"0\" \"/x\" }",                           // list without key
      "\"libraryfolders\" { \"0\" { \"path\" \"/x\\\" } }",  // escaped end
                                                             // quote
      "",
  };
  for (const char* vdf : cases) {
    EXPECT_EQ(SteamLibraryFolders(vdf), Folders{}) << vdf;
    Trickle pieces(vdf);
    EXPECT_EQ(SteamLibraryFolders(pieces), Folders{}) << vdf;
  }
}

TEST(SteamAppName, ReadsTheNameOfAnAppManifest) {
  struct Case {
    const char* label;
    std::string acf;
    std::optional<std::string> expected;
  };
  // Only a name directly under AppState counts, so the one inside UserConfig does not replace it.
  // An empty name or a list gives nullopt, just as a missing name does.
  const Case cases[] = {
      {"as Steam writes it",
       "\"AppState\"\n{\n\t\"appid\"\t\t\"2357570\"\n"
       "\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"Velko \\\"Deluxe\\\"\"\n"
       "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Velko\"\n"
       "\t\"UserConfig\"\n\t{\n\t\t\"name\"\t\t\"not this\"\n\t}\n}\n",
       "Velko \"Deluxe\""},
      {"a byte-order mark, keys in other cases",
       "\xEF\xBB\xBF\"appstate\" { \"NAME\" \"ヴェルコ\" }", "ヴェルコ"},
      {"no name", "\"AppState\" { \"appid\" \"1\" }", std::nullopt},
      {"an empty name", "\"AppState\" { \"name\" \"\" }", std::nullopt},
      {"the name as a list", "\"AppState\" { \"name\" { } }", std::nullopt},
      {"not well formed", "\"AppState\" { \"name\" \"Velko\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SteamAppName(c.acf), c.expected) << c.label;
    Trickle pieces(c.acf);
    EXPECT_EQ(SteamAppName(pieces), c.expected) << c.label;
  }
}

TEST(SteamLibraryFolders, ReadsFilesMadeToCostMoreThanTheyHold) {
  // Megabytes of pairs that are no library, then one that is.
  std::string flood = "\"libraryfolders\" {\n";
  // The root's brace stays open here, so that each use below can add its own last entry and the
  // closing braces.
  for (int i = 0; flood.size() < (std::size_t{2} << 20); ++i) {
    flood += "\t\"k" + std::to_string(i) + "\"\t\t\"v\"\n";
  }
  EXPECT_EQ(SteamLibraryFolders(flood + "\"0\" { \"path\" \"/p\" } }"),
            Folders{"/p"});
  // The opening line is 19 bytes long, so substr(20) drops it and the first tab. The text goes on
  // at "k0", and the pairs become AppState's own, with the name after them all.
  EXPECT_EQ(SteamAppName("\"AppState\" {" + flood.substr(20) +
                         "\"name\" \"Velko\" }"),
            "Velko");
  // A thousand libraries are read; a file of nothing but them is passed
  // over.
  std::string libraries = "\"libraryfolders\" {\n";
  // Keys 0 to 1023 in the older form, each number with its path as plain text. The list is again
  // left open for the two endings below.
  for (int i = 0; i < 1024; ++i) {
    libraries +=
        "\t\"" + std::to_string(i) + "\" \"/l" + std::to_string(i) + "\"\n";
  }
  EXPECT_EQ(SteamLibraryFolders(libraries + "}").size(), 1024u);
  // Entry 1024 is the 1025th library and one too many. The result is then empty, not cut down to
  // the first 1024.
  EXPECT_EQ(SteamLibraryFolders(libraries + "\"1024\" { path /l }\n}"),
            Folders{});
}

TEST(ParseVdf, NestingIsBoundedWithoutACrash) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "k {";
  EXPECT_FALSE(ParseVdf(deep).has_value());
  // Two lists are open here and 30 more follow, so the text is 32 levels deep and still read. The
  // path comes before the nesting and must survive it.
  std::string fine = "libraryfolders { 0 { path /ok ";
  for (int i = 0; i < 30; ++i) fine += "k { ";
  for (int i = 0; i < 30; ++i) fine += "} ";
  fine += "} }";
  EXPECT_EQ(SteamLibraryFolders(fine), Folders{"/ok"});
}

}  // namespace
}  // namespace launchers
