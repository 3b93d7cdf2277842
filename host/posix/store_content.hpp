// Filling a new file with a save's content at the cost of what changed: the
// file system copies the unchanged bytes from the file the save was loaded
// from, sharing its extents where it can, and only the changed bytes are
// written from memory.
#pragma once

#include <cstdint>
#include <span>

#include "host/platform.hpp"
#include "host/posix/store_metadata.hpp"

namespace host::posix {

// Fills the empty file `fd` with `bytes`. `source`, when not -1, is open on a
// file that holds `bytes` except in the `changed` ranges: the whole file is
// cloned from it (FICLONE), or else its unchanged ranges are copied in the
// kernel (copy_file_range) but for the source's `holes`, which stay holes,
// and then the changed ranges are written. Where the file system can do
// neither, or with no source, every byte is written, holes kept. Throws
// host::Error; whatever `fd` then holds is to be thrown away.
void FillTemporary(int fd, std::span<const std::uint8_t> bytes, int source,
                   std::span<const ByteRange> changed, const ByteRanges& holes);

}  // namespace host::posix
