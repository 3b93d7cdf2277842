#!/usr/bin/env python3
"""Power loss: the crash states of real runs on real file systems, checked.

On each file system (ext4, XFS, btrfs) a loop device carries the file
system on an image that velkox_blocklog (our FUSE program) serves, so that
every block write and every flush that reaches the "disk" is logged in
order. On it, the real velkox patches a save and velkox_regwrite writes a
user.reg, once per road of the store:

- the file system's own copy (ext4: copy_file_range in the kernel; XFS and
  btrfs: a clone), and the plain write, with the clone and the kernel copy
  refused through strace's fault injection;
- the new file unnamed until just before its rename (O_TMPFILE), and a
  named temporary file, with O_TMPFILE refused the same way.

With --velkox-exe (ext4 only) the sweep has one road instead: the Windows
build, VelkoX.exe, run under Wine by the robot of the Wine tests on a
virtual X display, its save on the image through Wine's Z: drive while the
Wine prefix stays off it. The robot waits on its handshake while the
finish notice is on screen, and the log is marked then: from that moment
the save must be the new one, whatever the program does after.

A power cut keeps what was flushed and any part of what was written since.
So from the log, for every flush within a run, the image as of that flush
is made, and the same with every prefix of the writes that followed it and
with subsets of them (all where there are few, else a sample drawn with a
fixed seed). Each such state is loop-mounted (the journal replays), checked,
unmounted and checked by the file system's own checker (xfs_repair -n,
e2fsck -n, btrfs check): after the replay, which is what the player's
machine would do at the next boot. A state is bad when it does not mount,
its checker finds damage, a run's file is neither its old bytes nor its new
bytes (whole, with its mode and owner), a run that had ended (or had said
it was done) holds the old bytes, or a file a player could take for a save
or a registry file stands beside it. Temporary files of ours with hidden
names (".Velko00.sav.velkox-...": a leading dot, as Wine hides them) are
counted, not failed: a named temporary file made before a power cut stays
until something removes it.

The number of states per road is bounded for CI (VELKOX_POWERLOSS_STATES,
default 32: every flush, then prefixes, then subsets, up to 16 per flush,
drawn with a fixed seed where there are more); VELKOX_POWERLOSS_FULL=1
checks every flush, every prefix and up to 256 subsets per flush instead.
Exit status 77 means the machine cannot run it (not root, no loop devices,
no FUSE, no such file system; for the Wine road: no block log built, no
Wine, no Xvfb).
"""

import argparse
import contextlib
import errno
import mmap
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
SEED = 21
SAVE_MODE = 0o640
SAVE_OWNER = (1000, 1000)
FINISHED = "終了しました。\n".encode()
# Wine shows a file's mode as its DACL (the owner and SYSTEM full access,
# Everyone read, read-write or all by the other bits) and sets the mode from
# a DACL the same way back (SYSTEM's entry gives the group's bits): through a
# copied DACL only 0775 and 0777 come out as they went in (0644 as 0775, 0666
# as 0777). A save everyone may write, 0777, is one whose DACL the store must
# carry over, and not the mode a new file gets under the umask below (0644).
WINE_SAVE_MODE = 0o777
WINE_UMASK = 0o022
# What the robot logs for the finish notice, and at the end of a good run.
WINE_FINISHED = ["notice\tplain\t終了しました。", "exit\t0"]
WINE_KEY = "HKCU\\Software\\QUORINDALE\\VELKO"
SAVE_DIR = "drive_c/users/me/Saved Games/Velko"
REG_KEY = "Software\\VelkoX\\PowerLoss"

FILE_SYSTEMS = {
    # Sizes near each one's smallest; the images are sparse.
    "ext4": dict(size=64 << 20, mkfs=["mkfs.ext4", "-q", "-F"],
                 check=["e2fsck", "-f", "-n"], copy="kernel copy"),
    "xfs": dict(size=300 << 20, mkfs=["mkfs.xfs", "-q", "-f"],
                check=["xfs_repair", "-n"], copy="clone"),
    "btrfs": dict(size=128 << 20, mkfs=["mkfs.btrfs", "-q", "-f"],
                  check=["btrfs", "check", "--readonly"], copy="clone"),
}


class Skip(Exception):
    pass


class Harness(Exception):
    """The test itself could not go on (not a bad crash state)."""


def run(command, check=True, **options):
    result = subprocess.run(command, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, **options)
    if check and result.returncode != 0:
        raise Harness(f"{' '.join(map(str, command))}: exit "
                      f"{result.returncode}: {result.stdout.decode(errors='replace')[-2000:]}")
    return result


# ---------------------------------------------------------------------------
# Mounts and devices, each undone by its own command on every road.
# ---------------------------------------------------------------------------

# What stops the test from outside: ctest's timeout, a closed terminal, ^C.
STOPPING = {signal.SIGTERM, signal.SIGHUP, signal.SIGINT}


