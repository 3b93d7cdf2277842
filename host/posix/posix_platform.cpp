// The POSIX host: a stand-in for Windows so that the tool runs natively. The
// registry is the Wine prefix's user.reg, paths map as Wine maps them, and
// notices and the picker go to the run's face.
#include "host/posix/posix_platform.hpp"

#include <memory>
#include <utility>

#include "host/posix/code_page.hpp"
#include "host/posix/error_words.hpp"
#include "host/posix/fd.hpp"
#include "host/posix/messages.hpp"
#include "host/posix/posix_files.hpp"
#include "host/posix/posix_registry.hpp"
#include "host/posix/store/store.hpp"
#include "host/posix/terminal.hpp"
#include "host/posix/wine_paths.hpp"

namespace host {

namespace {

// Nothing to draw in a terminal; the handle only has to be a real value.
class TerminalOwner : public OwnerWindow {
 public:
  Handle WindowHandle() const override { return 1; }
};

class PosixPlatform : public Platform {
 public:
  PosixPlatform(std::optional<std::string> prefix, posix::Face& face)
      : prefix_(prefix), face_(face), registry_(std::move(prefix)) {}

  std::string ToCodePage(const std::string& utf8) const override {
    return posix::Utf8ToCodePage(utf8);
  }
  std::string FromCodePage(const std::string& bytes) const override {
    return posix::CodePageToUtf8(bytes);
  }

  long OpenKey(Handle root, const std::string& subKey, std::uint32_t,
               std::uint32_t, Handle& key) override {
    return registry_.OpenKey(root, subKey, key);
  }
  long QueryValue(Handle key, const std::string& valueName, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* size) override {
    return registry_.QueryValue(key, valueName, type, data, size);
  }
  long CloseKey(Handle key) override { return registry_.CloseKey(key); }
  long CreateKey(Handle root, const std::string& subKey, const std::string&,
                 std::uint32_t options, std::uint32_t, Handle& key,
                 std::uint32_t* disposition) override {
    return registry_.CreateKey(root, subKey, options, key, disposition);
  }
  long SetValue(Handle key, const std::string& valueName, std::uint32_t type,
                const std::uint8_t* data, std::uint32_t size) override {
    return registry_.SetValue(key, valueName, type, data, size);
  }
  std::optional<Error> TakeRegistryFailure() override {
    return registry_.TakeFailure();
  }
  // Reports in the player's language.
  std::string ReportHeading(long number) const override {
    return posix::ReportHeadingInLocale(number);
  }
  std::string DescriptionFor(const Error& error) const override {
    return posix::DescriptionInLocale(error);
  }

  // A path that maps nowhere names no file.
  ProbeResult ProbeFile(const std::string& path) override {
    const auto native = posix::MapToNative(path, prefix_);
    if (!native) return {};
    return posix::ProbeNativeFile(*native);
  }
  FileBytes ReadWholeFile(const std::string& path) override {
    return posix::LoadNativeFile(Mapped(path));
  }
  void ReplaceFileContent(const std::string& path, const FileBytes& content,
                          std::span<const ByteRange> changed) override {
    posix::ReplaceNativeFile(Mapped(path), content, changed);
  }
  std::string CurrentDirectory() override {
    return posix::CurrentNativeDirectory();
  }

  void ShowMessageBox(const std::string& text, NoticeStyle style) override {
    face_.ShowNotice(text, style);
  }
  bool ShowOpenDialog(OpenFileRecord& record) override {
    // The first pair of the filter: description, then pattern.
    const std::string filter = FromCodePage(record.filter);
    const std::string description = filter.substr(0, filter.find('\0'));
    std::string pattern;
    if (const auto split = filter.find('\0'); split != std::string::npos) {
      pattern = filter.substr(split + 1);
      pattern = pattern.substr(0, pattern.find('\0'));
    }
    const std::string chosen = ToCodePage(
        face_.PickFile({description, pattern, FromCodePage(record.initialDir),
                        record.file.size(), prefix_}));
    // The answer and its terminator must fit the record's buffer.
    if (chosen.empty() || chosen.size() >= record.file.size()) return false;
    std::copy(chosen.begin(), chosen.end(), record.file.begin());
    record.file[chosen.size()] = '\0';
    return true;
  }
  std::unique_ptr<OwnerWindow> CreateOwnerWindow(const FormLayout&) override {
    return std::make_unique<TerminalOwner>();
  }
  Handle InstanceHandle() override { return 0; }

 private:
  std::string Mapped(const std::string& path) const {
    auto native = posix::MapToNative(path, prefix_);
    if (!native) {
      throw Error::Refused(errors::kPathNotFound,
                           prefix_ ? posix::Tr("relative to a drive's current "
                                               "folder, which this host has "
                                               "not got")
                                   : posix::Tr("a drive or network path "
                                               "without a Wine prefix"),
                           path);
    }
    return std::move(*native);
  }

  std::optional<std::string> prefix_;
  posix::Face& face_;
  posix::PosixRegistry registry_;
};

// The platform of a program that is no run of the tool (the test tools): the
// prefix Wine would use, and the terminal, which is made before the platform
// that holds it.
struct OwnTerminal {
  posix::TerminalFace terminal;
};
class PlatformWithItsTerminal : private OwnTerminal, public PosixPlatform {
 public:
  PlatformWithItsTerminal()
      : OwnTerminal(), PosixPlatform(posix::PrefixDirectory(), terminal) {}
};

}  // namespace

std::unique_ptr<Platform> CreateHostPlatform() {
  return std::make_unique<PlatformWithItsTerminal>();
}

namespace posix {

std::unique_ptr<Platform> CreatePosixPlatform(std::optional<std::string> prefix,
                                              Face& face) {
  return std::make_unique<PosixPlatform>(std::move(prefix), face);
}

}  // namespace posix

}  // namespace host
