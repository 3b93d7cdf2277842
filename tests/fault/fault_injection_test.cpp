// Runs the real velkox, and the registry writer through velkox_regwrite,
// under strace, failing or killing each system call of a whole run in turn,
// and checks after every run that the file it replaces is whole: the old file
// or the new one, with its mode (and the save its link), and no temporary
// file left beside it except by a killed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/decorated_save.hpp"
#include "support/loop_file_system.hpp"
#include "support/run_velkox.hpp"
#include "support/test_files.hpp"
#include "winereg/reader.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

struct Fault {
  const char* label;
  const char* action;  // strace's inject action
  bool kills;
  // An error that says a file system cannot clone or copy: the run may go
  // another way and still store.
  bool mayFallBack = false;
};

const Fault kFaults[] = {
    {"ENOSPC", "error=ENOSPC", false},
    {"EIO", "error=EIO", false},
    {"SIGKILL on entry", "signal=SIGKILL", true},
};

// For the calls that have the file system clone or copy the save.
const Fault kCopyFaults[] = {
    {"ENOSPC", "error=ENOSPC", false},
    {"EIO", "error=EIO", false},
    {"EXDEV", "error=EXDEV", false, true},
    {"EOPNOTSUPP", "error=EOPNOTSUPP", false, true},
    {"SIGKILL on entry", "signal=SIGKILL", true},
};

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Temporary files of a store: names starting with `start` in these places.
std::set<std::string> TemporaryFiles(std::initializer_list<fs::path> places,
                                     const std::string& start) {
  std::set<std::string> found;
  for (const auto& directory : places) {
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(start)) found.insert(name);
    }
  }
  return found;
}

// A throwaway HOME and Wine prefix, and the program whose run replaces one
// file in them.
class Workspace {
 public:
  explicit Workspace(const fs::path& parent = "/tmp")
      : temporary_("velkox-fault", parent.string()) {
    fs::create_directories(root_ / "home");
    fs::create_directories(Prefix());
  }
  virtual ~Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  fs::path Log() const { return root_ / "strace.log"; }

  RunResult Run() const { return RunProgram(Program(), Options()); }

  RunResult RunTraced(const std::vector<std::string>& straceOptions) const {
    RunOptions options = Options();
    std::vector<std::string> arguments = {"-f", "-o", Log().string()};
    arguments.insert(arguments.end(), straceOptions.begin(),
                     straceOptions.end());
    // strace runs the program as the user it runs as.
    arguments.push_back(user_ ? ProgramRunnableByOthers(Program()) : Program());
    arguments.insert(arguments.end(), options.arguments.begin(),
                     options.arguments.end());
    options.arguments = arguments;
    return RunProgram(VELKOX_STRACE, options);
  }

  // Whether the run says it stored the new file; what is wrong with its
  // answer goes to `problems`.
  virtual bool ClaimsStored(const RunResult& result,
                            std::vector<std::string>& problems) const = 0;
  // What is wrong with the file now; empty when it is the new one (`stored`)
  // or the old one, whole.
  virtual std::vector<std::string> Problems(bool stored,
                                            bool leftoversAllowed) const = 0;
  virtual std::set<std::string> Leftovers() const = 0;
  // Temporary files that hold neither the whole new content nor, once the
  // new file was put in place (`committed`), the whole old one.
  virtual std::vector<std::string> PartialLeftovers(bool committed) const = 0;

 protected:
  fs::path Prefix() const { return root_ / "prefix"; }

  // A replaced file whose mode changed, or a temporary file left beside it.
  void CheckModeAndLeftovers(const fs::path& file, fs::perms expected,
                             const std::string& name, bool leftoversAllowed,
                             std::vector<std::string>& problems) const {
    std::error_code error;
    const auto mode = fs::status(file, error).permissions() & fs::perms::all;
    if (!error && mode != expected) problems.push_back(name + "'s mode");
    const auto leftovers = Leftovers();
    if (!leftoversAllowed && !leftovers.empty()) {
      problems.push_back("a temporary file remains: " + *leftovers.begin());
    }
  }
  virtual std::string Program() const = 0;
  virtual std::vector<std::string> Arguments() const { return {}; }

