#include "host/posix/key_in_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "host/posix/fd.hpp"
#include "host/posix/posix_files.hpp"
#include "posixfs/descriptor.hpp"
#include "winereg/reader.hpp"

namespace host::posix {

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
  winereg::KeyFinder finder(keyPath, kRegistryValueLimit);
  posixfs::BoundedReader reader(input->Get(), kRegistryFileLimit);
  // Left uninitialised: only the pages the file fills are ever touched.
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  while (!finder.Done()) {
    const posixfs::ReadResult got = reader.Read(piece.get(), kPiece);
    if (got.error != 0) throw ErrorFromErrno(got.error, "read", file);
    if (got.bytes == 0) break;
    finder.Feed({piece.get(), got.bytes});
  }
  return finder.Result();
}

}  // namespace host::posix
