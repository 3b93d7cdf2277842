#!/usr/bin/python3
"""The desktop face end to end: the real velkox, started with no terminal on
a virtual display of its own, its dialogs read and answered by a robot
through the accessibility tree and X input. The display is Xvfb alone, Xvfb
under openbox (where each dialog must be the active window and is answered
by keys to the focus and by clicks), or weston's headless Wayland
compositor (answered through the accessibility tree).

Usage: desktop_e2e.py SCENARIO --velkox PATH [--desktop x|openbox|weston]
"""

import argparse
import contextlib
import json
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402
from desktop_session import DESKTOPS, BARE_X, DesktopSession  # noqa: E402

FINISHED = "終了しました。"
OPEN_FAILED = "レジストリのオープンに失敗しました。"
# The search's words under the C locale of these runs.
NO_PREFIX = ("No Wine prefix in the places searched holds the game's registry "
             "value (SaveDir). A prefix can be named in WINEPREFIX: "
             "WINEPREFIX=<path of the prefix> velkox")
FILTER_NAME = "セーブファイル(Velko00.sav)"
SAVE_SIZE = 4096
TIMEOUT = 60  # seconds for one window or one run; GTK under ASan on a busy machine is slow


# Root gets no dialogs (GTK would load code that others name): a test run
# as root runs velkox as this user, whom the session lets in.
GUEST = 65534 if os.geteuid() == 0 else None


def as_guest(root, user=None):
    """Options for starting velkox as the guest (or as `user`, a uid), once
    the tree at `root` is theirs; none when the tests run as a user of their
    own."""
    if GUEST is None:
        return {}
    user = GUEST if user is None else user
    for folder, names, files in os.walk(root):
        for name in [folder] + [os.path.join(folder, n)
                                for n in names + files]:
            os.lchown(name, user, user)
    return {"user": user, "group": user, "extra_groups": []}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def sample():
    return bytes((i * 31 + 7) & 0xFF for i in range(SAVE_SIZE))


def patched(data):
    data = bytearray(data)
    data[0x48:0xE0] = b"\xff" * (0xE0 - 0x48)
    return bytes(data)


def wine_quoted(text):
    out = '"'
    for unit in text.encode("utf-16-le").hex(" ", 2).split():
        code = int(unit[2:] + unit[:2], 16)
        if code < 0x80:
            character = chr(code)
            out += "\\" + character if character in '\\"' else character
        else:
            out += "\\x%04x" % code
    return out + '"'


def write_registry(prefix, save_dir=None):
    """The prefix's user.reg, with the game's key naming `save_dir` when
    given."""
    key = ""
    if save_dir is not None:
        key = ("[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n"
               '"SaveDir"=' + wine_quoted(save_dir) + "\n\n")
    with open(os.path.join(prefix, "user.reg"), "w") as out:
        out.write("WINE REGISTRY Version 2\n\n#arch=win64\n\n" + key)


class Fixture:
    """A throwaway HOME and Wine prefix whose registry names the save
    folder, and the run's current directory."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.prefix = os.path.join(root, "prefix")
        self.save_dir = os.path.join(self.prefix, "drive_c/users/me/Velko")
        self.save = os.path.join(self.save_dir, "Velko00.sav")
        self.work = os.path.join(root, "work")
        for folder in (self.home, self.save_dir, self.work,
                       os.path.join(self.prefix, "dosdevices")):
            os.makedirs(folder)
        os.symlink("../drive_c", os.path.join(self.prefix, "dosdevices/c:"))

    def registry(self, save_dir=None):
        write_registry(self.prefix, save_dir)

    def environment(self, **extra):
        environment = {"HOME": self.home, "WINEPREFIX": self.prefix,
                       "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND",
                     "DBUS_SESSION_BUS_ADDRESS", "LSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        if GUEST is not None:
            # No runtime folder: the accessibility bridge makes no direct
            # socket, which would let in the guest alone, and the robot
            # reads the tree through the accessibility bus. (So a Wayland
            # socket is named by its full path.)
            environment["XDG_RUNTIME_DIR"] = "/proc/velkox-no-runtime"
            # dconf, the file chooser's settings, would want that folder.
            environment["GSETTINGS_BACKEND"] = "memory"
        environment.update(extra)
        return {name: value for name, value in environment.items()
                if value is not None}


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


class Run:
    """A program started with no terminal on any standard stream; stopped
    when the test ends, if it has not ended."""

    started = []

    def __init__(self, command, environment, cwd, user=None):
        """As `user` (Popen's user, group and extra_groups; {} for this
        process's own), else as the guest."""
        if user is None:
            user = as_guest(os.path.dirname(cwd))
        self.output = tempfile.TemporaryFile()
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            command, env=environment, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=self.output, stderr=self.errors, start_new_session=True,
            **user)
        Run.started.append(self)

    def finish(self, road=None):
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure((road + ": " if road else "") +
                          "the program did not end")
        self.output.seek(0)
        self.errors.seek(0)
        errors = self.errors.read().decode()
        if desktop_session.current is not None:
            errors = desktop_session.current.expected_errors_dropped(errors)
        return status, self.output.read().decode(), errors

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# The robot's view of the accessibility tree.

def atspi():
    import pyatspi  # only once the session's buses are there
    return pyatspi


def showing(node):
    return node.getState().contains(atspi().STATE_SHOWING)


def descendants(node):
    """Every node beneath; a node that went away meanwhile (a window being
    rebuilt) has none."""
    from gi.repository import GLib
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except GLib.GError:
        return
    for child in children:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return node.name


def window(application, texts_wanted=None, gone=None):
    """The showing window titled "VelkoX" of the named application, once it
    is there (and, when asked, once its labels hold the wanted texts, and it
    is not the window `gone`)."""
    deadline = time.monotonic() + TIMEOUT
    desktop = atspi().Registry.getDesktop(0)
    while time.monotonic() < deadline:
        desktop.clearCache()
        for app in (desktop.getChildAtIndex(i)
                    for i in range(desktop.childCount)):
            if app is None or app.name != application:
                continue
            app.clearCache()
            for i in range(app.childCount):
                found = app.getChildAtIndex(i)
                if (found is None or found.name != "VelkoX" or
                        not showing(found) or found == gone):
                    continue
                if texts_wanted is None or labels(found) == texts_wanted:
                    return found
        time.sleep(0.1)
    raise Failure("no window titled VelkoX with %r" % (texts_wanted,))


