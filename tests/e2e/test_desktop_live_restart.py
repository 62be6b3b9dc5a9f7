"""The main window's event channel across a brevane stop, with the real server and the stand-in
cloud. Started again on the same port, the server refuses the old session; that refusal signs in
again with the stored refresh token, and the channel comes back on the same socket by itself and
carries the events published afterwards. Stopped for good, the window retries every 20 seconds, stays usable and
closes cleanly while the next attempt is pending.

The Qt Test slot runs in the background and prints "LIVE-STEP <step>" lines; the test stops,
starts and publishes on them."""

import queue
import re
import subprocess
import threading

import pytest

from conftest import check_sanitizers
from desktop_fixture import RUN_TIMEOUT, desktop, program_path  # noqa: F401

LIVE = "desktop/shell/main_widget_live_qtest"
STEP_TIMEOUT = 300  # seconds; a sanitizer build on a busy machine
RESTART_NAME = "PC-重启后"  # the slot waits for this device name


class LiveSlot:
    """One slot of the live Qt Test program, running while the test drives the server."""

    def __init__(self, desktop, slot, **env):
        path = program_path(LIVE)
        if not path.exists():
            pytest.fail(f"{path} is not built", pytrace=False)
        self.stderr_path = desktop.folder / f"{slot}.stderr"
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([str(path), slot], stdout=subprocess.PIPE,
                                     stderr=self._stderr, stdin=subprocess.DEVNULL,
                                     env=desktop.env(**env))
        self.lines = []
        self._steps = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace")
            self.lines.append(line)
            if line.startswith("LIVE-STEP "):
                self._steps.put(line.split(None, 1)[1].strip())
        self._steps.put(None)  # the program's output ended

    def output(self):
        return "".join(self.lines) + self.stderr_path.read_bytes().decode("utf-8", "replace")

    def expect(self, step, timeout=STEP_TIMEOUT):
        try:
            seen = self._steps.get(timeout=timeout)
        except queue.Empty:
            seen = f"nothing within {timeout}s"
        if seen != step:
            self.close()
            pytest.fail(f"expected step {step!r}, got {seen!r}\n{self.output()}", pytrace=False)

    def finish(self, timeout=RUN_TIMEOUT):
        """Waits for the program's end; fails on a failed slot or a sanitizer report."""
        self.proc.wait(timeout=timeout)
        self._reader.join()
        output = self.output()
        check_sanitizers(output, LIVE)
        assert self.proc.returncode == 0, output

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join()
        self._stderr.close()


@pytest.fixture
def live(desktop):
    """Starts slots of the live program; whatever still runs is ended after the test."""
    started = []

    def start(slot, **env):
        started.append(LiveSlot(desktop, slot, **env))
        return started[-1]

    yield start
    for slot in started:
        slot.close()


def token_pair(desktop):
    """A session signed in with "access" on the running server, and its refresh token."""
    desktop.start()
    pair = desktop.cloud.control("/token", {"uid": "1001", "admin": 1, "client": "server"})
    assert desktop.api.access(pair["token"]).get("result") is True
    return pair


def subscriptions(log):
    """(client prefix line, subscribers the hub then held) for each accepted subscription."""
    found = []
    for line in log.splitlines():
        if "New event subscriber:" in line:
            held = re.search(r"\|\s*(\d+)\s*$", line)
            found.append((line, int(held.group(1)) if held else None))
    return found


def test_channel_comes_back_after_a_restart(desktop, live):
    pair = token_pair(desktop)
    desktop.cloud.clear(record=True)
    slot = live("channelFollowsServerRestart", TESSALY_TEST_SESSION=pair["token"],
                TESSALY_TEST_REFRESH=pair["refresh_token"])
    slot.expect("connected")
    first = desktop.server
    assert [held for _, held in subscriptions(first.log())] == [1]
    assert first.stop() == 0
    before_restart = len(first.log())

    slot.expect("retrying")
    desktop.server = None
    desktop.start()  # the same root and port
    slot.expect("reconnected")
    # Another client of the restarted server renames the device.
    other = desktop.cloud.token("1001", admin=1, client="android")
    assert desktop.api.access(other).get("result") is True
    answer = desktop.api.request("POST", "/quorrelapi/v1/event/pub", {
        "method": "event", "session": other,
        "params": {"action": "chdevname", "devicename": RESTART_NAME}})
    assert answer.json().get("result") is True, answer.text
    slot.finish()

    assert len(desktop.cloud.requests("v1/user/refresh/token")) == 1
    log = desktop.server.log()
    since = log[before_restart:] if len(log) >= before_restart else log
    after = subscriptions(since)
    assert [held for _, held in after] == [1], after
    refused = [line for line in since.splitlines() if re.search(r"\b400\b.*/event/ws/sub", line)]
    # One refusal signs in again (a second may come while the sign-in runs); before, they went
    # on every reconnect period until something else refreshed the session.
    assert 1 <= len(refused) <= 2, refused
    assert "Sub-SERVER-" in after[0][0]
    assert pair["token"] not in log


def test_channel_retries_while_the_server_stays_down(desktop, live):
    pair = token_pair(desktop)
    slot = live("channelRetriesWhileServerStaysDown", TESSALY_TEST_SESSION=pair["token"],
                TESSALY_TEST_REFRESH=pair["refresh_token"])
    slot.expect("connected")
    assert desktop.server.stop() == 0
    slot.finish()


def test_listing_says_so_while_the_server_is_away(desktop, live, tmp_path):
    """The share root lists a shared file; with the server stopped, ↻ and 图片 say that the
    listing failed where the list would be, not an empty place; started again, the share root
    lists the file once more."""
    pair = token_pair(desktop)
    shared = tmp_path / "shared"
    shared.mkdir()
    (shared / "photo.jpg").write_bytes(b"not really a photo")
    answer = desktop.api.request("POST", "/quorrelapi/v1/sys", {
        "method": "share", "session": pair["token"],
        "params": {"cmd": "add", "path": str(shared)}})
    assert answer.json().get("result") is True, answer.text
    slot = live("listingSaysWhenServerIsAway", TESSALY_TEST_SESSION=pair["token"],
                TESSALY_TEST_REFRESH=pair["refresh_token"])
    slot.expect("listed")
    assert desktop.server.stop() == 0
    slot.expect("failed")
    desktop.server = None
    desktop.start()  # the same root and port
    slot.finish()
