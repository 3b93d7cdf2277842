"""A virtual desktop for one test: a display (Xvfb alone, Xvfb with the
openbox window manager, or weston's headless Wayland compositor), a session
D-Bus and the accessibility bus, each stopped by its own process id when the
test ends."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

# The desktops a test may ask for.
BARE_X = "x"            # Xvfb with no window manager: no frames, no focus
WINDOW_MANAGER = "openbox"  # Xvfb and openbox: frames, focus, the close button
WAYLAND = "weston"      # weston's headless backend, GTK on its Wayland backend
DESKTOPS = (BARE_X, WINDOW_MANAGER, WAYLAND)

# weston's headless backend has no seat (no keyboard, no pointer), and GTK
# 3.24 asks for the seat and its devices all the same when it maps, focuses
# and places a window: these criticals say so, on every run there, and are
# harmless. A player's compositor has a seat.
NO_SEAT_CRITICAL = re.compile(
    r"\n?\(velkox:\d+\): Gdk-CRITICAL \*\*: [\d:.]+: gdk_\w+: "
    r"assertion '(GDK_IS_SEAT \(seat\)|GDK_IS_DEVICE \(device\))' "
    r"failed\n")

# The session the robot works in, while one is open.
current = None


# A session bus that lets in any user: root's robot and a program run as
# another user share it.
OPEN_SESSION_BUS = """<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class DesktopSession:
    """`guest`, a uid, is the user that the programs under test run as
    when it is not the robot's: the session bus lets it in, and the
    accessibility bus is its own (which lets root's robot in too), as is
    the Wayland compositor. `desktop` is one of DESKTOPS."""

    def __init__(self, screen="1600x1200x24", guest=None, desktop=BARE_X):
        if desktop not in DESKTOPS:
            raise ValueError("no desktop %r" % desktop)
        self.processes = []
        self.environment = {}
        self.screen = screen
        self.width, self.height = (int(n) for n in screen.split("x")[:2])
        self.guest = guest
        self.desktop = desktop
        self.bus_config = None
        self.runtime = None

    @property
    def window_manager(self):
        return self.desktop == WINDOW_MANAGER

    @property
    def wayland(self):
        return self.desktop == WAYLAND

    def expected_errors_dropped(self, errors):
        """A run's standard error without what this desktop makes GTK say
        on every run."""
        return NO_SEAT_CRITICAL.sub("", errors) if self.wayland else errors

    def __enter__(self):
        global current
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        current = self
        return self

    def __exit__(self, *unused):
        self.stop()

    def _spawn(self, command, **options):
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def _as_guest(self):
        if self.guest is None:
            return {}
        return {"user": self.guest, "group": self.guest, "extra_groups": [],
                "cwd": "/"}

    def _start(self):
        if self.wayland:
            self._start_weston()
        else:
            self._start_x()
        self._start_buses()
        if self.window_manager:
            self._start_openbox()

    def _start_weston(self):
        """weston as the guest, its socket in a runtime folder of the
        guest's: the display's owner is the run's user, as on a player's
        desktop. The programs reach it by the socket's full path, with no
        runtime folder of theirs (see desktop_e2e.Fixture)."""
        self.runtime = tempfile.mkdtemp(prefix="velkox-weston-")
        if self.guest is not None:
            os.chown(self.runtime, self.guest, self.guest)
        path = os.path.join(self.runtime, "wayland-velkox")
        weston = self._spawn(
            ["weston", "--backend=headless-backend.so", "--no-config",
             "--socket=wayland-velkox", "--idle-time=0",
             "--width=%d" % self.width, "--height=%d" % self.height],
            env={"XDG_RUNTIME_DIR": self.runtime, "PATH": "/usr/bin:/bin",
                 "HOME": self.runtime},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, **self._as_guest())
        # Once the socket takes a connection, later clients wait in its
        # queue until weston reads them.
        deadline = time.monotonic() + 10
        while not self._listening(path):
            if weston.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("weston did not start")
            time.sleep(0.05)
        self.environment["WAYLAND_DISPLAY"] = path
        self.environment["GDK_BACKEND"] = "wayland"
        os.environ.pop("DISPLAY", None)

    @staticmethod
    def _listening(path):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(path)
            except OSError:
                return False
        return True

    def _start_x(self):
        # Xvfb picks a free display and writes its number to the pipe.
        reader, writer = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(writer), "-screen", "0",
                     self.screen, "-nolisten", "tcp"],
                    pass_fds=[writer], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        os.close(writer)
        with os.fdopen(reader) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.environment["DISPLAY"] = ":" + number

    def _start_openbox(self):
        """openbox with its default configuration and theme, once it holds
        the screen's window manager selection."""
        from Xlib import display
        os.environ.update(self.environment)
        openbox = self._spawn(
            ["openbox", "--sm-disable", "--config-file",
             "/etc/xdg/openbox/rc.xml"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        connection = display.Display()
        try:
            selection = connection.intern_atom("WM_S0")
            deadline = time.monotonic() + 10
            while connection.get_selection_owner(selection) == 0:
                if (openbox.poll() is not None or
                        time.monotonic() > deadline):
                    raise RuntimeError("openbox did not start")
                time.sleep(0.05)
        finally:
            connection.close()

    def _start_buses(self):
        bus_kind = ["--session"]
        if self.guest is not None:
            with tempfile.NamedTemporaryFile(
                    "w", prefix="velkox-bus-", suffix=".conf",
                    delete=False) as config:
                config.write(OPEN_SESSION_BUS)
            self.bus_config = config.name
            bus_kind = ["--config-file=" + config.name]
        bus = self._spawn(["dbus-daemon"] + bus_kind + ["--nofork",
                           "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.update(self.environment)
        # No one else's accessibility bus, and no bus of its own for GTK.
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        os.environ["NO_AT_BRIDGE"] = "0"
        self._spawn(["/usr/libexec/at-spi-bus-launcher",
                     "--launch-immediately"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    **self._as_guest())
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            found = subprocess.run(
                ["dbus-send", "--session", "--print-reply",
                 "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.a11y.Bus.GetAddress"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if found.returncode == 0:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the accessibility bus did not start")

    def stop(self):
        global current
        if current is self:
            current = None
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            if process.stdout:
                process.stdout.close()
        self.processes.clear()
        if self.bus_config:
            os.remove(self.bus_config)
            self.bus_config = None
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None
