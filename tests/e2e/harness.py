"""What the end-to-end cases know about the program, and how they run it.

The patch site's layout, the program's messages, generated targets
(pseudo-random bytes around a patch site, never a real game file), and the
ways to run the built program: with input redirected through pipes, started
and left waiting, or on a pseudo-terminal whose screen is emulated with pyte.

Plain Python with no tie to pytest: conftest.py builds its fixtures on it, and
scripts/bench uses the same targets and terminal.
"""

import copy
import fcntl
import os
import random
import select
import signal
import shutil
import struct
import subprocess
import tempfile
import termios
import time

import pyte

MARKER_OFFSET = 0x96C94
ID_OFFSET = 0x96CA4
SLOT_OFFSET = 0x96CB1
SITE_END = SLOT_OFFSET + 4
TARGET_SIZE = 634880  # 620 KiB, the size of a typical runtime
MARKER = bytes([0x53, 0x90, 0x90, 0x90])

BANNER = [
    "RM2k Vornalith Control Variable ID Changer",
    "Made by the vorn_varid_changer project",
    "",
]
NO_FILE = "No rpg_rt file! Please drag rpg_rt file onto vorn_varid_changer.exe!"
NOT_FOUND = "File not found! Please drag rpg_rt file onto vorn_varid_changer.exe!"
INVALID_FILE = "Invalid rpg_rt file!"
CANNOT_WRITE = ("Cannot write rpg_rt file! Please close the game and make sure "
                "the file is not read-only!")
DAMAGED = ("Cannot write rpg_rt file! The file may be damaged, please restore it "
           "from a copy!")
INVALID_ID = "Invalid ID! Please enter a number from 1 to 1073741824!"
PROMPT = "Please enter new ID: "

PAUSE_S = 2.0
TONE_S = 0.25
# A pause cut short by a key ends well before a full one would.
CUT_SHORT_S = 1.0
# Generous bounds for anything that should be quick, on a loaded machine.
QUICK_S = 10.0
# How long a whole run may take: the quick part, the tone and the pause.
RUN_TIMEOUT_S = QUICK_S + PAUSE_S

NOBODY = 65534


def current_id_text(variable_id):
    return f"Current control variable ID is {variable_id}. "


def expected_output(*lines):
    """Console text: the banner, then `lines` each with CR LF."""
    text = "".join(line + "\r\n" for line in BANNER + list(lines))
    return text.encode("latin-1")


# ---------------------------------------------------------------- targets --

def generated_target(variable_id=5, size=TARGET_SIZE, marker=MARKER, seed=1):
    """Pseudo-random bytes with the marker and the ID at their offsets."""
    data = bytearray(random.Random(seed).randbytes(size))
    for i, byte in enumerate(marker):
        if MARKER_OFFSET + i < size:
            data[MARKER_OFFSET + i] = byte
    encoded = struct.pack("<I", variable_id)
    for i, byte in enumerate(encoded):
        if ID_OFFSET + i < size:
            data[ID_OFFSET + i] = byte
    return bytes(data)


def place_on_overlay(workspace, folders, made_in, data):
    """Writes the target `data` as RPG_RT.exe in the overlay `folders` (as
    the overlay fixture gives them) through the folder `made_in`; "copied_up"
    writes it to the lower layer and copies it up, unchanged, by a write
    through the merged path, after which its merged and upper inodes differ."""
    def path(kind):
        return workspace.full(os.path.join(folders[kind], "RPG_RT.exe"))
    with open(path("lower" if made_in == "copied_up" else made_in), "wb") as f:
        f.write(data)  # in the upper layer where made through the merged path
    if made_in == "copied_up":
        with open(path("merged"), "r+b") as f:
            f.write(data[:1])
        assert os.stat(path("merged")).st_ino != os.stat(path("upper")).st_ino, "copied up"


def patched(data, variable_id):
    """What the target must hold after a successful change to `variable_id`."""
    result = bytearray(data)
    result[ID_OFFSET:ID_OFFSET + 4] = struct.pack("<I", variable_id)
    result[SLOT_OFFSET:SLOT_OFFSET + 4] = struct.pack("<I", ((variable_id - 1) * 4) % 2**32)
    return bytes(result)


class Target:
    """A target file in a workspace: the name the program is given, the bytes
    it was made with, and what it holds now."""

    def __init__(self, workspace, name, data):
        self.workspace = workspace
        self.name = name
        self.data = data

    @property
    def path(self):
        return self.workspace.full(self.name)

    def read(self):
        return self.workspace.read(self.name)


