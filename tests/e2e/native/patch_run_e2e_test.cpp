// The real velkox against real files and registry files in Wine's format,
// in a throwaway HOME and Wine prefix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <utility>

#include "support/decorated_save.hpp"
#include "support/loop_file_system.hpp"
#include "support/notice_texts.hpp"
#include "support/registry_data.hpp"
#include "support/run_velkox.hpp"
#include "support/save_data.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

using velkox_test::Patched;

// Each test gets a folder of its own with a home, a working directory and a Wine prefix. SetUp
// makes only folders and drive links: a test lays out user.reg and the save itself, then runs
// velkox and looks at its status, its two outputs and the files.
class NativeRunTest : public ::testing::Test {
 protected:
  TemporaryDirectory temporary{"velkox-e2e"};
  // Taken from temporary, which must stay declared above it: members are initialised in the order
  // they are declared.
  const fs::path root = temporary.Path();
  fs::path home;
  // Two tests point this at another prefix. WriteRegistry and Options follow it at their next
  // call, but saveDir and savePath are worked out once in SetUp and have to be set again by hand.
  fs::path prefix;
  fs::path saveDir;   // the save folder, natively
  fs::path savePath;  // the save, natively
  fs::path work;      // the current directory of the run
  // The same folder as saveDir, in the form the registry gives it.
  const std::string saveDirText = kSaveFolder;

  void SetUp() override {
    // Mode 0755, so that a run as another user can pass through the root to the prefix below it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    home = root / "home";
    prefix = root / "prefix";
    work = root / "work";
    saveDir = prefix / kSaveFolderInPrefix;
    savePath = saveDir / kSaveName;
    fs::create_directories(home);
    fs::create_directories(work);
    fs::create_directories(saveDir);
    fs::create_directories(prefix / "dosdevices");
    // Relative, so that the link still leads to drive_c after a test has renamed the whole prefix.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
    fs::create_directory_symlink("/", prefix / "dosdevices/z:");
  }

  // Replaces the whole file, so the last call before a run decides what velkox reads. The prefix
  // folder must already be there.
  void WriteRegistry(const std::string& sections) {
    std::ofstream out(prefix / "user.reg", std::ios::binary | std::ios::trunc);
    out << kUserRegHead << sections;
  }

  // The game's key holding one value line.
  void WriteSaveDirLine(const std::string& valueLine) {
    // The line goes in as it stands, which lets a test store a value that is not text, such as a
    // dword.
    WriteRegistry(kGameKeyHeader + valueLine + "\n\n");
  }

  // Takes the directory as plain text with single backslashes; WineQuoted turns it into the quoted
  // form that user.reg uses.
  void WriteSaveDir(const std::string& directory) {
    WriteSaveDirLine("\"SaveDir\"=" + WineQuoted(directory));
  }

  // The environment for one run, built from the folders as they are at the time of the call: a
  // test that moves the prefix must do so first. Tests change the copy they get, for instance its
  // input or its user.
  RunOptions Options() const {
    RunOptions options;
    options.environment = {{"HOME", home.string()},
                           {"WINEPREFIX", prefix.string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"LANG", "C.UTF-8"}};
    options.workingDirectory = work.string();
    return options;
  }

  RunResult Run(RunOptions options) { return RunVelkox(options); }
  RunResult Run() { return RunVelkox(Options()); }

  // Temporary files a store may have left beside the save.
  std::vector<std::string> Leftovers(const fs::path& directory) const {
    // Looks in this one folder, not below it, for the mark in a file's name. A folder that does
    // not exist makes the iterator throw, which fails the test.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".velkox-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  // To be called once everything is laid out: what a test running as root makes afterwards belongs
  // to root again.
  void GiveToNobody() { GiveAllTo(root, kNobody); }
};

TEST_F(NativeRunTest, PatchesExactlyTheRangeAndSaysSoOnce) {
  WriteSaveDir(saveDirText);
  WriteBytes(savePath, SampleSave(4096));
  ::chmod(savePath.c_str(), 0640);
  const RunResult result = Run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, kFinished);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadBytes(savePath), Patched(SampleSave(4096)));
  // A new file made under the usual umask would be 0644, so finding 0640 here shows that the mode
  // was carried over from the old save.
  EXPECT_EQ(
      fs::status(savePath).permissions() & fs::perms::all,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(Leftovers(saveDir).empty());

  // A second run on the patched file changes nothing.
  EXPECT_EQ(Run().exitStatus, 0);
  // The patch fills a fixed range with a fixed byte, so patching twice gives the same bytes as
  // patching once.
  EXPECT_EQ(ReadBytes(savePath), Patched(SampleSave(4096)));
}

// A save of exactly 224 bytes is patched to its last byte; one a byte
// shorter is reported and left alone.
TEST_F(NativeRunTest, ASaveShorterThanThePatchRangeIsReportedAndLeftAlone) {
  // The two sides of the limit: the last byte patched has index 223, so 224 bytes are just enough,
  // and with 223 bytes that index is out of range and the run ends with error 9.
  const struct {
    std::size_t size;
    int status;
    std::string output;
    std::string errors;
    bool patched;
  } cases[] = {
      {224, 0, kFinished, "", true},
      {223, 3, "", ErrorReport(9, kSubscriptOutOfRange) + "\n", false},
  };
  WriteSaveDir(saveDirText);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    // Written afresh for each case, so that the bytes compared below come from this run alone.
    WriteBytes(savePath, SampleSave(c.size));
    const RunResult result = Run();
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(ReadBytes(savePath),
              c.patched ? Patched(SampleSave(c.size)) : SampleSave(c.size));
    EXPECT_TRUE(Leftovers(saveDir).empty());
  }
}

