#!/usr/bin/env python3
"""VelkoX.exe's store under Wine, with faults injected into the system calls
it causes, and on a full disk.

sweep: the program from the players' zip patches a save through the robot
(robot.exe answers its notices on a virtual X display). A first run, left
alone, lists every system call that touches the save's folder in VelkoX's
own process and in the Wine server, which makes the file opens, renames and
deletions for it. Then one run per such call fails that call (EIO, and
ENOSPC for writes), and one run per call of VelkoX's own process kills
VelkoX (SIGKILL) as it enters the call. After each run: the save is the old
or the new content, whole, under its name; status 0 only with the new one;
the old one only with a failure said (status 3 and a run-time error notice,
or status 1 for an early end); nothing left beside the save but what a kill
leaves (the new file under its hidden name).

Why a tracer of our own and not strace's injection: strace counts and
injects per traced process, among the calls that pass its filter, and its
path filter (-P) matches whole path strings only. The new file has a
random name, so no -P list names it, and without -P the
N-th write or open of one process is the N-th of every traced process: the
robot's requests to the server and the server's replies are writes too, and
the server's opens for the other Wine processes (DLLs, fonts, the registry)
come in an order that varies from run to run. So the tracer below
(ptrace(2) from Python) follows only the server and VelkoX, sees every call
that names a file of the folder, by its path (either form: the server uses
PREFIX/dosdevices/z:/..., descriptors read back as the canonical path) or
by its descriptor, counts those calls alone per process and call, and fails
or kills exactly the chosen one. Each run checks that it hit the call the
listing run found there.

disk-full: a tmpfs with room for the save once but not twice (mounted here,
as root, in a mount namespace of its own, and unmounted on every road): the
run must be refused with error 61's notice and status 3, the save
unchanged, nothing left beside it. Exit status 77 when not root.

Usage: store_faults.py sweep|disk-full --velkox EXE --robot EXE [--wine LOADER]
VELKOX_WINE_FAULTS=full runs the whole sweep (every error at every call, a
kill at every call of VelkoX, a clean run after each kill); without it, in
about a minute and a half, a sample (see plan_faults). KEEP_WINE_WORK=1 keeps
the prefix and the logs.
"""

import argparse
import ctypes
import errno
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The store's new file has a name beside the save that starts with this; anything else found beside the save after a run was left there.
STORE_NAME_PREFIX = ".Velko00.sav.velkox-"
SAVE_NAME = "Velko00.sav"
SKIP = 77
REG_KEY = "HKCU\\Software\\QUORINDALE\\VELKO"
FINISHED = "notice\tplain\t終了しました。"
RUN_TIME_ERROR = "notice\ticon\t実行時エラー '"
ROBOT_TIMEOUT = 40

# ---------------------------------------------------------------- ptrace --

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p,
                        ctypes.c_void_p]

PTRACE_POKEUSER = 6
PTRACE_SYSCALL = 24
PTRACE_DETACH = 17
PTRACE_GETEVENTMSG = 0x4201
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_GET_SYSCALL_INFO = 0x420E
PTRACE_CONT = 7
# SYSGOOD FORK VFORK CLONE EXEC SECCOMP
OPTIONS = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x80
EVENT_FORK, EVENT_VFORK, EVENT_CLONE, EVENT_EXEC = 1, 2, 3, 4
EVENT_SECCOMP = 7
EVENT_STOP = 128
WALL = 0x40000000
OP_ENTRY, OP_EXIT, OP_SECCOMP = 1, 2, 3
# struct user_regs_struct on x86_64.
REG_RAX, REG_ORIG_RAX = 80, 120
AT_FDCWD = -100


class SyscallInfo(ctypes.Structure):
    # struct ptrace_syscall_info; on exit `nr` holds rval.
    _fields_ = [("op", ctypes.c_uint8), ("pad", ctypes.c_uint8 * 3),
                ("arch", ctypes.c_uint32), ("ip", ctypes.c_uint64),
                ("sp", ctypes.c_uint64), ("nr", ctypes.c_uint64),
                ("args", ctypes.c_uint64 * 6), ("more", ctypes.c_uint64)]


def ptrace(request, pid, addr=0, data=0):
    result = libc.ptrace(request, pid, ctypes.c_void_p(addr),
                         ctypes.c_void_p(data))
    if result == -1:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    return result


