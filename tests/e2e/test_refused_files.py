"""Files the program refuses: none given, none that can be read, no whole patch
site, or none that can be written. Each ends with its message after the tone
and leaves every file as it was."""

import os
import subprocess
import sys

import pytest

from harness import (CANNOT_WRITE, INVALID_FILE, MARKER_OFFSET, NO_FILE, NOT_FOUND, QUICK_S,
                     SITE_END, assert_error_run, assert_success_run, current_id_text,
                     generated_target, patched, place_on_overlay, strace_prefix, wait_until,
                     without_leak_check)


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


def waiting_on_the_fifo(path, mode):
    """A process whose open of the FIFO `path` waits for the other end (a
    writer for a reader, a reader for a writer); it says "woken" when its
    open is done."""
    return subprocess.Popen([sys.executable, "-c", "import sys\n"
                             f"f = open(sys.argv[1], {mode!r})\nprint('woken', flush=True)\n", path],
                            stdout=subprocess.PIPE)


# What the path names is looked at without opening it, so nobody waiting on
# the other end of a FIFO is woken (a writer's data would be lost, a reader
# would read the end).
@pytest.mark.posix
@pytest.mark.parametrize("path, waiting", [
    pytest.param("pipe.exe", None, id="fifo"),
    pytest.param("pipe.exe", "wb", id="fifo_with_a_waiting_writer"),
    pytest.param("pipe.exe", "rb", id="fifo_with_a_waiting_reader"),
    pytest.param("/dev/null", None, id="dev_null"),
    pytest.param("/dev/zero", None, id="dev_zero"),
])
def test_special_file_counts_as_missing_and_never_blocks(run, workspace, path, waiting):
    fifo = workspace.full("pipe.exe")
    os.mkfifo(fifo)
    waiter = waiting_on_the_fifo(fifo, waiting) if waiting else None
    try:
        if waiter:
            wait_until_blocked_in_open(waiter)
        assert_error_run(run(path, input=b"12\n"), NOT_FOUND)
        if waiter:
            assert waiter.poll() is None, "the process waiting on the FIFO was woken and ended"
            wait_until_blocked_in_open(waiter)
    finally:
        if waiter:
            # The other end, opened without waiting, lets the waiter go.
            other = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK if waiting == "wb" else os.O_RDWR)
            waiter.wait(timeout=QUICK_S)
            os.close(other)
            waiter.stdout.close()


def wait_until_blocked_in_open(process):
    """Waits until `process` sleeps in its open of the FIFO, the kernel's
    wait for the other end."""
    def waiting():
        assert process.poll() is None, "the waiter ended"
        with open(f"/proc/{process.pid}/wchan") as wchan:
            return wchan.read() == "wait_for_partner"
    wait_until(waiting, "the waiter never waited in its open")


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
# ends. With "thread", a second thread maps it and the main thread exits
# (a Wine game whose main thread calls ExitThread): the process's own maps
# are then empty. With "moment", the mapping goes 300 ms after it was made.
MAPPER = r"""
import ctypes, mmap, os, sys, threading, time
def keep_mapped():
    fd = os.open(sys.argv[1], os.O_RDONLY)
    image = mmap.mmap(fd, mmap.PAGESIZE, flags=mmap.MAP_PRIVATE, prot=mmap.PROT_READ)
    os.close(fd)
    print("mapped", flush=True)
    if sys.argv[2] == "moment":
        time.sleep(0.3)
        image.close()
    sys.stdin.read()
if sys.argv[2] == "thread":
    threading.Thread(target=keep_mapped).start()
    ctypes.CDLL(None).pthread_exit(None)
keep_mapped()
"""


def executed(path, prefix):
    """The target itself is a native program, executing."""
    return subprocess.Popen(prefix + [path, "30"])


