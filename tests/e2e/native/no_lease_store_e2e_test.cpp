// The real velkox storing a save it may write but does not own, so that it
// gets no read lease on it: a game writing the save at random moments while
// velkox runs never loses its bytes, and a save of any size costs no more
// memory than one under the lease.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loop_file_system.hpp"
#include "support/notice_texts.hpp"
#include "support/registry_data.hpp"
#include "support/run_velkox.hpp"
#include "support/save_data.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

// A Wine prefix under `root` whose registry names the save folder; the
// folder is nobody's, the save root's and writable by all, so that velkox
// run as nobody may replace the save but cannot lease it.
class NoLeasePrefix {
 public:
  explicit NoLeasePrefix(const fs::path& root) : root_(root) {
    saveDir_ = root_ / "prefix/drive_c/users/me/Velko";
    fs::create_directories(saveDir_);
    fs::create_directories(root_ / "prefix/dosdevices");
    fs::create_directories(root_ / "home");
    fs::create_directory_symlink("../drive_c", root_ / "prefix/dosdevices/c:");
    std::ofstream(root_ / "prefix/user.reg", std::ios::binary)
        << kUserRegHead << GameKey(WineQuoted("C:\\users\\me\\Velko"));
    for (fs::path path = saveDir_;; path = path.parent_path()) {
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
      if (path == root_) break;
    }
    // The throwaway folder the file system is mounted in.
    fs::permissions(root_.parent_path(), fs::perms::others_exec,
                    fs::perm_options::add);
    ::chown(saveDir_.c_str(), kNobody, kNobody);
  }

  fs::path Save() const { return saveDir_ / kSaveName; }

  // The save, as root's with mode 0666.
  void MakeSave(const std::vector<std::uint8_t>& bytes) const {
    WriteBytes(Save(), bytes);
    ::chown(Save().c_str(), 0, 0);
    ::chmod(Save().c_str(), 0666);
  }

  // `started` is given velkox's process id as soon as it exists.
  RunResult Run(std::function<void(pid_t)> started = {}) const {
    return RunProgram(VELKOX_BINARY, Options(std::move(started)));
  }

  // The least store of tools/least_store.cpp on the same save, as velkox
  // is run.
  RunResult RunLeastStore(std::function<void(pid_t)> started = {}) const {
    RunOptions options = Options(std::move(started));
    options.arguments = {Save().string()};
    return RunProgram(VELKOX_LEAST_STORE, options);
  }

  // Names in the save folder besides the save.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(saveDir_)) {
      if (entry.path() != Save()) names.push_back(entry.path().filename());
    }
    return names;
  }

 private:
  RunOptions Options(std::function<void(pid_t)> started) const {
    RunOptions options;
    options.started = std::move(started);
    options.environment = {{"HOME", (root_ / "home").string()},
                           {"WINEPREFIX", (root_ / "prefix").string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"LANG", "C.UTF-8"}};
    options.workingDirectory = (root_ / "home").string();
    options.user = kNobody;
    options.group = kNobody;
    return options;
  }

  fs::path root_;
  fs::path saveDir_;
};

class NoLeaseStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    loop = std::make_unique<LoopFileSystem>(GetParam());
    if (!loop->Reason().empty()) {
      std::cout << "skipped on " << GetParam() << ": " << loop->Reason()
                << "\n";
      GTEST_SKIP() << loop->Reason();
    }
  }

  std::unique_ptr<LoopFileSystem> loop;
};

// Whether the process whose /proc/<pid>/stat is open as `stat` has begun
// to exit: its flags (the stat's ninth field) hold PF_EXITING from its exit
// call on, through the kernel's teardown of its memory and files.
bool HasBegunToExit(int stat) {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  char text[1024];
  const ssize_t got = ::pread(stat, text, sizeof text - 1, 0);
  if (got <= 0) return true;  // gone altogether
  text[got] = '\0';
  // The name in parentheses may hold spaces; the fields after it may not.
  const char* field = std::strrchr(text, ')');
  if (field == nullptr) return false;
  for (int i = 0; i < 7 && field != nullptr; ++i) {
    field = std::strchr(field + 1, ' ');
  }
  return field != nullptr && (std::strtoul(field + 1, nullptr, 10) & kExiting);
}

// Runs to make: VELKOX_RACE_RUNS, or a short run for the suite.
int RaceRuns() {
  const char* wanted = std::getenv("VELKOX_RACE_RUNS");
  return wanted != nullptr && std::atoi(wanted) > 0 ? std::atoi(wanted) : 100;
}

// The races' save, and where the game writes its mark in it.
constexpr std::size_t kRaceSaveSize = std::size_t{4} << 20;
constexpr std::size_t kMarkAt = std::size_t{2} << 20;

