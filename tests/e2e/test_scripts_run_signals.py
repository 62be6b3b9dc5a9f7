"""scripts/run's processes and signals: Ctrl-C or TERM at any step ends everything the run
started, within seconds and without a traceback, and the next run starts; the desktop program
holds none of the run's descriptors; a desktop program that ends by a crash, a stand-in cloud
killed mid-run and a desktop program already running for the user (one per user) are each said,
and the run's status tells a failure from an end the user chose."""

import contextlib
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from test_scripts_run import (BUILD_DIR, REPO, RUN, Run, desktop_running, free_port,
                              kill_all_under, listens, processes_under, program_under, run_env,
                              settings_of, start_xvfb, wait_for)

# Bounds for a failure only: a sanitizer build's programs end in a second or two when the machine
# is quiet.
ENDS_WITHIN = 30
LSAN_SUPP = REPO / "tests" / "desktop" / "lsan.supp"
# The stand-in build step and server below last this long: for ever, to a test.
FOREVER = "600"


def needs_build():
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")


def descendants(pid):
    """The live processes below pid, down the tree."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                state, parent = f.read().rpartition(")")[2].split()[:2]
        except (OSError, ValueError):
            continue
        if state not in ("Z", "X"):
            children.setdefault(int(parent), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [os.fsdecode(arg) for arg in f.read().split(b"\0")[:-1]]
    except OSError:
        return []


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def signal_set_up(pid, sig, masks=("SigCgt", "SigIgn")):
    """Whether the process catches (SigCgt) or ignores (SigIgn) sig."""
    try:
        with open(f"/proc/{pid}/status") as f:
            found = dict(line.split(":\t", 1) for line in f if line.startswith("Sig"))
    except (OSError, ValueError):
        return False
    return any(int(found.get(mask, "0"), 16) & (1 << (sig - 1)) for mask in masks)


def poll(predicate, timeout):
    """A tight loop: some moments last a few milliseconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = predicate()
        if found:
            return found
        time.sleep(0.002)
    return None


def cloud_of(run):
    return next((p for p in descendants(run.proc.pid)
                 if any(a.endswith("testing/cloud/cloud.py") for a in cmdline(p))), None)


def waiting_for_ever(run):
    """The stand-in build step or server, once it runs."""
    return next((p for p in descendants(run.proc.pid) if cmdline(p) == ["sleep", FOREVER]), None)


def lock_free(root):
    with open(root / "run.lock", "a") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False


class Started(Run):
    """A run on root at a free port, as Run, with extra environment: another build folder
    (BREVANE_BUILD_DIR) or the desktop program's sanitizer options."""

    def __init__(self, tmp_path, root, name, display=None, env=None):
        self.root, self.port = root, free_port()
        self.out_path = tmp_path / f"{name}.txt"
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(
            ["bash", str(RUN), "--root", str(root), "--port", str(self.port)],
            stdout=self._out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env={**run_env(tmp_path, display), **(env or {})}, start_new_session=True)


@contextlib.contextmanager
def running(tmp_path, root, name, display=None, env=None):
    """A run, ended and cleared after whatever happens in the block."""
    run = Started(tmp_path, root, name, display, env)
    try:
        yield run
    finally:
        kill_all_under(root)
        run.close()


def assert_ended_clean(run, code, besides=()):
    """The run ended with `code` (a shell ended by the signal itself shows the same to its
    caller) and said no traceback; it left no process (but those in `besides`, not its own) and
    its root's lock free."""
    try:
        got = run.proc.wait(timeout=ENDS_WITHIN)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the run did not end within {ENDS_WITHIN} s:\n{run.output}")
    left = lambda: [(p, cmdline(p)) for p in processes_under(run.root) if p not in besides]
    assert wait_for(lambda: not left(), ENDS_WITHIN), left()
    output = run.output
    assert lock_free(run.root), output
    assert "Traceback" not in output and "Fatal Python error" not in output, output
    assert got == code or 128 - got == code, output


@pytest.fixture(scope="module")
def display():
    needs_build()
    server, name = start_xvfb()
    yield name
    server.kill()
    server.wait()