def labels(node):
    """The showing labels' texts; None while the window goes away (a
    closing chooser's nodes vanish as they are read). On Wayland GTK draws
    the title bar itself, its title the first label: that label is checked
    to be the window's title and left out."""
    from gi.repository import GLib
    try:
        found = [text_of(child) for child in descendants(node)
                 if child.getRoleName() == "label" and showing(child)]
    except GLib.GError:
        return None
    session = desktop_session.current
    if session is not None and session.wayland:
        if not found or found[0] != node.name:
            return None
        found = found[1:]
    return found


def find(node, role, name=None):
    for child in descendants(node):
        if (child.getRoleName() == role and showing(child) and
                (name is None or child.name == name)):
            return child
    raise Failure("no %s %r in %s" % (role, name, node.name))


def icons(node):
    """The names of the icons drawn, with a size."""
    return [child.name for child in descendants(node)
            if child.getRoleName() == "icon" and showing(child) and
            min(child.queryImage().getImageSize()) > 0]


def check_centred(found):
    """The window's middle is the screen's, give or take a pixel of
    rounding. Under a window manager the box is the frame's (GTK tells a
    window's extents with its frame), and GTK asks for the middle before it
    knows the frame, which the window manager may then put around the place
    asked for: give or take half the frame too. A Wayland client is not told
    where its window is."""
    session = desktop_session.current
    if session.wayland:
        return
    box = found.queryComponent().getExtents(atspi().DESKTOP_COORDS)
    slack = [1, 1]
    if session.window_manager:
        left, right, top, bottom = frame_extents(x_window())
        slack = [1 + (left + right) / 2, 1 + (top + bottom) / 2]
    middle = (box.x + box.width / 2, box.y + box.height / 2)
    check(abs(middle[0] - session.width / 2) <= slack[0] and
          abs(middle[1] - session.height / 2) <= slack[1],
          "%s is not centred: %r" % (found.name,
                                     (box.x, box.y, box.width, box.height)))


def click(x, y):
    """A click of the pointer's first button at a point of the screen."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(int(x)),
                    str(int(y)), "click", "1"], check=True)


def press(node, button):
    """A button pressed: through the accessibility tree, or under a window
    manager clicked, as a player does, once its window is the active one."""
    found = find(node, "push button", button)
    if not desktop_session.current.window_manager:
        found.queryAction().doAction(0)
        return
    check_active()
    box = found.queryComponent().getExtents(atspi().DESKTOP_COORDS)
    click(box.x + box.width / 2, box.y + box.height / 2)


def x_window():
    """The X window titled VelkoX that showed last."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                            "^VelkoX$"], capture_output=True, text=True)
    window_ids = found.stdout.split()
    check(window_ids, "no X window titled VelkoX")
    return int(window_ids[-1])


# weston's headless backend has no seat: no key and no click reaches a
# window there, so the robot answers through the accessibility tree (the
# buttons' actions) on Wayland; keys and clicks as a player's are sent under
# the window manager on X.
WAYLAND_ROADS = ("OK", "Cancel")


def no_seat():
    check(not desktop_session.current.wayland,
          "a key or a click on weston's headless backend, which has no seat")


def roads(*wanted):
    """The ways of answering a dialog that a scenario tries, among those
    this desktop offers."""
    if desktop_session.current.wayland:
        return tuple(road for road in wanted if road in WAYLAND_ROADS)
    return wanted


def x_property(window_id, name):
    """The values of a window's property, or None."""
    from Xlib import X, display
    connection = display.Display()
    try:
        target = connection.create_resource_object("window", window_id)
        found = target.get_full_property(connection.intern_atom(name),
                                         X.AnyPropertyType)
        return None if found is None else list(found.value)
    finally:
        connection.close()


def active_window():
    """What the window manager says is the active window."""
    from Xlib import display
    connection = display.Display()
    root = connection.screen().root.id
    connection.close()
    found = x_property(root, "_NET_ACTIVE_WINDOW")
    return found[0] if found else None


def check_active():
    """The window titled VelkoX is the active one: the window manager gave
    it the focus when it was mapped, so a key a player presses goes to it.
    The window manager may take a moment after the window shows."""
    wanted = x_window()
    deadline = time.monotonic() + TIMEOUT
    while active_window() != wanted and time.monotonic() < deadline:
        time.sleep(0.05)
    check(active_window() == wanted,
          "the dialog 0x%x is not the active window (0x%x is)"
          % (wanted, active_window() or 0))


def frame_extents(window_id):
    """The window manager's frame around the window: left, right, top and
    bottom."""
    found = x_property(window_id, "_NET_FRAME_EXTENTS")
    check(found is not None and len(found) == 4,
          "the window manager drew no frame around the dialog")
    return found


def close_button_of_frame(window_id):
    """The middle of the close button in the window's frame: the title
    bar's right-most button (openbox's default layout ends with it), found
    among the frame's windows above the dialog's own as the right-most
    square one (the title bar's edges and corners are thin)."""
    from Xlib import X, display
    connection = display.Display()
    try:
        root = connection.screen().root
        client = connection.create_resource_object("window", window_id)
        frame = client
        while frame.query_tree().parent.id != root.id:
            frame = frame.query_tree().parent
        client_top = client.translate_coords(root, 0, 0).y * -1
        buttons = []
        pending = list(frame.query_tree().children)
        while pending:
            child = pending.pop()
            pending += child.query_tree().children
            if (child.id == client.id or
                    child.get_attributes().map_state != X.IsViewable):
                continue
            size = child.get_geometry()
            origin = child.translate_coords(root, 0, 0)
            x, y = -origin.x, -origin.y
            if (y + size.height <= client_top and
                    8 <= min(size.width, size.height) and
                    abs(size.width - size.height) <= 2 and
                    max(size.width, size.height) < 40):
                buttons.append((x + size.width / 2, y + size.height / 2))
        check(buttons, "no button in the dialog's title bar")
        return max(buttons)
    finally:
        connection.close()