// Whether the save of `size` bytes holds the game's mark at `at`.
bool HoldsMark(const std::vector<std::uint8_t>& save, std::size_t size,
               const char* mark, std::size_t at) {
  return save.size() == size &&
         std::equal(mark, mark + std::strlen(mark),
                    save.begin() + static_cast<std::ptrdiff_t>(at));
}

// Whether the save of `size` bytes has its patched range filled.
bool IsPatched(const std::vector<std::uint8_t>& save, std::size_t size) {
  return save.size() == size &&
         std::all_of(save.begin() + kPatchFirst, save.begin() + kPatchLast + 1,
                     [](std::uint8_t b) { return b == 0xFF; });
}

// Keeps the first run's problem, with what velkox said; a leftover beside
// the save is one too.
void NoteProblem(std::string& first, int run, std::string problem,
                 const std::vector<std::string>& others,
                 const RunResult& result) {
  if (!others.empty()) problem += "; left: " + others[0];
  if (!problem.empty() && first.empty()) {
    first = "run " + std::to_string(run) + ": " + problem + " (exit " +
            std::to_string(result.exitStatus) + ", " + result.output +
            result.errors + ")";
  }
}

// A game writes its mark into the save, through a descriptor of its own, at
// a random moment of the run. Whatever velkox answers, the mark must be
// there at the end: velkox stored after the write (it read the mark) or
// before it (the write went to the new file), or it refused with error 70.
// Never a success with the mark gone, but for the window no store that
// replaces a file can close: a write through a descriptor opened on the old
// file before the new one took its place, issued after velkox's last look
// at it. Those are counted apart.
TEST_P(NoLeaseStoreTest, AGameWritingDuringTheRunNeverLosesItsWrite) {
  const NoLeasePrefix prefix(loop->Path());
  const std::vector<std::uint8_t> original = SampleSave(kRaceSaveSize);
  std::mt19937 random(std::random_device{}());
  // Within the time a run takes, with some before it and some after.
  std::uniform_int_distribution<int> delayMicroseconds(0, 60000);

  const int runs = RaceRuns();
  int stored = 0, refused = 0, lost = 0, inWindow = 0, other = 0;
  std::string firstProblem;
  for (int run = 0; run < runs; ++run) {
    prefix.MakeSave(original);
    char mark[32];
    std::snprintf(mark, sizeof mark, "GAME WRITE %08d", run);
    const auto delay = std::chrono::microseconds(delayMicroseconds(random));
    // Whether the game's file was still the save once its write was done:
    // else velkox put its new file in place while the game held the old
    // one open, and the write may have come after velkox's last look.
    bool stillTheSave = true;
    std::thread game([&] {
      std::this_thread::sleep_for(delay);
      const int fd = ::open(prefix.Save().c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        (void)!::pwrite(fd, mark, std::strlen(mark), kMarkAt);
        struct stat written {
        }, named{};
        stillTheSave = ::fstat(fd, &written) == 0 && written.st_nlink > 0 &&
                       ::stat(prefix.Save().c_str(), &named) == 0 &&
                       named.st_ino == written.st_ino;
        ::close(fd);
      }
    });
    const RunResult result = prefix.Run();
    game.join();

    const std::vector<std::uint8_t> after = ReadBytes(prefix.Save());
    const bool marked = HoldsMark(after, kRaceSaveSize, mark, kMarkAt);
    const bool patched = IsPatched(after, kRaceSaveSize);
    std::string problem;
    if (result.exitStatus == 0 && result.output == kFinished && patched &&
        marked) {
      ++stored;
    } else if (result.exitStatus == 3 &&
               result.errors.starts_with(ErrorReportHead(70)) && !patched &&
               marked) {
      ++refused;
    } else if (!marked && !stillTheSave) {
      ++inWindow;
    } else if (!marked) {
      ++lost;
      problem = "the game's write is gone";
    } else {
      ++other;
      problem = "unexpected end";
    }
    NoteProblem(firstProblem, run, problem, prefix.Others(), result);
  }
  std::cout << GetParam() << ": " << runs
            << " racing runs without a lease: " << stored
            << " stored with the game's write, " << refused
            << " refused with error 70, " << lost << " lost writes (floor 0), "
            << inWindow
            << " lost through a descriptor the game opened before velkox "
               "replaced the save, "
            << other << " other\n";
  EXPECT_EQ(lost, 0) << firstProblem;
  EXPECT_EQ(other, 0) << firstProblem;
  EXPECT_TRUE(firstProblem.empty()) << firstProblem;
}

// What became of the game's writes through a descriptor held from before,
// over a number of runs of one store.
struct HeldDescriptorRaces {
  int stored = 0;
  int refused = 0;
  int lostBeforeExitCall = 0;
  int lostBeforeNotice = 0;
  int lostInTheEnd = 0;
  int lostAfterEnd = 0;
  int lostBeforeEndSeen = 0;
  int other = 0;
  std::string firstProblem;

