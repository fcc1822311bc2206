"""The facts that the readers' documents must repeat are the program's own,
so that the copies cannot drift: the messages, word for word, all of them and
no others, with the same one-line meaning (README.md, the manual page and the
Windows readmes, English and Japanese; the Japanese one keeps the messages in
English, as the program shows them, and gives their meaning in Japanese); the
range of IDs; the 67-byte cut of the field and the 255-byte typed entry; the
time a held file is tried for. Every test that a document names exists, and
the Windows readmes fit Notepad's 78 columns.

The program's own values are taken from its sources rather than from a run of
the built program: no build is needed, the same check holds for the native
and the Windows tree, and "The file may be damaged" is printed only when a
write and its undoing both fail, which no plain run can bring about. The
end-to-end cases check that the built program prints these texts.

  python3 -m pytest tests/docs
"""

import re
import unicodedata
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]

README = "README.md"
MANUAL_PAGE = "packaging/vorn_varid_changer.1.in"
WINDOWS_README = "packaging/README-windows.txt"
JAPANESE_README = "packaging/README-ja.txt"
GUARANTEES = "docs/guarantees.md"


def read(path):
    # utf-8-sig: the Japanese readme starts with a byte order mark.
    return (SOURCE_DIR / path).read_text(encoding="utf-8-sig")


def all_documents():
    paths = ["README.md", "CONTRIBUTING.md", MANUAL_PAGE]
    paths += sorted(str(p.relative_to(SOURCE_DIR)) for p in (SOURCE_DIR / "docs").glob("*.md"))
    paths += sorted(str(p.relative_to(SOURCE_DIR))
                    for p in (SOURCE_DIR / "packaging").glob("README-*.txt"))
    return paths


def source_match(pattern):
    """The first match of the pattern in the program's sources, wherever in
    src/ the file that holds it lives."""
    for path in sorted((SOURCE_DIR / "src").rglob("*")):
        if path.suffix in (".cpp", ".h", ".inc"):
            match = re.search(pattern, path.read_text(encoding="utf-8"))
            if match:
                return match
    raise AssertionError(f"no match for {pattern!r} in src/")


def program_messages():
    """The constants named k...Message, in the file where the run writes its
    last lines; a constant may be written as adjacent string literals."""
    source = source_match(r'constexpr\s+char\s+kDoneMessage\b').string
    messages = set()
    for match in re.finditer(r'constexpr\s+char\s+k\w*Message\s*\[\]\s*=\s*((?:"[^"\\]*"\s*)+);',
                             source):
        messages.add("".join(re.findall(r'"([^"\\]*)"', match.group(1))))
    assert len(messages) >= 2, "no messages found in src/"
    return messages


def first_sentence(text):
    text = " ".join(text.split())
    match = re.match(r"(.*?[.!?])(\s|$)", text)
    return match.group(1) if match else text


def readme_meanings():
    """The rows of the table headed "Last line": the message in the first
    cell, its meaning in the second."""
    lines = read(README).splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| Last line |"))
    meanings = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = line.split("|")
        meanings[cells[1].strip().strip("`")] = first_sentence(cells[2])
    return meanings


def unescape_roff(text):
    return text.replace("\\&", "").replace("\\-", "-").replace("\\(dq", '"')


def manual_page_meanings():
    """The .TP paragraphs of the DIAGNOSTICS section: the bold tag is the
    message, the text below it the meaning."""
    lines = read(MANUAL_PAGE).splitlines()
    start = lines.index(".SH DIAGNOSTICS")
    meanings = {}
    for i in range(start + 1, len(lines)):
        if lines[i].startswith(".SH"):
            break
        if lines[i] == ".TP":
            tag = lines[i + 1]
            assert tag.startswith(".B "), f"DIAGNOSTICS: a message tag that is not bold: {tag!r}"
            body = []
            for line in lines[i + 2:]:
                if line.startswith("."):
                    break
                body.append(unescape_roff(line))
            meanings[unescape_roff(tag[len(".B "):])] = first_sentence(" ".join(body))
    return meanings


