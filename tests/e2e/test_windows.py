"""What only the Windows program does: expand wildcards in its arguments, and
refuse a file that a running game holds open."""

import pytest

from harness import (CANNOT_WRITE, NOT_FOUND, QUICK_S, assert_error_run, assert_success_run,
                     current_id_text, patched)

pytestmark = pytest.mark.win32


def test_wildcard_argument_names_the_matching_file(run, target):
    assert_success_run(run("RPG_R?.e*", input=b"12\n"), 5)
    assert target.read() == patched(target.data, 12), "target afterwards"


def test_wildcard_matching_two_files_names_none(run, workspace, target):
    # Matching two files gives two names, joined into one that names none.
    other = workspace.target(6, name="RPG_RT2.exe")
    assert_error_run(run("RPG_RT*.exe", input=b"13\n"), NOT_FOUND)
    assert target.read() == target.data, "first match afterwards"
    assert other.read() == other.data, "second match afterwards"


def test_file_held_by_a_running_game_is_not_written(run, target):
    holder = run.helper(target.name)
    try:
        word = holder.proc.stdout.readline().strip()
        if word != b"held" and holder.proc.wait(timeout=QUICK_S) is not None:
            word += holder.proc.stderr.read()
        assert word == b"held", "the holder's word (and what it said on ending)"
        outcome = run(target.name, input=b"12\n")
    finally:
        holder.proc.stdin.close()
        holder.proc.wait(timeout=QUICK_S)
    assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    assert target.read() == target.data, "held target afterwards"
