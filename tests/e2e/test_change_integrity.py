"""The file ends up exactly as it was or with exactly the two fields changed,
whatever the caller does with the standard streams, whatever other programs
and runs do to the file meanwhile, and whatever the disk does to the writes."""

import fcntl
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import time

import pytest

from harness import (BANNER, CANNOT_WRITE, ID_OFFSET, INVALID_FILE, INVALID_ID, MARKER_OFFSET,
                     NOT_FOUND, PAUSE_S, QUICK_S, SITE_END, SLOT_OFFSET, TONE_S, Target,
                     assert_error_run, assert_success_run, current_id_text, expected_output,
                     generated_target, patched, place_on_overlay, strace_prefix, wait_for_traced_call,
                     wait_in_syscall, wait_until, without_leak_check)


def closing(*descriptors):
    """A preexec_fn that starts the program with `descriptors` closed."""
    def close():
        for fd in descriptors:
            os.close(fd)
    return close


# How a shell closes each standard stream for the command it becomes.
CLOSED_BY_THE_SHELL = {0: "<&-", 1: ">&-", 2: "2>&-"}


def descriptors_of_the_target(trace):
    """The descriptors that the program's opens of the target returned, from
    strace's log."""
    with open(trace) as log:
        return [int(match.group(1)) for match in
                (re.search(r"^open(?:at)?\(.*\) = (\d+)$", line.strip()) for line in log) if match]


def descriptors_on(pid, target):
    """The descriptors of process `pid` that are the target file."""
    on_target = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.path.samefile(f"/proc/{pid}/fd/{fd}", target.path):
                on_target.append(int(fd))
        except OSError:
            pass  # closed meanwhile
    return sorted(on_target)


def wait_for_the_open(running, target):
    """Waits until the program holds the target open itself (it then waits
    for its entry)."""
    def opened():
        assert running.proc.poll() is None, "the program ended before it opened the target"
        return any(fd > 2 for fd in descriptors_on(running.pid, target))
    wait_until(opened, "the program did not open the target")


# ---------------------------------------------------------- standard streams --

# The target never gets the number of a standard stream. On Linux the opens
# of the target are traced: strace keeps its own streams, and a shell closes
# the program's as it becomes the program.
@pytest.mark.parametrize("closed, entry, changed", [
    pytest.param((0,), b"", False, id="stdin"),
    pytest.param((1,), b"12\n", True, id="stdout"),
    pytest.param((2,), b"12\n", True, id="stderr"),
    pytest.param((0, 1, 2), b"", False, id="all_three"),
])
def test_closed_standard_stream_never_becomes_the_target(program, run, workspace, target, closed,
                                                          entry, changed):
    # Closed standard input reads as an empty entry, which is refused.
    stdin = subprocess.DEVNULL if 0 in closed else subprocess.PIPE
    if program.platform == "posix":
        trace = workspace.full("opens.txt")
        closing_shell = ["sh", "-c", 'exec "$@" ' + " ".join(CLOSED_BY_THE_SHELL[fd] for fd in closed),
                         "sh"]
        prefix = ["strace", "-o", trace, "-qq", "-P", target.name, "-e", "trace=open,openat"]
        outcome = run(target.name, input=entry, prefix=prefix + closing_shell, stdin=stdin,
                      env=without_leak_check())
        opened = descriptors_of_the_target(trace)
        assert opened and min(opened) > 2, f"the target's descriptors {opened} with {closed} closed"
    else:
        outcome = run(target.name, input=entry, preexec_fn=closing(*closed), stdin=stdin)
    assert outcome.status == 0, "exit status"
    assert target.read() == (patched(target.data, 12) if changed else target.data), \
        f"target with {closed} closed"
    if 1 not in closed:
        expected = (expected_output(current_id_text(5), "Done.") if changed
                    else expected_output(current_id_text(5), INVALID_ID))
        assert outcome.stdout == expected, "output"