  RunOptions Options() const {
    RunOptions options;
    options.arguments = Arguments();
    options.environment = {{"HOME", (root_ / "home").string()},
                           {"WINEPREFIX", Prefix().string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"LANG", "C.UTF-8"}};
    options.workingDirectory = (root_ / "home").string();
    options.user = user_;
    options.group = user_;
    return options;
  }

  TemporaryDirectory temporary_;
  std::optional<uid_t> user_;  // runs as this user, else as the test's
  const fs::path root_ = temporary_.Path();
};

using MakeWorkspace = std::function<std::unique_ptr<Workspace>()>;

// The system call a line of `strace -f -o` names, or "" for other lines:
// "PID  name(arguments) = result", the PID padded with blanks.
std::string CallOf(const std::string& line) {
  const auto nameStart = line.find_first_not_of(' ', line.find(' '));
  const auto open = line.find('(');
  if (nameStart == std::string::npos || open == std::string::npos ||
      open < nameStart)
    return {};
  const std::string name = line.substr(nameStart, open - nameStart);
  for (const char c : name) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return {};
  }
  return name;
}

bool IsCommit(const std::string& line) {
  return CallOf(line).starts_with("rename") &&
         line.find(".velkox-") != std::string::npos && line.ends_with(" = 0");
}

// What the trace of a run tells, up to the injected fault if any.
struct Trace {
  bool injected = false;
  bool committed = false;     // the new file was renamed into place before
  bool exchanged = false;     // by an exchange with the old file
  bool named = false;         // the new file had a name of its own before
  bool flushed = false;       // the new file was flushed before its rename
  bool flushedAfter = false;  // a flush followed the rename (the directory's)
  bool onNewFile = false;     // the fault hit a call on the new file
};

// `mark`: the line of the fault, on a call named `call` unless that is
// empty; nullptr reads the whole trace.
Trace ReadTrace(const fs::path& log, const char* mark,
                const std::string& call = {}) {
  Trace trace;
  std::string newFile;  // its descriptor, once created
  const auto onNewFile = [&newFile](const std::string& line) {
    const auto arguments = line.find('(') + 1;
    return !newFile.empty() &&
           (line.compare(arguments, newFile.size() + 1, newFile + ",") == 0 ||
            line.compare(arguments, newFile.size() + 1, newFile + ")") == 0);
  };
  for (const auto& line : ReadLines(log)) {
    if (mark != nullptr && line.find(mark) != std::string::npos &&
        (call.empty() || CallOf(line) == call)) {
      trace.injected = true;
      trace.onNewFile = !trace.committed && onNewFile(line);
      break;
    }
    const std::string name = CallOf(line);
    if ((name == "fsync" || name == "fdatasync") && line.ends_with(" = 0")) {
      if (trace.committed) trace.flushedAfter = true;
      if (!trace.committed && onNewFile(line)) trace.flushed = true;
    }
    if (IsCommit(line)) {
      // An exchange puts the new file in place, and a second one (or a
      // plain rename after it) the old file back.
      const bool exchange = line.find("RENAME_EXCHANGE") != std::string::npos;
      trace.committed = exchange ? !trace.committed : !trace.exchanged;
      trace.exchanged = trace.exchanged || exchange;
    }
    const bool succeeded = line.find(" = -") == std::string::npos &&
                           line.find(" = ") != std::string::npos;
    // The new file: created with a name, or unnamed (O_TMPFILE) and named by
    // linkat just before its rename.
    const bool namesNewFile = line.find(".velkox-") != std::string::npos;
    if (name == "openat" && succeeded &&
        (namesNewFile || line.find("O_TMPFILE") != std::string::npos)) {
      newFile = line.substr(line.rfind(' ') + 1);
      trace.flushed = false;
      trace.named = namesNewFile;
    }
    if (name == "linkat" && succeeded && namesNewFile) trace.named = true;
  }
  return trace;
}

std::string EndOf(const RunResult& result) {
  return result.exitStatus < 0 ? "killed"
                               : "exit " + std::to_string(result.exitStatus);
}

struct Call {
  std::string name;
  int count = 0;
};