TEST_F(NativeRunTest, FindsTheSaveHoweverTheDirectoryIsWritten) {
  // The spellings differ in letter case, in a closing separator, in "." and ".." steps, and in the
  // drive. On a file system that tells case apart, "VELKO" reaches the folder "Velko" only if
  // velkox looks for names without regard to case.
  const std::string cases[] = {
      saveDirText,
      saveDirText + "\\",
      "c:\\USERS\\Me\\saved games\\VELKO",
      "C:\\users\\me\\.\\Saved Games\\..\\Saved Games\\Velko\\",
      "Z:" + (saveDir.string() + "/"),  // the Unix root through drive Z:
  };
  for (const auto& directory : cases) {
    WriteSaveDir(directory);
    // An unpatched save for each spelling: one left patched by the spelling before would hide a
    // run that did not find it.
    WriteBytes(savePath, SampleSave(256));
    const RunResult result = Run();
    EXPECT_EQ(result.exitStatus, 0) << directory << "\n" << result.errors;
    EXPECT_EQ(ReadBytes(savePath), Patched(SampleSave(256))) << directory;
  }
}

TEST_F(NativeRunTest, ReadsAJapaneseDirectoryFromWineEscapes) {
  // Neither folder is the fixture's usual one, so the save is found only if both names come out of
  // the registry file intact.
  const fs::path japanese = prefix / "drive_c/ゲーム/セーブ";
  fs::create_directories(japanese);
  WriteSaveDir("C:\\ゲーム\\セーブ");
  WriteBytes(japanese / "Velko00.sav", SampleSave(300));
  EXPECT_EQ(Run().exitStatus, 0);
  EXPECT_EQ(ReadBytes(japanese / "Velko00.sav"), Patched(SampleSave(300)));
}

TEST_F(NativeRunTest, RegistryFailuresShowStatusAndTextThenEnd) {
  struct Case {
    const char* label;
    std::string registry;  // "" leaves no user.reg at all
    const char* expected;
  };
  // A missing file and a missing key fail alike, when the key is opened; only a key that is there
  // without its value gets as far as the query. The status shown is 2 for all three, so the text
  // is what tells them apart.
  const Case cases[] = {
      {"no registry file", "", kOpenFailed},
      {"missing key",
       "[Software\\\\QUORINDALE\\\\OTHER] "
       "1797109283\n\"SaveDir\"=\"C:\\\\x\"\n",
       kOpenFailed},
      {"missing value",
       "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n\"Other\"=\"C:\\\\x\"\n",
       kQueryFailed},
  };
  // The save lies in its usual place, so that a run that went on despite the failure could be seen
  // by its changed bytes.
  WriteBytes(savePath, SampleSave(300));
  for (const auto& c : cases) {
    // Removing a file that is not there is no error, which the first pass relies on: no user.reg
    // has been written yet.
    fs::remove(prefix / "user.reg");
    if (!c.registry.empty()) WriteRegistry(c.registry);
    const RunResult result = Run();
    EXPECT_EQ(result.exitStatus, 1) << c.label;
    EXPECT_EQ(result.output, RegistryFailure(2, c.expected)) << c.label;
    EXPECT_EQ(result.errors, "") << c.label;
    EXPECT_EQ(ReadBytes(savePath), SampleSave(300)) << c.label;
  }
}

TEST_F(NativeRunTest, KeyAndValueNamesMatchWithoutRegardToCase) {
  // Key and value name are both written in another case than the one WriteSaveDir uses, while the
  // directory itself stays the same.
  WriteRegistry("[software\\\\Quorindale\\\\velko] 1797109283\n\"savedir\"=" +
                WineQuoted(saveDirText) + "\n");
  WriteBytes(savePath, SampleSave(300));
  EXPECT_EQ(Run().exitStatus, 0);
  EXPECT_EQ(ReadBytes(savePath), Patched(SampleSave(300)));
}

TEST_F(NativeRunTest, ANonTextSaveDirLeadsToThePicker) {
  // REG_EXPAND_SZ reads as empty, a number is no directory either: the run
  // looks for \Velko00.sav at the root and, not finding it, asks.
  const std::string lines[] = {
      "\"SaveDir\"=str(2):\"C:\\\\users\\\\me\\\\Saved Games\\\\Velko\"",
      "\"SaveDir\"=dword:00000001",
      "\"SaveDir\"=hex:43,3a,5c",
  };
  WriteBytes(savePath, SampleSave(300));
  // The first line names the very folder the save is in. Were it read as text, the save would be
  // found without asking, and the check for the picker's filter would fail.
  for (const auto& line : lines) {
    WriteSaveDirLine(line);
    RunOptions options = Options();
    // Input that is not a terminal answers the picker with one line, here the full native path.
    options.input = savePath.string() + "\n";
    const RunResult result = Run(options);
    EXPECT_EQ(result.exitStatus, 0) << line;
    // Status 0 alone would not show which way the save was found; the filter text on the error
    // output shows that the picker was reached.
    EXPECT_NE(result.errors.find(kPickerFilter), std::string::npos) << line;
  }
  EXPECT_EQ(ReadBytes(savePath), Patched(SampleSave(300)));
}

