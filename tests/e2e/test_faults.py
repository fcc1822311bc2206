"""Faults: reads, writes, the flush and the close failing, signals while the
change is written, and input that is not text, refused without the memory
growing with it."""

import glob
import os
import re
import resource
import signal
import time

import pytest

from harness import (CANNOT_WRITE, DAMAGED, ID_OFFSET, INVALID_FILE, INVALID_ID, PAUSE_S,
                     SITE_END, TONE_S, Terminal, assert_clean_exit, assert_error_run,
                     assert_settings_restored, assert_success_run, current_id_text, expected_output,
                     patched, strace_prefix, wait_for_traced_call, wait_until, without_leak_check)


def old_or_new(target, new_id):
    return target.read() in (target.data, patched(target.data, new_id))


# Faults injected into the program's system calls on the target alone (strace
# -P). The change is one pwrite and one fsync, and a failed one is undone by a
# second pair that writes back as many bytes as reached the file; under Wine,
# WriteFile and FlushFileBuffers on the target are the same calls, made by the
# program's process. strace takes one fault per system call.
WRITE_FAULTS = [
    pytest.param(["pwrite64:error=ENOSPC:when=1"], CANNOT_WRITE, "old", id="write_fails_once"),
    pytest.param(["pwrite64:retval=5:when=1"], CANNOT_WRITE, "old", id="write_is_short"),
    pytest.param(["fsync:error=EIO:when=1"], CANNOT_WRITE, "old", id="flush_fails_once"),
    pytest.param(["pwrite64:error=EIO"], CANNOT_WRITE, "old", id="write_fails_every_time"),
    # The write-back of the five bytes that reached the file is as short as
    # they were, so it is whole.
    pytest.param(["pwrite64:retval=5"], CANNOT_WRITE, "old", id="short_write_and_its_short_write_back"),
    pytest.param(["pwrite64:retval=5:when=1", "fsync:error=EIO"], DAMAGED, "old or new",
                 id="short_write_and_write_back_fail"),
    pytest.param(["fsync:error=EIO"], DAMAGED, "old or new", id="flush_and_its_write_back_fail"),
]
# The target is read twice with pread (the marker, then the fields) when it
# is opened and twice more under the lock before the change; its first close
# is the one of the look at what the path names, its second the one after the
# change. Under Wine the reads and closes of the target
# are not the program's alone (Wine reads the file's first bytes when it is
# opened, and whether CloseHandle succeeds is up to the Wine server's own
# close): these run on POSIX only.
READ_AND_CLOSE_FAULTS = [
    pytest.param(["close:error=EIO:when=2"], DAMAGED, "old or new", id="close_fails",
                 marks=pytest.mark.posix),
    pytest.param(["pread64:error=EIO:when=1"], INVALID_FILE, "old", id="marker_read_fails",
                 marks=pytest.mark.posix),
    pytest.param(["pread64:error=EIO:when=3"], INVALID_FILE, "old", id="marker_read_under_lock_fails",
                 marks=pytest.mark.posix),
    pytest.param(["pread64:error=EIO:when=4"], INVALID_FILE, "old", id="fields_read_under_lock_fails",
                 marks=pytest.mark.posix),
]
# Another program's byte-range lock (LockFileEx) on the bytes makes a read or
# write fail with a lock violation on Windows. Here the failure is injected:
# Wine takes EAGAIN from the system call for a sharing violation. The read is
# tried again for about 1.5 s and then counts as a file in use, not an invalid
# one; a write held for a moment goes through. Wine itself reads the first
# bytes of the file at each open: the program's first read of the marker is
# the fourth read.
HELD_FAULTS = [
    pytest.param(["pread64:error=EAGAIN:when=4+"], CANNOT_WRITE, "old", id="read_held_by_a_lock",
                 marks=pytest.mark.win32),
    pytest.param(["pwrite64:error=EAGAIN:when=1..3"], "Done.", "new",
                 id="write_held_by_a_lock_for_a_moment", marks=pytest.mark.win32),
]
# Faults that come before the current ID can be shown.
BEFORE_THE_CURRENT_ID = (["pread64:error=EIO:when=1"], ["pread64:error=EAGAIN:when=4+"])


