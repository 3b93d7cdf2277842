// The key read from a registry file on disk, piece by piece and stopping
// where the key's section ends, answers as the reader over the whole text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/posix/key_in_file.hpp"
#include "winereg/reader.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Values are compared by position, so the same values in another order count as a difference, and
// so does a name in other letter case.
bool Same(const winereg::WineKey& a, const winereg::WineKey& b) {
  if (a.path != b.path || a.hasSection != b.hasSection ||
      a.values.size() != b.values.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (a.values[i].name != b.values[i].name ||
        a.values[i].type != b.values[i].type ||
        a.values[i].data != b.values[i].data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The memory file is made on the first run and kept for the whole process, so each run has to
  // replace what the last one left.
  static const int fd = ::memfd_create("user.reg", 0);
  Require(fd >= 0);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Writing at offset 0 replaces only the bytes it covers: after a 10-byte input, a 3-byte one
  // would leave 7 old bytes at the end.
  Require(::ftruncate(fd, 0) == 0);
  Require(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  const std::string file = "/proc/self/fd/" + std::to_string(fd);
  for (const char* keyPath :
       {"Software\\QUORINDALE\\VELKO", "software\\wine", "A", "\\B\\\\c\\"}) {
    const auto found = host::posix::FindKeyInFile(file, keyPath);
    const auto whole = winereg::FindKey(text, keyPath);
    // Once both agree on whether the key is there, testing one of them is enough to read both.
    Require(found.has_value() == whole.has_value());
    if (whole) Require(Same(*found, *whole));
  }
  return 0;
}