def mapped(how):
    def start(path, prefix):
        mapper = subprocess.Popen(prefix + [sys.executable, "-c", MAPPER, path, how],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert mapper.stdout.readline() == b"mapped\n", "the mapper did not map the file"
        return mapper
    return start


# A program that is running cannot be written, even by root, just as a
# running game holds its RPG_RT.exe: a native one because the kernel refuses
# to open it for writing, one under Wine because its process maps the file.
# The target here is a real executable with a patch site appended. A game
# under Wine that starts while the prompt waits is found just before the
# write (a native one cannot start then: the kernel refuses to run a file
# open for writing). A mapping that goes within the tries is waited for. Run
# as nobody on root's file, the program can take no lease and looks in /proc
# at once, where it sees the processes of its own user (the mapper's here).
@pytest.mark.posix
@pytest.mark.parametrize("running, at_the_prompt, user, written", [
    pytest.param(executed, False, "root", False, id="native_program"),
    pytest.param(mapped("whole"), False, "root", False, id="mapped_as_wine_maps_a_game"),
    pytest.param(mapped("whole"), True, "root", False, id="mapped_while_the_prompt_waits"),
    pytest.param(mapped("thread"), False, "root", False, id="mapped_by_a_thread_of_an_exited_leader"),
    pytest.param(mapped("moment"), False, "root", True, id="mapped_for_a_moment"),
    pytest.param(mapped("whole"), False, "nobody", False, id="mapped_without_a_lease"),
    pytest.param(None, False, "nobody", True, id="unused_without_a_lease"),
])
def test_running_program_cannot_be_written(run, workspace, as_nobody, running, at_the_prompt,
                                           user, written):
    with open("/bin/sleep", "rb") as f:
        executable = f.read()
    assert len(executable) < MARKER_OFFSET, "/bin/sleep is too large to carry a patch site"
    data = executable + generated_target(5)[len(executable):]
    name = workspace.write("RPG_RT.exe", data)
    os.chmod(workspace.full(name), 0o777 if user == "nobody" else 0o755)
    arguments = as_nobody if user == "nobody" else {}
    if at_the_prompt:
        patcher = run.start(name)
        patcher.read_until(current_id_text(5))
    game = running(workspace.full(name), arguments.get("prefix", [])) if running else None
    try:
        if at_the_prompt:
            outcome = patcher.finish(b"12\n")
        else:
            outcome, entry_read = run_with_the_entry_in_a_file(run, workspace, name, **arguments)
            assert entry_read == (3 if written else 0), "how far the entry was read"
    finally:
        if game:
            game.kill()
            game.wait()
    if written:
        assert_success_run(outcome, 5)
        assert workspace.read(name) == patched(data, 12), "target afterwards"
    else:
        assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
        assert workspace.read(name) == data, "running target afterwards"


# Where the lease is refused (here another process only holds the file open)
# the /proc look decides; a look that cannot finish, because /proc is not
# there or its listing takes longer than the look may (each read of the
# /proc folder held here for 0.6 s), counts the file as in use: a game it did
# not reach must not be written under.
WITHOUT_PROC = ["unshare", "-m", "sh", "-c", 'umount -l /proc && exec "$0" "$@"']


@pytest.mark.posix
@pytest.mark.parametrize("prefix", [
    pytest.param(WITHOUT_PROC, id="no_proc"),
    pytest.param(strace_prefix("/proc", "getdents64", "getdents64:delay_exit=600000"),
                 id="out_of_time"),
])
def test_look_that_cannot_finish_counts_as_in_use(run, workspace, target, prefix):
    if prefix[0] == "unshare" and "ASAN_OPTIONS" in os.environ:
        pytest.skip("a sanitized build needs /proc to end")
    with open(target.path, "rb"):
        outcome = run(target.name, input=b"12\n", prefix=prefix, env=without_leak_check(),
                      timeout=3 * QUICK_S)
    assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
    assert target.read() == target.data, "target afterwards"


# Without /proc the file is opened again by its path; an idle file, whose
# lease is granted, needs no look and is written.
@pytest.mark.posix
def test_idle_file_is_written_without_proc(run, target):
    if "ASAN_OPTIONS" in os.environ:
        pytest.skip("a sanitized build needs /proc to end")
    outcome = run(target.name, input=b"12\n", prefix=WITHOUT_PROC, env=without_leak_check())
    assert_success_run(outcome, 5)
    assert target.read() == patched(target.data, 12), "target afterwards"


# On an overlay the same file has two inodes, the merged one and its upper
# layer's: a game started through either path holds the file that the other
# path names. A file that came from the lower layer and was copied up (here
# by a write through the merged path) keeps the lower file's inode number
# through the merged path, and its upper path has another. A file nobody
# uses is written through either. A file left in the lower layer has the
# same inode number through the merged and the lower path. The folders'
# names may hold what the mount table escapes (a space). With the upper
# layer on a tmpfs the merged path shows each layer's file on a device of
# that layer's own, which neither the maps nor the mount table show; a bind
# mount of the merged folder is the same overlay under another mount.
@pytest.mark.posix
@pytest.mark.parametrize("home, upper_on_a_tmpfs, made_in, mapped_through, given", [
    pytest.param("", False, "merged", "merged", "upper", id="game_through_the_merged_path"),
    pytest.param("", False, "merged", "upper", "merged", id="game_through_the_upper_path"),
    pytest.param("", False, "copied_up", "merged", "upper",
                 id="copied_up_game_through_the_merged_path"),
    pytest.param("", False, "copied_up", "upper", "merged",
                 id="copied_up_game_through_the_upper_path"),
    pytest.param("my game", False, "copied_up", "merged", "upper",
                 id="copied_up_game_through_the_merged_path_in_a_folder_with_a_space"),
    pytest.param("my game", False, "copied_up", "upper", "merged",
                 id="copied_up_game_through_the_upper_path_in_a_folder_with_a_space"),
    pytest.param("", False, "lower", "merged", "lower", id="lower_game_through_the_merged_path"),
    pytest.param("", False, "lower", "lower", "merged", id="lower_game_through_the_lower_path"),
    pytest.param("", False, "merged", None, "merged", id="unused"),
    pytest.param("", False, "copied_up", None, "upper", id="copied_up_unused"),
    pytest.param("", True, "copied_up", "merged", "upper",
                 id="copied_up_game_through_the_merged_path_with_the_upper_layer_on_a_tmpfs"),
    pytest.param("", True, "copied_up", "upper", "merged",
                 id="copied_up_game_through_the_upper_path_with_the_upper_layer_on_a_tmpfs"),
    pytest.param("", True, "merged", "upper", "merged",
                 id="game_through_the_upper_path_with_the_upper_layer_on_a_tmpfs"),
    pytest.param("", True, "lower", "lower", "merged",
                 id="lower_game_through_the_lower_path_with_the_upper_layer_on_a_tmpfs"),
    pytest.param("", True, "copied_up", None, "merged",
                 id="copied_up_unused_with_the_upper_layer_on_a_tmpfs"),
    pytest.param("", True, "copied_up", "merged", "bound",
                 id="copied_up_game_through_the_merged_path_given_a_bind_mount_of_it"),
    pytest.param("", True, "copied_up", "bound", "merged",
                 id="copied_up_game_through_a_bind_mount_of_the_merged_path"),
    pytest.param("", True, "lower", "merged", "bound",
                 id="lower_game_through_the_merged_path_given_a_bind_mount_of_it"),
    pytest.param("", True, "copied_up", None, "bound",
                 id="copied_up_unused_given_a_bind_mount_of_the_merged_path"),
])
def test_game_on_the_other_side_of_an_overlay(run, workspace, overlay, home, upper_on_a_tmpfs,
                                              made_in, mapped_through, given):
    folders = overlay(home, upper_on_a_tmpfs)
    data = generated_target(5)
    place_on_overlay(workspace, folders, made_in, data)
    name = os.path.join(folders[given], "RPG_RT.exe")
    game = (mapped("whole")(workspace.full(os.path.join(folders[mapped_through], "RPG_RT.exe")), [])
            if mapped_through else None)
    try:
        outcome, entry_read = run_with_the_entry_in_a_file(run, workspace, name)
    finally:
        if game:
            game.kill()
            game.wait()
    if mapped_through:
        assert_error_run(outcome, current_id_text(5), CANNOT_WRITE)
        assert entry_read == 0, "the entry was read: the run went on to the prompt"
        assert workspace.read(name) == data, "the game's file afterwards"
    else:
        assert_success_run(outcome, 5)
        assert workspace.read(name) == patched(data, 12), "target afterwards"
