// HKEY_CURRENT_USER of the POSIX host: the user.reg file of the Wine prefix,
// behind the status codes of the Windows registry functions. The patch run
// only reads; the registry writer (RegWriteValue) creates keys here, and
// only volatile ones: they and their values live in this object until the
// process ends and never reach the file, as Wine never saves volatile keys.
// Values set under a key of the file go into the file.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/platform.hpp"
#include "host/posix/user_registry_file.hpp"
#include "host/posix/wine_paths.hpp"
#include "winereg/format.hpp"

namespace host::posix {

using winereg::WineKey;
using winereg::WineValue;

class PosixRegistry {
 public:
  // The registry of `prefix` (none: no file, and so no keys of one).
  explicit PosixRegistry(std::optional<std::string> prefix,
                         StoreOptions storeOptions = {});
  // The registry of the prefix Wine would use.
  explicit PosixRegistry(StoreOptions storeOptions = {})
      : PosixRegistry(PrefixDirectory(), storeOptions) {}

  // Texts are in the system code page, as with the ANSI functions.
  long OpenKey(Handle root, const std::string& subKey, Handle& key);
  long QueryValue(Handle key, const std::string& valueName, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* size);
  long CloseKey(Handle key);
  // Opens the key, or creates it and every missing key above it. Only
  // volatile keys are created (options 1): a non-volatile one under a
  // volatile key answers 1021 as on Windows, and anywhere else access
  // denied, since a new section of the file is not written. An empty path
  // below HKEY_CURRENT_USER answers invalid parameter.
  long CreateKey(Handle root, const std::string& subKey, std::uint32_t options,
                 Handle& key, std::uint32_t* disposition);
  // Under a volatile key the value stays in memory. Under a key of the file
  // it is written to the file, or refused with the file unchanged: 32 while
  // a wineserver of the prefix runs, 33 when another writer holds the file
  // too long, 1018 when the key has left the file, 1009 when the file is not
  // Wine's, 5 (112 for a full disk) when it cannot be replaced.
  long SetValue(Handle key, const std::string& valueName, std::uint32_t type,
                const std::uint8_t* data, std::uint32_t size);
  // Why the registry file made a call answer a failure status; given once.
  std::optional<Error> TakeFailure() {
    return std::exchange(failure_, std::nullopt);
  }

 private:
  struct OpenKeyState {
    WineKey* volatileKey = nullptr;  // null: a key of the file
    WineKey snapshot;  // the file's key as read, kept up to date by SetValue
    const WineKey& Key() const {
      return volatileKey != nullptr ? *volatileKey : snapshot;
    }
  };

  // The full path of `subKey` below `root`, or nullopt for a bad handle.
  std::optional<std::string> PathBelow(Handle root,
                                       const std::string& subKey) const;
  WineKey* FindVolatile(std::string_view path);
  Handle Register(OpenKeyState state);

  std::optional<std::string> prefix_;
  std::optional<std::string> file_;  // user.reg in the prefix
  StoreOptions storeOptions_;
  std::map<Handle, OpenKeyState> open_;
  std::list<WineKey> volatile_;  // stable addresses for open handles
  Handle next_ = 0x100;
  std::optional<Error> failure_;
};

// The path of the registry file of the prefix Wine would use; none without
// one.
std::optional<std::string> UserRegistryFile();

}  // namespace host::posix
