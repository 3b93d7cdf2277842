// The places the prefix search looks (launchers::kPlaces) against every text
// that lists them for the player: `velkox --help` of the real program,
// README.md and both manual pages. A place one text names and another lacks
// fails here, and so does a place a text names that the search never looks.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launchers/prefixes.hpp"
#include "support/notice_texts.hpp"
#include "support/run_velkox.hpp"

namespace {

using launchers::Install;
using launchers::kPlaces;
using launchers::Launcher;
using launchers::LauncherName;
using launchers::Place;

std::string ReadSource(const std::string& relative) {
  std::ifstream file(std::string(VELKOX_SOURCE_DIR) + "/" + relative,
                     std::ios::binary);
  EXPECT_TRUE(file) << relative;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A manual page's source as man shows its words: the escapes that paths and
// keys use undone, the font changes dropped.
std::string RoffWords(std::string text) {
  for (const char* font : {"\\fI", "\\fB", "\\fR", "\\fP", "\\&"})
    ReplaceAll(text, font, "");
  ReplaceAll(text, "\\-", "-");
  ReplaceAll(text, "\\e", "\\");
  return text;
}

// --help in the language of `locale`.
std::string Help(const char* locale) {
  velkox_test::RunOptions options;
  options.arguments = {"--help"};
  options.environment = {{"LC_ALL", locale}};
  const auto run = velkox_test::RunVelkox(options);
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  return run.output;
}

struct Document {
  std::string name;
  std::string text;
  // --help is short: it names the native places, and on each launcher's
  // line the other packages by name ("Flatpak 版も").
  bool nativeOnly = false;
  // Quotes the program's lines as a Japanese locale shows them.
  bool japanese = false;
};

const std::vector<Document>& Documents() {
  static const std::vector<Document> documents = {
      {"velkox --help", Help("C.UTF-8"), true},
      {"velkox --help under ja_JP.UTF-8", Help("ja_JP.UTF-8"), true, true},
      {"README.md", ReadSource("README.md")},
      {"velkox.1.in", RoffWords(ReadSource("packaging/man/velkox.1.in"))},
      {"velkox.ja.1.in", RoffWords(ReadSource("packaging/man/velkox.ja.1.in")),
       false, true},
  };
  return documents;
}

bool IsPathCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' ||
         c == '-';
}

// Whether `text` names `path` whole (not as the start of a longer name).
bool NamesPath(const std::string& text, const std::string& path) {
  for (auto at = text.find(path); at != std::string::npos;
       at = text.find(path, at + 1)) {
    const auto end = at + path.size();
    if (end == text.size() || !IsPathCharacter(text[end])) return true;
  }
  return false;
}

std::vector<std::string> Words(std::string_view list) {
  std::vector<std::string> words;
  std::istringstream in{std::string(list)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(DocsAgree, EveryTextNamesEveryPlaceAndWhatIsReadThere) {
  for (const auto& document : Documents()) {
    for (const Place& place : kPlaces) {
      if (document.nativeOnly && place.install != Install::kNative) continue;
      EXPECT_TRUE(NamesPath(document.text, "~/" + std::string(place.path)))
          << document.name << " lacks ~/" << place.path << " ("
          << LauncherName(place.launcher) << ")";
      for (const auto& word : Words(place.reads)) {
        EXPECT_TRUE(NamesPath(document.text, word))
            << document.name << " lacks " << word << ", read in ~/"
            << place.path;
      }
    }
  }
}

// Home paths the texts give for something other than a launcher's place.
constexpr std::string_view kOtherHomePaths[] = {
    ".local",       // where the tarball's contents may be copied
    "games/velko",  // a prefix of the player's own, set in WINEPREFIX
};

TEST(DocsAgree, NoTextNamesAPlaceTheSearchNeverLooks) {
  const std::regex homePath(R"(~/[A-Za-z0-9._/*-]*)");
  for (const auto& document : Documents()) {
    for (std::sregex_iterator
             at(document.text.begin(), document.text.end(), homePath),
         end;
         at != end; ++at) {
      std::string path = at->str().substr(2);
      // A folder's entries (dir/*, dir/), or the end of a sentence.
      while (!path.empty() &&
             (path.back() == '*' || path.back() == '/' || path.back() == '.'))
        path.pop_back();
      bool known = false;
      for (const Place& place : kPlaces) {
        known = known || path == place.path ||
                path.starts_with(std::string(place.path) + "/");
      }
      for (const auto other : kOtherHomePaths) known = known || path == other;
      EXPECT_TRUE(known) << document.name << " names ~/" << path
                         << ", which is no place of the search";
    }
  }
}

// --help names a launcher's Flatpak or Snap places by the package's name on
// that launcher's lines, exactly where the search looks there.
void HelpNamesFlatpakAndSnap(const std::string& help) {
  // Each launcher's lines: from "  <name>" at a line's start to the next
  // line that starts at the margin or with another launcher.
  const auto linesOf = [&](Launcher launcher) {
    const std::string start = "\n  " + std::string(LauncherName(launcher));
    const auto from = help.find(start);
    if (from == std::string::npos) return std::string();
    auto to = from + start.size();
    while ((to = help.find('\n', to)) != std::string::npos &&
           help.compare(to + 1, 4, "    ") == 0) {
      ++to;
    }
    return help.substr(from, to - from);
  };
  for (const Launcher launcher :
       {Launcher::kSteam, Launcher::kLutris, Launcher::kBottles,
        Launcher::kHeroic, Launcher::kPlayOnLinux, Launcher::kCrossOver}) {
    const std::string lines = linesOf(launcher);
    ASSERT_FALSE(lines.empty())
        << "--help has no line for " << LauncherName(launcher);
    for (const auto& [install, word] : {std::pair{Install::kFlatpak, "Flatpak"},
                                        std::pair{Install::kSnap, "Snap"}}) {
      bool searched = false;
      for (const Place& place : kPlaces)
        searched = searched ||
                   (place.launcher == launcher && place.install == install);
      EXPECT_EQ(lines.find(word) != std::string::npos, searched)
          << "--help on " << LauncherName(launcher) << " and " << word << ":\n"
          << lines;
    }
  }
}

// In both languages.
TEST(DocsAgree, HelpSaysWhichLaunchersItSearchesAsFlatpakOrSnap) {
  for (const auto& document : Documents()) {
    if (!document.nativeOnly) continue;
    SCOPED_TRACE(document.name);
    HelpNamesFlatpakAndSnap(document.text);
  }
}

// What the search says, word for word as the program prints it, is what
// the README and the manual pages quote, each in its language.
TEST(DocsAgree, TheTextsQuoteWhatTheSearchSays) {
  for (const auto& document : Documents()) {
    if (document.nativeOnly) continue;
    std::string noPrefix = document.japanese ? velkox_test::kNoPrefixJapanese
                                             : velkox_test::kNoPrefix;
    noPrefix.pop_back();  // its line's end
    EXPECT_NE(document.text.find(noPrefix), std::string::npos)
        << document.name << " does not quote the search's finding nothing";
    EXPECT_NE(document.text.find(document.japanese
                                     ? velkox_test::kPrefixToldStartJapanese
                                     : velkox_test::kPrefixToldStart),
              std::string::npos)
        << document.name << " does not show the prefix found";
  }
}

}  // namespace