class Workspace:
    """A temporary folder that the cases run in; targets are named relative
    to it, so the same names work for a native and a Windows program. It is
    made in the system's temporary folder, which every user can enter, so that
    a case can run the program as another user."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vorn_e2e_")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def target(self, variable_id=5, name="RPG_RT.exe", **generated):
        """A generated target (by default the usual RPG_RT.exe holding 5);
        `generated` goes to generated_target()."""
        data = generated_target(variable_id, **generated)
        return Target(self, self.write(name, data), data)

    def write(self, name, data):
        with open(self.full(name), "wb") as f:
            f.write(data)
        return name

    def write_sparse(self, name, size, pieces):
        """A file of `size` bytes that is a hole but for `pieces`, a mapping of
        offset to bytes; no disk space is spent on the hole."""
        with open(self.full(name), "wb") as f:
            f.truncate(size)
            for offset, data in pieces.items():
                f.seek(offset)
                f.write(data)
        return name

    def read(self, name):
        with open(self.full(name), "rb") as f:
            return f.read()

    def full(self, name):
        return os.path.join(self.path, name)


# ---------------------------------------------------------------- program --

class Program:
    """How the program under test is started: its path, and the launcher that
    runs it (empty when it runs directly, wine for the Windows build)."""

    def __init__(self, path, launcher=(), helper=None, platform="posix"):
        self.path = os.path.abspath(path)
        self.launcher = list(launcher)
        self.helper = helper and os.path.abspath(helper)
        self.platform = platform

    def command(self, *arguments, prefix=(), executable=None):
        """The command line for a run: `prefix` (strace, setpriv, ...), the
        launcher, the program (or a copy of it, `executable`), `arguments`."""
        return list(prefix) + self.launcher + [executable or self.path] + list(arguments)

    def helper_command(self, *arguments):
        return self.launcher + [self.helper] + list(arguments)

    def pipe_feed_command(self, data_name, *targets):
        """The Windows build's pipe_feed, which lies beside hold_file: runs
        the program for each target in turn, all reading one Windows pipe
        that holds the bytes of the file `data_name`."""
        assert self.helper, "this case needs --helper (the Windows build's hold_file.exe)"
        pipe_feed = os.path.join(os.path.dirname(self.helper), "pipe_feed.exe")
        return self.launcher + [pipe_feed, data_name, self.path] + list(targets)


def unprivileged_run(program, workspace):
    """Root writes to any file, so a refusal to write is only real for an
    ordinary user: as root, returns the prefix and a copy of the program
    (in the workspace, where nobody can run it) that run it as nobody. As an
    ordinary user, nothing changes. Returns (prefix, executable)."""
    if os.geteuid() != 0:
        return [], None
    os.chmod(workspace.path, 0o755)
    executable = workspace.full(os.path.basename(program.path))
    shutil.copy(program.path, executable)
    os.chmod(executable, 0o755)
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"], executable


def strace_prefix(path, trace, *injections, log="/dev/null"):
    """Runs the program under strace, with the faults `injections` (strace's
    inject= expressions) put into the system calls `trace` on the file `path`
    alone, and those calls written to `log`. Only the program's own process
    is traced, not the processes it starts: a Windows program under Wine does
    its file I/O in its own process, but it may start Wine's desktop process
    (explorer.exe), which outlives it, and strace would wait for that to
    end."""
    prefix = ["strace", "-o", log, "-qq", "-P", path, "-e", f"trace={trace}"]
    for injection in injections:
        prefix += ["-e", f"inject={injection}"]
    return prefix


def without_leak_check():
    """The environment a sanitized build needs under ptrace, where its leak
    check cannot run: variables to add to the case's environment."""
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


# ------------------------------------------------------- redirected input --

class Outcome:
    def __init__(self, stdout, stderr, status, seconds):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.seconds = seconds


def wait_until(condition, what, timeout=QUICK_S, between=lambda: time.sleep(0.005)):
    """Waits until condition() gives a true value, and returns it; calls
    between() after each look (a terminal's pump, or a short sleep). Fails
    after `timeout` seconds with `what` (a text, or a function that gives
    one, for a state that changes meanwhile)."""
    deadline = time.monotonic() + timeout
    while not (found := condition()):
        assert time.monotonic() < deadline, \
            f"{what() if callable(what) else what} (waited {timeout} s)"
        between()
    return found


# System call numbers as /proc/PID/syscall shows them: x86-64's, and i386's
# for a 32-bit process (Wine's, running the Windows program, whose Sleep is
# a select on no descriptors).
SYSCALLS = {
    64: {"poll": {7, 271}, "sleep": {35, 230},  # poll, ppoll; nanosleep, clock_nanosleep
         "read": {0}, "select": {23, 270}, "fcntl": {72}},  # select, pselect6
    32: {"sleep": {162, 267, 308, 413}},  # nanosleep, clock_nanosleep, pselect6 and its 64-bit time
}