@pytest.fixture(scope="module")
def used_root(tmp_path_factory):
    """A root after one whole run (its settings, certificates and cloud ports made): later runs
    on it start as a returning user's do."""
    needs_build()
    folder = tmp_path_factory.mktemp("signals")
    root = folder / "run"
    with running(folder, root, "first") as run:
        run.wait_listening()
    return folder, root


# The desktop program's leak checker knows the libraries' own allocations kept until exit.
DESKTOP_ENV = {"LSAN_OPTIONS": f"suppressions={LSAN_SUPP}"}


def wait_desktop(run):
    assert wait_for(lambda: desktop_running(run.root) or run.proc.poll() is not None, 300), \
        run.output
    desk = program_under(run.root, "Tessaly")
    assert desk and run.proc.poll() is None, run.output
    return desk


def stand_in_build(folder, kind):
    """A configured build folder whose build step ("slow-build": a cmake and a ninja at work)
    or whose server ("late-server": one that never listens) lasts for ever."""
    build = folder / kind
    if build.exists():
        return build
    build.mkdir()
    (build / "CMakeCache.txt").write_text(
        "CMAKE_PROJECT_NAME:STATIC=stand-in\nCMAKE_GENERATOR:INTERNAL=Ninja\n"
        f"CMAKE_MAKE_PROGRAM:FILEPATH={shutil.which('ninja')}\n"
        f"CMAKE_HOME_DIRECTORY:INTERNAL={build}\n")
    targets = "brevane regtool Tessaly Skelder aes smbios"
    if kind == "scripted-desktop":
        # The real server; a desktop program that ends at once as DESK_STATUS says, writing
        # DESK_OUT to its standard output.
        rules = f"build {targets}: phony\n"
        for name in ("brevane", "regtool"):
            (build / name).symlink_to(BUILD_DIR / name)
        desk = build / "Tessaly"
        desk.write_text('#!/bin/sh\n[ -z "$DESK_OUT" ] || printf \'%s\\n\' "$DESK_OUT"\n'
                        'exit "${DESK_STATUS:-0}"\n')
        desk.chmod(0o755)
    elif kind == "slow-build":
        rules = (f"rule forever\n  command = sleep {FOREVER}\nbuild brevane: forever\n"
                 f"build {targets.partition(' ')[2]}: phony\n")
    elif kind == "stray-holder":
        # A server that says a word, leaves a process holding its standard output and nothing
        # else of the run's (out of its tree, its pid in STRAY_PID) and never listens.
        rules = f"build {targets}: phony\n"
        server = build / "brevane"
        stray = ("import os; os.closerange(3, os.sysconf('SC_OPEN_MAX')); "
                 "open(os.environ['STRAY_PID'], 'w').write(str(os.getpid())); "
                 f"os.execvp('sleep', ['sleep', '{FOREVER}'])")
        server.write_text("#!/bin/sh\necho 'server: started'\n"
                          f'(setsid /usr/bin/python3 -c "{stray}" &)\n'
                          f"exec sleep {FOREVER}\n")
        server.chmod(0o755)
        (build / "regtool").symlink_to(BUILD_DIR / "regtool")
    else:
        rules = f"build {targets}: phony\n"
        server = build / "brevane"
        server.write_text(f"#!/bin/sh\nexec sleep {FOREVER}\n")
        server.chmod(0o755)
        (build / "regtool").symlink_to(BUILD_DIR / "regtool")
    (build / "build.ninja").write_text(rules)
    return build


def python_in_start_up(run):
    """A Python piece of the run past its own signal set-up: in its imports."""
    return next((p for p in descendants(run.proc.pid)
                 if comm(p).startswith("python") and signal_set_up(p, signal.SIGINT)), None)


# Each moment: where the run is started from (a stand-in build folder, or the real one with a
# display), and when it has reached the moment.
MOMENTS = {
    "a Python piece's start": (None, lambda run: poll(lambda: python_in_start_up(run), 60)),
    "the cloud's start": (None, lambda run: poll(lambda: cloud_of(run), 60)),
    "the build": ("slow-build", lambda run: poll(lambda: waiting_for_ever(run), 60)),
    "the wait for the server": ("late-server", lambda run: poll(lambda: waiting_for_ever(run), 60)),
    "the desktop program up": ("display", wait_desktop),
}
# Ctrl-C at the terminal reaches the run's process group; `kill PID` only the run's shell.
SIGNALS = {
    "INT": (lambda run: os.killpg(run.proc.pid, signal.SIGINT), 130),
    "TERM": (lambda run: os.kill(run.proc.pid, signal.SIGTERM), 143),
}