@pytest.mark.parametrize("faults, message, expected",
                         WRITE_FAULTS + READ_AND_CLOSE_FAULTS + HELD_FAULTS)
def test_failed_read_write_flush_or_close(run, target, faults, message, expected):
    outcome = run(target.name, input=b"12\n", env=without_leak_check(),
                  prefix=strace_prefix(target.path, "pread64,pwrite64,fsync,close", *faults))
    shown = [] if faults in BEFORE_THE_CURRENT_ID else [current_id_text(5)]
    assert outcome.stdout == expected_output(*shown, message), f"output with {faults}"
    assert_clean_exit(outcome, PAUSE_S if message == "Done." else TONE_S + PAUSE_S)
    if expected == "old":
        assert target.read() == target.data, f"target after {faults}"
    elif expected == "new":
        assert target.read() == patched(target.data, 12), f"target after {faults}"
    else:
        assert old_or_new(target, 12), f"target after {faults} is neither old nor new in full"


# The calls that change the target, as strace shows them with every byte: the
# whole stretch from the ID to the slot offset in one write, its flush and the
# close; an undo writes back the old bytes that reached the file and flushes
# them too.
STRETCH = SITE_END - ID_OFFSET
CHANGE_CALLS = [
    pytest.param([], [("pwrite64", "new", STRETCH, STRETCH), ("fsync", 0), ("close", 0)],
                 id="change"),
    pytest.param(["pwrite64:retval=5:when=1"],
                 [("pwrite64", "new", STRETCH, 5), ("pwrite64", "old", 5, 5), ("fsync", 0),
                  ("close", 0)], id="short_write_undone"),
    pytest.param(["fsync:error=EIO:when=1"],
                 [("pwrite64", "new", STRETCH, STRETCH), ("fsync", -1),
                  ("pwrite64", "old", STRETCH, STRETCH), ("fsync", 0), ("close", 0)],
                 id="failed_flush_undone"),
]
CALL_LINE = re.compile(r'(\w+)\(\d+(?:, "([^"]*)"(?:\.\.\.)?, (\d+), (\d+))?\) += (-?\d+)')


@pytest.mark.posix
@pytest.mark.parametrize("faults, expected", CHANGE_CALLS)
def test_calls_that_change_the_target(run, workspace, target, faults, expected):
    log = workspace.full("calls.txt")
    run(target.name, input=b"12\n", env=without_leak_check(),
        prefix=strace_prefix(target.path, "pwrite64,fsync,close", *faults, log=log)
        + ["-xx", "-s", "64"])
    images = {"old": target.data, "new": patched(target.data, 12)}
    wanted = []
    for call in expected:
        if call[0] == "pwrite64":
            image, count, result = images[call[1]], call[2], call[3]
            written = "".join(f"\\x{byte:02x}" for byte in image[ID_OFFSET:ID_OFFSET + count])
            wanted.append(("pwrite64", written, str(count), str(ID_OFFSET), str(result)))
        else:
            wanted.append((call[0], None, None, None, str(call[1])))
    with open(log) as calls:
        seen = [CALL_LINE.match(line).groups() for line in calls if CALL_LINE.match(line)]
    # The close of the look at what the path names comes first; the change's
    # calls are the last ones.
    assert seen[-len(wanted):] == wanted, f"the calls on the target with {faults}: {seen}"