def in_syscall(pid, kind):
    """Whether the process `pid` waits in a system call of `kind` (a key of
    SYSCALLS) now; fails once it has ended."""
    try:
        with open(f"/proc/{pid}/exe", "rb") as exe:
            bits = 32 if exe.read(5)[4:] == b"\x01" else 64  # the ELF header's class
        with open(f"/proc/{pid}/syscall") as status:
            number = status.read().split()[0]
    except OSError:
        raise AssertionError(f"process {pid} has ended") from None
    return number.isdigit() and int(number) in SYSCALLS[bits].get(kind, ())


def wait_in_syscall(pid, *kinds, timeout=QUICK_S, between=lambda: time.sleep(0.005)):
    """Waits until the process `pid` waits in a system call of one of `kinds`."""
    wait_until(lambda: any(in_syscall(pid, kind) for kind in kinds),
               f"process {pid} did not wait in {' or '.join(kinds)}", timeout, between)


def wait_for_traced_call(log, call, held=False):
    """Waits until strace's `log` shows the call `call`; with `held`, the call
    returned and held there by a delay_exit injection. (strace writes the
    start of the line before a delay_enter delay, the whole line before a
    delay_exit one.)"""
    def traced():
        with open(log) as lines:
            return any(line.startswith(call + "(") and (not held or line.rstrip().endswith("(DELAYED)"))
                       for line in lines)
    wait_until(traced, f"strace did not show {call}{' held on its return' if held else ''}")


