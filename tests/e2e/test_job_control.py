"""Job control as a user meets it: Ctrl+Z and fg under a real shell, while
the entry is typed and in the final pause."""

import os
import shlex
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
