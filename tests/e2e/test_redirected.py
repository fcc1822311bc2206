"""Runs with the entry given on standard input: what is written, and what the
program shows."""

import os
import socket
import subprocess
import time

import pytest

from harness import (ID_OFFSET, INVALID_ID, NOT_FOUND, SITE_END, SLOT_OFFSET, TARGET_SIZE, assert_error_run,
                     assert_success_run, current_id_text, generated_target, patched, strace_prefix,
                     without_leak_check)

LONGEST_LINE = 64 * 1024


def assert_refused_else_written(outcome, target, expected_id):
    """A run on a target whose ID was 5: with `expected_id` None the entry was
    refused and the file is untouched, else the file holds `expected_id`."""
    if expected_id is None:
        assert_error_run(outcome, current_id_text(5), INVALID_ID)
        assert target.read() == target.data, "target after a refused entry"
    else:
        assert_success_run(outcome, 5)
        assert target.read() == patched(target.data, expected_id), "target afterwards"


def test_success_with_redirected_input(run, target):
    assert_success_run(run(target.name, input=b"12\n"), 5)
    after = target.read()
    assert after[ID_OFFSET:ID_OFFSET + 4] == bytes([0x0C, 0, 0, 0]), "ID bytes"
    assert after[SLOT_OFFSET:SLOT_OFFSET + 4] == bytes([0x2C, 0, 0, 0]), "slot offset bytes"
    assert after == patched(generated_target(5), 12), "target afterwards"
    assert len(after) == TARGET_SIZE, "target length"


# The entry rules through the whole program: each line of input and the ID
# that must end up in the file.
ACCEPTED_ENTRIES = [
    ("hexadecimal", b"&H2A\n", 42),
    ("half_rounds_to_even", b"42.5\n", 42),
    ("quoted_first_field", b"\"12\" 7\n", 12),
    ("leading_blanks_and_comma", b"  9,8\n", 9),
    ("cr_lf", b"12\r\n", 12),
    ("cr_alone", b"12\r", 12),
    ("no_line_end", b"12", 12),
    ("largest", b"1073741824\n", 0x40000000),
    ("smallest", b"1\n", 1),
    ("d_exponent", b"4.2D1\n", 42),
]


@pytest.mark.parametrize("seed, entry, expected_id",
                         [pytest.param(seed, entry, expected_id, id=name)
                          for seed, (name, entry, expected_id) in enumerate(ACCEPTED_ENTRIES)])
def test_entry_decides_what_lands_in_the_file(run, workspace, seed, entry, expected_id):
    target = workspace.target(7, seed=seed)
    assert_success_run(run(target.name, input=entry), 7)
    assert target.read() == patched(target.data, expected_id), f"target after {entry!r}"


REFUSED_ENTRIES = [
    ("zero", b"0\n"),
    ("empty_line", b"\n"),
    ("no_input", b""),
    ("not_a_number", b"abc\n"),
    ("one_past_the_largest", b"1073741825\n"),
    ("minus_one", b"-1\n"),
    ("hexadecimal_all_ones", b"&HFFFFFFFF\n"),
    ("rounds_to_zero", b"0.4\n"),
    # Judged whole: none of these wraps into the range when cut to 32 bits.
    ("five_billion", b"5e9\n"),
    ("negative_past_32_bits", b"-3221225472\n"),
    # A NUL is in no text: UTF-16 never becomes an ID, nor does a line with one.
    ("utf16le_without_bom", "12".encode("utf-16-le")),
    ("nul_after_the_number", b"12\0\n"),
]


@pytest.mark.parametrize("seed, entry",
                         [pytest.param(seed, entry, id=name)
                          for seed, (name, entry) in enumerate(REFUSED_ENTRIES)])
def test_refused_entry_leaves_the_file_untouched(run, workspace, seed, entry):
    target = workspace.target(5, seed=seed)
    assert_error_run(run(target.name, input=entry), current_id_text(5), INVALID_ID)
    assert target.read() == target.data, f"target after {entry!r}"


# A read of the line that fails is no end of it: the entry is refused. One
# that a signal cuts short (a socket's receive timeout keeps a read from
# restarting) is read again. The line comes from a FIFO a byte at a time; the
# fault is the second read's.
@pytest.mark.posix
@pytest.mark.parametrize("error, expected_id", [
    pytest.param("EIO", None, id="failed_read_refuses_the_entry"),
    pytest.param("EINTR", 12, id="interrupted_read_is_read_again"),
])
def test_read_failing_in_the_middle_of_the_line(run, workspace, target, error, expected_id):
    fifo = workspace.full("entry.fifo")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    writer = os.open(fifo, os.O_WRONLY)
    os.set_blocking(reader, True)
    os.write(writer, b"12\n")
    os.close(writer)
    try:
        outcome = run(target.name, stdin=reader, input=None, env=without_leak_check(),
                      prefix=strace_prefix(fifo, "read", f"read:error={error}:when=2"))
    finally:
        os.close(reader)
    assert_refused_else_written(outcome, target, expected_id)


# Unquoted, a path arrives in pieces, joined with single spaces: a double space
# is lost. Both files are there in every run; only the one named may change.
SPACED_NAME = "My Game  Folder RPG_RT.exe"
SINGLE_SPACED_NAME = "My Game RPG_RT.exe"


