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
    terminal    run.terminal: the program on a pseudo-terminal; for the
                Windows program once in each console code page of
                CONSOLE_CODE_PAGES (see console_code_page)
    console_code_page  the Windows console's code page that the case runs
                under (437 or 932); None for the POSIX program
    as_nobody   keyword arguments for run() that run the program as an
                ordinary user when the tests run as root
    overlay     mounts an overlay in the workspace (see overlay)
Markers: @pytest.mark.posix and @pytest.mark.win32 keep a case to one
platform; on the other it is skipped.
"""

import os
import shlex
import subprocess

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


# The Windows console's code page as Wine sets it from the locale: 437 where
# the locale is C.UTF-8, as on a Western Windows, and 932 where it is
# ja_JP.UTF-8, as on a Japanese Windows, where many RPG Maker 2000 users are.
CONSOLE_CODE_PAGES = {437: "C.UTF-8", 932: "ja_JP.UTF-8"}


def pytest_generate_tests(metafunc):
    # Each case that types into the Windows console runs in each code page.
    if "console_code_page" in metafunc.fixturenames and \
            metafunc.config.getoption("platform") == "win32":
        metafunc.parametrize("console_code_page", list(CONSOLE_CODE_PAGES),
                             ids=[f"cp{page}" for page in CONSOLE_CODE_PAGES])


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
def console_code_page():
    return None  # the POSIX program; the Windows one is given each code page


def locale_installed(name):
    def normalised(locale):
        # as the C library compares them: the code set in lower case, without
        # its punctuation (ISO-8859-1 is iso88591, UTF-8 utf8)
        language, _, codeset = locale.partition(".")
        return language + "." + "".join(c for c in codeset.lower() if c.isalnum())
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return any(normalised(locale) == normalised(name) for locale in installed)


@pytest.fixture
def terminal(run, console_code_page):
    """run.terminal; for the Windows program under Wine with the locale that
    gives the console its code page, in place of any the case asks for (which
    is for a POSIX terminal's encoding). The terminal's encoding is UTF-8 in
    both, as Wine's console reads and writes the terminal in the locale's
    encoding."""
    if console_code_page is None:
        return run.terminal
    locale_name = CONSOLE_CODE_PAGES[console_code_page]
    if not locale_installed(locale_name):
        pytest.fail(f"the locale {locale_name} is not installed: run scripts/test-locales as root")

    def in_code_page(*arguments, env=None, **keywords):
        env = dict(env or {}, LANG=locale_name, LC_ALL=locale_name)
        return run.terminal(*arguments, env=env, **keywords)
    return in_code_page


@pytest.fixture
def as_nobody(program, workspace):
    prefix, executable = harness.unprivileged_run(program, workspace)
    return {"prefix": prefix, "executable": executable}


@pytest.fixture
def overlay(workspace):
    """Mounts an overlay in the workspace's folder `home` ("" for the
    workspace itself), its folders "lower", "upper" and "merged" there. With
    `upper_on_a_tmpfs` the upper and work folders lie on a tmpfs mounted at
    "layers", as on a live system, so that the layers lie on two file
    systems. "bound" is the merged folder mounted again there (a bind mount).
    Returns each folder's name in the workspace by its kind."""
    points = []

    def mount(home, upper_on_a_tmpfs=False):
        layers = os.path.join(home, "layers" if upper_on_a_tmpfs else "")
        folders = {"lower": os.path.join(home, "lower"), "upper": os.path.join(layers, "upper"),
                   "work": os.path.join(layers, "work"), "merged": os.path.join(home, "merged")}
        for kind in ("lower", "merged"):
            os.makedirs(workspace.full(folders[kind]))
        if upper_on_a_tmpfs:
            os.makedirs(workspace.full(layers))
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", workspace.full(layers)], check=True)
            points.append(workspace.full(layers))
        for kind in ("upper", "work"):
            os.makedirs(workspace.full(folders[kind]))
        options = ",".join(f"{kind}dir={workspace.full(folders[kind])}"
                           for kind in ("lower", "upper", "work"))
        point = workspace.full(folders["merged"])
        mounted = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, point],
                                 capture_output=True)
        if mounted.returncode != 0:
            pytest.skip(f"no overlay can be mounted here: {mounted.stderr!r}")
        points.append(point)
        folders["bound"] = os.path.join(home, "bound")  # the merged folder mounted again
        os.makedirs(workspace.full(folders["bound"]))
        subprocess.run(["mount", "--bind", point, workspace.full(folders["bound"])], check=True)
        points.append(workspace.full(folders["bound"]))
        return folders

    yield mount
    for point in reversed(points):
        subprocess.run(["umount", "-l", point], check=True)
