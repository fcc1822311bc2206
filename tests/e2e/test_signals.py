"""Signals that end the program while it waits for the entry or pauses: the
terminal comes back as it was, and the file is as it was or fully changed."""

import signal
import time

import pytest

from harness import CUT_SHORT_S, INVALID_ID, PROMPT, assert_settings_restored, patched


def test_ctrl_c_ends_the_entry_at_once(program, terminal, target):
    term = terminal(target.name)
    term.wait_for_entry()
    term.type(b"12")
    term.wait_for(PROMPT + "12")
    pressed_at = time.monotonic()
    term.type(b"\x03")
    status = term.wait_exit()
    waited = term.exited_at - pressed_at
    assert waited < CUT_SHORT_S, f"the program ended {waited:.3f} s after Ctrl+C"
    if program.platform == "posix":
        assert status == -signal.SIGINT, "end by SIGINT"
    assert "Done." not in term.text(), "Done. was shown after Ctrl+C"
    assert_settings_restored(term)
    assert target.read() == target.data, "target after Ctrl+C"


# Any of the signals that end a process, from the keyboard or sent, ends the
# program while the entry is typed.
@pytest.mark.posix
@pytest.mark.parametrize("keys, signal_number", [
    pytest.param(b"\x1c", signal.SIGQUIT, id="sigquit_from_ctrl_backslash"),
    pytest.param(None, signal.SIGTERM, id="sigterm_sent"),
    pytest.param(None, signal.SIGHUP, id="sighup_sent"),
])
def test_ending_signal_restores_the_terminal(terminal, target, keys, signal_number):
    term = terminal(target.name)
    term.wait_for_entry()
    term.type(b"12")
    term.wait_for(PROMPT + "12")
    assert term.settings() != term.settings_before, \
        "the terminal was not switched for the entry"
    if keys:
        term.type(keys)
    else:
        term.proc.send_signal(signal_number)
    assert term.wait_exit() == -signal_number, f"end by signal {signal_number}"
    assert "Done." not in term.text(), f"Done. was shown after signal {signal_number}"
    assert_settings_restored(term)
    assert target.read() == target.data, f"target after signal {signal_number}"


# The final pause after a refused entry, and after "Done.".
@pytest.mark.posix
@pytest.mark.parametrize("entry, message, changed_to", [
    pytest.param(b"0\r", INVALID_ID, None, id="after_refused_entry"),
    pytest.param(b"12\r", "Done.", 12, id="after_done"),
])
def test_signal_during_the_pause_restores_the_terminal(terminal, target, entry, message, changed_to):
    term = terminal(target.name)
    term.wait_for_entry()
    term.type(entry)
    term.wait_for(message)
    term.proc.send_signal(signal.SIGTERM)
    assert term.wait_exit() == -signal.SIGTERM, "end by SIGTERM"
    assert_settings_restored(term)
    expected = target.data if changed_to is None else patched(target.data, changed_to)
    assert target.read() == expected, f"target after SIGTERM in the pause after {message!r}"