@contextlib.contextmanager
def signals_held():
    """Holds the stopping signals back while something is set up and its
    undoing registered: a stop in between would leave it behind."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def undoing(function):
    """An undoing that a stop does not cut short (it comes after)."""
    def held(*args, **options):
        with signals_held():
            return function(*args, **options)
    return held


def signals_released():
    # In a lasting child started while they are held: a blocked mask is
    # inherited.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)


def attach(stack, image):
    """A free loop device over `image`, detached when `stack` unwinds."""
    for attempt in range(10):
        with signals_held():
            result = run(["losetup", "-f", "--show", str(image)], check=False)
            if result.returncode == 0:
                device = result.stdout.decode().strip()
                stack.callback(detach, device)
                return device
        # Another process took the free device first.
        time.sleep(0.1 * (attempt + 1))
    raise Harness(f"losetup -f --show {image}: {result.stdout.decode()}")


@undoing
def detach(device):
    for attempt in range(20):
        if run(["losetup", "-d", device], check=False).returncode == 0:
            return
        time.sleep(0.1 * (attempt + 1))
    print(f"warning: {device} could not be detached", file=sys.stderr)


def mount(stack, device, point, fs_type):
    """Mounts, unmounted with `stack`; the refusal where there is one."""
    with signals_held():
        result = run(["mount", "-t", fs_type, device, str(point)], check=False)
        if result.returncode != 0:
            return result.stdout.decode(errors="replace").strip()
        stack.callback(unmount, point)
    return None


@undoing
def unmount(point):
    for attempt in range(20):
        if run(["umount", str(point)], check=False).returncode == 0:
            return
        time.sleep(0.1 * (attempt + 1))
    raise Harness(f"{point} could not be unmounted")


@undoing
def forget_btrfs(device):
    # The kernel remembers btrfs devices by their file system's identity; a
    # state mounted next on another loop device carries the same one.
    run(["btrfs", "device", "scan", "--forget", device], check=False)


class BlockLog:
    """velkox_blocklog serving `image` at `point`, logging to `log`."""

    def __init__(self, stack, program, image, log, point):
        self.point = point
        with signals_held():
            self.process = subprocess.Popen(
                [program, str(image), str(log), str(point)],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                preexec_fn=signals_released)
            stack.callback(self.stop)
        for _ in range(200):
            if os.path.ismount(point):
                return
            if self.process.poll() is not None:
                raise Harness("velkox_blocklog ended: " +
                              self.process.stderr.read().decode(errors="replace"))
            time.sleep(0.05)
        raise Harness("velkox_blocklog did not mount")

    def mark(self, text):
        with open(os.path.join(self.point, "mark"), "w") as mark:
            mark.write(text)

    @undoing
    def stop(self):
        # By its mount point; one still coming up (a stop right after the
        # start) or still busy is tried again.
        for _ in range(100):
            if self.process.poll() is not None:
                break
            if run(["fusermount3", "-u", str(self.point)], check=False).returncode == 0:
                break
            time.sleep(0.1)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()  # by its own id
            self.process.wait()
            # What a killed FUSE program leaves mounted.
            run(["fusermount3", "-u", str(self.point)], check=False)
        if self.process.returncode != 0:
            raise Harness("velkox_blocklog: exit "
                          f"{self.process.returncode}: "
                          + self.process.stderr.read().decode(errors="replace"))


# ---------------------------------------------------------------------------
# The runs: one workspace (HOME and Wine prefix) per road.
# ---------------------------------------------------------------------------

def original_save():
    # 40 blocks, bytes that differ from block to block, blocks 16 to 19 a
    # hole that the store keeps.
    blocks = []
    for block in range(40):
        if 16 <= block < 20:
            blocks.append(None)
        else:
            blocks.append(bytes((i * 31 + block * 7 + 5) & 0xFF
                                for i in range(4096)))
    return blocks


def write_original_save(path):
    """Writes the original save (its hole kept); answers its bytes."""
    with open(path, "wb") as save:
        for block in original_save():
            if block is None:
                save.seek(4096, os.SEEK_CUR)
            else:
                save.write(block)
        save.truncate()
    return b"".join(b if b is not None else bytes(4096) for b in original_save())


def patched_save():
    data = bytearray(b"".join(b if b is not None else bytes(4096)
                              for b in original_save()))
    data[0x48:0xE0] = b"\xff" * (0xE0 - 0x48)
    return bytes(data)


def user_reg_for_save():
    return ("WINE REGISTRY Version 2\n"
            ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
            "\n#arch=win64\n\n"
            "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n"
            "#time=1dd8a7bf207cb8c\n"
            "\"SaveDir\"=\"C:\\\\users\\\\me\\\\Saved Games\\\\Velko\"\n"
            ).encode()


class Road:
    def __init__(self, index, program, refuse_copy, named, copy_name):
        self.index = index
        self.program = program  # "velkox" or "regwrite"
        self.refuse_copy = refuse_copy
        self.named = named
        what = ("user.reg" if program == "regwrite"
                else "plain write" if refuse_copy else copy_name)
        self.label = what + (", named temporary" if named else ", O_TMPFILE")
        self.mode = SAVE_MODE
        self.owner = SAVE_OWNER if program == "velkox" else None
        self.done = "the run had ended"  # when it must hold the new bytes
        self.old = None
        self.new = None
        self.known = {}  # directory -> names there before the run
        # What the sweep found.
        self.flushes = self.writes = 0
        self.states = []
        self.bad = []  # what is wrong, per problem
        self.bad_states = 0
        self.hidden = 0  # states with a hidden temporary file of ours
        self.every = True  # no state of the run was left out

    def root(self, mounted, probe=False):
        return os.path.join(mounted, ("probe" if probe else "road") +
                            str(self.index))

    def target(self, mounted, probe=False):
        prefix = os.path.join(self.root(mounted, probe), "prefix")
        if self.program == "regwrite":
            return os.path.join(prefix, "user.reg")
        return os.path.join(prefix, SAVE_DIR, "Velko00.sav")

    def lay_out(self, mounted, user_reg_sample, probe=False):
        root = self.root(mounted, probe)
        prefix = os.path.join(root, "prefix")
        os.makedirs(os.path.join(root, "home"))
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.makedirs(os.path.join(prefix, "drive_c"))
        os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
        target = self.target(mounted, probe)
        if self.program == "regwrite":
            # A key of its own, kept on disk (the writer makes a missing key
            # volatile, as Windows' RegCreateKeyEx does).
            with open(user_reg_sample, "rb") as sample:
                self.old = sample.read().rstrip(b"\n") + (
                    b"\n\n[Software\\\\VelkoX\\\\PowerLoss] 1797109283\n"
                    b"#time=1dd8a7bf207cb8c\n\"SaveDir\"=\"C:\\\\Old\"\n")
            with open(target, "wb") as reg:
                reg.write(self.old)
        else:
            os.makedirs(os.path.dirname(target))
            with open(os.path.join(prefix, "user.reg"), "wb") as reg:
                reg.write(user_reg_for_save())
            self.old = write_original_save(target)
            os.chown(target, *self.owner)
        os.chmod(target, self.mode)
        directory = os.path.dirname(target)
        self.known[os.path.relpath(directory, mounted)] = set(os.listdir(directory))

    def command(self, args, strace_log, tmpfile_open):
        injections = []
        if self.refuse_copy:
            injections += ["-e", "inject=ioctl:error=EOPNOTSUPP",
                           "-e", "inject=copy_file_range:error=EXDEV"]
        if tmpfile_open:
            injections += ["-e", f"inject=openat:error=EOPNOTSUPP:when={tmpfile_open}"]
        program = args.velkox if self.program == "velkox" else args.regwrite
        arguments = ([REG_KEY, "SaveDir", "String", "C:\\Saves\\Velko"]
                     if self.program == "regwrite" else [])
        return [args.strace, "-f", "-o", strace_log] + injections + [program] + arguments

    def execute(self, args, mounted, strace_log, probe=False, tmpfile_open=0):
        root = self.root(mounted, probe)
        environment = {"HOME": os.path.join(root, "home"),
                       "WINEPREFIX": os.path.join(root, "prefix"),
                       "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        result = subprocess.run(self.command(args, strace_log, tmpfile_open),
                                env=environment, cwd=environment["HOME"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120)
        expected = b"true\n" if self.program == "regwrite" else FINISHED
        if result.returncode != 0 or result.stdout != expected:
            raise Harness(f"{self.label}: the run ended with {result.returncode}: "
                          + (result.stdout + result.stderr).decode(errors="replace"))


# ---------------------------------------------------------------------------
# The Wine road: VelkoX.exe under Wine, its windows answered by the robot.
# ---------------------------------------------------------------------------

def windows_path(path):
    """The path through Wine's Z: drive, which maps the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_locale():
    # Japanese (code page 932) as the Wine tests run, where the machine has it.
    listed = run(["locale", "-a"], check=False).stdout.decode(errors="replace")
    if re.search(r"^ja_JP\.utf-?8$", listed, re.IGNORECASE | re.MULTILINE):
        return "ja_JP.UTF-8"
    return "C.UTF-8"