TEST_F(NativeRunTest, PickerListsMatchesAndTakesAPathFromInput) {
  WriteSaveDir(saveDirText);
  // In the working directory of the run, not in the save folder, which stays empty: the probe
  // fails and the picker lists this folder.
  const fs::path picked = work / "Velko00.sav";
  WriteBytes(picked, SampleSave(300));
  WriteBytes(work / "other.sav", SampleSave(10));
  fs::create_directory(work / "sub");
  WriteBytes(work / "sub/Velko00.sav", SampleSave(400));

  RunOptions options = Options();
  // A bare name is taken from the folder the picker lists, the working directory.
  options.input = "Velko00.sav\n";
  RunResult result = Run(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, kFinished);
  EXPECT_NE(result.errors.find(kPickerFilter), std::string::npos);
  EXPECT_NE(result.errors.find(work.string()), std::string::npos);
  // The whole line is matched, indent included, as the name alone could also be found in the
  // filter or in a path.
  EXPECT_NE(result.errors.find("  Velko00.sav\n"), std::string::npos);
  EXPECT_EQ(result.errors.find("other.sav"), std::string::npos);
  EXPECT_EQ(ReadBytes(picked), Patched(SampleSave(300)));

  // A full path may lead out of the folder listed. This save has 400 bytes against the other's
  // 300, so the two cannot be mistaken for each other.
  options.input = (work / "sub/Velko00.sav").string() + "\n";
  EXPECT_EQ(Run(options).exitStatus, 0);
  EXPECT_EQ(ReadBytes(work / "sub/Velko00.sav"), Patched(SampleSave(400)));
}

TEST_F(NativeRunTest, ACancelledOrRefusedPickEndsWithNothingWritten) {
  WriteSaveDir(saveDirText);
  // A save that could well be picked, to show that a cancel or a wrong answer does not fall back
  // on the one match listed.
  WriteBytes(work / "Velko00.sav", SampleSave(300));
  const std::string inputs[] = {
      "",                            // end of input
      "\n",                          // an empty line
      "missing.sav\n",               // no such file: refused
      "sub\n",                       // a directory: refused
      std::string(300, 'a') + "\n",  // does not fit the file buffer
  };
  fs::create_directory(work / "sub");
  // The input is no terminal, so a refused answer ends the run with status 1 just as a cancel
  // does; it is not asked for again.
  for (const auto& input : inputs) {
    RunOptions options = Options();
    options.input = input;
    const RunResult result = Run(options);
    EXPECT_EQ(result.exitStatus, 1) << input;
    EXPECT_EQ(result.output, "") << input;
    EXPECT_EQ(ReadBytes(work / "Velko00.sav"), SampleSave(300)) << input;
  }
}

TEST_F(NativeRunTest, APickedPathOf256BytesOrMoreDoesNotFit) {
  WriteSaveDir(saveDirText);
  // A real file whose full path is exactly 256 bytes long.
  const std::size_t room = 256 - (work.string().size() + 1);
  // The 1 taken off for room is the separator. With a working directory of 30 characters room is
  // 225, the name is 221 times 'v' and ".sav", and the full path has 30 + 1 + 225 = 256 bytes.
  const std::string name = std::string(room - 4, 'v') + ".sav";
  ASSERT_EQ((work / name).string().size(), 256u);
  WriteBytes(work / name, SampleSave(300));
  RunOptions options = Options();
  options.input = name + "\n";
  // The file exists and can be patched, so its length is the only thing that can have it refused.
  EXPECT_EQ(Run(options).exitStatus, 1);
  EXPECT_EQ(ReadBytes(work / name), SampleSave(300));

  // One character less gives 255 bytes, the longest path that fits. The file is renamed, not
  // written again, so the run starts from the same bytes.
  const std::string shorter = name.substr(1);
  fs::rename(work / name, work / shorter);
  options.input = shorter + "\n";
  EXPECT_EQ(Run(options).exitStatus, 0);
  EXPECT_EQ(ReadBytes(work / shorter), Patched(SampleSave(300)));
}

TEST_F(NativeRunTest, ADirectoryNamedLikeTheSaveIsNotTheSave) {
  WriteSaveDir(saveDirText);
  // The name is there but is no regular file, so a probe that only asked whether it exists would
  // take it for the save.
  fs::create_directory(savePath);
  const RunResult result = Run();  // the picker, then the end of input
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errors.find(kPickerFilter), std::string::npos);
  EXPECT_TRUE(fs::is_directory(savePath));
}

