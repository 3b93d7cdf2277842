"""A virtual desktop for one test: Xvfb, a session D-Bus and the
accessibility bus, each stopped by its own process id when the test ends,
and a robot that reads windows through the accessibility tree."""

import os
import signal
import subprocess
import tempfile
import time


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
    accessibility bus is its own (which lets root's robot in too)."""

    def __init__(self, screen="1600x1200x24", guest=None):
        self.processes = []
        self.environment = {}
        self.screen = screen
        self.guest = guest
        self.bus_config = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *unused):
        self.stop()

    def _spawn(self, command, **options):
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def _start(self):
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
        guest = {}
        if self.guest is not None:
            guest = {"user": self.guest, "group": self.guest,
                     "extra_groups": [], "cwd": "/"}
        self._spawn(["/usr/libexec/at-spi-bus-launcher",
                     "--launch-immediately"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    **guest)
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
