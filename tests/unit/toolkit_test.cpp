/*
 * Exercises the helpers of mComm that parse hex text, change bytes of a save, probe and pick
 * files, and load and store the save. They share SaveBuffer, a global that outlives each test, so
 * a test that uses it first assigns or loads its own content. Failures arrive as host::Error,
 * which ErrorNumberOf turns into a number to compare: 6 for overflow, 9 for an index outside the
 * data, 13 for text that is not hex. Code that reaches the platform runs against a FakePlatform
 * installed by a ScopedPlatform.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fake_platform.hpp"
#include "toolkit/save_toolkit.hpp"

namespace velkox_test {
namespace {

using host::ProbeResult;

// Answers 0 when the action raises nothing. Exceptions that are not a host::Error pass through and
// fail the test.
long ErrorNumberOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const host::Error& error) {
    return error.Number();
  }
  return 0;
}

// Copies the bytes out, so a test can compare or trim the result without changing the buffer.
std::vector<std::uint8_t> Loaded() {
  const auto bytes = mComm::SaveBuffer.Bytes();
  return {bytes.begin(), bytes.end()};
}

TEST(SaveBufferTest, EveryIndexOutsideTheDataIsARangeError) {
  mComm::SaveBuffer.Assign({1, 2, 3});
  EXPECT_EQ(mComm::SaveBuffer[0], 1);
  EXPECT_EQ(mComm::SaveBuffer[2], 3);
  // The index has to be tested at its full 64 bits: 1 << 40 cut down to 32 bits would be 0 and hit
  // a valid byte. 3 is the first index past the data.
  for (const std::int64_t index :
       {std::int64_t{-1}, std::int64_t{3}, std::int64_t{1} << 40,
        std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(ErrorNumberOf([&] { mComm::SaveBuffer[index] = 0; }), 9) << index;
  }
  // With no data even index 0 is out of range.
  mComm::SaveBuffer.Assign(std::vector<std::uint8_t>{});
  EXPECT_EQ(ErrorNumberOf([] { (void)mComm::SaveBuffer[0]; }), 9);
}

using Ranges = std::vector<host::ByteRange>;

// Byte writes into a loaded 64 KiB save and the ranges they leave; 4096 is
// the gap under which two ranges become one.
TEST(SaveBufferTest, RecordsEveryWrittenByteInFewRanges) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;  // [from, to)
    Ranges changed;
  };
  // A range is an offset and a length, so writing 0x48 up to 0xE0 leaves {72, 224 - 72 = 152}.
  // After {0, 1} the gap to 4097 is 4096 and the two join into length 4098; to 4098 it is 4097 and
  // they stay apart. Ranges come out sorted by offset, not in the order of writing. In the
  // bridging row byte 4000 lies 3999 from both neighbours and merges them, then 12000 does the
  // same with the rest.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"the patch range", {{0x48, 0xE0}}, {{0x48, 152}}},
      {"the first and the last byte",
       {{0, 1}, {65535, 65536}},
       {{0, 1}, {65535, 1}}},
      {"the same byte twice", {{9, 10}, {9, 10}}, {{9, 1}}},
      {"backwards", {{20, 21}, {19, 20}, {10, 11}}, {{10, 11}}},
      {"a gap of 4096 is joined", {{0, 1}, {4097, 4098}}, {{0, 4098}}},
      {"a gap of 4097 is not", {{0, 1}, {4098, 4099}}, {{0, 1}, {4098, 1}}},
      {"between two far ranges, apart from both",
       {{0, 1}, {30000, 30001}, {15000, 15001}},
       {{0, 1}, {15000, 1}, {30000, 1}}},
      {"near the first of three",
       {{0, 1}, {15000, 15001}, {30000, 30001}, {2000, 2001}},
       {{0, 2001}, {15000, 1}, {30000, 1}}},
      {"bridging three into one",
       {{0, 1}, {8000, 8001}, {16000, 16001}, {4000, 4001}, {12000, 12001}},
       {{0, 16001}}},
      {"every other page's first byte",
       {{0, 1}, {8192, 8193}, {16384, 16385}},
       {{0, 1}, {8192, 1}, {16384, 1}}},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    host::ScopedPlatform scope(platform);
    platform.files["save"] = std::vector<std::uint8_t>(65536, 0x11);
    // Loading clears the ranges left by the previous row, since the buffer itself is shared by the
    // whole loop.
    mComm::LoadSaveBuffer("save");
    for (const auto& [from, to] : c.writes) {
      for (std::int64_t i = from; i < to; ++i) mComm::SaveBuffer[i] = 0x22;
    }
    const auto changed = mComm::SaveBuffer.Changed();
    EXPECT_EQ(Ranges(changed.begin(), changed.end()), c.changed) << c.what;
    // Writes that fail the index test change nothing.
    EXPECT_EQ(ErrorNumberOf([] { mComm::SaveBuffer[65536] = 0; }), 9);
    const auto after = mComm::SaveBuffer.Changed();
    EXPECT_EQ(Ranges(after.begin(), after.end()), c.changed) << c.what;
  }
  // Content from no file is new throughout; a load starts afresh.
  mComm::SaveBuffer.Assign(std::vector<std::uint8_t>(300, 0));
  const auto whole = mComm::SaveBuffer.Changed();
  // All 300 bytes count as changed although none was written by index.
  EXPECT_EQ(Ranges(whole.begin(), whole.end()), (Ranges{{0, 300}}));
}

struct HexCase {
  const char* text;
  std::int32_t value;
};

TEST(HexToLongTest, ReadsTheOrdinaryValueOfTheDigits) {
  // Digits are read in either case and in odd numbers: 1a2 is 1 * 256 + 10 * 16 + 2 = 418. Empty
  // text counts as 0.
  const HexCase cases[] = {
      {"", 0},
      {"7", 7},
      {"48", 72},
      {"df", 223},
      {"DF", 223},
      {"dF", 223},
      {"0048", 72},
      {"100", 256},
      {"1a2", 418},
      {"7fffffff", std::numeric_limits<std::int32_t>::max()},
      {"000000000048", 72},  // leading zero pairs beyond four bytes are fine
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mComm::HexToLong(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(HexToLongTest, RaisesOverflowAndRejectsNonDigits) {
  struct Case {
    const char* text;
    long error;
  };
  // 80000000 is one more than the largest 32-bit signed value and raises overflow instead of
  // wrapping to a negative number. Signs, blanks and a 0x prefix are rejected, not skipped.
  const Case cases[] = {
      {"80000000", 6},
      {"ffffffff", 6},
      {"100000000", 6},
      {"1000000000", 6},
      {"12345678901234567890", 6},
      {"4g", 13},
      {"0x48", 13},
      {"-1", 13},
      {" 48", 13},
      {"4 8", 13},
      {"+48", 13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorNumberOf([&] { mComm::HexToLong(c.text); }), c.error)
        << '"' << c.text << '"';
  }
}

TEST(PokeHexValueTest, StoresLeastSignificantByteFirstInTheBytesItNeeds) {
  struct Case {
    std::int32_t value;
    std::vector<std::uint8_t> expected;  // from offset 2 on, of 8 bytes 0xAA
  };
  // The value decides how many bytes are written: 0 still takes one, 258 is 0x102 and takes 02 01,
  // and negative values take all four bytes of their bit pattern. The remaining 0xAA bytes show
  // where writing stopped.
  const Case cases[] = {
      {0, {0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {0x7F, {0x7F, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {0x100, {0x00, 0x01, 0xAA, 0xAA, 0xAA, 0xAA}},
      {0x123, {0x23, 0x01, 0xAA, 0xAA, 0xAA, 0xAA}},
      {258, {0x02, 0x01, 0xAA, 0xAA, 0xAA, 0xAA}},
      {0x123456, {0x56, 0x34, 0x12, 0xAA, 0xAA, 0xAA}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA}},
      {std::numeric_limits<std::int32_t>::min(),
       {0x00, 0x00, 0x00, 0x80, 0xAA, 0xAA}},
  };
  for (const auto& c : cases) {
    mComm::SaveBuffer.Assign(std::vector<std::uint8_t>(8, 0xAA));
    // The offset is hex text, as HexToLong reads it, while the value is already a number.
    mComm::PokeHexValue("2", c.value);
    std::vector<std::uint8_t> tail = Loaded();
    tail.erase(tail.begin(), tail.begin() + 2);
    EXPECT_EQ(tail, c.expected) << c.value;
    EXPECT_EQ(mComm::SaveBuffer[0], 0xAA);
  }
}

TEST(PokeHexValueTest, KeepsBytesStoredBeforeAFailingIndex) {
  mComm::SaveBuffer.Assign({0xAA, 0xAA, 0xAA});
  // 0x100 needs two bytes but only index 2 exists: 00 is stored there, then 01 at index 3 raises
  // the error. The first byte is not taken back.
  EXPECT_EQ(ErrorNumberOf([] { mComm::PokeHexValue("2", 0x100); }), 9);
  EXPECT_EQ(Loaded(), (std::vector<std::uint8_t>{0xAA, 0xAA, 0x00}));

  // An offset that overflows stores nothing.
  EXPECT_EQ(ErrorNumberOf([] { mComm::PokeHexValue("80000000", 1); }), 6);
  EXPECT_EQ(ErrorNumberOf([] { mComm::PokeHexValue("zz", 1); }), 13);
  EXPECT_EQ(Loaded(), (std::vector<std::uint8_t>{0xAA, 0xAA, 0x00}));
}

class ToolkitWithHostTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  host::ScopedPlatform scope{platform};
};

TEST_F(ToolkitWithHostTest, FileExistsAbsorbsOnlyDiskNotReadyAndNoDevice) {
  platform.probeAnswer = ProbeResult{ProbeResult::Outcome::Found, 0, {}};
  EXPECT_TRUE(mComm::FileExists("C:\\x"));
  // A default ProbeResult stands for a file that was not found.
  platform.probeAnswer = ProbeResult{};
  EXPECT_FALSE(mComm::FileExists("C:\\x"));
  for (const long number : {71L, 68L}) {
    platform.probeAnswer =
        ProbeResult{ProbeResult::Outcome::Failed, number, "whatever"};
    EXPECT_FALSE(mComm::FileExists("C:\\x")) << number;
  }
  EXPECT_TRUE(platform.notices.empty());
}

TEST_F(ToolkitWithHostTest, FileExistsEndsTheProgramOnAnyOtherError) {
  struct Case {
    long number;
    const char* expected;
  };
  // The character after # is reserved for the sign: a blank for 75 and 0, a minus for -5. The
  // outcome Failed makes it an error even when the number is 0.
  const Case cases[] = {
      {75, "予期しないエラー # 75が発生しました。パス名が無効です。"},
      {0, "予期しないエラー # 0が発生しました。パス名が無効です。"},
      {-5, "予期しないエラー #-5が発生しました。パス名が無効です。"},
  };
  for (const auto& c : cases) {
    platform.notices.clear();
    platform.probeAnswer = ProbeResult{ProbeResult::Outcome::Failed, c.number,
                                       "パス名が無効です。"};
    EXPECT_THROW(mComm::FileExists("C:\\x"), host::ProgramEnd);
    EXPECT_EQ(platform.notices,
              (std::vector<Notice>{{c.expected, host::NoticeStyle::Critical}}));
  }
}

TEST_F(ToolkitWithHostTest, PickerFillsTheRecordAndAnswersThePathBeforeNul) {
  platform.pickerAnswer = "C:\\Picked\\Velko00.sav";
  // Joined from parts because a single literal would end at the embedded nul when converted to a
  // string.
  const std::string filter = std::string("Desc") + '\0' + "*.sav";
  EXPECT_EQ(mComm::PickSaveFile(0x1234, filter, "C:\\Start"),
            "C:\\Picked\\Velko00.sav");
  // Filled in by the call above, so it can only be read after it.
  const auto& record = *platform.pickerRecord;
  EXPECT_EQ(record.owner, 0x1234u);
  EXPECT_EQ(record.instance, 0x400000u);
  // One more nul is added behind the filter the caller passed.
  EXPECT_EQ(record.filter, filter + '\0');
  EXPECT_EQ(record.filterIndex, 1u);
  EXPECT_EQ(record.file, std::vector<char>(256, '\0'));
  EXPECT_EQ(record.fileTitle, std::vector<char>(256, '\0'));
  EXPECT_EQ(record.initialDir, "C:\\Start");
  EXPECT_EQ(record.flags, 0x00081804u);
}

TEST_F(ToolkitWithHostTest, PickerAnswersEmptyOnCancelAndForTooLongPaths) {
  platform.pickerAnswer.reset();
  EXPECT_EQ(mComm::PickSaveFile(0, "a", "b"), "");
  // 255 characters and their nul just fill the 256-byte buffer. One more leaves no room for the
  // nul, and the answer is empty, the same as for a cancelled dialog.
  platform.pickerAnswer = std::string(255, 'p');
  EXPECT_EQ(mComm::PickSaveFile(0, "a", "b"), std::string(255, 'p'));
  platform.pickerAnswer = std::string(256, 'p');
  EXPECT_EQ(mComm::PickSaveFile(0, "a", "b"), "");
}

TEST_F(ToolkitWithHostTest, LoadAndStoreCarryTheWholeBufferAndItsErrors) {
  platform.files["C:\\f"] = {9, 8, 7};
  mComm::LoadSaveBuffer("C:\\f");
  EXPECT_EQ(Loaded(), (std::vector<std::uint8_t>{9, 8, 7}));
  mComm::SaveBuffer[1] = 0;
  mComm::StoreSaveBuffer("C:\\f");
  EXPECT_EQ(platform.files["C:\\f"], (std::vector<std::uint8_t>{9, 0, 7}));

  platform.readError = host::Error::FromNumber(71);
  EXPECT_EQ(ErrorNumberOf([] { mComm::LoadSaveBuffer("C:\\f"); }), 71);
  // The failed load leaves the earlier content in place, the edited byte included.
  EXPECT_EQ(Loaded(), (std::vector<std::uint8_t>{9, 0, 7}));
}

}  // namespace
}  // namespace velkox_test