// The calls of a run and how often each came, in order of first appearance;
// the program's start and end are left out.
std::vector<Call> CountCalls(const fs::path& log) {
  std::vector<Call> calls;
  std::map<std::string, std::size_t> index;
  for (const auto& line : ReadLines(log)) {
    const std::string name = CallOf(line);
    if (name.empty() || name == "execve" || name == "exit_group") continue;
    auto [at, added] = index.emplace(name, calls.size());
    if (added) calls.push_back({name, 0});
    ++calls[at->second].count;
  }
  return calls;
}

// Every system call that each of a few undisturbed runs makes, as often as
// every one of them makes it: a temporary name costs an extra getrandom now
// and then, which an injected run would then mostly not reach.
std::vector<Call> Enumerate(const MakeWorkspace& make,
                            const std::vector<std::string>& base,
                            std::set<std::string>& problems) {
  std::vector<Call> calls;
  for (int run = 0; run < 3; ++run) {
    const auto workspace = make();
    const RunResult result = workspace->RunTraced(base);
    std::vector<std::string> found;
    if (!workspace->ClaimsStored(result, found)) {
      found.push_back("it ended with " + EndOf(result) + ": " + result.output +
                      result.errors);
    }
    for (auto& problem : workspace->Problems(true, false)) {
      found.push_back(problem);
    }
    // The harness must reach the store itself, or it proves nothing.
    const Trace trace = ReadTrace(workspace->Log(), nullptr);
    if (!trace.committed) found.push_back("no new file renamed into place");
    if (!trace.flushed) found.push_back("the new file was not flushed");
    if (!trace.flushedAfter) found.push_back("no flush after the rename");
    problems.insert(found.begin(), found.end());

    const auto counted = CountCalls(workspace->Log());
    if (run == 0) calls = counted;
    for (auto& call : calls) {
      int count = 0;
      for (const auto& other : counted) {
        if (other.name == call.name) count = other.count;
      }
      call.count = std::min(call.count, count);
    }
  }
  return calls;
}

struct Tally {
  int runs = 0;
  int failed = 0;
  int failedAfterCommit = 0;  // reported failure with the new file in place
  std::vector<std::string> signalled;  // an injected error ended it by signal
  std::map<std::string, int> ends;
  std::vector<std::string> failures;

  void Fail(const std::string& where, const std::string& what) {
    ++failed;
    if (failures.size() < 40) failures.push_back(where + ": " + what);
  }
};

void InjectOnce(const std::string& label, const MakeWorkspace& make,
                const std::vector<std::string>& base, const Fault& fault,
                const Call& call, int occurrence, Tally& tally) {
  const std::string where = label + ", " + fault.label + " at " + call.name +
                            " #" + std::to_string(occurrence);
  const auto workspace = make();
  std::vector<std::string> options = base;
  options.insert(options.end(),
                 {"-e", "inject=" + call.name + ":" + fault.action +
                            ":when=" + std::to_string(occurrence)});
  const RunResult result = workspace->RunTraced(options);
  ++tally.runs;
  ++tally.ends[EndOf(result)];
  if (!fault.kills && result.exitStatus < 0) tally.signalled.push_back(where);

  const Trace trace =
      fault.kills ? ReadTrace(workspace->Log(), "+++ killed by SIGKILL")
                  : ReadTrace(workspace->Log(), "(INJECTED)", call.name);
  if (!trace.injected) {
    tally.Fail(where, "never injected: the run made fewer such calls");
    return;
  }

  // Where the run left the new file: a look at the old file after the
  // exchange that failed puts the old file back.
  const bool inPlace = ReadTrace(workspace->Log(), nullptr).committed;

  std::vector<std::string> problems;
  // Else a crash soon after could leave the new file's name on lost data.
  if (trace.committed && !trace.flushed) {
    problems.push_back("the new file was renamed into place unflushed");
  }
  if (workspace->ClaimsStored(result, problems)) {
    for (auto& problem : workspace->Problems(true, false)) {
      problems.push_back(problem);
    }
    // A file whose write, flush, mode or close failed is not known good.
    if (trace.onNewFile && !fault.kills && !fault.mayFallBack) {
      problems.push_back("an error on the new file was ignored");
    }
  } else {
    // After the rename there is no old file to go back to: the new one must
    // then be whole.
    // A killed run may leave the new file beside the old one only where it
    // already had a name: never where it was still unnamed; or, killed
    // between the exchange of the two and the removal of the old one, the
    // old file under the new one's name.
    problems = workspace->Problems(inPlace, fault.kills && trace.named);
    if (inPlace && !fault.kills) ++tally.failedAfterCommit;
    // Status 3 promises the old file; 4 is for what fails after the store.
    if (inPlace && result.exitStatus == 3) {
      problems.push_back("status 3 with the new file in place");
    }
  }
  // What a killed run leaves is a complete file, never a part of one.
  for (auto& partial : workspace->PartialLeftovers(inPlace)) {
    problems.push_back("a partial temporary file remains: " + partial);
  }

  if (fault.kills && problems.empty()) {
    // What a killed run left must not stop or spoil the next one.
    const auto leftBefore = workspace->Leftovers();
    const RunResult clean = workspace->Run();
    ++tally.runs;
    std::vector<std::string> cleanProblems;
    if (!workspace->ClaimsStored(clean, cleanProblems)) {
      problems.push_back("the clean run after it ended with " + EndOf(clean) +
                         ": " + clean.output + clean.errors);
    } else {
      for (auto& problem : workspace->Problems(true, true)) {
        cleanProblems.push_back(problem);
      }
      for (auto& problem : cleanProblems) {
        problems.push_back("after the clean run: " + problem);
      }
      if (workspace->Leftovers() != leftBefore) {
        problems.push_back("the clean run left a temporary file");
      }
    }
  }
  for (const auto& problem : problems) {
    tally.Fail(where + " (" + EndOf(result) + ")", problem);
  }
}

