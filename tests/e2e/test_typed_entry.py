"""What a typed entry shows and what it counts for: characters of no columns
(combining marks, zero-width and format characters, variation selectors)
taken back with Backspace leave the screen showing what the entry holds, and
only an entry finished with Enter is written."""

import os
import subprocess
import signal
import time

import pyte
import pytest
from wcwidth import wcwidth

from harness import (BANNER, INVALID_ID, PROMPT, QUICK_S, RUN_TIMEOUT_S, current_id_text,
                     patched)

BACKSPACE = "\x7f"
ENTRY_STARTS_AT = len(current_id_text(5) + PROMPT)
ENTRY_ROW = len(BANNER)


def columns(char):
    """The columns a terminal gives a character: wcwidth's, but for the Hangul
    Jamo medial vowels and final consonants, which terminals join to the
    leading consonant before them (this wcwidth gives them one)."""
    return 0 if 0x1160 <= ord(char) <= 0x11FF else wcwidth(char)


class TerminalScreen(pyte.Screen):
    """pyte's screen with characters of no columns kept as a terminal keeps
    them: on the cell before the cursor, as they came. pyte itself joins only
    combining marks to that cell (normalised, so that か and U+3099 become
    one character), and drops a zero-width space, a joiner or a variation
    selector together with the rest of the text that came with it."""

    def draw(self, data):
        for char in data:
            if columns(char) != 0:
                super().draw(char)
                continue
            x, y = self.cursor.x, self.cursor.y
            if x == 0 and y > 0:
                x, y = self.columns, y - 1
            if x > 0:
                cell = self.buffer[y][x - 1]
                self.buffer[y][x - 1] = cell._replace(data=cell.data + char)
                self.dirty.add(y)


def on_terminal_screen(term):
    """Puts the terminal's output on a TerminalScreen; called before anything
    the program printed has been read."""
    term.screen = TerminalScreen(term.COLUMNS, term.ROWS)
    term.stream = pyte.ByteStream(term.screen)
    return term


def row_text(term, row):
    """The characters in the cells of a row, those of no columns with them;
    blanks at its end left off."""
    line = term.screen.buffer[row]
    return "".join(line[x].data for x in range(term.COLUMNS)).rstrip(" ")


def wait_for_row(term, row, expected):
    expected = expected.rstrip(" ")
    deadline = time.monotonic() + QUICK_S
    while row_text(term, row) != expected:
        assert time.monotonic() < deadline, \
            f"row {row} shows {row_text(term, row)!r}, not {expected!r}"
        assert term.proc.poll() is None, f"the program ended; row {row} shows {row_text(term, row)!r}"
        term.pump(0.01)


