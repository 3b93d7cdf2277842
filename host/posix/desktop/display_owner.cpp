/*
 * Decides whether a run may show dialogs, from its user and group ids and from who owns the
 * display. DisplayOwner infers that owner from the files a client would use, and DialogsRefusal
 * turns the ids and the owner into a reason or nullopt. A path that cannot be formed is empty and
 * a file that cannot be examined has no owner, so neither counts as evidence.
 */
#include "host/posix/desktop/display_owner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/posix/messages.hpp"

namespace host::posix {

RunIds IdsOfThisRun() {
  return {::geteuid(), ::getuid(), ::getegid(), ::getgid()};
}

std::optional<std::string> DialogsRefusal(const RunIds& ids,
                                          std::optional<uid_t> displayOwner) {
  // Tested first, so a set-user-ID root run gets this reason and not the next one.
  if (ids.effectiveUser == 0) {
    return Tr(
        "the dialogs are not shown to root, as GTK would load code that "
        "others name (modules in the environment and in the display's "
        "settings)");
  }
  if (ids.effectiveUser != ids.realUser ||
      ids.effectiveGroup != ids.realGroup) {
    return Tr(
        "the dialogs are not shown to a set-user-ID or set-group-ID run "
        "(its real and effective user or group differ), as GTK would "
        "load code that the user who started it names");
  }
  // User 1000 is refused on a display of user 1001, but not on root's or one with no known owner.
  if (displayOwner && *displayOwner != 0 &&
      *displayOwner != ids.effectiveUser) {
    return Fill(Tr("the dialogs are not shown on the display of another user "
                   "(uid %s), whose settings would name the code GTK loads"),
                {std::to_string(*displayOwner)});
  }
  return std::nullopt;
}

// ":0.1" and "unix:0" both give "/tmp/.X11-unix/X0"; "localhost:10.0" gives "" because of its
// host.
std::string LocalXSocket(const char* display) {
  if (display == nullptr) return {};
  const char* number = std::strchr(display, ':');
  if (number == nullptr) return {};
  const std::string host(display, number);
  if (!host.empty() && host != "unix") return {};
  ++number;
  const std::size_t digits = std::strspn(number, "0123456789");
  if (digits == 0) return {};
  const char* rest = number + digits;
  // ".screen" may follow; nothing else does.
  if (*rest != '\0' &&
      (*rest != '.' || rest[1] == '\0' ||
       std::strspn(rest + 1, "0123456789") != std::strlen(rest + 1))) {
    return {};
  }
  return "/tmp/.X11-unix/X" + std::string(number, digits);
}

namespace {

std::optional<uid_t> OwnerOf(const std::string& path) {
  struct stat info {};
  // stat follows links, so the owner is that of the file a link leads to.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

// libwayland's: WAYLAND_DISPLAY, or "wayland-0" when unset, which GTK tries
// before X.
std::string WaylandSocket() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') name = "wayland-0";
  if (*name == '/') return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative name needs an absolute runtime folder; without one there is no path to examine.
  if (runtime == nullptr || *runtime != '/') return {};
  return std::string(runtime) + "/" + name;
}

}  // namespace

std::optional<uid_t> DisplayOwner(uid_t effectiveUser) {
  const char* authority = std::getenv("XAUTHORITY");
  std::optional<uid_t> found;
  for (const std::string& path :
       {WaylandSocket(), LocalXSocket(std::getenv("DISPLAY")),
        std::string(authority != nullptr ? authority : "")}) {
    const std::optional<uid_t> owner = OwnerOf(path);
    if (!owner || *owner == 0) continue;
    // Another user's file settles it at once, even after one of this user's: a socket of user 1000
    // and an authority file of user 1001 give 1001 to a run of user 1000.
    if (*owner != effectiveUser) return owner;
    found = owner;
  }
  return found;
}

}  // namespace host::posix