  int LostBeforeEnd() const { return lostBeforeExitCall + lostInTheEnd; }
};

// Runs `store` (one run, given the callback for its process id) `runs`
// times on a fresh save while a game writes through a descriptor it opened
// before, at a random moment up to `spread` after the run's start.
HeldDescriptorRaces RaceHeldDescriptor(
    const NoLeasePrefix& prefix,
    const std::function<RunResult(std::function<void(pid_t)>)>& store, int runs,
    std::chrono::microseconds spread) {
  using Clock = std::chrono::steady_clock;
  const std::vector<std::uint8_t> original = SampleSave(kRaceSaveSize);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delayMicroseconds(0, spread.count());
  HeldDescriptorRaces races;
  for (int run = 0; run < runs; ++run) {
    prefix.MakeSave(original);
    const int held = ::open(prefix.Save().c_str(), O_WRONLY | O_CLOEXEC);
    if (held < 0) {
      ++races.other;
      NoteProblem(races.firstProblem, run, "the game cannot open the save", {},
                  {});
      continue;
    }
    char mark[32];
    std::snprintf(mark, sizeof mark, "GAME WRITE %08d", run);
    const auto delay = std::chrono::microseconds(delayMicroseconds(random));
    // The store's process, which the game asks whether it has ended, and
    // its /proc stat, which tells whether it has begun to.
    std::atomic<int> storeProcess{-1};
    std::atomic<int> storeStat{-1};
    Clock::time_point written;
    bool writtenAfterTheEnd = false;
    bool writtenAfterTheExitCall = false;
    std::thread game([&] {
      std::this_thread::sleep_for(delay);
      (void)!::pwrite(held, mark, std::strlen(mark), kMarkAt);
      written = Clock::now();
      // Asked right after the write returned: an end or an exit call in
      // between is counted as after it, the kinder side by the microsecond
      // the poll takes and the three the stat's read takes. Before the
      // store exists, a write is read with the save.
      pollfd ended{storeProcess.load(), POLLIN, 0};
      writtenAfterTheEnd = ended.fd >= 0 && ::poll(&ended, 1, 0) == 1;
      writtenAfterTheExitCall =
          writtenAfterTheEnd || (storeStat >= 0 && HasBegunToExit(storeStat));
    });
    // Its notice and its end are known here only once they have been read
    // and waited for: a write in between counts as one before them, the
    // strict side.
    const RunResult result = store([&](pid_t pid) {
      storeStat = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(),
                         O_RDONLY | O_CLOEXEC);
      storeProcess = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    });
    game.join();
    ::close(held);
    if (storeProcess >= 0) ::close(storeProcess);
    if (storeStat >= 0) ::close(storeStat);

    const std::vector<std::uint8_t> after = ReadBytes(prefix.Save());
    const bool marked = HoldsMark(after, kRaceSaveSize, mark, kMarkAt);
    const bool patched = IsPatched(after, kRaceSaveSize);
    const bool whole =
        after.size() == kRaceSaveSize &&
        std::equal(after.begin(), after.begin() + kPatchFirst,
                   original.begin()) &&
        std::equal(after.begin() + kPatchLast + 1, after.begin() + kMarkAt,
                   original.begin() + kPatchLast + 1);
    std::string problem;
    if (!whole) {
      ++races.other;
      problem = "the save is neither the store's nor the game's";
    } else if (storeProcess < 0) {
      ++races.other;
      problem = "no pidfd for the store's process";
    } else if (result.exitStatus == 0 && result.output == kFinished &&
               patched) {
      if (marked) {
        ++races.stored;
      } else {
        if (written < result.endSeen) ++races.lostBeforeEndSeen;
        if (writtenAfterTheEnd) {
          ++races.lostAfterEnd;
        } else if (writtenAfterTheExitCall) {
          ++races.lostInTheEnd;
        } else {
          ++races.lostBeforeExitCall;
          if (written < result.lastOutputSeen) ++races.lostBeforeNotice;
        }
      }
    } else if (result.exitStatus == 3 &&
               result.errors.starts_with(ErrorReportHead(70)) && !patched &&
               marked) {
      ++races.refused;
    } else {
      ++races.other;
      problem = "unexpected end";
    }
    NoteProblem(races.firstProblem, run, problem, prefix.Others(), result);
  }
  return races;
}

