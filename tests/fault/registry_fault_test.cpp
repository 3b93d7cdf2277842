// The registry writer under injected faults: velkox_regwrite setting one
// value of an existing key in a realistic user.reg under strace, each system
// call of a whole write failed or killed in turn, and user.reg checked after
// every run, by its text and by the reader: the old file or the new one,
// whole, with its mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/notice_texts.hpp"
#include "support/registry_data.hpp"
#include "support/run_velkox.hpp"
#include "support/strace_injection.hpp"
#include "support/test_files.hpp"
#include "winereg/reader.hpp"

namespace velkox_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyHeader = "[Software\\\\VelkoX\\\\Writer]";
constexpr const char* kValueName = "SaveDir";
constexpr const char* kOldText = "C:\\old";
constexpr const char* kOldLine = "\"SaveDir\"=\"C:\\\\old\"\n";
constexpr const char* kNewText = "C:\\Games\\New Saves";
constexpr const char* kNewLine = "\"SaveDir\"=\"C:\\\\Games\\\\New Saves\"\n";
constexpr fs::perms kRegistryMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
    fs::perms::others_read;

// Keys from all over the file, the first and the last among them.
const char* const kCheckedKeys[] = {
    "AppEvents\\Schemes\\Apps\\Explorer\\Navigating\\.Current",
    "Control Panel\\Colors",
    "Software\\Samples\\AllTypes",
    "Software\\Samples\\Weird [Name] \"q\"",
    kWriterKey,
    "Software\\Wine\\Fonts\\External Fonts",
    "Volatile Environment",
};

// Wine's sample file with the written key in its place among the others.
const std::string& RegistryOriginal() {
  static const std::string text = [] {
    std::string sample = Sample();
    const auto next = sample.find("[Software\\\\Wine\\\\AppDefaults]");
    if (next == std::string::npos) return std::string();
    return sample.insert(next, std::string(kKeyHeader) +
                                   " 1797109283\n#time=1dd8a7bf207cb8c\n"
                                   "\"Slot\"=dword:00000003\n" +
                                   kOldLine + "\"Zone\"=\"\\x30b2\"\n\n");
  }();
  return text;
}

// The text without the written key's two time stamps, which change with
// every write; left as it is where they are not well-formed.
std::string WithoutKeyTimes(std::string text) {
  const auto blank = [&text](std::size_t from, std::string_view prefix,
                             std::string_view digits) {
    if (from == std::string::npos || text.compare(from, prefix.size(), prefix))
      return std::string::npos;
    const std::size_t begin = from + prefix.size();
    const std::size_t end = text.find('\n', begin);
    if (end == std::string::npos || end == begin ||
        text.find_first_not_of(digits, begin) != end)
      return std::string::npos;
    text.erase(begin, end - begin);
    return begin + 1;
  };
  const auto header = text.find(std::string("\n") + kKeyHeader);
  if (header == std::string::npos) return text;
  const auto next =
      blank(header + 1, std::string(kKeyHeader) + " ", "0123456789");
  blank(next, "#time=", "0123456789abcdef");
  return text;
}

// The file a write makes, without the key's time stamps: the original with
// the value's line changed, and nothing else.
const std::string& RegistryNew() {
  static const std::string text = [] {
    std::string changed = WithoutKeyTimes(RegistryOriginal());
    const auto line = changed.find(kOldLine);
    if (line == std::string::npos) return std::string();
    return changed.replace(line, std::string_view(kOldLine).size(), kNewLine);
  }();
  return text;
}

// A string value's data as Wine's reader gives it, of an ASCII text.
Bytes StringData(std::string_view ascii) {
  return Utf16z(std::u16string(ascii.begin(), ascii.end()));
}

