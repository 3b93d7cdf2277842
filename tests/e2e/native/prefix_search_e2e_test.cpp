// The real velkox without WINEPREFIX, in a throwaway HOME laid out as each
// launcher lays out its Wine prefixes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/notice_texts.hpp"
#include "support/registry_data.hpp"
#include "support/run_velkox.hpp"
#include "support/save_data.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

// What the prefix search answers when no prefix holds the game.
const std::string kNoGame = RegistryFailure(2, kOpenFailed);

// The save each prefix holds, and what the run makes of it.
std::vector<std::uint8_t> Save() { return SampleSave(300); }
std::vector<std::uint8_t> PatchedSave() { return Patched(SampleSave(300)); }

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

class PrefixSearchTest : public ::testing::Test {
 public:
  TemporaryDirectory temporary{"velkox-prefixes"};
  const fs::path root = temporary.Path();
  const fs::path home = root / "home";
  const fs::path work = root / "work";

  void SetUp() override {
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    fs::create_directories(home);
    fs::create_directories(work);
  }

  // A prefix as Wine lays it out: drive C:, a user.reg that Wine wrote
  // (the game's key added when it holds the game) and the game's save.
  // Answers the save's path.
  static fs::path MakePrefix(const fs::path& prefix, bool holdsGame = true,
                             const std::string& value =
                                 "\"C:\\\\users\\\\steamuser\\\\Saved "
                                 "Games\\\\Velko\"") {
    fs::create_directories(prefix /
                           "drive_c/users/steamuser/Saved Games/Velko");
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
    std::string registry = Sample();  // user.reg as Wine wrote it
    if (holdsGame) registry += "\n" + GameKey(value);
    Write(prefix / "user.reg", registry);
    const fs::path save =
        prefix / "drive_c/users/steamuser/Saved Games/Velko/Velko00.sav";
    WriteBytes(save, Save());
    return save;
  }

  static std::string LibraryFolders(const std::vector<fs::path>& libraries) {
    std::string vdf = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" +
             libraries[i].string() +
             "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n"
             "\t\t\t\"2357570\"\t\t\"4096\"\n\t\t}\n\t}\n";
    }
    return vdf + "}\n";
  }

  // Steam's native root as Steam leaves it: ~/.steam/steam links to it.
  fs::path NativeSteam() {
    const fs::path steam = home / ".local/share/Steam";
    fs::create_directories(steam / "steamapps/compatdata");
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink("../.local/share/Steam",
                                 home / ".steam/steam");
    return steam;
  }

  RunOptions Options() const {
    RunOptions options;
    // Local time nine hours ahead of UTC, with no time zone files needed.
    options.environment = {{"HOME", home.string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"LANG", "C.UTF-8"},
                           {"TZ", "JST-9"}};
    options.workingDirectory = work.string();
    return options;
  }

  static std::string Told(const fs::path& prefix) {
    return PrefixTold(prefix.string());
  }

  static void SetWritten(const fs::path& file, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  }

  void GiveToNobody() { GiveAllTo(root, kNobody); }
};