TEST_F(NativeRunTest, ASaveReachedThroughALinkIsWrittenToItsTarget) {
  // Outside the prefix, so that the target and the link lie in different folders and each can be
  // searched for leftovers.
  const fs::path real = root / "elsewhere/Velko00.sav";
  fs::create_directories(real.parent_path());
  WriteBytes(real, SampleSave(300));
  fs::create_symlink(real, savePath);
  WriteSaveDir(saveDirText);
  EXPECT_EQ(Run().exitStatus, 0);
  // A store that put its new file in place under the link's own name would turn the link into a
  // plain file and leave the target unpatched.
  EXPECT_TRUE(fs::is_symlink(savePath));
  EXPECT_EQ(fs::read_symlink(savePath), real);
  EXPECT_EQ(ReadBytes(real), Patched(SampleSave(300)));
  EXPECT_TRUE(Leftovers(real.parent_path()).empty());
  EXPECT_TRUE(Leftovers(saveDir).empty());
}

// On a file system that shares extents the new save is a clone of the old
// one with the patch written into it. A hard link keeps the old file, so
// that the sharing can be seen.
TEST_F(NativeRunTest, OnXfsAndBtrfsTheNewSaveSharesTheOldOnesBlocks) {
  // A type that cannot be set up here is noted and passed over, so the other one is still tried.
  for (const std::string type : {"xfs", "btrfs"}) {
    SCOPED_TRACE(type);
    LoopFileSystem mounted(type);
    if (!mounted.Reason().empty()) {
      std::cout << "not on " << type << ": " << mounted.Reason() << "\n";
      continue;
    }
    const fs::path real = mounted.Path() / "Velko00.sav";
    const fs::path kept = mounted.Path() / "kept.sav";
    // At 1 MiB most of the save lies outside the patched range, which leaves plenty of blocks to
    // be shared.
    const auto original = SampleSave(1024 * 1024);
    WriteBytes(real, original);
    ::chmod(real.c_str(), 0640);
    // The second name keeps the old file alive once the new one has taken the first. Without it
    // the old blocks would lose their other owner and no extent would count as shared.
    fs::create_hard_link(real, kept);
    // The link of the pass before has to go first, as creating a link over an existing name fails.
    fs::remove(savePath);
    fs::create_symlink(real, savePath);
    WriteSaveDir(saveDirText);

    const RunResult result = Run();
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.output, kFinished);
    EXPECT_EQ(ReadBytes(real), Patched(original));
    // The old bytes under the second name show that the save was replaced by a new file and not
    // written in place.
    EXPECT_EQ(ReadBytes(kept), original);
    EXPECT_EQ(
        fs::status(real).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::read_symlink(savePath), real);
    EXPECT_TRUE(Leftovers(mounted.Path()).empty());
    EXPECT_GT(SharedExtents(real), 0)
        << "the unchanged bytes were written again, not shared";
  }
}

TEST_F(NativeRunTest, WithoutWineprefixTheRegistryIsInHomeDotWine) {
  fs::rename(prefix, home / ".wine");
  prefix = home / ".wine";
  // SetUp worked these out from the old prefix, so they are set again after the move.
  saveDir = prefix / kSaveFolderInPrefix;
  savePath = saveDir / kSaveName;
  WriteSaveDir(saveDirText);
  WriteBytes(savePath, SampleSave(300));
  RunOptions options = Options();
  // Options names the prefix in every case; only without the variable does velkox turn to HOME.
  options.environment.erase("WINEPREFIX");
  EXPECT_EQ(Run(options).exitStatus, 0);
  EXPECT_EQ(ReadBytes(savePath), Patched(SampleSave(300)));
}

