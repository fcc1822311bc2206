"""What a typed entry shows and what it counts for: the screen shows what the
entry holds, however it is edited (characters of no columns taken back with
Backspace, the kill and word-erase keys), whatever the screen would not show
(controls, format characters) is not taken, a Tab is taken as the field
separator it is and shown as a space, an entry that wraps at the terminal's
right margin is erased as it is shown, and a terminal of a single-byte
encoding gets a column per byte; only an entry finished with Enter is
written."""

import fcntl
import os
import subprocess
import signal
import struct
import termios
import time
import unicodedata

import pyte
import pytest
from wcwidth import wcwidth

from conftest import locale_installed
from harness import (BANNER, INVALID_ID, PROMPT, RUN_TIMEOUT_S, Screen, current_id_text, patched,
                     wait_until)

BACKSPACE = "\x7f"
KILL = "\x15"  # Ctrl+U, the terminal's kill character by default
WORD_ERASE = "\x17"  # Ctrl+W, its word-erase character
ESC = "\x1b"  # on Windows, empties the entry
ENTRY_STARTS_AT = len(current_id_text(5) + PROMPT)
ENTRY_ROW = len(BANNER)
# A terminal as wide as the prompt line and three columns more.
NARROW = ENTRY_STARTS_AT + 3
# The terminal's encoding: the locale the program runs under and the
# encoding the keys are typed and the screen is read in.
UTF8 = ("C.UTF-8", "utf-8")
LATIN1 = ("de_DE.ISO-8859-1", "latin-1")
# Multibyte encodings that the program does not decode.
EUC_JP = ("ja_JP.EUC-JP", "euc-jp")
GBK = ("zh_CN.GBK", "gbk")


def columns(char):
    """The columns a terminal gives a character: wcwidth's, but for the Hangul
    Jamo medial vowels and final consonants, which terminals join to the
    leading consonant before them (this wcwidth gives them one)."""
    return 0 if 0x1160 <= ord(char) <= 0x11FF else wcwidth(char)


class TerminalScreen(Screen):
    """pyte's screen with characters of no columns kept as a terminal keeps
    them: on the cell before the cursor, as they came. pyte itself joins only
    combining marks to that cell (normalised, so that か and U+3099 become
    one character), and drops a zero-width space, a joiner or a variation
    selector together with the rest of the text that came with it. A wide
    character that would be cut at the right margin goes to the next row,
    leaving the last cell empty, as in xterm, where `wide_characters_wrap`;
    otherwise it is put in the last cell, as pyte does and as Wine's console
    does in the screen it keeps (and draws on the terminal as it is)."""

    wide_characters_wrap = True
    # Characters this terminal draws at widths of its own (its data is of
    # another Unicode version, or it draws ambiguous characters wide), by
    # the columns it gives them.
    own_widths = {}

    def width(self, char):
        return self.own_widths.get(char, columns(char))

    @property
    def display(self):
        """The rows as the cells hold them: pyte's own would take a character
        drawn wide by `own_widths` for a narrow one."""
        return ["".join(self.buffer[y][x].data for x in range(self.columns)) for y in range(self.lines)]

    def draw(self, data):
        for char in data:
            width = self.width(char)
            if self.wide_characters_wrap and width == 2 and self.cursor.x == self.columns - 1:
                self.carriage_return()
                self.linefeed()
            if width != columns(char):
                # A character of the same width in its place, then the
                # character itself in its cell.
                super().draw(" " if width == 1 else "\u3000")
                cell = self.buffer[self.cursor.y][self.cursor.x - width]
                self.buffer[self.cursor.y][self.cursor.x - width] = cell._replace(data=char)
                continue
            if width != 0:
                super().draw(char)
                continue
            x, y = self.cursor.x, self.cursor.y
            if x == 0 and y > 0:
                x, y = self.columns, y - 1
            if x > 0:
                cell = self.buffer[y][x - 1]
                self.buffer[y][x - 1] = cell._replace(data=cell.data + char)
                self.dirty.add(y)


def on_terminal_screen(term, encoding="utf-8", wide_characters_wrap=True, own_widths=None):
    """Puts the terminal's output on a TerminalScreen, read in `encoding`
    (UTF-8 or Latin-1), with `own_widths` for the characters it draws at
    widths of its own; called before anything the program printed has been
    read."""
    term.screen = TerminalScreen(term.COLUMNS, term.ROWS)
    term.screen.wide_characters_wrap = wide_characters_wrap
    term.screen.own_widths = own_widths or {}
    term.stream = pyte.ByteStream(term.screen)
    term.stream.use_utf8 = encoding == "utf-8"
    return term