TEST_F(PrefixSearchTest, FindsTheGameWhereEachLauncherKeepsIt) {
  struct Case {
    const char* label;
    // Lays out the launcher and answers the prefix that holds the game.
    std::function<fs::path(PrefixSearchTest&)> layOut;
  };
  const Case cases[] = {
      {"Proton, in a second library that only libraryfolders.vdf names",
       [](PrefixSearchTest& t) {
         const fs::path steam = t.NativeSteam();
         const fs::path library = t.root / "disk/SteamLibrary";
         Write(steam / "steamapps/libraryfolders.vdf",
               LibraryFolders({steam, library}));
         MakePrefix(steam / "steamapps/compatdata/228980/pfx", false);
         const fs::path prefix = library / "steamapps/compatdata/2357570/pfx";
         MakePrefix(prefix);
         return prefix;
       }},
      {"Proton under the Flatpak Steam",
       [](PrefixSearchTest& t) {
         const fs::path prefix =
             t.home /
             ".var/app/com.valvesoftware.Steam/.local/share/Steam/"
             "steamapps/compatdata/2357570/pfx";
         MakePrefix(prefix);
         return prefix;
       }},
      {"Lutris, the prefix its game file names",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.root / "lutris/velko";
         MakePrefix(prefix);
         Write(
             t.home / ".config/lutris/games/velko-1700000000.yml",
             "game:\n  exe: " + (prefix / "drive_c/Velko/velko.exe").string() +
                 "\n  prefix: " + prefix.string() +
                 "\ngame_slug: velko\nname: Velko\nrunner: wine\n"
                 "wine:\n  version: lutris-GE-Proton8-26-x86_64\n");
         return prefix;
       }},
      {"a Bottles bottle",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.home / ".local/share/bottles/bottles/Velko";
         MakePrefix(prefix);
         MakePrefix(t.home / ".local/share/bottles/bottles/Other", false);
         return prefix;
       }},
      {"Heroic, the winePrefix of its game settings",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.root / "heroic/Velko";
         MakePrefix(prefix);
         Write(t.home / ".config/heroic/GamesConfig/a1b2c3.json",
               "{\n  \"a1b2c3\": {\n    \"autoInstallDxvk\": true,\n"
               "    \"winePrefix\": \"" +
                   prefix.string() +
                   "\",\n    \"wineVersion\": {\"bin\": \"/usr/bin/wine\", "
                   "\"name\": \"Wine Default\", \"type\": \"wine\"}\n  }\n}\n");
         return prefix;
       }},
      {"Proton, in a library that a libraryfolders.vdf with a byte-order "
       "mark names",
       [](PrefixSearchTest& t) {
         const fs::path steam = t.NativeSteam();
         const fs::path library = t.root / "disk/SteamLibrary";
         fs::remove_all(library);
         Write(steam / "steamapps/libraryfolders.vdf",
               "\xEF\xBB\xBF" + LibraryFolders({steam, library}));
         const fs::path prefix = library / "steamapps/compatdata/2357570/pfx";
         MakePrefix(prefix);
         return prefix;
       }},
      {"Lutris from Flatpak, its game file in the Flatpak's data folder",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.root / "lutris-flatpak/velko";
         MakePrefix(prefix);
         Write(t.home /
                   ".var/app/net.lutris.Lutris/data/lutris/games/"
                   "velko-1700000000.yml",
               "game:\n  exe: drive_c/Velko/velko.exe\n  prefix: " +
                   prefix.string() + "\nname: Velko\nrunner: wine\n");
         return prefix;
       }},
      {"a bottle in the custom folder the Flatpak Bottles' data.yml names",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.root / "bottles-custom/Velko";
         MakePrefix(prefix);
         Write(t.home / ".var/app/com.usebottles.bottles/data/bottles/data.yml",
               "custom_bottles_path: " + (t.root / "bottles-custom").string() +
                   "\nstartup_view: page_list\n");
         return prefix;
       }},
      {"Heroic, a game's own prefix in the default prefix folder of its "
       "config.json",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.root / "heroic-prefixes/Velko";
         MakePrefix(prefix);
         Write(t.home / ".config/heroic/config.json",
               "{\n  \"defaultSettings\": {\n    \"defaultWinePrefix\": \"" +
                   (t.root / "heroic-prefixes").string() +
                   "\",\n    \"winePrefix\": \"" +
                   (t.root / "heroic-prefixes/default").string() +
                   "\"\n  },\n  \"version\": \"v0\"\n}\n");
         return prefix;
       }},
      {"Heroic from Flatpak, the default prefix of its config.json",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.root / "heroic-default";
         MakePrefix(prefix);
         Write(t.home /
                   ".var/app/com.heroicgameslauncher.hgl/config/heroic/"
                   "config.json",
               "{\"defaultSettings\": {\"winePrefix\": \"" + prefix.string() +
                   "\"}, \"version\": \"v0\"}");
         return prefix;
       }},
      {"a PlayOnLinux virtual drive",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.home / ".PlayOnLinux/wineprefix/Velko";
         MakePrefix(prefix);
         MakePrefix(t.home / ".PlayOnLinux/wineprefix/Other", false);
         return prefix;
       }},
      {"a CrossOver bottle",
       [](PrefixSearchTest& t) {
         const fs::path prefix = t.home / ".cxoffice/Velko";
         MakePrefix(prefix);
         return prefix;
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path prefix = c.layOut(*this);
    const RunResult result = RunVelkox(Options());
    EXPECT_EQ(result.exitStatus, 0) << c.label << "\n" << result.errors;
    EXPECT_EQ(result.output, kFinished) << c.label;
    EXPECT_EQ(result.errors, Told(prefix)) << c.label;
    EXPECT_EQ(
        ReadBytes(prefix /
                  "drive_c/users/steamuser/Saved Games/Velko/Velko00.sav"),
        PatchedSave())
        << c.label;
  }
}

