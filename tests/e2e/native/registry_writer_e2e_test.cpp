// The registry writer through velkox_regwrite against a Wine prefix that Wine
// itself made and filled, with Wine's own reg as the judge of what was
// written.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/charsets.hpp"
#include "support/notice_texts.hpp"
#include "support/run_velkox.hpp"
#include "support/test_files.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWine = "/usr/bin/wine";
constexpr const char* kWineserver = "/usr/bin/wineserver";
// The writer's key, short for the tables of values below, and as Wine's reg
// names it.
constexpr const char* kKey = kWriterKey;
const std::string kWineKey = std::string("HKCU\\") + kWriterKey;
// Backslashes in the key path and 0x5c trail bytes in the text: both must
// survive the code page.
constexpr const char* kSjisKey = "Software\\VelkoX\\Sjis";
// 表示ソフト in code page 932; the trail bytes of 表 and ソ are 0x5c.
constexpr const char* kSjisText = "\x95\x5c\x8e\xa6\x83\x5c\x83\x74\x83\x67";

bool HasLocale(const char* name) {
  const locale_t locale = ::newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) return false;
  ::freelocale(locale);
  return true;
}

struct QueriedValue {
  std::string type;
  std::string data;
  bool operator==(const QueriedValue&) const = default;
};

std::ostream& operator<<(std::ostream& out, const QueriedValue& value) {
  return out << value.type << " " << value.data;
}

class RegistryWriterE2eTest : public ::testing::Test {
 protected:
  TemporaryDirectory temporary{"velkox-regwrite"};
  const fs::path root = temporary.Path();
  fs::path home;
  fs::path prefix;
  std::string wineLanguage;
  std::string pristine;  // user.reg as Wine left it

  void SetUp() override {
    if (!fs::exists(kWine)) GTEST_SKIP() << "needs Debian's wine";
    wineLanguage = HasLocale("ja_JP.UTF-8") ? "ja_JP.UTF-8" : "C.UTF-8";
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    home = root / "home";
    prefix = root / "prefix";
    fs::create_directories(home);

    // Every type, stored by Wine's own reg (the first run makes the prefix),
    // and a seed for the code page 932 key.
    const std::string sjisKey = std::string("HKCU\\") + kSjisKey;
    const std::vector<std::vector<std::string>> values = {
        {kWineKey, "Text", "REG_SZ", "C:\\Games\\Save Data\\"},
        {kWineKey, "Japanese", "REG_SZ", "D:\\ゲーム\\セーブ"},
        {kWineKey, "Empty", "REG_SZ", ""},
        {kWineKey, "Number", "REG_DWORD", "305419896"},
        {kWineKey, "Negative", "REG_DWORD", "4294967294"},
        {kWineKey, "Bytes", "REG_BINARY", "00ff7f80414200"},
        {kWineKey, "Expand", "REG_EXPAND_SZ", "%USERPROFILE%\\Saves"},
        {kWineKey, "Multi", "REG_MULTI_SZ", "one\\0two"},
        {kWineKey, "Qword", "REG_QWORD", "0x1122334455667788"},
        {sjisKey, "Seed", "REG_SZ", "x"},
    };
    for (const auto& value : values) {
      // Wine's reg has been seen to fail now and then on a loaded machine;
      // this only lays out the fixture, so it may try again.
      RunResult added;
      for (int attempt = 0; attempt < 5 && added.exitStatus != 0; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        added = Wine({"reg", "add", value[0], "/v", value[1], "/t", value[2],
                      "/d", value[3], "/f"});
      }
      ASSERT_EQ(added.exitStatus, 0) << value[1] << added.output;
    }
    StopServer();
    pristine = ReadText(prefix / "user.reg");
    ASSERT_NE(pristine.find("[Software\\\\VelkoX\\\\Writer]"),
              std::string::npos);
  }

  void TearDown() override {
    // Nothing was started when the test was skipped.
    if (!prefix.empty()) StopServer();
  }