def keys(*names):
    """X input to the window titled VelkoX. With no window manager none
    gives it focus, so the robot does; under one, the keys go where a
    player's would, to the active window, once it is the dialog."""
    no_seat()
    if desktop_session.current.window_manager:
        check_active()
    else:
        subprocess.run(["xdotool", "windowfocus", "--sync", str(x_window())],
                       check=True)
    for name in names:
        if name.startswith("text:"):
            subprocess.run(["xdotool", "type", "--delay", "20", name[5:]],
                           check=True)
        else:
            subprocess.run(["xdotool", "key", name], check=True)


def close_button():
    """The window's close button pressed. Under a window manager, a click
    on the one in its frame; with none, what a window manager sends then:
    the ICCCM's WM_DELETE_WINDOW message, to the window titled VelkoX."""
    no_seat()
    if desktop_session.current.window_manager:
        check_active()
        click(*close_button_of_frame(x_window()))
        return
    from Xlib import X, display, protocol
    connection = display.Display()
    try:
        target = connection.create_resource_object("window", x_window())
        message = protocol.event.ClientMessage(
            window=target, client_type=connection.intern_atom("WM_PROTOCOLS"),
            data=(32, [connection.intern_atom("WM_DELETE_WINDOW"),
                       X.CurrentTime, 0, 0, 0]))
        target.send_event(message, event_mask=X.NoEventMask)
        # A round trip, not a mere flush: a server that sees the robot's
        # connection hang up before it has read the request drops it.
        connection.sync()
    finally:
        connection.close()


def answer(found, road):
    """Answers a dialog: a button of it pressed through the accessibility
    tree, its close button, or a key."""
    if road == "close":
        close_button()
    elif road in ("OK", "Cancel"):
        press(found, road)
    else:
        keys(road)


def notice(texts, dismiss, icon=None):
    """Waits for the notice with these texts, checks its icon and dismisses
    it: the OK button, a key or its close button."""
    found = window("velkox", texts)
    check(found.getRoleName() == "alert", "a notice is a message box")
    check_centred(found)
    check(icons(found) == ([icon] if icon else []),
          "icons %r, wanted %r" % (icons(found), icon))
    check([b.name for b in descendants(found)
           if b.getRoleName() == "push button"] == ["OK"],
          "one OK button")
    answer(found, dismiss)
    return found


# The scenarios.

def scenario_finish(args, fixture):
    fixture.registry("C:\\users\\me\\Velko")
    write(fixture.save, sample())
    run = Run([args.velkox], fixture.environment(), fixture.work)
    notice([FINISHED], "OK")
    status, output, errors = run.finish()
    check(status == 0, "exit %d: %s" % (status, errors))
    check(output == "" and errors == "",
          "nothing on the streams: %r %r" % (output, errors[-3000:]))
    check(read(fixture.save) == patched(sample()), "the save is patched")


def scenario_registry_failure(args, fixture):
    # No key at all: the open fails with status 2.
    fixture.registry(None)
    run = Run([args.velkox], fixture.environment(), fixture.work)
    first = notice(["2"], "Return")
    window("velkox", [OPEN_FAILED], gone=first)
    notice([OPEN_FAILED], "Escape")
    status, output, errors = run.finish()
    check(status == 1, "exit %d: %s" % (status, errors))
    check(output == "" and errors == "",
          "nothing on the streams: %r %r" % (output, errors[-3000:]))


def picker_fixture(fixture):
    """The save is not in the registered folder, but in the run's current
    directory, beside a file the filter leaves out, a folder, a hidden
    folder, and a save whose name differs only in case (which the filter
    matches, as names match on Windows)."""
    fixture.registry("C:\\users\\me\\Velko")
    write(os.path.join(fixture.work, "Velko00.sav"), sample())
    write(os.path.join(fixture.work, "VELKO00.SAV"), b"")
    write(os.path.join(fixture.work, "notes.txt"), b"notes")
    os.makedirs(os.path.join(fixture.work, "folder"))
    os.makedirs(os.path.join(fixture.work, ".hidden"))
    return os.path.join(fixture.work, "Velko00.sav")


def check_picker(chooser, fixture):
    check(chooser.getRoleName() == "file chooser", "the GTK file chooser")
    check_centred(chooser)
    # The path bar's pressed button is the folder it shows, once the
    # chooser has set its folder (it may come up empty first).
    wanted_folder = [os.path.basename(fixture.work)]
    deadline = time.monotonic() + TIMEOUT
    while True:
        pressed = [b.name for b in descendants(chooser)
                   if b.getRoleName() == "toggle button" and showing(b) and
                   b.getState().contains(atspi().STATE_CHECKED)]
        if pressed == wanted_folder or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    check(pressed == wanted_folder,
          "starts in the current directory, shows %r" % pressed)
    filters = find(chooser, "combo box")
    check(filters.name == FILTER_NAME, "filter %r" % filters.name)
    menu_items = [item.name for item in descendants(filters)
                  if item.getRoleName() == "menu item"]
    check(menu_items == [FILTER_NAME], "one filter, %r" % menu_items)
    table = find(chooser, "table", "Files")
    wanted = ["VELKO00.SAV", "Velko00.sav", "folder"]
    deadline = time.monotonic() + TIMEOUT
    while True:  # the chooser fills its list as it reads the folder
        names = sorted(cell.name for cell in descendants(table)
                       if cell.getRoleName() == "table cell" and
                       cell.name in ("Velko00.sav", "VELKO00.SAV",
                                     "notes.txt", "folder", ".hidden"))
        if names == wanted or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    check(names == wanted,
          "lists the saves and the folder only, lists %r" % names)


def choose_file(chooser, path):
    """Opens the file at `path`: its path typed into the chooser's location
    bar (Ctrl+L) and Enter; on Wayland, with no seat for keys, its row in the
    folder shown selected and Open pressed through the accessibility
    tree."""
    if not desktop_session.current.wayland:
        keys("ctrl+l", "text:" + path, "Return")
        return
    table = find(chooser, "table", "Files")
    cell = next((cell for cell in descendants(table)
                 if cell.getRoleName() == "table cell" and
                 cell.name == os.path.basename(path)), None)
    check(cell is not None, "no row for %s" % path)
    # The name's cell lies inside the row's first cell, the table's child.
    while cell.parent != table:
        cell = cell.parent
    rows = table.queryTable()
    check(rows.addRowSelection(rows.getRowAtIndex(cell.getIndexInParent())),
          "the row for %s cannot be selected" % path)
    press(chooser, "Open")


