#include "host/posix/posix_registry.hpp"

#include <cstring>
#include <vector>

#include "host/host_services.hpp"
#include "host/posix/code_page.hpp"
#include "host/posix/key_in_file.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/wine_paths.hpp"
#include "winereg/reader.hpp"
#include "winereg/text.hpp"

namespace host::posix {

namespace {

constexpr std::uint32_t kCreatedNewKey = 1;
constexpr std::uint32_t kOpenedExistingKey = 2;

// The registry's value types reach the file's text unchanged.
static_assert(reg::kSz == winereg::type::kSz &&
              reg::kExpandSz == winereg::type::kExpandSz &&
              reg::kBinary == winereg::type::kBinary &&
              reg::kDword == winereg::type::kDword &&
              reg::kMultiSz == winereg::type::kMultiSz &&
              reg::kQword == winereg::type::kQword);

// The file's text; empty when there is no file, as a missing file holds no
// keys. A file that is there but cannot be read throws.
std::string RegistryText(const std::optional<std::string>& file) {
  if (!file) return {};
  return ReadNativeTextIfExists(*file, kRegistryFileLimit).value_or("");
}

// The status the ANSI function answers for what became of a stored value.
long StatusOf(StoreOutcome outcome) {
  switch (outcome) {
    case StoreOutcome::kStored:
    case StoreOutcome::kUnchanged:
      return status::kSuccess;
    case StoreOutcome::kFileGone:
    case StoreOutcome::kKeyGone:
      return status::kKeyDeleted;
    case StoreOutcome::kLockedTooLong:
      return status::kLockViolation;
    case StoreOutcome::kServerRunning:
      return status::kSharingViolation;
    case StoreOutcome::kNotWineRegistry:
      return status::kBadDatabase;
  }
  return status::kAccessDenied;
}

// Whether a step on the registry file writes it, or only reads it.
enum class Step { kReads, kWrites };

// Runs a step on the registry file: the one place where a failure of the
// file becomes a status, as Windows answers for a hive it cannot read or
// write. Only a write fills the disk: a file too large to be read is
// refused, with the same error number, as any that cannot be read. The
// failure is kept in `behind` for whoever shows the status.
template <typename Body>
long FileStep(Step step, std::optional<Error>& behind, Body body) {
  try {
    return body();
  } catch (const Error& failure) {
    behind = failure;
    const bool diskFull = step == Step::kWrites &&
                          failure.Number() == errors::kDiskFull &&
                          failure.Reason().empty();
    return diskFull ? status::kNotEnoughSpace : status::kAccessDenied;
  }
}

// Sets a value in a key held in memory: an existing one keeps its place and
// spelling, a new one goes where Wine would put it.
void PutValue(WineKey& key, const WineValue& value) {
  auto at = key.values.begin();
  for (; at != key.values.end(); ++at) {
    if (winereg::NamesEqual(at->name, value.name)) {
      at->type = value.type;
      at->data = value.data;
      return;
    }
    if (winereg::CompareNames(at->name, value.name) > 0) break;
  }
  key.values.insert(at, value);
}

}  // namespace

std::optional<std::string> UserRegistryFile() {
  const auto prefix = PrefixDirectory();
  if (!prefix) return std::nullopt;
  return UserRegistryFileOf(*prefix);
}

PosixRegistry::PosixRegistry(std::optional<std::string> prefix,
                             StoreOptions storeOptions)
    : prefix_(std::move(prefix)),
      file_(prefix_ ? std::optional(UserRegistryFileOf(*prefix_))
                    : std::nullopt),
      storeOptions_(storeOptions) {}

std::optional<std::string> PosixRegistry::PathBelow(
    Handle root, const std::string& subKey) const {
  std::string path;
  if (root != kHkeyCurrentUser) {
    const auto found = open_.find(root);
    if (found == open_.end()) return std::nullopt;
    path = found->second.Key().path;
  }
  const std::string relative = CodePageToUtf8(subKey);
  if (!relative.empty()) path += path.empty() ? relative : "\\" + relative;
  const auto parts = winereg::SplitKeyPath(path);
  return winereg::JoinKeyPath(parts, parts.size());
}

WineKey* PosixRegistry::FindVolatile(std::string_view path) {
  for (WineKey& key : volatile_) {
    if (winereg::NamesEqual(key.path, path)) return &key;
  }
  return nullptr;
}

Handle PosixRegistry::Register(OpenKeyState state) {
  const Handle key = next_;
  next_ += 4;
  open_.emplace(key, std::move(state));
  return key;
}

long PosixRegistry::OpenKey(Handle root, const std::string& subKey,
                            Handle& key) {
  const auto path = PathBelow(root, subKey);
  if (!path) return status::kInvalidHandle;
  if (WineKey* found = FindVolatile(*path)) {
    key = Register({found, {}});
    return status::kSuccess;
  }
  std::optional<WineKey> found;
  const long read = FileStep(Step::kReads, failure_, [&] {
    // Without a prefix there is no file, and so no key.
    if (file_) found = FindKeyInFile(*file_, *path);
    return status::kSuccess;
  });
  if (read != status::kSuccess) return read;
  if (!found) return status::kFileNotFound;
  key = Register({nullptr, std::move(*found)});
  return status::kSuccess;
}

long PosixRegistry::CreateKey(Handle root, const std::string& subKey,
                              std::uint32_t options, Handle& key,
                              std::uint32_t* disposition) {
  const auto path = PathBelow(root, subKey);
  if (!path) return status::kInvalidHandle;
  if (path->empty()) return status::kInvalidParameter;
  const auto opened = [&](OpenKeyState state) {
    key = Register(std::move(state));
    if (disposition != nullptr) *disposition = kOpenedExistingKey;
    return status::kSuccess;
  };
  if (WineKey* found = FindVolatile(*path)) return opened({found, {}});
  std::string text;
  const long read = FileStep(Step::kReads, failure_, [&] {
    text = RegistryText(file_);
    return status::kSuccess;
  });
  if (read != status::kSuccess) return read;
  if (auto found = winereg::FindKey(text, *path)) {
    return opened({nullptr, std::move(*found)});
  }

  // The deepest key above that exists, and how it is spelled.
  const auto parts = winereg::SplitKeyPath(*path);
  std::size_t existing = parts.size() - 1;
  std::string spelled;
  bool parentVolatile = false;
  for (; existing > 0; --existing) {
    const std::string above = winereg::JoinKeyPath(parts, existing);
    if (const WineKey* found = FindVolatile(above)) {
      spelled = found->path;
      parentVolatile = true;
      break;
    }
    if (const auto found = winereg::FindKey(text, above)) {
      spelled = found->path;
      break;
    }
  }
  if ((options & reg::kOptionVolatile) == 0) {
    return parentVolatile ? status::kChildMustBeVolatile
                          : status::kAccessDenied;
  }
  WineKey* created = nullptr;
  for (std::size_t i = existing; i < parts.size(); ++i) {
    spelled += spelled.empty() ? parts[i] : "\\" + parts[i];
    created = &volatile_.emplace_back(WineKey{spelled, false, {}});
  }
  key = Register({created, {}});
  if (disposition != nullptr) *disposition = kCreatedNewKey;
  return status::kSuccess;
}

long PosixRegistry::QueryValue(Handle key, const std::string& valueName,
                               std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* size) {
  const auto found = open_.find(key);
  if (found == open_.end()) return status::kInvalidHandle;
  const WineValue* value =
      winereg::FindValue(found->second.Key(), CodePageToUtf8(valueName));
  if (value == nullptr) return status::kFileNotFound;

  // The ANSI function hands string data over in the code page.
  std::string bytes(value->data.begin(), value->data.end());
  if (winereg::IsStringType(value->type))
    bytes = Utf8ToCodePage(Utf16leToUtf8(bytes));

  if (type != nullptr) *type = value->type;
  if (size == nullptr)
    return data == nullptr ? status::kSuccess : status::kInvalidParameter;
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return status::kMoreData;
    }
    // The data with its own terminator, if it has one, as the ANSI function
    // hands it over: the caller reads `size` bytes, not a C string.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(data, bytes.data(), bytes.size());
  }
  *size = needed;
  return status::kSuccess;
}