# The lock: a file system that cannot lock (NFS without its lock service)
# gets the change without it; any other failure of the lock refuses it. On an
# idle file the lock is the fourth fcntl on the target, after the look for
# users before the prompt (the lease's signal, the lease, its release).
@pytest.mark.posix
@pytest.mark.parametrize("fault, message, changed", [
    pytest.param("fcntl:error=ENOLCK:when=4", "Done.", True, id="no_locks_on_this_file_system"),
    pytest.param("fcntl:error=EOPNOTSUPP:when=4", "Done.", True, id="locks_not_supported"),
    pytest.param("fcntl:error=EIO:when=4", CANNOT_WRITE, False, id="lock_fails"),
])
def test_lock_that_cannot_be_taken(run, target, fault, message, changed):
    outcome = run(target.name, input=b"12\n", env=without_leak_check(),
                  prefix=strace_prefix(target.path, "fcntl", fault))
    if changed:
        assert_success_run(outcome, 5)
        assert target.read() == patched(target.data, 12), f"target after {fault}"
    else:
        assert_error_run(outcome, current_id_text(5), message)
        assert target.read() == target.data, f"target after {fault}"


@pytest.mark.posix
def test_write_refused_by_the_file_size_limit(run, target):
    # The limit (ulimit -f) lies below the patch site: the write fails, and
    # nothing of it reached the file.
    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, resource.RLIM_INFINITY))
    outcome = run(target.name, input=b"12\n", preexec_fn=limit_file_size)
    assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    assert target.read() == target.data, "target afterwards"


@pytest.mark.posix
@pytest.mark.parametrize("reaching", [1, 4, 16])
def test_write_cut_short_by_the_file_size_limit_is_undone(run, target, reaching):
    # The limit lies inside the changed stretch: `reaching` bytes of the
    # write reach the file, the same number of old bytes are written back,
    # and the file is as it was.
    limit = ID_OFFSET + reaching

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    outcome = run(target.name, input=b"12\n", preexec_fn=limit_file_size)
    assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    assert target.read() == target.data, f"target after a write cut short at {reaching} bytes"


def tracee_of(running, program):
    """The program's process id when it runs under strace. strace starts
    short-lived children of its own first, to learn what the kernel offers."""
    def started():
        with open(f"/proc/{running.pid}/task/{running.pid}/children") as children:
            for pid in children.read().split():
                try:
                    if os.readlink(f"/proc/{pid}/exe") == program.path:
                        return int(pid)
                except OSError:
                    pass  # gone already, or not yet the program
        return None
    return wait_until(started, "the program did not start under strace")


def signal_while_held(program, run, target, trace, injection, signal_number, log):
    """Runs the program with the entry 12 and its `trace` calls on the target
    traced to `log`, the call that strace's `injection` names held on its
    return (delay_exit), and sends it `signal_number` once strace shows that
    call held; returns the outcome."""
    running = run.start(target.name, env=without_leak_check(),
                        prefix=strace_prefix(target.path, trace, injection, log=log))
    program_pid = tracee_of(running, program)
    running.read_until(current_id_text(5))
    running.proc.stdin.write(b"12\n")
    running.proc.stdin.flush()
    wait_for_traced_call(log, injection.split(":")[0], held=True)
    os.kill(program_pid, signal_number)
    return running.finish()


# A signal that arrives while the change is being written: strace holds the
# write for a second, before it reaches the file (delay_enter) or after
# (delay_exit). A held signal takes effect only once the file is flushed and
# closed, which the trace of the calls on the target shows; SIGKILL cannot be
# held. 32 and 33 are the real-time signals that glibc keeps for itself (its
# sigprocmask leaves them out of any set it is given).
@pytest.mark.posix
@pytest.mark.parametrize("signal_number, delay, expected", [
    pytest.param(signal.SIGTERM, "delay_exit", "closed", id="SIGTERM_waits_for_the_close"),
    pytest.param(signal.SIGINT, "delay_exit", "closed", id="SIGINT_waits_for_the_close"),
    pytest.param(32, "delay_exit", "closed", id="signal_32_waits_for_the_close"),
    pytest.param(33, "delay_exit", "closed", id="signal_33_waits_for_the_close"),
    pytest.param(signal.SIGKILL, "delay_exit", "new", id="SIGKILL_after_the_write"),
])
def test_signal_during_the_write(program, run, workspace, target, signal_number, delay, expected):
    log = workspace.full("calls.txt")
    outcome = signal_while_held(program, run, target, "pwrite64,fsync,close",
                                f"pwrite64:{delay}=1000000", signal_number, log=log)
    assert b"Done." not in outcome.stdout, "Done. after the signal"
    # strace ends as the program did, by the same signal; glibc's own two it
    # cannot raise, and exits with 128 and the signal's number instead.
    assert outcome.status == (-signal_number if signal_number < 32 else 128 + signal_number), \
        "end by the signal"
    assert target.read() == (target.data if expected == "old" else patched(target.data, 12)), \
        f"target after signal {signal_number} {delay}"
    if expected == "closed":
        with open(log) as calls:
            names = [line.split("(")[0] for line in calls if "(" in line]
        assert names[-3:] == ["pwrite64", "fsync", "close"], \
            f"the calls on the target before signal {signal_number} ended the program: {names}"


