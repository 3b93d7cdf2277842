// The real velkox under a Japanese locale and two others: its own lines (the
// help, the usage, the search's and its choice's, the terminal picker's, the
// home folder's and the dialogs' module's lines, the report) in Japanese under
// the first and in English under the others, and the notices the same bytes
// under all three.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/charsets.hpp"
#include "support/notice_texts.hpp"
#include "support/registry_data.hpp"
#include "support/run_velkox.hpp"
#include "support/save_data.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

enum class Language { kJapanese, kEnglish };

struct Locale {
  const char* name;
  Language language;
};

// scripts/test makes the two that Debian does not ship.
constexpr Locale kLocales[] = {{"ja_JP.UTF-8", Language::kJapanese},
                               {"C.UTF-8", Language::kEnglish},
                               {"en_US.UTF-8", Language::kEnglish}};

// Whether this machine has the locale; a run under a missing one would fall
// back to C and prove nothing.
bool Installed(const char* name) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool there = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, before.c_str());
  return there;
}

class LocaleTest : public ::testing::Test {
 protected:
  TemporaryDirectory temporary{"velkox-locale"};
  const fs::path root = temporary.Path();
  const fs::path home = root / "home";
  const fs::path prefix = root / "prefix";
  const fs::path work = root / "work";
  const fs::path savePath = prefix / kSaveFolderInPrefix / kSaveName;

  void SetUp() override {
    for (const Locale& locale : kLocales) {
      ASSERT_TRUE(Installed(locale.name))
          << locale.name << " is not installed (scripts/test makes it)";
    }
    fs::create_directories(home);
    fs::create_directories(work);
    MakePrefix(prefix);
  }

  // A prefix whose registry names the save folder, which holds no save yet.
  static void MakePrefix(const fs::path& at) {
    fs::create_directories(at / kSaveFolderInPrefix);
    fs::create_directories(at / "dosdevices");
    fs::create_directory_symlink("../drive_c", at / "dosdevices/c:");
    std::ofstream(at / "user.reg", std::ios::binary)
        << kUserRegHead << GameKey(kSaveFolderQuoted) << "\n";
  }

  RunResult Run(const Locale& locale, std::vector<std::string> arguments,
                std::map<std::string, std::string> environment) const {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.environment = {{"HOME", home.string()},
                           {"WINEPREFIX", prefix.string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"LANG", locale.name}};
    for (const auto& [name, value] : environment) {
      if (value.empty()) {
        options.environment.erase(name);
      } else {
        options.environment[name] = value;
      }
    }
    options.workingDirectory = work.string();
    return RunVelkox(options);
  }
};

// One road: how it is set up and run, its exit status, what standard output
// holds (notices: the same in every locale) and standard error in each
// language.
struct Road {
  const char* name;
  std::function<void()> setUp;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // "" removes a variable
  int status;
  std::string output;
  std::string errorsEnglish;
  std::string errorsJapanese;
  bool errorsStartOnly = false;  // the usage: the help follows
};

