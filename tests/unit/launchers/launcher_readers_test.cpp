// What the readers of Lutris's and Bottles' YAML and Heroic's JSON find, on
// files as the launchers write them and on tricky ones: keys at the wrong
// depth, keys that come twice, anchors and aliases, values that are not
// text; and files made to cost more than they hold, which must still be
// read for what they hold or passed over, without keeping their pieces.
#include "launchers/launcher_readers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launchers {
namespace {

using Text = std::optional<std::string>;
using Prefixes = std::vector<std::pair<std::string, std::string>>;

// `unit` with each "#" replaced by 0, 1, 2, ... until the text has `size`
// bytes, or `count` units.
std::string Repeated(std::string_view unit, std::size_t size,
                     std::size_t count = static_cast<std::size_t>(-1)) {
  std::string text;
  // The size is checked only between units, so no unit is cut and the text may run past `size`:
  // Repeated("a#,", 5) gives "a0,a1,", 6 bytes. The default `count` is the largest size_t, which
  // leaves `size` as the only limit.
  for (std::size_t i = 0; text.size() < size && i < count; ++i) {
    for (const char c : unit) {
      if (c == '#') {
        text += std::to_string(i);
      } else {
        text += c;
      }
    }
  }
  return text;
}

// A text given out a few bytes at a time, as a file may be read, so that
// every token and escape is cut somewhere.
class Trickle final : public TextSource {
 public:
  // Keeps a view, so the text must outlive it. Reading uses the text up, which is why the tests
  // make a new one for each case.
  explicit Trickle(std::string_view text, std::size_t piece = 3)
      : text_(text), piece_(piece) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    // The smallest of the caller's room, the piece and what is left, so a 7-byte text comes as 3,
    // 3, 1 and then 0 bytes on every further call.
    const std::size_t count = std::min({size, piece_, text_.size()});
    text_.copy(buffer, count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
};

// Nested(2, "1") is "[[1]]". The cases put it under a top-level mapping or object, which is a
// level of its own: Nested(63, ...) there reaches level 64 and Nested(64, ...) level 65.
std::string Nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The first of two equal keys decides, even when its value leads nowhere: after "game: [1]" a
// second game with a prefix is not tried. This is the opposite of the JSON readers below, where
// the later key wins.
TEST(YamlText, FindsTheFirstMemberAlongThePathAsTheLoadedDocumentDoes) {
  struct Case {
    const char* label;
    std::string yaml;
    Text expected;  // at game: prefix:
  };
  // A fault inside the first document voids the answer even away from the path, as with an unknown
  // alias under "other" or an anchor name used twice, both of which libyaml's document loader
  // refuses. What follows the first document does not count, unless it holds a character refused
  // during read-ahead: 1000 blanks keep the control character within the first 16384 bytes, 20000
  // put it beyond them.
  const Case cases[] = {
      {"a Lutris game file",
       "name: Velko\ngame:\n  exe: C:/game.exe\n  prefix: /home/me/velko\n"
       "wine:\n  version: lutris-7\n",
       "/home/me/velko"},
      {"flow style, quoted keys and an escape",
       "{\"game\": {'prefix': \"/a\\tb\"}}", "/a\tb"},
      {"a key at the wrong depth", "prefix: /x\ngame:\n  exe: y\n",
       std::nullopt},
      {"the path under another key", "other:\n  game:\n    prefix: /x\n",
       std::nullopt},
      {"the first of two games", "game: {prefix: /a}\ngame: {prefix: /b}\n",
       "/a"},
      {"the first of two prefixes", "game: {prefix: /a, prefix: /b}\n", "/a"},
      {"the first game even when it is no mapping",
       "game: [1]\ngame: {prefix: /b}\n", std::nullopt},
      {"a number as text", "game: {prefix: 3}\n", "3"},
      {"an empty value", "game: {prefix: }\n", ""},
      {"a list", "game: {prefix: [/a]}\n", std::nullopt},
      {"a mapping", "game: {prefix: {a: /a}}\n", std::nullopt},
      {"the top is a list", "- game: {prefix: /a}\n", std::nullopt},
      {"an alias for the game", "base: &b {exe: x, prefix: /p}\ngame: *b\n",
       "/p"},
      {"an alias for the prefix", "p: &p /q\ngame: {prefix: *p}\n", "/q"},
      {"an alias for the key", "k: &k game\n*k : {prefix: /r}\n", "/r"},
      {"an anchored game inside a list, aliased later",
       "list: [&g {prefix: /l}]\ngame: *g\n", "/l"},
      {"a mapping that holds an alias to itself", "&r {game: *r, prefix: /s}\n",
       "/s"},
      {"an alias to no anchor", "game: {prefix: *nowhere}\n", std::nullopt},
      {"an alias to no anchor away from the path",
       "other: *nowhere\ngame: {prefix: /a}\n", std::nullopt},
      {"two anchors of one name", "a: &x 1\nb: &x 2\ngame: {prefix: /a}\n",
       std::nullopt},
      {"only the first document", "game: {prefix: /a}\n---\ngame: /b\n", "/a"},
      {"not in the first document", "name: a\n---\ngame: {prefix: /b}\n",
       std::nullopt},
      {"not well formed", "game: {prefix: /a\n", std::nullopt},
      // libyaml refuses a control character anywhere in what it has read
      // ahead (16 KiB at a time), before it parses any of it.
      {"a control character in the first 16 KiB, after the document",
       "game: {prefix: /a}\n---\n#" + std::string(1000, ' ') + "\x01\n",
       std::nullopt},
      {"a control character beyond them",
       "game: {prefix: /a}\n---\n#" + std::string(20000, ' ') + "\x01\n", "/a"},
      {"65 levels deep beside", "game: {prefix: /a}\nx: " + Nested(64, "1"),
       std::nullopt},
      {"64 levels deep beside", "game: {prefix: /a}\nx: " + Nested(63, "1"),
       "/a"},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YamlText(c.yaml, {"game", "prefix"}), c.expected) << c.label;
    // The same answers are expected from three-byte pieces, including the control-character cases,
    // so a short read must not shorten how far ahead the text is checked.
    Trickle pieces(c.yaml);
    EXPECT_EQ(YamlText(pieces, {"game", "prefix"}), c.expected) << c.label;
  }
  // One key at the top, as Bottles' files and a Lutris game's name are
  // read.
  EXPECT_EQ(YamlText("window_width: 880\ncustom_bottles_path: '/b'\n",
                     {"custom_bottles_path"}),
            "/b");
  // The nested Name comes first in the text, so a search that ignored depth would answer "no".
  EXPECT_EQ(YamlText("x: {Name: no}\nName: Velko Bottle\n", {"Name"}),
            "Velko Bottle");
  EXPECT_EQ(YamlText("x: {Name: no}\n", {"Name"}), std::nullopt);
}

TEST(YamlText, ReadsFilesMadeToCostMoreThanTheyHold) {
  // What is wanted after a flood of what is not.
  EXPECT_EQ(YamlText(Repeated("- {a: b}\n", 2 * kMiB), {"game", "prefix"}),
            std::nullopt);
  // About 200,000 different keys come before the wanted one, so the reader has to go past them all
  // and cannot stop early.
  EXPECT_EQ(
      YamlText(Repeated("k#: v\n", 2 * kMiB) + "custom_bottles_path: /c\n",
               {"custom_bottles_path"}),
      "/c");
  // Here each unwanted value is a mapping, whose own keys must be skipped without being taken for
  // part of the path.
  EXPECT_EQ(
      YamlText(Repeated("k#: {a: b}\n", 2 * kMiB) + "game: {prefix: /p}\n",
               {"game", "prefix"}),
      "/p");
  // Anchors are kept, so that an alias may name them later: a few hundred
  // are, a file of nothing else is passed over.
  EXPECT_EQ(YamlText(Repeated("a#: &a# {prefix: /a}\n", 8000) + "game: *a7\n",
                     {"game", "prefix"}),
            "/a");
  // The 8000 bytes above hold 329 anchors, this 1 MiB about 37,000. The anchor a7 stands near the
  // start of both, yet here the answer is nothing: a reader over its limit gives up the whole file
  // instead of using the anchors it already has. The limit itself lies somewhere between and is
  // not pinned by the test.
  EXPECT_EQ(YamlText(Repeated("a#: &a# {prefix: /a}\n", kMiB) + "game: *a7\n",
                     {"game", "prefix"}),
            std::nullopt);
}

// The later of two equal keys replaces the earlier one completely, and the games come out ordered
// by name, not by their place in the file.
TEST(HeroicGamePrefixes, ReadsEachGamesPrefixAsTheLoadedDocumentDoes) {
  struct Case {
    const char* label;
    std::string json;
    Prefixes expected;
  };
  // With "a" given first as {"winePrefix": "/1"} and then as {}, the second object takes the first
  // one's place and no prefix is left, so a prefix already found has to be withdrawn. The text
  // that is not well formed lacks only its last brace: "/1" has been read by the time the error
  // shows, and still nothing may be returned.
  const Case cases[] = {
      {"a GamesConfig file",
       "{\"Velko\": {\"winePrefix\": \"/p\", \"wineVersion\": {\"type\": "
       "\"wine\"}}, \"version\": \"v0\", \"explicit\": true}",
       {{"Velko", "/p"}}},
      {"games by their name",
       "{\"b\": {\"winePrefix\": \"/b\"}, \"a\": {\"winePrefix\": \"/a\"}}",
       {{"a", "/a"}, {"b", "/b"}}},
      {"the later of two games",
       "{\"a\": {\"winePrefix\": \"/1\"}, \"a\": {\"winePrefix\": \"/2\"}}",
       {{"a", "/2"}}},
      {"a later game without a prefix",
       "{\"a\": {\"winePrefix\": \"/1\"}, \"a\": {}}",
       {}},
      {"a later game that is no object",
       "{\"a\": {\"winePrefix\": \"/1\"}, \"a\": [1]}",
       {}},
      {"the later of two prefixes",
       "{\"a\": {\"winePrefix\": 2, \"winePrefix\": \"/2\"}}",
       {{"a", "/2"}}},
      {"a later prefix that is no text",
       "{\"a\": {\"winePrefix\": \"/1\", \"winePrefix\": {\"x\": \"/x\"}}}",
       {}},
      {"prefixes that are no text",
       "{\"a\": {\"winePrefix\": 3}, \"b\": {\"winePrefix\": null}, "
       "\"c\": {\"winePrefix\": [\"/c\"]}}",
       {}},
      {"a prefix at the wrong depth",
       "{\"winePrefix\": \"/n\", \"a\": {\"x\": {\"winePrefix\": \"/n\"}}}",
       {}},
      {"the top is an array", "[{\"winePrefix\": \"/n\"}]", {}},
      {"not well formed", "{\"a\": {\"winePrefix\": \"/1\"}", {}},
      {"65 levels deep beside",
       "{\"a\": {\"winePrefix\": \"/1\"}, \"x\": " + Nested(64, "1") + "}",
       {}},
      {"64 levels deep beside",
       "{\"a\": {\"winePrefix\": \"/1\"}, \"x\": " + Nested(63, "1") + "}",
       {{"a", "/1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeroicGamePrefixes(c.json), c.expected) << c.label;
    // Cuts keys, escapes and literals across reads; the result must not depend on where the cuts
    // fall.
    Trickle pieces(c.json);
    EXPECT_EQ(HeroicGamePrefixes(pieces), c.expected) << c.label;
  }
}

TEST(HeroicGamePrefixes, ReadsFilesMadeToCostMoreThanTheyHold) {
  // Some 700,000 empty objects sit in the array of a game that is no object. Each unit ends in a
  // comma, so a last "{}" has to follow, or the text would be malformed and the answer empty.
  EXPECT_EQ(HeroicGamePrefixes("{\"a\": [" + Repeated("{},", 2 * kMiB) +
                               "{}], \"b\": {\"winePrefix\": \"/b\"}}"),
            (Prefixes{{"b", "/b"}}));
  // Games without a prefix are not kept; a thousand with one are, a file
  // of nothing else is passed over.
  EXPECT_EQ(HeroicGamePrefixes("{" + Repeated("\"g#\": {}, ", 2 * kMiB) +
                               "\"b\": {\"winePrefix\": \"/b\"}}")
                .size(),
            1u);
  // The count ends this text after 1000 games, about 30 KB and far below the size given. The
  // closing "b" has no prefix and adds nothing, so exactly 1000 are expected.
  EXPECT_EQ(
      HeroicGamePrefixes(
          "{" + Repeated("\"g#\": {\"winePrefix\": \"/p\"}, ", kMiB, 1000) +
          "\"b\": {}}")
          .size(),
      1000u);
  // About 66,000 games with a prefix exceed what the reader keeps. The expected answer is empty,
  // not the first games up to the limit, so a caller never gets a partial list.
  EXPECT_EQ(HeroicGamePrefixes(
                "{" + Repeated("\"g#\": {\"winePrefix\": \"/p\"}, ", 2 * kMiB) +
                "\"b\": {}}"),
            Prefixes{});
}

// `folder` comes from defaultWinePrefix and `prefix` from winePrefix, both directly inside
// defaultSettings; either is empty when its member is absent or not text.
TEST(HeroicDefaultPrefixes, ReadsTheDefaultSettingsAsTheLoadedDocumentDoes) {
  struct Case {
    const char* label;
    std::string json;
    const char* folder;
    const char* prefix;
  };
  // Repeated settings are replaced, not merged: the first object's winePrefix "/1" is gone once a
  // second defaultSettings holds only a defaultWinePrefix, which leaves "/2" and an empty prefix.
  // Within one object the same rule works member by member, so a later [] empties the folder while
  // the later "/2" stands as the prefix.
  const Case cases[] = {
      {"a config.json",
       "{\"defaultSettings\": {\"defaultWinePrefix\": \"/f\", "
       "\"winePrefix\": \"/s\", \"wineVersion\": {}}, \"version\": \"v0\"}",
       "/f", "/s"},
      {"the later of two settings",
       "{\"defaultSettings\": {\"winePrefix\": \"/1\"}, "
       "\"defaultSettings\": {\"defaultWinePrefix\": \"/2\"}}",
       "/2", ""},
      {"later settings that are no object",
       "{\"defaultSettings\": {\"winePrefix\": \"/1\"}, "
       "\"defaultSettings\": 1}",
       "", ""},
      {"the later of two prefixes",
       "{\"defaultSettings\": {\"winePrefix\": \"/1\", \"winePrefix\": "
       "\"/2\", \"defaultWinePrefix\": \"/f\", \"defaultWinePrefix\": []}}",
       "", "/2"},
      {"prefixes at the wrong depth",
       "{\"winePrefix\": \"/n\", \"defaultSettings\": {\"x\": "
       "{\"winePrefix\": \"/n\"}}, \"other\": {\"winePrefix\": \"/n\"}}",
       "", ""},
      {"the top is an array",
       "[{\"defaultSettings\": {\"winePrefix\": \"/n\"}}]", "", ""},
      {"not well formed", "{\"defaultSettings\": {\"winePrefix\": \"/1\"}", "",
       ""},
  };
  for (const auto& c : cases) {
    Trickle pieces(c.json);
    // Both results are made before the loop body runs, the first from the whole text and the
    // second from the pieces. Only the second call reads `pieces`, so one source is enough.
    for (const HeroicDefaults& defaults :
         {HeroicDefaultPrefixes(c.json), HeroicDefaultPrefixes(pieces)}) {
      EXPECT_EQ(defaults.folder, c.folder) << c.label;
      EXPECT_EQ(defaults.prefix, c.prefix) << c.label;
    }
  }
  // After a flood of empty objects, which nlohmann::json's lexer keeps
  // every byte of until the next text or number.
  EXPECT_EQ(HeroicDefaultPrefixes("{\"x\": [" + Repeated("{},", 2 * kMiB) +
                                  "{}], \"defaultSettings\": {\"winePrefix\": "
                                  "\"/s\"}}")
                .prefix,
            "/s");
}

// The order searched is that of a loaded document: an object before its members, members sorted by
// key, array elements in their order. The first object with the wanted app name and a title that
// is text and not empty gives the answer.
TEST(HeroicAppTitle, FindsTheTitleTheDepthFirstSearchFinds) {
  struct Case {
    const char* label;
    std::string json;
    Text expected;  // of app "a"
  };
  // The first match in the text need not be the answer: "Z" under key "z" is read first, but key
  // "b" sorts before it and gives "B". A match can also be undone, as when "b" comes again as 1
  // and the title under "c" is taken instead. The search reaches six levels, counting the object
  // itself: five arrays around the game are found, six are not.
  const Case cases[] = {
      {"a store's library",
       "{\"games\": [{\"app_name\": \"1\", \"title\": \"One\"}, "
       "{\"app_name\": \"a\", \"title\": \"A\", \"is_installed\": true}]}",
       "A"},
      {"Legendary's installed games",
       "{\"a\": {\"app_name\": \"a\", \"title\": \"A\", \"install_path\": "
       "\"/g\"}}",
       "A"},
      {"an object before what it holds",
       "[{\"app_name\": \"a\", \"title\": \"Outer\", \"x\": {\"app_name\": "
       "\"a\", \"title\": \"Inner\"}}]",
       "Outer"},
      {"members by their key, not their place",
       "{\"z\": {\"app_name\": \"a\", \"title\": \"Z\"}, \"b\": {\"app_name\": "
       "\"a\", \"title\": \"B\"}}",
       "B"},
      {"the first element of an array",
       "[{\"app_name\": \"a\", \"title\": \"First\"}, {\"app_name\": \"a\", "
       "\"title\": \"Second\"}]",
       "First"},
      {"a key that comes again replaces its member",
       "{\"b\": {\"app_name\": \"a\", \"title\": \"B\"}, \"b\": 1, \"c\": "
       "{\"app_name\": \"a\", \"title\": \"C\"}}",
       "C"},
      {"the later of two titles",
       "{\"app_name\": \"a\", \"title\": \"Old\", \"title\": \"New\"}", "New"},
      {"an empty title", "{\"app_name\": \"a\", \"title\": \"\"}",
       std::nullopt},
      {"a title that is no text", "{\"app_name\": \"a\", \"title\": [\"T\"]}",
       std::nullopt},
      {"an app name that is no text",
       "{\"app_name\": [\"a\"], \"title\": "
       "\"T\"}",
       std::nullopt},
      {"a title member that holds the game",
       "{\"title\": {\"app_name\": \"a\", \"title\": \"Held\"}}", "Held"},
      {"six levels down",
       "[[[[[{\"app_name\": \"a\", \"title\": \"Deep\"}]]]]]", "Deep"},
      {"seven levels down",
       "[[[[[[{\"app_name\": \"a\", \"title\": \"Deep\"}]]]]]]", std::nullopt},
      {"not well formed", "[{\"app_name\": \"a\", \"title\": \"T\"}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeroicAppTitle(c.json, "a"), c.expected) << c.label;
    // Matches have to be weighed the same way when names and titles arrive in fragments.
    Trickle pieces(c.json);
    EXPECT_EQ(HeroicAppTitle(pieces, "a"), c.expected) << c.label;
  }
}

TEST(HeroicAppTitle, ReadsFilesMadeToCostMoreThanTheyHold) {
  // The other games carry app names g0, g1 and so on, so none matches "a", and the reader must get
  // through all 2 MiB to the last element.
  EXPECT_EQ(HeroicAppTitle("[" +
                               Repeated("{\"app_name\": \"g#\", \"title\": "
                                        "\"Game\"}, ",
                                        2 * kMiB) +
                               "{\"app_name\": \"a\", \"title\": \"A\"}]",
                           "a"),
            "A");
  // Every match under its own key is kept to choose among: a few hundred
  // are, a file of nothing else is passed over.
  EXPECT_EQ(HeroicAppTitle("{" +
                               Repeated("\"k#\": {\"app_name\": \"a\", "
                                        "\"title\": \"A\"}, ",
                                        20000) +
                               "\"z\": 0}",
                           "a"),
            "A");
  // The 20000 bytes above hold 491 matches, this text about 49,000. Each has to be remembered
  // because a later key may sort before it or replace it. Past the limit the answer is nothing,
  // even though every match has the same title. The final "z" only closes the list after the last
  // comma.
  EXPECT_EQ(HeroicAppTitle("{" +
                               Repeated("\"k#\": {\"app_name\": \"a\", "
                                        "\"title\": \"A\"}, ",
                                        2 * kMiB) +
                               "\"z\": 0}",
                           "a"),
            std::nullopt);
}

}  // namespace
}  // namespace launchers
