"""Device activation with the stand-in cloud, and the remote-connectivity library (the stand-in
libs/m2m.so, driven through its call log and control socket), against the real brevane."""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest
import requests

from conftest import BUILD_DIR, START_TIMEOUT, Cloud
from ws_client import WsClient

ACTIVE = "v1/device/active"
SERVER = "v2/device/server"
ACCESS = "v1/device/access"
STANDIN = BUILD_DIR / "libs" / "m2m.so"
SUB = "/quorrelapi/v1/event/ws/sub"
FORM_KEYS = ["appid", "brand", "build", "lanip", "mac", "model", "nonce", "product", "sign", "sn",
             "verno", "version"]


def standby(state):
    return {"channel": "sys", "uid": "ALL", "action": "standby",
            "content": {"action": "control", "state": state}}


def sign_ok(form, app):
    import hashlib
    text = Cloud.SIGN_FORMAT.replace("%s", form["nonce"][0], 1).replace(
        "%s", app["appid"], 1).replace("%s", app["appkey"], 1)
    return form["sign"] == [hashlib.sha256(text.encode()).hexdigest()]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"timed out after {timeout}s waiting for {what}", pytrace=False)


class M2m:
    """The stand-in library's call log in a private folder, and its control socket in a short
    one of its own: a socket path past 107 bytes cannot be bound, and a test's folder under a
    long TMPDIR (flake-hunt's, one per run) passes that."""

    def __init__(self, folder, socket_folder):
        folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.call_log = folder / "calls.jsonl"
        self.socket = socket_folder / "control.sock"

    def settings(self, fail=()):
        return {"call_log": str(self.call_log), "control_socket": str(self.socket),
                "fail": list(fail), "standby_seconds": 3, "standby_repeat_seconds": 1}

    def calls(self):
        try:
            text = self.call_log.read_text()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.splitlines()]

    def names(self):
        return [c["export"] for c in self.calls()]

    def clear(self):
        self.call_log.write_text("")

    def control(self, line, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(timeout)
                    s.connect(str(self.socket))
                    s.sendall(line.encode() + b"\n")
                    answer = b""
                    while not answer.endswith(b"\n"):
                        chunk = s.recv(64)
                        if not chunk:
                            break
                        answer += chunk
                    return answer.decode().strip()
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)