def find_wine_loader(given):
    if given:
        return given
    if os.access("/usr/lib/wine/wine64", os.X_OK):
        return "/usr/lib/wine/wine64"
    return shutil.which("wine64") or shutil.which("wine")


class WineSession:
    """A virtual X display and a fresh Wine prefix, both in `work` (off the
    image). Xvfb is stopped by its process id, the prefix's server (and
    every Wine process of the prefix with it) by `wineserver -k`, both when
    `stack` unwinds."""

    def __init__(self, stack, loader, work):
        self.loader = loader
        self.server = os.path.join(os.path.dirname(loader), "wineserver")
        if not os.access(self.server, os.X_OK):
            self.server = shutil.which("wineserver") or self.server
        self.work = work
        # Wine's processes keep their output open: a file, not a pipe.
        self.output = open(os.path.join(work, "wine.log"), "ab")
        stack.callback(self.output.close)
        self.xvfb = None
        stack.callback(self.stop_display)
        display = self.start_display()
        self.environment = {
            "PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "home"),
            "WINEPREFIX": os.path.join(work, "prefix"), "WINEARCH": "win64",
            "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DISPLAY": display}
        self.environment["LANG"] = self.environment["LC_ALL"] = wine_locale()
        os.makedirs(self.environment["HOME"])
        os.makedirs(self.environment["WINEPREFIX"])
        stack.callback(self.stop_server)
        # A server that stays up until stop_server, then a fresh prefix.
        self.call([self.server, "-p"])
        self.call([self.loader, "wineboot", "-i"], timeout=300)

    def start_display(self):
        """Xvfb on the first free display number from 90 on."""
        for number in range(90, 190):
            if (os.path.exists(f"/tmp/.X{number}-lock") or
                    os.path.exists(f"/tmp/.X11-unix/X{number}")):
                continue
            with signals_held():  # stop_display is registered
                self.xvfb = subprocess.Popen(
                    ["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                    stdin=subprocess.DEVNULL, stdout=self.output,
                    stderr=subprocess.STDOUT, preexec_fn=signals_released)
            for _ in range(50):
                if self.xvfb.poll() is not None:
                    break
                if run(["xdpyinfo", "-display", f":{number}"], check=False).returncode == 0:
                    return f":{number}"
                time.sleep(0.1)
            # Lost a race for this number, or it did not come up: the next.
            self.stop_display()
        raise Harness("no X display could be started")

    @undoing
    def stop_display(self):
        if self.xvfb is None:
            return
        if self.xvfb.poll() is None:
            self.xvfb.terminate()  # by its own id
        try:
            self.xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()
        self.xvfb = None

    def call(self, command, timeout=60):
        result = subprocess.run(command, env=self.environment, cwd=self.work,
                                stdin=subprocess.DEVNULL, stdout=self.output,
                                stderr=subprocess.STDOUT, timeout=timeout,
                                umask=WINE_UMASK)
        if result.returncode != 0:
            raise Harness(f"{' '.join(command)}: exit {result.returncode} "
                          f"(see {self.output.name})")

    def start(self, program, arguments):
        return subprocess.Popen([self.loader, program] + arguments,
                                env=self.environment, cwd=self.work,
                                stdin=subprocess.DEVNULL, stdout=self.output,
                                stderr=subprocess.STDOUT, umask=WINE_UMASK)

    @undoing
    def stop_server(self):
        for option in ("-k", "-w"):
            subprocess.run([self.server, option], env=self.environment,
                           stdin=subprocess.DEVNULL, stdout=self.output,
                           stderr=subprocess.STDOUT, timeout=60)


class WineRoad(Road):
    """VelkoX.exe under Wine: the save in a folder of its own on the image,
    named through the Z: drive in the registry of a prefix off the image."""

    def __init__(self, index, exe, robot):
        super().__init__(index, "wine", False, False, "")
        self.label = "VelkoX.exe under Wine"
        self.mode = WINE_SAVE_MODE
        self.owner = (os.getuid(), os.getgid())  # who runs Wine, as a player
        self.done = "the run had said it was done"
        self.exe, self.robot = exe, robot

    def target(self, mounted, probe=False):
        return os.path.join(mounted, "Velko", "Velko00.sav")

    def lay_out(self, mounted, user_reg_sample, probe=False):
        target = self.target(mounted)
        os.makedirs(os.path.dirname(target))
        self.old = write_original_save(target)
        os.chmod(target, self.mode)
        directory = os.path.dirname(target)
        self.known[os.path.relpath(directory, mounted)] = set(os.listdir(directory))

    def register(self, session, mounted):
        """The save's folder in the prefix's registry, where VelkoX looks."""
        session.call([session.loader, "reg", "add", WINE_KEY, "/v", "SaveDir",
                      "/t", "REG_SZ", "/d",
                      windows_path(os.path.dirname(self.target(mounted))), "/f"])

    def execute(self, session, mounted, said_done, timeout=120):
        """Runs the program through the robot; calls `said_done` while the
        finish notice is on screen, before the robot presses OK."""
        handshake = os.path.join(session.work, "handshake")
        os.makedirs(handshake, exist_ok=True)
        ready = os.path.join(handshake, "ready")
        log = os.path.join(session.work, "robot.log")
        process = session.start(self.robot, [
            "--log", windows_path(log), "--exe", windows_path(self.exe),
            "--cwd", windows_path(session.work),
            "--handshake", windows_path(handshake)])
        deadline = time.monotonic() + timeout
        try:
            while process.poll() is None:
                if os.path.exists(ready):
                    # The robot logs a window before it waits on the handshake.
                    if robot_lines(log)[-1:] == WINE_FINISHED[:1]:
                        said_done()
                    os.remove(ready)
                if time.monotonic() > deadline:
                    raise Harness(f"{self.label}: the robot did not end in {timeout} s")
                time.sleep(0.02)
        finally:
            if process.poll() is None:
                session.stop_server()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()  # by its own id
                    process.wait()
        lines = robot_lines(log)
        if process.returncode != 0 or lines != WINE_FINISHED:
            raise Harness(f"{self.label}: the robot ended with {process.returncode}, "
                          "having seen: " + " / ".join(lines))


def robot_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            return log.read().splitlines()
    except FileNotFoundError:
        return []


def trace_lines(path):
    with open(path, errors="replace") as trace:
        return [line.rstrip("\n") for line in trace]


def call_of(line):
    found = re.match(r"^\d+\s+([a-z0-9_]+)\(", line)
    return found.group(1) if found else ""


def succeeded(line):
    return re.search(r"\) = (\d+)( .*)?$", line) is not None and "(INJECTED)" not in line


def unnamed_open_number(lines):
    """Which openat of the run opens the unnamed file (1 is the first)."""
    opens = 0
    for line in lines:
        if call_of(line) == "openat":
            opens += 1
            if "O_TMPFILE" in line:
                return opens
    return 0


def road_taken(lines, road, fs_type):
    """What is wrong with the road the run took, from its trace."""
    cloned = any(call_of(l) == "ioctl" and "FICLONE" in l and l.endswith("= 0")
                 for l in lines)
    copied = any(call_of(l) == "copy_file_range" and succeeded(l) and
                 not l.endswith("= 0") for l in lines)
    unnamed = any(call_of(l) == "openat" and "O_TMPFILE" in l and succeeded(l)
                  for l in lines)
    named = any(call_of(l) == "openat" and ".velkox-" in l and "O_CREAT" in l
                and succeeded(l) for l in lines)
    problems = []
    if road.program == "velkox":
        if road.refuse_copy and (cloned or copied):
            problems.append("the file system copied although refused")
        if not road.refuse_copy:
            if fs_type == "ext4" and not copied:
                problems.append("no copy in the kernel")
            if fs_type != "ext4" and not cloned:
                problems.append("no clone")
    if road.named and (unnamed or not named):
        problems.append("no named temporary file")
    if not road.named and (named or not unnamed):
        problems.append("no O_TMPFILE")
    return problems


# ---------------------------------------------------------------------------
# The log and the crash states it allows.
# ---------------------------------------------------------------------------

class Entry:
    __slots__ = ("kind", "offset", "length", "at", "text")

    def __init__(self, kind, offset, length, at, text=""):
        self.kind, self.offset, self.length, self.at, self.text = \
            kind, offset, length, at, text


def read_log(buffer):
    entries = []
    position = 0
    header = struct.Struct("<cQQ")
    while position < len(buffer):
        kind, offset, length = header.unpack_from(buffer, position)
        position += header.size
        kind = kind.decode()
        if kind in "WM":
            text = bytes(buffer[position:position + length]).decode() if kind == "M" else ""
            entries.append(Entry(kind, offset, length, position, text))
            position += length
        elif kind in "FZ":
            entries.append(Entry(kind, offset, length, position))
        else:
            raise Harness(f"the block log is damaged at {position}")
    return entries


def apply(image, buffer, entries):
    for entry in entries:
        if entry.kind == "W":
            os.pwrite(image, buffer[entry.at:entry.at + entry.length], entry.offset)
        elif entry.kind == "Z":
            os.pwrite(image, bytes(entry.length), entry.offset)


def sparse_copy(source, destination):
    with open(source, "rb") as src, open(destination, "wb") as dst:
        size = os.fstat(src.fileno()).st_size
        os.ftruncate(dst.fileno(), size)
        at = 0
        while at < size:
            try:
                data = os.lseek(src.fileno(), at, os.SEEK_DATA)
            except OSError as error:
                if error.errno == errno.ENXIO:
                    break
                raise
            hole = os.lseek(src.fileno(), data, os.SEEK_HOLE)
            while data < hole:
                chunk = os.pread(src.fileno(), min(hole - data, 4 << 20), data)
                os.pwrite(dst.fileno(), chunk, data)
                data += len(chunk)
            at = hole


class State:
    """The image as of flush `flush` (an index into the entries, -1 for
    the image before the log), plus the writes `extra` after it."""

    def __init__(self, road, flush, extra, kind, durable):
        self.road, self.flush, self.extra, self.kind = road, flush, extra, kind
        self.durable = durable  # the road's run had ended (or said so) by then

    def name(self):
        return (f"flush at entry {self.flush}" +
                (f" + {self.kind} {len(self.extra)} of its writes"
                 if self.extra else ""))


def states_of_road(entries, road, start, end, done, bound, full, fs_type):
    """The crash states within a road's run, from entry `start` to `end`.
    The run has said it was done at entry `done` (its end, or the mark of
    its finish notice): a power cut from then on may leave the disk as of
    the last flush before it, plus any of the writes that followed."""
    flushes = [i for i, e in enumerate(entries) if e.kind == "F"]
    before = [f for f in flushes if f < start]
    epochs = ([before[-1]] if before else [-1]) + [f for f in flushes if start < f < end]
    last = max(f for f in epochs if f < done)
    chooser = random.Random(f"{SEED}-{fs_type}-{road.index}")
    road.every = True  # every prefix and every subset is checked
    required, prefixes, subsets = [], [], []
    for position, flush in enumerate(epochs):
        following = epochs[position + 1] if position + 1 < len(epochs) else end
        writes = [i for i in range(flush + 1, following) if entries[i].kind in "WZ"]
        durable = flush >= last
        required.append(State(road, flush, [], "the", durable))
        # The last prefix equals the next flush's state.
        for count in range(1, len(writes) + (0 if following < end else 1)):
            prefixes.append(State(road, flush, writes[:count], "the first", durable))
        limit = 256 if full else 16
        if len(writes) >= 2:
            if 2 ** len(writes) <= limit + len(writes) + 2:
                masks = range(1, 2 ** len(writes))
            else:
                road.every = False
                masks = set()
                while len(masks) < limit:
                    masks.add(chooser.randrange(1, 2 ** len(writes)))
                masks = sorted(masks)
            for mask in masks:
                chosen = [w for bit, w in enumerate(writes) if mask >> bit & 1]
                if len(chosen) == len(writes) or chosen == writes[:len(chosen)]:
                    continue  # a prefix
                subsets.append(State(road, flush, chosen, "a subset of", durable))
    if full:
        return required + prefixes + subsets
    chosen = list(required)
    for tier in (prefixes, subsets):
        room = max(0, bound - len(chosen))
        if len(tier) > room:
            road.every = False
        chosen += tier if len(tier) <= room else chooser.sample(tier, room)
    return chosen


# ---------------------------------------------------------------------------
# One state, mounted and checked.
# ---------------------------------------------------------------------------

def check_mounted(mounted, roads, state):
    problems = []
    hidden = []
    for road in roads:
        target = road.target(mounted)
        if road.index < state.road.index or (road is state.road and state.durable):
            allowed = {"new": road.new}
        elif road.index > state.road.index:
            allowed = {"old": road.old}
        else:
            allowed = {"old": road.old, "new": road.new}
        where = road.label
        try:
            info = os.lstat(target)
        except FileNotFoundError:
            problems.append(f"{where}: the file is missing")
            continue
        if not stat.S_ISREG(info.st_mode):
            problems.append(f"{where}: not a regular file")
            continue
        with open(target, "rb") as file:
            content = file.read()
        which = [name for name, expected in allowed.items() if content == expected]
        if not which:
            more = (f"the old bytes after {road.done}" if content == road.old
                    else f"{len(content)} bytes, neither old nor new")
            problems.append(f"{where}: {more}")
        if stat.S_IMODE(info.st_mode) != road.mode:
            problems.append(f"{where}: mode {stat.S_IMODE(info.st_mode):o}")
        if road.owner is not None and (info.st_uid, info.st_gid) != road.owner:
            problems.append(f"{where}: owner {info.st_uid}:{info.st_gid}")
        ours = "." + os.path.basename(target) + ".velkox-"
        for directory, known in road.known.items():
            for name in sorted(set(os.listdir(os.path.join(mounted, directory))) - known):
                if name.startswith(ours):
                    hidden.append(f"{directory}/{name}")
                else:
                    problems.append(f"{where}: a file a player would see: {name}")
    return problems, hidden


def check_state(work, fs_type, flushed_image, buffer, entries, roads, state):
    """Problems of one crash state; and hidden leftovers."""
    image = os.path.join(work, "state.img")
    point = os.path.join(work, "state")
    sparse_copy(flushed_image, image)
    descriptor = os.open(image, os.O_WRONLY)
    try:
        apply(descriptor, buffer, [entries[i] for i in state.extra])
    finally:
        os.close(descriptor)
    problems, hidden = [], []
    with contextlib.ExitStack() as stack:
        stack.callback(os.remove, image)
        device = attach(stack, image)
        if fs_type == "btrfs":
            stack.callback(forget_btrfs, device)
        with contextlib.ExitStack() as mounted:
            refused = mount(mounted, device, point, fs_type)
            if refused is not None:
                return [f"it does not mount: {refused}"], []
            problems, hidden = check_mounted(point, roads, state)
        checked = run(FILE_SYSTEMS[fs_type]["check"] + [device], check=False)
        if checked.returncode != 0:
            lines = checked.stdout.decode(errors="replace").strip().splitlines()
            problems.append(f"{FILE_SYSTEMS[fs_type]['check'][0]} finds damage "
                            f"(exit {checked.returncode}): " + " / ".join(lines[-3:]))
    return problems, hidden


# ---------------------------------------------------------------------------
# One file system.
# ---------------------------------------------------------------------------

def sweep(args, fs_type, work, bound, full):
    settings = FILE_SYSTEMS[fs_type]
    source = os.path.join(work, "disk")
    fuse_point = os.path.join(work, "fuse")
    live = os.path.join(work, "live")
    state_point = os.path.join(work, "state")
    for directory in (source, fuse_point, live, state_point):
        os.mkdir(directory)
    image = os.path.join(source, "disk.img")
    base = os.path.join(work, "base.img")
    log = os.path.join(work, "block.log")
    with open(image, "wb") as file:
        file.truncate(settings["size"])

    roads = []
    if args.velkox_exe:
        roads.append(WineRoad(0, args.velkox_exe, args.robot))
    else:
        for program in ("velkox", "regwrite"):
            for refuse_copy in ((False, True) if program == "velkox" else (False,)):
                for named in (False, True):
                    roads.append(Road(len(roads), program, refuse_copy, named,
                                      settings["copy"]))

    # The file system and the workspaces, made before anything is logged.
    with contextlib.ExitStack() as stack:
        device = attach(stack, image)
        if fs_type == "btrfs":
            stack.callback(forget_btrfs, device)
        # The Wine road's run is short beside ext4's background zeroing of its
        # inode tables, whose flushes would fall among the run's own: zeroed
        # here instead.
        eager = ["-E", "lazy_itable_init=0,lazy_journal_init=0"] if args.velkox_exe else []
        run(settings["mkfs"] + eager + [device])
        refused = mount(stack, device, live, fs_type)
        if refused is not None:
            raise Harness(f"the new {fs_type} does not mount: {refused}")
        for road in roads:
            road.lay_out(live, args.user_reg)
            if road.named:
                road.lay_out(live, args.user_reg, probe=True)
    sparse_copy(image, base)

    marks = {}
    wine_seconds = None
    with contextlib.ExitStack() as stack:
        session = None
        if args.velkox_exe:
            # Wine's display and prefix, off the image.
            started = time.monotonic()
            session = WineSession(stack, args.wine, work)
            for road in roads:
                road.register(session, live)
            wine_seconds = time.monotonic() - started
        started = time.monotonic()
        blocklog = BlockLog(stack, args.blocklog, image, log, fuse_point)
        device = attach(stack, os.path.join(fuse_point, "disk.img"))
        if fs_type == "btrfs":
            stack.callback(forget_btrfs, device)
        refused = mount(stack, device, live, fs_type)
        if refused is not None:
            raise Harness(f"{fs_type} does not mount over the block log: {refused}")
        if session is not None:
            # No Wine process may hold the image when it is unmounted.
            stack.callback(session.stop_server)
        for road in roads:
            if isinstance(road, WineRoad):
                run(["sync", "-f", live])
                blocklog.mark(f"start {road.index}")
                road.execute(session, live,
                             lambda: blocklog.mark(f"done {road.index}"))
                # A flush once the program has ended, so that the states also
                # show the save as the run left it: its mode, what stands
                # beside it.
                run(["sync", "-f", live])
                blocklog.mark(f"end {road.index}")
                with open(road.target(live), "rb") as file:
                    road.new = file.read()
                if road.new != patched_save():
                    raise Harness(f"{road.label}: the run did not patch the save")
                continue
            trace = os.path.join(work, f"trace{road.index}")
            unnamed_open = 0
            if road.named:
                # Which openat makes the unnamed file, in a run of its own.
                road.execute(args, live, trace, probe=True)
                unnamed_open = unnamed_open_number(trace_lines(trace))
                if unnamed_open == 0:
                    raise Harness(f"{road.label}: no O_TMPFILE on {fs_type} to refuse")
            run(["sync", "-f", live])
            blocklog.mark(f"start {road.index}")
            road.execute(args, live, trace, tmpfile_open=unnamed_open)
            blocklog.mark(f"end {road.index}")
            wrong = road_taken(trace_lines(trace), road, fs_type)
            if wrong:
                raise Harness(f"{road.label}: " + ", ".join(wrong))
            with open(road.target(live), "rb") as file:
                road.new = file.read()
            if road.program == "velkox" and road.new != patched_save():
                raise Harness(f"{road.label}: the run did not patch the save")
            if road.program == "regwrite" and (road.new == road.old or
                                               b"C:\\\\Saves" not in road.new):
                raise Harness(f"{road.label}: the run did not write user.reg")
    logged = time.monotonic() - started

    with open(log, "rb") as file:
        buffer = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) \
            if os.fstat(file.fileno()).st_size else b""
    entries = read_log(buffer)
    for i, entry in enumerate(entries):
        if entry.kind == "M":
            marks[entry.text] = i

    states = []
    for road in roads:
        start, end = marks[f"start {road.index}"], marks[f"end {road.index}"]
        road.flushes = sum(1 for e in entries[start:end] if e.kind == "F")
        road.writes = sum(1 for e in entries[start:end] if e.kind in "WZ")
        done = marks.get(f"done {road.index}", end)
        road.states = states_of_road(entries, road, start, end, done, bound, full, fs_type)
        states += road.states
    states.sort(key=lambda s: (s.flush, s.road.index))

    flushed = os.path.join(work, "flushed.img")
    sparse_copy(base, flushed)
    applied = -1  # entries up to here are in `flushed`
    descriptor = os.open(flushed, os.O_WRONLY)
    try:
        for state in states:
            if state.flush > applied:
                apply(descriptor, buffer, entries[applied + 1:state.flush + 1])
                applied = state.flush
                os.fsync(descriptor)
            problems, hidden = check_state(work, fs_type, flushed, buffer,
                                           entries, roads, state)
            if hidden:
                state.road.hidden += 1
            for problem in problems:
                state.road.bad.append(f"{state.name()}: {problem}")
            if problems:
                state.road.bad_states += 1
    finally:
        os.close(descriptor)
    return roads, logged, len(entries), wine_seconds