def row_text(term, row):
    """The characters in the cells of a row, those of no columns with them;
    blanks at its end left off."""
    line = term.screen.buffer[row]
    return "".join(line[x].data for x in range(term.COLUMNS)).rstrip(" ")


def line_text(term, row):
    """The text of the line that begins on `row`, as a person reads it across
    the rows it has wrapped onto (every row after it that is not blank): the
    cell that a terminal leaves empty at the right margin before a wide
    character is left out."""
    width = term.screen.width if isinstance(term.screen, TerminalScreen) else columns
    rows = [row]
    while rows[-1] + 1 < term.ROWS and row_text(term, rows[-1] + 1):
        rows.append(rows[-1] + 1)
    text = ""
    for number in rows:
        cells = [term.screen.buffer[number][x].data for x in range(term.COLUMNS)]
        if number != rows[-1] and cells[-1] == " " and \
                width(term.screen.buffer[number + 1][0].data[:1] or " ") == 2:
            cells.pop()
        text += "".join(cells)
    return text.rstrip(" ")


def wait_for_text(term, row, expected, text_of):
    """Waits until `text_of(term, row)` is `expected`, blanks at its end
    aside; a `row` of None is the one the prompt line starts on."""
    expected = expected.rstrip(" ")

    def shown():
        assert term.proc.poll() is None, f"the program ended; the screen shows:\n{term.text()}"
        return text_of(term, prompt_line_row(term) if row is None else row) == expected
    wait_until(shown, lambda: f"row {row} shows {text_of(term, row or ENTRY_ROW)!r}, not {expected!r}:"
               f"\n{term.text()}", between=term.look)


def wait_for_wrapped_line(term, row, expected):
    """The line that starts on `row`, across the rows it wraps onto."""
    wait_for_text(term, row, expected, line_text)


def wait_for_row(term, row, expected):
    """`row` alone."""
    wait_for_text(term, row, expected, row_text)


def shown_by(console_code_page, characters):
    """How the entry's characters are shown: as typed on a UTF-8 terminal
    (`console_code_page` None); on the Windows console, a character its code
    page lacks is kept and shown as one "?", beyond the basic plane too."""
    if console_code_page is None:
        return "".join(characters)

    def in_code_page(c):
        if c == " ":
            return c
        try:
            c.encode(f"cp{console_code_page}")
            return c
        except UnicodeEncodeError:
            return "?"
    return "".join(in_code_page(c) for c in characters)


# The default-ignorable characters of no column that the rows type (Python's
# unicodedata does not know the property): variation selectors, the
# combining grapheme joiner.
IGNORABLE_OF_NO_COLUMN = ("\ufe0f", "\U000e0100", "\u034f")


def types_nothing(key):
    """A character that a terminal does not show as text: a control, a format
    character, but the soft hyphen (shown as a hyphen) and Tab (a field
    separator), a line or paragraph separator, an unassigned code point, or a
    default-ignorable one of no column."""
    return ((unicodedata.category(key) in ("Cc", "Cf", "Zl", "Zp", "Cn")
             and key not in ("\u00ad", "\t"))
            or key in IGNORABLE_OF_NO_COLUMN)


def edited(entry, key, platform):
    """The entry after `key` (one key, or several characters typed at
    once, or bytes that type nothing): the characters it holds, a Tab among
    them."""
    if isinstance(key, bytes):
        return entry
    if key == BACKSPACE:
        return entry[:-1]
    if (key == KILL and platform == "posix") or (key == ESC and platform == "win32"):
        return []
    if key == WORD_ERASE and platform == "posix":
        kept = len(entry)
        while kept and entry[kept - 1] in " \t":
            kept -= 1
        while kept and entry[kept - 1] not in " \t":
            kept -= 1
        return entry[:kept]
    return entry + [c for c in key if not types_nothing(c)]


# A terminal that gives its width but not its height, as `stty cols` alone
# leaves a serial line's.
HEIGHT_UNKNOWN = "height_unknown"


def height_unknown():
    """In the program's process: its terminal's height set to 0."""
    _, columns, _, _ = struct.unpack("HHHH", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8)))
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 0, columns, 0, 0))