def scenario_picker(args, fixture):
    chosen = picker_fixture(fixture)
    run = Run([args.velkox], fixture.environment(), fixture.work)
    chooser = window("velkox")
    check_picker(chooser, fixture)
    choose_file(chooser, chosen)
    notice([FINISHED], "OK")
    status, _, errors = run.finish()
    check(status == 0, "exit %d: %s" % (status, errors))
    check(read(chosen) == patched(sample()), "the chosen save is patched")


def scenario_picker_cancel(args, fixture):
    """Its Cancel button, Escape and its close button each cancel the
    pick: exit 1, nothing said, nothing written."""
    chosen = picker_fixture(fixture)
    for road in roads("Cancel", "Escape", "close"):
        run = Run([args.velkox], fixture.environment(), fixture.work)
        answer(window("velkox"), road)
        status, output, errors = run.finish(road)
        check(status == 1, "%s: exit %d: %s" % (road, status, errors))
        check(output == "" and errors == "",
              "%s: nothing on the streams: %r %r" %
              (road, output, errors[-3000:]))
        check(read(chosen) == sample(), road + ": nothing written")
        check(sorted(os.listdir(fixture.work)) ==
              [".hidden", "VELKO00.SAV", "Velko00.sav", "folder",
               "notes.txt"], road + ": no file left behind")


def scenario_critical(args, fixture):
    # A save that is a symbolic link to itself: the probe meets ELOOP.
    fixture.registry("C:\\users\\me\\Velko")
    os.symlink("Velko00.sav", fixture.save)
    run = Run([args.velkox], fixture.environment(), fixture.work)
    notice(["予期しないエラー # 75が発生しました。パス名が無効です。"
            " (Too many levels of symbolic links)"], "close", icon="Error")
    status, output, errors = run.finish()
    check(status == 1, "exit %d: %s" % (status, errors))
    check(output == "" and errors == "",
          "nothing on the streams: %r %r" % (output, errors[-3000:]))


def hides(character):
    """Controls, format characters (Cf), line and paragraph separators and
    the default ignorable ones (the Hangul fillers, variation selectors)."""
    code = ord(character)
    return (unicodedata.category(character) in ("Cc", "Cf", "Zl", "Zp")
            or code in (0x034F, 0x115F, 0x1160, 0x3164, 0xFFA0)
            or 0x17B4 <= code <= 0x17B5 or 0x180B <= code <= 0x180F
            or 0xFE00 <= code <= 0xFE0F or 0xFFF0 <= code <= 0xFFF8
            or 0xE0000 <= code <= 0xE0FFF)


def shown(text):
    """A text as velkox shows a name: what hides, moves or breaks text as
    \\xNN, a backslash doubled where \\x or \\\\ would follow."""
    parts = []
    for character in text:
        if hides(character):
            parts += ["\\x%02x" % byte for byte in character.encode()]
        else:
            parts.append(character)
    out = ""
    for i, part in enumerate(parts):
        following = parts[i + 1] if i + 1 < len(parts) else ""
        if part == "\\" and following[:1] in ("x", "\\"):
            part = "\\\\"
        out += part
    return out


class SteamHome:
    """Three prefixes that hold the game, found by the search with no
    WINEPREFIX: two under Steam, in its own folder reached through the link
    Steam makes, a prefix per game under steamapps/compatdata, the first
    named by its app manifest; and a bottle of Bottles, named in its
    bottle.yml, whose save is missing. Each registers a save folder of its
    own; the second prefix's save is the newest. The bottle's name holds a
    terminal's escape sequence unless the caller names it, and shows
    escaped (`bottle_shown`, for a name that is also collapsed and cut).
    Each row's first label holds the program's words, then the game's name
    on a line of its own."""

    # 2026-12-13 10:42 and 2026-12-14 21:05 in the run's local time (TZ).
    WRITTEN = (1797126120, 1797249930)
    TZ = "JST-9"

    def __init__(self, fixture, bottle_name="ヴェルコ\x1b]0;x\x07",
                 bottle_shown=None):
        steam = os.path.join(fixture.home, ".local/share/Steam")
        os.makedirs(os.path.join(fixture.home, ".steam"))
        os.symlink(steam, os.path.join(fixture.home, ".steam/steam"))
        os.makedirs(os.path.join(steam, "steamapps"))
        write(os.path.join(steam, "steamapps/appmanifest_1001.acf"),
              b'"AppState"\n{\n\t"appid"\t\t"1001"\n'
              b'\t"name"\t\t"Velko"\n}\n')
        bottle = os.path.join(fixture.home, ".local/share/bottles/bottles/velko")
        os.makedirs(bottle)
        # YAML's double quotes spell control characters as escapes.
        write(os.path.join(bottle, "bottle.yml"),
              ("Arch: win64\nName: %s\nRunner: sys-wine-9.0\n"
               % json.dumps(bottle_name)).encode())
        self.prefixes = []
        self.rows = []
        self.saves = []
        self.contents = []
        for number, (prefix, folder, title) in enumerate(
                ((os.path.join(steam, "steamapps/compatdata/1001/pfx"),
                  "C:\\users\\steamuser\\Saved Games\\Velko",
                  "Steam — Velko00.sav 2026-12-13 10:42\nGame: Velko"),
                 (os.path.join(steam, "steamapps/compatdata/2002/pfx"),
                  "C:\\ゲーム\\セーブ",
                  "Steam — Velko00.sav 2026-12-14 21:05 (newest)"),
                 (bottle, "C:\\users\\me\\Velko",
                  "Bottles — Velko00.sav none\nGame: " +
                  (bottle_shown or shown(bottle_name))))):
            inside_c = folder[3:].split("\\")
            os.makedirs(os.path.join(prefix, "drive_c", *inside_c))
            os.makedirs(os.path.join(prefix, "dosdevices"))
            os.symlink("../drive_c", os.path.join(prefix, "dosdevices/c:"))
            write_registry(prefix, folder)
            # The search names a prefix by its real path.
            prefix = os.path.realpath(prefix)
            self.prefixes.append(prefix)
            self.rows += [title, shown(prefix)]
            if number == 2:
                continue
            native = os.path.join(prefix, "dosdevices/c:", *inside_c)
            content = bytes((byte + number * 101) & 0xFF
                            for byte in sample())
            save = os.path.join(native, "Velko00.sav")
            write(save, content)
            os.utime(save, (self.WRITTEN[number], self.WRITTEN[number]))
            self.saves.append(save)
            self.contents.append(content)

    def environment(self, fixture, **extra):
        return fixture.environment(WINEPREFIX=None, TZ=self.TZ, **extra)

    def folders(self):
        return [sorted(os.listdir(os.path.dirname(save)))
                for save in self.saves]


