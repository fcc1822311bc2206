"""Job control as a user meets it: Ctrl+Z and fg under a real shell, while
the entry is typed and in the final pause."""

import os
import re
import shlex
import signal
import subprocess
import termios
import time

import pytest

from harness import (CUT_SHORT_S, INVALID_ID, PAUSE_S, PROMPT, QUICK_S, Terminal, current_id_text,
                     in_syscall, patched, unprivileged_run, wait_in_syscall, wait_until)


SHELL_PROMPT = "shell> "


class Shell:
    """An interactive shell with job control on a pseudo-terminal, as a user
    runs the program. Commands are typed at its prompt."""

    def __init__(self, shell, workspace):
        env = dict(os.environ, PS1=SHELL_PROMPT, ENV="/dev/null", LANG="C.UTF-8")
        argv = {"bash": ["bash", "--norc", "--noprofile", "-i"], "dash": ["dash", "-i"]}[shell]
        # Shells show their prompt on standard error: it goes to the terminal too.
        self.term = Terminal(["sh", "-c", 'exec "$0" "$@" 2>&1'] + argv, workspace.path, env=env)
        self.workspace = workspace
        self.term.wait_for(SHELL_PROMPT)

    def prompts(self):
        return sum(line.startswith(SHELL_PROMPT.rstrip()) for line in self.term.lines())

    def command(self, line):
        """Types `line` at the shell's prompt and waits for the next prompt."""
        shown = self.prompts()
        self.term.type(line.encode() + b"\r")
        self.wait_prompt(shown + 1)

    def wait_prompt(self, count, timeout=QUICK_S):
        wait_until(lambda: self.prompts() >= count,
                   lambda: f"no shell prompt; the screen shows:\n{self.term.text()}", timeout, self.term.look)

    def terminal_settings(self, name):
        """The terminal's settings as a program started by the shell finds
        them (stty -g), saved under `name` in the workspace."""
        self.command(f"stty -g > {name}")
        return self.workspace.read(name)

    def settings_now(self):
        """The terminal's settings as they are this moment, whatever the
        shell is doing (stty -g, run from outside its session)."""
        return subprocess.run(["stty", "-g"], stdin=self.term.slave, capture_output=True,
                              check=True).stdout

    def children(self):
        """The shell's child processes: (process id, command name) pairs."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read()
            except (OSError, ValueError):
                continue
            name = fields[fields.index("(") + 1:fields.rindex(")")]
            if int(fields[fields.rindex(")") + 2:].split()[1]) == self.term.proc.pid:
                found.append((int(entry), name))
        return found

    def recorded_pid(self, name, timeout=QUICK_S):
        """The process id that with_pid_recorded() wrote to `name`."""
        wait_until(lambda: os.path.exists(self.workspace.full(name)) and self.workspace.read(name).strip(),
                   lambda: f"no process id in {name}:\n{self.term.text()}", timeout, self.term.look)
        return int(self.workspace.read(name))


def with_pid_recorded(command, name="program.pid"):
    """`command` (a list), run so that it first writes its process id to
    `name`."""
    return ["sh", "-c", f'echo $$ > {name}; exec "$@"', "sh"] + command


def process_state(pid):
    """The state letter of process `pid` (S, T, Z...); None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def wait_for_state(term, pid, states, timeout=QUICK_S):
    wait_until(lambda: process_state(pid) in states,
               lambda: f"process {pid} is {process_state(pid)}, not {states}:\n{term.text()}",
               timeout, term.look)


def context_switches(pid):
    """How often process `pid` has given up the processor: it grows each time
    the process waits or stops."""
    with open(f"/proc/{pid}/status") as status:
        return sum(int(line.split()[1]) for line in status
                   if line.split(":")[0] in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))


def wait_for_reading(term, pid):
    """Waits until process `pid` waits to read its input (in a read, poll or
    select)."""
    wait_in_syscall(pid, "read", "poll", "select", between=term.look)