# A caller that points a standard stream at the target itself: the console
# text never lands in the game, the entry is never read from it (the target
# begins with a line that would be a valid entry), and once the program has
# opened the target none of its standard streams is the target any more,
# also where /dev/null cannot be opened (a tmpfs over /dev).
# (Under Wine a handle made from a POSIX descriptor cannot tell which file it
# is: see test_windows.py for cmd's redirection.)
WITHOUT_DEV = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs tmpfs /dev && exec "$0" "$@"']


@pytest.mark.posix
@pytest.mark.parametrize("stream, mode, entry, changed, prefix", [
    pytest.param("stdout", "ab", b"12\n", True, [], id="stdout_appended_to_the_target"),
    pytest.param("stderr", "ab", b"12\n", True, [], id="stderr_appended_to_the_target"),
    pytest.param("stdout", "r+b", b"0\n", False, [], id="stdout_written_over_the_target"),
    pytest.param("stdin", "rb", None, False, [], id="stdin_read_from_the_target"),
    pytest.param("stdout", "ab", b"12\n", True, WITHOUT_DEV,
                 id="stdout_appended_to_the_target_without_dev_null"),
    pytest.param("stdin", "rb", None, False, WITHOUT_DEV,
                 id="stdin_read_from_the_target_without_dev_null"),
])
def test_standard_stream_that_is_the_target(run, workspace, stream, mode, entry, changed, prefix):
    data = b"34\n" + generated_target(5)[3:]
    target = Target(workspace, workspace.write("RPG_RT.exe", data), data)
    with open(target.path, mode) as on_target:
        streams = {stream: on_target}
        if entry is not None:
            streams.setdefault("stdin", subprocess.PIPE)
        running = run.start(target.name, prefix=prefix, **streams)
        if stream == "stdout":
            wait_for_the_open(running, target)
        else:
            running.read_until(current_id_text(5))
        # It waits for its entry, or in its pause where it has none.
        wait_in_syscall(running.pid, "read", "poll", "sleep")
        assert [fd for fd in descriptors_on(running.pid, target) if fd <= 2] == [], \
            f"{stream} still on the target"
        outcome = running.finish(entry)
    assert outcome.status == 0, "exit status"
    assert target.read() == (patched(target.data, 12) if changed else target.data), \
        f"target with {stream} on it"


# On an overlay the file has another name (its upper layer's, or the
# overlay's), under another inode: a standard stream on the other name is the
# target too, copied up or not, also with the layers on two file systems.
@pytest.mark.posix
@pytest.mark.parametrize("upper_on_a_tmpfs, copied_up, stream_on, given", [
    pytest.param(False, True, "upper", "merged", id="copied_up_given_merged_output_to_upper"),
    pytest.param(False, True, "merged", "upper", id="copied_up_given_upper_output_to_merged"),
    pytest.param(False, False, "upper", "merged", id="given_merged_output_to_upper"),
    pytest.param(True, True, "upper", "merged",
                 id="copied_up_given_merged_output_to_upper_with_the_upper_layer_on_a_tmpfs"),
    pytest.param(True, True, "merged", "upper",
                 id="copied_up_given_upper_output_to_merged_with_the_upper_layer_on_a_tmpfs"),
])
def test_standard_stream_on_the_other_side_of_an_overlay(run, workspace, overlay, upper_on_a_tmpfs,
                                                         copied_up, stream_on, given):
    folders = overlay("", upper_on_a_tmpfs)
    data = generated_target(5)
    place_on_overlay(workspace, folders, "copied_up" if copied_up else "merged", data)
    target = Target(workspace, os.path.join(folders[given], "RPG_RT.exe"), data)
    with open(workspace.full(os.path.join(folders[stream_on], "RPG_RT.exe")), "ab") as on_target:
        outcome = run.start(target.name, stdout=on_target, stdin=subprocess.PIPE).finish(b"12\n")
    assert outcome.status == 0, "exit status"
    assert target.read() == patched(target.data, 12), "target with the output on its other name"


