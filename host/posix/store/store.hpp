// The save's store, the one header the rest of the host uses: the load of
// a file the program is to change, and the crash-safe replacement of a
// file's content. Paths are native.
//
// Inside the store, each step has its file: replace.cpp (the roads of a
// replacement, in order) → metadata (the links on the way, the mode, owner
// and extended attributes carried over, the state that tells a change) and
// content (the new file's bytes: cloned, copied in the kernel or written,
// holes kept) → staged_file (the new file until it takes the old one's
// name); mapped_file holds the load and its watch on the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/platform.hpp"

namespace host::posix {

// The whole file, mapped copy-on-write where it can be (under a read lease
// where one can be had) and read otherwise.
FileBytes LoadNativeFile(const std::string& path);

// Writes a new file beside the target (unnamed until just before the
// rename where the file system allows), keeping the old file's holes,
// flushes it, gives it the target's mode (and owner, as root) and extended
// attributes, renames it over the target and flushes the directory. A link
// is followed: its target is replaced, the link stays. A target without any
// write permission bit is refused as read-only, also for root; as root, so
// is a target reached through another user's link that that user could not
// write.
void ReplaceNativeFile(const std::string& path,
                       std::span<const std::uint8_t> bytes);
// The same for loaded content; refused with error 70 and the file unchanged
// when the file it was loaded from is no longer the one under the name or
// may have changed beneath it. The new file takes the old one's place by an
// exchange, after which the old file is looked at once more: written
// meanwhile, it is exchanged back.
void ReplaceNativeFile(const std::string& path, const FileBytes& content);
// The same, with `changed` holding every range where `content` may differ
// from the file it was loaded from: the rest is copied from that file by the
// file system (see FillTemporary in content.hpp).
void ReplaceNativeFile(const std::string& path, const FileBytes& content,
                       std::span<const ByteRange> changed);

}  // namespace host::posix
