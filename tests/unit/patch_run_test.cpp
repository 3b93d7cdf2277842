// The run's roads that only a scripted host can reach: the order of the host
// calls, the owner form's lifetime and what a failure leaves behind.
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "patch/velkox.hpp"
#include "support/save_data.hpp"

namespace velkox_test {
namespace {

using host::NoticeStyle;

// Each test scripts a fake host, runs the patcher's Main down to an exit status, then reads the
// outcome from the same fake: its log of calls, its files, the notices shown and the form's
// layout. Registry values, files and scripted failures therefore have to be set before Run(). The
// statuses tell the outcomes apart: 0 for a patched save, 1 for a run that ended before reading a
// save, 3 for a failure that left the save unchanged and 4 for a failure after the store.
const std::string kSaveDir = "C:\\Game\\Save";
const std::string kSavePath = "C:\\Game\\Save\\Velko00.sav";

using velkox_test::Patched;
using velkox_test::SampleSave;

class PatchRunTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  // Declared after the fake because it is built from a reference to it; members are destroyed in
  // reverse order, so the scope ends while the fake still exists.
  host::ScopedPlatform scope{platform};

  // Takes a stored value rather than a text so that a test can give it a wrong type. A test that
  // never calls this leaves the key absent, which is how the registry failure is produced.
  void SetSaveDir(const StoredValue& value) {
    platform.keys["Software\\QUORINDALE\\VELKO"]["SaveDir"] = value;
  }
  int Run() { return host::RunToExitStatus(mVelkoX::Main); }
};

TEST_F(PatchRunTest, PatchesTheSaveThenUnloadsTheFormThenSaysSo) {
  SetSaveDir(Sz(kSaveDir));
  // The patch range starts at 0x48 = 72 and is 152 long, so it ends at 224; the last 76 of these
  // 300 bytes lie behind it and must survive.
  platform.files[kSavePath] = SampleSave(300);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(platform.files[kSavePath], Patched(SampleSave(300)));
  // The host learns that only the patch range changed.
  EXPECT_EQ(platform.replacedRanges,
            (std::vector<host::ByteRange>{{0x48, 152}}));
  // The whole log is compared, so an extra call fails as surely as a changed order. The registry
  // key is closed before the file is probed, and the form is gone before the notice appears.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{
                                "form+", "open", "query", "query", "close",
                                "probe " + kSavePath, "read " + kSavePath,
                                "replace " + kSavePath, "form-", "notice"}));
  EXPECT_EQ(platform.notices,
            (std::vector<Notice>{{"終了しました。", NoticeStyle::Plain}}));
  ASSERT_TRUE(platform.formLayout);
  EXPECT_EQ(platform.formLayout->caption, "Dummy");
  EXPECT_EQ(platform.formLayout->clientWidth, 3240);
  EXPECT_EQ(platform.formLayout->clientHeight, 1725);
  EXPECT_EQ(platform.formLayout->left, 60);
  EXPECT_EQ(platform.formLayout->top, 345);
  EXPECT_EQ(platform.formLayout->startUpPosition, 3);
}

TEST_F(PatchRunTest, JoinsTheDirectoryWithOneSeparator) {
  struct Case {
    StoredValue saveDir;
    std::string probed;
  };
  // Built by a function rather than braced in place: GCC 12 at -O3 takes the
  // braced vectors of this table for uninitialised.
  const auto typed = [](std::uint32_t type, std::vector<std::uint8_t> data) {
    return StoredValue{type, std::move(data)};
  };
  const Case cases[] = {
      {Sz("C:\\Game\\Save"), "C:\\Game\\Save\\Velko00.sav"},
      {Sz("C:\\Game\\Save\\"), "C:\\Game\\Save\\Velko00.sav"},
      {Sz(""), "\\Velko00.sav"},
      // Neither a number nor bytes name a directory: taken as empty text.
      {typed(host::reg::kDword, {1, 0, 0, 0}), "\\Velko00.sav"},
      {typed(host::reg::kBinary, {'C', ':', '\\'}), "\\Velko00.sav"},
      {typed(host::reg::kExpandSz, {'C', ':', 0}), "\\Velko00.sav"},
  };
  for (const auto& c : cases) {
    // One fake serves all the cases: without this the log would go on from the last round and
    // index 5 below would point at an old call.
    platform.calls.clear();
    platform.files.clear();
    platform.files[c.probed] = SampleSave(224);
    SetSaveDir(c.saveDir);
    EXPECT_EQ(Run(), 0);
    // Index 5 follows form+, open, query, query and close, so a value of the wrong type must still
    // cost the same two queries.
    EXPECT_EQ(platform.calls[5], "probe " + c.probed);
    EXPECT_EQ(platform.files[c.probed], Patched(SampleSave(224)));
  }
}

TEST_F(PatchRunTest, OffersThePickerWhenTheSaveIsNotInTheDirectory) {
  SetSaveDir(Sz(kSaveDir));
  platform.currentDirectory = "D:\\Here";
  platform.pickerAnswer = "D:\\Elsewhere\\Velko00.sav";
  platform.files["D:\\Elsewhere\\Velko00.sav"] = SampleSave(224);
  EXPECT_EQ(Run(), 0);
  const auto& record = *platform.pickerRecord;
  EXPECT_EQ(record.owner, 0xBEEFu) << "the hidden form owns the dialog";
  EXPECT_EQ(record.initialDir, "D:\\Here");
  EXPECT_EQ(record.filter, std::string("セーブファイル(Velko00.sav)") + '\0' +
                               "Velko00.sav" + '\0');
  EXPECT_EQ(platform.files["D:\\Elsewhere\\Velko00.sav"],
            Patched(SampleSave(224)));
}