// Every fault at every occurrence of every call (of those named in `only`,
// when it names any) that a run undisturbed but for `base` makes.
void InjectEverywhere(const std::string& label, const MakeWorkspace& make,
                      Tally& total, std::span<const Fault> faults = kFaults,
                      const std::set<std::string>& only = {},
                      const std::vector<std::string>& base = {}) {
  std::set<std::string> problems;
  auto calls = Enumerate(make, base, problems);
  for (const auto& problem : problems) {
    total.Fail(label, "an undisturbed run: " + problem);
  }
  if (!only.empty()) {
    std::erase_if(
        calls, [&only](const Call& call) { return !only.contains(call.name); });
  }

  for (const auto& fault : faults) {
    Tally tally;
    for (const auto& call : calls) {
      for (int n = 1; n <= call.count; ++n) {
        InjectOnce(label, make, base, fault, call, n, tally);
      }
    }
    std::cout << label << ", " << fault.label << ": " << tally.runs << " runs, "
              << tally.failed << " failed;";
    for (const auto& [end, count] : tally.ends) {
      std::cout << " " << end << " x" << count;
    }
    if (tally.failedAfterCommit > 0) {
      std::cout << "; " << tally.failedAfterCommit
                << " reported a failure with the new file in place";
    }
    std::cout << "\n";
    for (const auto& where : tally.signalled) {
      std::cout << "  ended by a signal: " << where << "\n";
    }
    total.runs += tally.runs;
    total.failed += tally.failed;
    total.failures.insert(total.failures.end(), tally.failures.begin(),
                          tally.failures.end());
  }
}

void Report(const std::string& label, const Tally& total) {
  std::cout << label << ": " << total.runs << " runs, " << total.failed
            << " failed\n";
  for (const auto& failure : total.failures)
    std::cout << "  " << failure << "\n";
  EXPECT_EQ(total.failed, 0);
}

// -------------------------------------------------------------------------
// The save, patched by velkox.
// -------------------------------------------------------------------------

constexpr const char* kFinished = "終了しました。\n";
// Three blocks, the middle one zeros: a hole in the sparse save.
constexpr std::size_t kSaveSize = 3 * 4096;
constexpr fs::perms kSaveMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

std::string Original() {
  std::string bytes(kSaveSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i / 4096 != 1) bytes[i] = static_cast<char>(i * 31 + 7);
  }
  return bytes;
}

std::string Patched() {
  auto bytes = Original();
  for (std::size_t i = 0x48; i <= 0xDF; ++i) bytes[i] = '\xFF';
  return bytes;
}

