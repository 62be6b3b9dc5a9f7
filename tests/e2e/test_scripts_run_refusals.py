"""scripts/run's refusals and its watch over its server. Each bad input (a --port, the settings
file, a port the server cannot listen on, a root it cannot write, a root a killed run left in
use) stops the run within seconds with a message naming it, no traceback, and leaves what it
found as it was. The desktop program starts only once the run's own server listens, and a server
that ends is said and ends the run."""

import contextlib
import fcntl
import json
import os
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import PRODUCT_KEY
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


def refused(args, env, prefix=(), cap=True, cwd=None, script=RUN):
    """Runs scripts/run (or another copy of it) to its end (at most REFUSED_WITHIN seconds and a
    margin); its exit code, output and time taken."""
    started = time.monotonic()
    proc = subprocess.Popen([*prefix, "bash", str(script), *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                            start_new_session=True, preexec_fn=capped_memory if cap else None,
                            cwd=cwd)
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


@contextlib.contextmanager
def held_port():
    """A port another program listens on: a run that gets as far as looking at it stops there,
    before the cloud and the build."""
    port = free_port()
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", port))
        holder.listen()
        yield port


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


@pytest.mark.parametrize("port", ["²", "８０８０"])
def test_a_listen_port_of_other_digits_than_ascii_is_refused(tmp_path, port):
    """Read by the next run (no --port): "²" failed Python's int() with a traceback, and full-width
    digits passed the run's check and failed in the server."""
    root = tmp_path / "run"
    root.mkdir()
    path = root / "brevane-settings.json"
    path.write_text(f'{{"listen": "127.0.0.1:{port}"}}')
    made = what_is_at(path)
    assert_refused(refused(["--root", str(root)], run_env(tmp_path)), 1, path,
                   f'"listen" that is not HOST:PORT')
    assert what_is_at(path) == made


@pytest.fixture
def nobody_root():
    """A folder under /tmp holding a root `run`, both of uid NOBODY's, and the command prefix
    that runs scripts/run as them (as root only: another user cannot give a folder away)."""
    folder = Path(tempfile.mkdtemp(prefix="run-nobody-", dir="/tmp"))
    try:
        prefix = run_as_nobody(folder)
        if not prefix:
            pytest.skip("needs root, to run as another user")
        root = folder / "run"
        root.mkdir()
        os.chown(root, NOBODY, NOBODY)
        yield folder, prefix, root
    finally:
        kill_all_under(folder)
        shutil.rmtree(folder)


def test_a_settings_file_left_by_a_run_as_root_is_named_with_how_to_give_it_back(nobody_root):
    """A user's root that an older run as root left a settings file of root's in (mode 0600):
    the user's run says how to give the root back, never to move the file, its keys, away. A
    build folder of root's is not given away with it (the user's run builds in one of theirs)."""
    folder, prefix, root = nobody_root
    path = root / "brevane-settings.json"
    path.write_text('{"listen": "127.0.0.1:8080", "wendrik_key": "kept"}')
    os.chmod(path, 0o600)
    build = folder / "build"
    build.mkdir()
    (build / ".run.lock").touch()
    env = dict(run_env(folder), BREVANE_BUILD_DIR=str(build))
    result = refused(["--root", str(root)], env, prefix=prefix)
    assert_refused(result, 1, path, "owned by root")
    assert result[1].rstrip().endswith(f"give them back with: sudo chown -R nobody: {root}")
    assert "move it away" not in result[1]
    assert path.read_text() == '{"listen": "127.0.0.1:8080", "wendrik_key": "kept"}'


@pytest.mark.parametrize("give_port", [False, True], ids=["its own port", "a new --port"])
def test_a_settings_file_without_its_roots_gets_the_root_s_own(tmp_path, give_port):
    """Without them the server took the machine-wide stand-in roots, and so one work folder for
    every such root. A root that is set stays."""
    root = tmp_path / "run"
    root.mkdir()
    path = root / "brevane-settings.json"
    with held_port() as port:
        listen = f"127.0.0.1:{free_port() if give_port else port}"
        path.write_text(json.dumps({"listen": listen, "registry_root": "",
                                    "service_root": "/srv/services"}))
        args = ["--port", str(port)] if give_port else []
        assert_refused(refused(["--root", str(root), *args], run_env(tmp_path)), 1,
                       f"port {port} is in use")
    settings = json.loads(path.read_text())
    assert settings == {"listen": f"127.0.0.1:{port}", "registry_root": str(root / "registry"),
                        "service_root": "/srv/services",
                        "dataprotect_root": str(root / "dataprotect")}


@pytest.mark.parametrize("given", [True, False], ids=["--port", "a listen left by a run"])
@pytest.mark.parametrize("key", ["cloud.port", "realm"])
def test_a_port_of_the_root_s_own_cloud_is_refused_and_the_settings_stay(tmp_path, key, given):
    """The run's own cloud took the port first, so its server could not listen there (the run
    blamed "python3 (pid N)", its cloud), and every later run kept failing on the port written
    to the settings."""
    root = tmp_path / "run"
    root.mkdir()
    path = root / "brevane-settings.json"
    cloud_port, control_port = free_port(), free_port()
    taken = cloud_port if key == "cloud.port" else control_port
    path.write_text(json.dumps({"listen": f"127.0.0.1:{8080 if given else taken}",
                                "realm": f"127.0.0.1:{control_port}",
                                "cloud": {"host": "127.0.0.1", "port": cloud_port}}))
    kept = path.read_bytes()
    args = ["--port", str(taken)] if given else []
    result = refused(["--root", str(root), *args], run_env(tmp_path))
    said = (f"--port {taken} is this root's stand-in cloud port" if given else
            "has a \"listen\" on this root's stand-in cloud port")
    assert_refused(result, 1, said, f'"{key}"', path)
    assert "python3" not in result[1]
    assert path.read_bytes() == kept


def compact_settings(root, listen, size):
    """A settings file of `root` of exactly `size` bytes in JSON's compact form, padded by a
    text."""
    roots = {key: str(root / name) for key, name in (
        ("registry_root", "registry"), ("service_root", "services"),
        ("dataprotect_root", "dataprotect"))}
    head = json.dumps(dict(roots, listen=listen), separators=(",", ":"))[:-1]
    head, tail = head + ',"privacy_host":"', '"}'
    return (head + "x" * (size - len(head) - len(tail)) + tail).encode()


def test_a_settings_file_of_1_mib_given_a_new_port_stays_within_1_mib(tmp_path):
    """Rewritten indented, a compact file at the limit passed it, and the next step refused it;
    written compactly it stays within it, and a change that would still pass it is refused
    before anything is written."""
    root = tmp_path / "run"
    root.mkdir()
    path = root / "brevane-settings.json"
    with held_port() as port:
        # As many digits as the new port: the same size once rewritten.
        path.write_bytes(compact_settings(root, "127.0.0.1:" + "1" * len(str(port)), 1 << 20))
        before = json.loads(path.read_bytes())
        assert_refused(refused(["--root", str(root), "--port", str(port)], run_env(tmp_path)), 1,
                       f"port {port} is in use")
        assert path.stat().st_size <= 1 << 20
        assert json.loads(path.read_bytes()) == dict(before, listen=f"127.0.0.1:{port}")

        path.write_bytes(compact_settings(root, "127.0.0.1:1", 1 << 20))
        kept = path.read_bytes()
        result = refused(["--root", str(root), "--port", str(port)], run_env(tmp_path))
        assert_refused(result, 1, path, "would be larger than 1 MiB")
        assert path.read_bytes() == kept


def test_a_settings_file_copied_from_another_root_does_not_share_its_work_folder(tmp_path):
    """Its "registry_root" names the other root's registry, and so its work folder: the two
    runs' servers shared one work folder and its databases."""
    needs_build()
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    settings = first / "brevane-settings.json"
    settings.write_text(json.dumps({
        "listen": "127.0.0.1:8080", "registry_root": str(first / "registry"),
        "service_root": str(first / "services"), "dataprotect_root": str(first / "dataprotect")}))
    settings.chmod(0o600)
    (first / "run.lock").touch()
    subprocess.run([str(BUILD_DIR / "regtool"), "write", "HKLM", PRODUCT_KEY, "BrevaneWorkdir",
                    str(first)], env=dict(os.environ, BREVANE_SETTINGS=str(settings)),
                   check=True, timeout=60)
    shutil.copy(settings, second / "brevane-settings.json")
    result = refused(["--root", str(second), "--port", str(free_port())], run_env(tmp_path),
                     cap=False)
    rc, out, _ = result
    assert rc == 1 and "Traceback" not in out, out
    assert f"names the work folder {first}, another root's" in out, out
    assert f'set "registry_root" to {second}/registry' in out, out
    assert wait_for(lambda: not processes_under(second), 30), processes_under(second)


# ---- The root's name ----

def test_a_root_name_with_a_line_break_is_refused(tmp_path):
    """The line break vanished from the folder's path: the run went on in the folder without it."""
    existing = tmp_path / "run"
    existing.mkdir()
    with held_port() as port:
        for name in (f"{existing}\n", f"{existing}\tx"):
            result = refused(["--root", name, "--port", str(port)], run_env(tmp_path))
            assert_refused(result, 2, "line break or control character")
    assert sorted(os.listdir(tmp_path)) == ["run"] and not os.listdir(existing)


def test_a_root_named_dash_is_a_folder_of_that_name(tmp_path):
    """"-" was cd's previous folder ($OLDPWD), wherever that was."""
    elsewhere, here = tmp_path / "elsewhere", tmp_path / "here"
    elsewhere.mkdir()
    here.mkdir()
    env = dict(run_env(tmp_path), OLDPWD=str(elsewhere))
    with held_port() as port:
        result = refused(["--root", "-", "--port", str(port)], env, cwd=here)
    assert_refused(result, 1, f"port {port} is in use")
    assert (here / "-" / "brevane-settings.json").exists()
    assert not os.listdir(elsewhere)


# ---- The root's disk ----

def full_disk(folder, free_kib, free_inodes=None):
    """A command prefix that runs scripts/run in a mount namespace of its own with `folder` a
    small file system filled up to `free_kib` KiB (or, given `free_inodes`, one with room for
    bytes but that many inodes free); after the run it names any *.tmp file left there (the file
    system goes with the namespace)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("mounting a small file system needs root and unshare")
    size_kib, options = 512, ""
    if free_inodes is not None:
        # Its own folder and the fill file take one each.
        size_kib, free_kib, options = 8192, 8192, f",nr_inodes={free_inodes + 2}"
    script = (f'mount -t tmpfs -o size={size_kib}k{options} tmpfs "$0" || exit 99; '
              f'head -c {(size_kib - free_kib) * 1024} /dev/zero >"$0/fill" 2>/dev/null; '
              '"$@"; code=$?; find "$0" -name "*.tmp" -printf "left behind: %p\\n"; '
              'df -k "$0" | tail -1; exit $code')
    prefix = ("unshare", "-m", "sh", "-c", script, str(folder))
    probe = subprocess.run([*prefix, "true"], capture_output=True)
    if probe.returncode == 99:
        pytest.skip(f"cannot mount a file system here: {probe.stderr.decode().strip()}")
    return prefix


@pytest.mark.parametrize("free", [(0, None), (16, None), (32, None), (None, 12), (None, 20),
                                  (None, 28)],
                         ids=["0 KiB", "16 KiB", "32 KiB", "12 inodes", "20 inodes", "28 inodes"])
def test_a_first_run_on_a_full_disk_says_so_once(tmp_path, free):
    """Each writer failed in turn with an error of its own ("echo: write error", tracebacks of
    the settings, firmware table and key writers leaving *.tmp files, "the stand-in cloud did
    not start" over an empty log). Out of inodes, with bytes to spare, bash's own "line 786:
    ...: No space left on device" came, and advice on certificates."""
    mount = tmp_path / "disk"
    mount.mkdir()
    prefix = full_disk(mount, *free)
    root = mount / "run"
    result = refused(["--root", str(root), "--port", str(free_port())], run_env(tmp_path),
                     prefix=prefix)
    assert_refused(result, 1, f"{root}: the disk is full")
    out = result[1]
    said = [line for line in out.splitlines() if line.startswith("scripts/run:")]
    assert len(said) == 1, out
    for wrong in ("write error", "left behind", "did not start", "line ", "certificates"):
        assert wrong not in out, out


def firmware_identity(table):
    """The serial number and the UUID of a stand-in table's system structure (type 1)."""
    data = table.read_bytes()[8:]
    while data:
        kind, length = data[0], data[1]
        end = data.index(b"\0\0", length) + 2
        if kind == 1:
            strings = data[length:end].split(b"\0")
            return strings[data[7] - 1], data[8:24]
        data = data[end:]
    raise AssertionError(f"{table} has no system structure")


def test_each_root_gets_a_firmware_serial_and_uuid_of_its_own(tmp_path):
    """Every root got the same serial, "SN-2024-0001": only the UUID was random."""
    if subprocess.run(["head", "-c1", "/sys/firmware/dmi/tables/DMI"],
                      capture_output=True).returncode == 0:
        pytest.skip("this machine's firmware table is readable: the run writes no stand-in")
    identities = []
    for name in ("a", "b"):
        root = tmp_path / name
        # A cloud state that is a folder stops the run just after the table is written.
        (root / "cloud" / "state.json").mkdir(parents=True)
        result = refused(["--root", str(root), "--port", str(free_port())], run_env(tmp_path))
        assert_refused(result, 1, root / "smbios" / "table.bin", root / "cloud" / "state.json")
        identities.append(firmware_identity(root / "smbios" / "table.bin"))
    (serial_a, uuid_a), (serial_b, uuid_b) = identities
    assert serial_a.startswith(b"SN-") and serial_a != serial_b, identities
    assert uuid_a != uuid_b, identities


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


def test_a_build_folder_the_user_cannot_write_is_named(nobody_root):
    """One made by a run as root: the run reached its build and failed there with bash's own
    "line N: .../.run.lock: Permission denied"; the cloud it had started ends with it. The way
    on is a build folder of the user's: root's is never to be given away (a `sudo chown -R`
    of it was advised)."""
    folder, prefix, root = nobody_root
    build = folder / "build"
    build.mkdir(mode=0o755)
    env = dict(run_env(folder), BREVANE_BUILD_DIR=str(build))
    result = refused(["--root", str(root), "--port", str(free_port())], env, prefix=prefix)
    assert_refused(result, 1, f"cannot write in the build folder {build} (Permission denied)",
                   f"build in a folder of this user's instead: BREVANE_BUILD_DIR=")
    assert "line " not in result[1] and "chown" not in result[1]
    command = result[1].strip().rsplit("instead: ", 1)[1]
    assert shlex.split(command) == ["BREVANE_BUILD_DIR=$HOME/.cache/brevane-build", str(RUN),
                                    "--root", str(root)], command
    assert wait_for(lambda: not processes_under(folder), 30), processes_under(folder)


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


# A scripts/run of this user's holding the root's lock (its pid written there, or not yet), whose
# subshells come and go all the time: each shares the run's descriptor of the lock while it
# lives, as the subshells of a run at its start do.
CHURNING_RUN = """exec 9>>"$1/run.lock"
flock 9
[ "$2" = recorded ] && echo $$ >"$1/run.lock"
echo locked
for _ in 1 2 3 4; do while :; do (:); done & done
while :; do (:); done
"""


@pytest.mark.parametrize("pid", ["recorded", "not yet recorded"])
def test_a_run_s_subshells_that_end_leave_the_run_named_as_the_holder(tmp_path, pid):
    """A holder that ended between the listing of /proc and the reading of its owner was taken
    for another user's ("a process of another user, ? (pid N)"), the run itself unnamed."""
    root = tmp_path / "run"
    root.mkdir()
    fake = tmp_path / "fake" / "scripts" / "run"
    fake.parent.mkdir(parents=True)
    fake.write_text(CHURNING_RUN)
    holder = subprocess.Popen(["bash", str(fake), str(root), pid], stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        assert holder.stdout.readline() == b"locked\n"
        for _ in range(10):
            result = refused(["--root", str(root), "--port", str(free_port())],
                             run_env(tmp_path))
            assert_refused(result, 1, f"scripts/run: another scripts/run (pid {holder.pid}) is "
                           f"using {root}; stop it first")
    finally:
        os.killpg(holder.pid, signal.SIGKILL)
        holder.wait()
        holder.stdout.close()


# ---- A display the program cannot use ----

@pytest.mark.parametrize("display", ["DISPLAY", "WAYLAND_DISPLAY"])
def test_where_no_display_can_be_opened_the_server_serves_on(tmp_path, display):
    """DISPLAY naming no X server, or only a WAYLAND_DISPLAY no compositor answers on: the
    desktop program aborted and the run stopped the server with it. Now the run says so in one
    line, with how to start the program later, and its server serves on."""
    needs_build()
    env = run_env(tmp_path)
    if display == "DISPLAY":
        env["DISPLAY"] = NO_SUCH_DISPLAY
    else:
        env.update(WAYLAND_DISPLAY="wayland-65000", XDG_RUNTIME_DIR=str(tmp_path))
    # A root with a space: the command it prints can be pasted as it stands.
    run = Run(tmp_path, tmp_path / "my run", free_port(), "no-display", env=env)
    try:
        run.wait_listening()
        said = [line for line in run.output.splitlines() if "No display" in line]
        assert len(said) == 1 and said[0].startswith("No display can be opened here"), said
        setting, program = shlex.split(said[0].rsplit("with a display: ", 1)[1])
        assert setting.startswith("BREVANE_SETTINGS=") and program.endswith("/Tessaly"), said
        assert Path(setting.split("=", 1)[1]).is_file() and Path(program).is_file(), said
        assert "Starting the desktop program" not in run.output, run.output
        time.sleep(3)
        assert run.proc.poll() is None and listens(run.port), run.output
        assert not desktop_running(run.root)
    finally:
        run.close()


# ---- Watching the server ----

def test_with_a_display_a_server_that_ends_is_said_and_ends_the_run(tmp_path):
    with run_with_desktop(tmp_path) as (run, server):
        os.kill(server, signal.SIGKILL)
        assert run.proc.wait(timeout=60) == 128 + signal.SIGKILL, run.output
        assert "scripts/run: the server ended (signal 9, SIGKILL)" in run.output, run.output
        assert wait_for(lambda: not processes_under(run.root), 60), processes_under(run.root)
