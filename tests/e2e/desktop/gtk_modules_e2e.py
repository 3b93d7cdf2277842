#!/usr/bin/python3
"""The code GTK loads on others' word: modules named in the environment
(GTK_MODULES, GTK3_MODULES, GIO_EXTRA_MODULES), in settings.ini under HOME
or XDG_CONFIG_HOME, and by the display's settings manager (XSETTINGS'
Gtk/Modules, which no environment clears). A planted library, another
user's, writes a marker file when it is loaded: a root run and a
set-user-ID run that want the dialogs stay in the terminal and say why; a
run as the display's user shows them, with the environment's modules
dropped. The marker is never written.

Usage: gtk_modules_e2e.py --velkox PATH
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_e2e import (FINISHED, Failure, Fixture, Run, check,  # noqa: E402
                         notice, patched, read, sample, with_its_module,
                         write)
from desktop_session import DesktopSession  # noqa: E402

NOBODY = 65534

PLANT_SOURCE = r"""
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void) {
  close(open(MARKER, O_WRONLY | O_CREAT, 0666));
}
/* What GTK and GIO look for in a module; the constructor has run first. */
void gtk_module_init(int *argc, char ***argv) { (void)argc, (void)argv; }
void g_io_module_load(void *module) { (void)module; }
void g_io_module_unload(void *module) { (void)module; }
"""

ROOT_REFUSED = ("velkox: the dialogs are not shown to root, as GTK would "
                "load code that others name (modules in the environment and "
                "in the display's settings); the run stays in the terminal\n")
SETUID_REFUSED = ("velkox: the dialogs are not shown to a set-user-ID or "
                  "set-group-ID run (its real and effective user or group "
                  "differ), as GTK would load code that the user who started "
                  "it names; the run stays in the terminal\n")


class Plant:
    """The planted library, nobody's, in a folder of nobody's; named as a
    GIO module in a folder of its own for GIO_EXTRA_MODULES."""

    def __init__(self, root):
        self.marker = os.path.join(root, "planted")
        folder = os.path.join(root, "plant")
        os.makedirs(os.path.join(folder, "gio"))
        source = os.path.join(folder, "plant.c")
        write(source, PLANT_SOURCE.encode())
        self.library = os.path.join(folder, "libplant.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-DMARKER=\"%s\"" %
                        self.marker, "-o", self.library, source], check=True)
        self.gio_folder = os.path.join(folder, "gio")
        shutil.copy(self.library, os.path.join(self.gio_folder,
                                               "libgioplant.so"))
        for path in (folder, self.gio_folder, self.library,
                     os.path.join(self.gio_folder, "libgioplant.so")):
            os.chown(path, NOBODY, NOBODY)

    def ran(self):
        return os.path.exists(self.marker)

    def forget(self):
        if os.path.exists(self.marker):
            os.remove(self.marker)


def settings_ini(folder, plant):
    os.makedirs(os.path.join(folder, "gtk-3.0"), exist_ok=True)
    write(os.path.join(folder, "gtk-3.0/settings.ini"),
          ("[Settings]\ngtk-modules=%s\n" % plant.library).encode())


def roads(fixture, plant):
    """Each road by which GTK is told of a module: its name, and the
    environment of a run (fixture.environment's extras) that takes it."""
    # A home of its own: fixture.home, every other run's, stays clean.
    home = os.path.join(fixture.root, "home-with-settings")
    settings_ini(os.path.join(home, ".config"), plant)
    xdg_config = os.path.join(fixture.root, "xdg-config")
    settings_ini(xdg_config, plant)
    return [
        ("GTK_MODULES", {"GTK_MODULES": plant.library}),
        ("GTK3_MODULES", {"GTK3_MODULES": plant.library}),
        ("settings.ini under HOME", {"HOME": home}),
        ("settings.ini under XDG_CONFIG_HOME",
         {"XDG_CONFIG_HOME": xdg_config}),
        ("GIO_EXTRA_MODULES", {"GIO_EXTRA_MODULES": plant.gio_folder}),
    ]


class SettingsManager:
    """xsettingsd on the session's display, telling GTK of the plant as
    Gtk/Modules; stopped by its process id."""

    def __init__(self, root, plant):
        self.config = os.path.join(root, "xsettingsd.conf")
        write(self.config, ('Gtk/Modules "%s"\n' % plant.library).encode())
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["xsettingsd", "-c", self.config], stdout=self.log,
            stderr=subprocess.STDOUT)

    def wait_owned(self):
        """Until the display's XSETTINGS selection has an owner."""
        from Xlib import display
        connection = display.Display()
        try:
            selection = connection.intern_atom("_XSETTINGS_S0")
            deadline = time.monotonic() + 10
            while connection.get_selection_owner(selection) == 0:
                check(self.process.poll() is None and
                      time.monotonic() < deadline,
                      "xsettingsd did not take the display's settings")
                time.sleep(0.1)
        finally:
            connection.close()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait()


