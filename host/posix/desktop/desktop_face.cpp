/*
 * Picks between dialogs from a module loaded at run time and the terminal, then passes each
 * request to the module's table of C functions. FaceOfThisRun drives the start: the environment
 * and the standard streams say which face is wanted, the run's ids and the display's owner may
 * refuse it, and only then is the module found, checked and loaded. A step that fails there ends
 * in the terminal's face. A DesktopFace keeps a terminal face of its own, which takes over a
 * single request when the module reports that its dialog failed.
 */
#include "host/posix/desktop/desktop_face.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "host/host_services.hpp"
#include "host/posix/desktop/display_owner.hpp"
#include "host/posix/desktop/velkox_desktop.h"
#include "host/posix/messages.hpp"
#include "host/posix/prefix_choice.hpp"
#include "posixfs/posixfs.hpp"

#ifndef VELKOX_DESKTOP_MODULE
// This and the folder below are joined to other text as adjacent literals, so a build that defines
// them must give string literals.
#define VELKOX_DESKTOP_MODULE "velkox-desktop.so"
#endif
// Where the install puts the module, from the program's own folder.
#ifndef VELKOX_DESKTOP_MODULE_FROM_BINDIR
#define VELKOX_DESKTOP_MODULE_FROM_BINDIR "../lib/velkox"
#endif

namespace host::posix {

namespace {

// A variable set to nothing counts as unset, so an empty DISPLAY is no display.
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

FaceKind WantedFace(const char* velkoxUi, bool aStreamIsATerminal,
                    bool aDisplayIsThere) {
  // Only these two exact words decide; "Desktop" or an empty value falls through to the streams
  // and the display.
  if (velkoxUi != nullptr && std::strcmp(velkoxUi, "terminal") == 0) {
    return FaceKind::Terminal;
  }
  if (velkoxUi != nullptr && std::strcmp(velkoxUi, "desktop") == 0) {
    return FaceKind::Desktop;
  }
  return !aStreamIsATerminal && aDisplayIsThere ? FaceKind::Desktop
                                                : FaceKind::Terminal;
}

FaceKind WantedFaceOfThisRun() {
  // One terminal among the three is enough: with input and output redirected but errors still on a
  // terminal, the run stays there.
  const bool aStreamIsATerminal = ::isatty(STDIN_FILENO) == 1 ||
                                  ::isatty(STDOUT_FILENO) == 1 ||
                                  ::isatty(STDERR_FILENO) == 1;
  return WantedFace(std::getenv("VELKOX_UI"), aStreamIsATerminal,
                    IsSet("WAYLAND_DISPLAY") || IsSet("DISPLAY"));
}

std::string DesktopModulePath() {
  // The names are appended without a separator, so this relies on the folder ending in a slash:
  // "/usr/bin/" gives "/usr/bin/../lib/velkox/velkox-desktop.so" with the defaults.
  const std::string folder = posixfs::ProgramFolder();
  if (folder.empty()) return {};
  for (const std::string& candidate :
       {folder + VELKOX_DESKTOP_MODULE_FROM_BINDIR "/" VELKOX_DESKTOP_MODULE,
        folder + VELKOX_DESKTOP_MODULE}) {
    if (posixfs::IsRegularFile(candidate)) return candidate;
  }
  return {};
}

namespace {

// What is wrong with trusting what `info` describes ("" when nothing): it
// must be root's or this user's, and neither its group nor others may write
// it, as sudo and ssh ask of their files.
std::string Untrusted(const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return Fill(Tr("is owned by another user (uid %s)"),
                {std::to_string(info.st_uid)});
  }
  // The sticky bit makes no exception: a folder of mode 1777 is refused, as is one of mode 0775.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Tr("may be written by its group or by others");
  }
  return {};
}

}  // namespace

