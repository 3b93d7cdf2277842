"""A virtual desktop for one test: Xvfb, a session D-Bus and the
accessibility bus, each stopped by its own process id when the test ends,
and a robot that reads windows through the accessibility tree."""

import os
import signal
import subprocess
import tempfile
import time


class DesktopSession:
    def __init__(self, screen="1600x1200x24"):
        self.processes = []
        self.environment = {}
        self.screen = screen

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

        bus = self._spawn(["dbus-daemon", "--session", "--nofork",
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
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
