#!/usr/bin/python3
"""Does a long-running brevane keep growing? Runs batches of one kind of request after another
against one real server and, after each batch, prints what the process and its folders hold:
descriptors, threads, RSS, sockets in CLOSE_WAIT, the two databases and their -wal files, the
log folder, "uploadcache", "thumb", the work folder's tmp, the rows of every table and the event
hub's subscribers. A kind that holds shows the same figures batch after batch.

    bench/soak/soak.py [--build DIR] [--kinds a,b] [--batches 3] [--per-batch 1000]
                       [--workers 4] [--settle 2] [--list]

--build defaults to <repo>/build (a sanitizer build also reports leaks when the server stops);
use a Release build for RSS figures. TMPDIR should name a roomy tmpfs folder. Run by hand,
never by CTest.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import socket
import sqlite3
import sys
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
MiB = 1 << 20


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=str(REPO / "build"))
    p.add_argument("--kinds", default="")
    p.add_argument("--batches", type=int, default=3)
    p.add_argument("--per-batch", type=int, default=1000)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--settle", type=float, default=2.0,
                   help="seconds to let the server quiet down before each snapshot")
    p.add_argument("--trickle", type=float, default=0,
                   help="seconds of one listing every 50 ms after the last kind, then a snapshot")
    p.add_argument("--list", action="store_true")
    return p.parse_args()


ARGS = parse_args()
os.environ["BREVANE_BUILD_DIR"] = str(Path(ARGS.build).resolve())
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))

import requests  # noqa: E402

from conftest import SANITIZER_MARKS  # noqa: E402
from benchlib import TmpFactory  # noqa: E402
from file_fixture import FileWorld, built_world  # noqa: E402
from safebox_oracle import openssl_enc  # noqa: E402
from ws_client import CLOSE, WsClient  # noqa: E402

SUB = "/quorrelapi/v1/event/ws/sub"
BOUNDARY = "soak-boundary-5e1f"

# ---- The world ----


def build_world():
    base = Path(os.environ.get("TMPDIR", "/tmp")) / "soak"
    base.mkdir(parents=True, exist_ok=True)

    def prepare(w):
        # Keep the per-address caps out of the way of a probe that sends from one address.
        w.root.settings["http"] = {"sending_per_address": 1024}
    return built_world(FileWorld, TmpFactory(base), "w", prepare=prepare)


class Fixture:
    """Files the kinds read, in u1's backup and safebox folders and in the shared folder."""

    def __init__(self, w):
        self.w = w
        d = w.backup("u1") / "soak"
        self.dir, self.vdir = d, "backup\\u1\\soak"
        w.make_file(d / "small.txt", b"still here\n")
        w.make_file(d / "big.bin", os.urandom(2 * MiB))
        w.make_file(d / "pic.jpg", os.urandom(5000))
        w.make_file(d / "clip.mp4", os.urandom(3000))
        w.make_file(d / "src.bin", os.urandom(20000))
        w.make_file(d / "large.bin", os.urandom(8 * MiB))
        (d / "cp").mkdir(exist_ok=True)
        (d / "mv").mkdir(exist_ok=True)
        (d / "up").mkdir(exist_ok=True)
        box = w.safebox("u1") / "soak"
        box.mkdir(parents=True, exist_ok=True)
        self.sb_plain = os.urandom(300000)
        w.make_file(box / "sb.bin", openssl_enc(w.safebox_passwords["u1"], self.sb_plain))
        self.vbox = "safebox\\u1\\soak"
        # More than a socket's buffers take: a reader that stops stalls the server's writer.
        w.make_file(box / "big.bin",
                    openssl_enc(w.safebox_passwords["u1"], os.urandom(24 * MiB)))
        self.dec = w.share / "dec"
        self.dec.mkdir(exist_ok=True)
        self.lock = threading.Lock()


# ---- Snapshots ----


def proc_status(pid, key):
    text = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(rf"{key}:\s+(\d+)", text).group(1))


TCP_STATES = {"01": "ESTAB", "06": "TIME_WAIT", "08": "CLOSE_WAIT", "0A": "LISTEN",
              "04": "FIN_WAIT1", "05": "FIN_WAIT2", "09": "LAST_ACK", "07": "CLOSE",
              "0B": "CLOSING", "02": "SYN_SENT", "03": "SYN_RECV"}


