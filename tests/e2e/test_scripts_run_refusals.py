"""scripts/run's refusals and its watch over its server. Each bad input (a --port, the settings
file, a port the server cannot listen on, a root it cannot write, a root a killed run left in
use) stops the run within seconds with a message naming it, no traceback, and leaves what it
found as it was. The desktop program starts only once the run's own server listens, and a server
that ends is said and ends the run."""

import contextlib
import fcntl
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from test_scripts_run import (BUILD_DIR, RUN, Run, desktop_running, free_port, kill_all_under,
                              listens, processes_under, program_under, remove, run_env,
                              start_xvfb, wait_for, what_is_at)

# A refusal comes before the build, the cloud and the server: seconds even on a loaded machine.
REFUSED_WITHIN = 30
# A display no X server answers on: a desktop program started by mistake fails at once.
NO_SUCH_DISPLAY = ":65000"
NOBODY = 65534


def capped_memory():
    # A reader that takes an endless file fails here instead of filling the machine.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def refused(args, env, prefix=(), cap=True):
    """Runs scripts/run to its end (at most REFUSED_WITHIN seconds and a margin); its exit code,
    output and time taken."""
    started = time.monotonic()
    proc = subprocess.Popen([*prefix, "bash", str(RUN), *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                            start_new_session=True, preexec_fn=capped_memory if cap else None)
    try:
        out, _ = proc.communicate(timeout=REFUSED_WITHIN + 30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
    return proc.returncode, out.decode(errors="replace"), time.monotonic() - started


def assert_refused(result, code, *names):
    rc, out, took = result
    assert rc == code, out
    assert took < REFUSED_WITHIN, (took, out)
    assert "Traceback" not in out, out
    for name in names:
        assert str(name) in out, out


def needs_build():
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")


# ---- --port ----

@pytest.mark.parametrize("value", ["0", "70000", "65536", "abc", "-1", "", "1e3", "8080 ",
                                   "99999999999999999999", "000000000000000000080"])
def test_a_bad_port_is_a_usage_error(tmp_path, value):
    root = tmp_path / "run"
    assert_refused(refused(["--root", str(root), "--port", value], run_env(tmp_path)), 2,
                   "--port needs a number from 1 to 65535")
    assert not root.exists()


# ---- The settings file ----

def nested(path, depth=100_000):
    path.write_text('{"listen": ' * depth + '"127.0.0.1:80"' + "}" * depth)


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


BAD_SETTINGS = {
    # Neither is read: one would block the run for ever, the other fill its memory.
    "a FIFO": os.mkfifo,
    "a link to /dev/zero": lambda path: path.symlink_to("/dev/zero"),
    "a link to a good file": lambda path: (path.with_name("real.json").write_text("{}"),
                                           path.symlink_to("real.json")),
    "nested 100,000 deep": nested,
    "over 1 MiB": lambda path: sparse(path, (1 << 20) + 1),
    "a folder": lambda path: path.mkdir(),
}


@pytest.mark.parametrize("case", BAD_SETTINGS)
def test_a_bad_settings_file_stops_the_run_at_once_and_stays(tmp_path, case):
    root = tmp_path / "run"
    root.mkdir()
    path = root / "brevane-settings.json"
    BAD_SETTINGS[case](path)
    made = what_is_at(path)
    result = refused(["--root", str(root), "--port", str(free_port())], run_env(tmp_path))
    assert_refused(result, 1, path)
    assert what_is_at(path) == made
    remove(path)


# ---- The server's port ----

def run_as_nobody(folder):
    """The command prefix that runs scripts/run as a user who is not root, with `folder` made
    theirs; skips when there is no such way here."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv")
    if not setpriv:
        pytest.skip("running as root without setpriv: no way to run as another user")
    prefix = (setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")
    if subprocess.run([*prefix, "test", "-r", str(RUN)]).returncode != 0:
        pytest.skip(f"{RUN} cannot be read by uid {NOBODY}")
    os.chown(folder, NOBODY, NOBODY)
    if subprocess.run([*prefix, "test", "-w", str(folder)]).returncode != 0:
        pytest.skip(f"{folder} cannot be reached by uid {NOBODY}")
    return prefix


def low_port_start():
    with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
        return int(f.read())


def test_a_port_another_program_holds_stops_the_run_before_anything_starts(tmp_path):
    root, port = tmp_path / "run", free_port()
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", port))
        holder.listen()
        result = refused(["--root", str(root), "--port", str(port)],
                         run_env(tmp_path, NO_SUCH_DISPLAY))
        assert_refused(result, 1, f"port {port} is in use by python",
                       f"(pid {os.getpid()})", "--port 8080")
        assert "Starting the desktop program" not in result[1]
        assert not (root / "cloud" / "ready.json").exists()
    assert not processes_under(root)


def test_the_default_port_as_a_user_who_may_not_listen_there(tmp_path):
    """The README's first command, typed by a user who is not root: port 80 is refused with what
    to do, before the build, and nothing claims the server listens."""
    if low_port_start() <= 80:
        pytest.skip("any user may listen on port 80 here (net.ipv4.ip_unprivileged_port_start)")
    # A folder that user may reach: the test's own (and $TMPDIR) may lie under one only root
    # may enter.
    folder = Path(tempfile.mkdtemp(prefix="run-nobody-", dir="/tmp"))
    try:
        prefix = run_as_nobody(folder)
        env = run_env(folder)
        result = refused(["--root", str(folder / "run")], env, prefix=prefix)
        assert_refused(result, 1, "may not listen on port 80", "--port 8080")
        assert "listening on" not in result[1]
        assert not processes_under(folder)
    finally:
        kill_all_under(folder)
        shutil.rmtree(folder)


def test_a_port_taken_after_the_check_stops_the_run_and_no_desktop_starts(tmp_path):
    """The port is free when the run looks, and taken by the time its server binds it: the run
    says so and stops, and the desktop program never talks to the other program. The build
    lock holds the run between the two."""
    needs_build()
    root, port = tmp_path / "run", free_port()
    out_path = tmp_path / "out.txt"
    with open(BUILD_DIR / ".run.lock", "a") as build_lock, open(out_path, "wb") as out:
        fcntl.flock(build_lock, fcntl.LOCK_EX)
        proc = subprocess.Popen(["bash", str(RUN), "--root", str(root), "--port", str(port)],
                                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=run_env(tmp_path, NO_SUCH_DISPLAY), start_new_session=True)
        try:
            with socket.socket() as holder:
                try:
                    # The run has looked at the port once it starts the cloud, before the build.
                    assert wait_for(lambda: b"(its state:" in out_path.read_bytes()
                                    or proc.poll() is not None, 60), out_path.read_text()
                    holder.bind(("127.0.0.1", port))
                    holder.listen()
                finally:
                    fcntl.flock(build_lock, fcntl.LOCK_UN)
                code = proc.wait(timeout=600)
                output = out_path.read_text()
                assert code != 0, output
                assert f"port {port} is in use by python" in output, output
                assert "Starting the desktop program" not in output, output
                assert "Traceback" not in output, output
                assert not desktop_running(root)
            assert wait_for(lambda: not processes_under(root), 60), processes_under(root)
        finally:
            kill_all_under(root)
            if proc.poll() is None:
                proc.kill()
                proc.wait()


# ---- The root ----

def read_only_root(folder):
    """A root on a file system mounted read-only, in a mount namespace of the run's own."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("mounting a read-only file system needs root and unshare")
    mount = folder / "ro"
    mount.mkdir()
    prefix = ("unshare", "-m", "sh", "-c", 'mount -t tmpfs -o ro tmpfs "$0" && exec "$@"',
              str(mount))
    probe = subprocess.run([*prefix, "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip(f"cannot mount a file system here: {probe.stderr.decode().strip()}")
    return prefix, mount, "Read-only file system"


def unwritable_folder(folder):
    """A folder of mode 0555, for a user who is not root."""
    prefix = run_as_nobody(folder)
    mount = folder / "locked"
    mount.mkdir(mode=0o555)
    os.chmod(mount, 0o555)
    return prefix, mount, "Permission denied"


@pytest.mark.parametrize("where", ["read-only file system", "folder of mode 0555"])
@pytest.mark.parametrize("inside", [False, True], ids=["as root", "below it"])
def test_a_root_that_cannot_be_written_is_named(where, inside):
    folder = Path(tempfile.mkdtemp(prefix="run-ro-", dir="/tmp"))
    try:
        make = read_only_root if where == "read-only file system" else unwritable_folder
        prefix, mount, reason = make(folder)
        root = mount / "run" if inside else mount
        result = refused(["--root", str(root)], run_env(folder), prefix=prefix)
        assert_refused(result, 1, root, reason, "give --root a folder you may write")
        assert "line " not in result[1]
    finally:
        os.chmod(folder, 0o700)
        for sub in folder.iterdir():
            os.chmod(sub, 0o700)
        shutil.rmtree(folder)


@contextlib.contextmanager
def run_with_desktop(tmp_path):
    """A run on a fresh root under an X server of its own, once its desktop program runs; the
    run and the pid of its server. Whatever is left of it is ended after."""
    needs_build()
    xvfb, display = start_xvfb()
    root = tmp_path / "run"
    run = Run(tmp_path, root, free_port(), "first", display=display)
    try:
        assert wait_for(lambda: desktop_running(root) or run.proc.poll() is not None, 300), \
            run.output
        server = program_under(root, "brevane")
        assert server, run.output
        yield run, server
    finally:
        kill_all_under(root)  # what a killed run left
        run.close()
        xvfb.kill()
        xvfb.wait()


def test_a_killed_run_s_server_is_named_as_what_holds_the_root(tmp_path):
    """The run's shell killed with SIGKILL leaves its server holding the root (and, with a
    display, the desktop program beside it): the next run names the server, not the dead
    shell."""
    with run_with_desktop(tmp_path) as (first, server):
        os.kill(first.proc.pid, signal.SIGKILL)
        first.proc.wait()
        second = Run(tmp_path, first.root, free_port(), "second")
        assert second.wait_refused() == 1
        assert f"(pid {server})" in second.output, second.output
        assert f"pid {first.proc.pid}" not in second.output, second.output
        assert str(first.root) in second.output and "Traceback" not in second.output
        assert listens(first.port)


# ---- Watching the server ----

def test_with_a_display_a_server_that_ends_is_said_and_ends_the_run(tmp_path):
    with run_with_desktop(tmp_path) as (run, server):
        os.kill(server, signal.SIGKILL)
        assert run.proc.wait(timeout=60) == 128 + signal.SIGKILL, run.output
        assert "scripts/run: the server ended (exit 137)" in run.output, run.output
        assert wait_for(lambda: not processes_under(run.root), 60), processes_under(run.root)
