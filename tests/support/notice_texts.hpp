// What velkox prints, byte for byte as the program has it (patch/, registry/,
// toolkit/, host/), and the game's registry data its runs read: the tests of
// the real programs judge their output by these. The notices are the same in
// every locale; the program's own lines (the report, the usage, the search's
// lines) are given as the tests' runs see them, in the C locale: in English.
#pragma once

#include <string>

namespace velkox_test {

// ---- Notices on standard output, each with its line's end.

// The run's finish.
inline constexpr const char* kFinished = "終了しました。\n";

// Registry failures, each shown after the status that caused it.
inline constexpr const char* kOpenFailed =
    "レジストリのオープンに失敗しました。";
inline constexpr const char* kQueryFailed =
    "レジストリの値の取得に失敗しました。";

// What standard output holds after a registry failure: the status, then
// `text`, a line each.
inline std::string RegistryFailure(int status, const char* text) {
  return std::to_string(status) + "\n" + text + "\n";
}

// ---- Reports on standard error.

// Descriptions of the errors the tests meet, in the report and the lines on
// standard error.
inline constexpr const char* kSubscriptOutOfRange = "Subscript out of range.";
inline constexpr const char* kPathFileAccess = "Path/file access error.";
inline constexpr const char* kFileNotFound = "File not found.";
inline constexpr const char* kCannotWrite = "Cannot write.";
inline constexpr const char* kDiskFull = "Disk full.";
// A description in a notice, which is Japanese in every locale.
inline constexpr const char* kPathFileAccessInNotice = "パス名が無効です。";

// The report of an error that ends the run: how it starts, and its first
// line.
inline constexpr const char* kErrorReportStart = "Run-time error '";
inline std::string ErrorReportHead(long number) {
  return kErrorReportStart + std::to_string(number) + "':";
}

// The report of an error that ends the run, where no call or path is named.
inline std::string ErrorReport(long number, const char* description) {
  return ErrorReportHead(number) + "\n\n" + description;
}

// The probe's report of an error it did not expect: the number after a
// blank (where a minus sign would stand), then the description.
inline std::string UnexpectedError(long number, const char* description) {
  return "予期しないエラー #" + std::string(number < 0 ? "" : " ") +
         std::to_string(number) + "が発生しました。" + description;
}

// The picker's filter, which the terminal shows as its title.
inline constexpr const char* kPickerFilter = "セーブファイル(Velko00.sav)";
// The terminal's picker, on a line it cannot take, and on a name of no file
// (in a locale that is not Japanese).
inline constexpr const char* kPathTooLong = "The path is too long.";
inline constexpr const char* kNoFileToPick = "No such file.";

// The usage, from its first line; after an argument it does not take.
inline constexpr const char* kUsageHead = "Usage: velkox\n";
inline constexpr const char* kArgumentRefused = "velkox: unexpected argument: ";

// The prefix search: the prefix it found, and that it found none.
inline constexpr const char* kPrefixToldStart = "Wine prefix: ";
inline std::string PrefixTold(const std::string& prefix) {
  return kPrefixToldStart + prefix + "\n";
}
inline constexpr const char* kNoPrefix =
    "No Wine prefix in the places searched holds the game's registry value "
    "(SaveDir). A prefix can be named in WINEPREFIX: "
    "WINEPREFIX=<path of the prefix> velkox\n";
// The same two under a Japanese locale.
inline constexpr const char* kPrefixToldStartJapanese = "Wine プレフィックス: ";
inline constexpr const char* kNoPrefixJapanese =
    "ゲームのレジストリ値 (SaveDir) を持つ Wine "
    "プレフィックスは、探した場所のどこにもありません。"
    "プレフィックスは WINEPREFIX で指定できます: "
    "WINEPREFIX=<プレフィックスのパス> velkox\n";
inline std::string RelativeWineprefix(const std::string& named) {
  return "velkox: invalid directory " + named +
         " in WINEPREFIX: not an absolute path\n";
}
inline constexpr const char* kNoHome =
    "velkox: could not determine your home directory\n";
inline std::string RelativeHome(const std::string& home) {
  return "velkox: your home directory " + home + " is not an absolute path\n";
}

// ---- The game's registry data, as Wine writes it in user.reg.

// The head of a 64-bit prefix's user.reg.
inline constexpr const char* kUserRegHead =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n#arch=win64\n\n";

// The game's key, its section's first lines.
inline constexpr const char* kGameKeyHeader =
    "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n#time=1dd8a7bf207cb8c\n";

// The game's key with its SaveDir: `value` as it stands after the '=' (a
// quoted text, or another type's data).
inline std::string GameKey(const std::string& value) {
  return kGameKeyHeader + ("\"SaveDir\"=" + value) + "\n";
}

// The save folder most tests keep the save in, as the registry names it and
// under the prefix.
inline constexpr const char* kSaveFolder = "C:\\users\\me\\Saved Games\\Velko";
inline constexpr const char* kSaveFolderQuoted =
    "\"C:\\\\users\\\\me\\\\Saved Games\\\\Velko\"";
inline constexpr const char* kSaveFolderInPrefix =
    "drive_c/users/me/Saved Games/Velko";
inline constexpr const char* kSaveName = "Velko00.sav";

// The key the registry writer's tests write to.
inline constexpr const char* kWriterKey = "Software\\VelkoX\\Writer";

}  // namespace velkox_test