TEST_F(NativeRunTest, CommandLineOptionsTouchNothing) {
  // Registry and save are complete, so a run that ignored its arguments would patch the save and
  // be caught at the end.
  WriteSaveDir(saveDirText);
  WriteBytes(savePath, SampleSave(300));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* printedOnOutput;
  };
  // Status 2 goes with an argument that is refused. "--help" is good alone but is itself the one
  // reported when another argument follows it.
  const Case cases[] = {
      {{"--help"}, 0, kUsageHead}, {{"--version"}, 0, "velkox "},
      {{"--frobnicate"}, 2, ""},   {{"C:\\x"}, 2, ""},
      {{"--help", "x"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    RunOptions options = Options();
    options.arguments = c.arguments;
    const RunResult result = Run(options);
    EXPECT_EQ(result.exitStatus, c.status);
    // The text must stand at the very start. An empty text is found at 0 in any output, so for the
    // refused cases this line checks nothing.
    EXPECT_EQ(result.output.find(c.printedOnOutput), 0u);
    if (c.status == 2) {
      // The first argument refused, then the usage.
      EXPECT_EQ(result.errors.rfind(
                    kArgumentRefused + c.arguments[0] + "\n" + kUsageHead, 0),
                0u)
          << result.errors;
    }
  }
  EXPECT_EQ(ReadBytes(savePath), SampleSave(300));
}

TEST_F(NativeRunTest, OnATerminalThePickerAsksAgainAndNoticesWaitForEnter) {
  WriteSaveDir(saveDirText);
  WriteBytes(work / "Velko00.sav", SampleSave(300));
  RunOptions options = Options();
  options.terminalInput = true;
  // A wrong name, the right one, then Enter for the finish notice.
  options.input = "nope.sav\nVelko00.sav\n\n";
  const RunResult result = Run(options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_NE(result.errors.find(kNoFileToPick), std::string::npos);
  EXPECT_EQ(result.output, kFinished);
  EXPECT_EQ(ReadBytes(work / "Velko00.sav"), Patched(SampleSave(300)));
}

TEST_F(NativeRunTest, ReadsTheRegistryThatWineItselfWrote) {
  if (!fs::exists("/usr/bin/wine")) GTEST_SKIP() << "needs Debian's wine";
  // A fresh prefix made by Wine, the value stored by Wine's own reg.
  prefix = root / "wine";
  // Taken after the prefix was moved, so that Wine makes its files in the new folder. These
  // options are for Wine only; velkox gets fresh ones from Run.
  RunOptions wine = Options();
  wine.environment["WINEDEBUG"] = "-all";
  // Disables both libraries, which keeps Wine from offering to install its Mono and Gecko packages
  // while it makes the prefix.
  wine.environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  wine.arguments = {
      "reg",     "add", "HKCU\\Software\\QUORINDALE\\VELKO", "/v",
      "SaveDir", "/d",  "C:\\users\\Public\\セーブ\\",       "/f"};
  // Wine's reg has been seen to fail now and then on a loaded machine;
  // this only lays out the fixture, so it may try again.
  RunResult added;
  // Ends at the first success. It counts on a fresh RunResult holding a status other than 0, or
  // reg would not be run even once.
  for (int attempt = 0; attempt < 3 && added.exitStatus != 0; ++attempt) {
    added = RunProgram("/usr/bin/wine", wine);
  }
  // Stop the wineserver this started; it saves the registry as it goes.
  wine.arguments = {"-k"};
  RunProgram("/usr/bin/wineserver", wine);
  // Waits until the server is gone, so that user.reg is complete on disk before velkox reads it.
  wine.arguments = {"-w"};
  RunProgram("/usr/bin/wineserver", wine);
  // Checked only now, so that a failure of reg does not leave a wineserver running in a folder
  // about to be removed.
  ASSERT_EQ(added.exitStatus, 0) << added.output << added.errors;

  const fs::path folder = prefix / "drive_c/users/Public/セーブ";
  // The registry value only names this folder; reg does not make it.
  fs::create_directories(folder);
  WriteBytes(folder / "Velko00.sav", SampleSave(1000));
  const RunResult result = Run();
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, kFinished);
  EXPECT_EQ(ReadBytes(folder / "Velko00.sav"), Patched(SampleSave(1000)));
}

TEST_F(NativeRunTest, AGameHoldingTheSaveOpenForWritingIsNotOverwritten) {
  WriteSaveDir(saveDirText);
  WriteBytes(savePath, SampleSave(300));
  // The test plays the game itself and keeps the descriptor open for the whole run, so velkox
  // meets a file that somebody else may write at any time.
  const int game = ::open(savePath.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(game, 0);
  const RunResult result = Run();
  // The game writes after velkox has read the save.
  EXPECT_EQ(::pwrite(game, "GAME WRITE", 10, 0), 10);
  ::close(game);
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors.rfind(ErrorReportHead(70), 0), 0u) << result.errors;
  // The ten bytes written at offset 0 are expected in the file that now has the save's name. Had
  // velkox put a new file there, the write would have gone to the old one and been lost.
  auto expected = SampleSave(300);
  std::copy_n("GAME WRITE", 10, expected.begin());
  EXPECT_EQ(ReadBytes(savePath), expected);
  EXPECT_TRUE(Leftovers(saveDir).empty());
}

// Read-only is read-only for root too, as under Wine.
TEST_F(NativeRunTest, AReadOnlySaveIsRefusedWhoeverRunsIt) {
  WriteSaveDir(saveDirText);
  WriteBytes(savePath, SampleSave(300));
  ::chmod(savePath.c_str(), 0444);
  // Mode bits do not stop root from writing, and replacing a file asks only for rights on its
  // folder, so the refusal has to come from velkox looking at the mode itself.
  const RunResult result = Run();
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.errors.rfind(ErrorReportHead(75), 0), 0u) << result.errors;
  EXPECT_EQ(ReadBytes(savePath), SampleSave(300));
  EXPECT_EQ(fs::status(savePath).permissions(), fs::perms::owner_read |
                                                    fs::perms::group_read |
                                                    fs::perms::others_read);
}

// The store refuses the save for a reason of its own, no failed call: the
// report says why and names the save, the save stays as it was.
TEST_F(NativeRunTest, AStoreThatRefusesTheSaveSaysWhyAndNamesIt) {
  WriteSaveDir(saveDirText);
  // The store names the file its links lead to; the load, the path as the
  // registry's folder maps through the drive.
  const std::string stored = (fs::canonical(saveDir) / kSaveName).string();
  const std::string loaded =
      (prefix / "dosdevices/c:/users/me/Saved Games/Velko" / kSaveName)
          .string();
  int held = -1;  // a game's descriptor on the save
  const struct {
    const char* what;
    std::function<void()> make;
    std::function<void()> after;  // once the run is over
    long number;
    const char* description;
    std::string detail;
  } cases[] = {
      {"a save without write permission bits",
       [&] { ::chmod(savePath.c_str(), 0444); },
       [&] { ::chmod(savePath.c_str(), 0644); }, 75, kPathFileAccess,
       "(no write permission bits: " + stored + ")"},
      {"a save another program holds open for writing",
       [&] { held = ::open(savePath.c_str(), O_WRONLY | O_CLOEXEC); },
       [&] { ::close(std::exchange(held, -1)); }, 70, kCannotWrite,
       "(open for writing by another program: " + loaded + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(savePath, SampleSave(300));
    c.make();
    const RunResult result = Run();
    c.after();
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              ErrorReport(c.number, c.description) + "\n" + c.detail + "\n");
    EXPECT_EQ(ReadBytes(savePath), SampleSave(300));
    EXPECT_TRUE(Leftovers(saveDir).empty());
  }
}