def prefix_choice(home):
    """Waits for the choice between the prefixes and checks it shows each:
    its launcher, its game, its save and when the save was last written,
    the newest marked, then its path."""
    found = window("velkox")
    check_centred(found)
    check(labels(found) == ["Choose a Wine prefix:"] + home.rows,
          "the rows: %r" % labels(found))
    return found


def scenario_prefix_choice(args, fixture):
    """The second of two prefixes chosen: its save patched, the other's
    untouched."""
    home = SteamHome(fixture)
    run = Run([args.velkox], home.environment(fixture), fixture.work)
    found = prefix_choice(home)
    find(found, "list box").querySelection().selectChild(1)
    press(found, "OK")
    notice([FINISHED], "OK")
    status, output, errors = run.finish()
    check(status == 0, "exit %d: %s" % (status, errors))
    check((output, errors) == ("", "Wine prefix: " + home.prefixes[1] + "\n"),
          "told the prefix only: %r %r" % (output, errors[-3000:]))
    check(read(home.saves[1]) == patched(home.contents[1]),
          "the second prefix's save is patched")
    check(read(home.saves[0]) == home.contents[0],
          "the first prefix's save is untouched")


def scenario_prefix_choice_cancel(args, fixture):
    """Its Cancel button, Escape and its close button each end the run as a
    cancelled pick: exit 1, nothing said, nothing written. The bottle's name
    is made to pass for the first row: a soft hyphen, a copy of that row's
    words, spaces and the first prefix's path; its row shows it under the
    program's words, escaped, collapsed and cut."""
    first = os.path.join(os.path.realpath(fixture.home),
                         ".local/share/Steam/steamapps/compatdata/1001/pfx")
    forged = ("Velko\u00ad \t\u3000 — Velko00.sav 2026-12-13 10:42 (newest)"
              + " " * 40 + first + " " * 200)
    home = SteamHome(fixture, bottle_name=forged,
                     bottle_shown="Velko\\xc2\\xad — Velko00.sav 2026-12-13…")
    folders = home.folders()
    for road in roads("Cancel", "Escape", "close"):
        run = Run([args.velkox], home.environment(fixture), fixture.work)
        answer(prefix_choice(home), road)
        status, output, errors = run.finish(road)
        check(status == 1, "%s: exit %d: %s" % (road, status, errors))
        check(output == "" and errors == "",
              "%s: nothing on the streams: %r %r" %
              (road, output, errors[-3000:]))
        check([read(save) for save in home.saves] == home.contents,
              road + ": nothing written")
        check(home.folders() == folders, road + ": no file left behind")


def scenario_no_prefix(args, fixture):
    """No prefix searched holds the game: a window says so and how to name
    a prefix, before the open failure's notices."""
    steam = os.path.join(fixture.home, ".local/share/Steam")
    other = os.path.join(steam, "steamapps/compatdata/228980/pfx")
    os.makedirs(other)
    write_registry(other)
    run = Run([args.velkox], fixture.environment(WINEPREFIX=None),
              fixture.work)
    first = notice([NO_PREFIX], "OK")
    second = window("velkox", ["2"], gone=first)
    notice(["2"], "Return")
    window("velkox", [OPEN_FAILED], gone=second)
    notice([OPEN_FAILED], "Escape")
    status, output, errors = run.finish()
    check(status == 1, "exit %d: %s" % (status, errors))
    check(errors == "", "nothing on standard error: %r" % errors[-3000:])


def scenario_another_users_compositor(args, fixture):
    """On the Wayland compositor of another user (the guest's, whose socket
    it is) a run started with no terminal wants the dialogs, but stays in
    the terminal and says why: that user's settings would name the code GTK
    loads. The socket's folder is opened for the look, as a socket named by
    its full path may be anywhere."""
    session = desktop_session.current
    check(session.wayland, "a scenario for the Wayland compositor")
    if GUEST is None:
        print("skipped: a run as a user other than the compositor's needs "
              "root")
        return
    other = GUEST - 1
    os.chmod(session.runtime, 0o755)
    fixture.registry("C:\\users\\me\\Velko")
    write(fixture.save, sample())
    status, output, errors = Run(
        [args.velkox], fixture.environment(), fixture.work,
        user=as_guest(fixture.root, other)).finish()
    refused = ("velkox: the dialogs are not shown on the display of another "
               "user (uid %d), whose settings would name the code GTK loads;"
               " the run stays in the terminal\n" % GUEST)
    check((status, output, errors) == (0, FINISHED + "\n", refused),
          "exit %d, %r %r" % (status, output, errors[-2000:]))
    check(read(fixture.save) == patched(sample()), "the save is patched")


