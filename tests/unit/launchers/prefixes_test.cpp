// A home folder laid out as each launcher lays it out.
#include "launchers/prefixes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "launchers/launcher_file.hpp"
#include "support/test_files.hpp"

namespace launchers {
namespace {

namespace fs = std::filesystem;

class FindPrefixesTest : public ::testing::Test {
 protected:
  velkox_test::TemporaryDirectory temporary{"velkox-launchers"};
  const fs::path home = temporary.Path() / "home";
  const fs::path elsewhere = temporary.Path() / "elsewhere";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(elsewhere);
  }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // A prefix: a folder holding user.reg.
  static fs::path Prefix(const fs::path& folder) {
    Write(folder / "user.reg", "WINE REGISTRY Version 2\n");
    return folder;
  }

  std::vector<fs::path> Found() const {
    std::vector<fs::path> paths;
    for (const auto& found : FindPrefixes(home.string())) {
      paths.push_back(found.path);
    }
    return paths;
  }

  // Each prefix found, by its launcher's name and the game it records.
  std::vector<std::string> Described() const {
    std::vector<std::string> lines;
    for (const auto& found : FindPrefixes(home.string())) {
      lines.push_back(std::string(LauncherName(found.launcher)) + " [" +
                      GameName(found) + "] " + found.path);
    }
    return lines;
  }

  static std::string LibraryFolders(const std::vector<fs::path>& paths) {
    std::string vdf = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" +
             paths[i].string() + "\"\n\t}\n";
    }
    return vdf + "}\n";
  }
};

TEST_F(FindPrefixesTest, ListsEveryLauncherInOrderEachPrefixOnce) {
  const fs::path wine = Prefix(home / ".wine");
  // Steam: the native root, the usual link to it, a second library it
  // lists (twice, once through a link), the Flatpak and Snap roots.
  const fs::path steam = home / ".local/share/Steam";
  const fs::path library = elsewhere / "SteamLibrary";
  fs::create_directory_symlink(elsewhere, home / "link");
  Write(steam / "steamapps/libraryfolders.vdf",
        LibraryFolders({steam, library, home / "link/SteamLibrary"}));
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(steam, home / ".steam/steam");
  const fs::path proton1 = Prefix(steam / "steamapps/compatdata/20/pfx");
  const fs::path proton2 = Prefix(library / "steamapps/compatdata/10/pfx");
  fs::create_directories(library / "steamapps/compatdata/30/pfx");  // no reg
  const fs::path flatpak =
      Prefix(home /
             ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/"
             "compatdata/40/pfx");
  const fs::path snap = Prefix(
      home /
      "snap/steam/common/.local/share/Steam/steamapps/compatdata/50/pfx");
  // Lutris: a game file naming a prefix anywhere, ~/Games.
  const fs::path lutris = Prefix(elsewhere / "lutris-game");
  Write(home / ".config/lutris/games/game-1.yml",
        "name: Game\ngame:\n  exe: C:/game.exe\n  prefix: " + lutris.string() +
            "\nwine:\n  version: lutris-7\n");
  const fs::path games = Prefix(home / "Games/velko");
  // Bottles, native and Flatpak.
  const fs::path bottle = Prefix(home / ".local/share/bottles/bottles/Velko");
  const fs::path bottleFlatpak = Prefix(
      home / ".var/app/com.usebottles.bottles/data/bottles/bottles/Other");
  // Heroic: a game's settings naming a prefix (one run with Proton), its
  // prefixes folder.
  const fs::path heroic = Prefix(elsewhere / "heroic-game");
  const fs::path heroicProton = Prefix(elsewhere / "heroic-proton/pfx");
  Write(home / ".config/heroic/GamesConfig/abc.json",
        "{\"abc\": {\"winePrefix\": \"" + heroic.string() +
            "\", \"wineVersion\": {\"type\": \"wine\"}},"
            " \"def\": {\"winePrefix\": \"" +
            (elsewhere / "heroic-proton").string() + "\"}}");
  const fs::path heroicDefault =
      Prefix(home / "Games/Heroic/Prefixes/default/Velko");

  const std::vector<fs::path> expected{
      wine,  proton1, proton2,       flatpak, snap,         lutris,
      games, bottle,  bottleFlatpak, heroic,  heroicProton, heroicDefault};
  EXPECT_EQ(Found(), expected);
}

