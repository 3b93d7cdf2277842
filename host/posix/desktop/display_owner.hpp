// Whether this run may show GTK's dialogs. GTK loads code that others can
// name: modules from the environment (GTK_MODULES, GIO_EXTRA_MODULES, ...),
// from settings.ini under the home and configuration folders, and from the
// display's settings manager (XSETTINGS' Gtk/Modules), which the display's
// user runs and no environment can clear. So the dialogs are for the user
// whose display it is, as that user: never root, never a set-user-ID or
// set-group-ID run, never on another user's display.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace host::posix {

struct RunIds {
  uid_t effectiveUser;
  uid_t realUser;
  gid_t effectiveGroup;
  gid_t realGroup;
};

RunIds IdsOfThisRun();

// Why the dialogs are refused to a run of `ids` on a display whose user is
// `displayOwner` (nullopt when no one could be told), as the middle of the
// line on standard error; nullopt when they may be shown. A display that
// belongs to root (an X server run as root) says nothing of the session and
// refuses no one on its own.
std::optional<std::string> DialogsRefusal(const RunIds& ids,
                                          std::optional<uid_t> displayOwner);

// The display's user, by the owners of what the run would connect to or
// authenticate with: the Wayland compositor's socket ($WAYLAND_DISPLAY, or
// "wayland-0" as GTK tries first, under $XDG_RUNTIME_DIR unless absolute),
// the local X server's socket
// (/tmp/.X11-unix/XN for DISPLAY ":N" or "unix:N"), and the $XAUTHORITY
// file, whose cookie is someone else's session when another user owns it.
// Root's files tell nothing. The first owner that is neither root nor
// `effectiveUser`, else `effectiveUser` when a file of its own was found,
// else nullopt (a remote display, nothing there, or root's only).
std::optional<uid_t> DisplayOwner(uid_t effectiveUser);

// The X server's local socket for a DISPLAY value, "" when it names none
// (a remote or TCP display, or no display).
std::string LocalXSocket(const char* display);

}  // namespace host::posix
