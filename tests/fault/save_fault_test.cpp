// The save's store under injected faults: the real velkox run under strace,
// each system call of a whole run failed or killed in turn, the save checked
// after every run (the old file or the new one, with its mode, its link and
// its attributes), and the save written by the game at the worst moments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/decorated_save.hpp"
#include "support/loop_file_system.hpp"
#include "support/notice_texts.hpp"
#include "support/run_velkox.hpp"
#include "support/save_data.hpp"
#include "support/strace_injection.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

// For the calls that have the file system clone or copy the save.
const Fault kCopyFaults[] = {
    {"ENOSPC", "error=ENOSPC", false},
    {"EIO", "error=EIO", false},
    {"EXDEV", "error=EXDEV", false, true},
    {"EOPNOTSUPP", "error=EOPNOTSUPP", false, true},
    {"SIGKILL on entry", "signal=SIGKILL", true},
};

// Three blocks, the middle one zeros: a hole in the sparse save.
constexpr std::size_t kSaveSize = 3 * 4096;
constexpr fs::perms kSaveMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

std::vector<std::uint8_t> OriginalSave() {
  auto bytes = SampleSave(kSaveSize);
  std::fill_n(bytes.begin() + 4096, 4096, std::uint8_t{0});
  return bytes;
}

std::vector<std::uint8_t> PatchedSave() { return Patched(OriginalSave()); }

// The game's key and its save, the save maybe a symbolic link, maybe with
// extended attributes (Wine's DOS attributes, an ACL) and a hole.
class SaveWorkspace : public Workspace {
 public:
  explicit SaveWorkspace(bool linked, bool decorated = false,
                         const fs::path& parent = "/tmp")
      : Workspace(parent), linked_(linked), decorated_(decorated) {
    saveDir_ = Prefix() / kSaveFolderInPrefix;
    savePath_ = saveDir_ / kSaveName;
    target_ = linked ? root_ / "elsewhere" / kSaveName : savePath_;
    fs::create_directories(saveDir_);
    fs::create_directories(target_.parent_path());
    fs::create_directories(Prefix() / "dosdevices");
    fs::create_directory_symlink("../drive_c", Prefix() / "dosdevices/c:");
    std::ofstream(Prefix() / "user.reg", std::ios::binary)
        << kUserRegHead
        << "[Software\\\\Other] 1797109283\n\"SaveDir\"=\"C:\\\\no\"\n\n"
        << GameKey(kSaveFolderQuoted);
    WriteBytes(target_, OriginalSave());
    fs::permissions(target_, kSaveMode);
    if (linked) fs::create_symlink(target_, savePath_);
    if (decorated) decoration_ = Decorate(target_);
  }

  // Whether the decoration took: three attributes and a hole.
  bool Decorated() const { return decoration_.Took(); }

  // Status 4: stored, but the finish notice failed.
  bool ClaimsStored(const RunResult& result,
                    std::vector<std::string>& problems) const override {
    if (result.exitStatus == 4) return true;
    if (result.exitStatus != 0) return false;
    if (result.output != kFinished) problems.push_back("no finish notice");
    return true;
  }

  // Beside the link and beside its target.
  std::set<std::string> Leftovers() const override {
    return TemporaryFiles({saveDir_, target_.parent_path()},
                          ".Velko00.sav.velkox-");
  }

  std::vector<std::string> PartialLeftovers(bool committed) const override {
    std::vector<std::string> partial;
    for (const auto& place : {saveDir_, target_.parent_path()}) {
      for (const auto& entry : fs::directory_iterator(place)) {
        const std::string name = entry.path().filename().string();
        const auto bytes = ReadBytes(entry.path());
        if (name.starts_with(".Velko00.sav.velkox-") &&
            bytes != PatchedSave() && !(committed && bytes == OriginalSave())) {
          partial.push_back(name);
        }
      }
    }
    return partial;
  }

