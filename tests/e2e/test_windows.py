"""What only the Windows program does: expand wildcards in its arguments,
wait a moment for a file that another program holds and refuse one that a
running game holds open, and work at a Japanese console (code page 932)."""

import os
import shutil
import time

import pytest

from harness import (CANNOT_WRITE, INVALID_ID, NOT_FOUND, PROMPT, QUICK_S, TONE_S, assert_error_run,
                     assert_success_run, current_id_text, patched)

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


def wait_for_the_image(running, program):
    """Waits until Wine has mapped the program into the process it started
    (the same process, as wine and its loader replace themselves): the
    program then starts within moments, and opens its target first."""
    deadline = time.monotonic() + QUICK_S
    while True:
        try:
            with open(f"/proc/{running.pid}/maps") as maps:
                if program.path in maps.read():
                    return
        except OSError:
            pass
        assert time.monotonic() < deadline, "Wine did not load the program"
        assert running.proc.poll() is None, "the program ended before it was loaded"
        time.sleep(0.01)


def test_file_held_for_a_moment_is_written_once_let_go(program, run, target):
    # As a virus scanner looks at a freshly copied file: the hold ends 300 ms
    # after Wine has loaded the program, which opens the file before it shows
    # anything, while the program goes on trying.
    holder = held_by_helper(run, target)
    running = run.start(target.name)
    wait_for_the_image(running, program)
    time.sleep(0.3)
    assert running.stdout == b"" and running.proc.poll() is None, "the program did not wait"
    holder.proc.stdin.close()
    let_go_at = time.monotonic()
    assert holder.proc.wait(timeout=QUICK_S) == 0, "the holder's end"
    running.read_until(current_id_text(5))
    waited = time.monotonic() - let_go_at
    assert_success_run(running.finish(b"12\n"), 5)
    assert target.read() == patched(target.data, 12), "target afterwards"
    assert waited < 1.0, f"the file was opened {waited:.3f} s after it was let go"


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
