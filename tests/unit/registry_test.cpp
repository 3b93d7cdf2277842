/*
 * Drives the registry reader and writer of mCommReg against a FakePlatform that holds keys in
 * memory and records notices, calls, written values and the count of open keys. A test sets stored
 * values or statuses on the fake, calls RegReadValue or RegWriteValue, then checks both the answer
 * and what the fake recorded. A failing read shows two notices and ends the program by exception,
 * while a failing platform call during a write is answered with false. What the fake records piles
 * up across calls, so tests that repeat calls clear it where they compare it per call.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "fake_platform.hpp"
#include "registry/registry_access.hpp"

namespace velkox_test {
namespace {

using host::NoticeStyle;
using mCommReg::RegistryValue;

constexpr const char* kKey = "Software\\Test";

class RegistryReaderTest : public ::testing::Test {
 protected:
  // Must stay declared before the scope that is built from it: members are destroyed in reverse,
  // so the scope ends while the fake still exists.
  FakePlatform platform;
  host::ScopedPlatform scope{platform};

  // Each call overwrites the same value name, so one row of a table leaves nothing behind for the
  // next.
  RegistryValue Read(const StoredValue& stored) {
    platform.keys[kKey]["V"] = stored;
    return mCommReg::RegReadValue(host::kHkeyCurrentUser, kKey, "V");
  }
};

// Appends the zero byte that stored strings carry: "1.5" becomes the four bytes 0x31 0x2E 0x35
// 0x00.
std::vector<std::uint8_t> Terminated(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Type and bytes are not checked against each other, which lets a row pair the dword type with two
// bytes.
StoredValue Raw(std::uint32_t type, std::vector<std::uint8_t> data) {
  return {type, std::move(data)};
}

TEST_F(RegistryReaderTest, BuildsTheResultFromTheValueType) {
  struct Case {
    const char* label;
    StoredValue stored;
    RegistryValue expected;
  };
  // Dwords are read least significant byte first, as signed 32-bit numbers, and come back as
  // doubles: 78 56 34 12 is 0x12345678, or 305419896, and FE FF FF FF is -2. Two bytes 34 12 count
  // as 0x1234, or 4660. Types other than 1, 3 and 4 give the empty RegistryValue.
  const Case cases[] = {
      {"sz with terminator", Sz("C:\\Save"), RegistryValue("C:\\Save")},
      {"sz without terminator", Sz("C:\\Save", false),
       RegistryValue("C:\\Save")},
      {"sz cut at nul", Sz(std::string("ab\0cd", 5)), RegistryValue("ab")},
      {"empty sz", Sz(""), RegistryValue("")},
      {"sz of no bytes", Raw(1, {}), RegistryValue("")},
      {"dword", Raw(4, {0x78, 0x56, 0x34, 0x12}), RegistryValue(305419896.0)},
      {"dword -2", Raw(4, {0xFE, 0xFF, 0xFF, 0xFF}), RegistryValue(-2.0)},
      {"dword high bit", Raw(4, {0, 0, 0, 0x80}), RegistryValue(-2147483648.0)},
      {"short dword", Raw(4, {0x34, 0x12}), RegistryValue(4660.0)},
      {"binary", Raw(3, {0x00, 0xFF, 0x7F, 0x80, 0x81, 0x9F}),
       RegistryValue(
           std::vector<std::uint8_t>{0x00, 0xFF, 0x7F, 0x80, 0x81, 0x9F})},
      {"empty binary", Raw(3, {}), RegistryValue(std::vector<std::uint8_t>{})},
      {"expand sz", Raw(2, {'%', 'X', '%', 0}), RegistryValue()},
      {"multi sz", Raw(7, {'a', 0, 'b', 0, 0}), RegistryValue()},
      {"qword", Raw(11, {1, 2, 3, 4, 5, 6, 7, 8}), RegistryValue()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.stored), c.expected) << c.label;
    EXPECT_EQ(platform.openKeys, 0) << c.label;
  }
  // The rows with unsupported types are covered too: they read as empty without a notice or an
  // exception.
  EXPECT_TRUE(platform.notices.empty());
  EXPECT_EQ(platform.lastDesiredAccess, 0xF003Fu);
}

TEST_F(RegistryReaderTest, AFailingCallShowsStatusAndTextThenEnds) {
  struct Case {
    // Points at the status field of the fake that this row makes fail, so one loop can break the
    // open, either query or the close.
    long* status;
    long value;
    const char* shown;
    const char* text;
  };
  const char* open = "レジストリのオープンに失敗しました。";
  const char* query = "レジストリの値の取得に失敗しました。";
  const char* close = "レジストリのクローズに失敗しました。";
  // The two query statuses fail separate calls yet share one message. In the narrowed rows 0x10005
  // keeps only its low half, 5, and 40000 lies above 32767, so it shows as 40000 - 65536 = -25536.
  const Case cases[] = {
      {&platform.openStatus, 2, "2", open},
      {&platform.openStatus, 5, "5", open},
      {&platform.firstQueryStatus, 2, "2", query},
      {&platform.secondQueryStatus, 234, "234", query},
      {&platform.closeStatus, 6, "6", close},
      // Statuses are narrowed to 16 bits before they are shown.
      {&platform.openStatus, 0x10005, "5", open},
      {&platform.openStatus, 40000, "-25536", open},
  };
  for (const auto& c : cases) {
    // Without this reset the failure set by an earlier row would still be there and could end the
    // read before the call this row is about.
    platform.openStatus = platform.firstQueryStatus =
        platform.secondQueryStatus = platform.closeStatus = 0;
    platform.notices.clear();
    *c.status = c.value;
    // A readable value is in place, so the status set above is the only reason for the read to
    // fail.
    platform.keys[kKey]["V"] = Sz("x");
    EXPECT_THROW(mCommReg::RegReadValue(host::kHkeyCurrentUser, kKey, "V"),
                 host::ProgramEnd);
    EXPECT_EQ(platform.notices,
              (std::vector<Notice>{{c.shown, NoticeStyle::Plain},
                                   {c.text, NoticeStyle::Plain}}))
        << c.value;
    // Zero is expected for the row with the failing close as well, so a close counts as giving the
    // key back whatever status it answers.
    EXPECT_EQ(platform.openKeys, 0) << "the key is given back on every road";
  }
}

TEST_F(RegistryReaderTest, MissingKeyAndMissingValueReadAsStatusTwo) {
  EXPECT_THROW(mCommReg::RegReadValue(host::kHkeyCurrentUser, "Nope", "V"),
               host::ProgramEnd);
  // Indexing alone creates the key without values, so the next read gets past the open and fails
  // at the query.
  platform.keys[kKey];
  EXPECT_THROW(mCommReg::RegReadValue(host::kHkeyCurrentUser, kKey, "Nope"),
               host::ProgramEnd);
  // Nothing clears the notices between the two reads, so both pairs are expected in call order,
  // number before text.
  EXPECT_EQ(platform.notices,
            (std::vector<Notice>{
                {"2", NoticeStyle::Plain},
                {"レジストリのオープンに失敗しました。", NoticeStyle::Plain},
                {"2", NoticeStyle::Plain},
                {"レジストリの値の取得に失敗しました。", NoticeStyle::Plain}}));
}

TEST(TrimAtNullTest, CutsAtTheFirstNul) {
  // The explicit length keeps the embedded nuls, which a plain literal would lose. Of two nuls the
  // first one decides.
  EXPECT_EQ(mCommReg::TrimAtNull(std::string("ab\0c\0", 5)), "ab");
  EXPECT_EQ(mCommReg::TrimAtNull("abc"), "abc");
  EXPECT_EQ(mCommReg::TrimAtNull(std::string("\0x", 2)), "");
  EXPECT_EQ(mCommReg::TrimAtNull(""), "");
}

class RegistryWriterTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  host::ScopedPlatform scope{platform};
};

TEST_F(RegistryWriterTest, ChoosesTypeDataAndSizeFromTheKind) {
  struct Case {
    RegistryValue value;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  // Integers are widened with their sign, so -2 fills four bytes, and true is stored as -1, with
  // every bit set. Doubles become text of at most 15 significant digits, which turns 0.1 + 0.2
  // into 0.3. Dates count days from 30 December 1899: 45000.5 is noon on 2023/03/15, and the whole
  // number 2.0 is written without a time.
  const Case cases[] = {
      {RegistryValue("C:\\Save"), 1, {'C', ':', '\\', 'S', 'a', 'v', 'e', 0}},
      {RegistryValue(""), 1, {0}},
      {RegistryValue(std::int16_t{-2}), 4, {0xFE, 0xFF, 0xFF, 0xFF}},
      {RegistryValue(std::int32_t{0x12345678}), 4, {0x78, 0x56, 0x34, 0x12}},
      {RegistryValue(true), 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {RegistryValue(false), 4, {0, 0, 0, 0}},
      {RegistryValue(std::vector<std::uint8_t>{1, 2, 3, 4}), 3, {1, 2, 3, 4}},
      {RegistryValue(std::vector<std::uint8_t>{}), 3, {}},
      {RegistryValue(1.5), 1, Terminated("1.5")},
      {RegistryValue(1e20), 1, Terminated("1E+20")},
      {RegistryValue(-0.25), 1, Terminated("-0.25")},
      {RegistryValue(0.1 + 0.2), 1, Terminated("0.3")},
      {RegistryValue(1.0 / 3.0), 1, Terminated("0.333333333333333")},
      {RegistryValue(1.5e-7), 1, Terminated("1.5E-07")},
      {RegistryValue(mCommReg::DateValue{45000.5}), 1,
       Terminated("2023/03/15 12:00:00")},
      {RegistryValue(mCommReg::DateValue{2.0}), 1, Terminated("1900/01/01")},
      {RegistryValue(), 1, {0}},
  };
  for (const auto& c : cases) {
    platform.sets.clear();
    EXPECT_TRUE(
        mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "V", c.value))
        << c.value.TypeName();
    // Has to stop the test on failure, because the next lines index the first element.
    ASSERT_EQ(platform.sets.size(), 1u);
    EXPECT_EQ(platform.sets[0].type, c.type) << c.value.TypeName();
    EXPECT_EQ(platform.sets[0].data, c.data) << c.value.TypeName();
  }
  EXPECT_EQ(platform.lastCreateOptions, 1u);
  EXPECT_EQ(platform.lastDesiredAccess, 0xF003Fu);
  EXPECT_EQ(platform.openKeys, 0);
}

// Numbers are written with a comma in the locale it names (scripts/test
// makes it); the stored text keeps the point that Windows programs read.
TEST_F(RegistryWriterTest, StoresADoubleWithAPointInACommaLocale) {
  // The name is copied into a string because a later setlocale call may overwrite the storage it
  // came from. The destructor puts the locale back on each way out, the skip below included.
  struct NumericLocale {
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    ~NumericLocale() { std::setlocale(LC_NUMERIC, previous.c_str()); }
  } restore;
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 missing";
  }
  const struct {
    double number;
    const char* text;
  } cases[] = {{1.5, "1.5"}, {-0.25, "-0.25"}, {1.5e-7, "1.5E-07"}};
  for (const auto& c : cases) {
    platform.sets.clear();
    EXPECT_TRUE(mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "V",
                                        RegistryValue(c.number)));
    ASSERT_EQ(platform.sets.size(), 1u);
    EXPECT_EQ(platform.sets[0].data, Terminated(c.text));
  }
}

// The kind is not kept across the round trip: the integer -7 and the boolean true both return as
// doubles, true as -1.0.
TEST_F(RegistryWriterTest, ReadsBackWhatItStored) {
  ASSERT_TRUE(mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "T",
                                      RegistryValue("C:\\Save")));
  ASSERT_TRUE(mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "L",
                                      RegistryValue(std::int32_t{-7})));
  ASSERT_TRUE(mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "B",
                                      RegistryValue(true)));
  EXPECT_EQ(mCommReg::RegReadValue(host::kHkeyCurrentUser, kKey, "T"),
            RegistryValue("C:\\Save"));
  EXPECT_EQ(mCommReg::RegReadValue(host::kHkeyCurrentUser, kKey, "L"),
            RegistryValue(-7.0));
  EXPECT_EQ(mCommReg::RegReadValue(host::kHkeyCurrentUser, kKey, "B"),
            RegistryValue(-1.0));
}

TEST_F(RegistryWriterTest, AnswersFalseForEveryFailingCall) {
  platform.createStatus = 5;
  EXPECT_FALSE(mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "V", "x"));
  // With no key created there is nothing to set or close. A failing set, in contrast, must still
  // be followed by the close.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"create"}));

  platform.createStatus = 0;
  platform.calls.clear();
  platform.setStatus = 5;
  EXPECT_FALSE(mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "V", "x"));
  EXPECT_EQ(platform.calls,
            (std::vector<std::string>{"create", "set", "close"}));

  platform.setStatus = 0;
  platform.closeStatus = 6;
  // The value has already been set when the close fails, yet the answer is false.
  EXPECT_FALSE(mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "V", "x"));
  EXPECT_EQ(platform.openKeys, 0);
}

TEST_F(RegistryWriterTest, AByteArrayNotStartingAtZeroIsARangeError) {
  // The first member is the lower bound of the array, here 1 instead of 0.
  const RegistryValue value(mCommReg::ByteArray{1, {1, 2}});
  try {
    mCommReg::RegWriteValue(host::kHkeyCurrentUser, kKey, "V", value);
    FAIL() << "no error";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.Number(), 9);
  }
  // The bound is checked before the first platform call, so the refused write does not even create
  // the key.
  EXPECT_TRUE(platform.calls.empty());
}

}  // namespace
}  // namespace velkox_test
