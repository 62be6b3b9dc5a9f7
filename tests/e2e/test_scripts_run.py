"""scripts/run against the built programs: however the run ends (Ctrl-C to the process group,
TERM, HUP, or the server exiting alone), the stand-in cloud it started ends with it."""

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
    """Pids whose command line names the run's root."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if str(root).encode() in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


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


@pytest.mark.parametrize("ending", sorted(ENDINGS))
def test_the_stand_in_cloud_ends_with_the_run(tmp_path, ending):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    root, port = tmp_path / "run", free_port()
    env = {k: v for k, v in os.environ.items() if k != "BREVANE_SETTINGS"}
    env["BREVANE_BUILD_DIR"] = str(BUILD_DIR)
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
        assert not listens(cloud_port)
    finally:
        for pid in processes_under(root):
            os.kill(pid, signal.SIGKILL)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()
