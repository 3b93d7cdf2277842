// The key read from a registry file on disk, piece by piece, against the
// reader over the whole text.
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
#include "support/test_files.hpp"
#include "winereg/reader.hpp"

namespace host::posix {
namespace {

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

// Sections of another key, about `size` bytes in all.
std::string Filler(std::size_t size, const std::string& name = "Other") {
  std::string text;
  // Adds whole sections until the size is reached, so the text can be longer than asked by part of
  // a section; callers that need an exact length cut it.
  for (int i = 0; text.size() < size; ++i) {
    // Each section holds a '[' inside a value and a hex value that goes on over two lines, so a
    // search for headers meets both in every filler.
    text += "[Software\\\\" + name + std::to_string(i) +
            "] 1797109283\n\"Name\"=\"Value [" + std::to_string(i) +
            "]\"\n\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,\\\n"
            "  0e,0f\n\n";
  }
  return text;
}

std::string Reg(const std::string& body) {
  return "WINE REGISTRY Version 2\n;; All keys relative to "
         "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n" +
         body;
}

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

  static void ExpectSame(const std::optional<WineKey>& got,
                         const std::optional<WineKey>& want,
                         const std::string& label) {
    // A fatal check leaves only this function, so the loop over the cases goes on with the next
    // one; it also keeps the lines below from dereferencing a missing key.
    ASSERT_EQ(got.has_value(), want.has_value()) << label;
    if (!want) return;
    EXPECT_EQ(got->path, want->path) << label;
    EXPECT_EQ(got->hasSection, want->hasSection) << label;
    ASSERT_EQ(got->values.size(), want->values.size()) << label;
    // Values are compared by position, so their order has to agree as well.
    for (std::size_t i = 0; i < want->values.size(); ++i) {
      EXPECT_EQ(got->values[i].name, want->values[i].name) << label;
      EXPECT_EQ(got->values[i].data, want->values[i].data) << label;
    }
  }
};

TEST_F(KeyInFileTest, AnswersAsTheReaderDoesOverTheWholeText) {
  struct Case {
    std::string label;
    std::string text;
  };
  const std::string big = Filler(3 * kPiece);
  std::vector<Case> cases = {
      {"key at the start", Reg(kGame + big)},
      {"key at the end, no final line end",
       Reg(big + kGame.substr(0, kGame.size() - 2))},
      {"no key", Reg(big)},
      {"key in other case, CRLF", Reg("[software\\\\quorindale\\\\velko] "
                                      "1\r\n\"savedir\"=\"C:\\\\A\"\r\n" +
                                      big)},
      {"header after blanks", Reg(big + " \t[Software\\\\QUORINDALE\\\\VELKO]\n"
                                        "\"SaveDir\"=\"C:\\\\B\"\n")},
      {"header written with escapes",
       Reg(big +
           "[Software\\\\QUORINDAL\\x0045\\\\VELKO]\n\"SaveDir\"=\"C\"\n")},
      {"doubled separators",
       Reg(big +
           "[Software\\\\\\\\QUORINDALE\\\\VELKO\\\\]\n\"SaveDir\"=\"D\"\n")},
      {"only a key below",
       Reg(big + "[Software\\\\QUORINDALE\\\\VELKO\\\\Sub]\n"
                 "\"SaveDir\"=\"below\"\n")},
      {"a longer name and a shorter one",
       Reg("[Software\\\\QUORINDALE\\\\VELKOX]\n\"SaveDir\"=\"x\"\n"
           "[Software\\\\QUORINDALE]\n\"SaveDir\"=\"y\"\n" +
           big)},
      {"a '[' inside a value line only",
       Reg(big + "[X]\n\"V\"=\"[Software\\\\QUORINDALE\\\\VELKO]\"\n")},
      {"not a registry file", "REGEDIT4\n" + kGame},
      {"empty", ""},
      {"the first line only", "WINE REGISTRY Version 2"},
  };
  // The key's header and values cut by every read at several places.
  for (const std::size_t shift : {0u, 1u, 20u, 40u, 70u}) {
    // The opening lines, the padding and the added line end put the key's header at kPiece - shift
    // + 1. Shift 1 starts it exactly on the second read, and shift 20 leaves 19 of its bytes in
    // the first. Shift 40 cuts just before the last digit of the header line, and shift 70 cuts
    // inside the SaveDir line.
    const std::string head = Reg("");
    const std::string pad = Filler(kPiece - head.size() - shift);
    cases.push_back({"key across a read, shift " + std::to_string(shift),
                     Reg(pad.substr(0, kPiece - head.size() - shift) + "\n" +
                         kGame + big)});
  }
  // What the first read ends with decides whether the next begins a line.
  const auto atFirstCut = [&](const std::string& before,
                              const std::string& after) {
    std::string text = Reg(big);
    // Leaves room for the line end and `before`, so those fill the first read to its last byte and
    // `after` opens the second.
    text.resize(kPiece - before.size() - 1);
    return text + "\n" + before + after;
  };
  cases.push_back({"blanks before the key's header end the first read",
                   atFirstCut(" \t", kGame + "[Software\\\\Next]\n")});
  cases.push_back(
      {"the key's header text inside a value at the first cut",
       atFirstCut("\"Note\"=\"", "[Software\\\\QUORINDALE\\\\VELKO]\"\n" +
                                     kGame.substr(kGame.find('\n') + 1))});
  // A header line longer than a read, of another key and of the key.
  cases.push_back({"a header longer than a read",
                   Reg("[Software\\\\" + std::string(kPiece + 100, 'a') +
                       "]\n\"SaveDir\"=\"long\"\n" + kGame)});
  // Without its last line end the game's text has no blank line, so the long value directly
  // follows SaveDir in the same section.
  cases.push_back({"a section of the key longer than a read",
                   Reg(kGame.substr(0, kGame.size() - 1) + "\"Big\"=\"" +
                       std::string(2 * kPiece, 'b') + "\"\n\n" + big)});
  // Hex values go on over lines: a piece never ends inside one.
  std::string longHex = "\"Blob\"=hex:";
  while (longHex.size() < 3 * kPiece) longHex += "00,01,02,03,04,05,06,\\\n  ";
  // The last line has no backslash, which ends the value; without this line the following text
  // would be taken for more of it.
  longHex += "07\n";
  cases.push_back({"a hex value of the key over several reads",
                   Reg(kGame.substr(0, kGame.size() - 1) + longHex +
                       "\"After\"=\"a\"\n\n" + big)});
  cases.push_back({"a hex value of another key over several reads",
                   Reg("[Software\\\\Other]\n" + longHex + kGame)});
  for (const auto& c : cases) {
    // The expected answer is computed from the same text, so a case needs no result written out,
    // and an absent key is compared as well.
    ExpectSame(Read(c.text), FindKey(c.text, kKey), c.label);
  }
}

// The peak of this process's resident memory, in KiB.
std::size_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string field;
  // Reads word by word until the label turns up; the number after it is in KiB. The value is a
  // high-water mark that never falls, so a later reading less an earlier one cannot go below zero.
  while (status >> field) {
    std::size_t value = 0;
    if (field == "VmHWM:" && status >> value) return value;
  }
  return 0;
}