def windows_readme_meanings(path, heading):
    """In the section under the heading, a message starts at the margin, goes
    on in lines indented by two spaces (a message wider than the page), and
    its meaning follows, indented by four."""
    lines = read(path).splitlines()
    start = lines.index(heading) + 2
    end = next((i - 1 for i in range(start, len(lines)) if lines[i].startswith("---")), len(lines))
    section = lines[start:end]
    meanings = {}
    i = 0
    while i < len(section):
        if section[i] and not section[i].startswith(" ") and i + 1 < len(section) \
                and section[i + 1].startswith("  "):
            message = [section[i]]
            i += 1
            while i < len(section) and section[i].startswith("  ") \
                    and not section[i].startswith("    "):
                message.append(section[i].strip())
                i += 1
            body = []
            while i < len(section) and section[i].startswith("    "):
                body.append(section[i].strip())
                i += 1
            meanings[" ".join(message)] = first_sentence(" ".join(body))
        else:
            i += 1
    return meanings


MEANINGS = [
    pytest.param(README, readme_meanings, id="readme"),
    pytest.param(MANUAL_PAGE, manual_page_meanings, id="manual_page"),
    pytest.param(WINDOWS_README,
                 lambda: windows_readme_meanings(WINDOWS_README, "What the messages mean"),
                 id="windows_readme"),
    pytest.param(JAPANESE_README,
                 lambda: windows_readme_meanings(JAPANESE_README, "メッセージの意味"),
                 id="windows_readme_japanese"),
]


@pytest.mark.parametrize("document, meanings_in", MEANINGS)
def test_document_lists_the_program_messages(document, meanings_in):
    program = program_messages()
    meanings = meanings_in()
    listed = set(meanings)
    missing = sorted(program - listed)
    unknown = sorted(listed - program)
    assert not missing and not unknown, (
        f"{document}: messages of the program it does not list: {missing}; "
        f"listed texts the program does not print: {unknown}")
    empty = sorted(message for message, meaning in meanings.items() if not meaning)
    assert not empty, f"{document}: messages without a meaning: {empty}"


def test_each_message_means_the_same_in_every_english_document():
    """The first sentence of each message's meaning is one text, in README's
    table, the manual page and the Windows readme."""
    readme = readme_meanings()
    others = {MANUAL_PAGE: manual_page_meanings(),
              WINDOWS_README: windows_readme_meanings(WINDOWS_README, "What the messages mean")}
    differing = [f"{path}: {message!r}: {meaning!r}, README: {readme.get(message)!r}"
                 for path, meanings in others.items()
                 for message, meaning in meanings.items() if meaning != readme.get(message)]
    assert not differing, "meanings that differ from README's:\n" + "\n".join(differing)


def largest_id():
    return int(source_match(r"kLargestVariableId\s*=\s*(0x[0-9A-Fa-f]+|\d+)").group(1), 0)


def field_cut():
    return int(source_match(r"class FirstField[\s\S]*?kMaxLength\s*=\s*(\d+)").group(1))


def typed_length():
    return int(source_match(r"kMaxTypedLength\s*=\s*(\d+)").group(1))


def retry_seconds():
    delays = source_match(r"kDelaysMs\s*=\s*\{([^}]*)\}").group(1)
    return round(sum(int(d) for d in re.findall(r"\d+", delays)) / 1000, 1)


def stated(text, patterns):
    """Every number the patterns' first group catches in the text."""
    return [match.group(1) for pattern in patterns for match in re.finditer(pattern, text)]


# Each fact: its value in the program, how documents state it, and the
# documents that must state it. Every statement in any document must give the
# program's value.
FACTS = [
    pytest.param(lambda: str(largest_id()),
                 [r"\b1 to (\d+)", r"\b1 から (\d+)", r"\bfrom 1 to\s+(\d+)"],
                 [README, MANUAL_PAGE, WINDOWS_README, JAPANESE_README, GUARANTEES],
                 id="range"),
    pytest.param(lambda: str(field_cut()),
                 [r"\bcut after (?:its first )?(\d+)", r"\bfirst (\d+) (?:bytes|characters)",
                  r"\b(\d+)-byte cut", r"先頭 (\d+) バイト"],
                 [README, MANUAL_PAGE, WINDOWS_README, JAPANESE_README, GUARANTEES],
                 id="field_cut"),
    pytest.param(lambda: str(typed_length()),
                 [r"\bat most (\d+)\s+bytes", r"入力は (\d+) バイトまで"],
                 [README, MANUAL_PAGE, WINDOWS_README, JAPANESE_README, GUARANTEES],
                 id="typed_entry_length"),
    pytest.param(lambda: str(retry_seconds()),
                 [r"\babout (\d+(?:\.\d+)?) ?s\b", r"(\d+(?:\.\d+)?) 秒以上",
                  r"\babout (a second and a half)\b"],
                 [MANUAL_PAGE, WINDOWS_README, JAPANESE_README, GUARANTEES],
                 id="retry_time"),
]