long PosixRegistry::SetValue(Handle key, const std::string& valueName,
                             std::uint32_t type, const std::uint8_t* data,
                             std::uint32_t size) {
  const auto found = open_.find(key);
  if (found == open_.end()) return status::kInvalidHandle;
  if (data == nullptr && size != 0) return status::kNoAccess;
  WineValue value{CodePageToUtf8(valueName), type, {}};
  if (size != 0) value.data.assign(data, data + size);
  if (winereg::IsStringType(type)) {
    // Stored in UTF-16, as RegSetValueExA converts it.
    const std::u16string utf16 = winereg::Utf8ToUtf16(CodePageToUtf8(
        std::string_view(reinterpret_cast<const char*>(data), size)));
    value.data.clear();
    for (const char16_t unit : utf16) {
      value.data.push_back(static_cast<std::uint8_t>(unit & 0xFFu));
      value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  }

  OpenKeyState& state = found->second;
  if (state.volatileKey != nullptr) {
    PutValue(*state.volatileKey, value);
    return status::kSuccess;
  }
  // No prefix, so no file: no key of one can be written.
  if (!file_) return status::kAccessDenied;
  const long stored = FileStep(Step::kWrites, failure_, [&] {
    return StatusOf(StoreValue(*file_, *prefix_, state.snapshot.path, value,
                               storeOptions_));
  });
  if (stored != status::kSuccess) return stored;
  // Every handle on the key sees the new value, as with one key object.
  for (auto& [handle, other] : open_) {
    if (other.volatileKey == nullptr &&
        winereg::NamesEqual(other.snapshot.path, state.snapshot.path)) {
      PutValue(other.snapshot, value);
    }
  }
  return status::kSuccess;
}

long PosixRegistry::CloseKey(Handle key) {
  return open_.erase(key) == 1 ? status::kSuccess : status::kInvalidHandle;
}

}  // namespace host::posix