// What the reader finds wrong in `text`: every checked key must answer as in
// the original, but for the written value, which must hold `value`.
std::vector<std::string> ReadingProblems(
    const std::string& text, const std::vector<std::uint8_t>& value) {
  std::vector<std::string> problems;
  for (const char* path : kCheckedKeys) {
    const auto before = winereg::FindKey(RegistryOriginal(), path);
    const auto now = winereg::FindKey(text, path);
    if (!before) {
      problems.push_back(std::string("the original lacks key ") + path);
      continue;
    }
    if (!now || now->hasSection != before->hasSection ||
        now->values.size() != before->values.size()) {
      problems.push_back(std::string("the reader lost ") + path);
      continue;
    }
    for (std::size_t i = 0; i < now->values.size(); ++i) {
      const auto& was = before->values[i];
      const auto& is = now->values[i];
      const bool written = path == std::string_view(kWriterKey) &&
                           was.name == std::string_view(kValueName);
      if (is.name != was.name || is.type != was.type ||
          is.data != (written ? value : was.data)) {
        problems.push_back(std::string("the reader sees another ") + path +
                           " \"" + was.name + "\"");
      }
    }
  }
  return problems;
}

class RegistryWorkspace : public Workspace {
 public:
  RegistryWorkspace() {
    std::ofstream(File(), std::ios::binary) << RegistryOriginal();
    fs::permissions(File(), kRegistryMode);
  }

  fs::path File() const { return Prefix() / "user.reg"; }

  bool ClaimsStored(const RunResult& result,
                    std::vector<std::string>&) const override {
    return result.exitStatus == 0 && result.output == "true\n";
  }

  std::set<std::string> Leftovers() const override {
    return TemporaryFiles({Prefix()}, ".user.reg.velkox-");
  }

  std::vector<std::string> PartialLeftovers(bool) const override {
    std::vector<std::string> partial;
    for (const auto& name : Leftovers()) {
      if (WithoutKeyTimes(ReadText(Prefix() / name)) != RegistryNew()) {
        partial.push_back(name);
      }
    }
    return partial;
  }

  std::vector<std::string> Problems(bool stored,
                                    bool leftoversAllowed) const override {
    std::vector<std::string> problems;
    const std::string text = ReadText(File());
    const bool old = text == RegistryOriginal();
    const bool changed = WithoutKeyTimes(text) == RegistryNew();
    if (stored ? !changed : !old) {
      problems.push_back(old       ? "user.reg is still the old one"
                         : changed ? "user.reg is already the new one"
                                   : "user.reg is damaged");
    }
    const auto reading =
        ReadingProblems(text, StringData(stored ? kNewText : kOldText));
    if (!reading.empty()) {
      problems.push_back(
          reading.front() +
          (reading.size() > 1
               ? " (and " + std::to_string(reading.size() - 1) + " more keys)"
               : ""));
    }
    CheckModeAndLeftovers(File(), kRegistryMode, "user.reg", leftoversAllowed,
                          problems);
    return problems;
  }

 protected:
  std::string Program() const override { return VELKOX_REGWRITE; }
  std::vector<std::string> Arguments() const override {
    return {kWriterKey, kValueName, "String", kNewText};
  }
};

TEST(RegistryFaultInjection,
     EveryCallOfAWriteFailedOrKilledLeavesUserRegWhole) {
  ASSERT_EQ(::access(StraceProgram(), X_OK), 0)
      << "strace is missing: " << StraceProgram();
  ASSERT_FALSE(RegistryOriginal().empty()) << "sample_user.reg not found";
  ASSERT_TRUE(
      ReadingProblems(RegistryOriginal(), StringData(kOldText)).empty());
  ASSERT_NE(RegistryNew().find(std::string(kKeyHeader) + " \n#time=\n"),
            std::string::npos);

  // A clean write makes just that file, with the key's time stamps renewed.
  {
    RegistryWorkspace workspace;
    const RunResult result = workspace.Run();
    ASSERT_EQ(result.output, "true\n") << result.errors;
    const std::string written = ReadText(workspace.File());
    ASSERT_TRUE(WithoutKeyTimes(written) == RegistryNew())
        << "a clean write changed more than the value and its key's stamps";
    ASSERT_EQ(written.find(std::string(kKeyHeader) + " 1797109283\n"),
              std::string::npos);
    ASSERT_TRUE(ReadingProblems(written, StringData(kNewText)).empty());
  }

  Tally total;
  InjectEverywhere(
      "registry", [] { return std::make_unique<RegistryWorkspace>(); }, total);
  Report("registry fault injection", total);
}

}  // namespace
}  // namespace velkox_test