@pytest.mark.posix
def test_input_left_non_blocking_by_the_caller(run, target):
    # "Nothing yet" from a non-blocking pipe is not the end of the input.
    def non_blocking_input():
        fcntl.fcntl(0, fcntl.F_SETFL, fcntl.fcntl(0, fcntl.F_GETFL) | os.O_NONBLOCK)
    running = run.start(target.name, preexec_fn=non_blocking_input)
    running.read_until(current_id_text(5))
    wait_in_syscall(running.pid, "poll")
    assert_success_run(running.finish(b"12\n"), 5)
    assert target.read() == patched(target.data, 12), "target afterwards"


# A full non-blocking pipe on standard output: "try again" is not the end of
# the output, which is all shown once the reader takes what fills the pipe.
@pytest.mark.posix
def test_output_left_non_blocking_by_the_caller(run, target):
    read_end, write_end = os.pipe2(os.O_NONBLOCK)
    filled = 0
    try:
        while True:
            filled += os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    try:
        running = run.start(target.name, stdout=write_end)
        os.close(write_end)
        wait_in_syscall(running.pid, "poll")
        os.set_blocking(read_end, True)
        while filled > 0:
            filled -= len(os.read(read_end, filled))
        outcome = running.finish(b"12\n")
        shown = b""
        while chunk := os.read(read_end, 65536):
            shown += chunk
    finally:
        os.close(read_end)
    assert outcome.status == 0, "exit status"
    assert shown == expected_output(current_id_text(5), "Done."), "output"
    assert target.read() == patched(target.data, 12), "target afterwards"


def test_reader_of_the_output_that_goes_away(run, target):
    running = run.start(target.name)
    running.proc.stdout.close()  # nobody reads what the program prints
    outcome = running.finish(b"12\n")
    assert outcome.status == 0, "exit status"
    assert outcome.stderr == b"", "standard error"
    assert target.read() == patched(target.data, 12), "target afterwards"


# Each run takes its own line; a line too long to be an entry (over 64 KiB)
# is refused and, up to 128 KiB, read to its end, so that the next run still
# gets the next line, not the tail of that one. After a lone CR the next byte
# is looked at and left in the input when it is not an LF, also where the CR
# ends a file's first block of 4 KiB and that byte is read to be looked at.
@pytest.mark.parametrize("entries, first_id", [
    pytest.param(b"12\n34\n", 12, id="LF"),
    pytest.param(b"12\r\n34\r\n", 12, id="CR_LF"),
    pytest.param(b"12\r34\r", 12, id="CR"),
    pytest.param(b"12" + b" " * 4093 + b"\r\n34\n", 12, id="CR_LF_across_a_block_end"),
    pytest.param(b"12" + b" " * 4093 + b"\r34\r", 12, id="CR_at_a_block_end"),
    pytest.param(b"12 and the rest of the line\n34\n", 12, id="rest_of_line"),
    pytest.param(b"5" + b" " * (64 * 1024) + b"99\n34\n", None, id="line_too_long"),
    pytest.param(b"5" + b" " * (128 * 1024 - 4) + b"99\r\n34\n", None, id="longest_line_read_to_its_end"),
])
# The Windows build under Wine reads a pipe from a POSIX caller ("pipe"),
# which Wine cannot look into, and a pipe made by Windows ("windows_pipe").
@pytest.mark.parametrize("source", [
    "pipe", "file", pytest.param("socket", marks=pytest.mark.posix),
    pytest.param("windows_pipe", marks=pytest.mark.win32)])