def shown_by(console_code_page, characters):
    """How the entry's characters are shown: as typed on a UTF-8 terminal
    (`console_code_page` None); on the Windows console, a character its code
    page lacks is kept and shown as "?", under Wine one for each of its UTF-16
    units (two beyond the basic plane)."""
    if console_code_page is None:
        return "".join(characters)

    def in_code_page(c):
        try:
            c.encode(f"cp{console_code_page}")
            return c
        except UnicodeEncodeError:
            return "?" * (len(c.encode("utf-16-le")) // 2)
    return "".join(in_code_page(c) for c in characters)


def value_of(text):
    """The ID a person reads from the shown entry: its leading digits."""
    digits = ""
    for c in text:
        if not c.isascii() or not c.isdigit():
            break
        digits += c
    return int(digits or "0")


# Each key is typed alone; after each, the screen must show what the entry
# holds, with nothing left over from a character taken back (on the cell of
# the character before a zero-width one, or on the prompt's last cell).
@pytest.mark.parametrize("keys", [
    pytest.param(["1", "2", "\u0301", BACKSPACE, BACKSPACE, "9"], id="combining_accent_and_two_Backspaces"),
    pytest.param(["3", "\u0301", "\u0308", BACKSPACE, BACKSPACE, "4"], id="two_combining_marks_taken_back"),
    pytest.param(["1", "\u200b", "2"], id="zero_width_space_inside"),
    pytest.param(["5", "\u200d", BACKSPACE, BACKSPACE, "6"], id="zero_width_joiner_taken_back"),
    pytest.param(["1", "\ufe0f", BACKSPACE, "3"], id="variation_selector_taken_back"),
    pytest.param(["\u0301", BACKSPACE, "8"], id="combining_accent_first_in_the_entry"),
    pytest.param(["\u200b", "\u0301", BACKSPACE, BACKSPACE, "2", "1"], id="two_zero_width_first_in_the_entry"),
    pytest.param(["7", "か", "\u3099", BACKSPACE, BACKSPACE, "2"], id="kana_voiced_sound_mark_taken_back"),
    pytest.param(["１", "\u0301", BACKSPACE, "２", BACKSPACE, BACKSPACE, "4", "2"], id="full_width_digit_with_a_mark"),
    pytest.param(["漢", BACKSPACE, "3"], id="CJK_character_taken_back"),
    pytest.param(["\u1100", "\u1161", "\u11a8", BACKSPACE, BACKSPACE, BACKSPACE, "5"], id="Hangul_Jamo_taken_back"),
    pytest.param(["\U0001F600", "\ufe0f", BACKSPACE, BACKSPACE, "9"], id="emoji_with_variation_selector"),
    pytest.param(["2", "\u0301", "3"], id="combining_accent_kept"),
])
def test_screen_shows_the_entry_and_the_entry_is_written(terminal, console_code_page, target,
                                                          keys):
    with on_terminal_screen(terminal(target.name, env={"LANG": "C.UTF-8"})) as term:
        term.wait_for_entry()
        entry = []
        for key in keys:
            if key == BACKSPACE:
                entry.pop()
            else:
                entry.append(key)
            term.type(key.encode())
            wait_for_row(term, ENTRY_ROW, current_id_text(5) + PROMPT + shown_by(console_code_page, entry))
        shown = row_text(term, ENTRY_ROW)[ENTRY_STARTS_AT:]
        written = value_of(shown)
        term.type(b"\r")
        term.wait_for("Done." if written else INVALID_ID)
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == (patched(target.data, written) if written else target.data), \
        f"target afterwards (the screen showed the entry {shown!r})"


def ignoring_hang_up():
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


# The terminal closed with an entry typed but not finished: the entry is not
# written. A caller that ignores SIGHUP (nohup, trap '' HUP) gets a run that
# ends by itself, at the end of the input; otherwise SIGHUP ends it.
@pytest.mark.posix
@pytest.mark.parametrize("preexec_fn, status", [
    pytest.param(ignoring_hang_up, 0, id="SIGHUP_ignored"),
    pytest.param(None, -signal.SIGHUP, id="SIGHUP_ends_it"),
])
def test_terminal_closed_in_the_middle_of_an_entry(terminal, target, preexec_fn, status):
    with terminal(target.name, preexec_fn=preexec_fn) as term:
        term.wait_for_entry()
        term.type(b"12")
        term.wait_for(PROMPT + "12")
        os.close(term.master)
        term.master = -1
        try:
            ended = term.proc.wait(timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end after the terminal closed") from None
        assert ended == status, "exit status"
        assert term.stderr() == b"", "standard error"
    assert target.read() == target.data, "target afterwards"


# Ctrl+D ends the input: on an entry typed but not finished, the entry is
# refused; on an empty one it is the empty entry, refused as before.
@pytest.mark.posix
@pytest.mark.parametrize("typed, shown", [
    pytest.param(b"12", "12", id="after_12"),
    pytest.param(b"12\x7f\x7f3", "3", id="after_an_edited_entry"),
    pytest.param(b"", "", id="on_an_empty_entry"),
])
def test_ctrl_d_refuses_the_entry(terminal, target, typed, shown):
    with terminal(target.name) as term:
        term.wait_for_entry()
        term.type(typed)
        term.wait_for(PROMPT + shown)
        term.type(b"\x04")
        term.wait_for(INVALID_ID)
        assert term.wait_exit() == 0, "exit status"
        assert term.lines() == BANNER + [(current_id_text(5) + PROMPT + shown).rstrip(), INVALID_ID], \
            "screen afterwards"
    assert target.read() == target.data, "target afterwards"


# After the program was stopped and continued, the prompt and the entry are
# shown again on a line of their own; a zero-width character taken back there
# leaves that line showing the entry.
@pytest.mark.posix
def test_entry_shown_again_after_a_stop(terminal, target):
    with on_terminal_screen(terminal(target.name, env={"LANG": "C.UTF-8"})) as term:
        term.wait_for_entry()
        for key, shown in [("1", "1"), ("\u0301", "1\u0301")]:
            term.type(key.encode())
            wait_for_row(term, ENTRY_ROW, current_id_text(5) + PROMPT + shown)
        # The program leads a process group that no shell controls: Ctrl+Z
        # does not stop it, and it goes on at once as after fg.
        term.proc.send_signal(signal.SIGTSTP)
        deadline = time.monotonic() + QUICK_S
        while True:
            rows = [row for row in range(ENTRY_ROW + 1, term.ROWS)
                    if row_text(term, row) == PROMPT + "1\u0301"]
            if rows:
                break
            assert time.monotonic() < deadline, f"the entry was not shown again:\n{term.text()}"
            term.pump(0.01)
        for key, shown in [(BACKSPACE, "1"), ("2", "12")]:
            term.type(key.encode())
            wait_for_row(term, rows[0], PROMPT + shown)
        term.type(b"\r")
        term.wait_for("Done.")
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 12), "target afterwards"
