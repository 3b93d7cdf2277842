#include "host/posix/posix_registry.hpp"

#include <cstring>

#include "host/posix/code_page.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/wine_paths.hpp"

namespace host::posix {

namespace {

// The file's text; empty when there is no file, as a missing file holds no
// keys. A file that is there but cannot be read answers access denied.
long ReadRegistryText(std::string& text) {
  try {
    const auto bytes = ReadNativeFile(UserRegistryFile());
    text.assign(bytes.begin(), bytes.end());
  } catch (const Error& error) {
    if (error.Number() != errors::kFileNotFound &&
        error.Number() != errors::kPathNotFound) {
      return status::kAccessDenied;
    }
    text.clear();
  }
  return status::kSuccess;
}

bool IsStringType(std::uint32_t type) {
  return type == reg::kSz || type == reg::kExpandSz || type == reg::kMultiSz;
}

}  // namespace

std::string UserRegistryFile() { return PrefixDirectory() + "/user.reg"; }

const std::string* PosixRegistry::PathOf(Handle handle) const {
  const auto found = open_.find(handle);
  return found == open_.end() ? nullptr : &found->second.path;
}

long PosixRegistry::OpenKey(Handle root, const std::string& subKey,
                            Handle& key) {
  std::string path;
  if (root != kHkeyCurrentUser) {
    const std::string* parent = PathOf(root);
    if (parent == nullptr) return status::kInvalidHandle;
    path = *parent;
  }
  const std::string relative = CodePageToUtf8(subKey);
  if (!relative.empty()) path += path.empty() ? relative : "\\" + relative;

  std::string text;
  if (const long failure = ReadRegistryText(text)) return failure;
  auto found = FindKey(text, path);
  if (!found) return status::kFileNotFound;
  key = next_;
  next_ += 4;
  open_.emplace(key, std::move(*found));
  return status::kSuccess;
}

long PosixRegistry::QueryValue(Handle key, const std::string& valueName,
                               std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* size) {
  const auto found = open_.find(key);
  if (found == open_.end()) return status::kInvalidHandle;
  const WineValue* value = FindValue(found->second, CodePageToUtf8(valueName));
  if (value == nullptr) return status::kFileNotFound;

  // The ANSI function hands string data over in the code page.
  std::string bytes(value->data.begin(), value->data.end());
  if (IsStringType(value->type)) bytes = Utf8ToCodePage(Utf16leToUtf8(bytes));

  if (type != nullptr) *type = value->type;
  if (size == nullptr)
    return data == nullptr ? status::kSuccess : status::kInvalidParameter;
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return status::kMoreData;
    }
    std::memcpy(data, bytes.data(), bytes.size());
  }
  *size = needed;
  return status::kSuccess;
}

long PosixRegistry::CloseKey(Handle key) {
  return open_.erase(key) == 1 ? status::kSuccess : status::kInvalidHandle;
}

}  // namespace host::posix
