/*
 * Builds the program's Error objects: both factories go through the one constructor, and
 * DescriptionOf supplies their Japanese text from a constant table.
 */
#include "host/error.hpp"

#include <utility>

namespace host {

namespace {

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

// The base class is initialised first and copies the description, so moving that string into
// description_ afterwards leaves what() intact; reason_ starts empty.
Error::Error(long number, std::string description, std::string operation,
             std::string path)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)),
      operation_(std::move(operation)),
      path_(std::move(path)) {}

Error Error::FromNumber(long number, std::string operation, std::string path) {
  return Error(number, DescriptionOf(number), std::move(operation),
               std::move(path));
}

// The operation is left empty because WhereOf falls back to the reason only then: why "a FIFO"
// with path "/p" is reported as "(a FIFO: /p)".
Error Error::Refused(long number, std::string why, std::string path) {
  Error error = FromNumber(number, {}, std::move(path));
  error.reason_ = std::move(why);
  return error;
}

std::string DescriptionOf(long number) {
  for (const auto& entry : kDescriptions) {
    if (entry.number == number) return entry.text;
  }
  // An unlisted number, such as 10, is not a failure here: FromNumber still returns an Error with
  // that number, and its description and what() are empty.
  return {};
}

}  // namespace host
