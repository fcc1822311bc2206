"""Files the program refuses: none given, none that can be read, no whole patch
site, or none that can be written. Each ends with its message after the tone
and leaves every file as it was."""

import os
import subprocess
import sys

import pytest

from harness import (CANNOT_WRITE, INVALID_FILE, MARKER_OFFSET, NO_FILE, NOT_FOUND, SITE_END,
                     assert_error_run, current_id_text, generated_target)


@pytest.mark.parametrize("arguments", [
    pytest.param([], id="no_argument"),
    pytest.param([""], id="empty_argument"),
])
def test_no_file_given(run, workspace, arguments):
    assert_error_run(run(*arguments, input=b"12\n"), NO_FILE)


@pytest.mark.parametrize("arguments", [
    pytest.param(["missing.exe"], id="missing"),
    pytest.param(["first.exe", "second.exe"], id="two_files_dropped"),
    pytest.param(["folder"], id="folder"),
])
def test_file_that_cannot_be_opened(run, workspace, arguments):
    first = workspace.target(5, name="first.exe")
    second = workspace.target(6, name="second.exe")
    os.mkdir(workspace.full("folder"))
    assert_error_run(run(*arguments, input=b"12\n"), NOT_FOUND)
    assert first.read() == first.data, "first dropped file"
    assert second.read() == second.data, "second dropped file"


@pytest.mark.posix
@pytest.mark.parametrize("path", [
    pytest.param("pipe.exe", id="fifo"),
    pytest.param("/dev/null", id="dev_null"),
    pytest.param("/dev/zero", id="dev_zero"),
])
def test_special_file_counts_as_missing_and_never_blocks(run, workspace, path):
    os.mkfifo(workspace.full("pipe.exe"))
    assert_error_run(run(path, input=b"12\n"), NOT_FOUND)


@pytest.mark.parametrize("name, data", [
    pytest.param("reversed.exe", generated_target(5, marker=bytes([0x90, 0x90, 0x90, 0x53])),
                 id="reversed_marker"),
    pytest.param("other.exe", generated_target(5, marker=b"MZ\x90\x00"), id="other_marker"),
    pytest.param("cut_in_marker.exe", generated_target(5, size=MARKER_OFFSET + 3), id="cut_in_marker"),
    pytest.param("marker_only.exe", generated_target(5, size=MARKER_OFFSET + 4), id="marker_only"),
    pytest.param("cut_in_slot.exe", generated_target(5, size=SITE_END - 1), id="cut_in_slot"),
    pytest.param("empty.exe", b"", id="empty"),
])
def test_file_without_a_whole_patch_site(run, workspace, name, data):
    workspace.write(name, data)
    assert_error_run(run(name, input=b"12\n"), INVALID_FILE)
    assert workspace.read(name) == data, f"{name} afterwards"


def run_with_the_entry_in_a_file(run, workspace, name, **arguments):
    """Runs the program on `name` with the entry 12 in a file as its standard
    input; returns the outcome and how far the program read that input. A
    file that cannot be written ends the run before the prompt, so the entry
    is never read: it is left for whatever reads the input next."""
    with open(workspace.full(workspace.write("entry.txt", b"12\n")), "rb") as entry:
        outcome = run(name, input=None, stdin=entry, **arguments)
        return outcome, os.lseek(entry.fileno(), 0, os.SEEK_CUR)


@pytest.mark.posix
def test_read_only_file_is_not_written(run, workspace, target, as_nobody):
    # As root the program runs as nobody (as_nobody), since root may write
    # any file.
    os.chmod(target.path, 0o444)
    outcome, entry_read = run_with_the_entry_in_a_file(run, workspace, target.name, **as_nobody)
    assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    assert entry_read == 0, "the entry was read: the run went on to the prompt"
    assert target.read() == target.data, "read-only target afterwards"


# Maps the file as Wine's loader maps a game's executable (the header page,
# private and read-only; the sections are read, not mapped, where they are not
# page-aligned in the file), closes it and keeps the mapping until its input
# ends.
MAPPER = r"""
import mmap, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
image = mmap.mmap(fd, mmap.PAGESIZE, flags=mmap.MAP_PRIVATE, prot=mmap.PROT_READ)
os.close(fd)
print("mapped", flush=True)
sys.stdin.read()
"""


def executed(path):
    """The target itself is a native program, executing."""
    return subprocess.Popen([path, "30"])


def mapped_as_by_wine(path):
    mapper = subprocess.Popen([sys.executable, "-c", MAPPER, path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    assert mapper.stdout.readline() == b"mapped\n", "the mapper did not map the file"
    return mapper


# A program that is running cannot be written, even by root, just as a
# running game holds its RPG_RT.exe: a native one because the kernel refuses
# to open it for writing, one under Wine because its process maps the file.
# The target here is a real executable with a patch site appended. A game
# under Wine that starts while the prompt waits is found just before the
# write (a native one cannot start then: the kernel refuses to run a file
# open for writing).
@pytest.mark.posix
@pytest.mark.parametrize("running, at_the_prompt", [
    pytest.param(executed, False, id="native_program"),
    pytest.param(mapped_as_by_wine, False, id="mapped_as_wine_maps_a_game"),
    pytest.param(mapped_as_by_wine, True, id="mapped_while_the_prompt_waits"),
])
def test_running_program_cannot_be_written(run, workspace, running, at_the_prompt):
    with open("/bin/sleep", "rb") as f:
        executable = f.read()
    assert len(executable) < MARKER_OFFSET, "/bin/sleep is too large to carry a patch site"
    data = executable + generated_target(5)[len(executable):]
    name = workspace.write("RPG_RT.exe", data)
    os.chmod(workspace.full(name), 0o755)
    if at_the_prompt:
        patcher = run.start(name)
        patcher.read_until(current_id_text(5))
    game = running(workspace.full(name))
    try:
        if at_the_prompt:
            outcome = patcher.finish(b"12\n")
        else:
            outcome, entry_read = run_with_the_entry_in_a_file(run, workspace, name)
            assert entry_read == 0, "the entry was read: the run went on to the prompt"
    finally:
        game.kill()
        game.wait()
    assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    assert workspace.read(name) == data, "running target afterwards"