  RunOptions Options(const std::string& language) const {
    RunOptions options;
    options.environment = {
        {"HOME", home.string()},   {"WINEPREFIX", prefix.string()},
        {"PATH", "/usr/bin:/bin"}, {"LANG", language},
        {"WINEDEBUG", "-all"},     {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    options.workingDirectory = root.string();
    return options;
  }

  // Runs a Wine program. Its output goes through a file: the processes Wine
  // leaves running would hold a pipe open until the server ends.
  RunResult Wine(std::vector<std::string> arguments) const {
    return Detached(kWine, std::move(arguments));
  }

  RunResult Detached(const char* program,
                     std::vector<std::string> arguments) const {
    RunOptions options = Options(wineLanguage);
    const fs::path output = root / "wine-output";
    options.environment["OUTPUT"] = output.string();
    options.arguments = {"-c", "exec \"$0\" \"$@\" >\"$OUTPUT\" 2>/dev/null",
                         program};
    options.arguments.insert(options.arguments.end(), arguments.begin(),
                             arguments.end());
    RunResult result = RunProgram("/bin/sh", options);
    result.output = ReadText(output);
    return result;
  }

  // Stops the wineserver of the prefix and waits until it has saved.
  void StopServer() const {
    RunOptions options = Options("C.UTF-8");
    options.arguments = {"-k"};
    RunProgram(kWineserver, options);
    options.arguments = {"-w"};
    RunProgram(kWineserver, options);
  }

  RunResult Regwrite(std::vector<std::string> arguments,
                     const std::string& language = "C.UTF-8") const {
    RunOptions options = Options(language);
    options.arguments = std::move(arguments);
    return RunProgram(VELKOX_REGWRITE, options);
  }

  // The values of a key as Wine's reg lists them, in UTF-8.
  std::map<std::string, QueriedValue> Query(const std::string& key) const {
    const RunResult result = Wine({"reg", "query", key});
    StopServer();
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    // reg writes to a pipe in the code page of the locale.
    const std::string output = wineLanguage == "ja_JP.UTF-8"
                                   ? Converted(result.output, "CP932", "UTF-8")
                                   : result.output;
    std::map<std::string, QueriedValue> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.starts_with("    ")) continue;
      // "    name    TYPE    data"
      const auto typeAt = line.find("    ", 4);
      if (typeAt == std::string::npos) continue;
      const auto dataAt = line.find("    ", typeAt + 4);
      const std::string name = line.substr(4, typeAt - 4);
      const std::string type = line.substr(
          typeAt + 4, dataAt == std::string::npos ? std::string::npos
                                                  : dataAt - typeAt - 4);
      const std::string data =
          dataAt == std::string::npos ? "" : line.substr(dataAt + 4);
      values[name] = {type, data};
    }
    return values;
  }

  std::vector<std::string> Leftovers(const fs::path& directory) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.find("velkox") != std::string::npos) found.push_back(name);
    }
    return found;
  }
};

TEST_F(RegistryWriterE2eTest, WineReadsBackWhatWasWritten) {
  const std::string japanese = "E:\\セーブ データ\\新しい";
  const RunResult result =
      Regwrite({kKey, "Japanese", "String",  japanese,  // replaces Wine's value
                kKey, "Minus",    "Long",    "-2",      // and new values
                kKey, "Blob",     "Byte()",  "00ff7f80",  //
                kKey, "Flag",     "Boolean", "True",      //
                kKey, "Small",    "Integer", "-2",        //
                kKey, "Ratio",    "Double",  "1.5"});
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(result.output, "true\ntrue\ntrue\ntrue\ntrue\ntrue\n");
  EXPECT_TRUE(Leftovers(prefix).empty());

  const auto values = Query(kWineKey);
  if (wineLanguage == "ja_JP.UTF-8") {
    EXPECT_EQ(values.at("Japanese"), (QueriedValue{"REG_SZ", japanese}));
  }
  EXPECT_EQ(values.at("Minus"), (QueriedValue{"REG_DWORD", "0xfffffffe"}));
  EXPECT_EQ(values.at("Small"), (QueriedValue{"REG_DWORD", "0xfffffffe"}));
  EXPECT_EQ(values.at("Flag"), (QueriedValue{"REG_DWORD", "0xffffffff"}));
  EXPECT_EQ(values.at("Blob"), (QueriedValue{"REG_BINARY", "00FF7F80"}));
  EXPECT_EQ(values.at("Ratio"), (QueriedValue{"REG_SZ", "1.5"}));
  // What was there stays.
  EXPECT_EQ(values.at("Number"), (QueriedValue{"REG_DWORD", "0x12345678"}));
  EXPECT_EQ(values.at("Text"),
            (QueriedValue{"REG_SZ", "C:\\Games\\Save Data\\"}));
  EXPECT_EQ(values.size(), 14u);
}