def scenario_terminal_roads(args, fixture):
    """Runs that keep the terminal face, on a display that is there: no
    window may show (one would hold the run until the timeout), and GTK is
    not loaded."""
    fixture.registry("C:\\users\\me\\Velko")
    alone = os.path.join(fixture.root, "alone")
    os.makedirs(alone)
    shutil.copy(args.velkox, alone)
    cases = [
        ("no display", args.velkox, {"DISPLAY": None}, False),
        ("VELKOX_UI=terminal", args.velkox, {"VELKOX_UI": "terminal"}, False),
        ("standard output a terminal", args.velkox, {}, True),
        ("a display that cannot be opened", args.velkox,
         {"VELKOX_UI": "desktop", "DISPLAY": ":" + str(60000 + os.getpid() % 1000)},
         False),
        ("no desktop module", os.path.join(alone, "velkox"),
         {"VELKOX_UI": "desktop"}, False),
    ]
    for name, program, extra, terminal_output in cases:
        write(fixture.save, sample())
        environment = fixture.environment(**extra)
        if name != "a display that cannot be opened":
            environment["LD_DEBUG"] = "files"
        if terminal_output:
            main, side = pty.openpty()
            process = subprocess.Popen(
                [program], env=environment, cwd=fixture.work,
                stdin=subprocess.DEVNULL, stdout=side,
                stderr=subprocess.PIPE, start_new_session=True,
                **as_guest(fixture.root))
            os.close(side)
            try:
                status = process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failure(name + ": the run did not end")
            output = b""
            try:
                while True:
                    piece = os.read(main, 4096)
                    if not piece:
                        break
                    output += piece
            except OSError:
                pass
            os.close(main)
            output = output.decode().replace("\r\n", "\n")
            errors = process.stderr.read().decode()
            process.stderr.close()
        else:
            status, output, errors = Run([program], environment,
                                         fixture.work).finish()
        check((status, output) == (0, FINISHED + "\n"),
              "%s: exit %d, %r %s" % (name, status, output, errors[-2000:]))
        check("libgtk-3" not in errors and "velkox-desktop.so" not in errors,
              name + ": GTK was loaded")
        check(read(fixture.save) == patched(sample()), name + ": patched")


PLANT_SOURCE = r"""
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void) {
  const char *marker = getenv("PLANT_MARKER");
  if (marker != NULL) close(open(marker, O_WRONLY | O_CREAT, 0644));
}
"""


def scenario_untrusted_module(args, fixture):
    """A module beside a copy of velkox is loaded only when the module and
    every folder above it are root's or this user's and neither group nor
    others may write them. The plant writes a marker file when it is loaded:
    refused, it never runs, a line on standard error says which file or
    folder is wrong, and the run goes on in the terminal; a plant that passes
    the test is loaded, by its descriptor."""
    fixture.registry("C:\\users\\me\\Velko")
    plant = os.path.join(fixture.root, "velkox-desktop.so")
    source = os.path.join(fixture.root, "plant.c")
    write(source, PLANT_SOURCE.encode())
    subprocess.run(["cc", "-shared", "-fPIC", "-o", plant, source],
                   check=True)
    marker = os.path.join(fixture.root, "planted")
    # /tmp is writable by all: the folders that may pass live in the build
    # tree, beside the real velkox.
    trusted_root = tempfile.mkdtemp(prefix="velkox-trust-",
                                    dir=os.path.dirname(args.velkox))
    os.chmod(trusted_root, 0o755)
    as_root = os.geteuid() == 0
    nobody = 65533  # neither root nor the guest (65534) the runs may be
    try:
        def place(folder, mode, owner=None, module_mode=0o644,
                  module_owner=None):
            os.makedirs(folder)
            os.chmod(folder, mode)
            shutil.copy(args.velkox, folder)
            shutil.copy(plant, folder)
            module = os.path.join(folder, "velkox-desktop.so")
            os.chmod(module, module_mode)
            if module_owner is not None:
                os.chown(module, module_owner, module_owner)
            if owner is not None:
                os.chown(folder, owner, owner)
            return os.path.join(folder, "velkox")

        shared = os.path.join(trusted_root, "shared")
        cases = [
            ("a folder others may write", place(shared, 0o777), shared,
             "may be written by its group or by others"),
            ("a folder its group may write",
             place(os.path.join(trusted_root, "group"), 0o775),
             os.path.join(trusted_root, "group"),
             "may be written by its group or by others"),
            ("a folder above that others may write",
             place(os.path.join(trusted_root, "open/closed"), 0o755),
             os.path.join(trusted_root, "open"),
             "may be written by its group or by others"),
            ("a module others may write",
             place(os.path.join(trusted_root, "writable"), 0o755,
                   module_mode=0o666),
             os.path.join(trusted_root, "writable/velkox-desktop.so"),
             "may be written by its group or by others"),
            ("the program in /tmp",
             place(os.path.join(fixture.root, "in-tmp"), 0o755), "/tmp",
             "may be written by its group or by others"),
        ]
        os.chmod(os.path.join(trusted_root, "open"), 0o777)
        if as_root:
            cases += [
                ("a folder of another user",
                 place(os.path.join(trusted_root, "nobodys"), 0o755,
                       owner=nobody),
                 os.path.join(trusted_root, "nobodys"),
                 "is owned by another user (uid %d)" % nobody),
                ("a module of another user",
                 place(os.path.join(trusted_root, "nobodys-module"), 0o755,
                       module_owner=nobody),
                 os.path.join(trusted_root, "nobodys-module/velkox-desktop.so"),
                 "is owned by another user (uid %d)" % nobody),
            ]
        cases.append(("a module that passes",
                      place(os.path.join(trusted_root, "sound"), 0o755),
                      None, None))
        for name, program, wrong, why in cases:
            write(fixture.save, sample())
            if os.path.exists(marker):
                os.remove(marker)
            environment = fixture.environment(
                VELKOX_UI="desktop", PLANT_MARKER=marker, LD_DEBUG="files",
                LD_DEBUG_OUTPUT=os.path.join(fixture.root, "loaded"))
            status, output, errors = Run([program], environment,
                                         fixture.work).finish(name)
            loaded = ""
            for log in os.listdir(fixture.root):
                if log.startswith("loaded."):
                    loaded += open(os.path.join(fixture.root, log)).read()
                    os.remove(os.path.join(fixture.root, log))
            # Whether trusted or not, the plant offers no dialogs: the run
            # goes on in the terminal.
            check((status, output) == (0, FINISHED + "\n"),
                  "%s: exit %d, %r %s" % (name, status, output, errors[-2000:]))
            check(read(fixture.save) == patched(sample()), name + ": patched")
            if wrong is None:
                check(os.path.exists(marker), name + ": the module was not loaded")
                check(errors == "", name + ": " + errors)
                check("calling init: /proc/self/fd/" in loaded,
                      name + ": not loaded by its descriptor")
            else:
                check(not os.path.exists(marker),
                      name + ": the planted module's code ran")
                line = ("velkox: the dialogs' module %s is not loaded: %s %s;"
                        " the run stays in the terminal\n" %
                        (os.path.join(os.path.dirname(program),
                                      "velkox-desktop.so"), wrong, why))
                check(errors == line, "%s: %r, not %r" % (name, errors, line))
                check("velkox-desktop.so" not in loaded and
                      "/proc/self/fd/" not in loaded,
                      name + ": a module was loaded")
    finally:
        shutil.rmtree(trusted_root)