@pytest.mark.parametrize("value, patterns, required", FACTS)
def test_documents_give_the_program_value(value, patterns, required):
    expected = value()
    words = {"1.5": "a second and a half"}
    wrong, absent = [], []
    for path in all_documents():
        numbers = stated(" ".join(read(path).split()), patterns)
        wrong += [f"{path}: {n}" for n in numbers if n not in (expected, words.get(expected))]
        if path in required and not numbers:
            absent.append(path)
    assert not wrong, f"the program's value is {expected}; documents that give another: {wrong}"
    assert not absent, f"documents that must state it ({expected}) and do not: {absent}"


def e2e_functions():
    functions = {}
    for path in (SOURCE_DIR / "tests/e2e").glob("test_*.py"):
        functions[path.name] = set(re.findall(r"^def (test_\w+)\(", path.read_text(encoding="utf-8"),
                                              re.MULTILINE))
    return functions


def unit_tests():
    tests = set()
    for path in (SOURCE_DIR / "tests/unit").glob("*.cpp"):
        tests.update(re.findall(r"^TEST(?:_F|_P)?\((\w+),\s*(\w+)\)",
                                path.read_text(encoding="utf-8"), re.MULTILINE))
    return tests


def ctest_names():
    names = set()
    for path in SOURCE_DIR.glob("**/CMakeLists.txt"):
        if "build" not in path.relative_to(SOURCE_DIR).parts:
            names.update(re.findall(r"add_test\(NAME\s+([\w.]+)", path.read_text(encoding="utf-8")))
    return names


FILE_SUFFIXES = {"exe", "dll", "py", "cpp", "h", "txt", "md", "sh", "cmake", "json", "in", "gz",
                 "zip", "inc", "rc", "manifest", "map", "c", "1"}


def named_tests(text):
    """The tests a document names: file::function and bare test_ functions of
    the end-to-end cases, Suite.Name and Suite.* of the unit tests, and ctest
    names in backticks."""
    for match in re.finditer(r"\b(test_\w+\.py)::(test_\w+)", text):
        yield ("e2e", match.group(1), match.group(2))
    for match in re.finditer(r"(?<![:\w/.])(test_\w+)\b(?!\.py)", text):
        yield ("e2e", None, match.group(1))
    for match in re.finditer(r"\b([A-Z]\w*Test)\.(\w+|\*)", text):
        yield ("unit", match.group(1), match.group(2))
    for match in re.finditer(r"`([a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+)`", text):
        if match.group(1).rsplit(".", 1)[1] not in FILE_SUFFIXES:
            yield ("ctest", None, match.group(1))


@pytest.mark.parametrize("document", all_documents())
def test_every_test_a_document_names_exists(document):
    functions = e2e_functions()
    units = unit_tests()
    ctests = ctest_names()
    missing = []
    for kind, where, name in named_tests(read(document)):
        if kind == "e2e" and where is not None:
            found = name in functions.get(where, set())
        elif kind == "e2e":
            found = any(name in names for names in functions.values())
        elif kind == "unit":
            found = any(suite == where and (name == "*" or test == name) for suite, test in units)
        else:
            found = name in ctests
        if not found:
            missing.append(f"{where}::{name}" if where else name)
    assert not missing, f"{document} names tests that do not exist: {sorted(set(missing))}"


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


@pytest.mark.parametrize("document", [WINDOWS_README, JAPANESE_README])
def test_windows_readme_fits_78_columns(document):
    """Notepad does not wrap by default; the version is filled in as the
    project gives it."""
    version = re.search(r"project\([^)]*VERSION\s+([\d.]+)",
                        (SOURCE_DIR / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
    text = read(document).replace("@PROJECT_VERSION@", version)
    wide = [f"{n}: {columns(line)}" for n, line in enumerate(text.splitlines(), 1)
            if columns(line) > 78]
    assert not wide, f"{document}: lines wider than 78 columns: {wide}"