TEST_F(FindPrefixesTest, ReachesTheFlatpaksTheSettingsAndTheOtherLaunchers) {
  // Lutris from Flatpak: game files in the Flatpak's config and data
  // folders.
  const fs::path lutrisConfig = Prefix(elsewhere / "lutris-config");
  Write(home / ".var/app/net.lutris.Lutris/config/lutris/games/a-1.yml",
        "game:\n  prefix: " + lutrisConfig.string() + "\nname: A\n");
  const fs::path lutrisData = Prefix(elsewhere / "lutris-data");
  Write(home / ".var/app/net.lutris.Lutris/data/lutris/games/b-2.yml",
        "game:\n  prefix: " + lutrisData.string() + "\nname: B\n");
  // Bottles' custom folders, named by the native and the Flatpak data.yml.
  const fs::path custom = elsewhere / "MyBottles";
  const fs::path customBottle = Prefix(custom / "Velko");
  Write(home / ".local/share/bottles/data.yml",
        "custom_bottles_path: " + custom.string() + "\nwindow_width: 880\n");
  const fs::path customFlatpak = Prefix(elsewhere / "FlatBottles/Other");
  Write(
      home / ".var/app/com.usebottles.bottles/data/bottles/data.yml",
      "custom_bottles_path: '" + (elsewhere / "FlatBottles").string() + "'\n");
  // Heroic's config.json: its default prefix (run with Proton, so one
  // level down) and the folder of per-game prefixes, native and Flatpak.
  const fs::path heroicShared = Prefix(elsewhere / "heroic-shared/pfx");
  const fs::path heroicFolder = elsewhere / "HeroicPrefixes";
  const fs::path heroicGame = Prefix(heroicFolder / "Velko");
  Write(home / ".config/heroic/config.json",
        "{\"defaultSettings\": {\"defaultWinePrefix\": \"" +
            heroicFolder.string() + "\", \"winePrefix\": \"" +
            (elsewhere / "heroic-shared").string() +
            "\", \"wineVersion\": {}}, \"version\": \"v0\"}");
  const fs::path heroicFlatpak = Prefix(elsewhere / "heroic-flatpak");
  Write(home /
            ".var/app/com.heroicgameslauncher.hgl/config/heroic/"
            "config.json",
        "{\"defaultSettings\": {\"winePrefix\": \"" + heroicFlatpak.string() +
            "\"}}");
  // PlayOnLinux's virtual drives; CrossOver's bottles.
  const fs::path playOnLinux = Prefix(home / ".PlayOnLinux/wineprefix/Velko");
  const fs::path crossOver = Prefix(home / ".cxoffice/Velko Bottle");

  const std::vector<fs::path> expected{
      lutrisConfig,  lutrisData, customBottle, customFlatpak, heroicShared,
      heroicFlatpak, heroicGame, playOnLinux,  crossOver};
  EXPECT_EQ(Found(), expected);
}