@pytest.mark.parametrize("sig", SIGNALS)
@pytest.mark.parametrize("moment", MOMENTS)
def test_a_signal_at_any_step_ends_all_the_run_started(used_root, display, moment, sig):
    folder, root = used_root
    kind, reached = MOMENTS[moment]
    env = dict(DESKTOP_ENV)
    if kind not in (None, "display"):
        env["BREVANE_BUILD_DIR"] = str(stand_in_build(folder, kind))
    with running(folder, root, "signalled", display if kind == "display" else None, env) as run:
        assert reached(run) and run.proc.poll() is None, run.output
        send, code = SIGNALS[sig]
        send(run)
        assert_ended_clean(run, code)
    # The next run starts, and meets nothing of this one.
    with running(folder, root, "next") as after:
        after.wait_listening()
        assert "earlier run" not in after.output, after.output


# An openssl that, asked for a certificate's public key, first sends the signal the way the
# test names it: Ctrl-C to the run's process group (ignored here), or a kill to the run's shell.
# The run reads that key and the private key's in one command, each through a $( ), so the
# signal comes in while bash expands the second.
SIGNALLING_OPENSSL = """#!/usr/bin/python3 -I
import os, signal, sys
if sys.argv[1:3] == ["x509", "-pubkey"]:
    sig = getattr(signal, os.environ["SEND_SIGNAL"])
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if sig == signal.SIGINT:
        os.killpg(os.getpgrp(), sig)
    else:
        os.kill(os.getpgrp(), sig)
os.execv("/usr/bin/openssl", ["openssl", *sys.argv[1:]])
"""


@pytest.mark.parametrize("sig, code", [("SIGINT", 130), ("SIGTERM", 143), ("SIGHUP", 129)])
def test_a_signal_while_the_run_expands_a_substitution_ends_it(used_root, tmp_path, sig, code):
    """bash ran the trap from inside its parse of the $( ) it was expanding: the action failed
    as "unexpected EOF while looking for matching `)'" and the run ended with status 2."""
    folder, root = used_root
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    (bin_folder / "openssl").write_text(SIGNALLING_OPENSSL)
    (bin_folder / "openssl").chmod(0o755)
    env = {"PATH": f"{bin_folder}:{os.environ['PATH']}", "SEND_SIGNAL": sig}
    with running(folder, root, f"substitution-{sig}", env=env) as run:
        assert_ended_clean(run, code)
        assert "unexpected EOF" not in run.output, run.output


def children(pid):
    """Fast, for a moment of microseconds: the kernel's own list."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def stopped_holding_the_filter_s_pipe(run):
    """Stops the run's shell at the moment it has started the filter of the server's output and
    still holds the write end of the filter's pipe (it closes it once the server has it); False,
    with the shell running on, when that moment went by."""
    shell = run.proc.pid

    def held(pid):
        with contextlib.suppress(OSError):
            pipe = os.readlink(f"/proc/{pid}/fd/0")
            if not pipe.startswith("pipe:"):
                return False
            for fd in os.listdir(f"/proc/{shell}/fd"):
                with contextlib.suppress(OSError):
                    if os.readlink(f"/proc/{shell}/fd/{fd}") == pipe:
                        return True
        return False

    def new_filter():
        # Said just before the filter starts (no display here); the stand-in cloud's watcher
        # reads a pipe of the shell's too.
        if "No display here" not in run.output:
            return None
        for pid in children(shell):
            if comm(pid) == "bash" and held(pid) and not any(
                    "watch-cloud" in cmdline(p) for p in children(pid)):
                return pid
        return None

    found = poll(new_filter, 120)
    os.kill(shell, signal.SIGSTOP)
    if found and held(found):
        return True
    os.kill(shell, signal.SIGCONT)
    return False


@pytest.mark.parametrize("sig, code", [("SIGINT", 130), ("SIGTERM", 143), ("SIGHUP", 129)])
def test_a_signal_as_the_output_s_filter_starts_ends_the_run_at_once(used_root, sig, code):
    """A signal that came in between the filter's start and the server's taking its pipe left
    the write end open in the run's shell, and in the stop step's Python, which it passed on to:
    the filter never ended, and the run waited 5 s to say that it held its own server's output."""
    folder, root = used_root
    env = {"BREVANE_BUILD_DIR": str(stand_in_build(folder, "late-server"))}
    # The moment lasts a few hundred microseconds: it is caught in some of the tries.
    for attempt in range(20):
        with running(folder, root, f"filter-start-{sig}-{attempt}", env=env) as run:
            if not stopped_holding_the_filter_s_pipe(run):
                continue
            os.kill(run.proc.pid, getattr(signal, sig))
            os.kill(run.proc.pid, signal.SIGCONT)
            assert_ended_clean(run, code)
            assert "held open" not in run.output, run.output
            return
    pytest.skip("the moment between the filter's start and the server's was never caught")


