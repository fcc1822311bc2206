"""The end-to-end cases under pytest: options that name the program under
test, the platform markers, and the fixtures each case builds on.

    python3 -m pytest tests/e2e --program build/release/vorn_varid_changer
    python3 -m pytest tests/e2e --program build/windows/vorn_varid_changer.exe \\
        --platform win32 --launcher "env WINEPREFIX=... wine" --helper build/windows/hold_file.exe

Fixtures:
    program     the Program under test (session-wide)
    workspace   a Workspace: an empty temporary folder the program runs in
    target      a Target in it: RPG_RT.exe generated with ID 5
    run         a Runner: runs the program in the workspace (see Runner)
    terminal    run.terminal: the program on a pseudo-terminal
    as_nobody   keyword arguments for run() that run the program as an
                ordinary user when the tests run as root
Markers: @pytest.mark.posix and @pytest.mark.win32 keep a case to one
platform; on the other it is skipped.
"""

import os
import shlex

import pytest

pytest.register_assert_rewrite("harness")
import harness  # noqa: E402  (after the rewrite is registered)

PLATFORMS = ("posix", "win32")


def pytest_addoption(parser):
    group = parser.getgroup("vorn_varid_changer", "the program under test")
    group.addoption("--program", help="the built program to test (required)")
    group.addoption("--launcher", default="",
                    help="what runs the program, as one command line (wine for the Windows build)")
    group.addoption("--helper",
                    help="the Windows build's hold_file.exe, which holds a file open as a running game does")
    group.addoption("--platform", default="posix", choices=PLATFORMS,
                    help="the platform the program is built for (default: posix)")


def pytest_configure(config):
    if config.option.help or config.option.collectonly:
        return
    program = config.getoption("program")
    if not program:
        raise pytest.UsageError("--program PATH is required: the built program to test")
    if not os.path.isfile(program):
        raise pytest.UsageError(f"--program {program}: no such file (build it first)")


def pytest_collection_modifyitems(config, items):
    platform = config.getoption("platform")
    for item in items:
        wanted = [mark.name for mark in item.iter_markers() if mark.name in PLATFORMS]
        if wanted and platform not in wanted:
            item.add_marker(pytest.mark.skip(reason=f"{' and '.join(wanted)} only"))


class Runner:
    """Runs the program under test in the case's workspace:

        run(*arguments, input=b"", timeout=...)  to its end; returns an Outcome
        run.start(*arguments)       started and left running; returns a Running
        run.terminal(*arguments)    on a pseudo-terminal; returns a Terminal
        run.helper(*arguments)      the Windows build's hold_file, started

    Each takes prefix= (commands put before the launcher and the program, such
    as strace or setpriv), executable= (a copy of the program to run in its
    place; not for helper), env= (variables added to the environment) and
    subprocess.Popen's keyword arguments (pass_fds, preexec_fn,
    restore_signals, stdin/stdout/stderr for run and start). Whatever is still
    running when the case ends is killed."""

    def __init__(self, program, workspace):
        self.program = program
        self.workspace = workspace
        self.started = []

    def _env(self, extra):
        return None if extra is None else dict(os.environ, **extra)

    def __call__(self, *arguments, input=b"", prefix=(), executable=None, env=None,
                 timeout=harness.RUN_TIMEOUT_S, **popen):
        return self.start(*arguments, prefix=prefix, executable=executable, env=env,
                          **popen).finish(input, timeout)

    def start(self, *arguments, prefix=(), executable=None, env=None, **popen):
        running = harness.Running(self.program.command(*arguments, prefix=prefix, executable=executable),
                                  self.workspace.path, env=self._env(env), **popen)
        self.started.append(running)
        return running

    def terminal(self, *arguments, prefix=(), executable=None, env=None, **popen):
        term = harness.Terminal(self.program.command(*arguments, prefix=prefix, executable=executable),
                                self.workspace.path, env=self._env(env), **popen)
        self.started.append(term)
        return term

    def helper(self, *arguments, prefix=(), env=None, **popen):
        assert self.program.helper, "this case needs --helper (the Windows build's hold_file.exe)"
        running = harness.Running(list(prefix) + self.program.helper_command(*arguments),
                                  self.workspace.path, env=self._env(env), **popen)
        self.started.append(running)
        return running

    def close(self):
        for started in reversed(self.started):
            if isinstance(started, harness.Terminal):
                started.close()
            else:
                started.kill()


@pytest.fixture(scope="session")
def program(pytestconfig):
    return harness.Program(pytestconfig.getoption("program"),
                           launcher=shlex.split(pytestconfig.getoption("launcher")),
                           helper=pytestconfig.getoption("helper"),
                           platform=pytestconfig.getoption("platform"))


@pytest.fixture
def workspace():
    ws = harness.Workspace()
    yield ws
    ws.close()


@pytest.fixture
def target(workspace):
    return workspace.target()


@pytest.fixture
def run(program, workspace):
    runner = Runner(program, workspace)
    yield runner
    runner.close()


@pytest.fixture
def terminal(run):
    return run.terminal


@pytest.fixture
def as_nobody(program, workspace):
    prefix, executable = harness.unprivileged_run(program, workspace)
    return {"prefix": prefix, "executable": executable}
