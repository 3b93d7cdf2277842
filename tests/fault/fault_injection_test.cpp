// Runs the real velkox under strace, failing or killing each system call of
// a whole run in turn, and checks after every run that the save is whole:
// the old file or the patched one, with its mode and its link, and no
// temporary file left beside it except by a killed run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/native/run_velkox.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFinished = "終了しました。\n";
constexpr std::size_t kSaveSize = 4096;
constexpr fs::perms kSaveMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

struct Fault {
  const char* label;
  const char* action;  // strace's inject action
  bool kills;
};

const Fault kFaults[] = {
    {"ENOSPC", "error=ENOSPC", false},
    {"EIO", "error=EIO", false},
    {"SIGKILL on entry", "signal=SIGKILL", true},
};

struct Layout {
  const char* label;
  bool linked;  // the save is a symbolic link to a file elsewhere
};

const Layout kLayouts[] = {{"plain save", false}, {"linked save", true}};

std::vector<std::uint8_t> Original() {
  std::vector<std::uint8_t> bytes(kSaveSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return bytes;
}

std::vector<std::uint8_t> Patched() {
  auto bytes = Original();
  for (std::size_t i = 0x48; i <= 0xDF; ++i) bytes[i] = 0xFF;
  return bytes;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A throwaway HOME and Wine prefix holding the game's key and its save.
class Workspace {
 public:
  explicit Workspace(bool linked) : linked_(linked) {
    char pattern[] = "/tmp/velkox-fault-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    const fs::path prefix = root_ / "prefix";
    saveDir_ = prefix / "drive_c/users/me/Saved Games/Velko";
    savePath_ = saveDir_ / "Velko00.sav";
    target_ = linked ? root_ / "elsewhere/Velko00.sav" : savePath_;
    fs::create_directories(root_ / "home");
    fs::create_directories(saveDir_);
    fs::create_directories(target_.parent_path());
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
    std::ofstream(prefix / "user.reg", std::ios::binary)
        << "WINE REGISTRY Version 2\n"
           ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
           "\n#arch=win64\n\n"
           "[Software\\\\Other] 1797109283\n\"SaveDir\"=\"C:\\\\no\"\n\n"
           "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n"
           "#time=1dd8a7bf207cb8c\n"
           "\"SaveDir\"=\"C:\\\\users\\\\me\\\\Saved Games\\\\Velko\"\n";
    const auto bytes = Original();
    std::ofstream(target_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fs::permissions(target_, kSaveMode);
    if (linked) fs::create_symlink(target_, savePath_);
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  fs::path Log() const { return root_ / "strace.log"; }

  RunOptions Options() const {
    RunOptions options;
    options.environment = {{"HOME", (root_ / "home").string()},
                           {"WINEPREFIX", (root_ / "prefix").string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"LANG", "C.UTF-8"}};
    options.workingDirectory = (root_ / "home").string();
    return options;
  }

  // Temporary files of a store, beside the link and beside its target.
  std::set<std::string> Leftovers() const {
    std::set<std::string> found;
    for (const auto& directory : {saveDir_, target_.parent_path()}) {
      for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".Velko00.sav.velkox-")) found.insert(name);
      }
    }
    return found;
  }

  // What is wrong with the save now; empty when it holds `expected`.
  std::vector<std::string> Problems(const std::vector<std::uint8_t>& expected,
                                    bool leftoversAllowed) const {
    std::vector<std::string> problems;
    if (linked_ && (!fs::is_symlink(savePath_) ||
                    fs::read_symlink(savePath_) != target_)) {
      problems.push_back("the link to the save is gone or changed");
    }
    const auto bytes = ReadBytes(target_);
    if (bytes != expected) {
      problems.push_back(bytes == Original()  ? "the save is still the old one"
                         : bytes == Patched() ? "the save is already patched"
                                              : "the save is damaged");
    }
    std::error_code error;
    const auto mode = fs::status(target_, error).permissions() & fs::perms::all;
    if (!error && mode != kSaveMode) problems.push_back("the save's mode");
    if (!leftoversAllowed && !Leftovers().empty()) {
      problems.push_back("a temporary file remains: " + *Leftovers().begin());
    }
    return problems;
  }

 private:
  bool linked_;
  fs::path root_;
  fs::path saveDir_;
  fs::path savePath_;
  fs::path target_;  // the file the save's path finally names
};

RunResult RunTraced(const Workspace& workspace,
                    const std::vector<std::string>& straceOptions) {
  RunOptions options = workspace.Options();
  options.arguments = {"-f", "-o", workspace.Log().string()};
  options.arguments.insert(options.arguments.end(), straceOptions.begin(),
                           straceOptions.end());
  options.arguments.push_back(VELKOX_BINARY);
  return RunProgram(VELKOX_STRACE, options);
}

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

struct Call {
  std::string name;
  int count = 0;
};

// Every system call of one undisturbed run and how often it came, in order
// of first appearance; the program's start and end are left out.
std::vector<Call> Enumerate(const Layout& layout) {
  Workspace workspace(layout.linked);
  const RunResult result = RunTraced(workspace, {});
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_TRUE(workspace.Problems(Patched(), false).empty());
  std::vector<Call> calls;
  std::map<std::string, std::size_t> index;
  for (const auto& line : ReadLines(workspace.Log())) {
    const std::string name = CallOf(line);
    if (name.empty() || name == "execve" || name == "exit_group") continue;
    auto [at, added] = index.emplace(name, calls.size());
    if (added) calls.push_back({name, 0});
    ++calls[at->second].count;
  }
  return calls;
}

struct Tally {
  int runs = 0;
  int failed = 0;
  int failedAfterCommit = 0;  // reported failure with the new save in place
  std::vector<std::string> signalled;  // an injected error ended it by signal
  std::map<std::string, int> ends;
  std::vector<std::string> failures;

  void Fail(const std::string& where, const std::string& what) {
    ++failed;
    if (failures.size() < 40) failures.push_back(where + ": " + what);
  }
};

std::string EndOf(const RunResult& result) {
  return result.exitStatus < 0 ? "killed"
                               : "exit " + std::to_string(result.exitStatus);
}

void InjectOnce(const Layout& layout, const Fault& fault, const Call& call,
                int occurrence, Tally& tally) {
  const std::string where = std::string(layout.label) + ", " + fault.label +
                            " at " + call.name + " #" +
                            std::to_string(occurrence);
  Workspace workspace(layout.linked);
  const RunResult result =
      RunTraced(workspace, {"-e", "inject=" + call.name + ":" + fault.action +
                                      ":when=" + std::to_string(occurrence)});
  ++tally.runs;
  ++tally.ends[EndOf(result)];
  if (!fault.kills && result.exitStatus < 0) tally.signalled.push_back(where);

  const auto log = ReadLines(workspace.Log());
  const char* mark = fault.kills ? "+++ killed by SIGKILL" : "(INJECTED)";
  bool injected = false;
  bool committed = false;  // the new save was renamed into place before
  bool onNewSave = false;  // the fault hit a call on the new save's file
  std::string newSave;     // its descriptor, once created
  for (const auto& line : log) {
    if (line.find(mark) != std::string::npos) {
      injected = true;
      const auto arguments = line.find('(') + 1;
      onNewSave =
          !newSave.empty() && !committed &&
          (line.compare(arguments, newSave.size() + 1, newSave + ",") == 0 ||
           line.compare(arguments, newSave.size() + 1, newSave + ")") == 0);
      break;
    }
    committed = committed || IsCommit(line);
    if (CallOf(line) == "openat" &&
        line.find(".velkox-") != std::string::npos &&
        line.find(" = -") == std::string::npos) {
      newSave = line.substr(line.rfind(' ') + 1);
    }
  }
  if (!injected) {
    tally.Fail(where, "never injected: the run made fewer such calls");
    return;
  }

  std::vector<std::string> problems;
  if (result.exitStatus == 0) {
    problems = workspace.Problems(Patched(), false);
    if (result.output != kFinished) problems.push_back("no finish notice");
    // A save whose write, flush, mode or close failed is not known good.
    if (onNewSave && !fault.kills) {
      problems.push_back("an error on the new save's file was ignored");
    }
  } else {
    // After the rename there is no old file to go back to: the new one must
    // then be whole.
    problems =
        workspace.Problems(committed ? Patched() : Original(), fault.kills);
    if (committed && !fault.kills) ++tally.failedAfterCommit;
  }

  if (fault.kills && problems.empty()) {
    // What a killed run left must not stop or spoil the next one.
    const auto leftBefore = workspace.Leftovers();
    const RunResult clean = RunVelkox(workspace.Options());
    ++tally.runs;
    if (clean.exitStatus != 0) {
      problems.push_back("the clean run after it ended with " + EndOf(clean) +
                         ": " + clean.errors);
    } else {
      for (auto& problem : workspace.Problems(Patched(), true)) {
        problems.push_back("after the clean run: " + problem);
      }
      if (workspace.Leftovers() != leftBefore) {
        problems.push_back("the clean run left a temporary file");
      }
    }
  }
  for (const auto& problem : problems) {
    tally.Fail(where + " (" + EndOf(result) + ")", problem);
  }
}

TEST(FaultInjection, EveryCallOfARunFailedOrKilledLeavesTheSaveWhole) {
  ASSERT_EQ(::access(VELKOX_STRACE, X_OK), 0)
      << "strace is missing: " << VELKOX_STRACE;
  Tally total;
  for (const auto& layout : kLayouts) {
    const auto calls = Enumerate(layout);
    // The harness must reach the store itself, or it proves nothing.
    bool renames = false;
    bool flushes = false;
    for (const auto& call : calls) {
      renames = renames || call.name.starts_with("rename");
      flushes = flushes || call.name == "fsync" || call.name == "fdatasync";
    }
    ASSERT_TRUE(renames && flushes) << layout.label << ": no store traced";

    for (const auto& fault : kFaults) {
      Tally tally;
      for (const auto& call : calls) {
        for (int n = 1; n <= call.count; ++n) {
          InjectOnce(layout, fault, call, n, tally);
        }
      }
      std::cout << layout.label << ", " << fault.label << ": " << tally.runs
                << " runs, " << tally.failed << " failed;";
      for (const auto& [end, count] : tally.ends) {
        std::cout << " " << end << " x" << count;
      }
      if (tally.failedAfterCommit > 0) {
        std::cout << "; " << tally.failedAfterCommit
                  << " reported a failure with the patched save in place";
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
  std::cout << "fault injection: " << total.runs << " runs, " << total.failed
            << " failed\n";
  for (const auto& failure : total.failures)
    std::cout << "  " << failure << "\n";
  EXPECT_EQ(total.failed, 0);
}

// -------------------------------------------------------------------------
// Registry writer under faults (user.reg is always the old or the new file,
// each well-formed): its owner adds that case here, with RunTraced,
// Enumerate-style counting and the same one-fault-per-run loop.
// -------------------------------------------------------------------------

}  // namespace
}  // namespace velkox_test