def row(keys, id, columns=None, locale=UTF8, platform=None, widths=None, rows=None):
    """A row of the table below: the keys, typed one at a time, on a terminal
    `columns` wide and `rows` high (the default size if None; HEIGHT_UNKNOWN:
    the default, which the terminal does not give) in the terminal
    encoding `locale` that draws the characters in `widths` at the widths
    given there; `platform` keeps it to one platform."""
    marks = [getattr(pytest.mark, platform)] if platform else []
    return pytest.param(keys, columns, rows, locale, widths, id=id, marks=marks)


def prompt_line_row(term):
    """The row the prompt line starts on: the one after the banner, or one
    higher for each row the screen has scrolled up."""
    for number in range(ENTRY_ROW + 1):
        if row_text(term, number).startswith(current_id_text(5)):
            return number
    return ENTRY_ROW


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
# the character before a zero-width one, on the prompt's last cell, or on the
# row the entry wrapped onto), and what it shows is what is written.
@pytest.mark.parametrize("keys, columns, rows, locale, widths", [
    row(["1", "2", "\u0301", BACKSPACE, BACKSPACE, "9"], "combining_accent_and_two_Backspaces"),
    row(["3", "\u0301", "\u0308", BACKSPACE, BACKSPACE, "4"], "two_combining_marks_taken_back"),
    row(["1", "\ufe0f", BACKSPACE, "3"], "Backspace_after_a_variation_selector"),
    row(["\u0301", BACKSPACE, "8"], "combining_accent_first_in_the_entry"),
    row(["\u0301", "\u0308", BACKSPACE, BACKSPACE, "2", "1"], "two_combining_marks_first_in_the_entry"),
    row(["7", "か", "\u3099", BACKSPACE, BACKSPACE, "2"], "kana_voiced_sound_mark_taken_back"),
    row(["１", "\u0301", BACKSPACE, "２", BACKSPACE, BACKSPACE, "4", "2"], "full_width_digit_with_a_mark"),
    row(["漢", BACKSPACE, "3"], "CJK_character_taken_back"),
    row(["\u1100", "\u1161", "\u11a8", BACKSPACE, BACKSPACE, BACKSPACE, "5"], "Hangul_Jamo_taken_back"),
    row(["\U0001F600", "\ufe0f", BACKSPACE, BACKSPACE, "9"], "emoji_with_variation_selector"),
    row(["2", "\u0301", "3"], "combining_accent_kept"),
    # Characters the screen does not show are not taken.
    row(["1", "\u200b", "2"], "zero_width_space_skipped"),
    row(["5", "\u200d", BACKSPACE, BACKSPACE, "6"], "zero_width_joiner_skipped"),
    row(["1", "\u2060", "2"], "word_joiner_skipped"),
    row(["1", "\u200e", "\u200f", "2"], "bidirectional_marks_skipped"),
    row(["\ufeff", "1", "2"], "byte_order_mark_skipped"),
    row(["\u200b", "\u0301", BACKSPACE, "2", "1"], "zero_width_space_before_a_combining_mark"),
    row(["1", "\u0085", BACKSPACE, "2"], "C1_control_skipped"),
    row(["1", "\u00ad", "2"], "soft_hyphen_shown_and_taken"),
    row(["1", "\ufe0f", "2"], "variation_selector_skipped"),
    row(["1", "\U000e0100", "2"], "supplementary_variation_selector_skipped"),
    row(["1", "\u034f", "2"], "combining_grapheme_joiner_skipped"),
    row(["1", "\u2028", "2"], "line_separator_skipped"),
    row(["1", "\u0378", "2"], "unassigned_code_point_skipped"),
    # The editing keys.
    row(["1", "2", "\t", "7"], "Tab_taken_as_a_field_separator"),
    row(["9", "9", KILL, "1", "2"], "kill_character_empties_the_entry"),
    row(["1", "2", WORD_ERASE, "3", "4"], "word_erase_takes_back_the_word"),
    row(["3", " ", "5", " ", WORD_ERASE, "4", "2"], "word_erase_takes_back_blanks_then_the_word"),
    row(["3", "\u0301", " ", "4", WORD_ERASE, WORD_ERASE, "2"], "word_erase_over_a_combining_mark"),
    row(["9", "9", ESC, "1", "2"], "Esc", platform="win32"),
    # With nothing to take back, the editing keys change nothing, on screen
    # either: the prompt line stays whole.
    row([KILL, "1", "2"], "kill_character_on_an_empty_entry"),
    row(["9", WORD_ERASE, WORD_ERASE, "1", "2"], "word_erase_on_an_emptied_entry"),
    row(["9", BACKSPACE, KILL, "1", "2"], "kill_character_after_Backspace_emptied_the_entry"),
    row([ESC, "1", "2"], "Esc_on_an_empty_entry", platform="win32"),
    row(["9", ESC, ESC, "1", "2"], "Esc_on_an_emptied_entry", platform="win32"),
    # At the right margin of a narrow terminal: a wide character that does
    # not fit goes to the next row, and an entry that has wrapped is taken
    # back across the line end.
    row(["1", "2", "漢", BACKSPACE, BACKSPACE], "wide_character_at_the_margin_taken_back", NARROW),
    row(["1", "2", "3", "4", BACKSPACE, BACKSPACE, "5"], "Backspace_across_the_line_end", NARROW),
    row(["1", "2", "3", "\u0301", "4", BACKSPACE, BACKSPACE, "6"], "combining_mark_at_the_margin", NARROW),
    row(["1", "2", "漢", "3", KILL, "7"], "kill_character_across_the_line_end", NARROW),
    # A terminal narrower than the prompt line, whose line wraps before the
    # entry starts, and one that the prompt line fills to the last column.
    # Under Wine a wide character taken back there stays on the terminal.
    row(["1", "2", "漢", BACKSPACE, "3", KILL, "4"], "prompt_line_wider_than_the_terminal", ENTRY_STARTS_AT - 1,
        platform="posix"),
    row(["1", "漢", BACKSPACE, BACKSPACE, "2"], "prompt_line_filling_the_terminal_width", ENTRY_STARTS_AT,
        platform="posix"),
    row(["1", "2", "3", BACKSPACE, BACKSPACE, "4"], "digits_after_a_prompt_line_filling_the_terminal_width",
        ENTRY_STARTS_AT),
    # The prompt line on the screen's last row: an entry that wraps scrolls
    # the screen, and what is left of the banner stays above the line.
    row(["1"] * 5 + [BACKSPACE] * 4 + ["2"], "entry_wrapping_on_the_last_row", NARROW, rows=ENTRY_ROW + 1),
    row(["1"] + ["2"] * 29 + [BACKSPACE] * 29 + ["3", "漢", "字"], "entry_three_rows_long_on_the_last_row",
        NARROW, rows=ENTRY_ROW + 1),
    # Wide characters on a terminal of an odd width leave each row's last
    # cell empty: the line takes a row more than its columns would fill.
    row(["1"] + ["漢"] * 57 + [BACKSPACE] * 2 + ["2"], "wide_characters_leaving_each_row_a_cell_short",
        ENTRY_STARTS_AT + 2, platform="posix", rows=ENTRY_ROW + 3),
    # A terminal that gives its width alone is still drawn from the line's
    # start.
    row(["1", "2", "3", "4", BACKSPACE, BACKSPACE, "5"], "entry_wrapping_on_a_terminal_of_unknown_height", NARROW,
        platform="posix", rows=HEIGHT_UNKNOWN),
    # A terminal whose widths are not the program's: the line is written
    # again from its start, where the terminal's widths place it. Its data
    # older than the program's (U+1FAE0 and U+3134A came with Unicode 14 and 13),
    # or ambiguous characters drawn wide, as in a CJK terminal.
    row(["1", "2", "\U0001FAE0", BACKSPACE, "3"], "character_the_terminal_draws_narrower", platform="posix",
        widths={"\U0001FAE0": 1}),
    row(["1", "2", "\U0003134A", "\U0003134A", BACKSPACE, BACKSPACE, "3"],
        "ideographs_the_terminal_draws_narrower", platform="posix", widths={"\U0003134A": 1}),
    row(["1", "\u00b1", "\u00b1", BACKSPACE, "2", BACKSPACE, BACKSPACE, "2"],
        "ambiguous_character_the_terminal_draws_wide", platform="posix", widths={"\u00b1": 2}),
    # The same at the right margin, where the terminal wraps the line at
    # another place than the table would, taken back across the rows.
    row(["1", "2", "\U0001FAE0", "3", "4", BACKSPACE, BACKSPACE, BACKSPACE, "5"],
        "character_drawn_narrower_at_the_margin", NARROW, platform="posix", widths={"\U0001FAE0": 1}),
    row(["1"] + ["\U0003134A"] * 5 + [BACKSPACE] * 3 + ["2", KILL, "3"],
        "ideographs_drawn_narrower_across_the_margin", NARROW, platform="posix", widths={"\U0003134A": 1}),
    row(["1", "2", "\u00b1", "3", BACKSPACE, BACKSPACE, "4"], "character_drawn_wide_at_the_margin", NARROW,
        platform="posix", widths={"\u00b1": 2}),
    row(["1"] + ["\u00b1"] * 4 + [BACKSPACE] * 4 + ["2"], "characters_drawn_wide_across_the_margin", NARROW,
        platform="posix", widths={"\u00b1": 2}),
    row(["1"] + ["\u00b1"] * 4 + [BACKSPACE, "2", BACKSPACE, BACKSPACE], "characters_drawn_wide_on_the_last_row",
        NARROW, platform="posix", widths={"\u00b1": 2}, rows=ENTRY_ROW + 1),
    # Wide characters as a console of its own places them (Wine's screen
    # buffer in code page 932), taken back one by one, and across rows from
    # an entry that has wrapped: no stale rows, the banner kept.
    row(["1", "あ", BACKSPACE, "2"], "wide_character_taken_back"),
    row(["3", "漢", "字", BACKSPACE, BACKSPACE, "4"], "two_wide_characters_taken_back"),
    row(["1"] + ["2"] * 49 + [BACKSPACE] * 49 + ["2"], "wrapped_entry_taken_back_to_its_first_row"),
    # A terminal of a single-byte encoding: each byte is a character.
    row(["1", "2", "Â£", BACKSPACE, BACKSPACE], "Latin1_terminal", locale=LATIN1, platform="posix"),
    row(["1", "\x85", BACKSPACE, "2", "\xe9"], "Latin1_C1_control_skipped", locale=LATIN1, platform="posix"),
    # Bytes that make no whole UTF-8 character, typed as bytes, show nothing
    # and are skipped.
    row(["1", "2", b"\xc3", BACKSPACE, "3"], "lone_lead_byte_then_Backspace", platform="posix"),
    row(["1", b"\xc3", "2"], "lone_lead_byte_between_digits", platform="posix"),
    row(["1", b"\xb2", "3"], "eight_bit_Meta_key", platform="posix"),
    row(["1", b"\xff", "2"], "byte_FF", platform="posix"),
    row(["1", b"\xed\xa0\x80", "2"], "encoded_surrogate", platform="posix"),
    row(["1", b"\xc0\xb1", "2"], "overlong_two_byte_form", platform="posix"),
    row(["1", b"\xe0\x80\xb1", "2"], "overlong_three_byte_form", platform="posix"),
    # A multibyte encoding that is not decoded: each character that is not
    # ASCII is skipped whole, also where its second byte is an ASCII letter.
    row(["1", "辿".encode("euc-jp"), BACKSPACE, "2"], "EUC_JP_character_skipped_whole", locale=EUC_JP,
        platform="posix"),
    row(["1", b"\x81E", "2"], "GBK_character_whose_second_byte_is_E", locale=GBK, platform="posix"),
])
def test_screen_shows_the_entry_and_the_entry_is_written(terminal, program, console_code_page, target,
                                                          keys, columns, rows, locale, widths):
    lang, encoding = locale
    if program.platform == "posix" and not locale_installed(lang):
        pytest.fail(f"the locale {lang} is not installed: run scripts/test-locales as root")
    size = {"preexec_fn": height_unknown} if rows == HEIGHT_UNKNOWN else {"rows": rows}
    with on_terminal_screen(terminal(target.name, env={"LANG": lang}, columns=columns, **size), encoding,
                            wide_characters_wrap=program.platform == "posix", own_widths=widths) as term:
        term.wait_for_entry()
        entry = []
        for key in keys:
            entry = edited(entry, key, program.platform)
            term.type(key if isinstance(key, bytes) else key.encode(encoding))
            if key == ESC:
                # Wine's console takes an Esc that another key follows at
                # once for Alt with that key: the Esc must come alone.
                time.sleep(0.3)
            shown = "".join(" " if c == "\t" else c for c in entry)
            wait_for_wrapped_line(term, None, current_id_text(5) + PROMPT + shown_by(console_code_page, shown))
        # Only a screen too low for the line scrolls, and what it keeps of the
        # banner is the banner's end.
        start = prompt_line_row(term)
        assert start == ENTRY_ROW or rows not in (None, HEIGHT_UNKNOWN), f"the screen scrolled:\n{term.text()}"
        assert [row_text(term, number) for number in range(start)] == \
            [line.rstrip() for line in BANNER[ENTRY_ROW - start:]], f"the banner is not kept:\n{term.text()}"
        shown = line_text(term, start)[ENTRY_STARTS_AT:]
        written = value_of(shown)
        term.type(b"\r")
        term.wait_for("Done." if written else INVALID_ID)
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == (patched(target.data, written) if written else target.data), \
        f"target afterwards (the screen showed the entry {shown!r})"