@pytest.mark.posix
@pytest.mark.parametrize("shell", ["bash", "dash"])
def test_ctrl_z_and_fg_while_typing_and_in_the_pause(program, workspace, target, shell):
    sh = Shell(shell, workspace)
    try:
        before = sh.terminal_settings("before")
        term = sh.term
        term.type(shlex.join(program.command(target.name)).encode() + b"\r")
        term.wait_for(current_id_text(5) + PROMPT)
        term.type(b"12")
        term.wait_for(PROMPT + "12")

        shown = sh.prompts()
        term.type(b"\x1a")  # Ctrl+Z
        sh.wait_prompt(shown + 1)
        # The shell's words start on a line of their own.
        assert current_id_text(5) + PROMPT + "12" in term.lines(), \
            f"the entry's line is not left whole:\n{term.text()}"
        assert sh.terminal_settings("stopped") == before, "terminal settings while stopped"
        term.type(b"fg\r")
        # The prompt and the entry so far, again, on a line of their own;
        # typing goes on there, each key shown once.
        wait_until(lambda: PROMPT + "12" in term.lines(),
                   lambda: f"the entry was not shown again:\n{term.text()}", between=term.look)
        term.type(b"3")
        term.wait_for(PROMPT + "123")
        assert PROMPT + "123" in term.lines(), f"the key was not shown once:\n{term.text()}"
        term.type(b"\r")
        term.wait_for("Done.")

        shown = sh.prompts()
        term.type(b"\x1a")  # and again in the final pause
        sh.wait_prompt(shown + 1)
        [(pid, _)] = sh.children()
        term.type(b"fg\r")
        # Back in the pause with the terminal in key mode again.
        wait_until(lambda: in_syscall(pid, "sleep") and not term.settings()[3] & termios.ICANON,
                   lambda: f"the pause did not go on:\n{term.text()}", between=term.look)
        shown = sh.prompts()
        pressed_at = time.monotonic()
        term.type(b"x")
        sh.wait_prompt(shown + 1)
        waited = time.monotonic() - pressed_at
        assert waited < CUT_SHORT_S, f"the pause went on {waited:.3f} s after the key"
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == patched(target.data, 123), "target afterwards"


# Started in the background, the program waits for the terminal (stopped, as
# a read from the background would have it); brought to the foreground, it
# shows the prompt again on a line of its own and reads the entry there. And
# stopped at the prompt, continued in the background, then brought back. And
# stopped by SIGSTOP, which it cannot see, while another job sets the
# terminal raw for itself, then continued from elsewhere: in the background
# it leaves the terminal as the other job set it, so that the job's key
# reaches the job, and is stopped again. (dash does not put its own settings
# back when a job stops, and a program cannot see SIGSTOP coming.)
@pytest.mark.posix
@pytest.mark.parametrize("how, shell", [
    ("started_with_ampersand", "bash"), ("started_with_ampersand", "dash"),
    ("ctrl_z_bg_fg", "bash"), ("ctrl_z_bg_fg", "dash"),
    ("sigstop_raw_job_sigcont", "bash"),
])
def test_entry_waits_for_the_foreground(program, workspace, target, shell, how):
    sh = Shell(shell, workspace)
    try:
        before = sh.terminal_settings("before")
        term = sh.term
        command = shlex.join(program.command(target.name))
        typed = ""
        if how == "started_with_ampersand":
            shown = sh.prompts()
            term.type(command.encode() + b" &\r")
            term.wait_for(current_id_text(5) + PROMPT)
            sh.wait_prompt(shown + 1)
            # In the background, stopped as it waits: no key of the user's is taken.
            [(pid, _)] = sh.children()
            wait_for_state(term, pid, ("T",))
        else:
            term.type(command.encode() + b"\r")
            term.wait_for(current_id_text(5) + PROMPT)
            term.type(b"12")
            term.wait_for(PROMPT + "12")
            typed = "12"
            shown = sh.prompts()
        if how == "ctrl_z_bg_fg":
            term.type(b"\x1a")  # Ctrl+Z
            sh.wait_prompt(shown + 1)
            [(pid, _)] = sh.children()
            sh.command("bg")
            wait_for_state(term, pid, ("T",))  # stopped again, as it waits for the terminal
        elif how == "sigstop_raw_job_sigcont":
            [(pid, _)] = sh.children()
            os.kill(pid, signal.SIGSTOP)
            sh.wait_prompt(shown + 1)
            shown = sh.prompts()
            # The other job reads one key in raw mode, shows it and puts the
            # terminal back.
            term.type(b'stty raw -echo; dd bs=1 count=1 2>/dev/null | od -c; '
                      b'stty "$(cat before)"; echo\r')
            wait_until(lambda: not term.settings()[1] & termios.OPOST
                       and "dd" in dict(sh.children()).values(),
                       "the other job did not take the terminal raw", between=term.look)
            held = sh.settings_now()
            switches = context_switches(pid)
            os.kill(pid, signal.SIGCONT)
            # It runs, finds the terminal another's and stops again.
            wait_until(lambda: process_state(pid) == "T" and context_switches(pid) > switches,
                       lambda: f"process {pid} did not stop again after SIGCONT:\n{term.text()}",
                       between=term.look)
            assert sh.settings_now() == held, "terminal settings while the other job holds it"
            term.type(b"q")
            sh.wait_prompt(shown + 1)
            assert b"0000000   q" in term.raw, f"the other job's key:\n{term.text()}"
        assert sh.terminal_settings("waiting") == before, "terminal settings while it waits"
        term.type(b"fg\r")
        term.wait_for_line(PROMPT + typed)
        term.type(b"3\r")
        term.wait_for("Done.")
        assert PROMPT + typed + "3" in term.lines(), f"the entry on the screen:\n{term.text()}"
        shown = sh.prompts()
        term.type(b"x")
        sh.wait_prompt(shown + 1)
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == patched(target.data, int(typed + "3")), "target afterwards"