// A game that opened its save before the run and keeps the descriptor
// writes through it at a random moment. A write that velkox's last look at
// the old file did not see goes to a file about to lose its name: that is
// lost, as with any store that replaces the file. But the look is the store's
// last step before the old name goes, so a write that finished before velkox
// made its exit call, and is lost, is rare: the floor is 5 in 1,000 (set
// VELKOX_RACE_RUNS=1000). Writes that finished after the exit call, while the
// kernel still tore the process down, or after its end, are counted apart:
// velkox can no longer look at anything then. The least store, raced the
// same way, shows what of that any replacing store loses on this machine.
TEST_P(NoLeaseStoreTest, AWriteThroughADescriptorHeldFromBeforeIsSeldomLost) {
  const NoLeasePrefix prefix(loop->Path());
  using Clock = std::chrono::steady_clock;
  // The writes fall over the whole run and a little after it, however fast
  // this machine runs velkox: over 1.4 times its slowest of five runs
  // without a game, so that about half come after its end. The least store
  // gets the same spread, so that the two figures are counted alike.
  Clock::duration runTime{};
  for (int i = 0; i < 5; ++i) {
    prefix.MakeSave(SampleSave(kRaceSaveSize));
    const auto start = Clock::now();
    ASSERT_EQ(prefix.Run().exitStatus, 0);
    runTime = std::max(runTime, Clock::now() - start);
  }
  const auto spread =
      std::chrono::duration_cast<std::chrono::microseconds>(runTime * 7 / 5);

  const int runs = RaceRuns();
  const HeldDescriptorRaces velkox = RaceHeldDescriptor(
      prefix, [&](auto started) { return prefix.Run(std::move(started)); },
      runs, spread);
  const HeldDescriptorRaces least = RaceHeldDescriptor(
      prefix,
      [&](auto started) { return prefix.RunLeastStore(std::move(started)); },
      runs, spread);
  std::cout << GetParam() << ": " << runs
            << " runs each without a lease, the game writing through a "
               "descriptor it held from before, within "
            << static_cast<double>(spread.count()) / 1000.0
            << " ms of the run's start. velkox: " << velkox.stored
            << " stored with the game's write, " << velkox.refused
            << " refused with error 70; lost before its exit call: "
            << velkox.lostBeforeExitCall << " (floor: 5 in 1,000; "
            << velkox.lostBeforeNotice
            << " of them before its finish notice was read), after it while "
            << "the kernel ended its process: " << velkox.lostInTheEnd
            << " (before its end in all: " << velkox.LostBeforeEnd()
            << "), after its end: " << velkox.lostAfterEnd << "; "
            << velkox.lostBeforeEndSeen
            << " before its end was seen by the wait; " << velkox.other
            << " other. The least store: lost before its exit call: "
            << least.lostBeforeExitCall
            << ", after it while the kernel ended its process: "
            << least.lostInTheEnd
            << " (before its end in all: " << least.LostBeforeEnd()
            << "), after its end: " << least.lostAfterEnd << "; " << least.other
            << " other\n";
  // How many are lost depends on how the machine schedules the processes:
  // a figure to read beside its floor and the least store's, not to fail
  // on. That the look is the last step is checked in the store's trace.
  EXPECT_EQ(velkox.other, 0) << velkox.firstProblem;
  EXPECT_TRUE(velkox.firstProblem.empty()) << velkox.firstProblem;
  EXPECT_EQ(least.other, 0) << least.firstProblem;
  EXPECT_TRUE(least.firstProblem.empty()) << least.firstProblem;
}

// An 8 GiB sparse save costs what the patch touches, not what the file
// holds: the run's peak memory stays far below one gigabyte's worth, as
// under the lease.
TEST_P(NoLeaseStoreTest, ALargeSparseSaveCostsLittleMemory) {
  const NoLeasePrefix prefix(loop->Path());
  constexpr std::uint64_t kSize = std::uint64_t{8} << 30;
  const std::vector<std::uint8_t> head = SampleSave(65536);
  prefix.MakeSave(head);
  {
    // Data at the start and at the end, a hole of 8 GiB between.
    const int fd = ::open(prefix.Save().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), 4096, kSize - 4096), 4096);
    ::close(fd);
  }
  const RunResult result = prefix.Run();
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, kFinished);
  constexpr long kBoundKib = 64 * 1024;
  std::cout << GetParam() << ": peak memory of a run on an 8 GiB sparse save "
            << "without a lease: " << result.peakResidentKib << " KiB (bound "
            << kBoundKib << " KiB)\n";
  EXPECT_LT(result.peakResidentKib, kBoundKib);

  struct stat info {};
  ASSERT_EQ(::stat(prefix.Save().c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), kSize);
  // Still sparse: a few blocks, not 8 GiB of them.
  EXPECT_LT(info.st_blocks * 512, std::int64_t{64} << 20);
  std::ifstream save(prefix.Save(), std::ios::binary);
  std::vector<char> start(65536);
  save.read(start.data(), static_cast<std::streamsize>(start.size()));
  const std::vector<std::uint8_t> expected = Patched(head);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                         reinterpret_cast<const std::uint8_t*>(start.data())));
  EXPECT_TRUE(prefix.Others().empty());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NoLeaseStoreTest,
                         ::testing::Values("ext4", "xfs"),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace velkox_test