TEST_F(PrefixSearchTest, SeveralCandidatesAreChosenByNumberOrCancelled) {
  const fs::path steam = NativeSteam();
  const fs::path library = root / "disk/SteamLibrary";
  Write(steam / "steamapps/libraryfolders.vdf",
        LibraryFolders({steam, library}));
  const fs::path first = steam / "steamapps/compatdata/2357570/pfx";
  const fs::path second = library / "steamapps/compatdata/2357571/pfx";
  const fs::path firstSave = MakePrefix(first);
  const fs::path secondSave = MakePrefix(second);
  // Steam names the first game in its manifest; the second has none.
  Write(steam / "steamapps/appmanifest_2357570.acf",
        "\"AppState\"\n{\n\t\"appid\"\t\t\"2357570\"\n"
        "\t\"name\"\t\t\"Velko\"\n\t\"installdir\"\t\t\"Velko\"\n}\n");
  // A bottle whose save is not in its folder.
  const fs::path bottle = home / ".local/share/bottles/bottles/velko";
  fs::remove(MakePrefix(bottle));
  Write(bottle / "bottle.yml", "Arch: win64\nName: Velko Bottle\n");
  // 2026-12-13 10:42 and 2026-12-14 21:05 in the run's local time.
  const auto setWritten = [&] {
    SetWritten(firstSave, 1797126120);
    SetWritten(secondSave, 1797249930);
  };
  setWritten();
  const std::string list =
      "  1) Steam — Velko00.sav 2026-12-13 10:42\n     Game: Velko\n     " +
      first.string() +
      "\n  2) Steam — Velko00.sav 2026-12-14 21:05 (newest)\n     " +
      second.string() +
      "\n  3) Bottles — Velko00.sav none\n     Game: Velko Bottle\n     " +
      bottle.string() + "\nNumber: ";

  // A cancel: nothing read or written, nothing told, the run ends with 1.
  for (const char* answer : {"", "\n", "4\n", "0\n", "x\n", "1x\n"}) {
    RunOptions options = Options();
    options.input = answer;
    const RunResult result = RunVelkox(options);
    EXPECT_EQ(result.exitStatus, 1) << answer;
    EXPECT_EQ(result.output, "") << answer;
    EXPECT_NE(result.errors.find(list), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find(kPrefixToldStart), std::string::npos)
        << answer;
  }
  EXPECT_EQ(ReadBytes(firstSave), Save());
  EXPECT_EQ(ReadBytes(secondSave), Save());

  // A number from a pipe, as a script answers.
  RunOptions options = Options();
  options.input = "2\n";
  RunResult result = RunVelkox(options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, kFinished);
  EXPECT_TRUE(result.errors.ends_with("\n" + Told(second))) << result.errors;
  EXPECT_EQ(ReadBytes(firstSave), Save());
  EXPECT_EQ(ReadBytes(secondSave), PatchedSave());

  // On a terminal, then Enter for the finish notice.
  setWritten();
  options.terminalInput = true;
  options.input = "1\n\n";
  result = RunVelkox(options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_NE(result.errors.find(list), std::string::npos) << result.errors;
  EXPECT_TRUE(result.errors.ends_with(Told(first))) << result.errors;
  EXPECT_EQ(ReadBytes(firstSave), PatchedSave());
}

TEST_F(PrefixSearchTest, ANamedPrefixOrAGameInWineDefaultDecidesAlone) {
  const fs::path steam = NativeSteam();
  const fs::path proton = steam / "steamapps/compatdata/2357570/pfx";
  const fs::path protonSave = MakePrefix(proton);

  // WINEPREFIX names a prefix: the found one is not even looked at.
  const fs::path named = root / "named";
  const fs::path namedSave = MakePrefix(named);
  RunOptions options = Options();
  options.environment["WINEPREFIX"] = named.string();
  RunResult result = RunVelkox(options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, kFinished);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadBytes(namedSave), PatchedSave());
  EXPECT_EQ(ReadBytes(protonSave), Save());

  // ~/.wine holding the game is used as before, without a word.
  const fs::path wineSave = MakePrefix(home / ".wine");
  result = RunVelkox(Options());
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadBytes(wineSave), PatchedSave());
  EXPECT_EQ(ReadBytes(protonSave), Save());
}