def as_nobody_under_su(program, workspace, target, after=""):
    """The command line that runs the program on `target` under su -c, as
    nobody, who may write the target; `after` follows it in the same shell."""
    _, executable = unprivileged_run(program, workspace)
    os.chmod(target.path, 0o666)
    return "su nobody -s /bin/sh -c " + \
        shlex.quote(shlex.join(program.command(target.name, executable=executable)) + after)


# Under setsid, or su -c, which gives the command a session of its own, the
# terminal is the program's input but not its controlling terminal. Its
# settings are the shell's and stay so: the entry is the line as the
# terminal gives it, each key shown once by the terminal's echo, or not at
# all where it does not echo, and a key ends the pause only where the
# terminal hands keys over one by one.
@pytest.mark.posix
@pytest.mark.parametrize("shell, settings, how, shown, key_ends_the_pause", [
    pytest.param("bash", None, "setsid -w", "12", False, id="setsid_w_bash"),
    pytest.param("dash", None, "setsid -w", "12", False, id="setsid_w_dash"),
    pytest.param("bash", None, "su", "12", False, id="su_c_bash"),
    pytest.param("dash", "-icanon -echo", "setsid -w", "", True,
                 id="setsid_w_keys_one_by_one_without_echo_dash"),
])
def test_terminal_that_is_not_the_controlling_terminal(program, workspace, target, shell, settings,
                                                       how, shown, key_ends_the_pause):
    sh = Shell(shell, workspace)
    try:
        before = sh.terminal_settings("before")
        term = sh.term
        as_set = before
        if settings:
            sh.command(f"stty {settings}; stty -g > as_set; stty {before.decode().strip()}")
            as_set = workspace.read("as_set")
        if how == "su":
            command = as_nobody_under_su(program, workspace, target)
        else:
            command = how + " " + shlex.join(program.command(target.name))
        if settings:
            command = f"stty {settings}; {command}; stty {before.decode().strip()}"
        term.type(command.encode() + b"\r")
        term.wait_for(current_id_text(5) + PROMPT)
        wait_for_reading(term, running_program(sh, program, workspace))
        assert sh.settings_now() == as_set, "terminal settings while the program waits"
        term.type(b"12\r")
        term.wait_for("Done.")
        lines = term.lines()
        entry_line = (current_id_text(5) + PROMPT + shown).rstrip()
        assert lines[lines.index(entry_line):] == [entry_line, "", "Done."], \
            f"the entry was not shown once, on a line of its own:\n{term.text()}"
        prompts = sh.prompts()
        pressed_at = time.monotonic()
        if key_ends_the_pause:
            term.type(b"x")
        sh.wait_prompt(prompts + 1)
        waited = time.monotonic() - pressed_at
        if key_ends_the_pause:
            assert waited < CUT_SHORT_S, f"the pause went on {waited:.3f} s after the key"
        else:
            assert waited > PAUSE_S - 1.0, f"the pause lasted only {waited:.3f} s"
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == patched(target.data, 12), "target afterwards"