def test_input_shared_by_two_runs_gives_each_its_own_line(program, workspace, entries, first_id,
                                                          source):
    lone_cr = b"\r" in entries.replace(b"\r\n", b"")
    if source == "pipe" and lone_cr and program.platform == "win32":
        pytest.skip("after a lone CR, Wine's pipe from a POSIX caller loses the next byte: "
                    "it can be neither looked into nor given back")
    first = workspace.target(5, name="A.exe", seed=1)
    second = workspace.target(6, name="B.exe", seed=2)
    command = ["sh", "-c", "; ".join(shlex.join(program.command(t.name)) for t in (first, second))]
    stdin, data = subprocess.DEVNULL, None
    if source == "pipe":
        stdin, data = subprocess.PIPE, entries
    elif source == "file":
        stdin = open(workspace.full(workspace.write("entries.txt", entries)), "rb")
    elif source == "socket":
        stdin, writer = socket.socketpair()
        writer.sendall(entries)
        writer.close()
    else:
        command = program.pipe_feed_command(workspace.write("entries.txt", entries),
                                            first.name, second.name)
    with subprocess.Popen(command, cwd=workspace.path, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as shell:
        stdout, stderr = shell.communicate(data, timeout=2 * (QUICK_S + PAUSE_S))
    if source in ("file", "socket"):
        stdin.close()
    assert stderr == b"", "standard error"
    assert stdout == expected_output(current_id_text(5), "Done." if first_id else INVALID_ID) + \
        expected_output(current_id_text(6), "Done."), "output of both runs"
    assert first.read() == (patched(first.data, first_id) if first_id else first.data), \
        "first target"
    assert second.read() == patched(second.data, 34), "second target"


# A producer that writes the CR and the LF of one line end apart: the two
# arrive one read after the other and are still one line end, so the second
# run gets its own line.
def test_line_end_split_across_two_writes_is_one_line_end(program, workspace):
    first = workspace.target(5, name="A.exe", seed=1)
    second = workspace.target(6, name="B.exe", seed=2)
    runs = "; ".join(shlex.join(program.command(t.name)) for t in (first, second))
    producer = "printf '12\\r'; sleep 0.05; printf '\\n34\\r\\n'"
    with subprocess.Popen(["sh", "-c", f"{{ {producer}; }} | {{ {runs}; }}"], cwd=workspace.path,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as shell:
        stdout, stderr = shell.communicate(timeout=2 * (QUICK_S + PAUSE_S))
    assert stderr == b"", "standard error"
    assert stdout == expected_output(current_id_text(5), "Done.") + \
        expected_output(current_id_text(6), "Done."), "output of both runs"
    assert first.read() == patched(first.data, 12), "first target"
    assert second.read() == patched(second.data, 34), "second target"


def test_target_past_4_gib(run, workspace):
    size = (4 << 30) + 4096
    site = generated_target(5)[MARKER_OFFSET:SITE_END]
    name = workspace.write_sparse("large.exe", size, {MARKER_OFFSET: site})
    assert_success_run(run(name, input=b"12\n"), 5)
    path = workspace.full(name)
    assert os.path.getsize(path) == size, "length afterwards"
    expected_site = patched(bytes(MARKER_OFFSET) + site, 12)[MARKER_OFFSET:]
    with open(path, "rb") as f:
        f.seek(MARKER_OFFSET)
        assert f.read(len(site)) == expected_site, "patch site afterwards"
        # Nothing but the site's block holds data: the rest is still a hole.
        fd = f.fileno()
        data_at = os.lseek(fd, 0, os.SEEK_DATA)
        hole_at = os.lseek(fd, data_at, os.SEEK_HOLE)
        assert data_at <= MARKER_OFFSET and hole_at >= SITE_END, "the data around the site"
        with pytest.raises(OSError):
            os.lseek(fd, hole_at, os.SEEK_DATA)  # no data past the site's block


# ------------------------------------------------------ other programs, runs --

SITE_LENGTH = SITE_END - MARKER_OFFSET


def record_lock_held_for(seconds):
    """A lock on the site's bytes, as another run of the program takes it
    around its change, let go of after `seconds`."""
    def hold(path):
        holder = open(path, "r+b")
        fcntl.lockf(holder, fcntl.LOCK_EX, SITE_LENGTH, MARKER_OFFSET)
        return holder, lambda: (time.sleep(seconds), holder.close())
    return hold


def record_lock_kept(start, length):
    """A write lock on the bytes [start, start + length) (0: to the end), as
    fcntl(2) and lockf(3) take it (and Wine for another Windows program's
    LockFileEx), kept by another process far past the program's tries."""
    def hold(path):
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys, time\n"
             "f = open(sys.argv[1], 'r+b')\n"
             "fcntl.lockf(f, fcntl.LOCK_EX, int(sys.argv[3]), int(sys.argv[2]))\n"
             "print('locked', flush=True)\ntime.sleep(600)\n", path, str(start), str(length)],
            stdout=subprocess.PIPE)
        assert holder.stdout.readline() == b"locked\n", "the holder took no lock"
        return holder, lambda: (holder.kill(), holder.wait(), holder.stdout.close())
    return hold


