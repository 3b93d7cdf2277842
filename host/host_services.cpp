#include "host/host_services.hpp"

#include <new>
#include <optional>
#include <utility>

namespace host {

namespace {

Platform* current_platform = nullptr;
bool save_stored = false;

struct NumberedText {
  long number;
  const char* text;
};

// The descriptions the program speaks, in Japanese like the rest of it.
constexpr NumberedText kDescriptions[] = {
    {errors::kInvalidCall, "プロシージャの呼び出し、または引数が不正です。"},
    {errors::kOverflow, "オーバーフローしました。"},
    {errors::kOutOfMemory, "メモリが不足しています。"},
    {errors::kSubscriptOutOfRange, "インデックスが有効範囲にありません。"},
    {errors::kTypeMismatch, "型が一致しません。"},
    {errors::kInternal, "内部エラーです。"},
    {errors::kBadFileName, "ファイル名または番号が不正です。"},
    {errors::kFileNotFound, "ファイルが見つかりません。"},
    {errors::kDeviceIo, "デバイス I/O エラーです。"},
    {errors::kFileExists, "既に同名のファイルが存在しています。"},
    {errors::kDiskFull, "ディスクの空き容量が不足しています。"},
    {errors::kInputPastEnd, "ファイルにこれ以上データがありません。"},
    {errors::kTooManyFiles, "ファイルが多すぎます。"},
    {errors::kDeviceUnavailable, "デバイスが準備されていません。"},
    {errors::kPermissionDenied, "書き込みできません。"},
    {errors::kDiskNotReady, "ディスクが準備されていません。"},
    {errors::kRenameAcrossDisks,
     "ドライブ名が異なるファイル名は変更できません。"},
    {errors::kPathFileAccess, "パス名が無効です。"},
    {errors::kPathNotFound, "パスが見つかりません。"},
};

}  // namespace

Error::Error(long number, std::string description)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)) {}

Error Error::FromNumber(long number) {
  return Error(number, DescriptionOf(number));
}

std::string DescriptionOf(long number) {
  for (const auto& entry : kDescriptions) {
    if (entry.number == number) return entry.text;
  }
  return {};
}

Platform& Current() {
  if (current_platform == nullptr) {
    throw Error::FromNumber(errors::kInternal);
  }
  return *current_platform;
}

void Use(Platform& platform) { current_platform = &platform; }

ScopedPlatform::ScopedPlatform(Platform& platform)
    : previous_(current_platform) {
  current_platform = &platform;
}

ScopedPlatform::~ScopedPlatform() { current_platform = previous_; }

void ShowNotice(std::string_view text, NoticeStyle style) {
  Current().ShowMessageBox(std::string(text), style);
}

void EndProgram() { throw ProgramEnd{}; }

void NoteSaveStored() { save_stored = true; }

void ReportUnhandledError(const Error& error) {
  ShowNotice("実行時エラー '" + std::to_string(error.Number()) + "':\n\n" +
                 error.Description(),
             NoticeStyle::Critical);
}

int RunToExitStatus(const std::function<void()>& body) {
  std::optional<Error> failure;
  save_stored = false;
  try {
    body();
    return exit_status::kFinished;
  } catch (const ProgramEnd&) {
    return exit_status::kEnded;
  } catch (const Error& error) {
    failure = error;
  } catch (const std::bad_alloc&) {
    failure = Error::FromNumber(errors::kOutOfMemory);
  } catch (const std::exception& other) {
    // Anything else is a fault of the program itself: report it as such.
    failure = Error(errors::kInternal,
                    DescriptionOf(errors::kInternal) + other.what());
  }
  try {
    ReportUnhandledError(*failure);
  } catch (...) {
    // The report could not be shown either; the exit status still tells.
  }
  return save_stored ? exit_status::kStoredThenFailed
                     : exit_status::kUnhandledError;
}

}  // namespace host