def descriptors(pid):
    kinds = collections.Counter()
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            kinds["sock"] += 1
            inodes.add(target[8:-1])
        elif target.startswith("anon_inode:"):
            kinds["anon"] += 1
        elif target.startswith("pipe:"):
            kinds["pipe"] += 1
        else:
            kinds["file"] += 1
    states = collections.Counter()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            f = line.split()
            if f[9] in inodes:
                states[TCP_STATES.get(f[3], f[3])] += 1
    return kinds, states


def tree(path):
    files = size = 0
    for dirpath, dirnames, filenames in os.walk(path):
        for n in filenames:
            files += 1
            try:
                size += os.lstat(os.path.join(dirpath, n)).st_size
            except OSError:
                pass
    return files, size


def file_size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def rows(db):
    out = {}
    try:
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10) as c:
            tables = [r[0] for r in c.execute(
                "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")]
            for t in tables:
                out[t] = c.execute(f"SELECT COUNT(*) FROM `{t}`").fetchone()[0]
        c.close()
    except sqlite3.Error as e:
        out["<error>"] = str(e)
    return out


def subscribers(w):
    """The hub's count before this probe's own subscription, from its log line."""
    ws = WsClient(w.root.port)
    try:
        answer = ws.open(f"{SUB}?client=probe&session={w.users['G'].token}")
        if answer.status != 101:
            return None
        deadline = time.monotonic() + 10
        pattern = re.compile(r'New event subscriber: \{"id":\d+,"uid":"1003","client":"android"'
                             r'\}  \|  (\d+)')
        seen = None
        while time.monotonic() < deadline:
            found = pattern.findall(w.server.log()[-200000:])
            if found:
                seen = int(found[-1]) - 1
                break
            time.sleep(0.05)
        ws.send_frame(CLOSE, b"\x03\xe8")
        ws.wait_closed(5)
        return seen
    finally:
        ws.close()


def snapshot(w):
    pid = w.server.proc.pid
    kinds, states = descriptors(pid)
    work = w.root.workdir
    log_files, log_bytes = tree(work / "log")
    s = {
        "fd": sum(kinds.values()), "fd_sock": kinds["sock"], "fd_file": kinds["file"],
        "threads": len(os.listdir(f"/proc/{pid}/task")),
        "rss_kib": proc_status(pid, "VmRSS"),
        "close_wait": states["CLOSE_WAIT"], "estab": states["ESTAB"],
        "cfg_db": file_size(w.config_db), "cfg_wal": file_size(str(w.config_db) + "-wal"),
        "bak_db": file_size(w.backup_db), "bak_wal": file_size(str(w.backup_db) + "-wal"),
        "log_files": log_files, "log_kib": log_bytes >> 10,
        "uploadcache": tree(w.store / "uploadcache")[0],
        "thumb": tree(w.store / "thumb")[0],
        "tmp": tree(work / "tmp")[0],
    }
    for db, tag in ((w.config_db, "cfg"), (w.backup_db, "bak")):
        for t, n in rows(db).items():
            s[f"{tag}.{t}"] = n
    s["subs"] = subscribers(w)
    return s


