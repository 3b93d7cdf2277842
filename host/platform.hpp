// The platform's primitives, behind one narrow interface: the Win32 host
// passes them to the Windows API, the POSIX host provides them itself, and
// unit tests script them. Registry calls answer Windows status codes and take
// texts in the system code page, as the ANSI registry functions do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/status.hpp"

namespace host {

// Opaque host handle: registry roots and keys, windows, the instance.
using Handle = std::uintptr_t;

inline constexpr Handle kHkeyCurrentUser = 0x80000001u;

enum class NoticeStyle : unsigned { Plain = 0, Critical = 16 };

namespace reg {
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
inline constexpr std::uint32_t kOptionNonVolatile = 0;
inline constexpr std::uint32_t kOptionVolatile = 1;
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;
}  // namespace reg

// The outcome of looking for a normal file (not hidden, not system, not a
// directory). A failure carries the classic error number: 71 for a disk that
// is not ready, 68 for an unavailable device, others as they come.
struct ProbeResult {
  enum class Outcome { Found, NotFound, Failed };
  Outcome outcome = Outcome::NotFound;
  long error = 0;
  std::string description;
};

// The meaningful fields of the ANSI open-file record. Texts are in the
// system code page; the file buffers are fixed-size and NUL-filled.
struct OpenFileRecord {
  Handle owner = 0;
  Handle instance = 0;
  std::string filter;  // description NUL pattern ..., closed by one more NUL
  std::uint32_t filterIndex = 0;
  std::vector<char> file;       // lpstrFile, nMaxFile = file.size()
  std::vector<char> fileTitle;  // lpstrFileTitle, nMaxFileTitle = size()
  std::string initialDir;
  std::uint32_t flags = 0;
};

inline constexpr std::uint32_t kOfnHideReadOnly = 0x00000004;
inline constexpr std::uint32_t kOfnPathMustExist = 0x00000800;
inline constexpr std::uint32_t kOfnFileMustExist = 0x00001000;
inline constexpr std::uint32_t kOfnExplorer = 0x00080000;

// Size and placement of a form, in twips, and its start-up position.
struct FormLayout {
  std::string caption;
  int left = 0;
  int top = 0;
  int clientWidth = 0;
  int clientHeight = 0;
  int startUpPosition = 0;
};

// A window that is never shown; destroyed with the object.
class OwnerWindow {
 public:
  virtual ~OwnerWindow() = default;
  virtual Handle WindowHandle() const = 0;
};

// A run of `length` bytes from `offset`.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The whole content of a file, the program's to change. A host holds it in
// memory or maps the file copy-on-write; a mapping's keeper answers whether
// the file may have changed beneath it since it was read.
class FileBytes {
 public:
  class Keeper {
   public:
    virtual ~Keeper() = default;
    // Throws host::Error when the mapped bytes may no longer be the file's
    // content as it was read.
    virtual void ConfirmUnchanged() const = 0;
    // The same, once the store has renamed the file: a rename changes the
    // file's status-change time, not its content.
    virtual void ConfirmUnchangedAfterRename() const { ConfirmUnchanged(); }
    // The host's open handle on the file the bytes were read from, which a
    // store may copy unchanged parts from; -1 when there is none.
    virtual std::intptr_t SourceHandle() const noexcept { return -1; }
    // The store's new file, open for reading as `handle`, now holds these
    // very bytes: a keeper may map them from it and give up the old file's
    // pages. Returns where the bytes then are; nothing where they stay.
    virtual std::optional<std::span<std::uint8_t>> MoveTo(std::intptr_t) {
      return std::nullopt;
    }
  };