def as_nobody(fixture):
    """The fixture nobody's, for a run as nobody."""
    for folder, names, files in os.walk(fixture.root):
        for name in [folder] + [os.path.join(folder, n) for n in names + files]:
            os.lchown(name, NOBODY, NOBODY)


def run_terminal_face(program, environment, fixture, road, refusal, **user):
    """A run that wants the dialogs and is refused them: the line that says
    why, then the terminal face's run, the save patched, no plant run."""
    write(fixture.save, sample())
    os.lchown(fixture.save, NOBODY, NOBODY)
    run = Run([program], environment, fixture.work, user=user)
    status, output, errors = run.finish(road)
    check((status, output) == (0, FINISHED + "\n"),
          "%s: exit %d, %r %s" % (road, status, output, errors[-2000:]))
    check(errors == refusal, "%s: told %r" % (road, errors[-2000:]))
    check(read(fixture.save) == patched(sample()), road + ": not patched")


def check_not_planted(plant, road):
    check(not plant.ran(), road + ": the planted library was loaded")
    plant.forget()


def scenario(args, root, session):
    fixture = Fixture(root)
    fixture.registry("C:\\users\\me\\Velko")
    plant = Plant(root)
    every_road = roads(fixture, plant)
    as_nobody(fixture)

    # Root, each road on its own, the dialogs wanted.
    for road, extra in every_road:
        run_terminal_face(args.velkox,
                          fixture.environment(VELKOX_UI="desktop", **extra),
                          fixture, road, ROOT_REFUSED)
        check_not_planted(plant, "root, " + road)

    # A copy of velkox that is nobody's and set-user-ID, started by root:
    # the real user differs from the effective one.
    setuid_folder = tempfile.mkdtemp(prefix="velkox-setuid-",
                                     dir=os.path.dirname(args.velkox))
    try:
        os.chmod(setuid_folder, 0o755)
        for name in ("velkox", "velkox-desktop.so"):
            shutil.copy(os.path.join(os.path.dirname(args.velkox), name),
                        setuid_folder)
        setuid = os.path.join(setuid_folder, "velkox")
        os.chown(setuid, NOBODY, NOBODY)
        os.chmod(setuid, 0o4755)
        road, extra = every_road[0]
        run_terminal_face(setuid,
                          fixture.environment(VELKOX_UI="desktop", **extra),
                          fixture, "set-user-ID, " + road, SETUID_REFUSED)
        check_not_planted(plant, "set-user-ID, " + road)
    finally:
        shutil.rmtree(setuid_folder)

    # Nobody, on root's display (which refuses no one), with the modules of
    # the environment: the dialogs show, the modules are dropped.
    nobody = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
    for road, extra in every_road:
        if not road.startswith("G"):
            continue  # settings.ini is nobody's own choice here
        write(fixture.save, sample())
        os.lchown(fixture.save, NOBODY, NOBODY)
        # No runtime folder: the accessibility bridge's direct socket,
        # which would let in nobody alone, is not made, and root's robot
        # reads the tree through the accessibility bus.
        run = Run([args.velkox],
                  fixture.environment(
                      XDG_RUNTIME_DIR="/proc/velkox-no-runtime", **extra),
                  fixture.work, user=nobody)
        notice([FINISHED], "OK")
        status, output, errors = run.finish(road)
        check(status == 0 and output == "" and errors == "",
              "nobody, %s: exit %d, %r %r" % (road, status, output,
                                              errors[-2000:]))
        check(read(fixture.save) == patched(sample()),
              "nobody, " + road + ": not patched")
        check_not_planted(plant, "nobody, " + road)

    # The display's settings manager, with a clean environment.
    manager = SettingsManager(root, plant)
    try:
        manager.wait_owned()
        run_terminal_face(args.velkox,
                          fixture.environment(VELKOX_UI="desktop"), fixture,
                          "XSETTINGS Gtk/Modules", ROOT_REFUSED)
        check_not_planted(plant, "root, XSETTINGS Gtk/Modules")
    finally:
        manager.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velkox", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: the runs as root and as nobody need root")
        return 0
    for name in ("WAYLAND_DISPLAY", "VELKOX_UI", "XAUTHORITY"):
        os.environ.pop(name, None)
    root = tempfile.mkdtemp(prefix="velkox-gtk-modules-")
    try:
        os.chmod(root, 0o755)
        with with_its_module(os.path.realpath(args.velkox)) as velkox, \
                DesktopSession(guest=NOBODY) as session:
            args.velkox = velkox
            try:
                scenario(args, root, session)
            finally:
                for run in Run.started:
                    run.stop()
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