// The notices are the status's alone; the reason behind it follows on
// standard error, on one line that names the file.
TEST_F(NativeRunTest, AUserRegThatIsNoRegularFileIsAnOpenFailure) {
  WriteBytes(savePath, SampleSave(300));
  const fs::path registry = prefix / "user.reg";
  const struct {
    const char* what;
    std::function<void()> make;
    const char* description;  // what the line on standard error starts with
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(registry.c_str(), 0644), 0); },
       kPathFileAccess},
      {"a link to /dev/zero",
       [&] { fs::create_symlink("/dev/zero", registry); }, kPathFileAccess},
      {"a link to /dev/urandom",
       [&] { fs::create_symlink("/dev/urandom", registry); }, kPathFileAccess},
      {"a directory", [&] { fs::create_directory(registry); }, kPathFileAccess},
      // Past the bound on what is read of it (sparse: costs no disk).
      {"a file over 256 MiB",
       [&] {
         WriteSaveDir(saveDirText);
         fs::resize_file(registry, (std::uintmax_t{256} << 20) + 1);
       },
       kDiskFull},
  };
  for (const auto& c : cases) {
    fs::remove(registry);
    c.make();
    const RunResult result = Run();
    EXPECT_EQ(result.exitStatus, 1) << c.what;
    EXPECT_EQ(result.output, RegistryFailure(5, kOpenFailed))
        << c.what << result.errors;
    EXPECT_EQ(result.errors.rfind(c.description, 0), 0u)
        << c.what << result.errors;
    EXPECT_TRUE(result.errors.ends_with(": " + registry.string() + ")\n"))
        << c.what << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1)
        << c.what << result.errors;
    EXPECT_EQ(ReadBytes(savePath), SampleSave(300)) << c.what;
  }
}