FAKE_MODULE_SOURCE = r"""
#include <stdlib.h>
#include <string.h>

#include "host/posix/desktop/velkox_desktop.h"

/* Every dialog fails, or with FAKE_OUTCOME=cancelled is cancelled (a notice
 * is then answered); no display is needed. */
static int cancels(void) {
  const char *wanted = getenv("FAKE_OUTCOME");
  return wanted != NULL && strcmp(wanted, "cancelled") == 0;
}
static int open_display(void) { return 1; }
static int show_notice(const char *title, const char *text, int critical) {
  (void)title, (void)text, (void)critical;
  return cancels() ? VELKOX_DESKTOP_ANSWERED : VELKOX_DESKTOP_FAILED;
}
static int pick_file(const char *title, const char *description,
                     const char *patterns, const char *start, char **chosen) {
  (void)title, (void)description, (void)patterns, (void)start;
  *chosen = NULL;
  return cancels() ? VELKOX_DESKTOP_CANCELLED : VELKOX_DESKTOP_FAILED;
}
static int choose_row(const char *title, const char *prompt,
                      const char *const *first, const char *const *second,
                      size_t count, size_t *chosen) {
  (void)title, (void)prompt, (void)first, (void)second, (void)count;
  *chosen = 0;
  return cancels() ? VELKOX_DESKTOP_CANCELLED : VELKOX_DESKTOP_FAILED;
}
static const char *failure(void) { return "the fake shows nothing"; }
static void release(char *text) { free(text); }

const struct velkox_desktop *velkox_desktop_interface(void) {
  static const struct velkox_desktop desktop = {
      VELKOX_DESKTOP_VERSION, open_display, show_notice, pick_file,
      choose_row, failure, release};
  return &desktop;
}
"""


def failed_dialog(dialog):
    return ("velkox: the dialogs' module could not show the %s: the fake "
            "shows nothing; the terminal takes it instead\n" % dialog)


def scenario_dialog_failure(args, fixture):
    """A dialog that the module cannot show is no cancel: a line on standard
    error says why and the terminal takes that request (here its answer
    comes on standard input), while a cancelled dialog still ends the run
    with nothing read and nothing written. A module built here answers
    every dialog as failed or as cancelled."""
    source_root = os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))))
    source = os.path.join(fixture.root, "fake.c")
    write(source, FAKE_MODULE_SOURCE.encode())
    # Beside a copy of velkox, in a folder the loader trusts.
    folder = tempfile.mkdtemp(prefix="velkox-fake-",
                              dir=os.path.dirname(args.velkox))
    try:
        os.chmod(folder, 0o755)
        shutil.copy(args.velkox, folder)
        subprocess.run(["cc", "-shared", "-fPIC", "-I", source_root, "-o",
                        os.path.join(folder, "velkox-desktop.so"), source],
                       check=True)
        program = os.path.join(folder, "velkox")

        def run(environment, answer):
            try:
                done = subprocess.run(
                    [program], env=environment, cwd=fixture.work,
                    input=answer.encode(), capture_output=True,
                    timeout=TIMEOUT, start_new_session=True,
                    **as_guest(fixture.root))
            except subprocess.TimeoutExpired:
                raise Failure("the run did not end")
            return (done.returncode, done.stdout.decode(),
                    done.stderr.decode())

        chosen = picker_fixture(fixture)
        for outcome in ("failed", "cancelled"):
            write(chosen, sample())
            status, output, errors = run(
                fixture.environment(VELKOX_UI="desktop",
                                    FAKE_OUTCOME=outcome), chosen + "\n")
            if outcome == "failed":
                check((status, output) == (0, FINISHED + "\n"),
                      "pick %s: exit %d, %r %s" % (outcome, status, output,
                                                   errors[-2000:]))
                check(errors.startswith(failed_dialog("file chooser")) and
                      errors.endswith(failed_dialog("message box")),
                      "pick failed: told %r" % errors[-2000:])
                check(read(chosen) == patched(sample()),
                      "pick failed: the save named in the terminal is "
                      "patched")
            else:
                check((status, output, errors) == (1, "", ""),
                      "pick cancelled: exit %d, %r %r" % (status, output,
                                                          errors[-2000:]))
                check(read(chosen) == sample(), "pick cancelled: written")

        home = SteamHome(fixture)
        for outcome in ("failed", "cancelled"):
            status, output, errors = run(
                home.environment(fixture, VELKOX_UI="desktop",
                                 FAKE_OUTCOME=outcome), "2\n")
            if outcome == "failed":
                check((status, output) == (0, FINISHED + "\n"),
                      "choice failed: exit %d, %r %s" % (status, output,
                                                         errors[-2000:]))
                check(errors.startswith(failed_dialog("list of prefixes")),
                      "choice failed: told %r" % errors[-2000:])
                check(read(home.saves[1]) == patched(home.contents[1]),
                      "choice failed: the prefix chosen in the terminal")
                write(home.saves[1], home.contents[1])
            else:
                check((status, output, errors) == (1, "", ""),
                      "choice cancelled: exit %d, %r %r" % (status, output,
                                                            errors[-2000:]))
                check([read(save) for save in home.saves] == home.contents,
                      "choice cancelled: written")
    finally:
        shutil.rmtree(folder)


def desktop_entry(path):
    """The keys of the entry's [Desktop Entry] group."""
    keys = {}
    group = None
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


