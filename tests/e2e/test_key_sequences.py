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

# One key of each kind of sequence, typed between 1 and 2; nothing follows
# it for a while, so a lone Esc is seen as one. The decoder's full table, every
# terminal's variants among them, is KeyDecoderTest's
# (tests/unit/key_decoder_test.cpp); these rows show that a real terminal's
# bytes, arriving as they do, reach it and leave the entry as typed.
SEQUENCES = [
    pytest.param(b"\x1b[1;5A", id="CSI_with_parameters"),
    pytest.param(b"\x1bOP", id="SS3"),
    pytest.param(b"\x1b[[E", id="Linux_console_function_key", marks=POSIX_ONLY),
    pytest.param(b"\x1b]11;rgb:ffff/ffff/ffff\x07", id="string_sequence", marks=POSIX_ONLY),
    pytest.param(b"\x1bx", id="Alt_with_a_key"),
    # On Windows a lone Esc is the console's Esc key, which empties the entry.
    pytest.param(b"\x1b", id="lone_Esc", marks=POSIX_ONLY),
    pytest.param(b"\x1b[M 55", id="mouse_report_with_digits", marks=POSIX_ONLY),
]


@pytest.mark.parametrize("sequence", SEQUENCES)
def test_key_sequence_leaves_the_entry_as_typed(terminal, target, sequence):
    with terminal(target.name, env={"LANG": "C.UTF-8"}) as term:
        term.wait_for_entry()
        term.type(b"1")
        term.wait_for(PROMPT + "1")
        term.type(sequence)
        # A gap longer than the decoder's wait for the rest of a sequence:
        # the gap is what makes a lone Esc one, so it is a sleep.
        time.sleep(0.1)
        term.type(b"2")
        term.wait_for(PROMPT + "12")
        term.type(b"\r")
        term.wait_for("Done.")
        assert term.lines()[3] == current_id_text(5) + PROMPT + "12", "screen"
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 12), "target afterwards"
