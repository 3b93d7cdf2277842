// The key read from a registry file on disk, fed piece by piece to the
// reader: the file's open, its reads and their bounds. How the pieces are
// cut for the scanner is the reader's, and tested with it
// (unit/winereg/key_finder_test.cpp).
#include "host/posix/key_in_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/error.hpp"
#include "host/platform.hpp"
#include "host/posix/posix_files.hpp"
#include "support/process_memory.hpp"
#include "support/registry_data.hpp"
#include "support/test_files.hpp"
#include "winereg/reader.hpp"

namespace host::posix {
namespace {

using velkox_test::Filler;
using velkox_test::Reg;
using velkox_test::StatusKib;

namespace fs = std::filesystem;
using winereg::FindKey;
using winereg::WineKey;

// The tests write registry files and compare what FindKeyInFile gets by reading in pieces with
// what FindKey gets from the whole text, then check bounds on memory, on bytes read and on file
// size. This constant is the piece size by which the cases place their cuts: it has to equal the
// size of the reader's reads, or the texts no longer break where their labels say. Filler pads a
// file with sections of other keys, Reg puts the file's opening lines in front, and the fixture's
// Read writes the text and looks the key up.
constexpr std::size_t kPiece = std::size_t{256} << 10;
constexpr const char* kKey = "Software\\QUORINDALE\\VELKO";
// Ends with the line end of its last value and a blank line. Cases cut off two characters to drop
// both, or one to add more values to the same section.
const std::string kGame =
    "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n#time=1dd8a7bf207cb8c\n"
    "\"SaveDir\"=\"C:\\\\Save\"\n\n";

class KeyInFileTest : public ::testing::Test {
 protected:
  velkox_test::TemporaryDirectory temporary{"velkox-key-in-file"};
  const fs::path file = temporary.Path() / "user.reg";

  std::optional<WineKey> Read(const std::string& text,
                              std::string_view key = kKey) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before it is read back. Each call overwrites the same file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return FindKeyInFile(file.string(), key);
  }
};

TEST_F(KeyInFileTest, AnswersAsTheReaderDoesOverTheWholeText) {
  struct Case {
    std::string label;
    std::string text;
  };
  const std::string big = Filler(3 * kPiece);
  const Case cases[] = {
      {"key at the start", Reg(kGame + big)},
      // The last line comes with the end of the file, never with a line end.
      {"key at the end, no final line end",
       Reg(big + kGame.substr(0, kGame.size() - 2))},
      {"no key", Reg(big)},
      {"key across a read", Reg(Filler(kPiece - 30) + kGame + big)},
      {"a section of the key longer than a read",
       Reg(kGame.substr(0, kGame.size() - 1) + "\"Big\"=\"" +
           std::string(2 * kPiece, 'b') + "\"\n\n" + big)},
      {"not a registry file", "REGEDIT4\n" + kGame},
      {"empty", ""},
      {"the first line only", "WINE REGISTRY Version 2"},
  };
  for (const auto& c : cases) {
    velkox_test::ExpectSameKey(Read(c.text), FindKey(c.text, kKey), c.label);
  }
}

TEST_F(KeyInFileTest, AValueTooLongIsAValueThatCannotBeRead) {
  const std::string header = "[Software\\\\QUORINDALE\\\\VELKO] 1797109283";
  const std::string after = "\"After\"=\"b\"\n";
  // A value of 64 MiB in the key's section costs about what the bound
  // does, not what the value does (unbounded: five times the value).
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << Reg(header + "\n\"SaveDir\"=\"");
    for (int i = 0; i < 64; ++i) out << std::string(std::size_t{1} << 20, 'a');
    out << "\"\n" << after;
  }
  const long before = StatusKib("VmHWM");
  const auto found = FindKeyInFile(file.string(), kKey);
  EXPECT_LT(StatusKib("VmHWM") - before, 16L << 10) << "KiB";
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->values.size(), 1u);
}

// Bytes this process has read so far, as the kernel counts them.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  // The file is pairs of a label and a number. rchar counts the bytes that read calls returned,
  // also those served from the cache, so the result does not depend on the disk.
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return 0;
}

TEST_F(KeyInFileTest, ReadingEndsWithTheKeysSection) {
  // Forty pieces of other keys after the key's: none of them is read.
  const std::string text = Reg(Filler(kPiece) + kGame + "[Software\\\\Next]\n" +
                               Filler(40 * kPiece));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  const std::uint64_t before = BytesRead();
  const std::optional<WineKey> found = FindKeyInFile(file.string(), kKey);
  const std::uint64_t read = BytesRead() - before;
  // The filler before the key fills at least one piece, so the key lies in the second and its
  // section ends there at the next header. Four pieces leave some room, while the whole file is
  // more than 41.
  EXPECT_LT(read, 4 * kPiece) << "read on past the key's section";
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->values.size(), 1u);
}

TEST_F(KeyInFileTest, AMissingFileHoldsNoKeyAndAnUnreadableOneIsRefused) {
  EXPECT_FALSE(
      FindKeyInFile((temporary.Path() / "none").string(), kKey).has_value());
  // A directory where the file should be.
  fs::create_directory(file);
  try {
    FindKeyInFile(file.string(), kKey);
    ADD_FAILURE() << "a directory was read";
  } catch (const Error& error) {
    EXPECT_EQ(error.Operation(), "open");
    EXPECT_EQ(error.Path(), file.string());
  }
}

TEST_F(KeyInFileTest, AFileTooLargeIsRefusedBeforeItIsRead) {
  // Sparse: its size alone says it is too large.
  std::ofstream(file, std::ios::binary) << Reg("");
  fs::resize_file(file, kRegistryFileLimit + 1);
  const std::uint64_t before = BytesRead();
  try {
    FindKeyInFile(file.string(), kKey);
    ADD_FAILURE() << "a file too large was read";
  } catch (const Error& error) {
    EXPECT_EQ(error.Number(), errors::kDiskFull);
    EXPECT_EQ(error.Operation(), "read");
    EXPECT_EQ(error.Path(), file.string());
  }
  EXPECT_LT(BytesRead() - before, kPiece);
}

}  // namespace
}  // namespace host::posix