TrustedModule OpenTrustedModule(const std::string& path) {
  TrustedModule module;
  // Links are resolved here, once. The walk below follows none, so a link put into the path
  // afterwards makes an open fail instead of leading elsewhere.
  const auto real = posixfs::RealPath(path);
  if (!real || real->empty() || real->front() != '/') {
    module.problem = path + ": " + std::strerror(errno);
    return module;
  }
  // Down from / by descriptors, never following a link, so that what is
  // checked is what is opened and then loaded.
  Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked = "/";
  std::size_t begin = 1;
  // Each turn checks the folder held in `at`, then opens the next name inside it. For
  // "/usr/lib/m.so" that checks "/", "/usr" and "/usr/lib" in turn, and the last turn opens and
  // checks "m.so" itself.
  while (true) {
    struct stat info {};
    // Also catches a folder that failed to open at the end of the previous turn; `walked` already
    // names it by then.
    if (at.Get() < 0 || ::fstat(at.Get(), &info) != 0) {
      module.problem = walked + ": " + std::strerror(errno);
      return module;
    }
    if (const std::string wrong = Untrusted(info); !wrong.empty()) {
      module.problem = walked + " " + wrong;
      return module;
    }
    const std::size_t end = real->find('/', begin);
    // On the last name `end` is npos, and substr cuts the oversized length to what remains of the
    // path.
    const std::string name = real->substr(begin, end - begin);
    walked = real->substr(0, end);
    if (end == std::string::npos) {
      // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the type can
      // only be checked once it is open.
      Descriptor file(::openat(at.Get(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
        module.problem = walked + ": " + std::strerror(errno);
        return module;
      }
      if (!S_ISREG(info.st_mode)) {
        module.problem = walked + " " + Tr("is not a regular file");
        return module;
      }
      if (const std::string wrong = Untrusted(info); !wrong.empty()) {
        module.problem = walked + " " + wrong;
        return module;
      }
      // Handed over only after the last check, since callers take a valid descriptor as the sign
      // of success.
      module.file = std::move(file);
      return module;
    }
    at = Descriptor(::openat(at.Get(), name.c_str(),
                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    begin = end + 1;
  }
}

// The module is opened with RTLD_NODELETE, so this gives up the handle while the code stays
// mapped.
void DesktopFace::ModuleCloser::operator()(void* module) const {
  ::dlclose(module);
}

std::unique_ptr<DesktopFace> DesktopFace::Load(const std::string& modulePath) {
  if (modulePath.empty()) return nullptr;
  // Has to outlive the dlopen below, which reaches the file through this descriptor's number.
  const TrustedModule trusted = OpenTrustedModule(modulePath);
  if (trusted.file.Get() < 0) {
    TellOnStandardError(
        Fill(Tr("velkox: the dialogs' module %s is not loaded: %s; the run "
                "stays in the terminal"),
             {modulePath, trusted.problem}));
    return nullptr;
  }
  // The file checked, by its descriptor: no one can put another file under
  // its name in between.
  const std::string opened =
      "/proc/self/fd/" + std::to_string(trusted.file.Get());
  // GTK cannot be unloaded once it has started: the module stays mapped.
  Module module(
      ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  // RTLD_NOW binds the functions at load, so a missing library or function ends here and not in
  // the middle of a dialog.
  if (!module) return nullptr;
  using Entry = const velkox_desktop* (*)();
  const auto entry = reinterpret_cast<Entry>(
      ::dlsym(module.get(), VELKOX_DESKTOP_INTERFACE_SYMBOL));
  const velkox_desktop* desktop = entry != nullptr ? entry() : nullptr;
  // The version is compared before any function in the table is called, as another version may lay
  // the table out differently. Opening the display comes last because it starts GTK.
  if (desktop == nullptr || desktop->version != VELKOX_DESKTOP_VERSION ||
      desktop->open_display() == 0) {
    return nullptr;
  }
  // The constructor is private, out of make_unique's reach. The face keeps a reference to the
  // module's own table, not a copy.
  return std::unique_ptr<DesktopFace>(
      new DesktopFace(std::move(module), *desktop));
}

void DesktopFace::TellFailure(const char* dialog) const {
  // Asked right after the failed call, as the module keeps only the latest reason.
  const char* why = desktop_.failure();
  TellOnStandardError(
      Fill(Tr("velkox: the dialogs' module could not show the %s: %s; the "
              "terminal takes it instead"),
           {Tr(dialog), why != nullptr && *why != '\0'
                            ? std::string_view(why)
                            : std::string_view(Tr("no reason given"))}));
}

bool DesktopFace::NoticeInDialog(const std::string& text, NoticeStyle style) {
  // Returns once the user has closed the box. Any outcome but a failure counts as shown.
  if (desktop_.show_notice(std::string(kProgramTitle).c_str(), text.c_str(),
                           style == NoticeStyle::Critical ? 1 : 0) ==
      VELKOX_DESKTOP_FAILED) {
    TellFailure(Marked("message box"));
    return false;
  }
  return true;
}

void DesktopFace::ShowNotice(const std::string& text, NoticeStyle style) {
  if (!NoticeInDialog(text, style)) terminal_.ShowNotice(text, style);
}

std::optional<std::string> DesktopFace::PickInDialog(
    const FileRequest& request) {
  char* answer = nullptr;
  const int outcome = desktop_.pick_file(
      std::string(kProgramTitle).c_str(), request.description.c_str(),
      request.patterns.c_str(), request.startDirectory.c_str(), &answer);
  // The module allocated the path, so its own `release` frees it. Taking ownership before looking
  // at the outcome covers every return below.
  const std::unique_ptr<char, void (*)(char*)> chosen(answer, desktop_.release);
  if (outcome == VELKOX_DESKTOP_FAILED) {
    TellFailure(Marked("file chooser"));
    return std::nullopt;
  }
  // The same answer as the terminal's: an existing regular file or nothing.
  if (outcome != VELKOX_DESKTOP_ANSWERED || !chosen ||
      !posixfs::IsRegularFile(chosen.get())) {
    // An empty string is still an answer: PickFile returns it and does not ask again in the
    // terminal. Only nullopt leads there.
    return std::string();
  }
  return std::string(chosen.get());
}

std::string DesktopFace::PickFile(const FileRequest& request) {
  if (auto chosen = PickInDialog(request)) return *chosen;
  return terminal_.PickFile(request);
}

std::optional<std::size_t> DesktopFace::ChoosePrefix(
    const std::vector<PrefixCandidate>& candidates) {
  // The lines the terminal shows, already escaped: the program's words,
  // under them the game's name, then the path in the row's second label.
  std::vector<std::string> headings;
  std::vector<std::string> paths;
  std::vector<const char*> firstLines;
  std::vector<const char*> secondLines;
  headings.reserve(candidates.size());
  paths.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    const CandidateLines lines = ShownCandidate(candidate);
    // Without a game name the heading is the summary alone, with no blank line under it.
    headings.push_back(lines.game.empty() ? lines.summary
                                          : lines.summary + "\n" + lines.game);
    paths.push_back(lines.prefix);
  }
  // Pointers are taken only once both vectors are complete, as a vector that grew would move its
  // strings. They must stay untouched until choose_row returns.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    firstLines.push_back(headings[i].c_str());
    secondLines.push_back(paths[i].c_str());
  }
  std::size_t chosen = 0;
  const int outcome = desktop_.choose_row(
      std::string(kProgramTitle).c_str(), ChoicePrompt(), firstLines.data(),
      secondLines.data(), candidates.size(), &chosen);
  if (outcome == VELKOX_DESKTOP_FAILED) {
    TellFailure(Marked("list of prefixes"));
    return terminal_.ChoosePrefix(candidates);
  }
  // The index comes from the module, so it is held to the candidates' range before a caller can
  // use it. A cancel gives nullopt and does not bring up the terminal's list.
  if (outcome != VELKOX_DESKTOP_ANSWERED || chosen >= candidates.size()) {
    return std::nullopt;
  }
  return chosen;
}

void DesktopFace::ShowAside(const std::string& text) {
  // Looks the same as a plain notice in a dialog; only the terminal's version differs.
  if (!NoticeInDialog(text, NoticeStyle::Plain)) terminal_.ShowAside(text);
}

std::unique_ptr<Face> FaceOfThisRun() {
  if (WantedFaceOfThisRun() != FaceKind::Desktop) {
    return std::make_unique<TerminalFace>();
  }
  // The refusal is settled before Load, which would already start GTK.
  const RunIds ids = IdsOfThisRun();
  if (const auto refusal =
          DialogsRefusal(ids, DisplayOwner(ids.effectiveUser))) {
    TellOnStandardError(
        Fill(Tr("velkox: %s; the run stays in the terminal"), {*refusal}));
    return std::make_unique<TerminalFace>();
  }
  // Load gives null for a missing module or a display that does not open, and the run goes on in
  // the terminal.
  if (auto desktop = DesktopFace::Load(DesktopModulePath())) return desktop;
  return std::make_unique<TerminalFace>();
}

}  // namespace host::posix
