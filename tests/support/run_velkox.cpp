/*
 * Starts a program in a forked child, with its standard streams on pipes or a pseudo-terminal, and
 * gathers what it prints and how it ends. RunVelkox hands over to RunProgram, which settles the
 * path to run, makes the descriptors and forks. The child goes into ExecChild and does not come
 * back, while the parent feeds the input, polls both output streams until they end and then reaps
 * the child. A run as another user first passes through ProgramRunnableByOthers, whose copies last
 * across runs.
 */
#include "support/run_velkox.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace velkox_test {

namespace {

// Counted from when piped input has been sent. A child killed for passing it shows as exitStatus
// -1 with signal 9.
constexpr auto kRunLimit = std::chrono::seconds(60);

// Owns one descriptor, with -1 for none. It cannot be copied, as two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Both ends close on exec, so the program keeps only the copies dup2 makes. If it inherited the
// write end of its own input, that input would never end.
void MakePipe(Fd& readEnd, Fd& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
}

// Leaves by execve or _exit: a plain exit would run the parent's static destructors here and
// delete the shared program copies. Status 126 means the setup failed, 127 that the program could
// not be started.
[[noreturn]] void ExecChild(const std::string& program,
                            const RunOptions& options, int in, int out,
                            int err) {
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  using Output = RunOptions::Output;
  if (options.output == Output::Closed) ::close(STDOUT_FILENO);
  if (options.output == Output::Full) {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(126);
  }
  // TIOCSCTTY needs a session leader without a controlling terminal, hence setsid first.
  if (options.terminalInput) {
    ::setsid();
    ::ioctl(STDIN_FILENO, TIOCSCTTY, 0);
  }
  if (!options.workingDirectory.empty() &&
      ::chdir(options.workingDirectory.c_str()) != 0) {
    ::_exit(126);
  }
  // The groups go before the user: after setuid the process no longer has the right to change
  // them.
  if (options.group || options.user) {
    if (::setgroups(0, nullptr) != 0) ::_exit(126);
    if (options.group && ::setgid(*options.group) != 0) ::_exit(126);
    if (options.user && ::setuid(*options.user) != 0) ::_exit(126);
  }
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), options.arguments.begin(),
                   options.arguments.end());
  // Pointers are taken only once all strings are in place, since a growing vector moves them.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (const auto& [name, value] : options.environment) {
    variables.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

bool OthersMayRun(const std::filesystem::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) {
    return false;
  }
  for (auto folder = program.parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) {
      return false;
    }
    // The parent of "/" is "/" itself, so an absolute path needs this to end the loop; a relative
    // one ends at the empty path.
    if (folder == folder.root_path()) break;
  }
  return true;
}

// The copies ProgramRunnableByOthers made, by the program they copy; their
// folder goes when the test program ends.
class RunnableCopies {
 public:
  ~RunnableCopies() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::string For(const std::string& program) {
    namespace fs = std::filesystem;
    const auto found = copies_.find(program);
    if (found != copies_.end()) return found->second;
    if (folder_.empty()) {
      std::string pattern = "/tmp/velkox-programs-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern);
      }
      folder_ = pattern;
      // mkdtemp makes the folder 0700, which would shut out the very user the copies are for.
      fs::permissions(folder_, fs::perms(0755));
    }
    // The count keeps programs of the same file name apart: "0-velkox", then "1-velkox".
    const fs::path copy = folder_ / (std::to_string(copies_.size()) + "-" +
                                     fs::path(program).filename().string());
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms(0755));
    return copies_[program] = copy.string();
  }

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::string> copies_;
};

}  // namespace

std::string ProgramRunnableByOthers(const std::string& program) {
  if (OthersMayRun(program)) return program;
  static RunnableCopies copies;
  return copies.For(program);
}

RunResult RunProgram(const std::string& requested, const RunOptions& options) {
  // Settled before the fork, so that the parent remembers the copy for later runs.
  const std::string program =
      options.user ? ProgramRunnableByOthers(requested) : requested;
  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(outRead, outWrite);
  MakePipe(errRead, errWrite);
  if (options.terminalInput) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    inWrite.Reset(master);
    inRead.Reset(slave);
  } else {
    MakePipe(inRead, inWrite);
  }

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ExecChild(program, options, inRead.Get(), outWrite.Get(), errWrite.Get());
  }
  if (options.started) options.started(child);
  // While the parent held these write ends, its reads would never see the end of the output.
  inRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  if (options.output == RunOptions::Output::ReaderGone) outRead.Reset();
  bool outOpen = outRead.Get() >= 0;

  RunResult result;
  std::string pending = options.input;
  if (!options.terminalInput) {
    // A pipe takes everything at once; the program reads it as it goes.
    ::signal(SIGPIPE, SIG_IGN);
    for (std::size_t sent = 0; sent < pending.size();) {
      const ssize_t written =
          ::write(inWrite.Get(), pending.data() + sent, pending.size() - sent);
      // A program that stops reading early fails the write, and its output is still collected.
      if (written <= 0) break;
      sent += static_cast<std::size_t>(written);
    }
    inWrite.Reset();
  }

  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool errOpen = true;
  while (outOpen || errOpen) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      break;
    }
    // poll skips an entry whose descriptor is -1, as a finished stream's is after Reset.
    pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {errRead.Get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && options.terminalInput && !pending.empty()) {
      // The program waits: type the next line.
      const auto end = pending.find('\n');
      // With "1\ny\n" pending this types "1\n" and leaves "y\n" for the next silence of 100 ms.
      const std::string line = pending.substr(
          0, end == std::string::npos ? pending.size() : end + 1);
      pending.erase(0, line.size());
      if (::write(inWrite.Get(), line.data(), line.size()) < 0) pending.clear();
      continue;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // A hangup may come without POLLIN, and only the read that then returns 0 marks the stream
      // as ended.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        fds[i].fd = -1;
        continue;
      }
      (i == 0 ? result.output : result.errors)
          .append(buffer, static_cast<std::size_t>(got));
      if (i == 0) result.lastOutputSeen = std::chrono::steady_clock::now();
    }
    if (!outOpen) outRead.Reset();
    if (!errOpen) errRead.Reset();
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  result.endSeen = std::chrono::steady_clock::now();
  result.peakResidentKib = usage.ru_maxrss;
  // Exit status 3 gives 3 and signal 0.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

RunResult RunVelkox(const RunOptions& options) {
  return RunProgram(VELKOX_BINARY, options);
}

}  // namespace velkox_test