// The game's key and its save, the save maybe a symbolic link, maybe with
// extended attributes (Wine's DOS attributes, an ACL) and a hole.
class SaveWorkspace : public Workspace {
 public:
  explicit SaveWorkspace(bool linked, bool decorated = false,
                         const fs::path& parent = "/tmp")
      : Workspace(parent), linked_(linked), decorated_(decorated) {
    saveDir_ = Prefix() / "drive_c/users/me/Saved Games/Velko";
    savePath_ = saveDir_ / "Velko00.sav";
    target_ = linked ? root_ / "elsewhere/Velko00.sav" : savePath_;
    fs::create_directories(saveDir_);
    fs::create_directories(target_.parent_path());
    fs::create_directories(Prefix() / "dosdevices");
    fs::create_directory_symlink("../drive_c", Prefix() / "dosdevices/c:");
    std::ofstream(Prefix() / "user.reg", std::ios::binary)
        << "WINE REGISTRY Version 2\n"
           ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
           "\n#arch=win64\n\n"
           "[Software\\\\Other] 1797109283\n\"SaveDir\"=\"C:\\\\no\"\n\n"
           "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n"
           "#time=1dd8a7bf207cb8c\n"
           "\"SaveDir\"=\"C:\\\\users\\\\me\\\\Saved Games\\\\Velko\"\n";
    std::ofstream(target_, std::ios::binary) << Original();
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
        const std::string bytes = ReadText(entry.path());
        if (name.starts_with(".Velko00.sav.velkox-") && bytes != Patched() &&
            !(committed && bytes == Original())) {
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
    user_ = 65534;
  }

  std::vector<std::string> Problems(bool stored,
                                    bool leftoversAllowed) const override {
    std::vector<std::string> problems;
    if (linked_ && (!fs::is_symlink(savePath_) ||
                    fs::read_symlink(savePath_) != target_)) {
      problems.push_back("the link to the save is gone or changed");
    }
    const auto bytes = ReadText(target_);
    if (bytes != (stored ? Patched() : Original())) {
      problems.push_back(bytes == Original()  ? "the save is still the old one"
                         : bytes == Patched() ? "the save is already patched"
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
  ASSERT_EQ(::access(VELKOX_STRACE, X_OK), 0)
      << "strace is missing: " << VELKOX_STRACE;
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
  ASSERT_EQ(::access(VELKOX_STRACE, X_OK), 0)
      << "strace is missing: " << VELKOX_STRACE;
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

// Whether the trace shows the run inside this call now: strace writes a
// call's name and arguments as it enters it.
bool InCall(const fs::path& log, const std::string& call) {
  const auto lines = ReadLines(log);
  return !lines.empty() && CallOf(lines.back()) == call &&
         lines.back().find(" = ") == std::string::npos;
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
  EXPECT_NE(result.errors.find("'70'"), std::string::npos) << result.errors;
  std::string expected = Original();
  expected.replace(0, 4, "GAME");
  const std::string now = ReadText(workspace.Save());
  EXPECT_TRUE(now == expected)
      << (now == Patched() ? "velkox stored over the game's write"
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
      EXPECT_NE(result.errors.find("'70'"), std::string::npos) << result.errors;
      std::string expected = Original();
      expected.replace(0, 9, "GAMEWRITE");
      const std::string now = ReadText(workspace.Save());
      EXPECT_TRUE(now == expected)
          << owner
          << (now == Patched()
                  ? ": velkox stored over the game's write"
                  : ": the save is neither the game's nor velkox's");
      EXPECT_TRUE(workspace.Leftovers().empty());
    }
}

// SIGINT, SIGTERM and SIGHUP in the middle of the store, at the flush of the
// new file, end the run as they would, with the save as it was and nothing
// left beside it: with the new file unnamed (O_TMPFILE), and with a named
// one where the file system refuses unnamed files.
TEST(FaultInjection, ASignalDuringTheStoreLeavesNoTemporaryFile) {
  // Which openat makes the unnamed file, in an undisturbed run.
  int unnamedOpen = 0;
  {
    SaveWorkspace workspace(false);
    ASSERT_EQ(workspace.RunTraced({}).exitStatus, 0);
    int opens = 0;
    for (const auto& line : ReadLines(workspace.Log())) {
      if (CallOf(line) != "openat") continue;
      ++opens;
      if (line.find("O_TMPFILE") != std::string::npos) unnamedOpen = opens;
    }
  }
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

// -------------------------------------------------------------------------
// Registry writer: one value of an existing key set in a realistic user.reg.
// -------------------------------------------------------------------------

constexpr const char* kKey = "Software\\VelkoX\\Writer";
constexpr const char* kKeyHeader = "[Software\\\\VelkoX\\\\Writer]";
constexpr const char* kValueName = "SaveDir";
constexpr const char* kOldText = "C:\\old";
constexpr const char* kOldLine = "\"SaveDir\"=\"C:\\\\old\"\n";
constexpr const char* kNewText = "C:\\Games\\New Saves";
constexpr const char* kNewLine = "\"SaveDir\"=\"C:\\\\Games\\\\New Saves\"\n";
constexpr fs::perms kRegistryMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
    fs::perms::others_read;

// Keys from all over the file, the first and the last among them.
const char* const kCheckedKeys[] = {
    "AppEvents\\Schemes\\Apps\\Explorer\\Navigating\\.Current",
    "Control Panel\\Colors",
    "Software\\Samples\\AllTypes",
    "Software\\Samples\\Weird [Name] \"q\"",
    "Software\\VelkoX\\Writer",
    "Software\\Wine\\Fonts\\External Fonts",
    "Volatile Environment",
};

// Wine's sample file with the written key in its place among the others.
const std::string& RegistryOriginal() {
  static const std::string text = [] {
    std::string sample =
        ReadText(VELKOX_TEST_DATA_DIR "/wine_registry/sample_user.reg");
    const auto next = sample.find("[Software\\\\Wine\\\\AppDefaults]");
    if (next == std::string::npos) return std::string();
    return sample.insert(next, std::string(kKeyHeader) +
                                   " 1797109283\n#time=1dd8a7bf207cb8c\n"
                                   "\"Slot\"=dword:00000003\n" +
                                   kOldLine + "\"Zone\"=\"\\x30b2\"\n\n");
  }();
  return text;
}

// The text without the written key's two time stamps, which change with
// every write; left as it is where they are not well-formed.
std::string WithoutKeyTimes(std::string text) {
  const auto blank = [&text](std::size_t from, std::string_view prefix,
                             std::string_view digits) {
    if (from == std::string::npos || text.compare(from, prefix.size(), prefix))
      return std::string::npos;
    const std::size_t begin = from + prefix.size();
    const std::size_t end = text.find('\n', begin);
    if (end == std::string::npos || end == begin ||
        text.find_first_not_of(digits, begin) != end)
      return std::string::npos;
    text.erase(begin, end - begin);
    return begin + 1;
  };
  const auto header = text.find(std::string("\n") + kKeyHeader);
  if (header == std::string::npos) return text;
  const auto next =
      blank(header + 1, std::string(kKeyHeader) + " ", "0123456789");
  blank(next, "#time=", "0123456789abcdef");
  return text;
}

// The file a write makes, without the key's time stamps: the original with
// the value's line changed, and nothing else.
const std::string& RegistryNew() {
  static const std::string text = [] {
    std::string changed = WithoutKeyTimes(RegistryOriginal());
    const auto line = changed.find(kOldLine);
    if (line == std::string::npos) return std::string();
    return changed.replace(line, std::string_view(kOldLine).size(), kNewLine);
  }();
  return text;
}

// A string value's data as Wine's reader gives it: UTF-16LE with its NUL.
std::vector<std::uint8_t> StringData(std::string_view ascii) {
  std::vector<std::uint8_t> data;
  for (const char c : ascii) {
    data.push_back(static_cast<std::uint8_t>(c));
    data.push_back(0);
  }
  data.insert(data.end(), {0, 0});
  return data;
}

// What the reader finds wrong in `text`: every checked key must answer as in
// the original, but for the written value, which must hold `value`.
std::vector<std::string> ReadingProblems(
    const std::string& text, const std::vector<std::uint8_t>& value) {
  std::vector<std::string> problems;
  for (const char* path : kCheckedKeys) {
    const auto before = winereg::FindKey(RegistryOriginal(), path);
    const auto now = winereg::FindKey(text, path);
    if (!before) {
      problems.push_back(std::string("the original lacks key ") + path);
      continue;
    }
    if (!now || now->hasSection != before->hasSection ||
        now->values.size() != before->values.size()) {
      problems.push_back(std::string("the reader lost ") + path);
      continue;
    }
    for (std::size_t i = 0; i < now->values.size(); ++i) {
      const auto& was = before->values[i];
      const auto& is = now->values[i];
      const bool written = path == std::string_view(kKey) &&
                           was.name == std::string_view(kValueName);
      if (is.name != was.name || is.type != was.type ||
          is.data != (written ? value : was.data)) {
        problems.push_back(std::string("the reader sees another ") + path +
                           " \"" + was.name + "\"");
      }
    }
  }
  return problems;
}

class RegistryWorkspace : public Workspace {
 public:
  RegistryWorkspace() {
    std::ofstream(File(), std::ios::binary) << RegistryOriginal();
    fs::permissions(File(), kRegistryMode);
  }

  fs::path File() const { return Prefix() / "user.reg"; }

  bool ClaimsStored(const RunResult& result,
                    std::vector<std::string>&) const override {
    return result.exitStatus == 0 && result.output == "true\n";
  }

  std::set<std::string> Leftovers() const override {
    return TemporaryFiles({Prefix()}, ".user.reg.velkox-");
  }

  std::vector<std::string> PartialLeftovers(bool) const override {
    std::vector<std::string> partial;
    for (const auto& name : Leftovers()) {
      if (WithoutKeyTimes(ReadText(Prefix() / name)) != RegistryNew()) {
        partial.push_back(name);
      }
    }
    return partial;
  }

  std::vector<std::string> Problems(bool stored,
                                    bool leftoversAllowed) const override {
    std::vector<std::string> problems;
    const std::string text = ReadText(File());
    const bool old = text == RegistryOriginal();
    const bool changed = WithoutKeyTimes(text) == RegistryNew();
    if (stored ? !changed : !old) {
      problems.push_back(old       ? "user.reg is still the old one"
                         : changed ? "user.reg is already the new one"
                                   : "user.reg is damaged");
    }
    const auto reading =
        ReadingProblems(text, StringData(stored ? kNewText : kOldText));
    if (!reading.empty()) {
      problems.push_back(
          reading.front() +
          (reading.size() > 1
               ? " (and " + std::to_string(reading.size() - 1) + " more keys)"
               : ""));
    }
    CheckModeAndLeftovers(File(), kRegistryMode, "user.reg", leftoversAllowed,
                          problems);
    return problems;
  }

 protected:
  std::string Program() const override { return VELKOX_REGWRITE; }
  std::vector<std::string> Arguments() const override {
    return {kKey, kValueName, "String", kNewText};
  }
};

TEST(RegistryFaultInjection,
     EveryCallOfAWriteFailedOrKilledLeavesUserRegWhole) {
  ASSERT_EQ(::access(VELKOX_STRACE, X_OK), 0)
      << "strace is missing: " << VELKOX_STRACE;
  ASSERT_FALSE(RegistryOriginal().empty()) << "sample_user.reg not found";
  ASSERT_TRUE(
      ReadingProblems(RegistryOriginal(), StringData(kOldText)).empty());
  ASSERT_NE(RegistryNew().find(std::string(kKeyHeader) + " \n#time=\n"),
            std::string::npos);

  // A clean write makes just that file, with the key's time stamps renewed.
  {
    RegistryWorkspace workspace;
    const RunResult result = workspace.Run();
    ASSERT_EQ(result.output, "true\n") << result.errors;
    const std::string written = ReadText(workspace.File());
    ASSERT_TRUE(WithoutKeyTimes(written) == RegistryNew())
        << "a clean write changed more than the value and its key's stamps";
    ASSERT_EQ(written.find(std::string(kKeyHeader) + " 1797109283\n"),
              std::string::npos);
    ASSERT_TRUE(ReadingProblems(written, StringData(kNewText)).empty());
  }

  Tally total;
  InjectEverywhere(
      "registry", [] { return std::make_unique<RegistryWorkspace>(); }, total);
  Report("registry fault injection", total);
}

}  // namespace
}  // namespace velkox_test