def flock_held_by_util_linux(path):
    """A whole-file flock that another program takes and keeps (flock(1) of
    util-linux running a long sleep): a lock of another kind, on no byte."""
    holder = subprocess.Popen(["flock", path, "sh", "-c", "echo locked; exec sleep 600"],
                              stdout=subprocess.PIPE, start_new_session=True)
    assert holder.stdout.readline() == b"locked\n", "flock took no lock"
    # flock and the sleep it started, which holds the lock too.
    return holder, lambda: (os.killpg(holder.pid, signal.SIGKILL), holder.wait(),
                            holder.stdout.close())


# A run that holds the lock on the site's bytes holds it only around its
# change, so the tries outlast it and the change is made once it lets go; a
# lock that another program keeps on any of those bytes past the tries
# (about 1.5 s) ends the run with the message, the file untouched, instead
# of waiting for ever, also where the caller blocks the signal that ends the
# wait. A lock on other bytes, or a whole-file flock, stands in nobody's way.
@pytest.mark.posix
@pytest.mark.parametrize("hold, ending, blocked", [
    pytest.param(record_lock_held_for(0.5), "after_let_go", (), id="run_that_lets_go"),
    pytest.param(record_lock_kept(SLOT_OFFSET, 1), "refused", (),
                 id="site_lock_that_another_program_keeps"),
    pytest.param(record_lock_kept(SLOT_OFFSET, 1), "refused", (signal.SIGURG,),
                 id="site_lock_kept_with_the_wait_signal_blocked_by_the_caller"),
    pytest.param(record_lock_kept(0, 0), "refused", (), id="record_lock_that_another_program_keeps"),
    pytest.param(record_lock_kept(0, MARKER_OFFSET), "at_once", (), id="lock_on_other_bytes"),
    pytest.param(record_lock_kept(SITE_END, 0), "at_once", (), id="lock_past_the_site"),
    pytest.param(flock_held_by_util_linux, "at_once", (), id="flock_of_another_program"),
])
def test_lock_held_by_another(run, target, hold, ending, blocked):
    holder, let_go = hold(target.path)
    try:
        running = run.start(target.name,
                            preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, blocked))
        running.read_until(current_id_text(5))
        entered_at = time.monotonic()
        running.proc.stdin.write(b"12\n")
        running.proc.stdin.flush()
        if ending == "at_once":
            assert_success_run(running.finish(), 5)
        else:
            wait_in_syscall(running.pid, "fcntl")  # it waits for the lock
            assert target.read() == target.data, "the file was changed while another held the lock"
            assert running.proc.poll() is None, "the program ended while another held the lock"
        if ending == "after_let_go":
            let_go()
            assert_success_run(running.finish(), 5)
        elif ending == "refused":
            running.read_until(CANNOT_WRITE, timeout=QUICK_S)
            waited = time.monotonic() - entered_at
            assert_error_run(running.finish(), current_id_text(5), CANNOT_WRITE)
            assert 1.4 <= waited < 3.0, f"the message came {waited:.3f} s after the entry"
    finally:
        if ending != "after_let_go":
            let_go()
    assert target.read() == (target.data if ending == "refused" else patched(target.data, 12)), \
        "target afterwards"


# The first run holds its write for a second, with the lock and the lease
# taken. A second run started meanwhile meets the lease at its open and waits
# on the schedule: the break of the first one's lease ends nothing, and the
# second builds on what the first wrote.
@pytest.mark.posix
def test_second_run_during_the_first_ones_write(run, workspace, target):
    log = workspace.full("calls.txt")
    first = run.start(target.name, env=without_leak_check(),
                      prefix=strace_prefix(target.path, "pwrite64", "pwrite64:delay_enter=1000000",
                                           log=log))
    first.read_until(current_id_text(5))
    first.proc.stdin.write(b"12\n")
    first.proc.stdin.flush()
    wait_for_traced_call(log, "pwrite64")
    second = run.start(target.name)
    second.read_until(current_id_text(12))
    second_outcome = second.finish(b"34\n")
    first_outcome = first.finish()
    assert_success_run(first_outcome, 5)
    assert_success_run(second_outcome, 12)
    assert target.read() == patched(target.data, 34), "target after both runs"