TEST_F(PatchRunTest, ACancelledPickEndsSilentlyWithNothingRead) {
  SetSaveDir(Sz(kSaveDir));
  // An empty answer stands for the user cancelling the dialog.
  platform.pickerAnswer.reset();
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(platform.notices.empty());
  EXPECT_EQ(platform.calls.back(), "form-");
  EXPECT_EQ(platform.liveWindows, 0);
  for (const auto& call : platform.calls) {
    EXPECT_FALSE(call.starts_with("read") || call.starts_with("replace"))
        << call;
  }
}

TEST_F(PatchRunTest, AShortSaveIsReportedAndNeverWritten) {
  SetSaveDir(Sz(kSaveDir));
  // One byte less than the 224 at which the patch range ends, so the range no longer fits.
  platform.files[kSavePath] = SampleSave(223);
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(platform.files[kSavePath], SampleSave(223));
  EXPECT_EQ(platform.notices,
            (std::vector<Notice>{{"実行時エラー '9':\n\n"
                                  "インデックスが有効範囲にありません。",
                                  NoticeStyle::Critical}}));
  EXPECT_EQ(platform.liveWindows, 0);
}

TEST_F(PatchRunTest, AStoreFailureIsReportedWithoutTheFinishNotice) {
  SetSaveDir(Sz(kSaveDir));
  platform.files[kSavePath] = SampleSave(224);
  // Makes the replace call fail, after the save was read and patched in memory; the stored bytes
  // must still be the old ones.
  platform.replaceError = host::Error::FromNumber(61);
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(platform.files[kSavePath], SampleSave(224));
  EXPECT_EQ(platform.notices,
            (std::vector<Notice>{{"実行時エラー '61':\n\n"
                                  "ディスクの空き容量が不足しています。",
                                  NoticeStyle::Critical}}));
}

// The report's last line says where it happened: the call that failed, or
// why the program refused, then the path; a bare number has no such line.
TEST_F(PatchRunTest, TheReportNamesTheFailedCallOrTheRefusalsReason) {
  struct Case {
    host::Error error;
    std::string report;
  };
  const std::string head = "実行時エラー '75':\n\nパス名が無効です。";
  const Case cases[] = {
      {host::Error::FromNumber(75), head},
      {host::Error::FromNumber(75, "rename", "/s/Velko00.sav"),
       head + "\n(rename: /s/Velko00.sav)"},
      {host::Error::FromNumber(75, "fsync"), head + "\n(fsync)"},
      {host::Error::Refused(75, "a FIFO, not a regular file", "/s/Velko00.sav"),
       head + "\n(a FIFO, not a regular file: /s/Velko00.sav)"},
      {host::Error::Refused(75, "no write permission bits"),
       head + "\n(no write permission bits)"},
  };
  SetSaveDir(Sz(kSaveDir));
  for (const auto& c : cases) {
    platform.notices.clear();
    platform.files[kSavePath] = SampleSave(224);
    platform.replaceError = c.error;
    EXPECT_EQ(Run(), 3) << c.report;
    ASSERT_EQ(platform.notices.size(), 1u) << c.report;
    EXPECT_EQ(platform.notices[0].text, c.report);
    EXPECT_EQ(platform.notices[0].style, NoticeStyle::Critical);
  }
}

// Status 3 promises an unchanged save; a failure after the store is 4.
TEST_F(PatchRunTest, AFinishNoticeThatFailsAfterTheStoreEndsWithStatus4) {
  SetSaveDir(Sz(kSaveDir));
  platform.files[kSavePath] = SampleSave(224);
  platform.noticeError = host::Error::FromNumber(57);
  EXPECT_EQ(Run(), 4);
  EXPECT_EQ(platform.files[kSavePath], Patched(SampleSave(224)));
  // The next run starts afresh: a failed store is 3 again.
  platform.files[kSavePath] = SampleSave(224);
  platform.replaceError = host::Error::FromNumber(61);
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(platform.files[kSavePath], SampleSave(224));
}

TEST_F(PatchRunTest, ARegistryFailureEndsBeforeAnyFileIsTouched) {
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform.notices.size(), 2u);
  // The open fails, so no query follows and there is no key to close; the form is still unloaded,
  // after both notices.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"form+", "open", "notice",
                                                      "notice", "form-"}));
}

TEST_F(PatchRunTest, ADiskNotReadyReadsAsAMissingFile) {
  SetSaveDir(Sz(kSaveDir));
  // The failed probe must lead to the picker and not to an error notice. Cancelling the picker
  // then ends the run with 1.
  platform.probeAnswer =
      host::ProbeResult{host::ProbeResult::Outcome::Failed, 71, "x"};
  platform.pickerAnswer.reset();
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(platform.pickerRecord.has_value());
  EXPECT_TRUE(platform.notices.empty());
}

}  // namespace
}  // namespace velkox_test