# The calls that write, name or flush a file (x86_64 numbers), and where
# their arguments are: "f" a descriptor, "p" a path, "dp" a descriptor and
# a path relative to it.
CALLS = {
    2: ("open", "p"), 85: ("creat", "p"), 257: ("openat", "dp"),
    437: ("openat2", "dp"),
    1: ("write", "f"), 18: ("pwrite64", "f"), 20: ("writev", "f"),
    296: ("pwritev", "f"), 328: ("pwritev2", "f"), 77: ("ftruncate", "f"),
    76: ("truncate", "p"), 285: ("fallocate", "f"),
    74: ("fsync", "f"), 75: ("fdatasync", "f"), 277: ("sync_file_range", "f"),
    82: ("rename", "pp"), 264: ("renameat", "dpdp"),
    316: ("renameat2", "dpdp"), 86: ("link", "pp"), 265: ("linkat", "dpdp"),
    87: ("unlink", "p"), 263: ("unlinkat", "dp"),
    90: ("chmod", "p"), 91: ("fchmod", "f"), 268: ("fchmodat", "dp"),
    452: ("fchmodat2", "dp"),
    188: ("setxattr", "p"), 189: ("lsetxattr", "p"), 190: ("fsetxattr", "f"),
    197: ("removexattr", "p"), 198: ("lremovexattr", "p"),
    199: ("fremovexattr", "f"),
}
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "fallocate",
          "ftruncate", "truncate"}


def install_call_filter():
    """In the child about to start the robot: a seccomp filter that stops
    its processes (the robot, VelkoX, what they start) for the tracer at
    the calls above only, not at each of their hundred thousand others.
    Such a process must not outlive the tracer: without one, these calls
    fail with ENOSYS."""
    code = [(0x20, 0, 0, 4),                   # A = arch
            (0x15, 1, 0, 0xC000003E),          # x86_64 ?
            (0x06, 0, 0, 0x7FFF0000)]          # no: allow
    code.append((0x20, 0, 0, 0))               # A = nr
    numbers = sorted(CALLS)
    for i, number in enumerate(numbers):
        # To the trace return below when equal.
        code.append((0x15, len(numbers) - i, 0, number))
    code.append((0x06, 0, 0, 0x7FFF0000))      # allow
    code.append((0x06, 0, 0, 0x7FF00000))      # trace

    class Instruction(ctypes.Structure):
        _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8),
                    ("jf", ctypes.c_uint8), ("k", ctypes.c_uint32)]

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort),
                    ("filter", ctypes.POINTER(Instruction))]

    instructions = (Instruction * len(code))(*code)
    program = Program(len(code), instructions)
    if libc.prctl(38, 1, 0, 0, 0) != 0:  # PR_SET_NO_NEW_PRIVS
        os._exit(126)
    # seccomp(SECCOMP_SET_MODE_FILTER, 0, &program)
    if libc.syscall(317, 1, 0, ctypes.byref(program)) != 0:
        os._exit(126)


def kind_of(name):
    """A file's name with what changes from run to run left out."""
    if name.startswith(STORE_NAME_PREFIX):
        return STORE_NAME_PREFIX + "*"
    if name in (".", SAVE_NAME):
        return name
    return re.sub(r"[0-9A-Fa-f]{3,}", "*", name)


class Call:
    """A call that touched the folder: who made it, which, the how-many-th
    of its kind in that process, what it named."""

    def __init__(self, role, name, nth, names):
        self.role, self.name, self.nth, self.names = role, name, nth, names
        self.kinds = [kind_of(name) for name in names]
        self.result = None

    def key(self):
        return (self.role, self.name, self.nth)

    def label(self):
        return "%s %s #%d (%s)" % (self.role, self.name, self.nth,
                                   ", ".join(self.kinds))

    def outcome(self):
        if self.result is None:
            return "-"
        return str(self.result) if self.result >= 0 else \
            errno.errorcode.get(-self.result, str(self.result))


class Fault:
    """What to do to one call: fail it with `error` ("error"), or kill
    VelkoX as it enters it ("kill")."""

    def __init__(self, target, kind, error=0):
        self.target, self.kind, self.error = target, kind, error

    def label(self):
        what = "SIGKILL" if self.kind == "kill" else \
            errno.errorcode[self.error]
        return "%s at %s" % (what, self.target.label())