# No lease is kept while the prompt waits: another program opens the file at
# once, instead of waiting for the kernel to break the lease (45 s).
@pytest.mark.posix
def test_file_opened_by_another_while_the_prompt_waits(run, target):
    running = run.start(target.name)
    running.read_until(current_id_text(5))
    started = time.monotonic()
    fd = os.open(target.path, os.O_RDONLY | os.O_NONBLOCK)
    took = time.monotonic() - started
    os.close(fd)
    assert_success_run(running.finish(b"12\n"), 5)
    assert took < 0.5, f"the open took {took:.3f} s"


# Sixteen runs given their entries at once: each waits its turn at the lock
# and builds on the one before, so every one ends with "Done." and the file
# holds one of their IDs with its own slot offset.
@pytest.mark.posix
def test_sixteen_runs_at_once(run, target):
    runs = [run.start(target.name) for _ in range(16)]
    for running in runs:
        running.read_until(current_id_text(5))
    for number, running in enumerate(runs):
        running.proc.stdin.write(f"{101 + number}\n".encode())
    for running in runs:
        running.proc.stdin.flush()
    for number, running in enumerate(runs):
        outcome = running.finish()
        assert outcome.stdout.endswith(b"\r\nDone.\r\n"), f"run {number}: {outcome.stdout!r}"
        assert outcome.status == 0, f"run {number}'s exit status"
    assert target.read() in [patched(target.data, 101 + n) for n in range(16)], \
        "the file holds one run's ID and its slot offset"


# Nothing comes between the last look at the path and the write: in the
# run's system calls on the file, the look is followed by the write itself.
@pytest.mark.posix
def test_last_look_comes_just_before_the_write(run, workspace, target):
    trace = workspace.full("calls.txt")
    outcome = run(target.name, input=b"12\n", env=without_leak_check(),
                  prefix=["strace", "-o", trace, "-qq", "-e", "trace=!write,brk,mmap,munmap"])
    assert_success_run(outcome, 5)
    with open(trace) as log:
        calls = [line.split("(")[0] for line in log]
    looks = [i for i, call in enumerate(calls) if call in ("newfstatat", "stat", "statx")]
    writes = [i for i, call in enumerate(calls) if call == "pwrite64"]
    assert writes, "no write in the trace"
    last_look = max(i for i in looks if i < writes[0])
    assert calls[last_look + 1:writes[0] + 1] == ["pwrite64"], \
        f"between the last look and the write: {calls[last_look:writes[0] + 1]}"


@pytest.mark.win32
def test_second_run_is_refused_while_the_first_holds_the_file(run, target):
    first = run.start(target.name)
    first.read_until(current_id_text(5))
    assert_error_run(run(target.name, input=b"34\n"), current_id_text(5), CANNOT_WRITE)
    assert_success_run(first.finish(b"12\n"), 5)
    assert target.read() == patched(target.data, 12), "target after both runs"


def truncated_to(size):
    def change(path, data):
        with open(path, "r+b") as f:
            f.truncate(size)
        return data[:size]
    return change


def marker_overwritten(path, data):
    with open(path, "r+b") as f:
        f.seek(MARKER_OFFSET)
        f.write(b"MZ\0\0")
    return data[:MARKER_OFFSET] + b"MZ\0\0" + data[MARKER_OFFSET + 4:]


def replaced(path, data):
    replacement = generated_target(9, seed=7)
    with open(path + ".new", "wb") as f:
        f.write(replacement)
    os.rename(path + ".new", path)
    return replacement


def bytes_between_the_fields_changed(path, data):
    between = bytes(range(0xA0, 0xA9))
    with open(path, "r+b") as f:
        f.seek(ID_OFFSET + 4)
        f.write(between)
    return data[:ID_OFFSET + 4] + between + data[ID_OFFSET + 4 + len(between):]