TEST_F(KeyInFileTest, AValueTooLongIsAValueThatCannotBeRead) {
  // Ten bytes over the bound, so the text alone is too long whatever its name and quotes add.
  const std::string huge(kRegistryValueLimit + 10, 'a');
  std::string hugeHex = "hex(1):";
  while (hugeHex.size() <= kRegistryValueLimit) hugeHex += "41,00,\\\n  ";
  hugeHex += "00,00\n";
  // Has no line end, so that one case can lengthen the header line itself.
  const std::string header = "[Software\\\\QUORINDALE\\\\VELKO] 1797109283";
  const std::string after = "\"After\"=\"b\"\n";
  struct Case {
    std::string label;
    std::string text;
    std::vector<std::string> values;  // the names read, in order
  };
  // A value over the bound is left out and reading goes on behind it, so "After" is still found.
  // It does not remove an earlier value of the same name: the second case keeps the SaveDir that
  // fits. A header over the bound still begins a section, so in the last case "After" belongs to
  // the other key and is not listed.
  const Case cases[] = {
      {"a text on one line",
       Reg(header + "\n\"SaveDir\"=\"" + huge + "\"\n" + after),
       {"After"}},
      {"a text over the bound, after the same value that fits",
       Reg(header + "\n\"SaveDir\"=\"C:\\\\A\"\n\"SaveDir\"=\"" + huge +
           "\"\n" + after),
       {"SaveDir", "After"}},
      {"a hex value over many lines",
       Reg(header + "\n\"SaveDir\"=" + hugeHex + after),
       {"After"}},
      {"a long line of another key before the key",
       Reg("[Software\\\\Other]\n\"V\"=\"" + huge + "\"\n" + kGame),
       {"SaveDir"}},
      {"a long header of the key, its name at the start",
       Reg(header + huge + "\n\"SaveDir\"=\"C\"\n" + after),
       {"SaveDir", "After"}},
      {"a long header of another key ends the key's section",
       Reg(kGame + "[Software\\\\" + huge + "]\n" + after),
       {"SaveDir"}},
  };
  for (const auto& c : cases) {
    const auto found = Read(c.text);
    ASSERT_TRUE(found.has_value()) << c.label;
    std::vector<std::string> names;
    for (const auto& value : found->values) names.push_back(value.name);
    EXPECT_EQ(names, c.values) << c.label;
  }
  // A first line that long is no registry header.
  EXPECT_FALSE(Read(huge + "\n" + kGame).has_value());

  // A value of 64 MiB in the key's section costs about what the bound
  // does, not what the value does (unbounded: five times the value).
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << Reg(header + "\n\"SaveDir\"=\"");
    // Written in 64 pieces of 1 MiB, so the test never holds the whole value and does not raise
    // the peak it is about to measure.
    for (int i = 0; i < 64; ++i) out << std::string(std::size_t{1} << 20, 'a');
    out << "\"\n" << after;
  }
  const std::size_t before = PeakMemory();
  const auto found = FindKeyInFile(file.string(), kKey);
  // The limit is 16 MiB, given in KiB: a quarter of the value, so a reader that held the value
  // whole would exceed it.
  EXPECT_LT(PeakMemory() - before, std::size_t{16} << 10) << "KiB";
  ASSERT_TRUE(found.has_value());
  // The value left is "After"; the oversized SaveDir was dropped.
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
  // The path exists, so this has to be an error: an empty result would tell the caller that the
  // key is not there.
  EXPECT_THROW(FindKeyInFile(file.string(), kKey), Error);
}

TEST_F(KeyInFileTest, AFileTooLargeIsRefusedBeforeItIsRead) {
  // Sparse: its size alone says it is too large.
  std::ofstream(file, std::ios::binary) << Reg("");
  // Growing the file adds a hole and writes no data, so one byte over the limit is cheap to make.
  fs::resize_file(file, kRegistryFileLimit + 1);
  const std::uint64_t before = BytesRead();
  EXPECT_THROW(FindKeyInFile(file.string(), kKey), Error);
  // Less than a single piece, so the refusal must come before the first read of the contents.
  EXPECT_LT(BytesRead() - before, kPiece);
}

}  // namespace
}  // namespace host::posix
