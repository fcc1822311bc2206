"""Files the program refuses: none given, none that can be read, no whole patch
site, or none that can be written. Each ends with its message after the tone
and leaves every file as it was."""

import os
import subprocess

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


@pytest.mark.posix
def test_read_only_file_is_not_written(run, target, as_nobody):
    # As root the program runs as nobody (as_nobody), since root may write
    # any file.
    os.chmod(target.path, 0o444)
    assert_error_run(run(target.name, input=b"12\n", **as_nobody), current_id_text(5), CANNOT_WRITE)
    assert target.read() == target.data, "read-only target afterwards"


@pytest.mark.posix
def test_running_program_cannot_be_written(run, workspace):
    # A program that is executing cannot be opened for writing, even by root,
    # just as a running game holds its RPG_RT.exe. The target here is a real
    # executable with a patch site appended, run while the patcher works.
    with open("/bin/sleep", "rb") as f:
        executable = f.read()
    assert len(executable) < MARKER_OFFSET, "/bin/sleep is too large to carry a patch site"
    data = executable + generated_target(5)[len(executable):]
    name = workspace.write("RPG_RT.exe", data)
    os.chmod(workspace.full(name), 0o755)
    game = subprocess.Popen([workspace.full(name), "30"])
    try:
        outcome = run(name, input=b"12\n")
    finally:
        game.kill()
        game.wait()
    assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    assert workspace.read(name) == data, "running target afterwards"