TEST_F(PrefixSearchTest, WithoutTheGameAnywhereTheRunEndsAsBefore) {
  const fs::path steam = NativeSteam();
  MakePrefix(steam / "steamapps/compatdata/228980/pfx", false);
  MakePrefix(home / ".wine", false);
  const RunResult result = RunVelkox(Options());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, kNoGame);
  // Said first, on standard error, where a player in a terminal looks.
  EXPECT_EQ(result.errors, kNoPrefix);
}

TEST_F(PrefixSearchTest, WhatCannotBeReadIsPassedOver) {
  const fs::path steam = NativeSteam();
  // A libraryfolders.vdf whose last brace is missing: its library is not
  // reached.
  const fs::path lost = root / "lost/SteamLibrary";
  const std::string vdf = LibraryFolders({steam, lost});
  Write(steam / "steamapps/libraryfolders.vdf", vdf.substr(0, vdf.size() - 2));
  const fs::path lostSave = MakePrefix(lost / "steamapps/compatdata/1/pfx");
  // A library whose compatdata cannot be read, named by the Flatpak root.
  const fs::path flatpak =
      home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  const fs::path closed = root / "closed/SteamLibrary";
  Write(flatpak / "steamapps/libraryfolders.vdf",
        LibraryFolders({flatpak, closed}));
  const fs::path closedSave = MakePrefix(closed / "steamapps/compatdata/2/pfx");
  // A prefix whose user.reg is a directory.
  const fs::path odd = home / ".local/share/bottles/bottles/Odd";
  fs::create_directories(odd / "user.reg");
  // The one that can be read.
  const fs::path good = steam / "steamapps/compatdata/3/pfx";
  const fs::path goodSave = MakePrefix(good);

  GiveToNobody();
  ::chmod((closed / "steamapps/compatdata").c_str(), 0);
  RunOptions options = Options();
  options.user = kNobody;
  options.group = kNobody;
  const RunResult result = RunVelkox(options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, kFinished);
  EXPECT_EQ(result.errors, Told(good));
  EXPECT_EQ(ReadBytes(goodSave), PatchedSave());
  EXPECT_EQ(ReadBytes(lostSave), Save());
  ::chmod((closed / "steamapps/compatdata").c_str(), 0755);
  EXPECT_EQ(ReadBytes(closedSave), Save());
}

}  // namespace
}  // namespace velkox_test