def programs_running_in(program, workspace):
    """The processes that run the program (or the copy of it that
    unprivileged_run() makes) in the workspace; one that has ended (a zombie)
    is not among them."""
    names = {os.path.basename(program.path)}
    found = []
    for entry in os.listdir("/proc"):
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except (OSError, ValueError):
            continue
        if os.path.basename(exe) in names and cwd == os.path.realpath(workspace.path):
            found.append(int(entry))
    return found


def running_program(sh, program, workspace):
    """The process id of the one run of the program in the workspace, once
    it runs."""
    [pid] = wait_until(lambda: programs_running_in(program, workspace),
                       lambda: f"no program runs:\n{sh.term.text()}", between=sh.term.look)
    return pid


def wait_until_no_program_runs(sh, program, workspace, timeout=QUICK_S):
    wait_until(lambda: not programs_running_in(program, workspace),
               lambda: f"the program still runs:\n{sh.term.text()}", timeout, sh.term.look)


def assert_shell_answers(sh):
    # Split in two, so that only the command's output shows the word.
    sh.term.type(b"echo 'ali''ve'\r")
    sh.term.wait_for("alive")


# A run on a terminal it does not control is in a session of its own, which
# Ctrl+C does not reach: it ends su or setsid -w, and the run ends with the
# process that started it, leaving nothing that reads beside the shell. As
# su's own child, su's SIGTERM ends it; as the child of the shell su runs,
# the death of its parent does; under setsid -w, setsid's.
@pytest.mark.posix
@pytest.mark.parametrize("shell, how", [
    pytest.param("bash", "su_child", id="su_child_bash"),
    pytest.param("bash", "su_grandchild", id="su_grandchild_bash"),
    pytest.param("dash", "su_grandchild", id="su_grandchild_dash"),
    pytest.param("bash", "setsid_w", id="setsid_w_bash"),
    pytest.param("dash", "setsid_w", id="setsid_w_dash"),
    pytest.param("bash", "setsid_w_hangup_ignored", id="setsid_w_hangup_ignored_bash"),
])
def test_ctrl_c_ends_a_run_in_a_session_of_its_own(program, workspace, target, shell, how):
    sh = Shell(shell, workspace)
    try:
        before = sh.terminal_settings("before")
        if how.startswith("su"):
            command = as_nobody_under_su(program, workspace, target,
                                         "; :" if how == "su_grandchild" else "")
        elif how == "setsid_w_hangup_ignored":
            # SIGHUP stays ignored for the program, which then ends with the
            # entry refused.
            command = "setsid -w " + shlex.join(["sh", "-c", 'trap "" HUP; exec "$@"', "sh"]
                                                + program.command(target.name))
        else:
            command = "setsid -w " + shlex.join(program.command(target.name))
        prompts = sh.prompts()
        sh.term.type(command.encode() + b"\r")
        sh.term.wait_for(current_id_text(5) + PROMPT)
        wait_for_reading(sh.term, running_program(sh, program, workspace))
        sh.term.type(b"\x03")
        sh.wait_prompt(prompts + 1)
        if how == "setsid_w_hangup_ignored":
            sh.term.wait_for(INVALID_ID)
        wait_until_no_program_runs(sh, program, workspace)
        assert_shell_answers(sh)
        assert "Done." not in sh.term.text(), f"Done. after Ctrl+C:\n{sh.term.text()}"
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == target.data, "target afterwards"


