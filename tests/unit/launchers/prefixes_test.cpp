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
    const auto found = FindPrefixes(home.string());
    return {found.begin(), found.end()};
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
