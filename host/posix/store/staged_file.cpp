#include "host/posix/store/staged_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace host::posix {

namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The staged file's name for the signal handler; armed only while a name
// of this run's making exists.
volatile sig_atomic_t cleanupArmed = 0;
volatile sig_atomic_t cleanupDirectory = -1;
char cleanupName[NAME_MAX + 1];

extern "C" void RemoveStagedFileAndEnd(int signal) {
  if (cleanupArmed != 0) ::unlinkat(cleanupDirectory, cleanupName, 0);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
}

sigset_t CleanedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCleanedSignals) sigaddset(&set, signal);
  return set;
}

// Holds the cleaned signals back for a scope, so that a name and the flag
// that says it exists come and go together.
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t set = CleanedSignals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

// The handler is in place for the life of one staged file; a signal that
// was ignored stays ignored.
class SignalCleanup {
 public:
  SignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveStagedFileAndEnd;
    action.sa_mask = CleanedSignals();
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
      struct sigaction& previous = previous_[i];
      installed_[i] =
          ::sigaction(kCleanedSignals[i], nullptr, &previous) == 0 &&
          previous.sa_handler != SIG_IGN &&
          ::sigaction(kCleanedSignals[i], &action, nullptr) == 0;
    }
  }
  ~SignalCleanup() {
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
      if (installed_[i])
        ::sigaction(kCleanedSignals[i], &previous_[i], nullptr);
    }
  }

 private:
  struct sigaction previous_[std::size(kCleanedSignals)]{};
  bool installed_[std::size(kCleanedSignals)] = {};
};

namespace {

std::uint64_t Seed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof seed)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    seed = static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return seed;
}

// ".name.velkox-XXXXXX", hidden as Wine hides names with a leading dot.
std::string StagedName(const std::string& name, std::uint64_t& seed) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string staged = "." + name + ".velkox-";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    staged += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  return staged;
}

// The errors by which a kernel or file system says it has no O_TMPFILE.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL ||
         error == ENOENT;
}

void Arm(int directory, const std::string& name) {
  if (name.size() >= sizeof cleanupName) return;
  std::memcpy(cleanupName, name.c_str(), name.size() + 1);
  cleanupDirectory = directory;
  cleanupArmed = 1;
}

constexpr int kNameTries = 100;

}  // namespace

StagedFile::StagedFile(int directory, const std::string& folder,
                       const std::string& name)
    : cleanup_(std::make_unique<SignalCleanup>()),
      directory_(directory),
      folder_(folder),
      name_(name) {
  file_ = Descriptor(
      ::openat(directory_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file_.Get() < 0) {
    if (!NoUnnamedFiles(errno)) throw ErrorFromErrno(errno, "open", folder_);
    std::uint64_t seed = Seed();
    for (int tries = 0; file_.Get() < 0; ++tries) {
      std::string staged = StagedName(name_, seed);
      HeldSignals held;
      file_ = Descriptor(
          ::openat(directory_, staged.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file_.Get() >= 0) {
        staged_ = std::move(staged);
        named_ = true;
        Arm(directory_, staged_);
      } else if (errno != EEXIST || tries >= kNameTries) {
        throw ErrorFromErrno(errno, "open", PathOf(staged));
      }
    }
  }
}

StagedFile::~StagedFile() {
  HeldSignals held;
  if (named_ && !placed_) ::unlinkat(directory_, staged_.c_str(), 0);
  cleanupArmed = 0;
}

void StagedFile::TakeName(int tries) {
  // linkat through /proc needs no privilege; AT_EMPTY_PATH, where /proc is
  // missing, needs CAP_DAC_READ_SEARCH.
  const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
  std::uint64_t seed = Seed();
  for (int attempt = 0;; ++attempt) {
    std::string staged = StagedName(name_, seed);
    int linked = ::linkat(AT_FDCWD, self.c_str(), directory_, staged.c_str(),
                          AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
      linked =
          ::linkat(file_.Get(), "", directory_, staged.c_str(), AT_EMPTY_PATH);
    }
    if (linked == 0) {
      staged_ = std::move(staged);
      named_ = true;
      Arm(directory_, staged_);
      return;
    }
    if (errno != EEXIST || attempt >= tries) {
      throw ErrorFromErrno(errno, "link", PathOf(staged));
    }
  }
}

void StagedFile::Place(
    const std::function<void(const std::string&)>& confirmOld) {
  // The signal handler removes whatever the staged name holds: before the
  // exchange the new file, after it the old one, and after an exchange back
  // the new one again; each is then right to go.
  HeldSignals held;
  if (!named_) TakeName(kNameTries);
  file_.Close(PathOf(staged_));
  if (confirmOld) {
    if (::renameat2(directory_, staged_.c_str(), directory_, name_.c_str(),
                    RENAME_EXCHANGE) == 0) {
      // Flushed before the look rather than after the removal: a game's
      // write through a descriptor it held on the old file is lost if it
      // lands after the look, so nothing slow comes between the look and
      // the old name's end. The removal itself need not be durable: a power
      // cut can at worst bring the old file back under the hidden name.
      FlushDirectory();
      try {
        confirmOld(staged_);
      } catch (...) {
        PutBack();
        FlushDirectory();
        throw;
      }
      // The old file goes; a removal that fails leaves it whole under our
      // name, so it is tried once more rather than failing a stored run.
      if (::unlinkat(directory_, staged_.c_str(), 0) != 0) {
        ::unlinkat(directory_, staged_.c_str(), 0);
      }
      placed_ = true;
      cleanupArmed = 0;
      return;
    }
    // Not offered here: the plain rename.
    if (errno != EINVAL && errno != ENOSYS) {
      throw ErrorFromErrno(errno, "rename", PathOf(name_));
    }
  }
  if (::renameat(directory_, staged_.c_str(), directory_, name_.c_str()) != 0) {
    throw ErrorFromErrno(errno, "rename", PathOf(name_));
  }
  placed_ = true;
  cleanupArmed = 0;
  FlushDirectory();
}

std::string StagedFile::PathOf(const std::string& name) const {
  return folder_ == "/" ? "/" + name : folder_ + "/" + name;
}

void StagedFile::FlushDirectory() const {
  // The save is already whole and in place here: should this flush fail, a
  // crash could at worst bring back the old file, whole as well, so the run
  // stands.
  ::fsync(directory_);
}

void StagedFile::PutBack() {
  if (::renameat2(directory_, staged_.c_str(), directory_, name_.c_str(),
                  RENAME_EXCHANGE) == 0) {
    return;  // the new file is back under the staged name, removed with it
  }
  // The old file back under its name, over the new one; failing that, it
  // stays under the staged name, which is then never removed.
  ::renameat(directory_, staged_.c_str(), directory_, name_.c_str());
  cleanupArmed = 0;
  named_ = false;
}

}  // namespace host::posix