TEST_F(FindPrefixesTest, NamesTheLauncherAndTheGameItRecords) {
  // Steam: the name in the library's app manifest, one saved with a
  // byte-order mark; a game without a manifest has none.
  const fs::path steam = home / ".local/share/Steam";
  const fs::path proton = Prefix(steam / "steamapps/compatdata/2357570/pfx");
  Write(steam / "steamapps/appmanifest_2357570.acf",
        "\xEF\xBB\xBF\"AppState\"\n{\n\t\"appid\"\t\t\"2357570\"\n"
        "\t\"name\"\t\t\"Velko\"\n}\n");
  const fs::path unnamed = Prefix(steam / "steamapps/compatdata/2357571/pfx");
  // Lutris: the game file's name.
  const fs::path lutris = Prefix(elsewhere / "lutris");
  Write(home / ".local/share/lutris/games/velko-1.yml",
        "name: Velko (Lutris)\ngame:\n  prefix: " + lutris.string() +
            "\nslug: velko\n");
  // Bottles: the bottle's Name; a bottle without its file has none.
  const fs::path bottles = home / ".local/share/bottles/bottles";
  const fs::path bottle = Prefix(bottles / "velko");
  Write(bottles / "velko/bottle.yml",
        "Arch: win64\nName: Velko Bottle\nPath: velko\nRunner: soda\n");
  const fs::path bare = Prefix(bottles / "bare");
  // Heroic: the title in a store's library cache, in the Flatpak's config
  // folder; and in Legendary's installed games beside the native one.
  const fs::path heroicGog = Prefix(elsewhere / "heroic-gog");
  const fs::path flatpakHeroic =
      home / ".var/app/com.heroicgameslauncher.hgl/config/heroic";
  Write(flatpakHeroic / "GamesConfig/1207658930.json",
        "{\"1207658930\": {\"winePrefix\": \"" + heroicGog.string() + "\"}}");
  Write(flatpakHeroic / "store_cache/gog_library.json",
        "{\"games\": [{\"app_name\": \"1\", \"title\": \"Other\"},"
        " {\"app_name\": \"1207658930\", \"title\": \"Velko GOG\","
        " \"is_installed\": true}]}");
  const fs::path heroicEpic = Prefix(elsewhere / "heroic-epic");
  Write(home / ".config/heroic/GamesConfig/Velko.json",
        "{\"Velko\": {\"winePrefix\": \"" + heroicEpic.string() + "\"}}");
  Write(home / ".config/legendary/installed.json",
        "{\"Velko\": {\"app_name\": \"Velko\", \"title\": \"Velko Epic\","
        " \"install_path\": \"/games/Velko\"}}");
  // PlayOnLinux and CrossOver: the name of the drive or bottle.
  const fs::path playOnLinux = Prefix(home / ".PlayOnLinux/wineprefix/Velko");
  const fs::path crossOver = Prefix(home / ".cxoffice/Velko Bottle");
  const fs::path wine = Prefix(home / ".wine");

  const std::vector<std::string> expected{
      "Wine [] " + wine.string(),
      "Steam [Velko] " + proton.string(),
      "Steam [] " + unnamed.string(),
      "Lutris [Velko (Lutris)] " + lutris.string(),
      "Bottles [] " + bare.string(),
      "Bottles [Velko Bottle] " + bottle.string(),
      "Heroic [Velko Epic] " + heroicEpic.string(),
      "Heroic [Velko GOG] " + heroicGog.string(),
      "PlayOnLinux [Velko] " + playOnLinux.string(),
      "CrossOver [Velko Bottle] " + crossOver.string()};
  EXPECT_EQ(Described(), expected);
}

TEST_F(FindPrefixesTest, PassesOverWhatCannotBeRead) {
  const fs::path steam = home / ".steam/root";
  Write(steam / "steamapps/libraryfolders.vdf",
        "\"libraryfolders\" { \"0\" { \"path\" \"" +
            (elsewhere / "lib").string() + "\" ");  // never closed
  Prefix(elsewhere / "lib/steamapps/compatdata/1/pfx");
  const fs::path proton = Prefix(steam / "steamapps/compatdata/2/pfx");
  Write(home / ".config/lutris/games/bad.yml", "game: [prefix: {\n");
  Write(home / ".config/lutris/games/list.yml", "- a\n- b\n");
  Write(home / ".config/lutris/games/none.yml", "game:\n  exe: x\n");
  Write(home / ".config/heroic/GamesConfig/bad.json", "{\"abc\": {");
  Write(home / ".config/heroic/GamesConfig/odd.json",
        "{\"abc\": {\"winePrefix\": 3}, \"def\": []}");
  fs::create_directories(home / "Games/tool");  // no user.reg: no prefix

  EXPECT_EQ(Found(), std::vector<fs::path>{proton});
}