def summary(fs_type, roads, seconds, logged, entries, wine_seconds):
    wine = "" if wine_seconds is None else f"Wine's prefix {wine_seconds:.1f} s, "
    print(f"\n{fs_type}: {sum(len(r.states) for r in roads)} crash states checked, "
          f"{sum(r.bad_states for r in roads)} bad "
          f"({seconds:.0f} s; {wine}the runs {logged:.1f} s, {entries} log entries)")
    print("  (flushes and writes: the disk's during the run; all: every "
          "prefix and subset checked, else a sample;\n   hidden: states with "
          "a temporary file of ours under a hidden name)")
    print(f"  {'road':<32} {'flushes':>7} {'writes':>6} {'states':>6} "
          f"{'all':>4} {'bad':>4} {'hidden':>6}")
    for road in roads:
        print(f"  {road.label:<32} {road.flushes:>7} {road.writes:>6} "
              f"{len(road.states):>6} {'yes' if road.every else 'no':>4} "
              f"{road.bad_states:>4} "
              f"{road.hidden:>6}")
    for road in roads:
        for bad in road.bad[:20]:
            print(f"  BAD {fs_type}, {road.label}: {bad}")
    sys.stdout.flush()


def unavailable(fs_type):
    if os.geteuid() != 0:
        return "not root, so no loop mounts"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    with open("/proc/filesystems") as known:
        if not any(line.split()[-1] == fs_type for line in known if line.strip()):
            return f"the kernel has no {fs_type}"
    for tool in FILE_SYSTEMS[fs_type]["mkfs"][:1] + FILE_SYSTEMS[fs_type]["check"][:1] + ["fusermount3"]:
        if shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin") is None:
            return f"{tool} is not installed"
    return None