def with_default_signals(preexec_fn=None):
    """A preexec_fn that starts the child with SIGINT, SIGHUP and SIGQUIT at
    their defaults (a suite run under nohup, or from a background job, would
    have them ignored), then runs `preexec_fn`."""
    def in_child():
        for number in (signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            signal.signal(number, signal.SIG_DFL)
        if preexec_fn:
            preexec_fn()
    return in_child


class Running:
    """A program started and not waited for yet: a case can read what it has
    printed, look at the process and write to it while it waits, then
    finish() it. Keyword arguments go to subprocess.Popen (pass_fds,
    preexec_fn, ...); the standard streams are pipes unless given."""

    def __init__(self, command, cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, preexec_fn=None, **popen):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=stdout, stderr=stderr,
                                     preexec_fn=with_default_signals(preexec_fn), **popen)
        self.stdout = b""  # what read_until() has read so far

    @property
    def pid(self):
        return self.proc.pid

    def read_until(self, text, timeout=QUICK_S):
        """Reads the standard output until `text` has been printed; fails if
        the program ends or time runs out first."""
        wanted = text.encode("latin-1") if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while wanted not in self.stdout:
            assert time.monotonic() < deadline, \
                f"{wanted!r} was not shown within {timeout} s; the program printed {self.stdout!r}"
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                data = os.read(self.proc.stdout.fileno(), 65536)
                assert data or wanted in self.stdout, \
                    f"the program ended before showing {wanted!r}; it printed {self.stdout!r}"
                self.stdout += data

    def peak_memory_kib(self):
        """The process's peak resident memory so far (Linux /proc)."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

    def finish(self, input=None, timeout=RUN_TIMEOUT_S):
        """Gives the rest of the input (closing standard input), waits for the
        end and returns the Outcome, with everything printed since the
        start."""
        try:
            stdout, stderr = self.proc.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"the program did not end within {timeout} s") from None
        return Outcome(self.stdout + (stdout or b""), stderr or b"", self.proc.returncode,
                       time.monotonic() - self.started)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()


def run(command, cwd, input=b"", timeout=RUN_TIMEOUT_S, **popen):
    """Runs `command` to its end with `input` on standard input; returns the
    Outcome, its time counted from the start to the end."""
    return Running(command, cwd, **popen).finish(input, timeout)


# ---------------------------------------------------------- pseudo-terminal --

class Screen(pyte.Screen):
    """pyte's screen with the cursor saved (DECSC, ESC 7) as xterm, VTE, tmux,
    screen and the Linux console save it: in one place, which a restore
    (DECRC, ESC 8) leaves saved for the next; pyte keeps a stack instead, and
    each restore pops it."""

    def save_cursor(self):
        self.savepoints.clear()
        super().save_cursor()

    def restore_cursor(self):
        saved = self.savepoints[-1:]
        super().restore_cursor()
        self.savepoints.extend(point._replace(cursor=copy.copy(point.cursor)) for point in saved)


class Terminal:
    """The program on a pseudo-terminal of its own, as a user's console: what
    it shows is kept on an emulated screen, and keys are typed to it. The
    program leads a session of its own with the terminal as its controlling
    terminal. `preexec_fn` runs in the child after that; `columns` and `rows`
    give the terminal another size; other keyword arguments go to
    subprocess.Popen (standard error is a pipe unless given)."""

    COLUMNS, ROWS = 100, 30

    def __init__(self, command, cwd, env=None, preexec_fn=None, columns=None, rows=None, **popen):
        if columns:
            self.COLUMNS = columns
        if rows:
            self.ROWS = rows
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", self.ROWS, self.COLUMNS, 0, 0))
        self.settings_before = termios.tcgetattr(self.slave)
        self.screen = Screen(self.COLUMNS, self.ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""

        def in_child():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            with_default_signals(preexec_fn)()

        popen.setdefault("stderr", subprocess.PIPE)
        self.proc = subprocess.Popen(
            command, cwd=cwd, env=env, stdin=self.slave, stdout=self.slave,
            start_new_session=True, preexec_fn=in_child, **popen)
        self.exited_at = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.master = self.slave = -1
        if self.proc.stderr:
            self.proc.stderr.close()

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            self.raw += data
            self.stream.feed(data)

    def look(self):
        """Takes in what the program shows within 10 ms: the step between the
        looks of a wait_until() on the screen."""
        self.pump(0.01)

    def lines(self):
        display = [line.rstrip() for line in self.screen.display]
        while display and not display[-1]:
            display.pop()
        return display

    def text(self):
        return "\n".join(self.lines())

    def wait_for(self, text, timeout=QUICK_S):
        text = text.rstrip()  # the screen's lines are compared without trailing blanks
        deadline = time.monotonic() + timeout
        while text not in self.text():
            assert time.monotonic() < deadline, \
                f"{text!r} did not appear on the screen; it shows:\n{self.text()}"
            ended = self.proc.poll() is not None
            self.pump(0.02)
            assert not ended or text in self.text(), \
                f"the program ended before showing {text!r}; the screen shows:\n{self.text()}"

    def wait_for_line(self, line, row=None, timeout=QUICK_S):
        """Waits until `line` is a whole line of the screen (which keeps no
        trailing blanks): on `row`, or on any row when it is None."""
        line = line.rstrip()
        wait_until(lambda: line in self.lines() if row is None else self.lines()[row:row + 1] == [line],
                   lambda: f"no line {line!r} on row {row}; the screen shows:\n{self.text()}",
                   timeout, self.look)

    def wait_for_entry(self, timeout=QUICK_S):
        """Waits for the prompt and for the program to take the terminal out
        of its settings to read the entry key by key. A Windows program under
        Wine has the terminal switched only when it first asks for a key,
        after the prompt is shown; keys typed before that would be echoed by
        the terminal itself, as no Windows console would."""
        self.wait_for(PROMPT, timeout)

        def switched():
            assert self.proc.poll() is None, "the program ended at the prompt"
            return self.settings() != self.settings_before
        wait_until(switched, "the terminal was not switched for the entry", timeout, self.look)

    def type(self, keys):
        os.write(self.master, keys)

    def wait_exit(self, timeout=RUN_TIMEOUT_S):
        wait_until(lambda: self.proc.poll() is not None, "the program did not end", timeout,
                   lambda: self.pump(0.005))
        self.exited_at = time.monotonic()
        self.pump(0.05)
        return self.proc.returncode

    def settings(self):
        return termios.tcgetattr(self.slave)

    def stderr(self):
        return self.proc.stderr.read()


# -------------------------------------------------------------- expectations --
# Plain asserts; under pytest, conftest.py has them rewritten for full diffs.

def assert_clean_exit(outcome, min_seconds):
    assert outcome.status == 0, "exit status"
    assert outcome.stderr == b"", "standard error"
    assert outcome.seconds >= min_seconds - 0.05, \
        f"the run took {outcome.seconds:.3f} s, less than the pause of {min_seconds} s"


def assert_error_run(outcome, *lines):
    """An error ending: the banner, `lines`, the tone and the whole pause."""
    assert outcome.stdout == expected_output(*lines), "output"
    assert_clean_exit(outcome, TONE_S + PAUSE_S)


def assert_success_run(outcome, old_id):
    # No prompt and no line end after the entry with redirected input: the
    # empty line before "Done." ends the current-ID line.
    assert outcome.stdout == expected_output(current_id_text(old_id), "Done."), "output"
    assert_clean_exit(outcome, PAUSE_S)


def assert_settings_restored(terminal):
    assert terminal.settings() == terminal.settings_before, "terminal settings afterwards"
