#include "support/strace_injection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>

namespace velkox_test {

namespace fs = std::filesystem;

const char* StraceProgram() { return VELKOX_STRACE; }

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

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

Workspace::Workspace(const fs::path& parent)
    : temporary_("velkox-fault", parent.string()) {
  fs::create_directories(root_ / "home");
  fs::create_directories(Prefix());
}

RunResult Workspace::Run() const { return RunProgram(Program(), Options()); }

RunResult Workspace::RunTraced(const std::vector<std::string>& straceOptions,
                               const std::vector<std::string>& launcher) const {
  RunOptions options = Options();
  std::vector<std::string> arguments = {"-f", "-o", Log().string()};
  arguments.insert(arguments.end(), straceOptions.begin(), straceOptions.end());
  arguments.insert(arguments.end(), launcher.begin(), launcher.end());
  // strace runs the program as the user it runs as.
  arguments.push_back(user_ ? ProgramRunnableByOthers(Program()) : Program());
  arguments.insert(arguments.end(), options.arguments.begin(),
                   options.arguments.end());
  options.arguments = arguments;
  return RunProgram(StraceProgram(), options);
}

void Workspace::CheckModeAndLeftovers(
    const fs::path& file, fs::perms expected, const std::string& name,
    bool leftoversAllowed, std::vector<std::string>& problems) const {
  std::error_code error;
  const auto mode = fs::status(file, error).permissions() & fs::perms::all;
  if (!error && mode != expected) problems.push_back(name + "'s mode");
  const auto leftovers = Leftovers();
  if (!leftoversAllowed && !leftovers.empty()) {
    problems.push_back("a temporary file remains: " + *leftovers.begin());
  }
}

RunOptions Workspace::Options() const {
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

bool InCall(const fs::path& log, const std::string& call, int when) {
  const auto lines = ReadLines(log);
  const auto calls = std::count_if(
      lines.begin(), lines.end(),
      [&](const std::string& line) { return CallOf(line) == call; });
  return calls == when && !lines.empty() && CallOf(lines.back()) == call &&
         lines.back().find(" = ") == std::string::npos;
}

std::string EndOf(const RunResult& result) {
  return result.exitStatus < 0 ? "killed"
                               : "exit " + std::to_string(result.exitStatus);
}

void Tally::Fail(const std::string& where, const std::string& what) {
  ++failed;
  if (failures.size() < 40) failures.push_back(where + ": " + what);
}

namespace {

// A rename of a temporary file of a store that succeeded.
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

}  // namespace

void InjectEverywhere(const std::string& label, const MakeWorkspace& make,
                      Tally& total, std::span<const Fault> faults,
                      const std::set<std::string>& only,
                      const std::vector<std::string>& base) {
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

}  // namespace velkox_test