// The command goes through the shell, so callers quote their paths. The answer is true only for
// exit status 0; a shell that cannot be started counts as a failure.
bool Succeeds(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

TEST_F(NativeRunTest, ExtendedAttributesAndHolesOfTheSaveAreKept) {
  WriteSaveDir(saveDirText);
  // 4 MiB: data in the first block (where the patch goes) and one block in
  // the middle, holes between and at the end.
  auto save = SampleSave(4096);
  const auto middle = SampleSave(4096);
  // The bytes added are zeros, and the second piece of data goes in at 2 MiB, halfway through.
  save.resize(4 << 20);
  std::copy(middle.begin(), middle.end(), save.begin() + (2 << 20));
  WriteBytes(savePath, save);
  const Decoration decoration = Decorate(savePath);
  ASSERT_TRUE(decoration.Took())
      << "needs setfacl (acl) and a file system with holes and attributes";
  const auto attributes = decoration.attributes;
  struct stat before {};
  ASSERT_EQ(::stat(savePath.c_str(), &before), 0);
  // st_blocks counts units of 512 bytes. Less than 1 MiB in use for a 4 MiB file proves that there
  // are holes to keep before the run is judged on keeping them.
  ASSERT_LT(before.st_blocks * 512, 1 << 20);

  // Read back from the decorated file, so that the comparison rests on what velkox itself will
  // find there.
  auto expected = ReadBytes(savePath);
  const RunResult result = Run();
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  expected = Patched(expected);
  EXPECT_EQ(ReadBytes(savePath), expected);
  EXPECT_EQ(ExtendedAttributesOf(savePath), attributes);
  struct stat after {};
  ASSERT_EQ(::stat(savePath.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Fewer blocks are fine; more would mean that a hole had been filled with written zeros.
  EXPECT_LE(after.st_blocks, before.st_blocks);
}

// Wine calls a file hidden or system by the DOS attributes it keeps in an
// extended attribute, and so must the probe.
TEST_F(NativeRunTest, TheProbeReadsWinesDosAttributes) {
  WriteSaveDir(saveDirText);
  // The value is a set of bits: 0x2 is hidden, 0x4 is system. 0x22 holds 0x20 as well as 0x2 and
  // so stays hidden, while 0x20 or 0x1 alone does not hide the save. Text that is no number counts
  // as no attribute at all.
  const struct {
    const char* value;
    bool found;
  } cases[] = {
      {"0x2", false}, {"0x4", false}, {"0x22", false},
      {"0x20", true}, {"0x1", true},  {"garbage", true},
  };
  for (const auto& c : cases) {
    WriteBytes(savePath, SampleSave(300));
    // Quoted, so that setfattr takes the value as text, as Wine writes it.
    ASSERT_TRUE(Succeeds(std::string("setfattr -n user.DOSATTRIB -v '\"") +
                         c.value + "\"' '" + savePath.string() + "'"));
    const RunResult result = Run();  // the picker meets the end of input
    // A hidden save sends the run to the picker, where the empty input cancels it with status 1.
    EXPECT_EQ(result.exitStatus, c.found ? 0 : 1) << c.value;
    EXPECT_EQ(ReadBytes(savePath),
              c.found ? Patched(SampleSave(300)) : SampleSave(300))
        << c.value;
  }
}

// Once the save is stored, a finish notice that cannot be shown is told
// apart from an error that left the save as it was.
TEST_F(NativeRunTest, AFinishNoticeThatCannotBeShownEndsWithStatus4) {
  using Output = RunOptions::Output;
  WriteSaveDir(saveDirText);
  for (const auto output : {Output::Closed, Output::Full, Output::ReaderGone}) {
    WriteBytes(savePath, SampleSave(300));
    RunOptions options = Options();
    options.output = output;
    const RunResult result = Run(options);
    EXPECT_EQ(result.exitStatus, 4) << static_cast<int>(output);
    EXPECT_EQ(result.errors.rfind(kErrorReportStart, 0), 0u) << result.errors;
    // The report names the write that failed.
    EXPECT_TRUE(result.errors.ends_with("(write (standard output))\n"))
        << result.errors;
    EXPECT_EQ(ReadBytes(savePath), Patched(SampleSave(300)));
    for (const char* argument : {"--help", "--version"}) {
      options.arguments = {argument};
      EXPECT_EQ(Run(options).exitStatus, 3)
          << argument << " " << static_cast<int>(output);
    }
  }
}

TEST_F(NativeRunTest, NoticesSpeakTheLocalesCharset) {
  // Locales of the test's own, as few systems carry these.
  const fs::path locales = root / "locales";
  fs::create_directories(locales);
  // The expected bytes are spelled out, so the test does not depend on a converter of its own. The
  // last case gives one '?' for each of the seven characters, not one for each byte.
  const struct {
    const char* locale;
    const char* charmap;
    const char* source;
    const char* finished;  // "終了しました。" in that charset
  } cases[] = {
      {"ja_JP.SJIS", "SHIFT_JIS", "ja_JP",
       "\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n"},
      {"ja_JP.EUC-JP", "EUC-JP", "ja_JP",
       "\xbd\xaa\xce\xbb\xa4\xb7\xa4\xde\xa4\xb7\xa4\xbf\xa1\xa3\n"},
      // What the charset cannot hold comes out as '?'.
      {"fr_FR.ISO-8859-1", "ISO-8859-1", "fr_FR", "???????\n"},
  };
  WriteSaveDir(saveDirText);
  for (const auto& c : cases) {
    const fs::path made = locales / c.locale;
    // The result is not looked at, since localedef can answer with a failure for mere warnings
    // although -c makes it write the locale; whether the locale is there is checked next.
    std::system((std::string("localedef -c -f ") + c.charmap + " -i " +
                 c.source + " '" + made.string() + "' 2>/dev/null")
                    .c_str());
    ASSERT_TRUE(fs::exists(made)) << "needs localedef and Debian's locales";
    WriteBytes(savePath, SampleSave(300));
    RunOptions options = Options();
    // The C library looks for locales in this folder, where it finds the one LANG names.
    options.environment["LOCPATH"] = locales.string();
    options.environment["LANG"] = c.locale;
    const RunResult result = Run(options);
    EXPECT_EQ(result.exitStatus, 0) << c.locale << result.errors;
    EXPECT_EQ(result.output, c.finished) << c.locale;
  }
}

TEST_F(NativeRunTest, OnATerminalAPathTooLongIsToldAndAskedAgain) {
  WriteSaveDir(saveDirText);
  const std::size_t room = 256 - (work.string().size() + 1);
  // As in the test with piped input, this makes a full path of exactly 256 bytes, one more than
  // fits.
  const std::string name = std::string(room - 4, 'v') + ".sav";
  WriteBytes(work / name, SampleSave(300));
  WriteBytes(work / "Velko00.sav", SampleSave(300));
  RunOptions options = Options();
  options.terminalInput = true;
  // The long name, then a good one, then Enter for the finish notice.
  options.input = name + "\nVelko00.sav\n\n";
  const RunResult result = Run(options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_NE(result.errors.find(kPathTooLong), std::string::npos)
      << result.errors;
  // The long name belongs to a real save, so its unchanged bytes show that the path was refused
  // and not cut short.
  EXPECT_EQ(ReadBytes(work / name), SampleSave(300));
  EXPECT_EQ(ReadBytes(work / "Velko00.sav"), Patched(SampleSave(300)));
}

TEST_F(NativeRunTest, AUncSaveFolderMapsThroughDosdevicesUnc) {
  const fs::path share = root / "share";
  fs::create_directories(share / "Saves/Velko");
  fs::create_directories(prefix / "dosdevices/unc/server");
  // The share is a link in the server's folder. The registry writes server, share and first folder
  // in another case than the disk does, so each step has to be matched without regard to case.
  fs::create_directory_symlink(share, prefix / "dosdevices/unc/server/games");
  WriteBytes(share / "Saves/Velko/Velko00.sav", SampleSave(300));
  WriteSaveDir("\\\\Server\\Games\\saves\\Velko");
  const RunResult result = Run();
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(ReadBytes(share / "Saves/Velko/Velko00.sav"),
            Patched(SampleSave(300)));
}

// Roads that need a user whom mode bits bind: root ignores them.
class UnprivilegedRunTest : public NativeRunTest {
 protected:
  void SetUp() override {
    // Skips before the base SetUp, so no folders are laid out for a test that will not run.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
    NativeRunTest::SetUp();
  }
  RunResult RunAsNobody() {
    // Nobody becomes the owner, so the owner bits of a mode are the ones that bind the run. Hence
    // this comes last, after the test has written its files.
    GiveToNobody();
    RunOptions options = Options();
    options.user = kNobody;
    options.group = kNobody;
    return Run(options);
  }
};

// A run as nobody that the mode of one file or folder stops: what it says,
// and the save as it was, with nothing left beside it.
struct ClosedToNobody {
  const char* name;
  std::string closed;  // under the prefix
  // Replaces all the permission bits of that file or folder.
  fs::perms mode;
  int status;
  std::string output;
  // Only the start is compared; an empty text matches any error output.
  std::string errorsStart;
};

// Has to stand above the table that uses it, as the constants here are set up in the order they
// are written.
const std::string kSaveInPrefix =
    std::string(kSaveFolderInPrefix) + "/" + kSaveName;

const ClosedToNobody kClosedToNobody[] = {
    {"AReadOnlySaveIsReportedAndLeftAlone", kSaveInPrefix,
     fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, 3,
     "", ErrorReport(75, kPathFileAccess)},
    {"ADirectoryThatRefusesTheNewFileChangesNothing", kSaveFolderInPrefix,
     fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
         fs::perms::group_exec | fs::perms::others_read |
         fs::perms::others_exec,
     3, "", ErrorReportHead(75)},
    // The save folder cannot be searched: not a plain "no such file".
    {"AProbeThatMeetsAnUnexpectedErrorSaysSoAndEnds", kSaveFolderInPrefix,
     fs::perms::owner_read | fs::perms::owner_write, 1, "",
     UnexpectedError(75, kPathFileAccessInNotice)},
    // The reason behind the status follows it, on standard error.
    {"AnUnreadableRegistryFileIsAnOpenFailure", "user.reg", fs::perms::none, 1,
     RegistryFailure(5, kOpenFailed),
     std::string(kPathFileAccess) + " (Permission denied) (open: "},
};

// Named in the test's name, which is enough to tell the cases apart.
void PrintTo(const ClosedToNobody& c, std::ostream* out) { *out << c.name; }

// Takes only the parameter interface: TestWithParam brings in the Test base a second time, next to
// the one from the fixture.
class ClosedToNobodyTest
    : public UnprivilegedRunTest,
      public ::testing::WithParamInterface<ClosedToNobody> {};

TEST_P(ClosedToNobodyTest, EndsAsTheModeSaysWithTheSaveAsItWas) {
  const ClosedToNobody& c = GetParam();
  WriteSaveDir(saveDirText);
  WriteBytes(savePath, SampleSave(300));
  // Set after the files are written and kept through the change of owner.
  fs::permissions(prefix / c.closed, c.mode);
  const RunResult result = RunAsNobody();
  EXPECT_EQ(result.exitStatus, c.status);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.errors.rfind(c.errorsStart, 0), 0u) << result.errors;
  // The test itself runs as root, so it can still read the save in a folder that is closed to
  // nobody.
  EXPECT_EQ(ReadBytes(savePath), SampleSave(300));
  EXPECT_TRUE(Leftovers(saveDir).empty());
}

INSTANTIATE_TEST_SUITE_P(ModeBits, ClosedToNobodyTest,
                         ::testing::ValuesIn(kClosedToNobody),
                         [](const auto& param) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return std::string(param.param.name);
                         });

// As root, a link that another user planted is not written through to a
// file that user could not write; one to a file that user could write is.
TEST_F(UnprivilegedRunTest, AsRootALinkPlantedByAnotherUserIsNotFollowed) {
  WriteSaveDir(saveDirText);
  const fs::path secret = root / "root-only/secret.sav";
  const fs::path shared = root / "nobodys.sav";
  fs::create_directories(secret.parent_path());
  const struct {
    const char* what;
    fs::path target;
    bool written;
  } cases[] = {{"a root-only file", secret, false},
               {"a file nobody may write", shared, true}};
  for (const auto& c : cases) {
    fs::remove(savePath);
    WriteBytes(c.target, SampleSave(300));
    fs::create_symlink(c.target, savePath);
    GiveToNobody();  // the prefix and the link are nobody's
    ::chown(secret.c_str(), 0, 0);
    ::chmod(secret.c_str(), 0600);
    ::chown(secret.parent_path().c_str(), 0, 0);
    const RunResult result = Run();
    EXPECT_EQ(result.exitStatus, c.written ? 0 : 3) << c.what << result.errors;
    if (!c.written) {
      // The first of nobody's links on the way is named: the drive's.
      EXPECT_EQ(result.errors,
                ErrorReport(75, kPathFileAccess) +
                    "\n(a link of another user, who may not write the file "
                    "it names: " +
                    (fs::canonical(prefix / "dosdevices") / "c:").string() +
                    ")\n");
    }
    EXPECT_EQ(ReadBytes(c.target),
              c.written ? Patched(SampleSave(300)) : SampleSave(300))
        << c.what;
    EXPECT_TRUE(Leftovers(c.target.parent_path()).empty());
  }
}

}  // namespace
}  // namespace velkox_test
