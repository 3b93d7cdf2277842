// Windows paths mapped into the prefix as Wine maps them, and the prefix
// itself.
#include "host/posix/wine_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/posix/posix_registry.hpp"
#include "unit/posix/prefix_fixture.hpp"

namespace velkox_test {
namespace {

using host::posix::MapToNative;
using host::posix::PrefixDirectory;

TEST_F(PrefixTest, MapsWindowsPathsAsWineDoes) {
  const std::string c = (prefix / "dosdevices/c:").string();
  struct Case {
    std::string windows;
    std::string native;
  };
  const Case cases[] = {
      {"C:\\Users\\Me\\Saved Games", c + "/Users/Me/Saved Games"},
      {"c:\\USERS\\me\\saved GAMES\\", c + "/Users/Me/Saved Games"},
      {"C:/Users/Me", c + "/Users/Me"},
      {"C:\\Users\\.\\Me\\..\\..\\..\\Users", c + "/Users"},
      // A missing component stays as written; the open then reports it.
      {"C:\\Users\\Nobody\\x.sav", c + "/Users/Nobody/x.sav"},
      {"C:", c},
      {"\\Velko00.sav", "/Velko00.sav"},
      {"D:\\x", (prefix / "dosdevices/d:/x").string()},
      {"sub\\file", "sub/file"},
      // The host's own paths are left alone.
      {"/home/me/Velko00.sav", "/home/me/Velko00.sav"},
      {"relative.sav", "relative.sav"},
      // The device forms of a drive path.
      {"\\\\?\\C:\\Users\\Me", c + "/Users/Me"},
      {"\\??\\c:\\users\\me", c + "/Users/Me"},
      {"\\\\.\\C:\\Users\\Me\\", c + "/Users/Me"},
      // A UNC path through the prefix named.
      {"\\\\server\\share\\x",
       (prefix / "dosdevices/unc/server/share/x").string()},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(MapToNative(entry.windows, PrefixDirectory()), entry.native)
        << entry.windows;
  }
  // Relative to a drive's current folder, which a run has not got.
  for (const char* relative : {"C:Users\\Me", "c:x.sav", "\\\\?\\C:Users"}) {
    EXPECT_EQ(MapToNative(relative, PrefixDirectory()), std::nullopt)
        << relative;
  }
  // A UNC path goes through the prefix asked for, not the run's.
  EXPECT_EQ(MapToNative("\\\\server\\share", std::string("/other")),
            "/other/dosdevices/unc/server/share");
}

TEST_F(PrefixTest, NoPrefixWithoutAnAbsoluteWineprefixOrHome) {
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  ::setenv("WINEPREFIX", "relative/prefix", 1);
  EXPECT_EQ(host::posix::PrefixDirectory(), std::nullopt);
  ::unsetenv("WINEPREFIX");
  ::setenv("HOME", "relative-home", 1);
  EXPECT_EQ(host::posix::PrefixDirectory(), std::nullopt);
  EXPECT_EQ(MapToNative("C:\\x", PrefixDirectory()), std::nullopt);
  EXPECT_EQ(host::posix::UserRegistryFile(), std::nullopt);
  ::setenv("HOME", "/home/me", 1);
  EXPECT_EQ(host::posix::PrefixDirectory(), "/home/me/.wine");
  if (home != nullptr) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace velkox_test
