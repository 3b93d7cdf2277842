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

// Sets one value in the registry file of the prefix under an exclusive lock
// on the file, replacing the file whole (temporary file, flush, rename) so
// that it is never seen half-written. Answers a Windows status; on failure
// the file is as it was.
long StoreValue(const std::string& registryFile,
                const std::string& prefixDirectory, std::string_view keyPath,
                const winereg::WineValue& value,
                const StoreOptions& options = {});

}  // namespace host::posix
