#!/usr/bin/env python3
"""End-to-end cases for vorn_varid_changer.

Each case runs the built program as a process on a generated target file
(pseudo-random bytes around a patch site, never a real game file), with input
redirected through pipes or typed into a pseudo-terminal, and checks what it
printed, its exit status and the exact bytes of the target afterwards.

    e2e.py --program PATH [--launcher CMD] [--helper PATH] [--platform posix|win32] CASE
    e2e.py --list --platform posix|win32

--launcher runs the program through another program (wine, for the Windows
build); --helper names the Windows build's hold_file.exe, which holds a target
open as a running game does. A case prints PASS or the reason it failed, and
exits 0 or 1.
"""

import argparse
import fcntl
import os
import random
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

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
INVALID_ID = "Invalid ID! Please enter a number from 1 to 1073741824!"
PROMPT = "Please enter new ID: "

PAUSE_S = 2.0
TONE_S = 0.25
# A pause cut short by a key ends well before a full one would.
CUT_SHORT_S = 1.0
# Generous bounds for anything that should be quick, on a loaded machine.
QUICK_S = 10.0


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise CaseFailed(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def current_id_text(variable_id):
    return f"Current control variable ID is {variable_id}. "


class Options:
    program = None       # the program's path
    launcher = []        # what runs it (empty when it runs directly)
    helper = None        # hold_file.exe, for the Windows build
    platform = "posix"


def command(*arguments, program=None):
    return Options.launcher + [program or Options.program] + list(arguments)


def helper_command(*arguments):
    return Options.launcher + [Options.helper] + list(arguments)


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


def patched(data, variable_id):
    """What the target must hold after a successful change to `variable_id`."""
    result = bytearray(data)
    result[ID_OFFSET:ID_OFFSET + 4] = struct.pack("<I", variable_id)
    result[SLOT_OFFSET:SLOT_OFFSET + 4] = struct.pack("<I", ((variable_id - 1) * 4) % 2**32)
    return bytes(result)


class Workspace:
    """A temporary folder that the cases run in; targets are named relative
    to it, so the same names work for a native and a Windows program."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vorn_e2e_")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def target(self, variable_id=5):
        """The usual target, RPG_RT.exe holding `variable_id`: its name and
        its bytes."""
        data = generated_target(variable_id)
        return self.write("RPG_RT.exe", data), data

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def full(self, name):
        return os.path.join(self.path, name)


# ------------------------------------------------------ redirected input --

class Outcome:
    def __init__(self, stdout, stderr, status, seconds):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.seconds = seconds


def run_redirected(workspace, arguments, stdin=b"", prefix=(), env=None, program=None,
                   timeout=QUICK_S + PAUSE_S):
    started = time.monotonic()
    proc = subprocess.run(list(prefix) + command(*arguments, program=program), input=stdin,
                          cwd=workspace.path, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return Outcome(proc.stdout, proc.stderr, proc.returncode, time.monotonic() - started)


def run_side_by_side(workspace, runs):
    """Runs the program once per (target name, input) at the same time, so the
    pauses overlap; returns the outcomes in order."""
    started = time.monotonic()
    procs = []
    for name, stdin in runs:
        proc = subprocess.Popen(command(name), cwd=workspace.path, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdin.write(stdin)
        proc.stdin.close()
        procs.append(proc)
    outcomes = []
    for proc in procs:
        proc.wait(timeout=QUICK_S + PAUSE_S)
        outcomes.append(Outcome(proc.stdout.read(), proc.stderr.read(), proc.returncode,
                                time.monotonic() - started))
        proc.stdout.close()
        proc.stderr.close()
    return outcomes


def expected_output(*lines):
    """Console text: the banner, then `lines` each with CR LF."""
    text = "".join(line + "\r\n" for line in BANNER + list(lines))
    return text.encode("latin-1")


def check_clean_exit(outcome, min_seconds):
    check_equal(outcome.status, 0, "exit status")
    check_equal(outcome.stderr, b"", "standard error")
    check(outcome.seconds >= min_seconds - 0.05,
          f"the run took {outcome.seconds:.3f} s, less than the pause of {min_seconds} s")


def check_error_run(outcome, *lines):
    check_equal(outcome.stdout, expected_output(*lines), "output")
    check_clean_exit(outcome, TONE_S + PAUSE_S)


def check_success_run(outcome, old_id):
    # No prompt and no line end after the entry with redirected input: the
    # empty line before "Done." ends the current-ID line.
    check_equal(outcome.stdout, expected_output(current_id_text(old_id), "Done."), "output")
    check_clean_exit(outcome, PAUSE_S)


# ---------------------------------------------------------- pseudo-terminal --

class Terminal:
    """The program on a pseudo-terminal of its own, as a user's console: what
    it shows is kept on an emulated screen, and keys are typed to it."""

    COLUMNS, ROWS = 100, 30

    def __init__(self, workspace, arguments, env=None):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", self.ROWS, self.COLUMNS, 0, 0))
        self.settings_before = termios.tcgetattr(self.slave)
        self.screen = pyte.Screen(self.COLUMNS, self.ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.proc = subprocess.Popen(
            command(*arguments), cwd=workspace.path, env=env,
            stdin=self.slave, stdout=self.slave, stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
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
            check(time.monotonic() < deadline,
                  f"{text!r} did not appear on the screen; it shows:\n{self.text()}")
            ended = self.proc.poll() is not None
            self.pump(0.02)
            check(not ended or text in self.text(),
                  f"the program ended before showing {text!r}; the screen shows:\n{self.text()}")

    def type(self, keys):
        os.write(self.master, keys)

    def wait_exit(self, timeout=QUICK_S + PAUSE_S):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            check(time.monotonic() < deadline, "the program did not end")
            self.pump(0.005)
        self.exited_at = time.monotonic()
        self.pump(0.05)
        return self.proc.returncode

    def check_settings_restored(self):
        check_equal(termios.tcgetattr(self.slave), self.settings_before, "terminal settings afterwards")

    def stderr(self):
        return self.proc.stderr.read()


# ------------------------------------------------------------------ cases --

CASES = {}


def case(*platforms):
    def register(function):
        CASES[function.__name__] = (function, set(platforms or ("posix", "win32")))
        return function
    return register


@case()
def success_with_redirected_input(ws):
    ws.write("RPG_RT.exe", generated_target(5))
    outcome = run_redirected(ws, ["RPG_RT.exe"], b"12\n")
    check_success_run(outcome, 5)
    after = ws.read("RPG_RT.exe")
    check_equal(after[ID_OFFSET:ID_OFFSET + 4], bytes([0x0C, 0, 0, 0]), "ID bytes")
    check_equal(after[SLOT_OFFSET:SLOT_OFFSET + 4], bytes([0x2C, 0, 0, 0]), "slot offset bytes")
    check_equal(after, patched(generated_target(5), 12), "target afterwards")
    check_equal(len(after), TARGET_SIZE, "target length")


@case()
def entries_decide_what_lands_in_the_file(ws):
    # The entry rules through the whole program: each line of input and the
    # ID that must end up in the file.
    entries = [
        (b"&H2A\n", 42), (b"43.5\n", 44), (b"\"12\" 7\n", 12), (b"  9,8\n", 9),
        (b"12\r\n", 12), (b"12\r", 12), (b"12", 12), (b"1073741824\n", 0x40000000),
        (b"1\n", 1), (b"4.2D1\n", 42),
    ]
    targets = [generated_target(7, seed=index) for index in range(len(entries))]
    names = [ws.write(f"target{index}.exe", data) for index, data in enumerate(targets)]
    outcomes = run_side_by_side(ws, [(name, entry) for name, (entry, _) in zip(names, entries)])
    for name, data, (entry, expected_id), outcome in zip(names, targets, entries, outcomes):
        check_success_run(outcome, 7)
        check_equal(ws.read(name), patched(data, expected_id), f"target after {entry!r}")


@case()
def refused_entries_leave_the_file_untouched(ws):
    entries = [b"0\n", b"\n", b"", b"abc\n", b"1073741825\n", b"-1\n", b"&HFFFFFFFF\n", b"0.4\n"]
    targets = [generated_target(5, seed=index) for index in range(len(entries))]
    names = [ws.write(f"target{index}.exe", data) for index, data in enumerate(targets)]
    outcomes = run_side_by_side(ws, list(zip(names, entries)))
    for name, data, entry, outcome in zip(names, targets, entries, outcomes):
        check_error_run(outcome, current_id_text(5), INVALID_ID)
        check_equal(ws.read(name), data, f"target after {entry!r}")


@case()
def no_file_given(ws):
    for arguments in ([], [""]):
        check_error_run(run_redirected(ws, arguments, b"12\n"), NO_FILE)


@case()
def file_that_cannot_be_opened(ws):
    first = ws.write("first.exe", generated_target(5))
    second = ws.write("second.exe", generated_target(6))
    os.mkdir(ws.full("folder"))
    for arguments in (["missing.exe"], [first, second], ["folder"]):
        check_error_run(run_redirected(ws, arguments, b"12\n"), NOT_FOUND)
    check_equal(ws.read(first), generated_target(5), "first dropped file")
    check_equal(ws.read(second), generated_target(6), "second dropped file")


@case("posix")
def special_files_count_as_missing_and_never_block(ws):
    os.mkfifo(ws.full("pipe.exe"))
    for path in ("pipe.exe", "/dev/null", "/dev/zero"):
        check_error_run(run_redirected(ws, [path], b"12\n"), NOT_FOUND)


@case()
def path_with_spaces_in_pieces(ws):
    name = ws.write("My Game  Folder RPG_RT.exe", generated_target(5))
    # Unquoted, the path arrives in pieces; joined with single spaces the
    # double space is lost and the name is not found.
    check_error_run(run_redirected(ws, ["My", "Game", "Folder", "RPG_RT.exe"], b"12\n"), NOT_FOUND)
    single = ws.write("My Game RPG_RT.exe", generated_target(5))
    check_success_run(run_redirected(ws, ["My", "Game", "RPG_RT.exe"], b"12\n"), 5)
    check_equal(ws.read(single), patched(generated_target(5), 12), "target afterwards")
    check_success_run(run_redirected(ws, [name], b"13\n"), 5)
    check_equal(ws.read(name), patched(generated_target(5), 13), "quoted target afterwards")


@case()
def files_without_a_whole_patch_site(ws):
    targets = {
        "reversed.exe": generated_target(5, marker=bytes([0x90, 0x90, 0x90, 0x53])),
        "other.exe": generated_target(5, marker=b"MZ\x90\x00"),
        "cut_in_marker.exe": generated_target(5, size=MARKER_OFFSET + 3),
        "marker_only.exe": generated_target(5, size=MARKER_OFFSET + 4),
        "cut_in_slot.exe": generated_target(5, size=SITE_END - 1),
        "empty.exe": b"",
    }
    for name, data in targets.items():
        ws.write(name, data)
        check_error_run(run_redirected(ws, [name], b"12\n"), INVALID_FILE)
        check_equal(ws.read(name), data, f"{name} afterwards")


@case()
def smallest_whole_site_is_patched(ws):
    data = generated_target(5, size=SITE_END)
    name = ws.write("exact.exe", data)
    check_success_run(run_redirected(ws, [name], b"3\n"), 5)
    check_equal(ws.read(name), patched(data, 3), "target afterwards")


def unprivileged_prefix(ws, program_copy):
    """Root writes to any file; the read-only refusal is only real for an
    ordinary user, so as root the program runs as nobody."""
    if os.geteuid() != 0:
        return [], Options.program
    os.chmod(ws.path, 0o755)
    shutil.copy(Options.program, program_copy)
    os.chmod(program_copy, 0o755)
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"], program_copy


@case("posix")
def read_only_file_is_not_written(ws):
    name, data = ws.target()
    os.chmod(ws.full(name), 0o444)
    prefix, program = unprivileged_prefix(ws, ws.full("vorn_varid_changer"))
    outcome = run_redirected(ws, [name], b"12\n", prefix=prefix, program=program)
    check_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    check_equal(ws.read(name), data, "read-only target afterwards")


@case("posix")
def running_program_cannot_be_written(ws):
    # A program that is executing cannot be opened for writing, even by root,
    # just as a running game holds its RPG_RT.exe. The target here is a real
    # executable with a patch site appended, run while the patcher works.
    with open("/bin/sleep", "rb") as f:
        executable = f.read()
    check(len(executable) < MARKER_OFFSET, "/bin/sleep is too large to carry a patch site")
    data = executable + generated_target(5)[len(executable):]
    name = ws.write("RPG_RT.exe", data)
    os.chmod(ws.full(name), 0o755)
    game = subprocess.Popen([ws.full(name), "30"])
    try:
        outcome = run_redirected(ws, [name], b"12\n")
    finally:
        game.kill()
        game.wait()
    check_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    check_equal(ws.read(name), data, "running target afterwards")


@case()
def path_outside_the_ansi_code_page(ws):
    # Game folders often carry Japanese names, which a Western Windows's ANSI
    # code page cannot spell.
    os.mkdir(ws.full("ゲーム"))
    data = generated_target(5)
    name = ws.write(os.path.join("ゲーム", "RPG_RT.exe"), data)
    check_success_run(run_redirected(ws, [name], b"12\n"), 5)
    check_equal(ws.read(name), patched(data, 12), "target afterwards")


@case("win32")
def wildcard_argument_names_the_matching_file(ws):
    name, data = ws.target()
    check_success_run(run_redirected(ws, ["RPG_R?.e*"], b"12\n"), 5)
    check_equal(ws.read(name), patched(data, 12), "target afterwards")
    # Matching two files gives two names, joined into one that names none.
    other = ws.write("RPG_RT2.exe", generated_target(6))
    check_error_run(run_redirected(ws, ["RPG_RT*.exe"], b"13\n"), NOT_FOUND)
    check_equal(ws.read(name), patched(data, 12), "first match afterwards")
    check_equal(ws.read(other), generated_target(6), "second match afterwards")


@case("win32")
def file_held_by_a_running_game_is_not_written(ws):
    name, data = ws.target()
    holder = subprocess.Popen(helper_command(name), cwd=ws.path, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        check_equal(holder.stdout.readline().strip(), b"held", "the holder's word")
        outcome = run_redirected(ws, [name], b"12\n")
    finally:
        holder.stdin.close()
        holder.wait(timeout=QUICK_S)
    check_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    check_equal(ws.read(name), data, "held target afterwards")


# ---------------------------------------------------------------- terminal --

@case()
def typed_entry_on_the_prompt_line(ws):
    name, data = ws.target()
    with Terminal(ws, [name]) as term:
        term.wait_for(PROMPT)
        check_equal(term.lines(), BANNER + [current_id_text(5) + PROMPT.rstrip()], "screen at the prompt")
        check_equal((term.screen.cursor.y, term.screen.cursor.x), (3, len(current_id_text(5) + PROMPT)),
                    "cursor after the prompt")
        # A cursor key does not edit the entry; Backspace takes back the 9.
        term.type(b"1")
        term.type(b"\x1b[A")
        term.type(b"9")
        term.type(b"\x7f")
        term.type(b"2")
        term.wait_for(PROMPT + "12")
        term.type(b"\r")
        term.wait_for("Done.")
        check_equal(term.lines(), BANNER + [current_id_text(5) + PROMPT + "12", "", "Done."],
                    "screen after the entry")
        check_equal(term.screen.cursor.y, 6, "cursor row after Done.")
        status = term.wait_exit()
        check_equal(status, 0, "exit status")
        check_equal(term.stderr(), b"", "standard error")
        term.check_settings_restored()
    check_equal(ws.read(name), patched(data, 12), "target afterwards")


@case()
def key_cuts_the_pause_short(ws):
    name, data = ws.target()
    with Terminal(ws, [name]) as term:
        term.wait_for(PROMPT)
        term.type(b"12\r")
        term.wait_for("Done.")
        time.sleep(0.5)
        pressed_at = time.monotonic()
        term.type(b"x")
        check_equal(term.wait_exit(), 0, "exit status")
        waited = term.exited_at - pressed_at
        check(waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after the key")
        term.check_settings_restored()
        check("x" not in term.text(), "the key that ended the pause was echoed")
    check_equal(ws.read(name), patched(data, 12), "target afterwards")


@case()
def key_typed_ahead_ends_the_pause_at_once(ws):
    name, data = ws.target()
    with Terminal(ws, [name]) as term:
        term.wait_for(PROMPT)
        typed_at = time.monotonic()
        # A function key typed with the entry, before the pause begins.
        term.type(b"12\r\x1b[15~")
        check_equal(term.wait_exit(), 0, "exit status")
        waited = term.exited_at - typed_at
        check(waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after Enter")
        check_equal(term.lines(), BANNER + [current_id_text(5) + PROMPT + "12", "", "Done."],
                    "screen afterwards")
        term.check_settings_restored()
    check_equal(ws.read(name), patched(data, 12), "target afterwards")


@case()
def pause_without_a_key_runs_its_time(ws):
    with Terminal(ws, []) as term:
        term.wait_for(NO_FILE)
        shown_at = time.monotonic()
        check_equal(term.wait_exit(), 0, "exit status")
        waited = term.exited_at - shown_at
        check(waited > PAUSE_S - 0.2, f"the pause lasted only {waited:.3f} s")
        check_equal(term.lines(), BANNER + [NO_FILE], "screen afterwards")


@case()
def error_pause_cut_short_by_a_key(ws):
    ws.write("bad.exe", generated_target(5, marker=b"\0\0\0\0"))
    with Terminal(ws, ["bad.exe"]) as term:
        term.wait_for(INVALID_FILE)
        pressed_at = time.monotonic()
        term.type(b" ")
        check_equal(term.wait_exit(), 0, "exit status")
        waited = term.exited_at - pressed_at
        check(waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after the key")
        check_equal(term.lines(), BANNER + [INVALID_FILE], "screen afterwards")


@case()
def refused_typed_entry_ends_on_a_line_of_its_own(ws):
    name, data = ws.target()
    with Terminal(ws, [name]) as term:
        term.wait_for(PROMPT)
        term.type(b"0\r")
        term.wait_for(INVALID_ID)
        term.type(b"q")
        check_equal(term.wait_exit(), 0, "exit status")
        check_equal(term.lines(), BANNER + [current_id_text(5) + PROMPT + "0", INVALID_ID],
                    "screen afterwards")
    check_equal(ws.read(name), data, "target afterwards")


@case()
def ctrl_c_ends_the_entry_at_once(ws):
    name, data = ws.target()
    with Terminal(ws, [name]) as term:
        term.wait_for(PROMPT)
        term.type(b"12")
        term.wait_for(PROMPT + "12")
        pressed_at = time.monotonic()
        term.type(b"\x03")
        status = term.wait_exit()
        waited = term.exited_at - pressed_at
        check(waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after Ctrl+C")
        if Options.platform == "posix":
            check_equal(status, -signal.SIGINT, "end by SIGINT")
        check("Done." not in term.text(), "Done. was shown after Ctrl+C")
        term.check_settings_restored()
    check_equal(ws.read(name), data, "target after Ctrl+C")


@case("posix")
def ending_signals_restore_the_terminal(ws):
    # Any of the signals that end a process, from the keyboard or sent, ends
    # the program while the entry is typed; the terminal must come back as it
    # was and the file must be as it was.
    for keys, signal_number in ((b"\x1c", signal.SIGQUIT), (None, signal.SIGTERM),
                                (None, signal.SIGHUP)):
        name, data = ws.target()
        with Terminal(ws, [name]) as term:
            term.wait_for(PROMPT)
            term.type(b"12")
            term.wait_for(PROMPT + "12")
            check(termios.tcgetattr(term.slave) != term.settings_before,
                  "the terminal was not switched for the entry")
            if keys:
                term.type(keys)
            else:
                term.proc.send_signal(signal_number)
            check_equal(term.wait_exit(), -signal_number, f"end by signal {signal_number}")
            check("Done." not in term.text(), f"Done. was shown after signal {signal_number}")
            term.check_settings_restored()
        check_equal(ws.read(name), data, f"target after signal {signal_number}")


@case("posix")
def signal_during_the_pause_restores_the_terminal(ws):
    # The final pause after a refused entry, and after "Done.".
    for entry, message, changed_to in ((b"0\r", INVALID_ID, None), (b"12\r", "Done.", 12)):
        name, data = ws.target()
        with Terminal(ws, [name]) as term:
            term.wait_for(PROMPT)
            term.type(entry)
            term.wait_for(message)
            term.proc.send_signal(signal.SIGTERM)
            check_equal(term.wait_exit(), -signal.SIGTERM, "end by SIGTERM")
            term.check_settings_restored()
        expected = data if changed_to is None else patched(data, changed_to)
        check_equal(ws.read(name), expected, f"target after SIGTERM in the pause after {message!r}")


# ------------------------------------------------------------------ faults --

@case("posix")
def failed_writes_and_close_leave_the_file_as_it_was(ws):
    # Faults injected into the program's system calls on the target alone
    # (strace -P): the write of the ID, the write of the slot offset after the
    # ID went in, and the close after both went in. The probe's close is the
    # first close of the target, so the stream's is the second.
    check(shutil.which("strace"), "strace is needed for this case")
    # A sanitized build's leak check cannot run under ptrace.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    faults = ["write:error=ENOSPC:when=1", "write:error=ENOSPC:when=2",
              "write:error=EIO:when=2", "close:error=EIO:when=2"]
    for fault in faults:
        name, data = ws.target()
        prefix = ["strace", "-o", "/dev/null", "-qq", "-P", ws.full(name),
                  "-e", "trace=write,close", "-e", f"inject={fault}"]
        outcome = run_redirected(ws, [name], b"12\n", prefix=prefix, env=env)
        check_equal(outcome.stdout, expected_output(current_id_text(5), CANNOT_WRITE), f"output with {fault}")
        check_clean_exit(outcome, TONE_S + PAUSE_S)
        check_equal(ws.read(name), data, f"target after {fault}")


def run_measuring_peak_memory(workspace, arguments, stdin_path, message):
    """Runs the program with standard input from a file and reads its peak
    resident memory while it pauses after `message`, when all input it will
    ever read has been read. Returns the outcome and the peak in KiB."""
    started = time.monotonic()
    with open(stdin_path, "rb") as stdin:
        proc = subprocess.Popen(command(*arguments), cwd=workspace.path, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout = b""
    deadline = time.monotonic() + QUICK_S
    while message.encode() not in stdout:
        check(time.monotonic() < deadline and proc.poll() is None,
              f"{message!r} was not shown; the program printed {stdout!r}")
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            stdout += os.read(proc.stdout.fileno(), 65536)
    with open(f"/proc/{proc.pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    rest, stderr = proc.communicate(timeout=QUICK_S + PAUSE_S)
    return Outcome(stdout + rest, stderr, proc.returncode, time.monotonic() - started), peak


@case()
def input_that_is_not_text_is_refused_in_constant_memory(ws):
    megabyte = 1 << 20
    name, data = ws.target()
    baseline_input = ws.write("short.txt", b"0\n")
    outcome, baseline = run_measuring_peak_memory(ws, [name], ws.full(baseline_input), INVALID_ID)
    check_error_run(outcome, current_id_text(5), INVALID_ID)
    inputs = [b"\0" * 1000 + b"12\n", b"\xff\xfe\xc0\x80\xed\xa0\x80 12\n",
              b"9" * megabyte, b" " * megabyte, b"\t \0" * megabyte]
    for index, stdin in enumerate(inputs):
        input_file = ws.full(ws.write(f"input{index}.bin", stdin))
        outcome, peak = run_measuring_peak_memory(ws, [name], input_file, INVALID_ID)
        what = f"{stdin[:12]!r}... ({len(stdin)} bytes)"
        check_error_run(outcome, current_id_text(5), INVALID_ID)
        check_equal(ws.read(name), data, f"target after {what}")
        check(peak - baseline < 512,
              f"peak memory {peak} KiB with {what}, {baseline} KiB with a short line")


# ------------------------------------------------------------------- main --

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program")
    parser.add_argument("--launcher", default="")
    parser.add_argument("--helper")
    parser.add_argument("--platform", default="posix", choices=("posix", "win32"))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()

    names = [name for name, (_, platforms) in CASES.items() if args.platform in platforms]
    if args.list:
        print(";".join(names))
        return 0
    if args.case not in names:
        parser.error(f"unknown case {args.case!r}")
    Options.program = os.path.abspath(args.program)
    Options.launcher = shlex.split(args.launcher)
    Options.helper = args.helper and os.path.abspath(args.helper)
    Options.platform = args.platform

    workspace = Workspace()
    try:
        CASES[args.case][0](workspace)
    except CaseFailed as failure:
        print(f"FAIL {args.case}: {failure}")
        return 1
    except Exception:
        traceback.print_exc()
        print(f"FAIL {args.case}")
        return 1
    finally:
        workspace.close()
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
