// Runs the real velkox in a child process with a chosen environment,
// standard input and user, and collects what it printed.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkox_test {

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
};

struct RunResult {
  int exitStatus = -1;       // -1 when it did not exit normally
  int signal = 0;            // the signal that ended it, if one did
  std::string output;        // standard output
  std::string errors;        // standard error
  long peakResidentKib = 0;  // the program's peak resident memory
};

RunResult RunProgram(const std::string& program, const RunOptions& options);

// The real velkox built beside the tests.
RunResult RunVelkox(const RunOptions& options);

}  // namespace velkox_test