TEST_F(RegistryWriterE2eTest, ReadsEveryTypeThatWineStored) {
  std::vector<std::string> arguments;
  for (const char* name : {"Text", "Japanese", "Empty", "Number", "Negative",
                           "Bytes", "Expand", "Multi", "Qword"}) {
    arguments.insert(arguments.end(), {"--read", kKey, name});
  }
  const RunResult result = Regwrite(arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(result.output,
            "String:C:\\Games\\Save Data\\\n"
            "String:D:\\ゲーム\\セーブ\n"
            "String:\n"
            "Double:305419896\n"
            "Double:-2\n"
            "Byte():00ff7f80414200\n"
            "Empty:\n"
            "Empty:\n"
            "Empty:\n");
}

TEST_F(RegistryWriterE2eTest, AWriteWhileTheWineserverRunsIsRefused) {
  // A persistent server: it stays until killed.
  ASSERT_EQ(Detached(kWineserver, {"-p"}).exitStatus, 0);
  const RunResult refused = Regwrite({kKey, "Number", "Long", "1"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.output, "false\n");
  EXPECT_EQ(ReadText(prefix / "user.reg"), pristine);
  EXPECT_TRUE(Leftovers(prefix).empty());
  StopServer();

  // It was the server: without it the same write goes through.
  const RunResult stored = Regwrite({kKey, "Number", "Long", "1"});
  EXPECT_EQ(stored.output, "true\n");
  EXPECT_EQ(Query(kWineKey).at("Number"), (QueriedValue{"REG_DWORD", "0x1"}));
}

TEST_F(RegistryWriterE2eTest, AMissingKeyIsCreatedVolatile) {
  const std::string fresh = std::string(kKey) + "\\Fresh\\Deeper";
  const RunResult result =
      Regwrite({fresh, "Dir", "String", "C:\\Save", "--read", fresh, "Dir",  //
                "--read", std::string(kKey) + "\\fresh", "Nothing"});
  // Written and read in the same process; the key above exists, empty.
  EXPECT_EQ(result.output,
            "true\nString:C:\\Save\n2\nレジストリの値の取得に失敗しました。\n");
  EXPECT_EQ(ReadText(prefix / "user.reg"), pristine);
  EXPECT_TRUE(Leftovers(prefix).empty());

  // Gone with the process.
  const RunResult later = Regwrite({"--read", fresh, "Dir"});
  EXPECT_EQ(later.exitStatus, 1);
  EXPECT_EQ(later.output, "2\nレジストリのオープンに失敗しました。\n");
}

TEST_F(RegistryWriterE2eTest, DoubleByteTextOfCodePage932KeepsEveryByte) {
  if (!HasLocale("ja_JP.SJIS")) {
    GTEST_SKIP() << "no ja_JP.SJIS locale (localedef -f SHIFT_JIS -i ja_JP "
                    "ja_JP.SJIS); the unit tests cover the conversion";
  }
  const RunResult result = Regwrite(
      {kSjisKey, "Dbcs", "String", kSjisText, "--read", kSjisKey, "Dbcs"},
      "ja_JP.SJIS");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, std::string("true\nString:") + kSjisText + "\n");
  EXPECT_NE(ReadText(prefix / "user.reg")
                .find("\"Dbcs\"=\"\\x8868\\x793a\\x30bd\\x30d5\\x30c8\"\n"),
            std::string::npos);
  if (wineLanguage == "ja_JP.UTF-8") {
    EXPECT_EQ(Query(std::string("HKCU\\") + kSjisKey).at("Dbcs"),
              (QueriedValue{"REG_SZ", "表示ソフト"}));
  }
}

TEST_F(RegistryWriterE2eTest, AFailedWriteLeavesTheFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  // A prefix of nobody's holding Wine's file; mode bits bind nobody.
  const struct {
    const char* label;
    fs::perms directory;
    fs::perms file;
    const char* answer;
  } cases[] = {
      {"read-only directory", fs::perms(0555), fs::perms(0644), "false\n"},
      {"read-only file", fs::perms(0755), fs::perms(0444), "false\n"},
      {"both writable", fs::perms(0755), fs::perms(0644), "true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path own = root / "nobody";
    fs::remove_all(own);
    fs::create_directories(own);
    std::ofstream(own / "user.reg", std::ios::binary) << pristine;
    ::chown(own.c_str(), kNobody, kNobody);
    ::chown((own / "user.reg").c_str(), kNobody, kNobody);
    fs::permissions(own / "user.reg", c.file);
    fs::permissions(own, c.directory);

    RunOptions options = Options("C.UTF-8");
    options.environment["WINEPREFIX"] = own.string();
    options.arguments = {kKey, "Number", "Long", "7"};
    options.user = kNobody;
    options.group = kNobody;
    const RunResult result = RunProgram(VELKOX_REGWRITE, options);
    EXPECT_EQ(result.output, c.answer) << result.errors;
    EXPECT_TRUE(Leftovers(own).empty());
    const std::string after = ReadText(own / "user.reg");
    if (std::string(c.answer) == "false\n") {
      EXPECT_EQ(after, pristine);
    } else {
      EXPECT_NE(after.find("\"Number\"=dword:00000007\n"), std::string::npos);
    }
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::add);
  }
}

}  // namespace
}  // namespace velkox_test
