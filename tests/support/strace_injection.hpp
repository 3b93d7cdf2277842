// Runs a real program under strace, failing or killing each system call of a
// whole run in turn, and checks after every run that the file it replaces is
// whole: the old file or the new one, and no temporary file left beside it
// except by a killed run. A Workspace says what the file is and how to judge
// it; InjectEverywhere does the rest.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/run_velkox.hpp"
#include "support/test_files.hpp"

namespace velkox_test {

// The strace the tests run.
const char* StraceProgram();

struct Fault {
  const char* label;
  const char* action;  // strace's inject action
  bool kills;
  // An error that says a file system cannot clone or copy: the run may go
  // another way and still store.
  bool mayFallBack = false;
};

inline constexpr Fault kFaults[] = {
    {"ENOSPC", "error=ENOSPC", false},
    {"EIO", "error=EIO", false},
    {"SIGKILL on entry", "signal=SIGKILL", true},
};

std::vector<std::string> ReadLines(const std::filesystem::path& path);

// Temporary files of a store: names starting with `start` in these places.
std::set<std::string> TemporaryFiles(
    std::initializer_list<std::filesystem::path> places,
    const std::string& start);

// A throwaway HOME and Wine prefix, and the program whose run replaces one
// file in them.
class Workspace {
 public:
  explicit Workspace(const std::filesystem::path& parent = "/tmp");
  virtual ~Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  std::filesystem::path Log() const { return root_ / "strace.log"; }

  RunResult Run() const;
  // Under strace with these options, its log in Log(); started through
  // `launcher` (a command and its arguments that ends by running the
  // program given after them) when there is one.
  RunResult RunTraced(const std::vector<std::string>& straceOptions,
                      const std::vector<std::string>& launcher = {}) const;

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
  std::filesystem::path Prefix() const { return root_ / "prefix"; }

  // A replaced file whose mode changed, or a temporary file left beside it.
  void CheckModeAndLeftovers(const std::filesystem::path& file,
                             std::filesystem::perms expected,
                             const std::string& name, bool leftoversAllowed,
                             std::vector<std::string>& problems) const;
  virtual std::string Program() const = 0;
  virtual std::vector<std::string> Arguments() const { return {}; }

  RunOptions Options() const;

  TemporaryDirectory temporary_;
  std::optional<uid_t> user_;  // runs as this user, else as the test's
  const std::filesystem::path root_ = temporary_.Path();
};

using MakeWorkspace = std::function<std::unique_ptr<Workspace>()>;

// The system call a line of `strace -f -o` names, or "" for other lines:
// "PID  name(arguments) = result", the PID padded with blanks.
std::string CallOf(const std::string& line);

// Whether the trace shows the run inside the `when`-th call of this name
// now: strace writes a call's name and arguments as it enters it. The count
// matters: strace's buffer may end in the middle of any call's line, which
// then looks unfinished for a moment.
bool InCall(const std::filesystem::path& log, const std::string& call,
            int when = 1);

std::string EndOf(const RunResult& result);

struct Tally {
  int runs = 0;
  int failed = 0;
  int failedAfterCommit = 0;  // reported failure with the new file in place
  std::vector<std::string> signalled;  // an injected error ended it by signal
  std::map<std::string, int> ends;
  std::vector<std::string> failures;

  void Fail(const std::string& where, const std::string& what);
};

// Every fault at every occurrence of every call (of those named in `only`,
// when it names any) that a run undisturbed but for `base` makes.
void InjectEverywhere(const std::string& label, const MakeWorkspace& make,
                      Tally& total, std::span<const Fault> faults = kFaults,
                      const std::set<std::string>& only = {},
                      const std::vector<std::string>& base = {});

// Prints the tally and fails the test if any run failed.
void Report(const std::string& label, const Tally& total);

}  // namespace velkox_test
