// Files on the POSIX host that are looked at or read, never written: the
// probe, with the DOS attributes Wine keeps beside a file, and the
// whole-file reads. Paths are native. The save's load and store are the
// store's (store/store.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.hpp"
#include "host/posix/fd.hpp"

namespace host::posix {

ProbeResult ProbeNativeFile(const std::string& path);

// The DOS attribute bits Wine keeps for a file in the extended attribute
// "user.DOSATTRIB" (as text "0x..."); nothing when there are none.
std::optional<std::uint32_t> WineDosAttributes(const std::string& path);
inline constexpr std::uint32_t kDosHidden = 0x2;
inline constexpr std::uint32_t kDosSystem = 0x4;

// The whole file as text, for files that are parsed rather than patched; a
// file longer than `limit` is refused (error 61) rather than read.
std::string ReadNativeText(const std::string& path,
                           std::size_t limit = SIZE_MAX);
// The same, answering nothing where the file or a folder on its way is
// missing.
std::optional<std::string> ReadNativeTextIfExists(const std::string& path,
                                                  std::size_t limit = SIZE_MAX);
// The first `size` bytes of the open `file`, in one pass.
std::vector<std::uint8_t> ReadOpenFile(const Descriptor& file, std::size_t size,
                                       const std::string& path);
// The most of a registry file that is ever read: many times the largest
// user.reg a Wine prefix grows to, far below what would strain memory.
inline constexpr std::size_t kRegistryFileLimit = std::size_t{256} << 20;

}  // namespace host::posix
