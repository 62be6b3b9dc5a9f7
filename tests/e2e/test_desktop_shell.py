"""The desktop program as a process: one copy per user, the hidden start, usage tracking at start
and exit, a clean end on a stop signal."""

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

from conftest import BUILD_DIR, check_sanitizers, wait_until
from desktop_fixture import Desktop
from test_scripts_run import start_xvfb

TESSALY = BUILD_DIR / "Tessaly"
START_TIMEOUT = 120  # seconds; a sanitizer build on a busy machine


class Program:
    """One running Tessaly of a desktop world."""

    def __init__(self, desktop, *args, **env):
        if not TESSALY.exists():
            pytest.fail(f"{TESSALY} is not built", pytrace=False)
        self.desktop = desktop
        self.proc = subprocess.Popen([str(TESSALY), *args], env=desktop.env(**env),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)

    @property
    def log_path(self):
        return self.desktop.product_folder / "debugs" / "debug.log"

    def log(self):
        try:
            return self.log_path.read_text("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_log(self, text, timeout=START_TIMEOUT):
        wait_until(lambda: text in self.log() or self.proc.poll() is not None, timeout,
                   f"{text!r} in debug.log")
        assert text in self.log(), self.log()

    def stop(self):
        """Ends it with SIGTERM; its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, _ = self.proc.communicate(timeout=START_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
            pytest.fail("Tessaly did not end on SIGTERM", pytrace=False)
        self.output = out.decode("utf-8", "replace")  # its stdout and stderr: the console
        check_sanitizers(self.output, "Tessaly")
        return self.proc.returncode


@pytest.fixture
def desktop(brevane, brevane_root, cloud):
    """A Desktop whose product folder, which holds the one-copy socket, has a short path: a
    socket address takes 107 bytes, and the test's own folder under a long TMPDIR passes that."""
    folder = Path(tempfile.mkdtemp(prefix="ds", dir="/tmp"))
    yield Desktop(brevane, brevane_root, cloud, folder)
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def running(desktop):
    programs = []

    def start(*args, **env):
        programs.append(Program(desktop, *args, **env))
        return programs[-1]

    yield start
    for program in programs:
        if program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()


HANDED_OVER, NOT_TAKEN, NO_DISPLAY = 3, 4, 5  # the program's own word on how it ended


def running_copy(out, alone=True):
    """The running copy named by the stdout line of a copy that handed its message over; with
    `alone`, that line is all of `out`."""
    lines = out.decode().splitlines()
    if alone:
        assert len(lines) == 1, out
    found = [json.loads(line) for line in lines if line.startswith('{"running_copy":')]
    assert len(found) == 1, out
    return found[0]["running_copy"]


def test_second_start_raises_the_first(desktop, running, tmp_path):
    first = running()
    first.wait_log("wendrik init:")
    served = os.path.abspath(desktop.env()["BREVANE_SETTINGS"])
    # The second copy starts for another root: it is told which settings the first serves.
    other = tmp_path / "other-settings.json"
    other.write_text("{}")
    # The time-out is a ceiling for a loaded machine: the copy waits 5 s at most.
    second = subprocess.run([str(TESSALY)], env=desktop.env(BREVANE_SETTINGS=str(other)),
                            capture_output=True, timeout=120)
    assert second.returncode == HANDED_OVER, second.stdout + second.stderr
    assert running_copy(second.stdout) == {"pid": first.proc.pid, "settings": served}
    assert b"did not take the message" not in second.stderr, second.stderr
    first.wait_log("messageReceived no login", timeout=10)
    log = first.log()
    assert log.index("messageReceived pxv_pc_server") < log.index("messageReceived no login")
    # The lock and socket live in the private product folder, not in a shared place.
    sock = desktop.product_folder / "pxv_pc_server.sock"
    assert sock.is_socket() and (sock.stat().st_mode & 0o077) == 0
    assert first.stop() == 0


def stacking(env):
    """The ids of the X server's top-level windows, topmost first (no window manager here)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                         text=True, timeout=60).stdout
    return [int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+) ", out, re.M)]


def shown_windows(env, klass):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", klass], env=env,
                         capture_output=True, text=True, timeout=60).stdout
    return {int(w) for w in out.split()}


def test_second_start_brings_the_window_over_others(desktop, running):
    """Under an X server: the running copy's sign-in window lies under another window; a second
    start brings it over that window, not only shown and active beneath it."""
    for tool in ("Xvfb", "xdotool", "xwininfo", "xmessage"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    cover = None

    def order():
        """(the program's topmost window, the cover) as places in the stacking order."""
        top = stacking(env)
        ours = [top.index(w) for w in shown_windows(env, "Tessaly") if w in top]
        theirs = [top.index(w) for w in shown_windows(env, "Xmessage") if w in top]
        return (min(ours) if ours else None), (min(theirs) if theirs else None)

    try:
        first = running(QT_QPA_PLATFORM="xcb", DISPLAY=display)
        wait_until(lambda: order()[0] is not None or first.proc.poll() is not None,
                   START_TIMEOUT, "the sign-in window")
        assert first.proc.poll() is None, f"the program ended: {first.proc.poll()}"
        cover = subprocess.Popen(["xmessage", "-geometry", "1280x800+0+0", "lying over it"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def covered():
            ours, theirs = order()
            if None in (ours, theirs) or theirs < ours:
                return theirs is not None and ours is not None
            # A window of the program's mapped after the cover (late on a busy machine): the
            # cover is laid over it again, as a person would click it.
            subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage",
                            "windowraise"], env=env, capture_output=True, timeout=60)
            return False

        wait_until(covered, 60, "the other window over the program's")
        second = subprocess.run([str(TESSALY)], capture_output=True, timeout=60,
                                env=desktop.env(QT_QPA_PLATFORM="xcb", DISPLAY=display))
        assert second.returncode == HANDED_OVER, second.stdout + second.stderr
        first.wait_log("messageReceived no login", timeout=30)
        wait_until(lambda: None not in order() and order()[0] < order()[1], 30,
                   f"the program's window over the other one: {order()}")
        assert first.stop() == 0
    finally:
        if cover is not None:
            cover.kill()
            cover.wait()
        xvfb.kill()
        xvfb.wait()


def test_debug_prints_stay_off_the_console(desktop, running):
    """The program's debug prints, those of its end too, go to its log or nowhere, never to the
    console it was started from."""
    program = running()
    program.wait_log("wendrik init:")
    assert program.stop() == 0
    for text in ("save configure.", "delete SFileModel", "del systemtray", "wendrik init:"):
        assert text not in program.output, program.output
    assert "wendrik init:" in program.log()


def test_hung_first_copy_lets_the_second_leave(desktop, running):
    first = running()
    first.wait_log("wendrik init:")
    first.proc.send_signal(signal.SIGSTOP)
    try:
        # A ceiling for a loaded machine: the copy waits 5 s at most.
        second = subprocess.run([str(TESSALY)], env=desktop.env(), capture_output=True,
                                timeout=120)
        assert second.returncode == NOT_TAKEN, second.stdout + second.stderr
        assert second.stdout == b""
        # It tried until its 5 s were up, and said that the message did not arrive.
        assert (f"Tessaly: the running copy (pid {first.proc.pid}) did not take the message "
                "within 5 s").encode() in second.stderr, second.stderr
    finally:
        first.proc.send_signal(signal.SIGCONT)
    assert first.stop() == 0


@pytest.mark.parametrize("delay", [0.0, 0.4, 1.2])
def test_first_copy_closing_as_the_second_starts(desktop, running, delay):
    """The first copy is closed 0-1.2 s after the second appears: the second either handed its
    message to the first while it still ran (and says so), or finds it gone and runs itself; it
    never ends as if handed over to a copy that took nothing."""
    first = running()
    first.wait_log("wendrik init:")
    second = running()
    time.sleep(delay)
    assert first.stop() == 0
    try:
        code = second.proc.wait(timeout=8)  # its 5 s, and a little
    except subprocess.TimeoutExpired:
        code = None
    if code is None:
        # It took the lock the first left and is the running copy now: a third start says so.
        third = subprocess.run([str(TESSALY)], env=desktop.env(), capture_output=True,
                               timeout=60)
        assert third.returncode == HANDED_OVER, third.stdout + third.stderr
        assert running_copy(third.stdout)["pid"] == second.proc.pid
        assert second.stop() == 0
    else:
        out = second.proc.stdout.read()
        assert code == HANDED_OVER, out
        # Its stderr shares the pipe here.
        assert running_copy(out, alone=False)["pid"] == first.proc.pid
        assert "messageReceived pxv_pc_server" in first.log()


# A display the program cannot open ends it with one line and its own code, not Qt's abort.
@pytest.mark.parametrize("display,wayland", [
    (None, None),  # neither set
    (":97", None),  # no X server there
    (None, "brevane-no-compositor"),  # a Wayland name with nothing behind it
    (":97", "brevane-no-compositor"),
])
def test_unusable_display_ends_with_its_own_code(desktop, tmp_path, display, wayland):
    env = desktop.env(QT_QPA_PLATFORM=None, DISPLAY=display, WAYLAND_DISPLAY=wayland,
                      XDG_RUNTIME_DIR=str(tmp_path))
    res = subprocess.run([str(TESSALY)], env=env, capture_output=True, timeout=60)
    assert res.returncode == NO_DISPLAY, res.stdout + res.stderr
    lines = res.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("Tessaly: no display could be opened ("), lines
    assert res.stdout == b""
    # Nothing of the program started: no product folder, no lock.
    assert not (desktop.product_folder / "pxv_pc_server.lock").exists()


@pytest.mark.parametrize("args,hidden", [(["hide"], True), (["hide", "y"], True),
                                         (["x", "hide"], False), ([], False)])
def test_hidden_start(desktop, running, args, hidden):
    copy = desktop.product_folder / "safebox" / "x"
    desktop.product_folder.mkdir(mode=0o700)
    copy.parent.mkdir(mode=0o700)
    copy.write_text("decrypted")
    program = running(*args)
    program.wait_log("wendrik init:")
    if hidden:
        wait_until(lambda: not copy.exists(), 2 + 10, "the safebox copies cleared")
    else:
        time.sleep(2)  # the clearing thread would have run by now
        assert copy.exists()
    assert program.stop() == 0


def read_record(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


@pytest.mark.parametrize("joinplan", [True, False])
def test_usage_tracking_at_start_and_exit(desktop, running, joinplan):
    record = desktop.folder / "wendrik.jsonl"
    desktop.root.settings["wendrik_record"] = str(record)
    desktop.root.settings["wendrik_key"] = "ABCDEFGHJK12"
    desktop.product_folder.mkdir(mode=0o700, parents=True)
    (desktop.product_folder / "configure.ini").write_text(json.dumps({
        "lastUser": "u", "lastSN": "s",
        "userlist": [{"username": "u", "sn": "s", "joinplan": joinplan}]}))
    program = running()
    program.wait_log("wendrik init:")
    assert " code:0" in program.log()
    assert program.stop() == 0
    assert "程序退出" in program.log()
    calls = read_record(record)
    names = [c["call"] for c in calls]
    assert names[:4] == ["initialize", "getDeviceID", "isTrackerInitialized", "disableTrack"]
    assert calls[0]["args"] == [True, 12, "1.0.0.5", 1000005,
                                str(desktop.product_folder / "wendrik"), "PRELOAD", "", 0, 0, 0]
    assert calls[1]["args"] == [-1]
    assert calls[3]["tracking"] is False
    assert names[-1] == "finish" and calls[-1]["args"] == [1]
    assert ("trackAppStop" in names) == joinplan
    if joinplan:
        assert names[-2] == "trackAppStop"


def test_failing_tracker_still_starts(desktop, running):
    desktop.root.settings["wendrik_key"] = ""  # the stand-in refuses to start without a key
    program = running()
    program.wait_log("wendrik init:")
    assert " code:-1" in program.log()
    assert program.proc.poll() is None
    assert program.stop() == 0


def test_restart_with_stored_tokens_skips_sign_in(desktop):
    """Signed in through the sign-in window with a backup root set, the program quits; the next
    start logs in with the stored tokens and opens the main window without the sign-in page."""
    desktop.root.settings.update({
        "realm": f"127.0.0.1:{desktop.cloud.control_port}", "kestrum_script": "4001|Ann"})
    desktop.start()
    desktop.cloud.clear(record=True)
    res = desktop.run("desktop/shell/main_widget_live_qtest", "restartWithStoredTokens")
    assert res.returncode == 0, res.output
    endpoints = [r["endpoint"] for r in desktop.cloud.requests()]
    # The ticket exchange and the binding belong to the first start only; the server checked
    # the session with the cloud then and knows it on the restart.
    assert endpoints.count("v2/oauth/varnek") == 1
    assert endpoints.count("v1/user/bind") == 1
    assert endpoints.count("v1/device/access") == 1


def test_backup_folder_moves_on_the_server(desktop):
    """The settings panel sets a new backup folder and starts the move; the server moves the
    backup and says so on the event channel; the main window then holds the new folder."""
    desktop.sign_in("1001")
    res = desktop.run("desktop/shell/main_widget_live_qtest", "backupFolderMoves",
                      TESSALY_TEST_UID="1001")
    assert res.returncode == 0, res.output


def test_waiting_copy_signs_in_after_a_hand_over(desktop, running):
    """A copy started hidden before its server, holding stored tokens, waits for it; a second
    start brings up its sign-in window meanwhile. Once the server listens the copy signs in by
    itself: its main window opens (a third start finds it signed in) and its event channel
    subscribes at the server."""
    desktop.root.settings.update({
        "realm": f"127.0.0.1:{desktop.cloud.control_port}", "kestrum_script": "4001|Ann"})
    desktop.start()
    res = desktop.run("desktop/shell/main_widget_live_qtest", "restartWithStoredTokens")
    assert res.returncode == 0, res.output  # it quits with its tokens stored
    assert desktop.server.stop() == 0
    desktop.server = None

    waiting = running("hide")
    waiting.wait_log("waiting for the local server")
    second = subprocess.run([str(TESSALY)], env=desktop.env(), capture_output=True, timeout=60)
    assert second.returncode == HANDED_OVER, second.stdout + second.stderr
    waiting.wait_log("messageReceived no login", timeout=30)
    server = desktop.start()  # the same root and port
    wait_until(lambda: "New event subscriber:" in server.log() or waiting.proc.poll() is not None,
               START_TIMEOUT, "the waiting copy's event channel at the server")
    assert "New event subscriber:" in server.log(), waiting.log()
    third = subprocess.run([str(TESSALY)], env=desktop.env(), capture_output=True, timeout=60)
    assert third.returncode == HANDED_OVER, third.stdout + third.stderr
    waiting.wait_log("messageReceived login", timeout=30)
    assert waiting.stop() == 0
