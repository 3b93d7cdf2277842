// HKEY_CURRENT_USER of the POSIX host: the user.reg file of the Wine prefix,
// behind the status codes of the Windows registry functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/platform.hpp"
#include "host/posix/wine_registry.hpp"

namespace host::posix {

class PosixRegistry {
 public:
  // Texts are in the system code page, as with the ANSI functions.
  long OpenKey(Handle root, const std::string& subKey, Handle& key);
  long QueryValue(Handle key, const std::string& valueName, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* size);
  long CloseKey(Handle key);

 private:
  // The path of the key a handle names; nullptr for a bad handle.
  const std::string* PathOf(Handle handle) const;

  std::map<Handle, WineKey> open_;
  Handle next_ = 0x100;
};

// The path of the registry file: user.reg in the prefix.
std::string UserRegistryFile();

}  // namespace host::posix
