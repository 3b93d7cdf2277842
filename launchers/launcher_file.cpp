#include "launchers/launcher_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace launchers {

std::optional<LauncherFile> LauncherFile::Open(const std::string& path,
                                               std::size_t limit) {
  // A FIFO or a device is not even opened: opening some devices acts.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return std::nullopt;
  }
  // Without waiting, and what was opened is what counts: the name may have
  // been swapped meanwhile.
  posixfs::Descriptor file = posixfs::OpenForReading(path);
  struct stat opened {};
  if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 ||
      !S_ISREG(opened.st_mode) || opened.st_size < 0 ||
      static_cast<std::uint64_t>(opened.st_size) > limit) {
    return std::nullopt;
  }
  return LauncherFile(std::move(file), static_cast<std::size_t>(opened.st_size),
                      limit);
}

std::size_t LauncherFile::Read(char* buffer, std::size_t size) {
  // A file of size 0 is not read at all.
  if (ended_ || failed_ || size_ == 0 || size == 0) return 0;
  // A failure (EAGAIN included: nothing waits here) or a byte over the
  // limit ends the read as a failure.
  const posixfs::ReadResult got = reader_.Read(buffer, size);
  if (got.error != 0) {
    failed_ = true;
    return 0;
  }
  if (got.bytes == 0) ended_ = true;
  return got.bytes;
}

bool LauncherFile::Finish() {
  char rest[4096];
  while (Read(rest, sizeof rest) != 0) {
  }
  return !failed_;
}

std::optional<std::string> ReadLauncherFile(const std::string& path,
                                            std::size_t limit) {
  auto file = LauncherFile::Open(path, limit);
  if (!file) return std::nullopt;
  // One byte more than fstat told, so that the read which finds the end
  // needs no larger buffer (the copy into one would hold the text twice).
  std::string text(file->Size() + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      text.resize(
          std::min(limit + 1, std::max<std::size_t>(text.size() * 2, 4096)));
    }
    const std::size_t got =
        file->Read(text.data() + filled, text.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  if (!file->Finish()) return std::nullopt;
  text.resize(filled);
  return text;
}

std::optional<std::string> ReadLauncherFile(const std::string& path,
                                            ReadAllowance& allowance) {
  auto text =
      ReadLauncherFile(path, std::min(kLauncherFileLimit, allowance.Left()));
  if (text) allowance.Spend(text->size());
  return text;
}

}  // namespace launchers