// Text nested `depth` deep around `inner`: YAML flow sequences or JSON
// arrays, which look alike.
std::string Nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST_F(FindPrefixesTest, PassesOverFilesTooLargeOrTooDeep) {
  const fs::path steam = home / ".steam/root";
  const fs::path library = Prefix(elsewhere / "lib/steamapps/compatdata/1/pfx");
  const fs::path lutris = Prefix(elsewhere / "lutris");
  const fs::path heroic = Prefix(elsewhere / "heroic");
  const std::string vdf = LibraryFolders({elsewhere / "lib"});
  const std::string yaml = "game:\n  prefix: " + lutris.string() + "\n";
  const std::string json =
      "{\"abc\": {\"winePrefix\": \"" + heroic.string() + "\"}";
  const std::string lutrisFile = ".config/lutris/games/velko.yml";
  const std::string heroicFile = ".config/heroic/GamesConfig/abc.json";
  const std::string pad(kLauncherFileLimit, ' ');

  // Within the bounds: a launcher's file as it comes, a little padded or
  // nested, is read.
  Write(steam / "steamapps/libraryfolders.vdf",
        "// " + pad.substr(100) + "\n" + vdf);
  Write(home / lutrisFile, yaml + "other: " + Nested(60, "1") + "\n");
  Write(home / heroicFile, json + ", \"x\": " + Nested(60, "1") + "}");
  EXPECT_EQ(Found(), (std::vector<fs::path>{library, lutris, heroic}));

  // One byte over the size, one level over the depth: passed over.
  Write(steam / "steamapps/libraryfolders.vdf", "// " + pad + "\n" + vdf);
  Write(home / lutrisFile, yaml + "other: " + Nested(64, "1") + "\n");
  Write(home / heroicFile, json + ", \"x\": " + Nested(64, "1") + "}");
  EXPECT_EQ(Found(), std::vector<fs::path>{});

  // Deep nesting costs neither time nor memory: the walk stops at the
  // bound (unbounded, 200 KB of YAML took minutes and 4 MB of JSON
  // gigabytes).
  Write(home / lutrisFile,
        yaml + "other: " + Nested(kLauncherFileLimit / 2 - 100, "1"));
  Write(home / heroicFile, std::string(kLauncherFileLimit - 1, '['));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Found(), std::vector<fs::path>{});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// `unit` with each "#" replaced by 0, 1, 2, ... until the text has `size`
