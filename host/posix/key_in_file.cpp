#include "host/posix/key_in_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/posix/fd.hpp"
#include "host/posix/posix_files.hpp"
#include "winereg/reader.hpp"

namespace host::posix {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Whether the line (without its '\n') may go on in the next one: what
// comes before a NUL (where the reader cuts a line) ends in a backslash.
bool MayContinue(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line.ends_with('\\');
}

// Where the text may be cut for the reader: after the last line end in
// [from, end) whose line no further line continues; npos when there is
// none.
std::size_t LastCut(std::string_view text, std::size_t from) {
  std::size_t end = text.size();
  while (end > from) {
    const std::size_t lineEnd = text.rfind('\n', end - 1);
    if (lineEnd == std::string_view::npos || lineEnd < from) break;
    const std::size_t lineStart =
        lineEnd == 0 ? 0 : text.rfind('\n', lineEnd - 1) + 1;
    if (!MayContinue(text.substr(lineStart, lineEnd - lineStart))) {
      return lineEnd;
    }
    end = lineEnd;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<winereg::WineKey> FindKeyInFile(const std::string& file,
                                              std::string_view keyPath) {
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  const std::optional<Descriptor> input = OpenRegularFileIfExists(file);
  if (!input) return std::nullopt;
  // Too large a file is refused before a byte of it is read.
  struct stat info {};
  Check(::fstat(input->Get(), &info), "fstat", file);
  if (static_cast<std::uint64_t>(info.st_size) > kRegistryFileLimit) {
    throw ErrorFromErrno(EFBIG, "read", file);
  }
  std::size_t total = 0;
  winereg::KeyFinder finder(keyPath);
  // Left uninitialised: only the pages the file fills are ever touched, so
  // a small file costs a page, not the whole buffer.
  // One byte more than a value may have: a full buffer without a place to
  // cut holds a value too long.
  const std::size_t capacity = kRegistryValueLimit + 1;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t held = 0;   // bytes of `buffer` not yet fed
  bool dropping = false;  // within a line too long to keep
  const auto consume = [&](std::size_t count) {
    held -= count;
    std::memmove(buffer.get(), buffer.get() + count, held);
  };
  while (!finder.Done()) {
    const ssize_t got = RetryOnInterrupt([&] {
      return ::read(input->Get(), buffer.get() + held,
                    std::min(kPiece, capacity - held));
    });
    if (got < 0) throw ErrorFromErrno(errno, "read", file);
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > kRegistryFileLimit) throw ErrorFromErrno(EFBIG, "read", file);
    // Only the bytes just read can end a line that ends a piece.
    std::size_t from = held;
    held += static_cast<std::size_t>(got);
    if (dropping) {
      // The rest of the line goes unread; what follows it is kept.
      const std::size_t lineEnd =
          std::string_view(buffer.get(), held).find('\n', from);
      if (lineEnd == std::string_view::npos) {
        held = 0;
        continue;
      }
      dropping = false;
      consume(lineEnd + 1);
      from = 0;
    }
    const std::string_view text(buffer.get(), held);
    // Pieces end at line ends that no value goes on past, so that the
    // buffer holds one value at most, however large its section.
    std::size_t cut = LastCut(text, from);
    if (cut == std::string_view::npos && held > kRegistryValueLimit) {
      // A value longer than any a program stores for itself (or a line of
      // another section as long): read as a value that cannot be read.
      cut = text.rfind('\n');
      if (cut == std::string_view::npos) {
        // One line longer than the bound: only its start is kept. A header
        // keeps its name (it ends the section before it); any other line
        // is left out, as the reader passes over a value it cannot read;
        // as the file's first line it is no registry header either way.
        const std::string_view head = text.substr(0, kRegistryValueLimit);
        const std::size_t first = head.find_first_not_of(" \t\r\v\f");
        if (first != std::string_view::npos && head[first] == '[') {
          finder.Feed(std::string(head) + "\n");
        } else if (total == held) {
          finder.Feed("\n");
        }
        held = 0;
        dropping = true;
        continue;
      }
      // Else its lines up to here: the reader finds the value cut short
      // and reads the lines after it on their own, as after any value it
      // cannot read.
    }
    if (cut == std::string_view::npos) continue;
    finder.Feed(text.substr(0, cut + 1));
    consume(cut + 1);
  }
  if (!finder.Done() && !dropping) {
    finder.Feed(std::string_view(buffer.get(), held));
  }
  return finder.Result();
}

}  // namespace host::posix
