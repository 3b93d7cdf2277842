// The new file's bytes. Filling it with a save's content costs what
// changed: the file system copies the unchanged bytes from the file the
// save was loaded from, sharing its extents where it can, and only the
// changed bytes are written from memory. Whatever is written keeps the old
// file's holes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/platform.hpp"

namespace host::posix {

// Byte ranges [first, second) of a file that are holes, read with
// SEEK_DATA/SEEK_HOLE; empty where the kernel does not know them. Throws
// host::Error, naming `path`, when they cannot be read.
using ByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
ByteRanges HolesOf(int fd, std::uint64_t size, const std::string& path);

// Fills the new, empty file `fd` with `bytes`: every range that was a hole
// in the old file and still holds only zero bytes is skipped, so it stays a
// hole; the rest is written. The file ends exactly as long as `bytes`.
void WriteKeepingHoles(int fd, std::span<const std::uint8_t> bytes,
                       const ByteRanges& holes, const std::string& path);

// Fills the empty file `fd` with `bytes`. `source`, when not -1, is open on a
// file that holds `bytes` except in the `changed` ranges: the whole file is
// cloned from it (FICLONE), or else its unchanged ranges are copied in the
// kernel (copy_file_range) but for the source's `holes`, which stay holes,
// and then the changed ranges are written. Where the file system can do
// neither, or with no source, every byte is written, holes kept. Throws
// host::Error naming `path`, the file whose new content this is, with error
// 70 for a source that ended early (it changed); whatever `fd` then holds is
// to be thrown away.
void FillTemporary(int fd, std::span<const std::uint8_t> bytes, int source,
                   std::span<const ByteRange> changed, const ByteRanges& holes,
                   const std::string& path);

}  // namespace host::posix
