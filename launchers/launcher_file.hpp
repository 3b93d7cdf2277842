// A launcher's own file (libraryfolders.vdf, a Lutris game file, Heroic's
// game settings), read only when it is a small regular file: anyone who can
// write the home can put a FIFO, a device, a kernel file or a huge file in
// its place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "launchers/text_source.hpp"
#include "posixfs/descriptor.hpp"

namespace launchers {

// Far above any launcher's file, which holds kilobytes.
inline constexpr std::size_t kLauncherFileLimit = std::size_t{4} << 20;

// The whole file, or nullopt when it is not a regular file (a link counts
// as what it leads to), cannot be read without waiting, or holds more than
// `limit` bytes. A file that reports a size of 0 is taken as empty without
// reading it: kernel files (/proc) report 0 and may block or be consumed by
// a read, and a launcher's empty file holds nothing anyway.
std::optional<std::string> ReadLauncherFile(
    const std::string& path, std::size_t limit = kLauncherFileLimit);

// The bytes of launchers' files one search reads at most, all told: two
// files at kLauncherFileLimit. A home's launcher files hold kilobytes (a
// few hundred for a library of hundreds of games), and the slowest to read,
// YAML, costs about 35 ms of CPU a MiB even as it streams past (libyaml's
// own pace), so that a home of many files at the limit costs a search about
// a third of a second at most, where each four of them would cost half a
// second more without the bound.
inline constexpr std::size_t kSearchReadLimit = std::size_t{8} << 20;

// What is left of the bytes a search may read.
class ReadAllowance {
 public:
  explicit ReadAllowance(std::size_t bytes = kSearchReadLimit) : left_(bytes) {}
  std::size_t Left() const { return left_; }
  void Spend(std::size_t bytes) { left_ -= std::min(bytes, left_); }

 private:
  std::size_t left_;
};

// As above, within what is left of `allowance`, which the file's bytes
// then come out of: a file that does not fit in it is passed over as one
// larger than the limit is, unread, and a smaller one after it may still
// fit.
std::optional<std::string> ReadLauncherFile(const std::string& path,
                                            ReadAllowance& allowance);

// A launcher's file read piece by piece, opened as ReadLauncherFile opens
// it: a reader takes what it wants of the text as it goes.
class LauncherFile final : public TextSource {
 public:
  // nullopt where ReadLauncherFile would refuse the file before reading.
  static std::optional<LauncherFile> Open(const std::string& path,
                                          std::size_t limit);
  LauncherFile(LauncherFile&&) noexcept = default;
  LauncherFile& operator=(LauncherFile&&) = delete;
  ~LauncherFile() override = default;

  std::size_t Read(char* buffer, std::size_t size) override;

  // Reads what the reader left to the end: whether the whole file was
  // read, within the limit and without a failure, as ReadLauncherFile
  // would have read it.
  bool Finish();
  std::size_t BytesRead() const { return reader_.Total(); }
  std::size_t Size() const { return size_; }  // as fstat told at the open

 private:
  LauncherFile(posixfs::Descriptor file, std::size_t size, std::size_t limit)
      : file_(std::move(file)), reader_(file_.Get(), limit), size_(size) {}

  posixfs::Descriptor file_;
  posixfs::BoundedReader reader_;
  std::size_t size_;  // as fstat told
  bool ended_ = false;
  bool failed_ = false;
};

// What `read` (given a TextSource&) makes of the file, within what is left
// of `allowance`, which the bytes read come out of; nullopt where
// ReadLauncherFile(path, allowance) would give nullopt.
template <typename Reader>
auto ReadLauncherFileWith(const std::string& path, ReadAllowance& allowance,
                          Reader&& read)
    -> std::optional<decltype(read(std::declval<TextSource&>()))> {
  auto file =
      LauncherFile::Open(path, std::min(kLauncherFileLimit, allowance.Left()));
  if (!file) return std::nullopt;
  auto result = read(static_cast<TextSource&>(*file));
  const bool whole = file->Finish();
  allowance.Spend(file->BytesRead());
  if (!whole) return std::nullopt;
  return result;
}

}  // namespace launchers