TEST_F(LocaleTest, OwnLinesFollowTheLocaleAndNoticesDoNot) {
  const std::string save = savePath.string();
  const fs::path launcherPrefix = home / ".PlayOnLinux/wineprefix/Velko";
  const fs::path secondLauncherPrefix = home / ".PlayOnLinux/wineprefix/Velko2";
  const Road roads[] = {
      {"the finish",
       [&] { WriteBytes(savePath, SampleSave(300)); },
       {},
       {},
       0,
       kFinished,
       "",
       ""},
      {"a registry failure",
       [&] { fs::remove(prefix / "user.reg"); },
       {},
       {},
       1,
       RegistryFailure(2, kOpenFailed),
       "",
       ""},
      {"the usage",
       {},
       {"-x"},
       {},
       2,
       "",
       std::string(kArgumentRefused) + "-x\n" + kUsageHead,
       "velkox: 引数は使いません: -x\n使い方: velkox\n",
       true},
      {"the report",
       [&] { WriteBytes(savePath, SampleSave(100)); },
       {},
       {},
       3,
       "",
       ErrorReport(9, kSubscriptOutOfRange) + "\n",
       "実行時エラー '9':\n\nインデックスが有効範囲にありません。\n"},
      {"a refusal's reason in the report",
       [&] {
         WriteBytes(savePath, SampleSave(300));
         ::chmod(savePath.c_str(), 0444);
       },
       {},
       {},
       3,
       "",
       ErrorReport(75, kPathFileAccess) +
           "\n(no write permission bits: " + save + ")\n",
       "実行時エラー '75':\n\nパス名が無効です。\n(書き込みの許可ビットがありま"
       "せん: " +
           save + ")\n"},
      {"the prefix found",
       [&] {
         MakePrefix(launcherPrefix);
         WriteBytes(launcherPrefix / kSaveFolderInPrefix / kSaveName,
                    SampleSave(300));
       },
       {},
       {{"WINEPREFIX", ""}},
       0,
       kFinished,
       PrefixTold(launcherPrefix.string()),
       kPrefixToldStartJapanese + launcherPrefix.string() + "\n"},
      {"no prefix found",
       {},
       {},
       {{"WINEPREFIX", ""}},
       1,
       RegistryFailure(2, kOpenFailed),
       kNoPrefix,
       kNoPrefixJapanese},
      {"WINEPREFIX refused",
       {},
       {},
       {{"WINEPREFIX", "rel"}},
       1,
       "",
       RelativeWineprefix("rel"),
       "velkox: WINEPREFIX のフォルダー rel は無効です: "
       "絶対パスではありません\n"},
      {"the picker, cancelled",
       {},
       {},
       {},
       1,
       "",
       std::string("Open a file: ") + kPickerFilter +
           "\nFolder: " + work.string() + "\nFile name: \n",
       std::string("ファイルを開く: ") + kPickerFilter +
           "\n場所: " + work.string() + "\nファイル名: \n"},
      {"the choice, cancelled",
       [&] {
         MakePrefix(launcherPrefix);
         MakePrefix(secondLauncherPrefix);
       },
       {},
       {{"WINEPREFIX", ""}},
       1,
       "",
       "Choose a Wine prefix:\n  1) PlayOnLinux — Velko00.sav none\n"
       "     Game: Velko\n     " +
           launcherPrefix.string() +
           "\n  2) PlayOnLinux — Velko00.sav none\n     Game: Velko2\n     " +
           secondLauncherPrefix.string() + "\nNumber: \n",
       "Wine プレフィックスを選んでください:\n  1) PlayOnLinux — Velko00.sav "
       "なし\n     ゲーム: Velko\n     " +
           launcherPrefix.string() +
           "\n  2) PlayOnLinux — Velko00.sav なし\n     ゲーム: Velko2\n     " +
           secondLauncherPrefix.string() + "\n番号: \n"},
      {"no home folder",
       {},
       {},
       {{"WINEPREFIX", ""}, {"HOME", "home"}},
       1,
       RegistryFailure(2, kOpenFailed),
       RelativeHome("home"),
       "velkox: ホームフォルダー home は絶対パスではありません\n"},
  };
  for (const Locale& locale : kLocales) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(locale.name) + ", " + road.name);
      fs::remove_all(prefix);
      fs::remove_all(home);
      fs::create_directories(home);
      MakePrefix(prefix);
      if (road.setUp) road.setUp();
      const RunResult result = Run(locale, road.arguments, road.environment);
      EXPECT_EQ(result.exitStatus, road.status) << result.errors;
      EXPECT_EQ(result.output, road.output);
      const std::string& errors = locale.language == Language::kJapanese
                                      ? road.errorsJapanese
                                      : road.errorsEnglish;
      EXPECT_EQ(road.errorsStartOnly ? result.errors.substr(0, errors.size())
                                     : result.errors,
                errors);
    }
  }
}

