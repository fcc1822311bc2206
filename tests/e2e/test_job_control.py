"""Job control as a user meets it: Ctrl+Z and fg under a real shell, while
the entry is typed and in the final pause."""

import os
import shlex
import termios
import time

import pytest

from harness import CUT_SHORT_S, PROMPT, QUICK_S, Terminal, current_id_text, patched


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
        deadline = time.monotonic() + timeout
        while self.prompts() < count:
            assert time.monotonic() < deadline, f"no shell prompt; the screen shows:\n{self.term.text()}"
            self.term.pump(0.01)

    def terminal_settings(self, name):
        """The terminal's settings as a program started by the shell finds
        them (stty -g), saved under `name` in the workspace."""
        self.command(f"stty -g > {name}")
        return self.workspace.read(name)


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
        assert sh.terminal_settings("stopped") == before, "terminal settings while stopped"
        term.type(b"fg\r")
        # The prompt and the entry so far, again, on a line of their own;
        # typing goes on there, each key shown once.
        deadline = time.monotonic() + QUICK_S
        while PROMPT + "12" not in term.lines():
            assert time.monotonic() < deadline, f"the entry was not shown again:\n{term.text()}"
            term.pump(0.01)
        term.type(b"3")
        term.wait_for(PROMPT + "123")
        assert PROMPT + "123" in term.lines(), f"the key was not shown once:\n{term.text()}"
        term.type(b"\r")
        term.wait_for("Done.")

        shown = sh.prompts()
        term.type(b"\x1a")  # and again in the final pause
        sh.wait_prompt(shown + 1)
        term.type(b"fg\r")
        time.sleep(0.3)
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


def wait_for_line(term, line, timeout=QUICK_S):
    """Waits until `line` is a whole line of the screen (which keeps no
    trailing blanks)."""
    line = line.rstrip()
    deadline = time.monotonic() + timeout
    while line not in term.lines():
        assert time.monotonic() < deadline, f"no line {line!r}; the screen shows:\n{term.text()}"
        term.pump(0.01)


# Started in the background, the program waits for the terminal (stopped, as
# a read from the background would have it); brought to the foreground, it
# shows the prompt again on a line of its own and reads the entry there. And
# stopped at the prompt, continued in the background, then brought back.
@pytest.mark.posix
@pytest.mark.parametrize("shell", ["bash", "dash"])
@pytest.mark.parametrize("how", ["started_with_ampersand", "ctrl_z_bg_fg"])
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
            time.sleep(0.3)  # in the background, waiting: no key of the user's is taken
        else:
            term.type(command.encode() + b"\r")
            term.wait_for(current_id_text(5) + PROMPT)
            term.type(b"12")
            term.wait_for(PROMPT + "12")
            typed = "12"
            shown = sh.prompts()
            term.type(b"\x1a")  # Ctrl+Z
            sh.wait_prompt(shown + 1)
            sh.command("bg")
            time.sleep(0.3)
        assert sh.terminal_settings("waiting") == before, "terminal settings while it waits"
        term.type(b"fg\r")
        wait_for_line(term, PROMPT + typed)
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


# Under setsid the terminal is the program's input but not its controlling
# terminal: key mode all the same, so each key is shown once, and the key
# that ends the pause is the program's, not left for the shell.
@pytest.mark.posix
def test_terminal_that_is_not_the_controlling_terminal(program, workspace, target):
    sh = Shell("bash", workspace)
    try:
        before = sh.terminal_settings("before")
        term = sh.term
        term.type(shlex.join(["setsid", "-w"] + program.command(target.name)).encode() + b"\r")
        term.wait_for(current_id_text(5) + PROMPT)
        # The shell has put the terminal in line mode for its command by now.
        deadline = time.monotonic() + QUICK_S
        while term.settings()[3] & (termios.ICANON | termios.ECHO):
            assert time.monotonic() < deadline, "the terminal was not switched for the entry"
            term.pump(0.01)
        term.type(b"12\r")
        term.wait_for("Done.")
        assert current_id_text(5) + PROMPT + "12" in term.lines(), \
            f"the entry was not shown once:\n{term.text()}"
        shown = sh.prompts()
        term.type(b"x")
        sh.wait_prompt(shown + 1, timeout=1.0)
        assert sh.term.lines()[-1] == SHELL_PROMPT.rstrip(), \
            f"the key was left for the shell:\n{term.text()}"
        assert sh.terminal_settings("after") == before, "terminal settings afterwards"
    finally:
        sh.term.close()
    assert target.read() == patched(target.data, 12), "target afterwards"