class Tracer:
    """Follows the Wine server (attached) and a program started under it,
    with its children; records the calls of the server and of VelkoX's
    process that touch `folders`, and applies at most one fault."""

    def __init__(self, server_pid, folders, velkox_name, fault=None):
        self.server = server_pid
        self.folders = folders
        self.velkox_name = velkox_name.lower()
        self.fault = fault
        self.tasks = {}        # tid -> tgid
        self.roles = {}        # tgid -> "server" | "velkox" | "other"
        self.counts = {}       # (role, call) -> count
        self.calls = []
        self.pending = {}      # tid -> Call at its entry
        self.inject_exit = {}  # tid -> errno to answer at its exit
        self.hit = None
        self.velkox_pids = set()
        self.velkox_ended = set()

    # -- naming --
    def _role(self, tid):
        tgid = self.tasks.get(tid)
        if tgid is None:
            tgid = self._tgid(tid)
            self.tasks[tid] = tgid
        return self.roles.get(tgid, "other")

    @staticmethod
    def _tgid(tid):
        try:
            with open("/proc/%d/status" % tid) as status:
                for line in status:
                    if line.startswith("Tgid:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return tid

    def _program_of(self, pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            return ""
        # The loader and the preloader come first; then the Windows program.
        for word in words:
            text = word.decode("utf-8", "replace")
            if not re.search(r"(^|/)wine(64)?(-preloader)?$", text):
                return text
        return ""

    def _read_string(self, pid, address):
        if address == 0:
            return None
        data = b""
        try:
            with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
                # A page at a time: the next one may not be mapped.
                while b"\0" not in data and len(data) < 4096:
                    mem.seek(address + len(data))
                    data += mem.read(4096 - (address + len(data)) % 4096)
        except (OSError, ValueError, OverflowError):
            if b"\0" not in data:
                return None
        return data.split(b"\0", 1)[0].decode("utf-8", "surrogateescape")

    @staticmethod
    def _fd_path(tid, fd):
        # A descriptor is an int: AT_FDCWD comes as 0xffffff9c, or sign
        # extended.
        fd = ctypes.c_int(fd & 0xFFFFFFFF).value
        if fd == AT_FDCWD:
            where = "/proc/%d/cwd" % tid
        else:
            where = "/proc/%d/fd/%d" % (tid, fd)
        try:
            return os.readlink(where)
        except OSError:
            return None

    def _in_folder(self, path):
        """The name in the folder that `path` means (the folder itself as
        "."), or None."""
        if path is None:
            return None
        path = path.removesuffix(" (deleted)")
        for folder in self.folders:
            if path == folder:
                return "."
            if path.startswith(folder + "/"):
                rest = path[len(folder) + 1:]
                if "/" not in rest.rstrip("/"):
                    return rest.rstrip("/") or "."
        return None

    def _names(self, tid, kind, args):
        names = []
        arg = 0
        base = AT_FDCWD
        for part in re.findall(r"dp|f|p", kind):
            if part == "f":
                names.append(self._in_folder(self._fd_path(tid, args[arg])))
                arg += 1
                continue
            if part == "dp":
                base = args[arg]
                arg += 1
            path = self._read_string(tid, args[arg])
            arg += 1
            if path is not None and not path.startswith("/"):
                where = self._fd_path(tid, base if part == "dp" else AT_FDCWD)
                path = os.path.join(where, path) if where else None
            if path is not None:
                path = os.path.normpath(path)
            names.append(self._in_folder(path))
            base = AT_FDCWD
        return [name for name in names if name is not None]

    # -- stops --
    def _entry(self, tid, info):
        call = CALLS.get(info.nr)
        if call is None:
            return
        role = self._role(tid)
        if role == "other":
            return
        names = self._names(tid, call[1], list(info.args))
        if not names:
            return
        key = (role, call[0])
        self.counts[key] = self.counts.get(key, 0) + 1
        record = Call(role, call[0], self.counts[key], names)
        self.calls.append(record)
        self.pending[tid] = record
        fault = self.fault
        if fault is None or self.hit is not None or \
                fault.target.key() != record.key():
            return
        self.hit = record
        if fault.kind == "kill":
            os.kill(self.tasks[tid], signal.SIGKILL)
        else:
            # As strace does: no call at all, then the error on the way out.
            ptrace(PTRACE_POKEUSER, tid, REG_ORIG_RAX, -1 & (2**64 - 1))
            self.inject_exit[tid] = fault.error

    def _exit(self, tid, info):
        error = self.inject_exit.pop(tid, None)
        record = self.pending.pop(tid, None)
        if error is not None:
            ptrace(PTRACE_POKEUSER, tid, REG_RAX, (-error) & (2**64 - 1))
            if record:
                record.result = -error
        elif record:
            record.result = ctypes.c_int64(info.nr).value

    def _exec(self, pid):
        program = self._program_of(pid)
        tgid = self._tgid(pid)
        self.tasks[pid] = tgid
        if pid == self.server:
            return
        if program.lower().endswith("\\" + self.velkox_name) or \
                program.lower() == self.velkox_name:
            self.roles[tgid] = "velkox"
            self.velkox_pids.add(tgid)
        else:
            self.roles[tgid] = "other"

    def _resume(self, tid, sig=0):
        # The server (no filter) stops at every call; the others at the
        # filter's calls, and at the end of those that touched the folder.
        every = self.tasks.get(tid) == self.server or tid in self.pending
        try:
            ptrace(PTRACE_SYSCALL if every else PTRACE_CONT, tid, 0, sig)
        except OSError as error:
            if error.errno != errno.ESRCH:
                raise

    def run(self, argv, env, log):
        """Runs argv under the tracer; answers its exit status (negative:
        the signal that ended it)."""
        self.roles[self.server] = "server"
        for task in os.listdir("/proc/%d/task" % self.server):
            ptrace(PTRACE_SEIZE, int(task), 0, OPTIONS)
            self.tasks[int(task)] = self.server
            ptrace(PTRACE_INTERRUPT, int(task))
        # The child waits for the tracer before it starts the program.
        ready_r, ready_w = os.pipe()
        child = os.fork()
        if child == 0:
            try:
                os.close(ready_w)
                os.read(ready_r, 1)
                out = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT)
                os.dup2(out, 1)
                os.dup2(out, 2)
                install_call_filter()
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(ready_r)
        ptrace(PTRACE_SEIZE, child, 0, OPTIONS)
        self.tasks[child] = child
        self.roles[child] = "other"
        os.write(ready_w, b"x")
        os.close(ready_w)
        try:
            return self._loop(child)
        finally:
            self._detach_all()

    def _loop(self, child):
        info = SyscallInfo()
        status_of_child = None
        while True:
            if status_of_child is not None and \
                    self.velkox_pids <= self.velkox_ended:
                return status_of_child
            try:
                tid, status = os.waitpid(-1, WALL)
            except ChildProcessError:
                return status_of_child
            if os.WIFEXITED(status) or os.WIFSIGNALED(status):
                if tid == self.server:
                    raise RuntimeError("the Wine server ended during the run")
                tgid = self.tasks.pop(tid, tid)
                if tid == tgid and tgid in self.velkox_pids:
                    self.velkox_ended.add(tgid)
                if tid == child:
                    status_of_child = os.WEXITSTATUS(status) \
                        if os.WIFEXITED(status) else -os.WTERMSIG(status)
                continue
            if not os.WIFSTOPPED(status):
                continue
            sig = os.WSTOPSIG(status)
            event = status >> 16
            if sig == (signal.SIGTRAP | 0x80):
                size = ctypes.sizeof(info)
                try:
                    ptrace(PTRACE_GET_SYSCALL_INFO, tid, size,
                           ctypes.addressof(info))
                except OSError:
                    self._resume(tid)
                    continue
                if info.op == OP_ENTRY:
                    self._entry(tid, info)
                elif info.op == OP_EXIT:
                    self._exit(tid, info)
                self._resume(tid)
            elif event == EVENT_SECCOMP:
                try:
                    ptrace(PTRACE_GET_SYSCALL_INFO, tid, ctypes.sizeof(info),
                           ctypes.addressof(info))
                    if info.op == OP_SECCOMP:
                        self._entry(tid, info)
                except OSError:
                    pass
                self._resume(tid)
            elif event in (EVENT_FORK, EVENT_VFORK, EVENT_CLONE):
                message = ctypes.c_ulong()
                try:
                    ptrace(PTRACE_GETEVENTMSG, tid, 0,
                           ctypes.addressof(message))
                    new = message.value
                    if event == EVENT_CLONE and self._tgid(new) == \
                            self.tasks.get(tid, tid):
                        self.tasks[new] = self.tasks.get(tid, tid)
                    else:
                        self.tasks[new] = new
                        self.roles[new] = "other"
                except OSError:
                    pass
                self._resume(tid)
            elif event == EVENT_EXEC:
                self._exec(tid)
                self._resume(tid)
            elif event == EVENT_STOP:
                self._resume(tid)
            else:
                # A signal on its way to the tracee: let it through.
                self._resume(tid, sig)

    def _detach_all(self):
        """Lets the server go on untraced. A Wine process that the run
        started and that outlives it (the desktop's explorer.exe, started
        by VelkoX) carries the filter: it is ended, and the next run starts
        its own."""
        for tgid in set(self.tasks.values()) - {self.server}:
            try:
                os.kill(tgid, signal.SIGKILL)
            except OSError:
                pass
        for tid in [tid for tid, tgid in self.tasks.items()
                    if tgid == self.server]:
            try:
                ptrace(PTRACE_INTERRUPT, tid)
            except OSError:
                self.tasks.pop(tid, None)
        # Each reports one more stop (a running call's end, an event, a
        # signal), at which it is let go.
        while True:
            for tid in list(self.tasks):
                # A thread that called execve takes its leader's id: its own
                # id just goes.
                if not os.path.exists("/proc/%d" % tid):
                    self.tasks.pop(tid)
            if not self.tasks:
                break
            tid, status = os.waitpid(-1, WALL)
            if os.WIFEXITED(status) or os.WIFSIGNALED(status):
                if tid == self.server:
                    raise RuntimeError("the Wine server ended")
                self.tasks.pop(tid, None)
                continue
            if not os.WIFSTOPPED(status):
                continue
            sig = os.WSTOPSIG(status)
            event = status >> 16
            if self.tasks.get(tid, tid) != self.server:
                self._resume(tid)  # on its way to its end
                continue
            passed = 0
            if sig == (signal.SIGTRAP | 0x80):
                info = SyscallInfo()
                ptrace(PTRACE_GET_SYSCALL_INFO, tid, ctypes.sizeof(info),
                       ctypes.addressof(info))
                if info.op == OP_EXIT:
                    self._exit(tid, info)
                elif tid in self.inject_exit:
                    raise RuntimeError("detached with a fault still owed")
            elif not event:
                passed = sig
            try:
                ptrace(PTRACE_DETACH, tid, 0, passed)
            except OSError:
                pass
            self.tasks.pop(tid, None)


def ends_with_us():
    """In a child: ends it when this script ends, however it ends (a
    display or a server left behind would keep a tmpfs mounted too)."""
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG


class Wine:
    """A virtual display and a fresh Japanese prefix whose server we start
    (its process id is ours to trace), stopped by pid and `wineserver -k`."""

    def __init__(self, loader):
        self.loader = loader
        self.server_program = os.path.join(os.path.dirname(loader),
                                           "wineserver")
        if not os.access(self.server_program, os.X_OK):
            self.server_program = shutil.which("wineserver")
        self.work = tempfile.mkdtemp(prefix="velkox-wine-faults.")
        self.prefix = os.path.join(self.work, "prefix")
        self.log = os.path.join(self.work, "wine.log")
        self.xvfb = None
        self.server = None
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH="win64",
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")

    def _quiet(self, argv, **options):
        with open(self.log, "ab") as log:
            return subprocess.run(argv, env=self.env, stdout=log, stderr=log,
                                  stdin=subprocess.DEVNULL, **options)

    def start(self):
        for n in range(90, 190):
            if os.path.exists("/tmp/.X%d-lock" % n) or \
                    os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            with open(os.path.join(self.work, "xvfb.log"), "ab") as log:
                self.xvfb = subprocess.Popen(
                    ["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"], stdout=log, stderr=log,
                    preexec_fn=ends_with_us)
            for _ in range(50):
                if self.xvfb.poll() is not None:
                    break
                if subprocess.run(["xdpyinfo", "-display", ":%d" % n],
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    self.env["DISPLAY"] = ":%d" % n
                    break
                time.sleep(0.1)
            if "DISPLAY" in self.env and self.xvfb.poll() is None:
                break
            self._stop_xvfb()
        else:
            raise RuntimeError("no X display could be started")
        os.makedirs(self.prefix)
        log = open(self.log, "ab")
        # In the foreground, so that its process id is the one we trace.
        self.server = subprocess.Popen([self.server_program, "-f", "-p"],
                                       env=self.env, stdout=log, stderr=log,
                                       stdin=subprocess.DEVNULL,
                                       preexec_fn=ends_with_us)
        log.close()
        # Its socket, before a program would start a server of its own.
        prefix = os.stat(self.prefix)
        socket = "server-%x-%x/socket" % (prefix.st_dev, prefix.st_ino)
        for _ in range(100):
            if glob.glob("/tmp/*wine*/" + socket):
                break
            time.sleep(0.1)
        self._quiet([self.loader, "wineboot", "-i"], check=True, timeout=300)

    def reg_add(self, name, value):
        self._quiet([self.loader, "reg", "add", REG_KEY, "/v", name, "/t",
                     "REG_SZ", "/d", value, "/f"], check=True, timeout=60)

    def _stop_xvfb(self):
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
            self.xvfb = None
        self.env.pop("DISPLAY", None)

    def stop(self):
        if self.server is not None:
            try:
                subprocess.run([self.server_program, "-k"], env=self.env,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
                self.server.wait(30)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None
        # A program of the prefix that lost its server may linger: each is
        # ours, known by the prefix in its environment.
        for pid in self._programs_of_prefix():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self._stop_xvfb()
        if os.environ.get("KEEP_WINE_WORK"):
            print("kept", self.work, file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def _programs_of_prefix(self):
        mark = ("\0WINEPREFIX=%s\0" % self.prefix).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if mark in b"\0" + f.read():
                        found.append(int(entry))
            except OSError:
                pass
        return found


def windows_path(unix):
    return "Z:" + unix.replace("/", "\\")


# ----------------------------------------------------------------- saves --

def original_save(size=300):
    return bytes((i * 37 + 11) % 251 for i in range(size))


def patched(data):
    # What a patch gives: bytes 0x48..0xDF set to 0xFF.
    return data[:0x48] + b"\xff" * (0xE0 - 0x48) + data[0xE0:]


class Harness:
    def __init__(self, wine, velkox, robot):
        self.wine = wine
        self.bin = os.path.join(wine.work, "bin")
        os.makedirs(self.bin)
        self.velkox = os.path.join(self.bin, "VelkoX.exe")
        self.robot = os.path.join(self.bin, "robot.exe")
        shutil.copy(velkox, self.velkox)
        shutil.copy(robot, self.robot)
        self.cwd = os.path.join(wine.work, "cwd")
        os.makedirs(self.cwd)
        self.runs = 0

    def use_folder(self, folder):
        self.wine.reg_add("SaveDir", windows_path(folder))

    def folder_forms(self, folder):
        # As descriptors read back, and as the server names files.
        return [os.path.realpath(folder),
                os.path.join(self.wine.prefix, "dosdevices", "z:") +
                os.path.realpath(folder)]

    def run(self, folder, fault=None, traced=True):
        """One run of the robot; answers (status, log lines, tracer)."""
        self.runs += 1
        log = os.path.join(self.wine.work, "robot-%d.log" % self.runs)
        argv = [self.wine.loader, self.robot, "--log", windows_path(log),
                "--exe", windows_path(self.velkox), "--cwd",
                windows_path(self.cwd), "--timeout", str(ROBOT_TIMEOUT)]
        tracer = None
        if traced:
            tracer = Tracer(self.wine.server.pid, self.folder_forms(folder),
                            "VelkoX.exe", fault)
            status = tracer.run(argv, self.wine.env, self.wine.log)
        else:
            status = self.wine._quiet(argv, timeout=ROBOT_TIMEOUT + 60
                                      ).returncode
        try:
            with open(log, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError:
            lines = []
        return status, lines, tracer


def fresh_save(folder, data):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, SAVE_NAME), "wb") as f:
        f.write(data)


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def judge(folder, old, new, status, lines, killed):
    """The outcome rules after one run. Answers (what the save holds,
    problems, notes)."""
    problems, notes = [], []
    save = os.path.join(folder, SAVE_NAME)
    content = None
    if os.path.isfile(save) and not os.path.islink(save):
        content = read_or_none(save)
    beside = {name: read_or_none(os.path.join(folder, name))
              for name in sorted(os.listdir(folder)) if name != SAVE_NAME}
    said_failure = status == 1 or (status == 3 and any(
        line.startswith(RUN_TIME_ERROR) for line in lines))
    said_success = status == 0 and lines[:1] == [FINISHED]
    left = set(beside)
    if content is None:
        outcome = "missing"
        problems.append("no save under its name")
    elif content == old:
        outcome = "old"
        if not killed and not said_failure:
            problems.append("the old save, yet status %s and %s" % (
                status, lines[:1] or "no notice"))
    elif content == new:
        outcome = "new"
        if not killed and not said_success:
            problems.append("the new save, yet status %s and %s" % (
                status, lines[:1] or "no notice"))
    else:
        outcome = "damaged"
        problems.append("the save is neither the old content nor the new "
                        "(%d bytes)" % len(content))
    for name in sorted(left):
        data = beside[name]
        if killed and name.startswith(STORE_NAME_PREFIX):
            notes.append("the kill left %s (%s)" % (
                kind_of(name), "the old content" if data == old else
                "the new content" if data == new else
                "%s bytes" % (len(data) if data is not None else "?")))
        else:
            problems.append("left beside the save: %s" % name)
    return outcome, problems, notes


# ----------------------------------------------------------------- sweep --

def listing_problems(calls, folder_content_ok):
    """What the undisturbed run must show of the store itself, or the sweep
    proves nothing."""
    problems = []
    if not folder_content_ok:
        problems.append("the undisturbed run did not store the new save")
    def named(call, prefix):
        return any(name.startswith(prefix) for name in call.names)
    new_files = [c for c in calls if c.role == "server" and
                 c.name.startswith("open") and named(c, STORE_NAME_PREFIX)]
    if not new_files:
        others = sorted({name for c in calls for name in c.names
                         if name not in (".", SAVE_NAME)})
        problems.append("no new file named %s* (files the store used: %s)" % (
            STORE_NAME_PREFIX, ", ".join(others) or "none"))
    if not any(c.role == "velkox" and c.name in WRITES and
               named(c, STORE_NAME_PREFIX) for c in calls):
        problems.append("VelkoX wrote no %s* file" % STORE_NAME_PREFIX)
    if not any(c.role == "velkox" and c.name in ("fsync", "fdatasync") and
               named(c, STORE_NAME_PREFIX) for c in calls):
        problems.append("the new file was not flushed")
    renames = [c for c in calls if c.name.startswith("rename")]
    if [(c.names[0].startswith(STORE_NAME_PREFIX), c.names[1:])
            for c in renames] != [(True, [SAVE_NAME])]:
        problems.append("the new file was not put in place by one rename "
                        "over the save (renames: %s)" % ", ".join(
                            " -> ".join(c.names) for c in renames))
    if not any(c.role == "velkox" and c.name in ("fsync", "fdatasync") and
               "." in c.names for c in calls):
        problems.append("the folder was not flushed after the replace")
    return problems


def plan_faults(calls, full):
    """The full sweep: EIO at every call, ENOSPC too at writes, and a kill
    at every call of VelkoX's. In CI, to stay near a minute: one error at
    each call that writes, flushes, renames, deletes or sets a mode or an
    attribute, and at the server's first open of the store's own files (the
    other opens look the save and the folder up); kills at VelkoX's first
    write, and at its first call after the server's rename (the folder's
    flush)."""
    faults = []
    created = False
    for call in calls:
        if not full and call.name.startswith("open"):
            if created or call.role != "server" or not any(
                    kind.startswith(STORE_NAME_PREFIX) for kind in call.kinds):
                continue
            created = True
        if call.name in WRITES:
            errors = [errno.ENOSPC, errno.EIO] if full else [errno.ENOSPC]
        else:
            errors = [errno.EIO]
        faults += [Fault(call, "error", error) for error in errors]
    if full:
        kills = [call for call in calls if call.role == "velkox"]
    else:
        kills = []
        wrote = renamed = False
        for call in calls:
            if call.role == "server" and call.name.startswith("rename"):
                renamed = True
            elif call.role == "velkox" and (
                    renamed or (call.name in WRITES and not wrote)):
                kills.append(call)
                wrote = wrote or call.name in WRITES
                renamed = False
    faults += [Fault(call, "kill") for call in kills]
    return faults


def sweep(harness, full):
    folder = os.path.join(harness.wine.work, "save")
    old = original_save()
    new = patched(old)
    fresh_save(folder, old)
    harness.use_folder(folder)
    started = time.monotonic()

    status, lines, tracer = harness.run(folder)
    outcome, problems, _ = judge(folder, old, new, status, lines, False)
    calls = tracer.calls
    by_role = {}
    for call in calls:
        by_role[call.role] = by_role.get(call.role, 0) + 1
    print("calls touching the folder in an undisturbed run: %s" % ", ".join(
        "%s %d" % item for item in sorted(by_role.items())))
    for call in calls:
        print("  %-60s -> %s" % (call.label(), call.outcome()))
    problems = ["undisturbed run: " + p for p in problems +
                listing_problems(calls, outcome == "new")]

    faults = plan_faults(calls, full)
    tally = {}
    notes_seen = []
    for fault in faults:
        fresh_save(folder, old)
        status, lines, tracer = harness.run(folder, fault)
        where = fault.label()
        if tracer.hit is None:
            problems.append("%s: never reached (the run made fewer such "
                            "calls)" % where)
            continue
        if tracer.hit.kinds != fault.target.kinds:
            problems.append("%s: hit a call on %s instead" % (
                where, ", ".join(tracer.hit.kinds)))
            continue
        killed = fault.kind == "kill"
        outcome, found, notes = judge(folder, old, new, status, lines, killed)
        end = "killed" if killed else "exit %s" % status
        tally[(outcome, end)] = tally.get((outcome, end), 0) + 1
        print("  %-70s save %s, %s%s" % (
            where, outcome, end, "; " + lines[0] if lines and not killed
            and status != 0 else ""))
        for problem in found:
            problems.append("%s (%s): %s" % (where, end, problem))
        for note in notes:
            notes_seen.append("%s (%s): %s" % (where, end, note))
        if killed and full and not found:
            # What a kill left must not stop or spoil the next run.
            left = os.listdir(folder)
            status, lines, _ = harness.run(folder, traced=False)
            content = read_or_none(os.path.join(folder, SAVE_NAME))
            if status != 0 or content != new:
                problems.append("%s: the clean run after it ended with %s "
                                "(%s)" % (where, status, lines[:1]))
            added = sorted(set(os.listdir(folder)) - set(left))
            if added:
                problems.append("%s: the clean run after it left %s" % (
                    where, ", ".join(added)))

    print("%d runs (%d faults) in %.0f s" % (harness.runs, len(faults),
                                             time.monotonic() - started))
    for (outcome, end), count in sorted(tally.items()):
        print("  save %-7s %-8s x%d" % (outcome, end, count))
    for note in notes_seen:
        print("  noted: " + note)
    for problem in problems:
        print("PROBLEM: " + problem)
    print("store faults: %d runs, %d problems" % (harness.runs,
                                                  len(problems)))
    return 1 if problems else 0


# ------------------------------------------------------------- disk full --

class Mounted:
    """A tmpfs of `size` bytes at `path`, unmounted on leaving."""

    def __init__(self, path, size):
        self.path = path
        os.makedirs(path)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" %
                        size, "velkox-full", path], check=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if subprocess.run(["umount", self.path]).returncode != 0:
            subprocess.run(["umount", "-l", self.path])


def disk_full(harness):
    """A save of 40 KiB on a file system of 64 KiB: a second copy of it
    does not fit."""
    size = 40 * 1024
    old = bytes((i * 37 + 11) % 251 for i in range(size))
    problems = []
    with Mounted(os.path.join(harness.wine.work, "small"), 64 * 1024) as fs:
        folder = os.path.join(fs.path, "save")
        fresh_save(folder, old)
        harness.use_folder(folder)
        stat = os.statvfs(fs.path)
        room = stat.f_bavail * stat.f_frsize
        if room >= size:
            raise RuntimeError("the small file system has room for %d bytes"
                               % room)
        status, lines, _ = harness.run(folder, traced=False)
        print("full disk: status %s, %s" % (status, lines[:1]))
        outcome, problems, _ = judge(folder, old, patched(old), status, lines,
                                     False)
        if outcome != "old":
            problems.append("the save was not left as it was: %s" % outcome)
        if status != 3 or not lines or \
                not lines[0].startswith(RUN_TIME_ERROR + "61':"):
            problems.append("not error 61's notice with status 3")
        stat = os.statvfs(fs.path)
        if stat.f_bavail * stat.f_frsize != room:
            problems.append("%d bytes free after the run, %d before" % (
                stat.f_bavail * stat.f_frsize, room))
    for problem in problems:
        print("PROBLEM: full disk: " + problem)
    print("full disk: %s" % ("problems" if problems else "refused cleanly"))
    return 1 if problems else 0


# ------------------------------------------------------------------ main --

class Stopped(Exception):
    pass


def on_signal(number, _frame):
    raise Stopped("signal %d" % number)


def find_loader(given):
    for candidate in (given, "/usr/lib/wine/wine64", shutil.which("wine64"),
                      shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("no Wine loader")


def ensure_japanese_locale():
    found = subprocess.run(["locale", "-a"], capture_output=True,
                           text=True).stdout
    if re.search(r"^ja_JP\.utf-?8$", found, re.I | re.M):
        return
    raise RuntimeError("the ja_JP.UTF-8 locale is missing "
                       "(run scripts/test-windows as root)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["sweep", "disk-full"])
    parser.add_argument("--velkox", required=True)
    parser.add_argument("--robot", required=True)
    parser.add_argument("--wine", default="")
    options = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    if options.mode == "disk-full":
        if os.geteuid() != 0:
            print("not root: no file system can be mounted; skipped")
            return SKIP
        if not os.environ.get("VELKOX_IN_OWN_MOUNTS"):
            # A mount namespace of our own: whatever ends this process, the
            # tmpfs goes with its last process.
            os.environ["VELKOX_IN_OWN_MOUNTS"] = "1"
            argv = ["unshare", "--mount", "--propagation", "private",
                    sys.executable] + sys.argv
            os.execvp(argv[0], argv)
    ensure_japanese_locale()
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)
    wine = Wine(find_loader(options.wine))
    try:
        wine.start()
        harness = Harness(wine, options.velkox, options.robot)
        if options.mode == "sweep":
            return sweep(harness,
                         os.environ.get("VELKOX_WINE_FAULTS") == "full")
        return disk_full(harness)
    except Stopped as stop:
        print("stopped by", stop, file=sys.stderr)
        return 1
    finally:
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        wine.stop()


if __name__ == "__main__":
    sys.exit(main())