namespace velkox_test {
namespace {

// The run's largest resident size in KiB, as time(1) tells it.
long PeakMemory(RunOptions options, RunResult& result) {
  options.arguments = {"-f", "\npeak %M", VELKOX_BINARY};
  result = RunProgram("/usr/bin/time", options);
  const std::size_t at = result.errors.rfind("\npeak ");
  if (at == std::string::npos) return -1;
  return std::stol(result.errors.substr(at + 6));
}

TEST_F(PrefixSearchTest, OnlyAValueTheRunTakesMakesACandidate) {
  // REG_EXPAND_SZ reads as empty in the run, which then opens the picker:
  // that prefix does not hold the game for it.
  const fs::path steam = NativeSteam();
  const fs::path text = steam / "steamapps/compatdata/1/pfx";
  const fs::path textSave = MakePrefix(text);
  const fs::path expand = steam / "steamapps/compatdata/2/pfx";
  const fs::path expandSave =
      MakePrefix(expand, true,
                 "str(2):\"C:\\\\users\\\\steamuser\\\\Saved Games\\\\Velko\"");
  const RunResult result = RunVelkox(Options());
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, kFinished);
  EXPECT_EQ(result.errors, Told(text));
  EXPECT_EQ(ReadBytes(textSave), PatchedSave());
  EXPECT_EQ(ReadBytes(expandSave), Save());
}

TEST_F(PrefixSearchTest, NamesAndValuesAreShownEscaped) {
  // Folder names that are not UTF-8 (two alike but for that byte) or hold
  // a line break, a game's name in its app manifest and a SaveDir with a
  // terminal's escape sequences.
  const fs::path steam = NativeSteam();
  const fs::path first = root / "lib\xff";
  const fs::path second = root / "lib\xfe\n  3) /fake";
  Write(steam / "steamapps/libraryfolders.vdf",
        LibraryFolders({first, second}));
  const std::string value = "\"C:\\\\users\x1b[2J\x1b]0;title\x07\\\\Velko\"";
  MakePrefix(first / "steamapps/compatdata/1/pfx", true, value);
  MakePrefix(second / "steamapps/compatdata/2/pfx", true, value);
  Write(first / "steamapps/appmanifest_1.acf",
        "\"AppState\"\n{\n\t\"name\"\t\t\"Velko\x1b[2J\x1b]0;title\x07\"\n}\n");
  RunOptions options = Options();
  options.input = "\n";
  const RunResult result = RunVelkox(options);
  EXPECT_EQ(result.exitStatus, 1);
  const std::string shownRoot = root.string();
  EXPECT_NE(result.errors.find("\n     Game: "
                               "Velko\\x1b[2J\\x1b]0;title\\x07\n"),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("\n     " + shownRoot +
                               "/lib\\xff/steamapps/compatdata/1/pfx\n"),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("\n     " + shownRoot +
                               "/lib\\xfe\\x0a  3) /fake/steamapps/"
                               "compatdata/2/pfx\n"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(result.errors.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.errors.find('\x07'), std::string::npos);
  EXPECT_EQ(result.errors.find("\n  3)"), std::string::npos);
}

// The columns a terminal gives UTF-8 text of ASCII, kana, CJK and the
// ellipsis (the only wide characters here are from U+3000 up).
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte >= 0xE3 ? 2 : 1;  // U+3000 and up: E3 80 80
  }
  return columns;
}

// The widest a game's name is shown.
constexpr std::size_t kNameColumns = 40;

TEST_F(PrefixSearchTest, AGameNameCannotPassForAnotherEntry) {
  // Two Steam prefixes; the second's app manifest names a game made to
  // look like the first entry's line: a copy of its save's time and mark,
  // a run of spaces, the first prefix's path and more spaces to push the
  // real path out of sight; characters that are not seen at its start.
  const fs::path steam = NativeSteam();
  const fs::path first = steam / "steamapps/compatdata/2357570/pfx";
  const fs::path second = steam / "steamapps/compatdata/2357571/pfx";
  const fs::path firstSave = MakePrefix(first);
  const fs::path secondSave = MakePrefix(second);
  SetWritten(firstSave, 1797126120);  // 2026-12-13 10:42, the newest
  SetWritten(secondSave, 1797040000);
  const std::string forged =
      "Velko\u00ad\u3164 \t\u3000  — Velko00.sav 2026-12-13 10:42 (newest)" +
      std::string(40, ' ') + first.string() + std::string(200, ' ');
  Write(steam / "steamapps/appmanifest_2357570.acf",
        "\"AppState\"\n{\n\t\"name\"\t\t\"Velko\"\n}\n");
  Write(steam / "steamapps/appmanifest_2357571.acf",
        "\"AppState\"\n{\n\t\"name\"\t\t\"" + forged + "\"\n}\n");
  RunOptions options = Options();
  options.input = "2\n";
  const RunResult result = RunVelkox(options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  // The program's words first, the name under them escaped and cut, then
  // the path: the first prefix's path only where it belongs.
  const std::string list =
      "  1) Steam — Velko00.sav 2026-12-13 10:42 (newest)\n"
      "     Game: Velko\n     " +
      first.string() +
      "\n  2) Steam — Velko00.sav 2026-12-12 10:46\n"
      "     Game: Velko\\xc2\\xad\\xe3\\x85\\xa4 — Velko00.sa…\n     " +
      second.string() + "\nNumber: ";
  EXPECT_NE(result.errors.find(list), std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find(first.string()),
            result.errors.rfind(first.string()));
  std::size_t at = 0;
  while ((at = result.errors.find("Game: ", at)) != std::string::npos) {
    at += std::string("Game: ").size();
    const std::string name =
        result.errors.substr(at, result.errors.find('\n', at) - at);
    EXPECT_LE(Columns(name), kNameColumns) << name;
    EXPECT_EQ(name.find("  "), std::string::npos) << name;
  }
  for (const char* raw : {"\u00ad", "\u3164"}) {
    EXPECT_EQ(result.errors.find(raw), std::string::npos) << result.errors;
  }
  EXPECT_TRUE(result.errors.ends_with(Told(second))) << result.errors;
  EXPECT_EQ(ReadBytes(firstSave), Save());
  EXPECT_EQ(ReadBytes(secondSave), PatchedSave());
}

// A relative WINEPREFIX is refused as Wine refuses it; without an absolute
// home no ~/.wine is used, not even one where a relative one would lead.
TEST_F(PrefixSearchTest, ARelativeFolderIsNeverUsed) {
  const fs::path saves[] = {MakePrefix(work / "rel"),
                            MakePrefix(work / ".wine"),
                            MakePrefix(work / "home/.wine")};
  const struct {
    const char* label;
    std::function<void(RunOptions&)> change;
    std::string output;
    std::string errors;
  } cases[] = {
      {"a relative WINEPREFIX",
       [](RunOptions& o) { o.environment["WINEPREFIX"] = "rel"; }, "",
       RelativeWineprefix("rel")},
      {"no HOME and a user without an entry in the password database",
       [](RunOptions& o) {
         o.environment.erase("HOME");
         o.user = 54321;
         o.group = 54321;
       },
       kNoGame, kNoHome},
      {"a relative HOME", [](RunOptions& o) { o.environment["HOME"] = "home"; },
       kNoGame, RelativeHome("home")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options = Options();
    c.change(options);
    const RunResult result = RunVelkox(options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
    for (const auto& save : saves) EXPECT_EQ(ReadBytes(save), Save()) << save;
  }
}

// The two prompts: the choice between two Steam prefixes, and the picker
// of a named prefix whose registered folder (its C: drive, `work`) holds no
// save.
class PromptTest : public PrefixSearchTest {
 public:
  void SetUp() override {
    PrefixSearchTest::SetUp();
    const fs::path steam = NativeSteam();
    saves.push_back(MakePrefix(steam / "steamapps/compatdata/1/pfx"));
    saves.push_back(MakePrefix(steam / "steamapps/compatdata/2/pfx"));
    const fs::path empty = root / "empty";
    fs::create_directories(empty / "dosdevices");
    fs::create_directory_symlink(work, empty / "dosdevices/c:");
    Write(empty / "user.reg",
          "WINE REGISTRY Version 2\n\n[Software\\\\QUORINDALE\\\\VELKO]\n"
          "\"SaveDir\"=\"C:\\\\\"\n");
    choice = Options();
    picker = Options();
    picker.environment["WINEPREFIX"] = empty.string();
  }

  // velkox started by a shell that first does `setup` on the same streams.
  static RunResult RunThroughShell(RunOptions options,
                                   const std::string& setup) {
    options.arguments = {"-c", setup + " && exec \"$0\"", VELKOX_BINARY};
    return RunProgram("/bin/sh", options);
  }

  std::vector<fs::path> saves;
  RunOptions choice;
  RunOptions picker;
};

TEST_F(PromptTest, EndlessInputIsACancelAtOnce) {
  // velkox </dev/zero: a line that never ends. Each prompt stops reading
  // once the line is longer than any answer; the harness's time limit only
  // keeps a failing run from hanging the tests.
  for (const auto& [options, prompt] :
       {std::pair{choice, "Number: \n"}, std::pair{picker, "File name: \n"}}) {
    const RunResult result = RunThroughShell(options, "exec </dev/zero");
    EXPECT_EQ(result.signal, 0) << prompt;
    EXPECT_EQ(result.exitStatus, 1) << prompt;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errors.ends_with(prompt))
        << result.errors.substr(0, 2000);
  }
  for (const auto& save : saves) EXPECT_EQ(ReadBytes(save), Save()) << save;
}

TEST_F(PromptTest, ATooLongLineOnATerminalIsDroppedWithinABound) {
  // A terminal that hands over every byte as typed (not line by line, as a
  // raw-mode program or a paste can leave it), without echo.
  const std::string raw = "stty -icanon -echo min 1 time 0";
  const fs::path elsewhere = root / "elsewhere/Velko00.sav";
  fs::create_directories(elsewhere.parent_path());
  WriteBytes(elsewhere, Save());
  picker.terminalInput = true;
  {
    // A path line longer than any path: told and asked again, its rest not
    // taken for the next answer; then a line without end for the finish
    // notice's Enter, which ends its wait all the same.
    RunOptions options = picker;
    options.input = std::string(5000, 'a') + "\n" + elsewhere.string() + "\n" +
                    std::string(std::size_t{66} << 10, 'b');
    const RunResult result = RunThroughShell(options, raw);
    EXPECT_EQ(result.exitStatus, 0) << result.errors.substr(0, 2000);
    EXPECT_EQ(result.output, kFinished);
    EXPECT_NE(result.errors.find("\nThe path is too long.\nFile name: "),
              std::string::npos)
        << result.errors.substr(0, 2000);
    EXPECT_EQ(result.errors.find("No such file"), std::string::npos)
        << result.errors.substr(0, 2000);
    EXPECT_EQ(ReadBytes(elsewhere), PatchedSave());
  }
  {
    // A line that goes on past the bound: a cancel.
    RunOptions options = picker;
    WriteBytes(elsewhere, Save());
    options.input = std::string(std::size_t{70} << 10, 'a');
    const RunResult result = RunThroughShell(options, raw);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 1) << result.errors.substr(0, 2000);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.find("The path is too long"), std::string::npos);
    EXPECT_EQ(ReadBytes(elsewhere), Save());
  }
}

TEST_F(PromptTest, ALongAnswerLineCostsNoMemory) {
  for (RunOptions& options : {std::ref(choice), std::ref(picker)}) {
    RunResult result;
    options.input = "x\n";
    const long small = PeakMemory(options, result);
    options.input = std::string(std::size_t{16} << 20, '1') + "\n1\n";
    const long large = PeakMemory(options, result);
    // A cancel, and no more memory than a short line costs (unbounded,
    // the line's length and more).
    EXPECT_EQ(result.exitStatus, 1) << result.errors.substr(0, 1000);
    EXPECT_EQ(result.output, "");
    EXPECT_GT(small, 0);
    EXPECT_LT(large - small, 4 << 10) << "KiB";
  }
}

}  // namespace
}  // namespace velkox_test
