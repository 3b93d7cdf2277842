// The desktop face: GTK dialogs from a module loaded at run time, so that a
// run in the terminal never loads GTK. The choice between the faces is made
// once, when the run starts.
#pragma once

#include <memory>
#include <string>

#include "host/posix/face.hpp"
#include "host/posix/fd.hpp"
#include "host/posix/terminal.hpp"

struct velkox_desktop;

namespace host::posix {

enum class FaceKind { Terminal, Desktop };

// VELKOX_UI ("terminal" or "desktop") decides when set to either; otherwise
// the desktop's face when no standard stream is a terminal and a display is
// there, as when a file manager or a menu starts the program.
FaceKind WantedFace(const char* velkoxUi, bool aStreamIsATerminal,
                    bool aDisplayIsThere);
FaceKind WantedFaceOfThisRun();

// The module beside the program (in the build tree) or where the install
// puts it; "" when there is none.
std::string DesktopModulePath();

// The module opened for loading once it is found safe to trust: the file and
// every folder above it belong to root or to this user, and neither their
// group nor others may write them. Otherwise `file` holds none and `problem`
// says which file or folder is wrong and how.
struct TrustedModule {
  Descriptor file;
  std::string problem;
};
TrustedModule OpenTrustedModule(const std::string& path);

class DesktopFace final : public Face {
 public:
  // The face, or nullptr when the module or GTK cannot be loaded or the
  // display cannot be opened. A module that is not safe to trust is not
  // loaded: a line on standard error says why.
  static std::unique_ptr<DesktopFace> Load(const std::string& modulePath);

  // A dialog that the module cannot show is no answer: the terminal's face
  // takes that request, after a line on standard error that says why.
  void ShowNotice(const std::string& text, NoticeStyle style) override;
  std::string PickFile(const FileRequest& request) override;
  std::optional<std::size_t> ChoosePrefix(
      const std::vector<PrefixCandidate>& candidates) override;
  void ShowAside(const std::string& text) override;

 private:
  struct ModuleCloser {
    void operator()(void* module) const;
  };
  using Module = std::unique_ptr<void, ModuleCloser>;

  DesktopFace(Module module, const velkox_desktop& desktop)
      : module_(std::move(module)), desktop_(desktop) {}

  // The chosen path; "" for a cancel; nullopt when the chooser failed.
  std::optional<std::string> PickInDialog(const FileRequest& request);
  // Whether the module showed the notice.
  bool NoticeInDialog(const std::string& text, NoticeStyle style);
  // The line on standard error for a dialog the module could not show.
  void TellFailure(const char* dialog) const;

  Module module_;
  const velkox_desktop& desktop_;
  TerminalFace terminal_;
};

// The face of this run: the desktop's when the run wants it and it can be
// had, else the terminal's.
std::unique_ptr<Face> FaceOfThisRun();

}  // namespace host::posix
