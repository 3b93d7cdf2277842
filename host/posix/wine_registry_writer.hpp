// Sets values in the text files in which Wine keeps a prefix's registry,
// writing them as Wine's own server saves them, and puts the changed file in
// place safely while no wineserver holds the prefix.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/posix/wine_registry.hpp"

namespace host::posix {

// Windows status codes of the store beyond those in host/platform.hpp.
namespace store_status {
// A wineserver runs for the prefix and would overwrite the file.
inline constexpr long kSharingViolation = 32;
// Another writer of this program kept the file locked too long.
inline constexpr long kLockViolation = 33;
inline constexpr long kDiskFull = 112;
// The text is not a registry file of Wine's.
inline constexpr long kBadDatabase = 1009;
// The key was in the file when opened and is gone now.
inline constexpr long kKeyDeleted = 1018;
}  // namespace store_status

// The current time as a Windows FILETIME: 100 ns ticks since 1601.
std::uint64_t FileTimeNow();

// A text escaped as Wine escapes names and string data; the two
// `delimiters` ("\"\"" for values, "[]" for key names) get a backslash too.
std::string EscapeText(std::u16string_view text, std::string_view delimiters);

// The value's line as Wine writes it, without the final line end; hex data
// is wrapped with `lineEnd` as Wine wraps it.
std::string FormatValue(const WineValue& value, std::string_view lineEnd);

struct TextEdit {
  long status = 0;       // 0, 2 (no such key) or kBadDatabase
  bool changed = false;  // false too when the value was already so
  std::string text;
};

// Sets one value of a key in the text of a registry file: only the value's
// line (replaced, or added where Wine's order puts it) and the key's time
// stamps change. A key that exists only through keys below it gets its own
// section in front of theirs. The file's line ends (LF or CRLF) are kept.
TextEdit SetValueInText(std::string_view fileText, std::string_view keyPath,
                        const WineValue& value, std::uint64_t fileTime);

// Whether a wineserver runs for the prefix, found as Wine finds it: the
// server directory named after the prefix's device and inode (under
// /tmp/.wine-<uid>, or with Debian's wine under the directory that the
// prefix's "wineserver" file names), whose "lock" file the server holds a
// write lock on.
bool WineserverRunning(const std::string& prefixDirectory);

struct StoreOptions {
  // How long to wait for another writer of this program.
  std::chrono::milliseconds lockWait{3000};
};

// Sets one value in the registry file of the prefix under an exclusive lock
// on the file, replacing the file whole (temporary file, flush, rename) so
// that it is never seen half-written. Answers a Windows status; on failure
// the file is as it was.
long StoreValue(const std::string& registryFile,
                const std::string& prefixDirectory, std::string_view keyPath,
                const WineValue& value, const StoreOptions& options = {});

}  // namespace host::posix
