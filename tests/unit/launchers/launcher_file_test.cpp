// A launcher's file that grows between its open and its read: the limit
// holds for the bytes read, not only for the size the file told at the
// open.
#include "launchers/launcher_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_files.hpp"

namespace launchers {
namespace {

namespace fs = std::filesystem;

class LauncherFileTest : public ::testing::Test {
 protected:
  velkox_test::TemporaryDirectory temporary{"velkox-launcher-file"};
  const fs::path file = temporary.Path() / "games.yml";

  void Append(const std::string& text) const {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }
};

TEST_F(LauncherFileTest, AFileThatGrewPastTheLimitSinceItsOpenIsRefused) {
  struct Case {
    std::size_t grown;  // bytes added after the open, to a file of 4
    bool whole;
  };
  // The limit is 10: the file may grow to it, not a byte beyond.
  const Case cases[] = {{0, true}, {6, true}, {7, false}, {4096, false}};
  for (const auto& c : cases) {
    fs::remove(file);
    Append("name");
    auto opened = LauncherFile::Open(file.string(), 10);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->Size(), 4u);
    Append(std::string(c.grown, 'x'));
    char first[2];
    ASSERT_EQ(opened->Read(first, sizeof first), 2u);
    EXPECT_EQ(opened->Finish(), c.whole) << c.grown;
    // What was read counts against a search's allowance all the same.
    if (c.whole) {
      EXPECT_EQ(opened->BytesRead(), 4 + c.grown);
    } else {
      EXPECT_GT(opened->BytesRead(), 10u) << c.grown;
    }
  }
}

}  // namespace
}  // namespace launchers
