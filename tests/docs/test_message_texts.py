"""The messages that the readers' documents list are the program's messages,
word for word, all of them and no others: README.md, the manual page and the
Windows readmes, English and Japanese (which keeps the messages in English,
as the program shows them, and gives their meaning in Japanese).

The program's own texts are taken from the string constants of
src/run/patch_run.cpp, where every last line of a run is written, rather than
from a run of the built program: no build is needed, the same check holds for
the native and the Windows tree, and "The file may be damaged" is printed only
when a write and its undoing both fail, which no plain run can bring about.
The end-to-end cases check that the built program prints these texts.

  python3 -m pytest tests/docs
"""

import re
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]


def program_messages():
    """The constants named k...Message in patch_run.cpp; a constant may be
    written as adjacent string literals."""
    source = (SOURCE_DIR / "src/run/patch_run.cpp").read_text(encoding="utf-8")
    messages = set()
    for match in re.finditer(r'constexpr\s+char\s+k\w*Message\s*\[\]\s*=\s*((?:"[^"\\]*"\s*)+);',
                             source):
        messages.add("".join(re.findall(r'"([^"\\]*)"', match.group(1))))
    return messages


def readme_messages():
    """The first cells of the messages table (the one headed "Last line")."""
    lines = (SOURCE_DIR / "README.md").read_text(encoding="utf-8").splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| Last line |"))
    messages = set()
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        first_cell = line.split("|")[1].strip()
        messages.add(first_cell.strip("`"))
    return messages


def unescape_roff(text):
    return text.replace("\\&", "").replace("\\-", "-").replace("\\(dq", '"')


def manual_page_messages():
    """The tags of the .TP paragraphs of the DIAGNOSTICS section."""
    lines = (SOURCE_DIR / "packaging/vorn_varid_changer.1.in").read_text(encoding="utf-8").splitlines()
    start = lines.index(".SH DIAGNOSTICS")
    messages = set()
    for i in range(start + 1, len(lines)):
        if lines[i].startswith(".SH"):
            break
        if lines[i] == ".TP":
            tag = lines[i + 1]
            assert tag.startswith(".B "), f"DIAGNOSTICS: a message tag that is not bold: {tag!r}"
            messages.add(unescape_roff(tag[len(".B "):]))
    return messages


def windows_readme_messages(path, heading):
    """In the section under the heading, every line that stands at the margin
    and is followed by an indented one."""
    # utf-8-sig: the Japanese readme starts with a byte order mark.
    lines = (SOURCE_DIR / path).read_text(encoding="utf-8-sig").splitlines()
    start = lines.index(heading) + 2
    messages = set()
    for line, following in zip(lines[start:], lines[start + 1:]):
        if following.startswith("---"):
            break
        if line and not line.startswith(" ") and following.startswith("    "):
            messages.add(line)
    return messages


@pytest.mark.parametrize("document, messages_in", [
    pytest.param("README.md", readme_messages, id="readme"),
    pytest.param("packaging/vorn_varid_changer.1.in", manual_page_messages, id="manual_page"),
    pytest.param("packaging/README-windows.txt",
                 lambda: windows_readme_messages("packaging/README-windows.txt",
                                                 "What the messages mean"),
                 id="windows_readme"),
    pytest.param("packaging/README-ja.txt",
                 lambda: windows_readme_messages("packaging/README-ja.txt", "メッセージの意味"),
                 id="windows_readme_japanese"),
])
def test_document_lists_the_program_messages(document, messages_in):
    program = program_messages()
    assert len(program) >= 2, "no messages found in src/run/patch_run.cpp"
    listed = messages_in()
    missing = sorted(program - listed)
    unknown = sorted(listed - program)
    assert not missing and not unknown, (
        f"{document}: messages of the program it does not list: {missing}; "
        f"listed texts the program does not print: {unknown}")
