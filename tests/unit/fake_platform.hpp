// A scripted host for the core's unit tests: it records what the core asks
// of the platform and answers what the test set up, including the failures
// that a real host cannot be made to produce on demand.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host_services.hpp"

namespace velkox_test {

struct Notice {
  std::string text;
  host::NoticeStyle style;
  bool operator==(const Notice&) const = default;
};

struct StoredValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

class FakePlatform : public host::Platform {
 public:
  // What the host answers.
  std::map<std::string, std::map<std::string, StoredValue>> keys;
  long openStatus = 0;
  long firstQueryStatus = 0;
  long secondQueryStatus = 0;
  long closeStatus = 0;
  long createStatus = 0;
  long setStatus = 0;
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::optional<host::ProbeResult> probeAnswer;  // else: looks in `files`
  std::optional<host::Error> readError;
  std::optional<host::Error> replaceError;
  // Thrown by every notice after it is recorded, as a notice that fails.
  std::optional<host::Error> noticeError;
  std::optional<std::string> pickerAnswer;  // nullopt: the user cancels
  std::string currentDirectory = "C:\\Work";

  // What the core did, in order ("open", "query", "close", "create", "set",
  // "probe", "read", "replace", "picker", "notice", "form+", "form-").
  std::vector<std::string> calls;
  std::vector<Notice> notices;
  std::optional<host::OpenFileRecord> pickerRecord;
  std::optional<host::FormLayout> formLayout;
  std::vector<host::ByteRange> replacedRanges;  // the last replace's changes
  std::uint32_t lastDesiredAccess = 0;
  std::uint32_t lastCreateOptions = 0;
  struct SetCall {
    std::string name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  std::vector<SetCall> sets;
  int openKeys = 0;
  int liveWindows = 0;

  std::string ToCodePage(const std::string& utf8) const override;
  std::string FromCodePage(const std::string& bytes) const override;
  long OpenKey(host::Handle root, const std::string& subKey, std::uint32_t,
               std::uint32_t desired, host::Handle& key) override;
  long QueryValue(host::Handle key, const std::string& valueName,
                  std::uint32_t* type, std::uint8_t* data,
                  std::uint32_t* size) override;
  long CloseKey(host::Handle key) override;
  long CreateKey(host::Handle root, const std::string& subKey,
                 const std::string& keyClass, std::uint32_t options,
                 std::uint32_t desired, host::Handle& key,
                 std::uint32_t* disposition) override;
  long SetValue(host::Handle key, const std::string& valueName,
                std::uint32_t type, const std::uint8_t* data,
                std::uint32_t size) override;
  host::ProbeResult ProbeFile(const std::string& path) override;
  host::FileBytes ReadWholeFile(const std::string& path) override;
  void ReplaceFileContent(const std::string& path,
                          const host::FileBytes& content,
                          std::span<const host::ByteRange> changed) override;
  std::string CurrentDirectory() override { return currentDirectory; }
  void ShowMessageBox(const std::string& text,
                      host::NoticeStyle style) override;
  bool ShowOpenDialog(host::OpenFileRecord& record) override;
  std::unique_ptr<host::OwnerWindow> CreateOwnerWindow(
      const host::FormLayout& layout) override;
  host::Handle InstanceHandle() override { return 0x400000; }

 private:
  std::map<host::Handle, std::string> handles_;
  host::Handle nextHandle_ = 0x10;
  int queriesOnHandle_ = 0;
};

// A REG_SZ as the ANSI function hands it over: the bytes and a terminator.
StoredValue Sz(const std::string& text, bool terminated = true);

}  // namespace velkox_test