@pytest.mark.parametrize("arguments, entry, changed", [
    pytest.param(["My", "Game", "Folder", "RPG_RT.exe"], b"12\n", None, id="double_space_lost"),
    pytest.param(["My", "Game", "RPG_RT.exe"], b"12\n", (SINGLE_SPACED_NAME, 12), id="pieces_joined"),
    pytest.param([SPACED_NAME], b"13\n", (SPACED_NAME, 13), id="quoted"),
])
def test_path_with_spaces_in_pieces(run, workspace, arguments, entry, changed):
    targets = [workspace.target(5, name=name) for name in (SPACED_NAME, SINGLE_SPACED_NAME)]
    outcome = run(*arguments, input=entry)
    if changed is None:
        assert_error_run(outcome, NOT_FOUND)
    else:
        assert_success_run(outcome, 5)
    for target in targets:
        expected = target.data
        if changed and changed[0] == target.name:
            expected = patched(target.data, changed[1])
        assert target.read() == expected, f"{target.name!r} afterwards"


def test_smallest_whole_site_is_patched(run, workspace):
    target = workspace.target(5, name="exact.exe", size=SITE_END)
    assert_success_run(run(target.name, input=b"3\n"), 5)
    assert target.read() == patched(target.data, 3), "target afterwards"


def test_path_outside_the_ansi_code_page(run, workspace):
    # Game folders often carry Japanese names, which a Western Windows's ANSI
    # code page cannot spell.
    os.mkdir(workspace.full("ゲーム"))
    target = workspace.target(5, name=os.path.join("ゲーム", "RPG_RT.exe"))
    assert_success_run(run(target.name, input=b"12\n"), 5)
    assert target.read() == patched(target.data, 12), "target afterwards"


# A line of up to 64 KiB, its line end not counted, is read to its end; one
# longer than that is no entry, whatever its first field says.
@pytest.mark.parametrize("entry, expected_id", [
    pytest.param(b" " * (LONGEST_LINE - 2) + b"12\n", 12, id="the_longest_line"),
    pytest.param(b"12" + b" " * (LONGEST_LINE - 2) + b"\r\n", 12, id="the_longest_line_then_CR_LF"),
    pytest.param(b" " * (LONGEST_LINE - 1) + b"12\n", None, id="one_past_the_longest_line"),
    pytest.param(b"12" + b" " * LONGEST_LINE + b"\n", None, id="number_then_a_line_too_long"),
])
def test_longest_line(run, target, entry, expected_id):
    assert_refused_else_written(run(target.name, input=entry), target, expected_id)


# Input that never ends its line cannot hold the run: it is refused within a
# second, and the file is untouched.
@pytest.mark.parametrize("source", ["dev_zero", "endless_pipe"])
def test_line_without_an_end_is_refused_at_once(run, target, source):
    if source == "dev_zero":
        stdin = open("/dev/zero", "rb")
        producer = None
    else:
        producer = subprocess.Popen(["sh", "-c", "yes 1 | tr -d '\\n'"], stdout=subprocess.PIPE)
        stdin = producer.stdout
    try:
        running = run.start(target.name, stdin=stdin)
        running.read_until(current_id_text(5))
        shown_at = time.monotonic()
        running.read_until(INVALID_ID)
        waited = time.monotonic() - shown_at
        outcome = running.finish()
    finally:
        stdin.close()
        if producer:
            producer.kill()
            producer.wait()
    assert waited < 1.0, f"the entry was refused {waited:.3f} s after the prompt"
    assert_error_run(outcome, current_id_text(5), INVALID_ID)
    assert target.read() == target.data, f"target after {source}"


# A socket that keeps its messages apart gives the first line of its first
# message, or the whole message where it has no line end; nothing is read
# after the first message, not even to look for an LF after a CR.
@pytest.mark.posix
@pytest.mark.parametrize("kind", [
    pytest.param(socket.SOCK_SEQPACKET, id="seqpacket"),
    pytest.param(socket.SOCK_DGRAM, id="dgram")])
@pytest.mark.parametrize("messages, expected_id", [
    pytest.param([b"12\n34\n", b"56\n"], 12, id="first_line_of_the_first_message"),
    pytest.param([b"12", b"34\n"], 12, id="message_without_a_line_end"),
    pytest.param([b"12\r", b"\n"], 12, id="cr_at_the_end_of_the_message"),
    pytest.param([b" " * (LONGEST_LINE - 2) + b"12\r\n", b"34\n"], 12, id="longest_line"),
    pytest.param([b" " * (LONGEST_LINE - 1) + b"12\n", b"34\n"], None, id="one_past_the_longest_line"),
    pytest.param([b"\n", b"12\n"], None, id="empty_first_line"),
])
def test_message_socket_gives_its_first_message(run, target, kind, messages, expected_id):
    reader, writer = socket.socketpair(socket.AF_UNIX, kind)
    writer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 * LONGEST_LINE)
    for message in messages:
        writer.send(message)
    try:
        # The writer stays open: a read past the first message would wait.
        outcome = run(target.name, stdin=reader)
        reader.setblocking(False)
        left = [reader.recv(2 * LONGEST_LINE) for _ in messages[1:]]
    finally:
        reader.close()
        writer.close()
    assert_refused_else_written(outcome, target, expected_id)
    assert left == messages[1:], "the messages after the first, left in the socket"