def test_a_process_the_server_left_holding_its_output_does_not_hold_the_run(used_root,
                                                                            tmp_path):
    """The run passes the server's output on through a filter that ends once the output's pipe
    closes: a process the server left holding that pipe would keep the run waiting for ever."""
    folder, root = used_root
    stray_pid = tmp_path / "stray.pid"
    env = {"BREVANE_BUILD_DIR": str(stand_in_build(folder, "stray-holder")),
           "STRAY_PID": str(stray_pid)}
    stray = None
    try:
        with running(folder, root, "stray", env=env) as run:
            # The server's word is passed on while the server runs.
            assert wait_for(lambda: "server: started" in run.output and stray_pid.exists()
                            and stray_pid.read_text().strip(), 120), run.output
            stray = int(stray_pid.read_text())
            os.killpg(run.proc.pid, signal.SIGINT)
            assert_ended_clean(run, 130, besides=(stray,))
            assert (f"the server's output is still held open by sleep (pid {stray}) 5 s after "
                    "its end: no longer passed on") in run.output, run.output
    finally:
        if stray is not None:
            with contextlib.suppress(ProcessLookupError):
                os.kill(stray, signal.SIGKILL)


def inheritable_fds(pid):
    """The descriptors a program's children get: those not marked close-on-exec."""
    found = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                flags = int(next(line for line in f if line.startswith("flags:")).split()[1], 8)
            if not flags & os.O_CLOEXEC:
                found[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return found


def test_the_desktop_program_holds_nothing_of_the_run(used_root, display):
    """A viewer or a browser opened from the desktop program gets its open descriptors: any of
    the run's (its lock, the stand-in cloud's watcher pipe) kept the cloud, or the root, for as
    long as the viewer ran."""
    folder, root = used_root
    with running(folder, root, "descriptors", display, DESKTOP_ENV) as run:
        desk = wait_desktop(run)
        runs = set(inheritable_fds(run.proc.pid).values()) | {str(root / "run.lock")}
        passed = {fd: target for fd, target in inheritable_fds(desk).items()
                  if fd > 2 and target in runs}
        assert not passed, passed


def test_a_cloud_an_earlier_run_left_is_ended_and_said(used_root):
    """What a run killed before its cloud's watcher was set up, or whose cloud a program opened
    from the desktop kept, left: the root's own stand-in cloud, on its state and ports."""
    folder, root = used_root
    settings = settings_of(root)
    # As a run starts it: holding the lock on the root's cloud/cloud.lock.
    with open(root / "cloud" / "cloud.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        old = subprocess.Popen(
            ["/usr/bin/python3", "-I", str(REPO / "testing" / "cloud" / "cloud.py"),
             "--settings", str(root / "brevane-settings.json"),
             "--tls-dir", str(root / "cloud" / "tls"), "--state", str(root / "cloud" / "state.json"),
             "--port", str(settings["cloud"]["port"]),
             "--control-port", settings["realm"].rpartition(":")[2], "--forever"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True, pass_fds=(lock.fileno(),))
    try:
        assert old.stdout.readline(), "the old cloud did not start"
        with running(folder, root, "after-an-old-cloud") as run:
            run.wait_listening()
            assert (f"scripts/run: the stand-in cloud of an earlier run of {root} was still "
                    f"running (pid {old.pid}): ended it") in run.output, run.output
            assert old.wait(timeout=ENDS_WITHIN) == -signal.SIGTERM
    finally:
        old.kill()
        old.wait()
        old.stdout.close()


DESKTOP_ENDS = {"killed": signal.SIGKILL, "crashed": signal.SIGSEGV,
                # The program quits on TERM as from its tray: a close by the user.
                "closed": signal.SIGTERM}


@pytest.mark.parametrize("how", DESKTOP_ENDS)
def test_the_desktop_program_s_end_is_said_and_is_the_run_s_status(used_root, display, how):
    folder, root = used_root
    with running(folder, root, f"desktop-{how}", display, DESKTOP_ENV) as run:
        desk = wait_desktop(run)
        # Until then a TERM ends it as a kill does.
        assert wait_for(lambda: signal_set_up(desk, signal.SIGTERM, ["SigCgt"]), 60)
        os.kill(desk, DESKTOP_ENDS[how])
        try:
            code = run.proc.wait(timeout=ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the run did not end within {ENDS_WITHIN} s:\n{run.output}")
        said = re.search(r"scripts/run: the desktop program ended \((?:signal (\d+), SIG\w+|"
                         r"exit (\d+))\); stopping the server", run.output)
        if how == "closed":
            assert code == 0 and not said, run.output
        else:
            assert said, run.output
            assert code == (128 + int(said[1]) if said[1] else int(said[2])) != 0, run.output
            if how == "killed":
                assert said[1] == str(signal.SIGKILL.value), run.output
            else:
                # A sanitizer build reports the crash itself and exits 1.
                assert said[1] == str(signal.SIGSEGV.value) or "AddressSanitizer" in run.output
        assert_ended_clean(run, code)
        assert not listens(run.port)


def test_a_killed_stand_in_cloud_is_said_and_ends_the_run(used_root):
    folder, root = used_root
    with running(folder, root, "cloud-killed") as run:
        run.wait_listening()
        os.kill(cloud_of(run), signal.SIGKILL)
        assert_ended_clean(run, 128 + signal.SIGKILL)
        assert ("scripts/run: the stand-in cloud ended (signal 9, SIGKILL); its log: "
                f"{root / 'cloud' / 'cloud.log'}; stopping the server") in run.output, run.output
        assert not listens(run.port)


def test_beside_a_running_desktop_program_the_run_keeps_its_server(tmp_path, display):
    """One desktop program runs per user, and a second copy only raises the first one's window:
    a run for a second root says which root the running one serves and keeps its own server
    until Ctrl-C. So does a run after a killed run of the same root, whose desktop program that
    run left behind."""
    needs_build()
    with running(tmp_path, tmp_path / "root-a", "a", display, DESKTOP_ENV) as first:
        desk = wait_desktop(first)
        for name, root in (("b", tmp_path / "root-b"), ("a-again", first.root)):
            if name == "a-again":
                # Killed with its server: only its desktop program is left.
                server = program_under(first.root, "brevane")
                os.kill(first.proc.pid, signal.SIGKILL)
                os.kill(server, signal.SIGKILL)
                assert wait_for(lambda: lock_free(first.root), ENDS_WITHIN)
            with running(tmp_path, root, name, display, DESKTOP_ENV) as second:
                assert wait_for(lambda: "and was brought to the front" in second.output
                                or second.proc.poll() is not None, 300), second.output
                assert second.proc.poll() is None, second.output
                # The running copy's own answer names its root, and says when it is this one.
                same = ", this one" if name == "a-again" else ""
                assert f"(pid {desk}, for the root {first.root}{same})" in second.output, \
                    second.output
                assert listens(second.port)
                os.killpg(second.proc.pid, signal.SIGINT)
                assert_ended_clean(second, 130, besides=(desk,))
                assert program_under(first.root, "Tessaly") == desk


def look_alike(folder, env, settings, as_nobody=False):
    """A process named Tessaly, recorded in the per-user lock of the desktop program, with the
    settings it names in its environment; another user's when as_nobody."""
    program = folder / "Tessaly"
    shutil.copy("/bin/sleep", program)
    prefix = ((shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}",
               "--clear-groups") if as_nobody else ())
    proc = subprocess.Popen([*prefix, str(program), FOREVER], stdin=subprocess.DEVNULL,
                            env=dict(os.environ, BREVANE_SETTINGS=settings))
    lock = Path(env["XDG_CACHE_HOME"]) / "Tessaly" / "pxv_pc_server.lock"
    lock.parent.mkdir(parents=True, exist_ok=True)
    lock.write_text(f"{proc.pid}\nlook-alike\n")
    return proc


NOBODY = 65534
OTHER_ROOT = "/srv/other root"
CRAFTED = "/tmp/\x1b]2;owned-title\x07\x1b[31m/brevane-settings.json"
# How the desktop program ended, what else is there, and what the run then says ("" when it
# ends 0 with its server) and whether its server serves on.
DESKTOP_WORDS = {
    "closed": ({}, None, "", False),
    "its message taken": ({"DESK_STATUS": "3", "DESK_OUT": json.dumps({"running_copy": {
        "pid": 4321, "settings": f"{OTHER_ROOT}/brevane-settings.json"}})}, None,
        f"already runs for this user (pid 4321, for the root {OTHER_ROOT}) and was brought to "
        "the front", True),
    # The copy that runs serves this very root: it has nothing to quit for.
    "its message taken by this root's copy": ({"DESK_STATUS": "3", "DESK_OUT": json.dumps({
        "running_copy": {"pid": 4321, "settings": "{root}/brevane-settings.json"}})}, None,
        "the desktop program for this root already runs (pid 4321, for the root {root}, this "
        "one) and was brought to the front; the server runs on until Ctrl-C", True),
    "the running copy hung": ({"DESK_STATUS": "4"}, None, "did not answer", True),
    "no display": ({"DESK_STATUS": "5"}, None, "could not open a display", True),
    "another user's look-alike": ({}, "nobody", "", False),
    # A look-alike of this user's in the lock no longer counts: only the program's own word.
    "this user's look-alike": ({}, "mine", "", False),
    "a crafted settings name": ({"DESK_STATUS": "3", "DESK_OUT": json.dumps({"running_copy": {
        "pid": 4321, "settings": CRAFTED}})}, None, "\\x1b]2;owned-title\\x07\\x1b[31m", True),
}


@pytest.mark.parametrize("case", DESKTOP_WORDS)
def test_the_run_goes_by_what_the_desktop_program_says(used_root, display, tmp_path, case):
    """The program's exit status says how it ended: 3, 4 and 5 were "the desktop program ended
    (exit 3); stopping the server". Another user's process named Tessaly was "already runs for
    this user", a process of this user's holding the lock was taken for the running copy, and a
    crafted settings name reached the terminal raw."""
    folder, root = used_root
    extra, other, said, serves = DESKTOP_WORDS[case]
    extra = {name: value.replace("{root}", str(root)) for name, value in extra.items()}
    said = said.replace("{root}", str(root))
    env = dict(extra, BREVANE_BUILD_DIR=str(stand_in_build(folder, "scripted-desktop")))
    base = run_env(folder, display)
    holder = None
    if other:
        if other == "nobody" and os.geteuid() != 0:
            pytest.skip("needs root, to run a process as another user")
        # A folder another user may enter.
        where = Path(tempfile.mkdtemp(prefix="run-look-alike-", dir="/tmp"))
        where.chmod(0o755)
        holder = look_alike(where, base, CRAFTED if other == "mine" else
                            str(root / "brevane-settings.json"), as_nobody=other == "nobody")
    kept = (holder.pid,) if holder else ()
    try:
        with running(folder, root, f"desktop-{case}", display, env) as run:
            if serves:
                assert wait_for(lambda: said in run.output or run.proc.poll() is not None,
                                120), run.output
                assert run.proc.poll() is None and listens(run.port), run.output
                assert ", this one" not in said or "quit that one" not in run.output, run.output
                os.killpg(run.proc.pid, signal.SIGINT)
                assert_ended_clean(run, 130, besides=kept)
            else:
                assert_ended_clean(run, 0, besides=kept)
                assert "already runs" not in run.output, run.output
            assert "\x1b" not in run.output, run.output
    finally:
        if holder:
            holder.kill()
            holder.wait()
            shutil.rmtree(where)
