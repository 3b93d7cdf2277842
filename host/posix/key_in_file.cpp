#include "host/posix/key_in_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/posix/posix_files.hpp"
#include "winereg/reader.hpp"

namespace host::posix {

std::optional<winereg::WineKey> FindKeyInFile(const std::string& file,
                                              std::string_view keyPath) {
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  Descriptor input;
  try {
    input = OpenRegularFile(file);
  } catch (const Error& error) {
    if (error.Number() == errors::kFileNotFound ||
        error.Number() == errors::kPathNotFound) {
      return std::nullopt;
    }
    throw;
  }
  std::size_t total = 0;
  winereg::KeyFinder finder(keyPath);
  // Left uninitialised: only the pages the file fills are ever touched, so
  // a small file costs a page, not the whole buffer.
  std::size_t capacity = kPiece;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t held = 0;  // bytes of `buffer` not yet fed
  bool headerFed = false;
  while (!finder.Done()) {
    if (held == capacity) {
      // A section larger than the buffer: grow it until the section fits.
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), buffer.get(), held);
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got =
        ::read(input.Get(), buffer.get() + held, capacity - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ErrorFromErrno(errno, "read", file);
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > kRegistryFileLimit) throw ErrorFromErrno(EFBIG, "read", file);
    // Only the bytes just read (and the line end before them) can hold a
    // new place to cut.
    const std::size_t searchFrom = held > 0 ? held - 1 : 0;
    held += static_cast<std::size_t>(got);
    const std::string_view text(buffer.get(), held);
    std::size_t cut = std::string_view::npos;
    if (!headerFed) {
      // The first line alone tells whether this is a registry file at all.
      cut = text.find('\n');
      headerFed = cut != std::string_view::npos;
    } else if (const std::size_t found = text.substr(searchFrom).rfind("\n[");
               found != std::string_view::npos) {
      // Through the last header held when its line is whole, else up to
      // it: a line, and so a value, is never split, and the reader sees
      // that header, which may end the key's section and the reading.
      cut = searchFrom + found;
      if (const std::size_t headerEnd = text.find('\n', cut + 1);
          headerEnd != std::string_view::npos) {
        cut = headerEnd;
      }
    }
    if (cut == std::string_view::npos) continue;
    finder.Feed(text.substr(0, cut + 1));
    held -= cut + 1;
    std::memmove(buffer.get(), buffer.get() + cut + 1, held);
  }
  if (!finder.Done()) finder.Feed(std::string_view(buffer.get(), held));
  return finder.Result();
}

}  // namespace host::posix