  FileBytes() = default;
  explicit FileBytes(std::vector<std::uint8_t> bytes)
      : owned_(std::move(bytes)), view_(owned_) {}
  FileBytes(std::span<std::uint8_t> mapped, std::unique_ptr<Keeper> keeper)
      : view_(mapped), keeper_(std::move(keeper)) {}
  FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
  FileBytes& operator=(FileBytes&& other) noexcept {
    if (this != &other) {
      keeper_.reset();
      // A moved vector keeps its storage, so the view stays good.
      owned_ = std::move(other.owned_);
      view_ = std::exchange(other.view_, {});
      keeper_ = std::move(other.keeper_);
    }
    return *this;
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  std::span<std::uint8_t> Bytes() noexcept { return view_; }
  std::span<const std::uint8_t> Bytes() const noexcept { return view_; }
  void ConfirmUnchanged() const {
    if (keeper_) keeper_->ConfirmUnchanged();
  }
  void ConfirmUnchangedAfterRename() const {
    if (keeper_) keeper_->ConfirmUnchangedAfterRename();
  }
  std::intptr_t SourceHandle() const noexcept {
    return keeper_ ? keeper_->SourceHandle() : -1;
  }
  // The same bytes, perhaps at another address: a span taken before is not
  // to be used after.
  void MoveTo(std::intptr_t handle) const {
    if (!keeper_) return;
    if (const auto moved = keeper_->MoveTo(handle)) view_ = *moved;
  }

 private:
  std::vector<std::uint8_t> owned_;
  // Where the bytes are: the content, not its place, is what const keeps.
  mutable std::span<std::uint8_t> view_;
  std::unique_ptr<Keeper> keeper_;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Text conversion between the program's UTF-8 and the system code page.
  virtual std::string ToCodePage(const std::string& utf8) const = 0;
  virtual std::string FromCodePage(const std::string& bytes) const = 0;

  // Registry, with the semantics of the ANSI functions of advapi32.
  virtual long OpenKey(Handle root, const std::string& subKey,
                       std::uint32_t options, std::uint32_t desired,
                       Handle& key) = 0;
  // `data` may be null to ask for type and size only.
  virtual long QueryValue(Handle key, const std::string& valueName,
                          std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* size) = 0;
  virtual long CloseKey(Handle key) = 0;
  virtual long CreateKey(Handle root, const std::string& subKey,
                         const std::string& keyClass, std::uint32_t options,
                         std::uint32_t desired, Handle& key,
                         std::uint32_t* disposition) = 0;
  virtual long SetValue(Handle key, const std::string& valueName,
                        std::uint32_t type, const std::uint8_t* data,
                        std::uint32_t size) = 0;
  // Why a registry call answered the failure status it did, where the host
  // knows more than the status says (the POSIX host's file, its call and
  // its path); given once. None where the status is the whole story.
  virtual std::optional<Error> TakeRegistryFailure() { return std::nullopt; }

  // The host's words for an error that it reports: the report's first line
  // for the error number, and the error's description, in the language the
  // host shows. The defaults are the program's own Japanese.
  virtual std::string ReportHeading(long number) const;
  virtual std::string DescriptionFor(const Error& error) const {
    return error.Description();
  }

  // Files. Paths are UTF-8, in Windows form or the host's own.
  virtual ProbeResult ProbeFile(const std::string& path) = 0;
  // The whole file; throws host::Error.
  virtual FileBytes ReadWholeFile(const std::string& path) = 0;
  // Replaces the file's content with `content` so that the file is never
  // lost or half-written; throws host::Error with the file unchanged, also
  // when `content` is a mapping whose file may have changed beneath it.
  // `changed` holds, sorted and apart, every range where `content` may differ
  // from the file it was read from: a host may copy the rest from that file.
  virtual void ReplaceFileContent(const std::string& path,
                                  const FileBytes& content,
                                  std::span<const ByteRange> changed) = 0;
  virtual std::string CurrentDirectory() = 0;

  // User interface.
  virtual void ShowMessageBox(const std::string& text, NoticeStyle style) = 0;
  // Shows the open-file dialog; true when the user chose a file, which then
  // stands in record.file.
  virtual bool ShowOpenDialog(OpenFileRecord& record) = 0;
  virtual std::unique_ptr<OwnerWindow> CreateOwnerWindow(
      const FormLayout& layout) = 0;
  virtual Handle InstanceHandle() = 0;
};

// The real platform of the host this program was built for.
std::unique_ptr<Platform> CreateHostPlatform();

}  // namespace host