def in_the_foreground(pid):
    """Whether process `pid`'s group is its terminal's foreground group."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return fields[2] == fields[5]


def wait_until_in_the_foreground(term, pid, timeout=QUICK_S):
    wait_until(lambda: in_the_foreground(pid),
               lambda: f"process {pid} is not in the foreground:\n{term.text()}", timeout, term.look)


# A run in a session of its own reads its terminal only while the process
# that started it is in the terminal's foreground. Started with &, or with
# setsid -w stopped by Ctrl+Z (which does not reach the run), it leaves the
# keys typed at the shell to the shell: its commands run whole, an ID typed
# there is not the entry, and in the pause, where the terminal hands keys over
# one by one, no key of the shell's ends it; fg gives the run its entry.
@pytest.mark.posix
@pytest.mark.parametrize("shell, starter, away", [
    pytest.param("bash", "setsid_w", "ampersand", id="setsid_w_started_with_ampersand_bash"),
    pytest.param("dash", "setsid_w", "ampersand", id="setsid_w_started_with_ampersand_dash"),
    pytest.param("bash", "su", "ampersand", id="su_c_started_with_ampersand_bash"),
    pytest.param("dash", "su", "ampersand", id="su_c_started_with_ampersand_dash"),
    pytest.param("bash", "setsid_w", "ctrl_z", id="setsid_w_stopped_by_ctrl_z_bash"),
    pytest.param("dash", "setsid_w", "ctrl_z", id="setsid_w_stopped_by_ctrl_z_dash"),
    pytest.param("bash", "setsid_w", "ctrl_z_in_the_pause",
                 id="setsid_w_stopped_by_ctrl_z_in_the_pause_keys_one_by_one_bash"),
    pytest.param("dash", "setsid_w", "ctrl_z_in_the_pause",
                 id="setsid_w_stopped_by_ctrl_z_in_the_pause_keys_one_by_one_dash"),
])
def test_run_in_a_session_of_its_own_reads_only_while_its_starter_is_in_the_foreground(
        program, workspace, target, shell, starter, away):
    sh = Shell(shell, workspace)
    in_the_pause = away == "ctrl_z_in_the_pause"
    try:
        before = sh.terminal_settings("before")
        if in_the_pause:
            sh.command("stty -icanon")
        if starter == "su":
            command = as_nobody_under_su(program, workspace, target)
        else:
            command = "setsid -w " + shlex.join(program.command(target.name))
        prompts = sh.prompts()
        sh.term.type(command.encode() + (b" &\r" if away == "ampersand" else b"\r"))
        sh.term.wait_for(current_id_text(5) + PROMPT)
        if in_the_pause:
            sh.term.type(b"12\r")
            sh.term.wait_for("Done.")
        if away != "ampersand":
            sh.term.type(b"\x1a")
        sh.wait_prompt(prompts + 1)
        [(starter_pid, _)] = sh.children()
        if away != "ampersand":
            wait_for_state(sh.term, starter_pid, ("T",))
        # Typed while the shell runs a command, when the shell reads none:
        # only the starter's place in the background keeps them from the run.
        prompts = sh.prompts()
        sh.term.type(b"sleep 1\r")
        wait_until(lambda: "sleep" in dict(sh.children()).values(),
                   lambda: f"the shell did not run its command:\n{sh.term.text()}",
                   between=sh.term.look)
        sh.term.type(b"34\recho 'ali''ve'\r")
        sh.term.wait_for("alive")
        sh.wait_prompt(prompts + 3)
        assert re.search(r"\b34: (command )?not found", sh.term.text()) and \
            ("Done." in sh.term.text()) == in_the_pause, \
            f"the shell's keys were the entry:\n{sh.term.text()}"
        if not in_the_pause:
            assert target.read() == target.data, "target while the starter is away"
        prompts = sh.prompts()
        sh.term.type(b"fg\r")
        if not in_the_pause:
            wait_until_in_the_foreground(sh.term, starter_pid)
            sh.term.type(b"12\r")
            sh.term.wait_for("Done.")
        sh.wait_prompt(prompts + 1, timeout=QUICK_S + PAUSE_S)
        sh.command(f"stty {before.decode().strip()}")
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == patched(target.data, 12), "target afterwards"


# Under setsid without -w, setsid ends at once and the shell takes the
# terminal back: the run, whose parent has gone, ends at once too, instead of
# reading the shell's keys beside it. The terminal stays as the shell sets it.
@pytest.mark.posix
@pytest.mark.parametrize("shell", ["bash", "dash"])
def test_run_of_another_session_ends_when_setsid_does(program, workspace, target, shell):
    sh = Shell(shell, workspace)
    try:
        before = sh.terminal_settings("before")
        prompts = sh.prompts()
        sh.term.type(shlex.join(["setsid"] + with_pid_recorded(program.command(target.name)))
                     .encode() + b"\r")
        sh.wait_prompt(prompts + 1)
        pid = sh.recorded_pid("program.pid")
        wait_for_state(sh.term, pid, (None, "Z"), timeout=CUT_SHORT_S)
        assert_shell_answers(sh)
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == target.data, "target afterwards"


# The session leader ends while the run waits for its entry, the terminal
# kept open: with SIGHUP at its default the hang-up ends the run, with no
# message; where the caller ignores SIGHUP, the loss of the terminal is seen
# within about a second and the entry refused. Either way the terminal gets
# its settings back, as it still holds the program's key mode.
@pytest.mark.posix
@pytest.mark.parametrize("hang_up", ["default", "ignored"])
def test_run_ends_when_its_session_leader_is_gone(program, workspace, target, hang_up):
    trap = 'trap "" HUP; ' if hang_up == "ignored" else ""
    leader = ["sh", "-c", trap + '"$@"; :', "sh"] + with_pid_recorded(program.command(target.name))
    term = Terminal(leader, workspace.path)
    try:
        term.wait_for_entry()
        term.type(b"1")
        term.wait_for(PROMPT + "1")
        pid = int(workspace.read("program.pid"))
        os.kill(term.proc.pid, signal.SIGKILL)
        term.proc.wait()
        gone_at = time.monotonic()
        wait_for_state(term, pid, (None, "Z"), timeout=QUICK_S + PAUSE_S)
        if hang_up == "ignored":
            # The loss seen within about a second, then the tone and the pause.
            waited = time.monotonic() - gone_at
            assert waited < CUT_SHORT_S + 0.5 + PAUSE_S + 0.5, f"the run ended {waited:.3f} s after"
        term.pump(0.05)
        assert "Done." not in term.text(), f"Done. after the session leader ended:\n{term.text()}"
        assert (INVALID_ID in term.text()) == (hang_up == "ignored"), f"the ending:\n{term.text()}"
        assert term.settings() == term.settings_before, "terminal settings afterwards"
    finally:
        term.close()
    assert target.read() == target.data, "target afterwards"


# A program whose process group is orphaned in the background (the shell
# that started it has ended; its parent is in no group of the session) can
# never be stopped, so the terminal refuses its every read: the entry ends
# as at a hang-up, at once, and the file stays as it was. It starts after its
# shell has ended, as a program that reads the entry when it is already
# orphaned.
@pytest.mark.posix
@pytest.mark.parametrize("shell", ["bash", "dash"])
def test_run_orphaned_in_the_background_ends_as_at_a_hang_up(program, workspace, target, shell):
    sh = Shell(shell, workspace)
    try:
        before = sh.terminal_settings("before")
        term = sh.term
        orphan = f"(sleep 0.3; exec {shlex.join(program.command(target.name))}) < /dev/tty & " \
                 "echo $! > program.pid"
        sh.command("sh -c " + shlex.quote(orphan))
        pid = sh.recorded_pid("program.pid")
        term.wait_for(INVALID_ID)
        wait_for_state(term, pid, (None, "Z"), timeout=QUICK_S + PAUSE_S)
        assert term.lines()[-2:] == [(current_id_text(5) + PROMPT).rstrip(), INVALID_ID], \
            f"the refusal:\n{term.text()}"
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == target.data, "target afterwards"


# A program that is given no chance to put the terminal back (SIGKILL, or
# SIGSTOP, which it cannot see coming) leaves it in key mode. The shell that
# started it still reads what is typed, keys without echo, rather than the
# end of its input: it answers the next command, and `stty sane` puts the
# terminal back. (dash puts nothing back itself; bash does after a stop.)
@pytest.mark.posix
@pytest.mark.parametrize("shell", ["bash", "dash"])
@pytest.mark.parametrize("ending", [signal.SIGKILL, signal.SIGSTOP], ids=["SIGKILL", "SIGSTOP"])
def test_shell_answers_after_a_run_that_could_not_put_the_terminal_back(program, workspace, target,
                                                                        shell, ending):
    sh = Shell(shell, workspace)
    pid = None
    try:
        term = sh.term
        term.type(shlex.join(with_pid_recorded(program.command(target.name))).encode() + b"\r")
        term.wait_for(current_id_text(5) + PROMPT)
        pid = sh.recorded_pid("program.pid")
        term.type(b"1")
        term.wait_for(PROMPT + "1")
        os.kill(pid, ending)
        wait_for_state(term, pid, (None, "Z", "T"))
        wait_for_reading(term, term.proc.pid)  # the shell takes the terminal back and reads
        assert sh.term.proc.poll() is None, f"the shell ended:\n{term.text()}"
        # Split in two, so that only the command's output shows the word.
        term.type(b"stty sane; echo 'ali''ve'\r")
        term.wait_for("alive")
        assert sh.term.proc.poll() is None, f"the shell ended:\n{term.text()}"
    finally:
        if pid is not None and process_state(pid) not in (None, "Z"):
            os.kill(pid, signal.SIGKILL)
        sh.term.close()
    assert target.read() == target.data, "target afterwards"
