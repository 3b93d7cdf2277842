// Runs the real velkox in a child process with a chosen environment,
// standard input and user, and collects what it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkox_test {

// The user (and group) the tests run a program as when its mode bits must
// bind it: root passes them by.
inline constexpr uid_t kNobody = 65534;

struct RunOptions {
  std::vector<std::string> arguments;
  // The whole environment of the child (nothing is inherited).
  std::map<std::string, std::string> environment;
  std::string workingDirectory;
  // Given on standard input, which then ends.
  std::string input;
  // Standard input is a terminal (a pseudo-terminal) instead of a pipe; the
  // input is typed into it line by line as the program asks.
  bool terminalInput = false;
  // Standard output: a pipe the output is collected from, closed, the full
  // device (every write fails with ENOSPC), or a pipe whose reader is gone.
  enum class Output { Collected, Closed, Full, ReaderGone };
  Output output = Output::Collected;
  // Run as this user and group instead (needs root).
  std::optional<uid_t> user;
  std::optional<gid_t> group;
  // Called in this process as soon as the child exists, with its id, while
  // the program is yet to start in it.
  std::function<void(pid_t)> started;
};

struct RunResult {
  int exitStatus = -1;       // -1 when it did not exit normally
  int signal = 0;            // the signal that ended it, if one did
  std::string output;        // standard output
  std::string errors;        // standard error
  long peakResidentKib = 0;  // the program's peak resident memory
  // When standard output's last bytes and the program's end were seen.
  std::chrono::steady_clock::time_point lastOutputSeen{};
  std::chrono::steady_clock::time_point endSeen{};
};

// Runs `program`; as another user (`options.user`), a copy that user can
// reach where the build tree is closed to others.
RunResult RunProgram(const std::string& program, const RunOptions& options);

// `program` itself when every folder above it lets others through and it
// lets others run it; otherwise a copy in a folder of its own under /tmp,
// made once per program and removed when the tests end. A build tree under
// /root, which Debian makes 0700, is closed to the user a test switches to.
std::string ProgramRunnableByOthers(const std::string& program);

// The real velkox built beside the tests.
RunResult RunVelkox(const RunOptions& options);

}  // namespace velkox_test
