"""The local API's envelope and error answers, and sign-in with a cloud account token, against the
real brevane and the stand-in cloud."""

import hashlib
import json
import os
import re
import socket
import threading
import time
from pathlib import Path

import pytest
import requests

from conftest import BREVANE, LOG_LINE, START_TIMEOUT, Brevane, Cloud, Root, free_port

JSON_TYPE = "application/json; charset=utf-8"
TEXT_TYPE = "text/plain; charset=utf-8"
NOT_FOUND_TEXT = "[Brevane] Request not found"
UNKNOWN_METHOD = '{"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}}'
USER_KEYS = ["id", "uid", "uuid", "nickname", "email", "phone", "avatar", "remark", "admin",
             "login_client", "login_at", "create_at"]
ACCESS = "v1/device/access"
MiB = 1 << 20


class Api:
    """HTTP calls to one running brevane."""

    def __init__(self, server, port):
        self.server = server
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None, content_type="application/json", headers=None):
        h = dict(headers or {})
        if content_type is not None:
            h["Content-Type"] = content_type
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        return requests.request(method, self.base + path, data=body, headers=h, timeout=60,
                                allow_redirects=False)

    def user(self, body, **kw):
        return self.request("POST", "/quorrelapi/v1/user", body, **kw)

    def access(self, token, **params):
        return self.user({"method": "access", "params": dict(params, token=token)}).json()

    def info(self, session, which="mine"):
        return self.user({"method": "info", "session": session, "params": {"user": which}}).json()