class StartupMessages:
    """The startup-notification messages sent to the root window (each a
    run of _NET_STARTUP_INFO_BEGIN and _NET_STARTUP_INFO client messages of
    20 bytes, the text ending at its NUL), as a launcher's busy cursor hears
    them."""

    def __init__(self):
        from Xlib import X, display
        self.connection = display.Display()
        self.root = self.connection.screen().root
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.begin = self.connection.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.connection.intern_atom("_NET_STARTUP_INFO")
        self.connection.sync()
        self.messages = []
        self.partial = None

    def read(self):
        from Xlib import X
        while self.connection.pending_events():
            event = self.connection.next_event()
            if event.type != X.ClientMessage:
                continue
            if event.client_type == self.begin:
                self.partial = b""
            elif event.client_type != self.more or self.partial is None:
                continue
            self.partial += bytes(event.data[1])
            if b"\0" in self.partial:
                self.messages.append(
                    self.partial.split(b"\0")[0].decode("utf-8"))
                self.partial = None
        return self.messages

    def close(self):
        self.connection.close()


def scenario_startup_notification(args, fixture):
    """Started from the menu entry by a launcher that shows a busy cursor:
    the first dialog's window has the class the entry names, and the
    launcher hears that the start is complete while the dialog shows."""
    entry = desktop_entry(args.desktop_entry)
    check(entry.get("StartupNotify") == "true", "the entry asks for none")
    fixture.registry("C:\\users\\me\\Velko")
    write(fixture.save, sample())
    startup_id = "velkox-test-%d_TIME0" % os.getpid()
    listener = StartupMessages()
    try:
        run = Run([args.velkox],
                  fixture.environment(DESKTOP_STARTUP_ID=startup_id),
                  fixture.work)
        found = window("velkox", [FINISHED])
        from Xlib import display
        connection = display.Display()
        try:
            wm_class = connection.create_resource_object(
                "window", x_window()).get_wm_class()
        finally:
            connection.close()
        check(wm_class is not None and
              entry.get("StartupWMClass") in wm_class,
              "the window's class %r is not the entry's %r"
              % (wm_class, entry.get("StartupWMClass")))
        removed = 'remove: ID="%s"' % startup_id
        deadline = time.monotonic() + TIMEOUT
        while removed not in listener.read() and time.monotonic() < deadline:
            time.sleep(0.1)
        check(removed in listener.read(),
              "no end of the start was told: %r" % listener.read())
        answer(found, "OK")
        status, output, errors = run.finish()
        check(status == 0, "exit %d: %s" % (status, errors))
        check(read(fixture.save) == patched(sample()), "the save is patched")
    finally:
        listener.close()


def scenario_no_gtk_in_velkox(args, fixture):
    listing = subprocess.run(["ldd", args.velkox], capture_output=True,
                             text=True, check=True).stdout
    check("gtk" not in listing and "gdk" not in listing and
          "glib" not in listing, "velkox links GTK:\n" + listing)


SCENARIOS = {name[len("scenario_"):]: function
             for name, function in globals().items()
             if name.startswith("scenario_")}
NEEDS_NO_DISPLAY = {"no_gtk_in_velkox", "dialog_failure"}


def untrusted(path):
    """Why velkox would not load a module from `path` by the owners and
    modes of it and every folder above it, as it checks them; None when it
    would."""
    current = "/"
    for part in [""] + os.path.realpath(path).split("/")[1:]:
        current = os.path.join(current, part)
        info = os.stat(current)
        if info.st_uid not in (0, os.geteuid()):
            return "%s is owned by another user" % current
        if info.st_mode & 0o022:
            return "%s may be written by its group or by others" % current
    return None


def closed_to_guest(path):
    """Whether the guest, when there is one, cannot reach `path`: a folder
    on the way lets others not through."""
    if GUEST is None:
        return False
    current = "/"
    for part in [""] + os.path.realpath(path).split("/")[1:]:
        current = os.path.join(current, part)
        if not os.stat(current).st_mode & 0o001:
            return True
    return False


@contextlib.contextmanager
def with_its_module(velkox):
    """velkox where it loads the module built beside it: in its own folder
    when velkox trusts that folder and the guest can reach it, else a copy
    of the two in a folder of their own under the first of XDG_RUNTIME_DIR,
    HOME, /run and /var/cache that it trusts and the guest can reach (a
    build tree under /tmp, which others may write, it never trusts; root's
    home, 0700 on Debian, the guest cannot reach)."""
    folder = os.path.dirname(os.path.realpath(velkox))
    why = untrusted(folder)
    if why is None and closed_to_guest(folder):
        why = "%s is closed to the guest" % folder
    if why is None:
        yield velkox
        return
    places = [place for place in (os.environ.get("XDG_RUNTIME_DIR"),
                                  os.environ.get("HOME"), "/run", "/var/cache")
              if place and os.path.isdir(place) and os.access(place, os.W_OK)
              and untrusted(place) is None and not closed_to_guest(place)]
    if not places:
        raise Failure("velkox would not load its module from its build "
                      "tree (%s), nor from XDG_RUNTIME_DIR, HOME, /run or "
                      "/var/cache" % why)
    staged = tempfile.mkdtemp(prefix="velkox-desktop-tests-", dir=places[0])
    try:
        os.chmod(staged, 0o755)
        for name, mode in (("velkox", 0o755), ("velkox-desktop.so", 0o644)):
            shutil.copy(os.path.join(folder, name), staged)
            os.chmod(os.path.join(staged, name), mode)
        yield os.path.join(staged, "velkox")
    finally:
        shutil.rmtree(staged, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--velkox", required=True)
    parser.add_argument("--desktop-entry")
    parser.add_argument("--desktop", choices=DESKTOPS, default=BARE_X)
    args = parser.parse_args()
    for name in ("WAYLAND_DISPLAY", "VELKOX_UI"):
        os.environ.pop(name, None)
    with tempfile.TemporaryDirectory(prefix="velkox-face-") as root:
        fixture = Fixture(root)
        try:
            with with_its_module(args.velkox) as args.velkox:
                if args.scenario in NEEDS_NO_DISPLAY:
                    SCENARIOS[args.scenario](args, fixture)
                else:
                    with DesktopSession(guest=GUEST, desktop=args.desktop):
                        try:
                            SCENARIOS[args.scenario](args, fixture)
                        finally:
                            for run in Run.started:
                                run.stop()
        except Failure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
