"""Keys that do not edit the entry, as each common terminal sends them:
cursor, function and Alt keys, a lone Esc and a terminal's reply are skipped
whole, so the entry holds exactly what was typed around them."""

import time

import pytest

from harness import PROMPT, current_id_text, patched

# A real Windows console never gets a terminal's escape sequences. Under
# Wine, its console turns those it knows into key events and lets the others
# through as characters: the cases of those run on POSIX only.
POSIX_ONLY = pytest.mark.posix

# The bytes of one key, typed between 1 and 2. Nothing follows them for a
# while, so a lone Esc is seen as one.
SEQUENCES = [
    pytest.param(b"\x1b[[A", id="Linux_console_F1", marks=POSIX_ONLY),
    pytest.param(b"\x1b[[E", id="Linux_console_F5", marks=POSIX_ONLY),
    pytest.param(b"\x1b\x1b[A", id="rxvt_Alt_Up", marks=POSIX_ONLY),
    pytest.param(b"\x1b[2$", id="rxvt_Shift_Insert", marks=POSIX_ONLY),
    pytest.param(b"\x1b[11^", id="rxvt_Ctrl_F1", marks=POSIX_ONLY),
    pytest.param(b"\x1b[1;5A", id="xterm_Ctrl_Up"),
    pytest.param(b"\x1b[15~", id="xterm_F5"),
    pytest.param(b"\x1b[200~", id="bracketed_paste_start"),
    pytest.param(b"\x1b[M 55", id="X10_mouse_report_with_digits", marks=POSIX_ONLY),
    pytest.param(b"\x1bOP", id="SS3_F1"),
    pytest.param(b"\x1bO1;2P", id="SS3_Shift_F1", marks=POSIX_ONLY),
    # On Windows, Esc empties the entry (test_typed_entry.py).
    pytest.param(b"\x1b", id="lone_Esc", marks=POSIX_ONLY),
    pytest.param(b"\x1bx", id="Alt_with_a_letter"),
    pytest.param("\x1bé".encode(), id="Alt_with_a_two_byte_character"),
    pytest.param("\x1b漢".encode(), id="Alt_with_a_three_byte_character"),
    pytest.param(b"\x1b]11;rgb:ffff/ffff/ffff\x07", id="OSC_reply_to_BEL", marks=POSIX_ONLY),
    pytest.param(b"\x1b]11;rgb:0000/0000/0000\x1b\\", id="OSC_reply_to_ST", marks=POSIX_ONLY),
]


@pytest.mark.parametrize("sequence", SEQUENCES)
def test_key_sequence_leaves_the_entry_as_typed(terminal, target, sequence):
    with terminal(target.name, env={"LANG": "C.UTF-8"}) as term:
        term.wait_for_entry()
        term.type(b"1")
        term.wait_for(PROMPT + "1")
        term.type(sequence)
        time.sleep(0.1)
        term.type(b"2")
        time.sleep(0.05)
        term.type(b"\r")
        term.wait_for("Done.")
        assert term.lines()[3] == current_id_text(5) + PROMPT + "12", "screen"
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 12), "target afterwards"
