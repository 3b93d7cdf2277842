// A Wine prefix laid out under a temporary folder, named by WINEPREFIX for
// the test's length: drive C through dosdevices, a user's saved games.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/test_files.hpp"

namespace velkox_test {

class PrefixTest : public ::testing::Test {
 protected:
  TemporaryDirectory temporary{"velkox-host"};
  const std::filesystem::path root = temporary.Path();
  const std::filesystem::path prefix = root / "prefix";

  void SetUp() override {
    std::filesystem::create_directories(prefix / "dosdevices");
    std::filesystem::create_directories(prefix /
                                        "drive_c/Users/Me/Saved Games");
    std::filesystem::create_directory_symlink("../drive_c",
                                              prefix / "dosdevices/c:");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("WINEPREFIX"); }
};

}  // namespace velkox_test
