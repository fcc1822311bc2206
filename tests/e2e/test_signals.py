"""Signals that end the program while it waits for the entry or pauses: the
terminal comes back as it was, and the file is as it was or fully changed."""

import contextlib
import ctypes
import os
import resource
import signal
import subprocess
import time

import pytest

from harness import (BANNER, CUT_SHORT_S, INVALID_ID, PROMPT, Running, assert_settings_restored,
                     assert_success_run, current_id_text, patched, wait_in_syscall, wait_until)


def test_ctrl_c_ends_the_entry_at_once(program, terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    term.type(b"12")
    term.wait_for(PROMPT + "12")
    pressed_at = time.monotonic()
    term.type(b"\x03")
    status = term.wait_exit()
    waited = term.exited_at - pressed_at
    assert waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after Ctrl+C"
    if program.platform == "posix":
        assert status == -signal.SIGINT, "end by SIGINT"
    assert "Done." not in term.text(), "Done. was shown after Ctrl+C"
    assert_settings_restored(term)
    assert target.read() == target.data, "target after Ctrl+C"


def without_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


# Any of the signals that end a process, from the keyboard or sent, ends the
# program while the entry is typed, the core-dumping ones too (they end it as
# they would have, dumping core where that is allowed), and with no shell
# after it to put the terminal right.
@pytest.mark.posix
@pytest.mark.parametrize("keys, signal_number", [
    pytest.param(b"\x1c", signal.SIGQUIT, id="sigquit_from_ctrl_backslash"),
    pytest.param(None, signal.SIGTERM, id="sigterm_sent"),
    pytest.param(None, signal.SIGHUP, id="sighup_sent"),
    pytest.param(None, signal.SIGUSR1, id="sigusr1_sent"),
    pytest.param(None, signal.SIGALRM, id="sigalrm_sent"),
] + [pytest.param(None, number, id=f"{name.lower()}_sent") for name, number in [
    ("SIGSEGV", signal.SIGSEGV), ("SIGBUS", signal.SIGBUS), ("SIGFPE", signal.SIGFPE),
    ("SIGILL", signal.SIGILL), ("SIGTRAP", signal.SIGTRAP), ("SIGABRT", signal.SIGABRT),
    ("SIGSYS", signal.SIGSYS), ("SIGXCPU", signal.SIGXCPU), ("SIGIO", signal.SIGIO),
    ("SIGPWR", signal.SIGPWR), ("SIGSTKFLT", 16), ("SIGRTMIN", signal.SIGRTMIN),
    ("SIGRTMIN_plus_5", signal.SIGRTMIN + 5), ("SIGRTMAX", signal.SIGRTMAX),
]])
def test_ending_signal_restores_the_terminal(terminal, target, keys, signal_number):
    term = terminal(target.name, preexec_fn=without_core_files)
    term.wait_for_entry()
    term.type(b"12")
    term.wait_for(PROMPT + "12")
    assert term.settings() != term.settings_before, \
        "the terminal was not switched for the entry"
    if keys:
        term.type(keys)
    else:
        term.proc.send_signal(signal_number)
    assert term.wait_exit() == -signal_number, f"end by signal {signal_number}"
    assert "Done." not in term.text(), f"Done. was shown after signal {signal_number}"
    cursor = term.screen.cursor
    assert (cursor.y, cursor.x) == (len(BANNER) + 1, 0), "the shell's prompt not on a line of its own"
    assert_settings_restored(term)
    assert target.read() == target.data, f"target after signal {signal_number}"


# The final pause after a refused entry, and after "Done.".
@pytest.mark.posix
@pytest.mark.parametrize("entry, message, changed_to", [
    pytest.param(b"0\r", INVALID_ID, None, id="after_refused_entry"),
    pytest.param(b"12\r", "Done.", 12, id="after_done"),
])
def test_signal_during_the_pause_restores_the_terminal(terminal, target, entry, message, changed_to):
    term = terminal(target.name)
    term.wait_for_entry()
    term.type(entry)
    term.wait_for(message)
    term.proc.send_signal(signal.SIGTERM)
    assert term.wait_exit() == -signal.SIGTERM, "end by SIGTERM"
    assert_settings_restored(term)
    expected = target.data if changed_to is None else patched(target.data, changed_to)
    assert target.read() == expected, f"target after SIGTERM in the pause after {message!r}"


def ignoring(signal_number):
    return lambda: signal.signal(signal_number, signal.SIG_IGN)


# A signal that the caller set to be ignored (as a shell does for a
# background job) stays ignored: the entry goes on and the change is made.
@pytest.mark.posix
@pytest.mark.parametrize("signal_number, key", [
    pytest.param(signal.SIGINT, b"\x03", id="SIGINT_from_Ctrl_C"),
    pytest.param(signal.SIGQUIT, b"\x1c", id="SIGQUIT_from_Ctrl_backslash"),
    pytest.param(signal.SIGTERM, None, id="SIGTERM"),
    pytest.param(signal.SIGHUP, None, id="SIGHUP"),
    pytest.param(signal.SIGTSTP, b"\x1a", id="SIGTSTP_from_Ctrl_Z"),
])
def test_signal_ignored_by_the_caller_stays_ignored(terminal, target, signal_number, key):
    with terminal(target.name, preexec_fn=ignoring(signal_number)) as term:
        term.wait_for_entry()
        term.type(b"1")
        term.wait_for(PROMPT + "1")
        if key:
            term.type(key)
        else:
            term.proc.send_signal(signal_number)
        time.sleep(0.3)  # time to end, had the signal not been ignored
        assert term.proc.poll() is None, f"the program ended on the ignored {signal_number.name}"
        term.type(b"2\r")
        term.wait_for("Done.")
        assert term.wait_exit() == 0, "exit status"
        assert term.lines() == BANNER + [current_id_text(5) + PROMPT + "12", "", "Done."], "screen"
        assert_settings_restored(term)
    assert target.read() == patched(target.data, 12), "target afterwards"


# A signal that ends nothing, arriving while the entry is read from a pipe,
# cuts no read short: the entry goes on and the change is made.
@pytest.mark.posix
@pytest.mark.parametrize("signal_number", [signal.SIGURG, signal.SIGCONT, signal.SIGWINCH],
                         ids=lambda number: number.name)
def test_signal_that_ends_nothing_leaves_the_entry_going(run, target, signal_number):
    running = run.start(target.name)
    running.read_until(current_id_text(5))
    wait_in_syscall(running.pid, "read")
    running.proc.send_signal(signal_number)
    assert_success_run(running.finish(b"12\n"), 5)
    assert target.read() == patched(target.data, 12), "target afterwards"


@contextlib.contextmanager
def file_system_that_never_answers(folder):
    """A FUSE mount on `folder` whose server never answers: every look at a
    path under it waits in the kernel until the connection goes."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        pytest.skip("mounting a FUSE file system needs root and /dev/fuse")
    libc = ctypes.CDLL(None, use_errno=True)
    connection = os.open("/dev/fuse", os.O_RDWR)
    os.mkdir(folder)
    options = f"fd={connection},rootmode=40000,user_id=0,group_id=0".encode()
    try:
        if libc.mount(b"hung", folder.encode(), b"fuse", 0, options) != 0:
            pytest.skip(f"FUSE mount refused: {os.strerror(ctypes.get_errno())}")
        yield
    finally:
        os.close(connection)  # aborts whatever still waits on it
        subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)


# The look at the target comes before the banner; a file system that stops
# answering holds it in the kernel, where only a signal at its default (one
# that ends the process) reaches it. Ctrl+C ends such a run at once.
@pytest.mark.posix
def test_ctrl_c_ends_a_look_that_a_file_system_holds(program, workspace):
    folder = workspace.full("hung")
    with file_system_that_never_answers(folder):
        running = Running(program.command(os.path.join(folder, "RPG_RT.exe")), workspace.path)
        try:
            def waits_on_the_file_system():
                with open(f"/proc/{running.pid}/wchan") as wchan:
                    return "fuse" in wchan.read()
            wait_until(waits_on_the_file_system, "the look did not wait on the file system")
            sent_at = time.monotonic()
            running.proc.send_signal(signal.SIGINT)
            try:
                status = running.proc.wait(timeout=CUT_SHORT_S)
            except subprocess.TimeoutExpired:
                pytest.fail(f"the program did not end within {CUT_SHORT_S} s of SIGINT")
            assert time.monotonic() - sent_at < CUT_SHORT_S
            assert status == -signal.SIGINT, "end by SIGINT"
            assert running.proc.stdout.read() == b"", "the banner came before the look"
        finally:
            if running.proc.poll() is None:
                running.proc.kill()
                running.proc.wait()
