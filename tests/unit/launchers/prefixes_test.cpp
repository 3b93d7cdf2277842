// A home folder laid out as each launcher lays it out.
#include "launchers/prefixes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST_F(FindPrefixesTest, AnEmptyHomeHasNone) {
  EXPECT_TRUE(Found().empty());
  EXPECT_TRUE(FindPrefixes((home / "missing").string()).empty());
}

}  // namespace
}  // namespace launchers