class Activation:
    """One running brevane with the stand-in cloud and the stand-in library."""

    def __init__(self, brevane, root, cloud, m2m):
        self.brevane, self.root, self.cloud, self.m2m = brevane, root, cloud, m2m
        self.server = None

    def start(self, fail=()):
        if not STANDIN.exists():
            pytest.fail(f"{STANDIN} is not built", pytrace=False)
        self.root.settings["m2m"] = self.m2m.settings(fail)
        self.server = self.brevane.start()
        return self

    def serve(self):
        """Waits until the HTTP port answers; a server that ends or stays silent fails."""
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.server.proc.poll() is not None:
                pytest.fail(f"brevane exited with {self.server.proc.returncode}\n"
                            f"{self.server.stderr()}", pytrace=False)
            try:
                socket.create_connection(("127.0.0.1", self.root.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    pytest.fail(f"brevane did not answer on its HTTP port within {START_TIMEOUT}s"
                                f"\n{self.server.stderr()}", pytrace=False)
                time.sleep(0.1)

    def log(self):
        return self.server.log()

    def actives(self):
        return self.cloud.requests(ACTIVE)

    def wait_actives(self, n, timeout=60):
        return wait_for(lambda: len(self.actives()) >= n and self.actives(), timeout,
                        f"{n} activation request(s)")

    def access(self, token):
        res = requests.post(f"http://127.0.0.1:{self.root.port}/quorrelapi/v1/user",
                            json={"method": "access", "params": {"token": token}}, timeout=60)
        return res.json()

    def sign_in(self, uid="12", m2m=None):
        token = self.cloud.token(uid, admin=1, client="android", m2m=m2m)
        answer = self.access(token)
        assert answer["result"] is True, answer
        return token


@pytest.fixture
def activation(brevane, brevane_root, cloud, tmp_path):
    short = Path(tempfile.mkdtemp(prefix="m2m-", dir="/tmp"))
    try:
        a = Activation(brevane, brevane_root, cloud, M2m(tmp_path / "m2m", short))
        yield a
        if a.server is not None:
            assert a.server.stop() == 0
    finally:
        shutil.rmtree(short, ignore_errors=True)


# ---- Activation ----

def test_activates_once_after_the_server_record_with_a_signed_form(activation, cloud):
    cloud.fault(SERVER, "status", 500, times=0)
    a = activation.start()
    wait_for(lambda: len(cloud.requests(SERVER)) >= 2, 60, "two device/server requests")
    assert a.actives() == []
    cloud.clear()
    sent = a.wait_actives(1)
    time.sleep(6)  # a second activation would come 5 s later
    assert len(a.actives()) == 1
    form = sent[0]["form"]
    assert sent[0]["method"] == "POST"
    assert sent[0]["path"] == "/quorrelserver/api/v1/device/active"
    assert sorted(form) == FORM_KEYS or sorted(form) == [k for k in FORM_KEYS if k != "lanip"]
    assert sign_ok(form, Cloud.RELEASE)
    assert {k: form[k] for k in ("brand", "product", "model", "version", "verno", "build")} == {
        "brand": ["Varnek"], "product": ["VarnekPC"], "model": ["VKC-STD"],
        "version": ["1.0.0.5"], "verno": ["1000005"], "build": ["2021-01-29"]}
    assert re.fullmatch(r"[0-9a-f]{64}", form["sn"][0])
    a.server.wait_for_log("Active device to server success")


def test_small_business_product_on_a_staging_record(activation, brevane_root, cloud):
    brevane_root.settings["smb_product_prefixes"] = ["EFGH"]  # the fixture's "EFGH-X1 Tower"
    cloud.staging(True)
    a = activation.start()
    form = a.wait_actives(1)[0]["form"]
    assert form["appid"] == [Cloud.STAGING["appid"]]
    assert sign_ok(form, Cloud.STAGING)
    assert (form["product"], form["model"], form["version"]) == (
        ["VarnekPXV"], ["VKC-PXV"], ["1.0.0.5 beta"])


def test_no_lan_address_leaves_lanip_out(activation, request):
    """Runs itself again inside a network namespace that has only the loopback interface."""
    if os.environ.get("BREVANE_E2E_NETNS") != "1":
        env = dict(os.environ, BREVANE_E2E_NETNS="1")
        test = f"{__file__}::{request.node.name}"
        res = subprocess.run(
            ["unshare", "-n", "/bin/sh", "-c",
             'ip link set lo up && exec "$0" -m pytest -q -p no:cacheprovider "$1"',
             sys.executable, test], env=env, cwd=os.path.dirname(__file__),
            capture_output=True, text=True, timeout=300)
        if res.returncode != 0 and "passed" not in res.stdout and "failed" not in res.stdout:
            pytest.skip(f"no network namespaces here (unshare -n): {res.stderr.strip()[:200]}")
        assert res.returncode == 0, res.stdout + res.stderr
        assert "1 passed" in res.stdout, res.stdout
        return
    a = activation.start()
    form = a.wait_actives(1)[0]["form"]
    assert "lanip" not in form
    assert "mac" in form


@pytest.mark.parametrize("kind,value", [
    ("status", 502),
    ("result_false", {"code": 1001, "msg": "denied"}),
    ("nonjson", None),
    ("drop", None),
], ids=["502", "result-false", "non-json", "no-answer"])
def test_failed_activation_is_retried_five_seconds_later(activation, cloud, kind, value):
    cloud.fault(ACTIVE, kind, value, times=1)
    a = activation.start()
    sent = a.wait_actives(2, timeout=90)
    gap = sent[1]["time"] - sent[0]["time"]
    # Not before the 5 s; a busy machine may stretch them, the log says what was meant.
    assert 4.5 <= gap <= 30, gap
    a.server.wait_for_log("Active device to server success")
    log = a.log()
    assert "Sleep 5s then retry..." in log
    assert "Active device to server error:" in log
    time.sleep(6)
    assert len(a.actives()) == 2


# ---- The library through activation and through access ----

def test_activation_session_starts_the_library(activation, cloud):
    cloud.control("/m2m", {"sid": "S1", "domain": "d1"})
    a = activation.start()
    a.server.wait_for_log("M2M service running ...")
    calls = a.m2m.calls()
    assert [c["export"] for c in calls] == ["load", "Version", "SetHostNamePortSN", "Start"]
    host, port, sn = calls[2]["args"]
    assert (host, port) == ("127.0.0.1", "5301") and re.fullmatch(r"[0-9a-f]{64}", sn)
    assert calls[3]["args"] == ["S1", "d1"]
    assert "S1" not in a.log()
    assert "Lib m2m version: v1.0.0-standin" in a.log()


def test_empty_activation_session_loads_nothing(activation, cloud):
    cloud.control("/m2m", {"sid": "", "domain": ""})
    a = activation.start()
    a.server.wait_for_log("Active device to server success")
    assert a.m2m.calls() == []


def test_access_sessions_start_keep_and_reload_the_library(activation, cloud):
    a = activation.start()
    a.serve()
    a.sign_in("12", m2m={"sid": "S1", "domain": "d1"})
    assert a.m2m.names() == ["load", "Version", "SetHostNamePortSN", "Start"]
    a.m2m.clear()
    a.sign_in("13", m2m={"sid": "S1", "domain": "d1"})
    assert cloud.requests(ACCESS)[-1]["form"]["query_m2m"] == ["0"]
    assert a.m2m.calls() == []
    a.sign_in("14", m2m={"sid": "S2", "domain": "d1"})
    calls = a.m2m.calls()
    assert [c["export"] for c in calls] == ["Stop", "unload", "load", "Version",
                                            "SetHostNamePortSN", "Start"]
    assert calls[-1]["args"] == ["S2", "d1"]
    a.m2m.clear()
    a.sign_in("15", m2m={"sid": "S3", "domain": ""})
    assert a.m2m.calls() == []
    assert "M2M sid or domain info is empty" in a.log()


def test_failed_start_is_tried_again_by_the_same_session(activation):
    a = activation.start(fail=["Start"])
    a.serve()
    a.sign_in("12", m2m={"sid": "S1", "domain": "d1"})
    assert "Start m2m service error:" in a.log()
    assert a.m2m.control("fail Start off") == "ok"
    a.m2m.clear()
    a.sign_in("13", m2m={"sid": "S1", "domain": "d1"})
    assert a.m2m.names() == ["Start"]


def test_parallel_sign_ins_never_overlap_in_the_library(activation):
    import concurrent.futures
    a = activation.start()
    a.serve()
    tokens = [a.cloud.token(str(100 + i), m2m={"sid": f"S{i % 2}", "domain": "d"})
              for i in range(20)]
    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        answers = list(pool.map(a.access, tokens))
    assert all(x["result"] for x in answers)
    loaded = 0
    for c in a.m2m.calls():
        assert c["overlap"] is False, c
        loaded += {"load": 1, "unload": -1}.get(c["export"], 0)
        assert loaded in (0, 1)


# ---- Standby events ----

def test_remote_clients_publish_standby_events(activation):
    a = activation.start()
    a.serve()
    token = a.sign_in("12", m2m={"sid": "S1", "domain": "d1"})
    ws = WsClient(a.root.port)
    answer = ws.open(f"{SUB}?client=win&session={token}")
    assert answer.status == 101
    m = a.m2m

    def next_event(timeout=10):
        return json.loads(ws.recv_text(timeout=timeout))

    assert m.control("connect A") == "ok"
    assert next_event() == standby("wakeup")
    assert m.control("connect B") == "ok"  # inside the 1 s repeat window
    for line in ("connect A", "disconnect Z", "kind 7 x", "null 0", "started", "reconnected"):
        assert m.control(line) == "ok"
    ws.expect_nothing(0.5)
    time.sleep(1.2)
    assert m.control("connect C") == "ok"
    assert next_event() == standby("wakeup")
    for c in "ABC":
        assert m.control(f"disconnect {c}") == "ok"
    left = time.monotonic()
    assert next_event(timeout=10) == standby("normal")
    assert time.monotonic() - left >= 2.5
    # A return before the standby time cancels "normal" and wakes at once.
    time.sleep(1.2)
    assert m.control("connect D") == "ok"
    assert m.control("disconnect D") == "ok"
    assert m.control("connect D") == "ok"
    assert next_event() == standby("wakeup")
    assert next_event() == standby("wakeup")
    ws.expect_nothing(4)  # the cancelled "normal" never comes
    log = a.log()
    assert "Start m2m service success !" in log
    assert "Reconnecting m2m service ok !" in log
    assert ">>> New client[A] connected, count: 1" in log
    assert "<<< Client[C] disconnected, count: 0" in log