def column_text(term):
    """A terminal one column wide, read down its rows: a character a row,
    blanks left out."""
    return "".join(row_text(term, number) for number in range(term.ROWS))


# A terminal one column wide: each character takes a row, and taking one back
# erases its row, not the cell before the cursor alone.
@pytest.mark.posix
def test_terminal_one_column_wide(terminal, target):
    with on_terminal_screen(terminal(target.name, columns=1)) as term:
        wait_until(lambda: column_text(term).endswith(PROMPT.replace(" ", ""))
                   and term.settings() != term.settings_before,
                   lambda: f"no prompt in key mode; the screen shows:\n{term.text()}", between=term.look)
        entry = []
        for key in ["1", "2", "3", BACKSPACE, BACKSPACE, "4"]:
            entry = edited(entry, key, "posix")
            term.type(key.encode())
            wait_until(lambda: column_text(term).endswith(PROMPT.replace(" ", "") + "".join(entry)),
                       lambda: f"the entry {entry} is not shown:\n{term.text()}", between=term.look)
        term.type(b"\r")
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 14), "target afterwards"


def own_editing_characters():
    """As `stty kill ^K werase ^T` sets them."""
    settings = termios.tcgetattr(0)
    settings[6][termios.VKILL] = b"\x0b"
    settings[6][termios.VWERASE] = b"\x14"
    termios.tcsetattr(0, termios.TCSANOW, settings)