// bytes.
std::string Repeated(std::string_view unit, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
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

TEST_F(FindPrefixesTest, FindsWhatFilesMadeToCostMoreThanTheyHoldName) {
  // Each launcher's file a megabyte of what the search does not want, then
  // what it does.
  const std::size_t flood = std::size_t{1} << 20;
  const fs::path steam = home / ".steam/root";
  const fs::path library = Prefix(elsewhere / "lib/steamapps/compatdata/1/pfx");
  Write(steam / "steamapps/libraryfolders.vdf",
        "\"libraryfolders\" {\n" + Repeated("\"k#\" \"v\"\n", flood) +
            "\"0\" { \"path\" \"" + (elsewhere / "lib").string() + "\" } }");
  const fs::path lutris = Prefix(elsewhere / "lutris");
  Write(home / ".config/lutris/games/velko.yml",
        Repeated("k#: {a: b}\n", flood) +
            "game:\n  prefix: " + lutris.string() + "\n");
  const fs::path bottle = Prefix(elsewhere / "bottles/velko");
  Write(home / ".local/share/bottles/data.yml",
        Repeated("k#: v\n", flood) +
            "custom_bottles_path: " + (elsewhere / "bottles").string() + "\n");
  const fs::path heroic = Prefix(elsewhere / "heroic");
  Write(home / ".config/heroic/GamesConfig/velko.json",
        "{" + Repeated("\"g#\": {}, ", flood) +
            "\"velko\": {\"winePrefix\": \"" + heroic.string() + "\"}}");
  const fs::path heroicShared = Prefix(elsewhere / "heroic-shared");
  Write(home / ".config/heroic/config.json",
        "{\"x\": [" + Repeated("{},", flood) +
            "{}], \"defaultSettings\": {\"winePrefix\": \"" +
            heroicShared.string() + "\"}}");

  EXPECT_EQ(Found(), (std::vector<fs::path>{library, lutris, bottle, heroic,
                                            heroicShared}));
}

TEST_F(FindPrefixesTest, ReadsNoMoreOfTheLaunchersFilesThanItsAllowance) {
  // Three eighths of the allowance each: the first two files are read, the
  // third does not fit in what is left and is passed over, and a small one
  // after it still fits.
  const std::size_t large = kSearchReadLimit / 8 * 3;
  std::vector<fs::path> prefixes;
  for (const char* game : {"a", "b", "c", "d"}) {
    prefixes.push_back(Prefix(elsewhere / game));
    const std::string json = "{\"" + std::string(game) +
                             "\": {\"winePrefix\": \"" +
                             prefixes.back().string() + "\"}}";
    Write(home / ".config/heroic/GamesConfig" / (std::string(game) + ".json"),
          std::string(game) == "d"
              ? json
              : json + std::string(large - json.size(), ' '));
  }
  EXPECT_EQ(Found(),
            (std::vector<fs::path>{prefixes[0], prefixes[1], prefixes[3]}));
}

TEST_F(FindPrefixesTest, NeverWaitsOnAFifoOrAKernelFile) {
  const fs::path steam = home / ".steam/root";
  const fs::path proton = Prefix(steam / "steamapps/compatdata/2/pfx");
  fs::create_directories(home / ".config/lutris/games");
  fs::create_directories(home / ".config/heroic/GamesConfig");
  ASSERT_EQ(::mkfifo((steam / "steamapps/libraryfolders.vdf").c_str(), 0600),
            0);
  ASSERT_EQ(::mkfifo((home / ".config/lutris/games/fifo.yml").c_str(), 0600),
            0);
  // In a child, so that a wait fails the test instead of hanging it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::_exit(Found() == std::vector<fs::path>{proton} ? 0 : 1);
  }
  int status = 0;
  for (int waited = 0; waited < 100; ++waited) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    ::usleep(100'000);
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the search waited on a launcher's file";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ReadLauncherFile, ReadsOnlyASmallRegularFileAndNoKernelFile) {
  velkox_test::TemporaryDirectory temporary{"velkox-launcher-file"};
  const fs::path file = temporary.Path() / "file";
  std::ofstream(file, std::ios::binary) << "text";
  EXPECT_EQ(ReadLauncherFile(file.string()), "text");
  EXPECT_EQ(ReadLauncherFile(file.string(), 4), "text");
  EXPECT_EQ(ReadLauncherFile(file.string(), 3), std::nullopt);
  EXPECT_EQ(ReadLauncherFile(temporary.Path().string()), std::nullopt);
  EXPECT_EQ(ReadLauncherFile("/dev/zero"), std::nullopt);
  // A kernel file says it is a regular file of size 0 and has content all
  // the same (reading /proc/kmsg blocks, and takes the kernel's messages
  // from whoever logs them): it is taken as empty, unread.
  EXPECT_EQ(ReadLauncherFile("/proc/self/status"), "");
}

TEST(ReadLauncherFile, ReadsWithinWhatIsLeftOfAnAllowance) {
  velkox_test::TemporaryDirectory temporary{"velkox-launcher-file"};
  const auto file = [&](const char* name, const std::string& text) {
    std::ofstream(temporary.Path() / name, std::ios::binary) << text;
    return (temporary.Path() / name).string();
  };
  ReadAllowance allowance(10);
  EXPECT_EQ(ReadLauncherFile(file("a", "text"), allowance), "text");
  EXPECT_EQ(allowance.Left(), 6u);
  EXPECT_EQ(ReadLauncherFile(file("b", "1234567"), allowance), std::nullopt);
  EXPECT_EQ(allowance.Left(), 6u);
  EXPECT_EQ(ReadLauncherFile(file("c", "123456"), allowance), "123456");
  EXPECT_EQ(allowance.Left(), 0u);
  EXPECT_EQ(ReadLauncherFile(file("d", ""), allowance), "");
  EXPECT_EQ(ReadLauncherFile(file("a", "text"), allowance), std::nullopt);

  // Read piece by piece, the whole file counts, even what the reader left.
  ReadAllowance pieces(10);
  const auto firstByte = [](TextSource& source) {
    char c = 0;
    return source.Read(&c, 1) == 1 ? c : '-';
  };
  EXPECT_EQ(ReadLauncherFileWith(file("e", "abcd"), pieces, firstByte), 'a');
  EXPECT_EQ(pieces.Left(), 6u);
  EXPECT_EQ(ReadLauncherFileWith(file("f", "1234567"), pieces, firstByte),
            std::nullopt);
  EXPECT_EQ(pieces.Left(), 6u);
  EXPECT_EQ(ReadLauncherFileWith("/dev/zero", pieces, firstByte), std::nullopt);
  EXPECT_EQ(ReadLauncherFileWith("/proc/self/status", pieces, firstByte), '-');
  EXPECT_EQ(pieces.Left(), 6u);
}

TEST_F(FindPrefixesTest, PassesOverPathsThatAreNotAbsolute) {
  // Relative paths would be taken from wherever the search runs: here a
  // folder that holds a prefix under each of them.
  const fs::path start = temporary.Path() / "start";
  Prefix(start / "lib/steamapps/compatdata/1/pfx");
  Prefix(start / "lutris");
  Prefix(start / "heroic");
  Prefix(start / "home/.wine");
  Write(home / ".steam/root/steamapps/libraryfolders.vdf",
        LibraryFolders({"lib"}));
  Write(home / ".config/lutris/games/velko.yml", "game:\n  prefix: lutris\n");
  Write(home / ".config/heroic/GamesConfig/abc.json",
        "{\"abc\": {\"winePrefix\": \"heroic\"}}");
  Prefix(start / "bottles/b");
  Write(home / ".local/share/bottles/data.yml",
        "custom_bottles_path: bottles\n");
  Prefix(start / "heroic-default");
  Prefix(start / "heroic-folder/game");
  Write(home / ".config/heroic/config.json",
        "{\"defaultSettings\": {\"winePrefix\": \"heroic-default\", "
        "\"defaultWinePrefix\": \"heroic-folder\"}}");
  const fs::path before = fs::current_path();
  fs::current_path(start);
  const auto found = Found();
  const bool noneFromRelativeHome = FindPrefixes("home").empty();
  fs::current_path(before);
  EXPECT_EQ(found, std::vector<fs::path>{});
  EXPECT_TRUE(noneFromRelativeHome);
}

// Each place of the table, alone in a home, leads the search to a prefix
// under that place's launcher: a place added to the table is searched, as
// the usage and the manual pages then say it is.
TEST_F(FindPrefixesTest, EveryPlaceOfTheTableIsSearched) {
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    const Place& place = kPlaces[i];
    const fs::path own = temporary.Path() / ("home-" + std::to_string(i));
    const fs::path at = own / place.path;
    const fs::path named = Prefix(elsewhere / ("named-" + std::to_string(i)));
    fs::path expected = at / "Velko";
    switch (place.use) {
      case PlaceUse::kPrefix:
        expected = Prefix(at);
        break;
      case PlaceUse::kEachPrefix:
        Prefix(expected);
        break;
      case PlaceUse::kLauncherFiles:
        expected = named;
        switch (place.launcher) {
          case Launcher::kSteam:
            expected = Prefix(at / "steamapps/compatdata/7/pfx");
            break;
          case Launcher::kLutris:
            Write(at / "velko.yml",
                  "game:\n  prefix: " + named.string() + "\n");
            break;
          case Launcher::kBottles:
            expected =
                Prefix(elsewhere / ("custom-" + std::to_string(i)) / "Velko");
            Write(at, "custom_bottles_path: " +
                          expected.parent_path().string() + "\n");
            break;
          case Launcher::kHeroic:
            Write(at / "GamesConfig/velko.json",
                  "{\"velko\": {\"winePrefix\": \"" + named.string() + "\"}}");
            break;
          default:
            FAIL() << "no layout for the files of "
                   << LauncherName(place.launcher) << " at ~/" << place.path;
        }
        break;
    }
    const auto found = FindPrefixes(own.string());
    ASSERT_EQ(found.size(), 1u) << "~/" << place.path;
    EXPECT_EQ(found[0].path, fs::canonical(expected).string())
        << "~/" << place.path;
    EXPECT_EQ(found[0].launcher, place.launcher) << "~/" << place.path;
  }
}

TEST_F(FindPrefixesTest, AnEmptyHomeHasNone) {
  EXPECT_TRUE(Found().empty());
  EXPECT_TRUE(FindPrefixes((home / "missing").string()).empty());
}

}  // namespace
}  // namespace launchers