  const fs::path& Save() const { return target_; }

  // Runs as nobody, who may write the save but does not own it: no lease.
  void RunAsNobody() {
    // strace, run as nobody too, writes its log there.
    fs::permissions(root_, fs::perms::all);
    fs::permissions(saveDir_, fs::perms::all);
    fs::permissions(target_,
                    fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::group_read | fs::perms::group_write |
                        fs::perms::others_read | fs::perms::others_write);
    user_ = kNobody;
  }

  std::vector<std::string> Problems(bool stored,
                                    bool leftoversAllowed) const override {
    std::vector<std::string> problems;
    if (linked_ && (!fs::is_symlink(savePath_) ||
                    fs::read_symlink(savePath_) != target_)) {
      problems.push_back("the link to the save is gone or changed");
    }
    const auto bytes = ReadBytes(target_);
    if (bytes != (stored ? PatchedSave() : OriginalSave())) {
      problems.push_back(
          bytes == OriginalSave()  ? "the save is still the old one"
          : bytes == PatchedSave() ? "the save is already patched"
                                   : "the save is damaged");
    }
    if (decorated_ && ExtendedAttributesOf(target_) != decoration_.attributes) {
      problems.push_back("the save's extended attributes changed");
    }
    struct stat info {};
    if (decorated_ && ::stat(target_.c_str(), &info) == 0 &&
        info.st_blocks > decoration_.blocks) {
      problems.push_back("the save's hole was filled");
    }
    CheckModeAndLeftovers(target_, kSaveMode, "the save", leftoversAllowed,
                          problems);
    return problems;
  }

 protected:
  std::string Program() const override { return VELKOX_BINARY; }

 private:
  bool linked_;
  bool decorated_;
  Decoration decoration_;
  fs::path saveDir_;
  fs::path savePath_;
  fs::path target_;  // the file the save's path finally names
};

TEST(FaultInjection, EveryCallOfARunFailedOrKilledLeavesTheSaveWhole) {
  ASSERT_EQ(::access(StraceProgram(), X_OK), 0)
      << "strace is missing: " << StraceProgram();
  {
    const SaveWorkspace decorated(false, true);
    ASSERT_TRUE(decorated.Decorated())
        << "the file system keeps no extended attributes, ACLs or holes";
  }
  Tally total;
  for (const bool linked : {false, true}) {
    InjectEverywhere(
        linked ? "linked save" : "plain save",
        [&] { return std::make_unique<SaveWorkspace>(linked); }, total);
  }
  InjectEverywhere(
      "save with attributes and a hole",
      [] { return std::make_unique<SaveWorkspace>(false, true); }, total);
  Report("fault injection", total);
}

// Where the save's directory lies: /tmp's own file system, which copies in
// the kernel, or XFS or btrfs, which share extents; nullptr for /tmp.
// Prints why a file system is left out.
std::unique_ptr<LoopFileSystem> Mounted(const std::string& type) {
  auto mounted = std::make_unique<LoopFileSystem>(type);
  if (!mounted->Reason().empty()) {
    std::cout << "not on " << type << ": " << mounted->Reason() << "\n";
    return nullptr;
  }
  return mounted;
}

// The clone and the copy of the save failed or killed at every occurrence,
// also with every clone refused so that the copy is taken instead, on each
// file system at hand.
TEST(FaultInjection, TheKernelCopyFailedOrKilledLeavesTheSaveWhole) {
  ASSERT_EQ(::access(StraceProgram(), X_OK), 0)
      << "strace is missing: " << StraceProgram();
  const std::set<std::string> copyCalls = {"ioctl", "copy_file_range"};
  const std::vector<std::string> noClone = {"-e",
                                            "inject=ioctl:error=EOPNOTSUPP"};
  Tally total;
  for (const std::string type : {"tmp", "xfs", "btrfs"}) {
    std::unique_ptr<LoopFileSystem> mounted;
    if (type != "tmp" && !(mounted = Mounted(type))) continue;
    const fs::path parent = mounted ? mounted->Path() : fs::path("/tmp");
    for (const bool linked : {false, true}) {
      const auto make = [&] {
        return std::make_unique<SaveWorkspace>(linked, false, parent);
      };
      const std::string label =
          type + (linked ? ", linked save" : ", plain save");
      InjectEverywhere(label, make, total, kCopyFaults, copyCalls);
      InjectEverywhere(label + ", no clone", make, total, kCopyFaults,
                       {"copy_file_range"}, noClone);
    }
  }
  Report("kernel copy fault injection", total);
}

