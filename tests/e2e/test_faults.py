"""Faults and hostile input: failed writes and close undone, and input that is
not text refused without the memory growing with it."""

import shutil

import pytest

from harness import (CANNOT_WRITE, INVALID_ID, PAUSE_S, TONE_S, assert_clean_exit,
                     assert_error_run, current_id_text, expected_output, strace_prefix,
                     without_leak_check)


# Faults injected into the program's system calls on the target alone (strace
# -P): the write of the ID, the write of the slot offset after the ID went in,
# and the close after both went in. The probe's close is the first close of
# the target, so the stream's is the second.
@pytest.mark.posix
@pytest.mark.parametrize("fault", [
    pytest.param("write:error=ENOSPC:when=1", id="id_write_ENOSPC"),
    pytest.param("write:error=ENOSPC:when=2", id="slot_write_ENOSPC"),
    pytest.param("write:error=EIO:when=2", id="slot_write_EIO"),
    pytest.param("close:error=EIO:when=2", id="close_EIO"),
])
def test_failed_write_or_close_leaves_the_file_as_it_was(run, target, fault):
    assert shutil.which("strace"), "strace is needed for this case"
    outcome = run(target.name, input=b"12\n", prefix=strace_prefix(target.path, "write,close", fault),
                  env=without_leak_check())
    assert outcome.stdout == expected_output(current_id_text(5), CANNOT_WRITE), f"output with {fault}"
    assert_clean_exit(outcome, TONE_S + PAUSE_S)
    assert target.read() == target.data, f"target after {fault}"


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
    baseline_run = start_reading_peak_memory(run, workspace, target, "short.txt")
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
