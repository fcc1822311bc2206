"""The dialogue on a terminal: the prompt, typing and editing the entry, and
the final pause that a key cuts short."""

import time

import pytest

from harness import (BANNER, CUT_SHORT_S, INVALID_FILE, INVALID_ID, NO_FILE, PAUSE_S, PROMPT,
                     assert_settings_restored, current_id_text, patched, wait_in_syscall,
                     wait_until)

BELL = b"\a"


def test_typed_entry_on_the_prompt_line(program, terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    assert term.lines() == BANNER + [current_id_text(5) + PROMPT.rstrip()], "screen at the prompt"
    assert (term.screen.cursor.y, term.screen.cursor.x) == (3, len(current_id_text(5) + PROMPT)), \
        "cursor after the prompt"
    # A cursor key does not edit the entry; Backspace takes back the 9.
    term.type(b"1")
    term.type(b"\x1b[A")
    term.type(b"9")
    term.type(b"\x7f")
    term.type(b"2")
    term.wait_for(PROMPT + "12")
    term.type(b"\r")
    term.wait_for("Done.")
    assert term.lines() == BANNER + [current_id_text(5) + PROMPT + "12", "", "Done."], \
        "screen after the entry"
    assert term.screen.cursor.y == 6, "cursor row after Done."
    assert term.wait_exit() == 0, "exit status"
    assert term.stderr() == b"", "standard error"
    if program.platform == "posix":
        assert BELL not in term.raw, "a warning tone with Done."
    assert_settings_restored(term)
    assert target.read() == patched(target.data, 12), "target afterwards"


# The line editor holds 255 bytes of an entry: a key typed beyond them is
# neither shown nor taken.
@pytest.mark.posix
def test_typed_entry_holds_255_bytes(terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    held = b" " * 254 + b"7"
    term.type(held + b"8")
    wait_until(lambda: term.raw.endswith(held), lambda: f"the entry was not shown: {term.raw[-20:]!r}",
               between=term.look)
    term.type(b"\r")
    term.wait_for("Done.")
    assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 7), "target afterwards"


def test_key_cuts_the_pause_short(terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    term.type(b"12\r")
    term.wait_for("Done.")
    wait_in_syscall(term.proc.pid, "sleep")  # in the pause
    pressed_at = time.monotonic()
    term.type(b"x")
    assert term.wait_exit() == 0, "exit status"
    waited = term.exited_at - pressed_at
    assert waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after the key"
    assert_settings_restored(term)
    assert "x" not in term.text(), "the key that ended the pause was echoed"
    assert target.read() == patched(target.data, 12), "target afterwards"


def test_key_typed_ahead_ends_the_pause_at_once(terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    typed_at = time.monotonic()
    # A function key typed with the entry, before the pause begins.
    term.type(b"12\r\x1b[15~")
    assert term.wait_exit() == 0, "exit status"
    waited = term.exited_at - typed_at
    assert waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after Enter"
    assert term.lines() == BANNER + [current_id_text(5) + PROMPT + "12", "", "Done."], \
        "screen afterwards"
    assert_settings_restored(term)
    assert target.read() == patched(target.data, 12), "target afterwards"


def test_pause_without_a_key_runs_its_time(terminal):
    term = terminal()
    term.wait_for(NO_FILE)
    shown_at = time.monotonic()
    assert term.wait_exit() == 0, "exit status"
    waited = term.exited_at - shown_at
    assert waited > PAUSE_S - 0.2, f"the pause lasted only {waited:.3f} s"
    assert term.lines() == BANNER + [NO_FILE], "screen afterwards"
    assert_settings_restored(term)


def test_error_pause_cut_short_by_a_key(terminal, workspace):
    bad = workspace.target(5, name="bad.exe", marker=b"\0\0\0\0")
    term = terminal(bad.name)
    term.wait_for(INVALID_FILE)
    pressed_at = time.monotonic()
    term.type(b" ")
    assert term.wait_exit() == 0, "exit status"
    waited = term.exited_at - pressed_at
    assert waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after the key"
    assert term.lines() == BANNER + [INVALID_FILE], "screen afterwards"


# The refusal comes with the warning tone, on a terminal its bell, rung once
# and before the message (on Windows Beep plays it, which Wine does not pass
# to the terminal).
def test_refused_typed_entry_ends_on_a_line_of_its_own(program, terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    term.type(b"0\r")
    term.wait_for(INVALID_ID)
    term.type(b"q")
    assert term.wait_exit() == 0, "exit status"
    assert term.lines() == BANNER + [current_id_text(5) + PROMPT + "0", INVALID_ID], \
        "screen afterwards"
    if program.platform == "posix":
        assert term.raw.count(BELL) == 1, "the warning tone"
        assert term.raw.index(BELL) < term.raw.index(INVALID_ID.encode()), "the tone before the message"
    assert target.read() == target.data, "target afterwards"


# Characters of the entry that take two columns: Backspace erases what the
# character took, so the screen always shows what the entry holds. The
# Windows console keeps the entry in its code page: 437 lacks the wide
# characters, 932 (Japanese) has them but lacks "é". A character the code page
# lacks is kept and shown as "?", never as a look-alike, and a full-width
# digit is never a digit. `shown` is keyed by the console's code page (None:
# a POSIX terminal, UTF-8).
@pytest.mark.parametrize("keys, shown, entered", [
    pytest.param(["１", "２", "\x7f"], {None: "１", 437: "?", 932: "１"}, None,
                 id="Backspace_over_a_full_width_digit"),
    pytest.param(["１", "２", "\x7f", "\x7f", "1", "2"], {None: "12", 437: "12", 932: "12"}, 12,
                 id="full_width_digits_taken_back"),
    pytest.param(["１", "２"], {None: "１２", 437: "??", 932: "１２"}, None,
                 id="full_width_digits_are_not_digits"),
    pytest.param(["漢", "\x7f", "3"], {None: "3", 437: "3", 932: "3"}, 3,
                 id="Backspace_over_a_CJK_character"),
    pytest.param(["カ", "ナ", "\x7f", "\x7f", "1", "2"], {None: "12", 437: "12", 932: "12"}, 12,
                 id="kana_taken_back_then_digits"),
    pytest.param(["한", "1"], {None: "한1", 437: "?1", 932: "?1"}, None,
                 id="character_no_code_page_has"),
    pytest.param(["é", "1"], {None: "é1", 437: "é1", 932: "?1"}, None,
                 id="character_only_one_code_page_has"),
    pytest.param(["é", "\x7f", "7"], {None: "7", 437: "7", 932: "7"}, 7,
                 id="Backspace_over_a_character_the_code_page_lacks"),
])
def test_wide_characters_are_erased_whole(terminal, console_code_page, target, keys, shown,
                                          entered):
    with terminal(target.name, env={"LANG": "C.UTF-8"}) as term:
        term.wait_for_entry()
        for key in keys:  # one key at a time, as typed
            term.type(key.encode())
            time.sleep(0.05)
        expected = current_id_text(5) + PROMPT + shown[console_code_page]
        term.wait_for_line(row=3, line=expected)
        columns = len(current_id_text(5) + PROMPT) + \
            sum(2 if ord(c) >= 0x1100 else 1 for c in shown[console_code_page])
        assert term.screen.cursor.x == columns, "cursor after the entry"
        term.type(b"\r")
        term.wait_for(INVALID_ID if entered is None else "Done.")
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == (target.data if entered is None else patched(target.data, entered)), \
        "target afterwards"


# Backspace stops at the left edge, in the Windows console and in most POSIX
# terminals; the entry is erased back across the line end where it has
# wrapped.
def test_backspace_across_a_wrapped_entry(terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    before = current_id_text(5) + PROMPT
    room = term.COLUMNS - len(before)
    for _ in range(room + 5):  # five past the line end
        term.type(b"1")
        time.sleep(0.01)
    term.wait_for_line(row=4, line="1" * 5)
    for _ in range(10):
        term.type(b"\x7f")
        time.sleep(0.01)
    term.wait_for_line(row=3, line=before + "1" * (room - 5))
    assert term.lines()[4:5] in ([], [""]), f"the wrapped part is still shown:\n{term.text()}"
    term.type(b"2\r")
    term.wait_for(INVALID_ID)  # 1073741824 is the largest ID; this has 40 digits
    assert term.wait_exit() == 0, "exit status"
    assert term.lines()[3] == before + "1" * (room - 5) + "2", "the entry as it was taken"
    assert target.read() == target.data, "target afterwards"