// The lines of the trace that show the copy: the call, and a word its
// arguments hold (FICLONE among the program's other ioctls).
std::vector<std::string> CopyLines(const fs::path& log, const std::string& call,
                                   const std::string& word) {
  std::vector<std::string> found;
  for (const auto& line : ReadLines(log)) {
    if (CallOf(line) == call && line.find(word) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

// Which of the run's calls of that name is the copy, in an undisturbed run;
// 0 when none is.
int CopyCallNumber(const fs::path& parent, const std::string& call,
                   const std::string& word) {
  SaveWorkspace workspace(false, false, parent);
  if (workspace.RunTraced({}).exitStatus != 0) return 0;
  int number = 0;
  for (const auto& line : ReadLines(workspace.Log())) {
    if (CallOf(line) != call) continue;
    ++number;
    if (line.find(word) != std::string::npos) return number;
  }
  return 0;
}

// Runs velkox held by strace right after the copy (the `call` whose
// arguments hold `word`); the game writes the save meanwhile.
void WrittenMeanwhile(const fs::path& parent, const std::string& call,
                      const std::string& word) {
  const int number = CopyCallNumber(parent, call, word);
  ASSERT_GT(number, 0) << "no " << call << " with " << word << " here";
  SaveWorkspace workspace(false, false, parent);
  auto run = std::async(std::launch::async, [&] {
    return workspace.RunTraced(
        {"-e", "inject=" + call +
                   ":delay_exit=3000000:when=" + std::to_string(number)});
  });
  for (int wait = 0;
       wait < 3000 && CopyLines(workspace.Log(), call, word).empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(CopyLines(workspace.Log(), call, word).empty())
      << "velkox never copied";
  {
    std::fstream game(workspace.Save(),
                      std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(game.is_open());
    game.write("GAME", 4);
  }
  const RunResult result = run.get();
  EXPECT_EQ(result.exitStatus, 3) << result.output << result.errors;
  EXPECT_EQ(result.errors.rfind(ErrorReportHead(70), 0), 0u) << result.errors;
  auto expected = OriginalSave();
  std::copy_n("GAME", 4, expected.begin());
  const auto now = ReadBytes(workspace.Save());
  EXPECT_TRUE(now == expected)
      << (now == PatchedSave() ? "velkox stored over the game's write"
                               : "the save is neither the game's nor velkox's");
  EXPECT_TRUE(workspace.Leftovers().empty());
}

// The game writes the save while velkox holds it: velkox is held by strace,
// until the write is done, at its flush of the new file, or at the exchange
// that puts the new file in place, after its last check of the old one. The
// writer must get the file at once, and velkox must not put back what it
// read before; under a lease as the owner, and without one as a user who may
// write the save but does not own it.
TEST(FaultInjection, ASaveWrittenByAnotherProgramMeanwhileIsNotStoredOver) {
  for (const std::string held : {"fsync", "renameat2"})
    for (const bool owner : {true, false}) {
      SCOPED_TRACE("held at " + held +
                   (owner ? ", as the owner" : ", as nobody"));
      SaveWorkspace workspace(false);
      if (!owner) workspace.RunAsNobody();
      auto run = std::async(std::launch::async, [&] {
        return workspace.RunTraced(
            {"-e", "inject=" + held + ":delay_enter=3000000:when=1"});
      });
      for (int wait = 0; wait < 3000 && !InCall(workspace.Log(), held);
           ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(InCall(workspace.Log(), held)) << "velkox never got there";
      {
        // Nine bytes, in place, as the game writes.
        std::fstream game(workspace.Save(),
                          std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(game.is_open());
        game.write("GAMEWRITE", 9);
      }
      const RunResult result = run.get();
      EXPECT_EQ(result.exitStatus, 3)
          << owner << result.output << result.errors;
      EXPECT_EQ(result.errors.rfind(ErrorReportHead(70), 0), 0u)
          << result.errors;
      auto expected = OriginalSave();
      std::copy_n("GAMEWRITE", 9, expected.begin());
      const auto now = ReadBytes(workspace.Save());
      EXPECT_TRUE(now == expected)
          << owner
          << (now == PatchedSave()
                  ? ": velkox stored over the game's write"
                  : ": the save is neither the game's nor velkox's");
      EXPECT_TRUE(workspace.Leftovers().empty());
    }
}

// Which openat of a run opens the save's folder as a directory last: the
// store's first step on the folder (the mapping of the save's path reads the
// folders on its way before); 0 when none does.
int FolderOpenNumber(const fs::path& folder) {
  SaveWorkspace workspace(false);
  workspace.RunTraced({});
  int opens = 0;
  int last = 0;
  for (const auto& line : ReadLines(workspace.Log())) {
    if (CallOf(line) != "openat") continue;
    ++opens;
    if (line.find("O_DIRECTORY") != std::string::npos &&
        line.find("/" + folder.filename().string() + "\"") !=
            std::string::npos) {
      last = opens;
    }
  }
  return last;
}

// The save changes under the store while velkox is held: at its opening of
// the save's folder, before its look at the save, or at its flush of the new
// file, before its look at whether the save is still the one it read. The
// store refuses, no call failed: the report says why and names the save.
TEST(FaultInjection, ASaveChangedUnderTheStoreIsRefusedWithTheReason) {
  const fs::path folder = kSaveFolderInPrefix;
  const int folderOpen = FolderOpenNumber(folder);
  ASSERT_GT(folderOpen, 0) << "the store never opened the save's folder";
  const struct {
    const char* what;
    const char* call;  // the call velkox is held at
    int when;          // its count in the run
    bool fifo;         // the save becomes a FIFO, else another file
    long number;
    const char* description;
    const char* reason;
  } cases[] = {
      {"a FIFO in the save's place", "openat", folderOpen, true, 75,
       kPathFileAccess, "a FIFO, not a regular file"},
      {"another file under the save's name", "fsync", 1, false, 70,
       kCannotWrite, "no longer the file that was read under its name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveWorkspace workspace(false);
    const fs::path save = workspace.Save();
    auto run = std::async(std::launch::async, [&] {
      return workspace.RunTraced(
          {"-e", std::string("inject=") + c.call +
                     ":delay_enter=3000000:when=" + std::to_string(c.when)});
    });
    for (int wait = 0; wait < 3000 && !InCall(workspace.Log(), c.call, c.when);
         ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(InCall(workspace.Log(), c.call, c.when))
        << "velkox never got there";
    const fs::path other = save.parent_path() / "other";
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(other.c_str(), 0644), 0);
    } else {
      WriteBytes(other, OriginalSave());
    }
    fs::rename(other, save);
    const RunResult result = run.get();
    EXPECT_EQ(result.exitStatus, 3) << EndOf(result);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              ErrorReport(c.number, c.description) + "\n(" + c.reason + ": " +
                  (fs::canonical(save.parent_path()) / kSaveName).string() +
                  ")\n");
    EXPECT_TRUE(workspace.Leftovers().empty());
  }
}

// Which openat of a run started through `launcher` makes the new file
// unnamed (O_TMPFILE); 0 when none does. Injecting EOPNOTSUPP there takes
// the road of a file system without unnamed files.
int UnnamedOpenNumber(const std::vector<std::string>& launcher) {
  SaveWorkspace workspace(false);
  workspace.RunTraced({}, launcher);
  int opens = 0;
  for (const auto& line : ReadLines(workspace.Log())) {
    if (CallOf(line) != "openat") continue;
    ++opens;
    if (line.find("O_TMPFILE") != std::string::npos) return opens;
  }
  return 0;
}

// SIGINT, SIGTERM and SIGHUP in the middle of the store, at the flush of the
// new file, end the run as they would, with the save as it was and nothing
// left beside it: with the new file unnamed (O_TMPFILE), and with a named
// one where the file system refuses unnamed files.
TEST(FaultInjection, ASignalDuringTheStoreLeavesNoTemporaryFile) {
  const int unnamedOpen = UnnamedOpenNumber({});
  ASSERT_GT(unnamedOpen, 0) << "no O_TMPFILE here";
  for (const bool unnamed : {true, false}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string name = sigabbrev_np(signal);
      SaveWorkspace workspace(false);
      std::vector<std::string> options = {
          "-e", "inject=fsync:signal=SIG" + name + ":when=1"};
      if (!unnamed) {
        options.insert(options.end(),
                       {"-e", "inject=openat:error=EOPNOTSUPP:when=" +
                                  std::to_string(unnamedOpen)});
      }
      const RunResult result = workspace.RunTraced(options);
      const std::string where =
          std::string(unnamed ? "unnamed" : "named") + ", SIG" + name;
      EXPECT_EQ(result.signal, signal) << where << ": " << EndOf(result);
      bool named = false;
      for (const auto& line : ReadLines(workspace.Log())) {
        named = named || (CallOf(line) == "openat" &&
                          line.find(".velkox-") != std::string::npos &&
                          line.find(" = -") == std::string::npos);
      }
      EXPECT_EQ(named, !unnamed) << where << ": the road was not taken";
      EXPECT_EQ(workspace.Problems(false, false), std::vector<std::string>{})
          << where;
    }
  }
}

// Once the new file has the save's name, the old file is looked at last
// and its name goes at once: the directory is flushed before that look, the
// old file's mapped pages are given up before the exchange, and nothing but
// the finish notice comes between the removal and the end, so a game
// writing through a descriptor it held on the old file has the shortest
// time in which its write can go unseen.
TEST(FaultInjection, TheLookAtTheOldFileIsTheLastStepBeforeItsNameGoes) {
  SaveWorkspace workspace(false);
  const RunResult result = workspace.RunTraced({});
  ASSERT_EQ(result.exitStatus, 0) << EndOf(result) << result.errors;
  std::vector<std::string> calls;
  // Where the save was mapped when it was loaded, and when that went.
  const std::string loaded = "mmap(NULL, " + std::to_string(kSaveSize) +
                             ", PROT_READ|PROT_WRITE, MAP_PRIVATE, ";
  std::string mapped;
  std::optional<std::size_t> released;
  for (const auto& line : ReadLines(workspace.Log())) {
    std::string call = CallOf(line);
    if (call.empty()) continue;
    if (call == "renameat2" &&
        line.find("RENAME_EXCHANGE") != std::string::npos &&
        line.find(") = 0") != std::string::npos) {
      call = "exchange";
    }
    if (mapped.empty() && line.find(loaded) != std::string::npos &&
        line.find(" = 0x") != std::string::npos) {
      mapped = line.substr(line.rfind(" = ") + 3);
    } else if (!mapped.empty() && !released &&
               line.find("munmap(" + mapped + ",") != std::string::npos) {
      released = calls.size();
    }
    calls.push_back(call);
  }
  const auto exchange = std::find(calls.begin(), calls.end(), "exchange");
  ASSERT_NE(exchange, calls.end()) << "no exchange: the road was not taken";
  const auto unlink = std::find(exchange, calls.end(), "unlinkat");
  ASSERT_NE(unlink, calls.end()) << "the old file was not removed";
  ASSERT_FALSE(mapped.empty()) << "the save was not mapped";
  ASSERT_TRUE(released) << "the save's mapping was never released";
  EXPECT_LT(*released, static_cast<std::size_t>(exchange - calls.begin()))
      << "the old file's pages were given up only after the exchange";
  const std::vector<std::string> between(exchange + 1, unlink);
  const std::vector<std::string> after(unlink + 1, calls.end());
  const auto flush = std::find(between.begin(), between.end(), "fsync");
  ASSERT_NE(flush, between.end())
      << "no flush of the directory before the look";
  // The look: the old file's name (newfstatat) and the file as read (fstat,
  // or the lease's fcntl), all after the flush.
  EXPECT_TRUE(std::none_of(flush + 1, between.end(), [](const std::string& c) {
    return c == "fsync" || c == "fdatasync" || c == "sync" || c == "syncfs";
  })) << "a flush between the look and the removal";
  EXPECT_NE(std::find(flush + 1, between.end(), "newfstatat"), between.end())
      << "no look at the old file after the flush";
  EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                           [](const std::string& c) {
                             return c == "fsync" || c == "fdatasync" ||
                                    c == "sync" || c == "syncfs";
                           }))
      << "a flush after the old file's removal";
  EXPECT_EQ(ReadBytes(workspace.Save()), PatchedSave());
}

// Under a file-size limit the new file's write fails with EFBIG instead of
// killing the run by SIGXFSZ: the run reports the error (status 3), the save
// is as it was and nothing stays beside it, with the new file unnamed and
// with a named one.
TEST(FaultInjection, AFileSizeLimitEndsTheRunWithItsReport) {
  const std::vector<std::string> limited = {"/usr/bin/prlimit", "--fsize=0",
                                            "--"};
  if (!fs::exists(limited.front())) GTEST_SKIP() << "no prlimit";
  const int unnamedOpen = UnnamedOpenNumber(limited);
  ASSERT_GT(unnamedOpen, 0) << "no O_TMPFILE here";
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    SaveWorkspace workspace(false);
    std::vector<std::string> options;
    if (!unnamed) {
      options = {"-e", "inject=openat:error=EOPNOTSUPP:when=" +
                           std::to_string(unnamedOpen)};
    }
    const RunResult result = workspace.RunTraced(options, limited);
    EXPECT_EQ(result.exitStatus, 3) << EndOf(result) << result.errors;
    // EFBIG is told as a full disk.
    EXPECT_EQ(result.errors.rfind(ErrorReportHead(61), 0), 0u) << result.errors;
    EXPECT_EQ(workspace.Problems(false, false), std::vector<std::string>{});
  }
}

// The game writes the save while the file system copies it for velkox:
// velkox is held by strace right after the copy (copy_file_range on /tmp's
// file system, the clone on XFS and btrfs) until the write is done. What
// the kernel copied must not be stored over the game's write.
TEST(FaultInjection, ASaveWrittenWhileItIsCopiedIsNotStoredOver) {
  struct Case {
    std::string type;
    std::string call;
    std::string word;  // in the copying call's arguments
  };
  const Case cases[] = {
      {"tmp", "copy_file_range", "copy_file_range"},
      {"xfs", "ioctl", "FICLONE"},
      {"btrfs", "ioctl", "FICLONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + ", " + c.call);
    std::unique_ptr<LoopFileSystem> mounted;
    if (c.type != "tmp" && !(mounted = Mounted(c.type))) continue;
    WrittenMeanwhile(mounted ? mounted->Path() : fs::path("/tmp"), c.call,
                     c.word);
  }
}

}  // namespace
}  // namespace velkox_test
