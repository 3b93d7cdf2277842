// The load of a save: mapped copy-on-write, under a read lease where one
// can be had, instead of read into fresh memory; read, and watched by its
// status and bytes, where it cannot be mapped so.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/posix/fd.hpp"
#include "host/posix/messages.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/store/metadata.hpp"
#include "host/posix/store/store.hpp"

// A mapped save costs no fresh memory, which the kernel would have to zero,
// and no copy into it. But its unwritten pages are the file's cached pages:
// it is the file as read only while nobody writes the file. A read lease
// makes the kernel signal this process before another may open the file for
// writing or truncate it, and keeps that one waiting until the lease is
// given up. The signal handler gives it up at once, so no other program
// waits on this one, and marks the mapping stale; storing a stale mapping
// fails rather than writing out a mixture of two files. Should that program
// shrink the file, touching a page past its new end would raise SIGBUS: a
// second handler puts a blank page there and marks the mapping stale too.
//
// A save this user may write but does not own gets no lease. A large one is
// mapped all the same, so that it costs no more memory than under a lease,
// and watched by its status instead: its size and modification time, and its
// change time up to the store's own rename, as they were when it was mapped.

namespace host::posix {

namespace {

// Below this size a save that cannot be leased is read rather than mapped,
// so that its bytes can be compared again before it is replaced.
constexpr std::uint64_t kReadWithoutLease = std::uint64_t{1} << 20;

constexpr int kLeaseSlots = 8;

// Descriptors that hold a lease (-1 for a free slot), and whether each lease
// was broken. Touched by the signal handler, hence plain sig_atomic_t.
volatile sig_atomic_t leaseDescriptors[kLeaseSlots] = {-1, -1, -1, -1,
                                                       -1, -1, -1, -1};
volatile sig_atomic_t leaseBroken[kLeaseSlots] = {};
// Slots in use, with a lease or without one.
bool slotTaken[kLeaseSlots] = {};
// Where each slot's mapping lies; lock-free, so safe in a signal handler.
std::atomic<std::uintptr_t> mappingStart[kLeaseSlots] = {};
std::atomic<std::uintptr_t> mappingEnd[kLeaseSlots] = {};
std::uintptr_t pageSize = 4096;

extern "C" void GiveUpBrokenLeases(int) {
  const int savedErrno = errno;
  for (int slot = 0; slot < kLeaseSlots; ++slot) {
    const int fd = leaseDescriptors[slot];
    // A lease whose break is pending already reads as F_UNLCK.
    if (fd >= 0 && ::fcntl(fd, F_GETLEASE) != F_RDLCK) {
      leaseBroken[slot] = 1;
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
  }
  errno = savedErrno;
}

extern "C" void BlankVanishedPage(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (int slot = 0; slot < kLeaseSlots; ++slot) {
    if (address < mappingStart[slot] || address >= mappingEnd[slot]) continue;
    leaseBroken[slot] = 1;
    void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
    if (::mmap(page, pageSize, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      return;  // the access is retried on the blank page
    }
  }
  // Not a mapped save: the fault ends the process as it would have.
  ::signal(SIGBUS, SIG_DFL);
}

// Lease breaks come as SIGIO, which would otherwise end the process, and a
// shrunk file as SIGBUS. The handlers are in place while any lease is held.
class LeaseSignals {
 public:
  static bool Acquire() {
    if (users_ == 0) {
      pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      struct sigaction onBreak {};
      onBreak.sa_handler = GiveUpBrokenLeases;
      onBreak.sa_flags = SA_RESTART;
      sigemptyset(&onBreak.sa_mask);
      struct sigaction onFault {};
      onFault.sa_sigaction = BlankVanishedPage;
      onFault.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&onFault.sa_mask);
      if (::sigaction(SIGIO, &onBreak, &previousBreak_) != 0) return false;
      if (::sigaction(SIGBUS, &onFault, &previousFault_) != 0) {
        ::sigaction(SIGIO, &previousBreak_, nullptr);
        return false;
      }
    }
    ++users_;
    return true;
  }
  static void Release() {
    if (--users_ > 0) return;
    ::sigaction(SIGBUS, &previousFault_, nullptr);
    ::sigaction(SIGIO, &previousBreak_, nullptr);
  }

 private:
  static inline int users_ = 0;
  static inline struct sigaction previousBreak_ {};
  static inline struct sigaction previousFault_ {};
};

int FreeSlot() {
  for (int slot = 0; slot < kLeaseSlots; ++slot) {
    if (!slotTaken[slot]) return slot;
  }
  return -1;
}

// A private mapping of a file, the lease on the file where one could be had,
// and the slot and signal handlers that watch them; gives up whatever it
// holds.
class WatchedMapping final : public FileBytes::Keeper {
 public:
  explicit WatchedMapping(int slot) : slot_(slot) { slotTaken[slot_] = true; }
  ~WatchedMapping() override {
    mappingStart[slot_] = 0;
    mappingEnd[slot_] = 0;
    if (address_ != MAP_FAILED) ::munmap(address_, size_);
    leaseDescriptors[slot_] = -1;
    slotTaken[slot_] = false;
    // Closing the descriptor gives up the lease.
    file_ = Descriptor();
    if (signalHeld_) LeaseSignals::Release();
  }
  WatchedMapping(const WatchedMapping&) = delete;
  WatchedMapping& operator=(const WatchedMapping&) = delete;

  // False when the file cannot be mapped, or is no larger than
  // kReadWithoutLease and cannot be leased. Throws error 70 when another
  // program holds the file open for writing: the game still runs.
  bool Map(const std::string& path) {
    path_ = path;
    signalHeld_ = LeaseSignals::Acquire();
    if (!signalHeld_) return false;
    // Without blocking: a FIFO would wait for a writer.
    file_ = Descriptor(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = file_.Get();
    if (fd < 0) return false;
    leaseBroken[slot_] = 0;
    leaseDescriptors[slot_] = fd;
    leased_ = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const int leaseError = errno;
    if (!leased_) leaseDescriptors[slot_] = -1;
    // Under a lease, no one can shrink the file below this size now.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (!leased_ && leaseError == EAGAIN) {
      throw Error::Refused(errors::kPermissionDenied,
                           Tr("open for writing by another program"), path);
    }
    if (info.st_size <= 0) return false;
    if (!leased_ &&
        static_cast<std::uint64_t>(info.st_size) <= kReadWithoutLease) {
      return false;
    }
    state_ = FileState::Of(info);
    size_ = static_cast<std::size_t>(info.st_size);
    address_ =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (address_ == MAP_FAILED) return false;
    mappingStart[slot_] = reinterpret_cast<std::uintptr_t>(address_);
    mappingEnd[slot_] = mappingStart[slot_] + size_;
    // No page is faulted in ahead: a run touches a few, and the store has
    // the file system copy the rest from the file.
    return true;
  }

  std::span<std::uint8_t> Bytes() const {
    return {static_cast<std::uint8_t*>(address_), size_};
  }

  void ConfirmUnchanged() const override { Confirm(true); }
  void ConfirmUnchangedAfterRename() const override { Confirm(false); }

  std::intptr_t SourceHandle() const noexcept override { return file_.Get(); }

  std::optional<std::span<std::uint8_t>> MoveTo(std::intptr_t handle) override {
    if (address_ == MAP_FAILED) return std::nullopt;
    void* moved = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE,
                         static_cast<int>(handle), 0);
    // Not mapped: the bytes stay where they are, which costs only time.
    if (moved == MAP_FAILED) return std::nullopt;
    mappingStart[slot_] = reinterpret_cast<std::uintptr_t>(moved);
    mappingEnd[slot_] = mappingStart[slot_] + size_;
    ::munmap(address_, size_);
    address_ = moved;
    return Bytes();
  }

 private:
  void Confirm(bool withChangeTime) const {
    if (!leased_) {
      // A page past a new end was touched: the file shrank.
      if (leaseBroken[slot_] != 0)
        Refuse(Marked("shorter than when it was read"));
      if (!state_.StillHeldBy(file_.Get(), withChangeTime)) {
        Refuse(Marked("changed since it was read"));
      }
      return;
    }
    const bool leaseHeld = ::fcntl(file_.Get(), F_GETLEASE) == F_RDLCK;
    // Under a lease held all along the file cannot have shrunk, so a page
    // that vanished could not be read.
    if (leaseBroken[slot_] != 0 && leaseHeld) {
      throw Error::Refused(errors::kDeviceIo,
                           Tr("a page of the file could not be read"), path_);
    }
    if (leaseBroken[slot_] != 0 || !leaseHeld) {
      Refuse(Marked("opened for writing by another program since it was read"));
    }
  }
  [[noreturn]] void Refuse(const char* why) const {
    throw Error::Refused(errors::kPermissionDenied, Tr(why), path_);
  }

  std::string path_;
  int slot_;
  bool signalHeld_ = false;
  bool leased_ = false;
  FileState state_;
  Descriptor file_;
  void* address_ = MAP_FAILED;
  std::size_t size_ = 0;
};

// The file's bytes as a private writable mapping, or nothing when the file
// cannot be mapped so (empty, not a regular file, on a file system without
// mappings) or is at most kReadWithoutLease and cannot be leased (not this
// user's, a file system without leases); the caller then reads it. Errors
// of opening are left to that read as well. A file that another program
// holds open for writing is refused at once with error 70 where this user
// may lease it.
std::optional<FileBytes> MapNativeFile(const std::string& path) {
  const int slot = FreeSlot();
  if (slot < 0) return std::nullopt;
  auto keeper = std::make_unique<WatchedMapping>(slot);
  if (!keeper->Map(path)) return std::nullopt;
  const auto bytes = keeper->Bytes();
  return FileBytes(bytes, std::move(keeper));
}

// A small save read into memory where no lease could be had, its file kept
// open. It is taken as unchanged while the file has the same size and times
// and the same bytes: a write within the file system's tick of time leaves
// the times as they were.
class WatchedCopy final : public FileBytes::Keeper {
 public:
  explicit WatchedCopy(const std::string& path)
      : path_(path), file_(OpenRegularFile(path)) {
    struct stat info {};
    Check(::fstat(file_.Get(), &info), "fstat", path_);
    state_ = FileState::Of(info);
    bytes_ = ReadOpenFile(file_, static_cast<std::size_t>(info.st_size), path_);
    if (bytes_.size() <= kReadWithoutLease) original_ = bytes_;
  }

  std::span<std::uint8_t> Bytes() { return bytes_; }

  void ConfirmUnchanged() const override { Confirm(true); }
  void ConfirmUnchangedAfterRename() const override { Confirm(false); }
  std::intptr_t SourceHandle() const noexcept override { return file_.Get(); }

 private:
  void Confirm(bool withChangeTime) const {
    bool same = state_.StillHeldBy(file_.Get(), withChangeTime);
    if (same && bytes_.size() <= kReadWithoutLease) {
      try {
        same = ReadOpenFile(file_, original_.size(), path_) == original_;
      } catch (const Error&) {
        same = false;
      }
    }
    if (!same) {
      throw Error::Refused(errors::kPermissionDenied,
                           Tr("changed since it was read"), path_);
    }
  }

  std::string path_;
  Descriptor file_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> original_;
  FileState state_;
};

}  // namespace

FileBytes LoadNativeFile(const std::string& path) {
  if (auto mapped = MapNativeFile(path)) return std::move(*mapped);
  // Only where it cannot be mapped, or is small and cannot be leased.
  auto copy = std::make_unique<WatchedCopy>(path);
  const auto bytes = copy->Bytes();
  return FileBytes(bytes, std::move(copy));
}

}  // namespace host::posix
