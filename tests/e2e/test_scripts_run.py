"""scripts/run against the built programs: however the run ends (Ctrl-C to the process group,
TERM, HUP, or the server exiting alone), the stand-in cloud it started ends with it; with a
display, the desktop program runs beside the server and Ctrl-C ends all three."""

import json
import os
import signal
import socket
import subprocess
import time

import pytest

from conftest import BUILD_DIR, REPO, free_port

RUN = REPO / "scripts" / "run"


def processes_under(root):
    """Pids whose command line or environment names the run's root."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{entry}/{part}", "rb") as f:
                    if str(root).encode() in f.read():
                        found.append(int(entry))
                        break
            except OSError:
                pass
    return found


def desktop_running(root):
    for pid in processes_under(root):
        try:
            if os.readlink(f"/proc/{pid}/exe") == str(BUILD_DIR / "Tessaly"):
                return True
        except OSError:
            pass
    return False


def start_xvfb():
    """An X server of its own on a free display number; returns it and its DISPLAY."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                             "-screen", "0", "1280x800x24"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    assert number, "Xvfb did not start"
    return xvfb, ":" + number


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


ENDINGS = {
    "ctrl-c": lambda proc: os.killpg(proc.pid, signal.SIGINT),
    "term": lambda proc: os.killpg(proc.pid, signal.SIGTERM),
    "hup": lambda proc: os.killpg(proc.pid, signal.SIGHUP),
    "server-exit": lambda proc: os.kill(proc.pid, signal.SIGTERM),
}


def run_env(tmp_path, display=None):
    drop = ("BREVANE_SETTINGS", "DISPLAY", "WAYLAND_DISPLAY")
    env = {k: v for k, v in os.environ.items() if k not in drop}
    env["BREVANE_BUILD_DIR"] = str(BUILD_DIR)
    # The desktop program keeps its private folder and autostart entry inside the test.
    for name in ("HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        env[name] = str(tmp_path / name.lower())
    if display:
        env["DISPLAY"] = display
    return env


@pytest.mark.parametrize("ending", sorted(ENDINGS))
def test_the_stand_in_cloud_ends_with_the_run(tmp_path, ending):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    root, port = tmp_path / "run", free_port()
    env = run_env(tmp_path)
    out = open(tmp_path / "out.txt", "wb")
    # A session of its own, as a terminal gives a foreground job its own process group.
    proc = subprocess.Popen(["bash", str(RUN), "--root", str(root), "--port", str(port)],
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            env=env, start_new_session=True)
    try:
        assert wait_for(lambda: listens(port) or proc.poll() is not None, 300), "no start"
        assert proc.poll() is None, (tmp_path / "out.txt").read_text()
        with open(root / "cloud" / "ready.json") as f:
            cloud_port = json.loads(f.readline())["port"]
        assert listens(cloud_port)
        ENDINGS[ending](proc)
        proc.wait(timeout=60)
        assert wait_for(lambda: not processes_under(root), 10), processes_under(root)
        # An exiting process leaves /proc's command line before it closes its sockets.
        assert wait_for(lambda: not listens(cloud_port), 10)
    finally:
        for pid in processes_under(root):
            os.kill(pid, signal.SIGKILL)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()


def test_with_a_display_ctrl_c_ends_the_program_the_server_and_the_cloud(tmp_path):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    xvfb, display = start_xvfb()
    root, port = tmp_path / "run", free_port()
    out = open(tmp_path / "out.txt", "wb")
    proc = subprocess.Popen(["bash", str(RUN), "--root", str(root), "--port", str(port)],
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            env=run_env(tmp_path, display), start_new_session=True)
    try:
        assert wait_for(lambda: desktop_running(root) or proc.poll() is not None, 300), \
            (tmp_path / "out.txt").read_text()
        assert proc.poll() is None, (tmp_path / "out.txt").read_text()
        assert listens(port)
        with open(root / "cloud" / "ready.json") as f:
            cloud_port = json.loads(f.readline())["port"]
        os.killpg(proc.pid, signal.SIGINT)
        proc.wait(timeout=60)
        assert wait_for(lambda: not processes_under(root), 20), processes_under(root)
        assert wait_for(lambda: not listens(port) and not listens(cloud_port), 10)
    finally:
        for pid in processes_under(root):
            os.kill(pid, signal.SIGKILL)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        xvfb.kill()
        xvfb.wait()
        out.close()