# A signal that arrives while a failed change is being undone: the flush
# fails after a second, and the signal, sent meanwhile, waits until the old
# bytes are back and the file is closed. Any ending signal, not only those of
# the keyboard and the system.
@pytest.mark.posix
@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP,
                                           signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                                           signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU],
                         ids=lambda number: number.name)
def test_signal_while_a_failed_flush_is_undone(program, run, workspace, target, signal_number):
    outcome = signal_while_held(program, run, target, "fsync",
                                "fsync:error=EIO:delay_exit=1000000:when=1", signal_number,
                                workspace.full("calls.txt"))
    assert CANNOT_WRITE.encode() not in outcome.stdout, "the message after the signal"
    assert outcome.status == -signal_number, "end by the signal"
    assert target.read() == target.data, f"target after {signal_number.name} during the undo"


# Ctrl+C typed at the Windows console while the change is written. Wine turns
# the key into a console control event, handled on a thread of its own once
# the write (held for a second by strace) returns; the flush is held for a
# second too, so that the event comes while the change is still being
# written. The process ends once the file is closed, as Ctrl+C ends it on
# Windows: with STATUS_CONTROL_C_EXIT, of which the exit status keeps the low
# byte. (Wine's own handler, which would end it at once, exits with 0.)
STATUS_CONTROL_C_EXIT = 0xC000013A


@pytest.mark.win32
def test_ctrl_c_during_the_windows_write_waits_for_it(terminal, workspace, target):
    held = ["pwrite64:delay_exit=1000000", "fsync:delay_exit=1000000"]
    log = workspace.full("calls.txt")
    with terminal(target.name, prefix=strace_prefix(target.path, "pwrite64,fsync", *held, log=log)) as term:
        term.wait_for_entry()
        term.type(b"12\r")
        wait_for_traced_call(log, "pwrite64", held=True)
        pressed_at = time.monotonic()
        term.type(b"\x03")
        status = term.wait_exit()
        waited = term.exited_at - pressed_at
        assert "Done." not in term.text(), "Done. after Ctrl+C"
        assert_settings_restored(term)
    assert status == STATUS_CONTROL_C_EXIT & 0xFF, "end by Ctrl+C"
    # At most the write's second was left, and the flush's second.
    assert waited > 1.3, f"the program ended {waited:.3f} s after Ctrl+C, before the flush"
    assert target.read() == patched(target.data, 12), "target after Ctrl+C"


def stalled_pipe():
    """A pipe already full: a write to its second end waits until the first
    is read. Returns (read end, write end)."""
    reading, writing = os.pipe()
    os.set_blocking(writing, False)
    try:
        while True:
            os.write(writing, bytes(4096))
    except BlockingIOError:
        pass
    os.set_blocking(writing, True)
    return reading, writing


def writing_standard_error(pid):
    """Whether a thread of the 32-bit process `pid` waits in write(2, ...)."""
    for task in glob.glob(f"/proc/{pid}/task/*/syscall"):
        with open(task) as status:
            if status.read().split()[:2] == ["4", "0x2"]:
                return True
    return False


