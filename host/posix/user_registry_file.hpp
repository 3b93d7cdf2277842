// The prefix's registry file as a file: its lock against a second writer
// of this program, the check for a running wineserver, and the safe
// replacement of the file with a value set in it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "winereg/format.hpp"

namespace host::posix {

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

// What became of a value to be stored, where nothing failed.
enum class StoreOutcome {
  kStored,
  kUnchanged,        // the file held the value already
  kFileGone,         // no registry file to lock
  kLockedTooLong,    // another writer of this program held the lock
  kServerRunning,    // a wineserver of the prefix would save over it
  kKeyGone,          // the key has left the file
  kNotWineRegistry,  // the text is not Wine's, or not safely editable
};

// Sets one value in the registry file of the prefix under an exclusive lock
// on the file, replacing the file whole (temporary file, flush, rename) so
// that it is never seen half-written. Throws host::Error when the file
// cannot be locked, read or replaced; unless stored, the file is as it was.
StoreOutcome StoreValue(const std::string& registryFile,
                        const std::string& prefixDirectory,
                        std::string_view keyPath,
                        const winereg::WineValue& value,
                        const StoreOptions& options = {});

}  // namespace host::posix