# The terminal's own kill and word-erase characters, as the user set them,
# edit the entry; Ctrl+U and Ctrl+W are then controls that type nothing.
@pytest.mark.posix
def test_terminal_own_kill_and_word_erase_characters(terminal, target):
    with terminal(target.name, preexec_fn=own_editing_characters) as term:
        term.wait_for_entry()
        for keys, shown in [(b"9", "9"), (b"\x0b", ""), (b"12 34\x15\x17", "12 34"), (b"\x14", "12")]:
            term.type(keys)
            wait_for_wrapped_line(term, ENTRY_ROW, current_id_text(5) + PROMPT + shown)
        term.type(b"\r")
        term.wait_for("Done.")
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 12), "target afterwards"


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


# A character whose bytes come apart (a slow link) is one character however
# long the gap between them: here longer than any wait for the rest of an
# escape sequence. The gap itself is what is shown, so it is a sleep.
SPLIT_GAP_S = 0.3


@pytest.mark.posix
@pytest.mark.parametrize("character, split_at", [
    pytest.param("\u00e9", 1, id="two_bytes"),
    pytest.param("\u20ac", 2, id="three_bytes_after_two"),
    pytest.param("\U0001d7d8", 1, id="four_bytes_after_one"),
])
def test_character_split_by_a_pause_is_one_character(terminal, target, character, split_at):
    encoded = character.encode()
    with on_terminal_screen(terminal(target.name, env={"LANG": "C.UTF-8"})) as term:
        term.wait_for_entry()
        term.type(b"1" + encoded[:split_at])
        time.sleep(SPLIT_GAP_S)
        term.type(encoded[split_at:] + b"2")
        wait_for_row(term, ENTRY_ROW, current_id_text(5) + PROMPT + "1" + character + "2")
        term.type(b"\r")
        term.wait_for("Done.")
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 1), "target afterwards"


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
        rows = wait_until(lambda: [row for row in range(ENTRY_ROW + 1, term.ROWS)
                                   if row_text(term, row) == PROMPT + "1\u0301"],
                          lambda: f"the entry was not shown again:\n{term.text()}", between=term.look)
        for key, shown in [(BACKSPACE, "1"), ("2", "12")]:
            term.type(key.encode())
            wait_for_row(term, rows[0], PROMPT + shown)
        term.type(b"\r")
        term.wait_for("Done.")
        assert term.wait_exit() == 0, "exit status"
    assert target.read() == patched(target.data, 12), "target afterwards"