def serve(brevane, brevane_root):
    """Starts brevane and waits until its user routes answer; a server that ends, stays silent
    for START_TIMEOUT or answers 404 there fails the test."""
    server = brevane.start()
    deadline = time.monotonic() + START_TIMEOUT
    while True:
        if server.proc.poll() is not None:
            pytest.fail(f"brevane exited with {server.proc.returncode}\n{server.stderr()}",
                        pytrace=False)
        try:
            socket.create_connection(("127.0.0.1", brevane_root.port), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                pytest.fail(f"brevane did not answer on its HTTP port within {START_TIMEOUT}s"
                            f"\n{server.stderr()}", pytrace=False)
            time.sleep(0.1)
    api = Api(server, brevane_root.port)
    probe = api.user({"method": "info", "session": "probe"})
    assert probe.status_code != 404, "brevane answers 404 on the user route"
    return server, api


def sign_ok(values, app):
    text = Cloud.SIGN_FORMAT.replace("%s", values["nonce"][0], 1).replace(
        "%s", app["appid"], 1).replace("%s", app["appkey"], 1)
    return values["sign"] == [hashlib.sha256(text.encode()).hexdigest()]


@pytest.fixture
def api(brevane, brevane_root, cloud):
    server, api = serve(brevane, brevane_root)
    yield api
    assert server.stop() == 0


@pytest.fixture(scope="module")
def shared(tmp_path_factory, smbios_fixture):
    """One server and cloud for the cases that keep nothing: refused requests and failed
    sign-ins store no session, so a start each would only add time."""
    folder = tmp_path_factory.mktemp("shared")
    root = Root(folder / "root", free_port())
    root.settings["smbios_table"] = str(smbios_fixture.table)
    cloud = Cloud(folder / "cloud")
    root.settings.update(cloud.settings())
    brevane = Brevane(root)
    try:
        server, api = serve(brevane, root)
        yield api, cloud
        assert server.stop() == 0
    finally:
        brevane.close()
        cloud.close()


@pytest.fixture
def shared_api(shared):
    return shared[0]


@pytest.fixture
def shared_cloud(shared):
    return shared[1]


# ---- Routes and the envelope ----

@pytest.mark.parametrize("method,path,body,status,ctype,text", [
    ("GET", "/quorrelapi/sys", None, 404, TEXT_TYPE, NOT_FOUND_TEXT),
    ("POST", "/quorrelapi/file/task", "{}", 404, TEXT_TYPE, NOT_FOUND_TEXT),
    ("POST", "/quorrelapi/file/uploadthumb", "{}", 404, TEXT_TYPE, NOT_FOUND_TEXT),
    ("POST", "/quorrelapi/user/avatar", "{}", 404, TEXT_TYPE, NOT_FOUND_TEXT),
    ("POST", "/quorrelapi/v1/file/task", '{"method":"zzz"}', 404, JSON_TYPE, UNKNOWN_METHOD),
    ("POST", "/quorrelapi/user", '{"method":"zzz"}', 404, JSON_TYPE, UNKNOWN_METHOD),
    ("POST", "/quorrelapi/v1/user", '{"method":"zzz"}', 404, JSON_TYPE, UNKNOWN_METHOD),
    ("POST", "/quorrelapi/v1/user", '{"method":"info","session":"<x>"}', 200, JSON_TYPE,
     '{"result":false,"error":{"code":-40001,"msg":"Invalid session \'\\u003cx\\u003e\'"}}'),
    ("POST", "/quorrelapi/v1/user", '{"method":"access","params":{"token":5}}', 200, JSON_TYPE,
     '{"result":false,"error":{"code":-40002,"msg":"Invalid param \'session\'"}}'),
])
def test_route_answers_byte_exact(shared_api, method, path, body, status, ctype, text):
    res = shared_api.request(method, path, body)
    assert (res.status_code, res.headers["Content-Type"], res.text) == (status, ctype, text)


@pytest.mark.parametrize("method,path,location,status", [
    ("POST", "/quorrelapi/v1/user/", "/quorrelapi/v1/user", 307),
    ("GET", "/quorrelapi/v1/file/download/?path=a", "/quorrelapi/v1/file/download?path=a", 301),
])
def test_trailing_slash_redirects(shared_api, method, path, location, status):
    res = shared_api.request(method, path, "{}" if method == "POST" else None)
    assert (res.status_code, res.headers["Location"]) == (status, location)


@pytest.mark.parametrize("body,ctype", [
    ("x", "application/json"),
    ("", "application/json"),
    ('{"session":"x"}', "application/json"),
    ('{"method":""}', "application/json"),
    ('{"method":"info","params":[1]}', "application/json"),
    ("[" * 100000, "application/json"),
    (b'{"method":"info","session":"\xff"}', "application/json"),
    ('{"method":"info","params":{"a":"' + "a" * (9 << 20) + '"}}', "application/json"),
    ('{"method":"info"}', "text/plain"),
    ('{"method":"info"}', "application/x-www-form-urlencoded"),
    (b'{"method":"info"} x', "application/json"),
    (b'{"method":"info"}\0', "application/json"),
    (b'{"method":"info"}\0garbage', "application/json"),
    (b'{"method":"info"}\0{"method":"info"}', "application/json"),
], ids=["not-json", "empty", "no-method", "empty-method", "params-array", "deep", "bad-utf8",
        "9MiB", "text-plain", "form", "word-after", "nul-after", "nul-garbage", "nul-envelope"])
def test_bad_envelopes_answer_param_error(shared_api, body, ctype):
    res = shared_api.user(body, content_type=ctype)
    assert res.status_code == 200
    answer = res.json()
    assert answer["result"] is False
    assert answer["error"]["code"] == -40002


# ---- Large and trailing envelopes ----

def _list_of_empty_lists(size):
    """"[[],[],...]" of about `size` bytes: 16 to 30 times its size once built."""
    return "[" + ",".join(["[]"] * (size // 3)) + "]"


def _status_kib(pid, key):
    text = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(rf"{key}:\s+(\d+) kB", text).group(1))


def _post_raw(port, body, timeout=60):
    """Posts a body to the sys route on a connection of its own; returns the answer's JSON."""
    head = (f"POST /quorrelapi/v1/sys HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(head + body)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return json.loads(data.split(b"\r\n\r\n", 1)[1])


def test_large_envelopes_cost_a_small_multiple_of_their_body(shared_api):
    # Four 8 MiB bodies at once, of empty lists in "params": built, each took over 200 MiB.
    body = ('{"method":"version","params":{"a":' + _list_of_empty_lists(8 * MiB - 64) +
            "}}").encode()
    assert len(body) <= 8 * MiB
    pid = shared_api.server.proc.pid
    port = int(shared_api.base.rsplit(":", 1)[1])
    Path(f"/proc/{pid}/clear_refs").write_text("5")  # the peak starts again from now
    before = _status_kib(pid, "VmRSS")
    answers = [None] * 4

    def post(i):
        answers[i] = _post_raw(port, body)
    threads = [threading.Thread(target=post, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    grown = _status_kib(pid, "VmHWM") - before
    # The sanitizers' quarantine keeps each freed buffer: every copy and regrowth of a body counts.
    assert grown < 4 * 64 * 1024, f"RSS peaked {grown >> 10} MiB above its start for 4 x 8 MiB"
    for answer in answers:
        assert answer["error"] == {"code": -40002,
                                   "msg": "Invalid request body: parameters too large"}


def test_large_envelopes_leave_small_requests_prompt(shared_api):
    # Valid and answered as ever, but each takes its time to read: on the I/O threads they held
    # every connection there, new ones included, for seconds.
    big = ('{"method":"version","x":' + _list_of_empty_lists(2 * MiB) + "}").encode()
    port = int(shared_api.base.rsplit(":", 1)[1])
    answers = []
    threads = [threading.Thread(target=lambda: answers.append(_post_raw(port, big)))
               for _ in range(max(8, os.cpu_count() or 1))]
    for t in threads:
        t.start()
    waits = []
    deadline = time.monotonic() + 60
    while any(t.is_alive() for t in threads) and time.monotonic() < deadline:
        start = time.monotonic()
        answer = shared_api.request("POST", "/quorrelapi/v1/sys", '{"method":"version"}').json()
        waits.append(time.monotonic() - start)
        assert answer["result"] is True
        time.sleep(0.01)
    for t in threads:
        t.join()
    assert len(answers) == len(threads) and all(a["result"] is True for a in answers)
    assert waits, "no small request was sent while the large ones were read"
    assert max(waits) < 1.5, \
        f"small requests waited up to {max(waits):.2f}s beside {len(threads)} large ones"


@pytest.mark.parametrize("cookie,shown", [
    ("session", None),
    ("session=", ""),
    ("session=first; session=second", "first"),
    ("session=a\xffb", "a\ufffdb"),
])
def test_session_cookies_never_fail_the_server(shared_api, cookie, shown):
    res = shared_api.user('{"method":"info"}', headers={"Cookie": cookie})
    assert res.status_code == 200
    answer = res.json()
    assert answer["error"]["code"] == -40001
    if shown is not None:
        assert answer["error"]["msg"] == f"Invalid session '{shown}'"


# ---- Access ----

def test_access_signs_in_once_and_the_session_expires(api, cloud):
    # A short session, so that its end comes within the test. The server counts whole seconds
    # (one of 2 s may end 1 s on) and a loaded machine can take that long for the steps within
    # it: steps that took too long to show anything are tried again with a longer one.
    for lifetime in (2, 4, 8, 16):
        started = time.monotonic()
        token = cloud.token("12", admin=1, client="android", expires_in=lifetime)
        before = len(cloud.requests(ACCESS))
        res = api.user({"method": "access", "params": {"token": token}})
        again = api.access(token)
        asked = len(cloud.requests(ACCESS)) - before
        info = api.info(token)
        if time.monotonic() - started < lifetime - 1:
            break
    else:
        raise AssertionError(f"each step took longer than its session lived: {res.text}")
    assert res.status_code == 200
    answer = json.loads(res.text, object_pairs_hook=lambda pairs: pairs)
    assert [k for k, _ in answer] == ["result", "data"]
    data = dict(answer[1][1])
    assert data["session"] == token
    user = data["user"]
    assert [k for k, _ in user] == USER_KEYS
    assert dict(user)["uid"] == "12" and dict(user)["admin"] == 1
    assert dict(user)["login_client"] == "android"

    sent = cloud.requests(ACCESS)[before:]
    assert len(sent) == 1
    form = sent[0]["form"]
    assert form["appid"] == [Cloud.RELEASE["appid"]]
    assert re.fullmatch(r"[0-9A-Za-z]{6}", form["nonce"][0])
    assert sign_ok(form, Cloud.RELEASE)
    assert re.fullmatch(r"[0-9a-f]{64}", form["sn"][0])
    assert form["token"] == [token]
    assert form["query_m2m"] == ["1"]

    # Again within the lifetime: answered from the session.
    assert again["result"] is True
    assert asked == 1
    assert info["result"] is True

    time.sleep(lifetime + 1)
    assert api.info(token)["error"]["code"] == -40001

    # "always" asks the cloud again and renews the session. The stand-in's token ended with
    # the session: a set answer vouches for it with a longer lifetime.
    renewed = dict(dict(user), client="android", expires_in=60)
    cloud.fault(ACCESS, "body", json.dumps({"result": True, "data": renewed}))
    assert api.access(token, server="always")["result"] is True
    assert len(cloud.requests(ACCESS)) == before + 2
    assert api.info(token)["result"] is True


@pytest.mark.parametrize("kind,value,code,msg", [
    ("status", 401, -40001, "Invalid access token"),
    ("status", 403, -40003, "Permission denied"),
    ("status", 500, -40000, "Http error: 500"),
    ("nonjson", None, -40000, None),
    ("drop", None, -40000, None),
    ("result_false", {"code": 1234, "msg": "m"}, 1234, "m"),
    ("body", '{"result":true,"data":{"uid":"12","admin":"1"}}', -40000, None),
    ("body", '{"result":true,"data":{"uid":"12","expires_in":"7200"}}', -40000, None),
    ("body", '{"result":true,"data":[]}', -40000, None),
    ("big", 50 << 20, -40000, None),
    ("endless", None, -40000, None),
], ids=["401", "403", "500", "nonjson", "down", "refused", "admin-text", "expires-text",
        "data-list", "50MiB", "endless"])
def test_access_failures_store_no_session(shared_api, shared_cloud, kind, value, code, msg):
    shared_cloud.clear()  # no fault left by an earlier case
    token = shared_cloud.token("12", admin=1)
    shared_cloud.fault(ACCESS, kind, value)
    answer = shared_api.access(token)
    assert answer["result"] is False
    assert answer["data"] == {"server": "release"}
    assert answer["error"]["code"] == code
    if msg is not None:
        assert answer["error"]["msg"] == msg
    assert shared_api.info(token)["error"]["code"] == -40001


def test_desktop_sign_in_needs_the_administrator(api, cloud):
    desk = cloud.token("7", admin=0, client="server")
    assert api.access(desk) == {"result": False, "error": {
        "code": -41010, "msg": "Windows server login user is not admin"}}
    assert api.info(desk)["error"]["code"] == -40001

    phone = cloud.token("7", admin=0, client="android")
    assert api.access(phone)["result"] is True


def test_info_lists_avatar_files(api, brevane_root, cloud):
    token = cloud.token("12", admin=1)
    assert api.access(token)["result"] is True
    avatars = brevane_root.workdir / "avatar"
    avatars.mkdir(parents=True, exist_ok=True)
    for name in ("12_aaaaaaaa_a.png", "123_bbbbbbbb_b.png"):
        (avatars / name).write_bytes(b"png")

    wire = {n.split("_")[0]: str(avatars / n).replace("/", "\\")
            for n in ("12_aaaaaaaa_a.png", "123_bbbbbbbb_b.png")}
    every = api.info(token, "all")["data"]
    assert {u["uid"]: u["avatar"] for u in every} == wire
    for u in every:
        assert {k: v for k, v in u.items() if k not in ("uid", "avatar")} == {
            "id": 0, "uuid": "", "nickname": "", "email": "", "phone": "", "remark": "",
            "admin": 0, "login_client": "", "login_at": 0, "create_at": 0}

    mine = api.info(token)["data"]
    assert [(u["uid"], u["avatar"]) for u in mine] == [("12", wire["12"])]

    for f in avatars.iterdir():
        f.unlink()
    avatars.rmdir()
    assert api.user({"method": "info", "session": token, "params": {"user": "all"}}).text == \
        '{"result":true,"data":[]}'


# ---- The cloud server record ----

def test_server_record_retries_with_its_delays(brevane, brevane_root, cloud):
    for kind, value in (("status", 503), ("nonjson", None),
                        ("result_false", {"code": 1, "msg": "x"})):
        cloud.fault("v2/device/server", kind, value)
    server, _ = serve(brevane, brevane_root)
    server.wait_for_log("Init server info success:", timeout=40)
    log = server.log()
    sleeps = re.findall(r"Sleep (\S+) then try again \.\.", log)
    assert sleeps == ["2s", "3s", "10s"]
    asked = [r["time"] for r in cloud.requests("v2/device/server")]
    gaps = [b - a for a, b in zip(asked, asked[1:])]
    # Each wait plus one request's set-up (TLS under the sanitizers on a busy machine can take
    # seconds); the lower bound is what shows the wait.
    for gap, delay in zip(gaps, [2, 3, 10]):
        assert delay - 0.1 < gap < delay + 4, gaps
    assert len(gaps) == 3
    assert "###[RELEASE]###" in log
    assert server.stop() == 0


def test_staging_record_switches_the_signing_application(brevane, brevane_root, cloud):
    cloud.staging(True)
    server, api = serve(brevane, brevane_root)
    server.wait_for_log("###[STAGING]###")
    token = cloud.token("12", admin=1)
    cloud.fault(ACCESS, "status", 500)
    answer = api.access(token)
    assert answer["data"] == {"server": "staging"}
    form = cloud.requests(ACCESS)[-1]["form"]
    assert form["appid"] == [Cloud.STAGING["appid"]]
    assert sign_ok(form, Cloud.STAGING)
    assert server.stop() == 0


# ---- The log ----

REQUEST_LINE = re.compile(LOG_LINE.replace(r"\[[MACEWNID]\]", r"\[([MACEWNID])\]")
                          + r" (HTTP/1\.1) (\d{3}) \| (.{12}) \| (.{15}) \| (.{4})  -->  (\S+)$")


def test_log_has_one_line_per_request_and_no_secrets(api, brevane_root, cloud):
    token = cloud.token("12", admin=1)
    assert api.access(token)["result"] is True
    api.request("GET", "/quorrelapi/v1/file/download?session=S3CR3TSESSION&path=p")
    api.user({"method": "info", "session": "NOSUCHSESSION"})
    api.server.stop()

    log = api.server.log()
    lines = [m for m in map(REQUEST_LINE.match, log.splitlines()) if m]
    paths = [m.group(7) for m in lines]
    assert "/quorrelapi/v1/file/download?path=p" in paths
    for m in lines:
        level, status = m.group(1), int(m.group(3))
        assert level == ("I" if status == 200 else "E"), m.group(0)
    for secret in (token, "S3CR3TSESSION", "NOSUCHSESSION", Cloud.RELEASE["appkey"],
                   Cloud.RELEASE["appid"], Cloud.STAGING["appkey"], "e2e-sign["):
        assert secret not in log


def test_binary_holds_no_cloud_keys():
    data = BREVANE.read_bytes()
    for value in (Cloud.RELEASE["appid"], Cloud.RELEASE["appkey"], Cloud.STAGING["appid"],
                  Cloud.STAGING["appkey"], Cloud.SIGN_FORMAT.encode()):
        assert (value if isinstance(value, bytes) else value.encode()) not in data