// --help whole: the places and the exit statuses in the locale's language,
// and nothing of the other language in it.
TEST_F(LocaleTest, HelpIsInTheLocalesLanguage) {
  for (const Locale& locale : kLocales) {
    SCOPED_TRACE(locale.name);
    const RunResult result = Run(locale, {"--help"}, {});
    EXPECT_EQ(result.exitStatus, 0);
    const bool japanese = locale.language == Language::kJapanese;
    EXPECT_EQ(result.output.starts_with(japanese ? "使い方: velkox\n"
                                                 : "Usage: velkox\n"),
              true)
        << result.output;
    EXPECT_EQ(result.output.find(japanese ? "Exit status" : "終了コード"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(japanese ? "終了コード" : "Exit status"),
              std::string::npos)
        << result.output;
  }
}

// A copy of the built velkox in `bin`, with the catalogue at `catalogue`
// under `top` (the build tree's locale/ beside it, or the install's
// share/locale); what it is run as.
fs::path CopyOfVelkox(const fs::path& top, const fs::path& bin,
                      const fs::path& catalogue) {
  const fs::path built = VELKOX_BINARY;
  fs::create_directories(top / bin);
  fs::copy_file(built, top / bin / "velkox");
  fs::create_directories((top / catalogue).parent_path());
  fs::copy_file(built.parent_path() / "locale/ja/LC_MESSAGES/velkox.mo",
                top / catalogue);
  return top / bin / "velkox";
}

// A line of the dialogs' module: a run that asks for the dialogs is refused
// them (as root) or does not trust the module beside it (a copy under /tmp,
// which others may write), and says why in the locale's language.
TEST_F(LocaleTest, TheModulesLinesFollowTheLocale) {
  const fs::path velkox =
      CopyOfVelkox(root, "build", "build/locale/ja/LC_MESSAGES/velkox.mo");
  const fs::path module = root / "build/velkox-desktop.so";
  std::ofstream(module).put('\n');
  fs::remove(prefix / "user.reg");
  const bool asRoot = ::geteuid() == 0;
  // And a Japanese locale whose charset is not UTF-8, of the test's own.
  const fs::path locales = root / "locales";
  fs::create_directories(locales);
  std::system(("localedef -c -f EUC-JP -i ja_JP '" +
               (locales / "ja_JP.EUC-JP").string() + "' 2>/dev/null")
                  .c_str());
  ASSERT_TRUE(fs::exists(locales / "ja_JP.EUC-JP"))
      << "needs localedef and Debian's locales";
  std::vector<Locale> all(std::begin(kLocales), std::end(kLocales));
  const Locale eucJp{"ja_JP.EUC-JP", Language::kJapanese};
  all.push_back(eucJp);
  for (const Locale& locale : all) {
    SCOPED_TRACE(locale.name);
    const bool ownLocale = locale.name == eucJp.name;
    RunOptions options;
    options.environment = {{"HOME", home.string()},
                           {"WINEPREFIX", prefix.string()},
                           {"LANG", locale.name},
                           {"VELKOX_UI", "desktop"},
                           {"DISPLAY", ":7319"}};
    // Where the test's own locale is; the system's are not looked for then.
    if (ownLocale) options.environment["LOCPATH"] = locales.string();
    const RunResult result = RunProgram(velkox.string(), options);
    EXPECT_EQ(result.exitStatus, 1);
    const std::string notice = RegistryFailure(2, kOpenFailed);
    EXPECT_EQ(result.output,
              ownLocale ? Converted(notice, "UTF-8", "EUC-JP") : notice);
    const bool japanese = locale.language == Language::kJapanese;
    std::string told;
    if (asRoot) {
      told = japanese
                 ? "velkox: root にはダイアログを表示しません。GTK "
                   "がほかの人の指定するコード (環境変数とディスプレイの設定に"
                   "あるモジュール) を読み込むためです。端末で続けます\n"
                 : "velkox: the dialogs are not shown to root, as GTK would "
                   "load code that others name (modules in the environment "
                   "and in the display's settings); the run stays in the "
                   "terminal\n";
    } else {
      told = japanese ? "velkox: ダイアログのモジュール " + module.string() +
                            " は読み込みません: /tmp "
                            "はグループかほかのユーザーが書き込めます。"
                            "端末で続けます\n"
                      : "velkox: the dialogs' module " + module.string() +
                            " is not loaded: /tmp may be written by its group "
                            "or by others; the run stays in the terminal\n";
    }
    // In the locale's charset, as the notice is.
    EXPECT_EQ(result.errors,
              ownLocale ? Converted(told, "UTF-8", "EUC-JP") : told);
  }
}

// Unpacked from the tarball, velkox finds its catalogue beside itself, in
// share/locale above its bin/.
TEST_F(LocaleTest, ACopyFindsTheCatalogueInItsOwnShareLocale) {
  const fs::path top = root / "velkox-1.0.0-linux-x86_64";
  const fs::path catalogue = "share/locale/ja/LC_MESSAGES/velkox.mo";
  const fs::path velkox = CopyOfVelkox(top, "bin", catalogue);
  for (const bool withCatalogue : {true, false}) {
    SCOPED_TRACE(withCatalogue ? "with its catalogue" : "without it");
    if (!withCatalogue) fs::remove(top / catalogue);
    RunOptions options;
    options.arguments = {"--help"};
    options.environment = {{"LANG", "ja_JP.UTF-8"}};
    const RunResult result = RunProgram(velkox.string(), options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.output.starts_with(withCatalogue ? "使い方: velkox\n"
                                                        : "Usage: velkox\n"))
        << result.output;
  }
}

}  // namespace
}  // namespace velkox_test
