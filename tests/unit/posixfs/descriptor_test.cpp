// The descriptor's owner and the reads below the POSIX host and the
// launchers: a read that a signal interrupts is taken again, and a bounded
// read stops at the byte past its limit.
#include "posixfs/descriptor.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace posixfs {
namespace {

struct Pipe {
  Descriptor read;
  Descriptor write;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = Descriptor(ends[0]);
    write = Descriptor(ends[1]);
  }
};

void Write(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
}

void OnAlarm(int) {}

TEST(ReadSomeTest, ARealSignalDuringAWaitingReadIsNotAFailure) {
  // A handler without SA_RESTART: the kernel ends the waiting read with
  // EINTR, as it does under a terminal's job control or a timer.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnAlarm;
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  Pipe pipe;
  // The writer is started with the signal blocked, so that it comes to the
  // thread that reads.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm, nullptr), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Write(pipe.write.Get(), "late");
  });
  EXPECT_EQ(::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr), 0);
  // Signals every 5 ms while the read waits; the bytes come after 60 ms.
  itimerval every{{0, 5000}, {0, 5000}};
  EXPECT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  char buffer[16];
  const ReadResult got = ReadSome(pipe.read.Get(), buffer, sizeof buffer);
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  writer.join();
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(got.error, 0) << std::strerror(got.error);
  EXPECT_EQ(std::string(buffer, got.bytes), "late");
}

TEST(BoundedReaderTest, ReadsUpToItsLimitAndFailsOnTheByteBeyond) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t piece;
    int error;  // of the read that ends it: 0 at the end, EFBIG past it
  };
  const Case cases[] = {
      {"", 0, 4, 0},
      {"abcdef", 6, 4, 0},
      {"abcdef", 6, 6, 0},
      {"abcdef", 6, 1, 0},
      {"abcdefg", 6, 4, EFBIG},
      {"abcdefg", 6, 7, EFBIG},
      {"abcdefg", 6, 1, EFBIG},
      {"a", 0, 4, EFBIG},
      {"abcdefghij", 6, 7, EFBIG},
  };
  for (const auto& c : cases) {
    const std::string label = c.text + " within " + std::to_string(c.limit) +
                              " by " + std::to_string(c.piece);
    Pipe pipe;
    Write(pipe.write.Get(), c.text);
    pipe.write = Descriptor();
    BoundedReader reader(pipe.read.Get(), c.limit);
    std::string read;
    ReadResult got;
    char buffer[16];
    while ((got = reader.Read(buffer, c.piece)).bytes != 0) {
      read.append(buffer, got.bytes);
    }
    EXPECT_EQ(got.error, c.error) << label;
    if (c.error == 0) {
      EXPECT_EQ(read, c.text) << label;
      EXPECT_EQ(reader.Total(), c.text.size()) << label;
    } else {
      // The bytes past the limit are counted, never handed over.
      EXPECT_LE(read.size(), c.limit) << label;
      EXPECT_GT(reader.Total(), c.limit) << label;
      // Nothing more is read after the failure.
      const std::size_t total = reader.Total();
      EXPECT_EQ(reader.Read(buffer, sizeof buffer).error, EFBIG) << label;
      EXPECT_EQ(reader.Total(), total) << label;
    }
  }
}

TEST(BoundedReaderTest, AFailedReadIsToldWithItsErrno) {
  Pipe pipe;
  // Write-only end: reading it fails with EBADF.
  BoundedReader reader(pipe.write.Get(), 10);
  char buffer[4];
  EXPECT_EQ(reader.Read(buffer, sizeof buffer).error, EBADF);
}

TEST(DescriptorTest, ClosesOnceWhateverWayItGoes) {
  Pipe pipe;
  const int fd = pipe.read.Get();
  Descriptor moved(std::move(pipe.read));
  EXPECT_EQ(pipe.read.Get(), -1);
  EXPECT_EQ(moved.Get(), fd);
  EXPECT_EQ(moved.CloseNow(), 0);
  EXPECT_EQ(moved.Get(), -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "still open";
  // A second close is told, and no other file's descriptor is closed.
  Descriptor stale(fd);
  EXPECT_EQ(stale.CloseNow(), EBADF);
  // Released, it is the caller's to close.
  const int kept = pipe.write.Release();
  EXPECT_EQ(pipe.write.Get(), -1);
  EXPECT_EQ(::close(kept), 0);
}

}  // namespace
}  // namespace posixfs
