/*
 * Plays the host from memory: registry keys and files live in maps that the test fills, and preset
 * statuses and errors stand in for failures. Registry, file, notice and picker calls are logged
 * before a preset failure is considered, so a failed attempt still shows in the log. Opening or
 * creating a key hands out a fresh handle, which leads queries and writes back to that key's
 * values until it is closed. Preset registry failures come back as statuses; file and notice
 * failures are thrown.
 */
#include "fake_platform.hpp"

#include <algorithm>
#include <cstring>

namespace velkox_test {

namespace {

// Holds a reference to the platform, which must outlive it: the destructor still counts down and
// logs there. A nonzero liveWindows after the core is done means a window leaked.
class FakeWindow : public host::OwnerWindow {
 public:
  explicit FakeWindow(FakePlatform& platform) : platform_(platform) {
    ++platform_.liveWindows;
    platform_.calls.push_back("form+");
  }
  ~FakeWindow() override {
    --platform_.liveWindows;
    platform_.calls.push_back("form-");
  }
  host::Handle WindowHandle() const override { return 0xBEEF; }

 private:
  FakePlatform& platform_;
};

}  // namespace

// Sz("ab") holds the three bytes 61 62 00; with `terminated` false it holds just 61 62, as for a
// value stored without its terminator.
StoredValue Sz(const std::string& text, bool terminated) {
  StoredValue value{host::reg::kSz, {text.begin(), text.end()}};
  if (terminated) value.data.push_back(0);
  return value;
}

// The fake's code page is UTF-8 itself.
std::string FakePlatform::ToCodePage(const std::string& utf8) const {
  return utf8;
}
std::string FakePlatform::FromCodePage(const std::string& bytes) const {
  return bytes;
}

long FakePlatform::OpenKey(host::Handle root, const std::string& subKey,
                           std::uint32_t, std::uint32_t desired,
                           host::Handle& key) {
  calls.push_back("open");
  lastDesiredAccess = desired;
  // The preset status wins over the checks below, and `key` is left unwritten on every failure.
  if (openStatus != 0) return openStatus;
  if (root != host::kHkeyCurrentUser) return host::status::kInvalidHandle;
  if (!keys.contains(subKey)) return host::status::kFileNotFound;
  key = nextHandle_++;
  handles_[key] = subKey;
  ++openKeys;
  // One count serves all handles, so the preset query statuses refer to the first and second query
  // since the latest successful open.
  queriesOnHandle_ = 0;
  return 0;
}

long FakePlatform::QueryValue(host::Handle key, const std::string& valueName,
                              std::uint32_t* type, std::uint8_t* data,
                              std::uint32_t* size) {
  calls.push_back("query");
  ++queriesOnHandle_;
  // Separate statuses let a size query succeed and the fetch after it fail.
  if (queriesOnHandle_ == 1 && firstQueryStatus != 0) return firstQueryStatus;
  if (queriesOnHandle_ == 2 && secondQueryStatus != 0) return secondQueryStatus;
  const auto handle = handles_.find(key);
  if (handle == handles_.end()) return host::status::kInvalidHandle;
  const auto& values = keys[handle->second];
  const auto value = values.find(valueName);
  if (value == values.end()) return host::status::kFileNotFound;
  *type = value->second.type;
  const auto needed = static_cast<std::uint32_t>(value->second.data.size());
  if (data != nullptr) {
    // A 4-byte value asked for with room for 2 sets *size to 4 and copies nothing; the type is
    // already written by then.
    if (*size < needed) {
      *size = needed;
      return host::status::kMoreData;
    }
    std::copy(value->second.data.begin(), value->second.data.end(), data);
  }
  *size = needed;
  return 0;
}

long FakePlatform::CloseKey(host::Handle key) {
  calls.push_back("close");
  // The handle is dropped even when closeStatus reports failure, and closing it twice does not
  // count down twice.
  if (handles_.erase(key) == 1) --openKeys;
  return closeStatus;
}

long FakePlatform::CreateKey(host::Handle root, const std::string& subKey,
                             const std::string&, std::uint32_t options,
                             std::uint32_t desired, host::Handle& key,
                             std::uint32_t* disposition) {
  calls.push_back("create");
  lastDesiredAccess = desired;
  lastCreateOptions = options;
  if (createStatus != 0) return createStatus;
  if (root != host::kHkeyCurrentUser) return host::status::kInvalidHandle;
  // Indexing creates the key when it is new and leaves the values of an existing one alone.
  keys[subKey];
  key = nextHandle_++;
  handles_[key] = subKey;
  ++openKeys;
  if (disposition != nullptr) *disposition = 1;
  return 0;
}

long FakePlatform::SetValue(host::Handle key, const std::string& valueName,
                            std::uint32_t type, const std::uint8_t* data,
                            std::uint32_t size) {
  calls.push_back("set");
  // Recorded before the status is looked at, so refused writes can be inspected too.
  sets.push_back({valueName, type, {data, data + size}});
  if (setStatus != 0) return setStatus;
  // at() throws for a handle that is not open, instead of answering with a status.
  keys[handles_.at(key)][valueName] = {type, {data, data + size}};
  return 0;
}

host::ProbeResult FakePlatform::ProbeFile(const std::string& path) {
  calls.push_back("probe " + path);
  if (probeAnswer) return *probeAnswer;
  if (files.contains(path)) return {host::ProbeResult::Outcome::Found, 0, {}};
  return {};
}

host::FileBytes FakePlatform::ReadWholeFile(const std::string& path) {
  calls.push_back("read " + path);
  if (readError) throw *readError;
  const auto file = files.find(path);
  if (file == files.end()) throw host::Error::FromNumber(53);
  return host::FileBytes(file->second);
}

void FakePlatform::ReplaceFileContent(
    const std::string& path, const host::FileBytes& content,
    std::span<const host::ByteRange> changed) {
  calls.push_back("replace " + path);
  // The ranges are only recorded; the whole content is stored whatever they say. A preset error
  // leaves the old file in place.
  replacedRanges.assign(changed.begin(), changed.end());
  if (replaceError) throw *replaceError;
  const auto bytes = content.Bytes();
  files[path].assign(bytes.begin(), bytes.end());
}

void FakePlatform::ShowMessageBox(const std::string& text,
                                  host::NoticeStyle style) {
  calls.push_back("notice");
  notices.push_back({text, style});
  if (noticeError) throw *noticeError;
}

bool FakePlatform::ShowOpenDialog(host::OpenFileRecord& record) {
  calls.push_back("picker");
  pickerRecord = record;
  if (!pickerAnswer) return false;
  // The answer must leave room for a terminating null: a buffer of 8 takes at most 7 characters. A
  // longer answer returns false, just as a cancelled dialog does.
  if (pickerAnswer->size() >= record.file.size()) return false;
  // Clearing the whole buffer keeps the tail of a longer earlier name from following the answer.
  std::fill(record.file.begin(), record.file.end(), '\0');
  std::copy(pickerAnswer->begin(), pickerAnswer->end(), record.file.begin());
  return true;
}

std::unique_ptr<host::OwnerWindow> FakePlatform::CreateOwnerWindow(
    const host::FormLayout& layout) {
  formLayout = layout;
  return std::make_unique<FakeWindow>(*this);
}

}  // namespace velkox_test
