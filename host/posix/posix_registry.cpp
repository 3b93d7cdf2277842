#include "host/posix/posix_registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "host/posix/code_page.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/wine_paths.hpp"

namespace host::posix {

namespace {

constexpr long kNoAccess = 998;  // ERROR_NOACCESS: a bad data pointer
constexpr std::uint32_t kCreatedNewKey = 1;
constexpr std::uint32_t kOpenedExistingKey = 2;

// The file's text; empty when there is no file, as a missing file holds no
// keys. A file that is there but cannot be read answers access denied.
long ReadRegistryText(std::string& text) {
  try {
    text = ReadNativeText(UserRegistryFile(), kRegistryFileLimit);
  } catch (const Error& error) {
    if (error.Number() != errors::kFileNotFound &&
        error.Number() != errors::kPathNotFound) {
      return status::kAccessDenied;
    }
    text.clear();
  }
  return status::kSuccess;
}

// Looks for the key in the registry file, read in pieces through a small
// buffer that is cut where a section begins: a large file is neither held
// whole nor copied. A missing file holds no keys; one that cannot be read
// answers access denied.
long FindKeyInFile(const std::string& file, std::string_view keyPath,
                   std::optional<WineKey>& key) {
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  key.reset();
  Descriptor input;
  try {
    input = OpenRegularFile(file);
  } catch (const Error& error) {
    return error.Number() == errors::kFileNotFound ||
                   error.Number() == errors::kPathNotFound
               ? status::kSuccess
               : status::kAccessDenied;
  }
  std::size_t total = 0;
  KeyFinder finder(keyPath);
  // Left uninitialised: only the pages the file fills are ever touched, so
  // a small file costs a page, not the whole buffer.
  std::size_t capacity = kPiece;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t held = 0;  // bytes of `buffer` not yet fed
  for (;;) {
    if (held == capacity) {
      // A section larger than the buffer: grow it until the section fits.
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), buffer.get(), held);
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got =
        ::read(input.Get(), buffer.get() + held, capacity - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      return status::kAccessDenied;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > kRegistryFileLimit) return status::kAccessDenied;
    // Only the bytes just read (and the line end before them) can hold a
    // new place to cut.
    const std::size_t searchFrom = held > 0 ? held - 1 : 0;
    held += static_cast<std::size_t>(got);
    // Feed up to the last line that opens a section and keep the rest at
    // the front, so that no section is split.
    const std::string_view text(buffer.get(), held);
    const std::size_t found = text.substr(searchFrom).rfind("\n[");
    if (found == std::string_view::npos) continue;
    const std::size_t cut = searchFrom + found;
    finder.Feed(text.substr(0, cut + 1));
    held -= cut + 1;
    std::memmove(buffer.get(), buffer.get() + cut + 1, held);
  }
  finder.Feed(std::string_view(buffer.get(), held));
  key = finder.Result();
  return status::kSuccess;
}

bool IsStringType(std::uint32_t type) {
  return type == reg::kSz || type == reg::kExpandSz || type == reg::kMultiSz;
}

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '\\';
    path += parts[i];
  }
  return path;
}

// Sets a value in a key held in memory: an existing one keeps its place and
// spelling, a new one goes where Wine would put it.
void PutValue(WineKey& key, const WineValue& value) {
  auto at = key.values.begin();
  for (; at != key.values.end(); ++at) {
    if (NamesEqual(at->name, value.name)) {
      at->type = value.type;
      at->data = value.data;
      return;
    }
    if (CompareNames(at->name, value.name) > 0) break;
  }
  key.values.insert(at, value);
}

}  // namespace

std::string UserRegistryFile() { return PrefixDirectory() + "/user.reg"; }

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
  const auto parts = Components(path);
  return Join(parts, parts.size());
}

WineKey* PosixRegistry::FindVolatile(std::string_view path) {
  for (WineKey& key : volatile_) {
    if (NamesEqual(key.path, path)) return &key;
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
  if (const long failure = FindKeyInFile(UserRegistryFile(), *path, found)) {
    return failure;
  }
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
  if (const long failure = ReadRegistryText(text)) return failure;
  if (auto found = FindKey(text, *path)) {
    return opened({nullptr, std::move(*found)});
  }

  // The deepest key above that exists, and how it is spelled.
  const auto parts = Components(*path);
  std::size_t existing = parts.size() - 1;
  std::string spelled;
  bool parentVolatile = false;
  for (; existing > 0; --existing) {
    const std::string above = Join(parts, existing);
    if (const WineKey* found = FindVolatile(above)) {
      spelled = found->path;
      parentVolatile = true;
      break;
    }
    if (const auto found = FindKey(text, above)) {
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
      FindValue(found->second.Key(), CodePageToUtf8(valueName));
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

long PosixRegistry::SetValue(Handle key, const std::string& valueName,
                             std::uint32_t type, const std::uint8_t* data,
                             std::uint32_t size) {
  const auto found = open_.find(key);
  if (found == open_.end()) return status::kInvalidHandle;
  if (data == nullptr && size != 0) return kNoAccess;
  WineValue value{CodePageToUtf8(valueName), type, {}};
  if (size != 0) value.data.assign(data, data + size);
  if (IsStringType(type)) {
    // Stored in UTF-16, as RegSetValueExA converts it.
    const std::string utf16 =
        ConvertText(std::string_view(reinterpret_cast<const char*>(data), size),
                    CodePageName(), "UTF-16LE");
    value.data.assign(utf16.begin(), utf16.end());
  }

  OpenKeyState& state = found->second;
  if (state.volatileKey != nullptr) {
    PutValue(*state.volatileKey, value);
    return status::kSuccess;
  }
  const long result = StoreValue(UserRegistryFile(), PrefixDirectory(),
                                 state.snapshot.path, value, storeOptions_);
  if (result != status::kSuccess) return result;
  // Every handle on the key sees the new value, as with one key object.
  for (auto& [handle, other] : open_) {
    if (other.volatileKey == nullptr &&
        NamesEqual(other.snapshot.path, state.snapshot.path)) {
      PutValue(other.snapshot, value);
    }
  }
  return status::kSuccess;
}

long PosixRegistry::CloseKey(Handle key) {
  return open_.erase(key) == 1 ? status::kSuccess : status::kInvalidHandle;
}

}  // namespace host::posix
