"""What only the Windows program does: expand wildcards in its arguments,
wait a moment for a file that another program holds and refuse one that a
running game holds open, and work at a Japanese console (code page 932)."""

import os
import shutil
import time

import pytest

from harness import (CANNOT_WRITE, INVALID_ID, MARKER_OFFSET, NOT_FOUND, PAUSE_S, PROMPT, QUICK_S,
                     SLOT_OFFSET, TONE_S, assert_error_run, assert_success_run, current_id_text,
                     patched)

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


def held_by_helper(run, target, *arguments):
    """hold_file holding `target`, once it says it does."""
    holder = run.helper(target.name, *arguments)
    word = holder.proc.stdout.readline().strip()
    if word != b"held" and holder.proc.wait(timeout=QUICK_S) is not None:
        word += holder.proc.stderr.read()
    assert word == b"held", "the holder's word (and what it said on ending)"
    return holder


# As a virus scanner looks at a freshly copied file: the banner and the
# current ID come at once, held or not, and the program goes on trying to
# open the file for writing until the hold ends.
def test_file_held_for_a_moment_is_written_once_let_go(run, target):
    holder = held_by_helper(run, target)
    running = run.start(target.name)
    running.read_until(current_id_text(5))
    time.sleep(0.3)  # time to give up, were it not to try again
    assert running.proc.poll() is None, "the program ended while the file was held"
    holder.proc.stdin.close()
    assert holder.proc.wait(timeout=QUICK_S) == 0, "the holder's end"
    assert_success_run(running.finish(b"12\n"), 5)
    assert target.read() == patched(target.data, 12), "target afterwards"


# A file still held after the program's tries: held as a running game holds
# it (others may read), it can be read but not written; held without read
# sharing, it cannot be opened at all, and counts as not found. The tries
# take about a second and a half, the warning tone a quarter of a second more.
@pytest.mark.parametrize("hold, lines", [
    pytest.param((), [current_id_text(5), CANNOT_WRITE], id="held_as_by_a_game"),
    pytest.param(("unshared",), [NOT_FOUND], id="held_against_reading"),
])
def test_file_held_by_a_running_game_is_not_written(run, target, hold, lines):
    holder = held_by_helper(run, target, *hold)
    try:
        running = run.start(target.name)
        running.read_until(lines[-1], timeout=QUICK_S)
        seconds = time.monotonic() - running.started
        outcome = running.finish(b"12\n")
    finally:
        holder.proc.stdin.close()
        holder.proc.wait(timeout=QUICK_S)
    assert_error_run(outcome, *lines)
    assert target.read() == target.data, "held target afterwards"
    assert 1.5 + TONE_S <= seconds < 3.0, f"the message came {seconds:.3f} s after the start"


# Another Windows program's byte-range lock: Wine lets reads and writes
# through it, so the program takes its own lock on the site's bytes, which
# meets the other one; after the tries (about 1.5 s) the run is refused, the
# file untouched. A lock on bytes outside the site stands in nobody's way.
@pytest.mark.parametrize("offset, length, written", [
    pytest.param(SLOT_OFFSET, 1, False, id="lock_on_the_site"),
    pytest.param(0, MARKER_OFFSET, True, id="lock_on_other_bytes"),
])
def test_byte_range_lock_of_another_program(run, target, offset, length, written):
    holder = held_by_helper(run, target, "lock", str(offset), str(length))
    try:
        outcome = run(target.name, input=b"12\n")
    finally:
        holder.proc.stdin.close()
        holder.proc.wait(timeout=QUICK_S)
    if written:
        assert_success_run(outcome, 5)
        assert target.read() == patched(target.data, 12), "target afterwards"
    else:
        assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
        assert outcome.seconds >= 1.5 + TONE_S + PAUSE_S - 0.05, f"the run took {outcome.seconds:.3f} s"
        assert target.read() == target.data, "locked target afterwards"


# The caller's shell appends the program's output to the game file itself:
# none of the program's text lands in the game. cmd keeps its own handle on
# the file, which shares no writing, so the program cannot open it for
# writing either: the file stays exactly as it was, and the run still ends.
def test_output_appended_to_the_target_through_cmd(program, run, workspace, target):
    shutil.copy(program.path, workspace.full("vorn_varid_changer.exe"))
    workspace.write("entry.txt", b"12\r\n")
    command = f"vorn_varid_changer.exe {target.name} >> {target.name} < entry.txt"
    outcome = run("/c", command, executable="cmd")
    assert outcome.status == 0, "exit status"
    assert target.read() == target.data, "target afterwards"


def test_console_code_page_is_the_one_the_case_is_for(terminal, console_code_page):
    # Wine's own chcp, on a console such as the cases' program gets.
    with terminal("/c", "chcp", executable="cmd") as term:
        assert term.wait_exit() == 0, "chcp's exit status"
        shown = term.text()
    assert shown.endswith(f": {console_code_page}"), f"chcp says {shown!r}"


# A game in a folder whose name the ANSI code page may lack, typed at a
# Japanese console as at any other.
def test_target_in_a_folder_with_a_japanese_name(terminal, workspace):
    os.mkdir(workspace.full("ゲーム"))
    target = workspace.target(name=os.path.join("ゲーム", "RPG_RT.exe"))
    with terminal(target.name) as term:
        term.wait_for_entry()
        term.type(b"12\r")
        term.wait_for("Done.")
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 12), "target afterwards"


# Code page 65000 (UTF-7) writes other characters in ASCII ("+1ZE-" for 힣):
# a character typed there is kept as the code page's "?", never as the digits
# of its UTF-7 form, so the entry is refused and the file left as it was.
@pytest.mark.parametrize("typed", ["힣", "흭"])
def test_utf7_console_takes_no_digits_from_a_character(run, program, workspace, target, typed):
    shutil.copy(program.path, workspace.full("vorn_varid_changer.exe"))
    with run.terminal("/c", f"chcp 65000 >nul & vorn_varid_changer.exe {target.name}",
                      executable="cmd", env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}) as term:
        term.wait_for_entry()
        term.type(typed.encode())
        term.wait_for(current_id_text(5) + PROMPT + "?")
        term.type(b"\r")
        term.wait_for(INVALID_ID)
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == target.data, "target afterwards"