# Another program changes the file while the prompt waits: a file that no
# longer holds the site is left as it left it, and one that still does gets
# the change on what it holds now, read again under the lock. Under Wine the
# Linux side does all of it, replacing the file too, whatever the Windows
# program's sharing says.
@pytest.mark.parametrize("change, written", [
    pytest.param(truncated_to(0), False, id="truncated"),
    pytest.param(truncated_to(SITE_END - 1), False, id="cut_short_of_the_site"),
    pytest.param(marker_overwritten, False, id="marker_overwritten"),
    pytest.param(replaced, False, id="replaced_by_another_file"),
    pytest.param(bytes_between_the_fields_changed, True, id="bytes_between_the_fields_changed"),
])
def test_file_changed_while_the_prompt_waits(run, target, change, written):
    running = run.start(target.name)
    running.read_until(current_id_text(5))
    expected = change(target.path, target.data)
    if written:
        assert_success_run(running.finish(b"12\n"), 5)
        assert target.read() == patched(expected, 12), "the change on what the other program left"
    else:
        assert_error_run(running.finish(b"12\n"), current_id_text(5), INVALID_FILE)
        assert target.read() == expected, "the file afterwards, as the other program left it"


# Holds a lease on a file, as an NFSv4 server's delegation or a Samba oplock
# is held, and lets go a moment after the kernel asks it to (SIGIO); with
# "keeps", it never does (the kernel breaks the lease itself after its
# lease-break time, 45 s).
LEASE_HOLDER = r"""
import fcntl, os, signal, sys, time
kind = {"read": fcntl.F_RDLCK, "write": fcntl.F_WRLCK}[sys.argv[2]]
fd = os.open(sys.argv[1], os.O_RDONLY if kind == fcntl.F_RDLCK else os.O_RDWR)
asked = []
signal.signal(signal.SIGIO, lambda *_: asked.append(True))
fcntl.fcntl(fd, fcntl.F_SETLEASE, kind)
print("leased", flush=True)
while not asked or sys.argv[3] == "keeps":
    signal.pause()
time.sleep(0.2)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
print("let go", flush=True)
"""


@pytest.mark.posix
@pytest.mark.parametrize("lease", ["read", "write"])
def test_file_under_a_lease_is_changed_once_the_holder_lets_go(run, target, lease):
    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, target.path, lease, "lets_go"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"leased\n", \
            f"the holder took no lease: {holder.stderr.read()!r}"
        outcome = run(target.name, input=b"12\n")
        assert holder.stdout.readline() == b"let go\n", "the holder was not asked to let go"
    finally:
        holder.kill()
        holder.wait()
    assert_success_run(outcome, 5)
    assert target.read() == patched(target.data, 12), f"target after the {lease} lease"


# A lease whose holder never lets go holds the file as a running game does:
# after the same tries (about 1.5 s, not the kernel's 45 s), a read lease
# leaves the file to be read (the current ID, then the message), a write
# lease lets no one open it; the file stays as it was either way. The banner
# comes before the tries.
@pytest.mark.posix
@pytest.mark.parametrize("lease, expected", [
    pytest.param("read", [current_id_text(5), CANNOT_WRITE], id="read"),
    pytest.param("write", [NOT_FOUND], id="write"),
])
def test_file_under_a_lease_that_is_kept_is_refused(run, target, lease, expected):
    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, target.path, lease, "keeps"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"leased\n", \
            f"the holder took no lease: {holder.stderr.read()!r}"
        started = time.monotonic()
        running = run.start(target.name)
        running.read_until(BANNER[1])
        banner_after = time.monotonic() - started
        outcome = running.finish(b"12\n")
        took = time.monotonic() - started
    finally:
        holder.kill()
        holder.wait()
    assert_error_run(outcome, *expected)
    assert banner_after < 1.0, f"the banner came {banner_after:.1f} s after the start"
    assert took < 1.5 + TONE_S + PAUSE_S + 2.0, f"the run took {took:.1f} s"
    assert target.read() == target.data, f"target after the kept {lease} lease"