# Ctrl+C typed at the Windows console during the entry is handed on to Wine's
# own handler, which ends the process; here that end is held up (Wine's note
# of it waits on a full standard error) while the entry is finished. The
# change then waits for the end instead of starting a write it would cut
# short, or telling of one it never made. Wine's handler exits with 0.
@pytest.mark.win32
def test_ctrl_c_handed_on_before_the_windows_write_is_waited_for(program, workspace, target):
    reading, writing = stalled_pipe()
    launcher = program.launcher[:-1] + ["WINEDEBUG=-all,fixme+console"] + program.launcher[-1:]
    log = workspace.full("reads.log")
    command = strace_prefix(target.path, "pread64", log=log) + launcher + [program.path, target.name]
    try:
        with Terminal(command, workspace.path, stderr=writing) as term:
            term.wait_for_entry()
            with open(f"/proc/{term.proc.pid}/task/{term.proc.pid}/children") as children:
                pid = int(children.read().split()[0])  # the program, under strace
            term.type(b"\x03")
            wait_until(lambda: writing_standard_error(pid), "Wine's handler did not take the Ctrl+C")
            term.type(b"12\r")
            site_read = f", 17, {ID_OFFSET}) = 17"
            wait_until(lambda: open(log).read().count(site_read) >= 2,  # read again under the lock
                       "the site was not read again", between=lambda: term.pump(0.01))
            # Time for a refusal to show, were one written.
            shown_until = time.monotonic() + 0.5
            while time.monotonic() < shown_until:
                term.pump(0.01)
            assert CANNOT_WRITE not in term.text(), "a refusal while the process was being ended"
            assert term.proc.poll() is None, "the program ended before Wine's handler"
            os.read(reading, 1 << 20)
            status = term.wait_exit()
            assert "Done." not in term.text(), "Done. after Ctrl+C"
    finally:
        os.close(reading)
        os.close(writing)
    assert status == 0, "end by Wine's handler"
    assert target.read() == target.data, "target after Ctrl+C"


def start_reading_peak_memory(run, workspace, target, input_name):
    """Starts the program with standard input from a file; once it pauses
    after refusing the entry, it has read all the input it will ever read."""
    with open(workspace.full(input_name), "rb") as stdin:
        return run.start(target.name, stdin=stdin)


MEGABYTE = 1 << 20


@pytest.mark.parametrize("entry", [
    pytest.param(b"\0" * 1000 + b"12\n", id="nul_bytes_before_a_number"),
    pytest.param(b"\xff\xfe\xc0\x80\xed\xa0\x80 12\n", id="invalid_utf8"),
    pytest.param(b"9" * MEGABYTE, id="megabyte_of_digits"),
    pytest.param(b" " * MEGABYTE, id="megabyte_of_spaces"),
    pytest.param(b"\t \0" * MEGABYTE, id="three_megabytes_of_blanks_and_nul"),
])
def test_input_that_is_not_text_is_refused_in_constant_memory(run, workspace, target, entry):
    # A run on a short line alongside, for the memory the program needs anyway.
    workspace.write("short.txt", b"0\n")
    workspace.write("input.bin", entry)
    # Its own target: on Windows a run holds its target against other writers.
    baseline_target = workspace.target(name="baseline.exe")
    baseline_run = start_reading_peak_memory(run, workspace, baseline_target, "short.txt")
    measured_run = start_reading_peak_memory(run, workspace, target, "input.bin")
    baseline_run.read_until(INVALID_ID)
    baseline = baseline_run.peak_memory_kib()
    measured_run.read_until(INVALID_ID)
    peak = measured_run.peak_memory_kib()
    what = f"{entry[:12]!r}... ({len(entry)} bytes)"
    assert_error_run(baseline_run.finish(), current_id_text(5), INVALID_ID)
    assert_error_run(measured_run.finish(), current_id_text(5), INVALID_ID)
    assert target.read() == target.data, f"target after {what}"
    assert peak - baseline < 512, f"peak memory {peak} KiB with {what}, {baseline} KiB with a short line"