def wine_unavailable(args):
    # The block log is the native build's; the Windows build's test names it.
    if not os.access(args.blocklog, os.X_OK):
        return f"no block log at {args.blocklog} (build the native preset first)"
    if not args.wine or not os.access(args.wine, os.X_OK):
        return "no Wine"
    for tool in ("Xvfb", "xdpyinfo"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "..", "build", "native")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fs", help="ext4,xfs,btrfs by default; ext4 with --velkox-exe")
    parser.add_argument("--velkox", default=os.path.join(build, "velkox"))
    parser.add_argument("--regwrite",
                        default=os.path.join(build, "tests", "velkox_regwrite"))
    parser.add_argument("--blocklog", default=os.path.join(
        build, "tests", "powerloss", "velkox_blocklog"))
    parser.add_argument("--strace", default="/usr/bin/strace")
    parser.add_argument("--user-reg", default=os.path.join(
        here, "..", "data", "wine_registry", "sample_user.reg"))
    parser.add_argument("--velkox-exe", help="the Wine road instead: this VelkoX.exe")
    parser.add_argument("--robot", help="with --velkox-exe: the Wine tests' robot")
    parser.add_argument("--wine", help="with --velkox-exe: the 64-bit Wine loader")
    args = parser.parse_args()
    if args.velkox_exe:
        args.fs = args.fs or "ext4"
        if args.fs != "ext4":
            parser.error("the Wine road runs on ext4 only")
        for given in (args.velkox_exe, args.robot):
            if not given or not os.path.isfile(given):
                parser.error(f"--velkox-exe and --robot name programs: {given}")
        args.velkox_exe = os.path.abspath(args.velkox_exe)
        args.robot = os.path.abspath(args.robot)
        args.wine = find_wine_loader(args.wine)
    args.fs = args.fs or "ext4,xfs,btrfs"
    full = os.environ.get("VELKOX_POWERLOSS_FULL") == "1"
    bound = int(os.environ.get("VELKOX_POWERLOSS_STATES", "32"))
    os.environ["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin:" + os.environ.get("PATH", "")

    # ctest's timeout ends the test with SIGTERM: unwind, so that every
    # mount and device is undone.
    def stop(number, frame):
        raise SystemExit(f"stopped by signal {number}")
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    # A tmpfs keeps the images and the states in memory where there is one.
    parent = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    failed = False
    skipped = []
    for fs_type in args.fs.split(","):
        reason = unavailable(fs_type) or (wine_unavailable(args) if args.velkox_exe else None)
        if reason:
            print(f"not on {fs_type}: {reason}")
            skipped.append(fs_type)
            continue
        started = time.monotonic()
        name = fs_type + ("-wine" if args.velkox_exe else "")
        work = tempfile.mkdtemp(prefix=f"velkox-powerloss-{name}-", dir=parent)
        try:
            roads, logged, entries, wine_seconds = sweep(args, fs_type, work, bound, full)
            summary(fs_type, roads, time.monotonic() - started, logged, entries,
                    wine_seconds)
            failed = failed or any(road.bad for road in roads)
        except Harness as error:
            print(f"{fs_type}: the sweep could not go on: {error}")
            failed = True
        finally:
            shutil.rmtree(work, ignore_errors=True)
    if failed:
        return 1
    return SKIP if len(skipped) == len(args.fs.split(",")) else 0


if __name__ == "__main__":
    sys.exit(main())