def settle(w, seconds):
    """Waits until descriptors and threads stop changing (at most a few times `seconds`)."""
    pid = w.server.proc.pid
    last, still = None, 0
    deadline = time.monotonic() + max(5.0, seconds * 5)
    while time.monotonic() < deadline:
        now = (len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task")))
        still = still + 1 if now == last else 0
        last = now
        if still * 0.25 >= seconds:
            return
        time.sleep(0.25)


# ---- Clients ----

_local = threading.local()
_sessions = []
_sessions_lock = threading.Lock()


def http(w):
    if getattr(_local, "session", None) is None:
        _local.session = requests.Session()
        with _sessions_lock:
            _sessions.append(_local.session)
    return _local.session


def close_sessions():
    """Ends the batch's keep-alive connections, so that they do not count as the server's."""
    with _sessions_lock:
        for s in _sessions:
            s.close()
        _sessions.clear()


def post(w, route, body, user="F"):
    if isinstance(body, dict):
        body = dict(body)
        if user:
            body["session"] = w.users[user].token
        body = json.dumps(body)
    return http(w).post(f"{w.base_url}/quorrelapi/v1/{route}", data=body,
                        headers={"Content-Type": "application/json"}, timeout=60)


def call(w, method, params, route="file", user="F"):
    return post(w, route, {"method": method, "params": params}, user)


def raw(w, data, read=True, timeout=10):
    s = socket.create_connection(("127.0.0.1", w.root.port), timeout=timeout)
    try:
        s.sendall(data)
        if read:
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
                if b"\r\n\r\n" in got:
                    head, _, body = got.partition(b"\r\n\r\n")
                    m = re.search(rb"Content-Length: (\d+)", head, re.I)
                    if m and len(body) >= int(m.group(1)):
                        break
            return got
        return b""
    finally:
        s.close()


def download(w, vpath, headers=None, **query):
    params = dict(query, session=w.users["F"].token, path=vpath)
    return http(w).get(f"{w.base_url}/quorrelapi/v1/file/download", params=params,
                       headers=headers or {}, timeout=60)


def download_cut(w, vpath, rst=True):
    """Reads the first bytes of a download, then goes away (a reset when rst)."""
    query = urllib.parse.urlencode({"session": w.users["F"].token, "path": vpath})
    s = socket.create_connection(("127.0.0.1", w.root.port), timeout=10)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    try:
        s.sendall(f"GET /quorrelapi/v1/file/download?{query} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        s.recv(100)
        if rst:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    finally:
        s.close()


def upload(w, fields, data):
    return http(w).post(f"{w.base_url}/quorrelapi/v1/file/upload", data=fields,
                        files={"file": ("blob", data)}, timeout=60)


def multipart(fields, data):
    out = b""
    for k, v in fields.items():
        out += (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n"
                f"{v}\r\n").encode()
    out += (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode() + data
    return out


def send_and_go(w, data):
    """Sends `data` on a new connection and goes away without reading an answer."""
    s = socket.create_connection(("127.0.0.1", w.root.port), timeout=10)
    try:
        s.sendall(data)
    except OSError:
        pass
    finally:
        s.close()


def upload_cut(w, fields, size, send):
    """A first upload request whose body stops after `send` of `size` file bytes; the client
    goes away."""
    body = multipart(fields, os.urandom(send))
    total = len(body) + (size - send) + len(f"\r\n--{BOUNDARY}--\r\n")
    head = (f"POST /quorrelapi/v1/file/upload HTTP/1.1\r\nHost: x\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {total}\r\n\r\n").encode()
    send_and_go(w, head + body)


# ---- Kinds: each makes one request (or one small exchange) of its kind; i counts ----

def k_list_ok(w, fx, i):
    assert call(w, "list", {"path": fx.vdir}).json()["result"] is True


def k_list_missing(w, fx, i):
    assert call(w, "list", {"path": fx.vdir + "\\nope"}).status_code == 200


def k_list_bad(w, fx, i):
    bodies = [{"method": "list", "params": {"path": 5}}, {"method": "list", "params": []},
              {"method": "list"}, {"method": "list", "params": {"path": "C:\\x"}}]
    res = post(w, "file", bodies[i % len(bodies)])
    assert res.status_code in (200, 400), res.text


def k_envelope(w, fx, i):
    cases = [("file", "{"), ("file", "[]"), ("file", ""), ("file", "null"),
             ("file", '{"method":1}'), ("file", '{"method":"nope"}'), ("user", "{"),
             ("sys", '{"method":"nope"}'), ("backup", "{"), ("safebox", '{"method":[]}'),
             ("file/task", '{"method":"x"}'), ("nope", "{}")]
    route, body = cases[i % len(cases)]
    http(w).post(f"{w.base_url}/quorrelapi/v1/{route}", data=body,
                 headers={"Content-Type": "application/json"}, timeout=60)
    if i % 7 == 0:
        http(w).request("PUT", f"{w.base_url}/quorrelapi/v1/file", data=b"{}", timeout=60)
    if i % 11 == 0:
        raw(w, b"GARBAGE\r\n\r\n")


def assert_stored(res):
    """A whole upload's answer. Two starts of one name by one session within a second share a
    pid, and the later is refused by design ("Open tmp file error"): that counts as held."""
    answer = res.json()
    if answer.get("error", {}).get("msg") == "Open tmp file error":
        return
    assert answer.get("data", {}).get("end_at", 0) > 0, res.text


def k_upload_whole(w, fx, i):
    data = os.urandom(4000 + i % 1000)
    res = upload(w, {"session": w.users["F"].token, "name": f"w{i % 5}.bin",
                     "size": str(len(data)), "todir": fx.vdir + "\\up", "overwrite": "1"}, data)
    assert_stored(res)


def k_upload_refused(w, fx, i):
    t = w.users["F"].token
    cases = [{"session": "nope", "name": "a", "size": "5", "todir": fx.vdir},
             {"session": t, "name": "a/b", "size": "5", "todir": fx.vdir},
             {"session": t, "name": "a", "size": "-1", "todir": fx.vdir},
             {"session": t, "name": "a", "size": "5", "todir": "safebox\\u2"},
             {"pid": "nope", "offset": "0"}]
    res = upload(w, cases[i % len(cases)], b"12345")
    assert res.json()["result"] is False, res.text


def k_upload_abandoned(w, fx, i):
    """A first part of two, and no second."""
    data = os.urandom(4096)
    res = upload(w, {"session": w.users["F"].token, "name": f"ab{i}.bin", "size": "8192",
                     "todir": fx.vdir + "\\up"}, data)
    assert res.json()["data"]["end_at"] == 0, res.text


def k_upload_cut(w, fx, i):
    """The client goes away in the middle of a first part's body."""
    upload_cut(w, {"session": w.users["F"].token, "name": f"cut{i}.bin", "size": str(MiB),
                   "todir": fx.vdir + "\\up"}, MiB, 5000)


def k_upload_cut_early(w, fx, i):
    """The client goes away in the middle of a file part that came before its fields."""
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode() + os.urandom(300000)
    head = (f"POST /quorrelapi/v1/file/upload HTTP/1.1\r\nHost: x\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {len(body) + MiB}\r\n\r\n").encode()
    send_and_go(w, head + body)


def k_download_full(w, fx, i):
    res = download(w, fx.vdir + "\\small.txt")
    assert res.content == b"still here\n"


def k_download_range(w, fx, i):
    res = download(w, fx.vdir + "\\big.bin", headers={"Range": f"bytes={i}-{i + 999}"})
    assert res.status_code == 206 and len(res.content) == 1000


def k_download_cut(w, fx, i):
    download_cut(w, fx.vdir + "\\large.bin", rst=i % 2 == 0)


def k_download_missing(w, fx, i):
    res = download(w, fx.vdir + f"\\missing{i % 3}.bin")
    assert res.status_code != 200


def k_safebox_upload(w, fx, i):
    data = os.urandom(5000)
    res = upload(w, {"session": w.users["F"].token, "name": f"s{i % 5}.bin",
                     "size": str(len(data)), "todir": fx.vbox, "overwrite": "1"}, data)
    assert_stored(res)


def k_safebox_download(w, fx, i):
    if i % 3 == 2:
        return download_cut(w, fx.vbox + "\\sb.bin", rst=True)
    headers = {"Range": "bytes=1000-70000"} if i % 3 == 1 else None
    res = download(w, fx.vbox + "\\sb.bin", headers=headers)
    want = fx.sb_plain[1000:70001] if headers else fx.sb_plain
    assert res.content == want


def k_safebox_stalled(w, fx, i):
    """A safebox download whose reader takes the head, then reads nothing for 3 s and goes.
    With --workers as large as the batch (a twentieth of --per-batch) all are held at once."""
    query = urllib.parse.urlencode({"session": w.users["F"].token,
                                    "path": fx.vbox + "\\big.bin"})
    s = socket.create_connection(("127.0.0.1", w.root.port), timeout=10)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    try:
        s.sendall(f"GET /quorrelapi/v1/file/download?{query} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        assert s.recv(100).startswith(b"HTTP/1.1 200")
        time.sleep(3)
    finally:
        s.close()


def k_decrypt(w, fx, i):
    res = call(w, "decrypt", {"path": fx.vbox + "\\sb.bin", "to_dir": w.wire(fx.dec)})
    assert res.json()["result"] is True, res.text


def task_state(w, pid):
    res = post(w, "file/task", {"method": "list", "params": {"types": ["cp", "mv"]}})
    for t in res.json()["data"]:
        if t["pid"] == pid:
            return t["state"]
    return None


def k_copy_done(w, fx, i):
    res = call(w, "manage", {"cmd": "copy", "path": [fx.vdir + "\\src.bin"],
                             "todir": fx.vdir + "\\cp", "overwrite": 1})
    assert res.json()["result"] is True, res.text


def k_copy_cancelled(w, fx, i):
    res = call(w, "manage", {"cmd": "copy", "path": [fx.vdir + "\\large.bin"],
                             "todir": fx.vdir + "\\cp", "overwrite": 1})
    pid = res.json()["data"]["id"]
    post(w, "file/task", {"method": "manage", "params": {"cmd": "cancel", "pid": [pid]}})


def k_copy_failed(w, fx, i):
    res = call(w, "manage", {"cmd": "copy", "path": [fx.vdir + "\\gone.bin"],
                             "todir": fx.vdir + "\\cp"})
    assert res.json()["result"] is True, res.text


def k_move(w, fx, i):
    src = fx.dir / "mv" / f"m{i}.bin"
    w.make_file(src, b"m" * 100)
    res = call(w, "manage", {"cmd": "move", "path": [fx.vdir + f"\\mv\\m{i}.bin"],
                             "todir": fx.vdir + "\\cp", "overwrite": 1})
    assert res.json()["result"] is True, res.text


def k_thumbnail(w, fx, i):
    names = ["pic.jpg", "clip.mp4", "none.jpg", "small.txt"]
    http(w).get(f"{w.base_url}/quorrelapi/v1/file/thumbnail",
                params={"session": w.users["F"].token, "path": fx.vdir + "\\" + names[i % 4]},
                timeout=60)
    if i % 4 == 0:
        res = http(w).post(f"{w.base_url}/quorrelapi/v1/file/uploadthumb",
                           data={"todir": fx.vdir + "\\", "name": ".tb_pic.jpg.jpg",
                                 "session": w.users["F"].token},
                           files={"file": ("t.jpg", os.urandom(3000), "image/jpeg")}, timeout=60)
        assert res.status_code == 200, res.text


def k_ws(w, fx, i):
    ws = WsClient(w.root.port)
    try:
        mode = i % 4
        if mode == 3:
            answer = ws.open(f"{SUB}?client=win&session=nope")
            assert answer.status == 400
            return
        answer = ws.open(f"{SUB}?client=win&session={w.users['F'].token}")
        assert answer.status == 101, answer.body
        if mode == 0:
            ws.send_frame(CLOSE, b"\x03\xe8")
            ws.wait_closed(5)
        elif mode == 2:
            ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                               b"\x01\x00\x00\x00\x00\x00\x00\x00")
    finally:
        ws.close()


def k_pub(w, fx, i):
    res = post(w, "event/pub", {"method": "event",
                                "params": {"action": "chdevname", "devicename": f"d{i}"}})
    assert res.status_code == 200


def k_signin(w, fx, i):
    token = w.cloud.token("1002", admin=0, client="android", expires_in=2,
                          user={"uuid": "u1", "nickname": "Fay"})
    res = post(w, "user", {"method": "access", "params": {"token": token}}, user=None)
    assert res.json()["result"] is True, res.text
    if i % 2 == 0:
        post(w, "file", {"method": "list", "params": {"path": fx.vdir}, "session": token},
             user=None)


def k_expired(w, fx, i):
    res = post(w, "file", {"method": "list", "params": {"path": fx.vdir},
                           "session": f"expired-{i}"}, user=None)
    assert res.json()["result"] is False


def sys_call(w, body):
    return http(w).post(f"{w.base_url}/quorrelapi/v1/sys", data=json.dumps(body),
                        headers={"Content-Type": "application/json"}, timeout=60)


def k_systask(w, fx, i):
    """Requests to the gated routes while the backup root moves (the gate closes each
    connection). The first call starts the move; it runs 50 ms per folder of the thumb tree."""
    if not getattr(fx, "moving", False):
        with fx.lock:
            if not getattr(fx, "moving", False):
                for n in range(600):
                    w.make_file(w.store / "thumb" / "soak-move" / f"d{n}" / "f.bin", b"x")
                res = sys_call(w, {"method": "backup", "session": w.users["A"].token,
                                   "params": {"cmd": "chdir", "path": str(w.base / "store2")}})
                assert res.json()["result"] is True, res.text
                fx.moving = True
    routes = ["file", "backup", "safebox"]
    s = requests.Session()
    try:
        res = s.post(f"{w.base_url}/quorrelapi/v1/{routes[i % 3]}",
                     data=json.dumps({"method": "list", "session": w.users["F"].token,
                                      "params": {"path": fx.vdir}}),
                     headers={"Content-Type": "application/json"}, timeout=60)
        assert res.status_code == 400, res.text
    finally:
        s.close()


KINDS = collections.OrderedDict([
    ("list_ok", k_list_ok), ("list_missing", k_list_missing), ("list_bad", k_list_bad),
    ("envelope", k_envelope),
    ("upload_whole", k_upload_whole), ("upload_refused", k_upload_refused),
    ("upload_abandoned", k_upload_abandoned), ("upload_cut", k_upload_cut),
    ("upload_cut_early", k_upload_cut_early),
    ("download_full", k_download_full), ("download_range", k_download_range),
    ("download_cut", k_download_cut), ("download_missing", k_download_missing),
    ("safebox_upload", k_safebox_upload), ("safebox_download", k_safebox_download),
    ("safebox_stalled", k_safebox_stalled),
    ("decrypt", k_decrypt),
    ("copy_done", k_copy_done), ("copy_cancelled", k_copy_cancelled),
    ("copy_failed", k_copy_failed), ("move", k_move),
    ("thumbnail", k_thumbnail), ("ws", k_ws), ("pub", k_pub),
    ("signin", k_signin), ("expired", k_expired),
    ("systask", k_systask),  # last: it moves the backup root away
])

# Kinds whose requests are slower or heavier: a fraction of the batch.
SHARE = {"upload_cut": 0.3, "upload_cut_early": 0.3, "download_cut": 0.5, "decrypt": 0.3,
         "copy_done": 0.3, "copy_cancelled": 0.2, "move": 0.3, "signin": 0.5,
         "upload_abandoned": 0.3, "safebox_stalled": 0.05}


def run_batch(w, fx, kind, n, workers, start):
    fn = KINDS[kind]
    errors = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = [pool.submit(fn, w, fx, start + i) for i in range(n)]
        for f in futures:
            try:
                f.result()
            except Exception as e:  # noqa: BLE001 - a probe counts failures, it does not stop
                errors[f"{type(e).__name__}: {str(e)[:120]}"] += 1
    close_sessions()
    return errors


def diff(base, now):
    keys = sorted(set(base) | set(now))
    return {k: (base.get(k), now.get(k)) for k in keys if base.get(k) != now.get(k)}


def main():
    if ARGS.list:
        print("\n".join(KINDS))
        return 0
    kinds = [k for k in ARGS.kinds.split(",") if k] or list(KINDS)
    w = build_world()
    fx = Fixture(w)
    try:
        # A warm-up of every kind, so that first-use allocations are in the baseline.
        for kind in kinds:
            if kind != "systask":
                run_batch(w, fx, kind, 8, 2, 0)
        settle(w, ARGS.settle)
        for kind in kinds:
            n = max(1, int(ARGS.per_batch * SHARE.get(kind, 1.0)))
            settle(w, ARGS.settle)
            base = snapshot(w)
            print(f"== {kind}: baseline fd={base['fd']} threads={base['threads']} "
                  f"rss={base['rss_kib']} KiB subs={base['subs']}", flush=True)
            for b in range(ARGS.batches):
                began = time.monotonic()
                errors = run_batch(w, fx, kind, n, ARGS.workers, (b + 1) * 100000)
                took = time.monotonic() - began
                settle(w, ARGS.settle)
                now = snapshot(w)
                print(f"   batch {b + 1}: {n} in {took:.1f}s; changed: {diff(base, now)}",
                      flush=True)
                for e, c in errors.most_common(3):
                    print(f"     {c} x {e}", flush=True)
            if w.server.proc.poll() is not None:
                print("brevane ended", w.server.proc.returncode)
                return 1
        if ARGS.trickle > 0:
            base = snapshot(w)
            until = time.monotonic() + ARGS.trickle
            while time.monotonic() < until:
                call(w, "list", {"path": fx.vdir})  # refused once the root has moved: still served
                time.sleep(0.05)
            close_sessions()
            settle(w, ARGS.settle)
            print(f"== after {ARGS.trickle:.0f}s of a trickle: {diff(base, snapshot(w))}", flush=True)
    finally:
        try:
            w.close()
        except BaseException as e:  # noqa: BLE001 - pytest.fail on a sanitizer report
            print("close:", str(e)[:2000])
        err = w.brevane.servers[-1].stderr() if w.brevane.servers else ""
        marks = [m for m in SANITIZER_MARKS if m in err]
        print("sanitizer reports:", marks or "none")
        if marks:
            print(err[:20000])
    return 0


if __name__ == "__main__":
    sys.exit(main())
