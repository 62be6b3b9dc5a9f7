"""GET file/download against the real brevane: safebox files made by openssl and decrypted on
the way out, byte ranges, plain files compared with a private nginx serving the same bytes,
the answer's headers, the download history and the reader's life."""

import concurrent.futures
import os
import random
import shutil
import signal
import socket
import subprocess
import time
import uuid as uuidlib
from pathlib import Path

import pytest
import requests

from conftest import free_port, wait_until
from file_fixture import file_world  # noqa: F401  (the module's world)
from safebox_oracle import openssl_enc, pattern

MiB = 1 << 20
INVALID_RANGE = {"result": False, "error": {"code": -40000, "msg": "Invalid header 'Range'"}}


def get(w, vpath, user="F", headers=None, session=None, **query):
    params = dict(query)
    if vpath is not None:
        params["path"] = vpath
    if session is None:
        params["session"] = w.users[user].token
    elif session is not False:
        params["session"] = session
    return w.http.get(f"{w.base_url}/quorrelapi/v1/file/download", params=params,
                      headers=headers or {}, timeout=120)


def put_safebox(w, name, plain, uuid="u1"):
    """A stored safebox file of device uuid made by openssl; its virtual path."""
    w.make_file(w.safebox(uuid) / name, openssl_enc(w.safebox_passwords[uuid], plain))
    return f"safebox\\{uuid}\\{name}"


@pytest.fixture
def names(file_world):
    """Fresh names for files; every file made under them is removed afterwards."""
    tag = "d-" + uuidlib.uuid4().hex[:8]
    made = []

    def name(suffix=".bin"):
        n = f"{tag}-{len(made)}{suffix}"
        made.append(n)
        return n
    yield name
    w = file_world
    for n in made:
        for folder in (w.safebox("u1"), w.safebox("u2"), w.backup("u1"), w.share):
            p = folder / n
            if p.is_dir():
                shutil.rmtree(p)
            elif p.exists() or p.is_symlink():
                p.unlink()


# ---- Safebox files ----

SIZES = [0, 1, 16, 1048575, 1048576, 1048577, 2097152, 4194320]
STARTS = [None, 0, 4095, 4096, 5000, 1048576, "last"]


def test_safebox_ranges_match_the_plain_bytes(file_world, names):
    w = file_world
    for size in SIZES:
        plain = pattern(size, size)
        v = put_safebox(w, names(), plain)
        for start in STARTS:
            if start == "last":
                if size == 0:
                    continue
                start = size - 1
            headers = {} if start is None else {"Range": f"bytes={start}-"}
            res = get(w, v, headers=headers)
            case = (size, start)
            if start is None:
                assert res.status_code == 200, case
                assert "Content-Range" not in res.headers, case
                assert res.headers["Content-Length"] == str(size), case
                assert res.content == plain, case
            elif start >= size:
                assert res.status_code == 400, case
                assert res.headers["Content-Range"] == f"bytes */{size}", case
                assert res.json() == INVALID_RANGE, case
            else:
                assert res.status_code == 206, case
                assert res.headers["Content-Range"] == f"bytes {start}-{size - 1}/{size}", case
                assert res.headers["Content-Length"] == str(size - start), case
                assert res.content == plain[start:], case


RANGE_CASES = [
    # Range header, status, Content-Range, (first, last) of the body or None for the error
    ("bytes=100-199", 206, "bytes 100-199/1000", (100, 199)),
    ("bytes=-100", 206, "bytes 900-999/1000", (900, 999)),
    ("bytes=900-", 206, "bytes 900-999/1000", (900, 999)),
    ("bytes=0-5000", 206, "bytes 0-999/1000", (0, 999)),
    ("bytes=0-99, 200-299", 206, "bytes 0-99/1000", (0, 99)),
    ("bytes=1000-", 400, "bytes */1000", None),
    ("items=0-1", 400, None, None),
    ("bytes=--5", 400, None, None),
    ("Bytes=0-1", 400, None, None),
    ("bytes=99999999999999999999-", 400, None, None),
    ("bytes=0-99999999999999999999", 400, None, None),
    ("bytes=-99999999999999999999", 400, None, None),
]


def test_safebox_range_table(file_world, names):
    w = file_world
    plain = pattern(1000, 7)
    v = put_safebox(w, names(), plain)
    for header, status, content_range, span in RANGE_CASES:
        res = get(w, v, headers={"Range": header})
        assert res.status_code == status, header
        assert res.headers.get("Content-Range") == content_range, header
        if span is None:
            assert res.json() == INVALID_RANGE, header
        else:
            first, last = span
            assert res.headers["Accept-Ranges"] == "bytes", header
            assert res.headers["Content-Length"] == str(last - first + 1), header
            assert res.content == plain[first:last + 1], header
    # 5008 stored bytes announce their 5000 plain ones.
    v = put_safebox(w, names(), pattern(5000, 8))
    assert (w.safebox("u1") / v.rsplit("\\", 1)[1]).stat().st_size == 5008
    res = get(w, v)
    assert res.status_code == 200 and res.headers["Content-Length"] == "5000"


def test_safebox_failures(file_world, names):
    w = file_world
    detect_failed = {"result": False,
                     "error": {"code": -40000, "msg": "Detect decrypted file size failed"}}
    flipped = put_safebox(w, names(), pattern(3000, 9))
    p = w.safebox("u1") / flipped.rsplit("\\", 1)[1]
    data = bytearray(p.read_bytes())
    data[-1] ^= 0xFF
    p.write_bytes(bytes(data))
    res = get(w, flipped)
    assert (res.status_code, res.json()) == (400, detect_failed)

    odd = names()
    w.make_file(w.safebox("u1") / odd, openssl_enc(w.safebox_passwords["u1"], b"x" * 40)[:-1])
    res = get(w, f"safebox\\u1\\{odd}")
    assert (res.status_code, res.json()) == (400, detect_failed)

    # A safebox of F's whose key the server never loaded.
    keyless = "nokey-" + uuidlib.uuid4().hex[:6]
    w.sql(w.backup_db, "INSERT INTO tb_safebox_clients (uid, uuid, meyue, dir, name, create_at) "
          "VALUES (?, ?, 'not-a-key', ?, ?, 0)",
          (w.users["F"].uid, keyless, w.wire(w.store / "safebox"), keyless))
    try:
        w.make_file(w.safebox(keyless) / "k.bin", openssl_enc(w.safebox_passwords["u1"], b"k" * 99))
        res = get(w, f"safebox\\{keyless}\\k.bin")
        assert (res.status_code, res.json()) == (400, detect_failed)
    finally:
        w.sql(w.backup_db, "DELETE FROM tb_safebox_clients WHERE uuid = ?", (keyless,))
        shutil.rmtree(w.safebox(keyless), ignore_errors=True)

    g_file = put_safebox(w, names(), b"g" * 100, uuid="u2")
    res = get(w, g_file)
    assert res.status_code == 400 and res.json()["error"]["code"] == -40003
    assert get(w, g_file, user="G").content == b"g" * 100


def test_mid_body_close_releases_the_reader(file_world, names):
    w = file_world
    v = put_safebox(w, names(), pattern(8 * MiB, 11))
    stored = str(w.safebox("u1") / v.rsplit("\\", 1)[1])
    fd_dir = Path(f"/proc/{w.server.proc.pid}/fd")

    def links():
        """Files and sockets the server holds; the I/O threads' own event descriptors, which
        the server makes as its threads first serve, are left out."""
        out = []
        for n in os.listdir(fd_dir):
            try:
                target = os.readlink(fd_dir / n)
            except OSError:
                continue
            if not target.startswith("anon_inode:"):
                out.append(target)
        return out

    def abort_mid_body():
        s = socket.create_connection(("127.0.0.1", w.root.port), timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        query = requests.models.RequestEncodingMixin._encode_params(
            {"session": w.users["F"].token, "path": v})
        s.sendall(f"GET /quorrelapi/v1/file/download?{query} HTTP/1.1\r\n"
                  f"Host: 127.0.0.1\r\n\r\n".encode())
        assert s.recv(4096).startswith(b"HTTP/1.1 200")
        s.close()

    time.sleep(0.5)
    base = len(links())
    for _ in range(3):
        abort_mid_body()
    wait_until(lambda: stored not in links() and len(links()) <= base, 20,
               f"the server's descriptors back at {base}")


def test_concurrent_ranged_gets_are_exact(file_world, names):
    w = file_world
    size = 4 * MiB + 123
    plain = pattern(size, 12)
    v = put_safebox(w, names(), plain)
    rng = random.Random(13)
    ranges = []
    for _ in range(50):
        a = rng.randrange(size)
        ranges.append((a, min(size - 1, a + rng.randrange(1, 3 * MiB))))

    def fetch(r):
        first, last = r
        with requests.Session() as s:
            res = s.get(f"{w.base_url}/quorrelapi/v1/file/download",
                        params={"session": w.users["F"].token, "path": v},
                        headers={"Range": f"bytes={first}-{last}"}, timeout=300)
        return res.status_code, res.content

    with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
        answers = list(pool.map(fetch, ranges))
    for (first, last), (status, body) in zip(ranges, answers):
        assert status == 206, (first, last)
        assert body == plain[first:last + 1], (first, last)


# ---- Plain files against nginx ----

class Nginx:
    """A private nginx serving one folder on a free loopback port."""

    def __init__(self, base, root):
        self.dir = Path(base)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        user = "user root;\n" if os.geteuid() == 0 else ""
        temp = "\n".join(f"  {k}_temp_path {self.dir / k};" for k in
                         ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        conf = self.dir / "nginx.conf"
        conf.write_text(f"""{user}daemon off;
worker_processes 1;
pid {self.dir / 'nginx.pid'};
error_log {self.dir / 'error.log'};
events {{ worker_connections 256; }}
http {{
  access_log off;
{temp}
  sendfile on;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-p", str(self.dir), "-c", str(conf),
                                      "-e", str(self.dir / "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def up():
            if self.proc.poll() is not None:
                pytest.fail("nginx did not start: " + self.proc.stderr.read().decode(),
                            pytrace=False)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(up, 10, "nginx to listen")

    def get(self, name, headers=None):
        return requests.get(f"http://127.0.0.1:{self.port}/{name}", headers=headers or {},
                            timeout=60)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()


@pytest.fixture
def nginx(file_world, tmp_path):
    if shutil.which("nginx") is None:
        pytest.skip("nginx is not installed")
    n = Nginx(tmp_path / "nginx", file_world.backup("u1"))
    yield n
    n.close()


def test_plain_ranges_match_nginx(file_world, names, nginx):
    w = file_world
    name = names()
    data = pattern(10000, 21)
    w.make_file(w.backup("u1") / name, data)
    v = f"backup\\u1\\{name}"
    for header in [None, "bytes=0-99", "bytes=-100", "bytes=900-", "bytes=0-5000",
                   "bytes=9999-", "bytes=10000-", "bytes=20000-"]:
        h = {} if header is None else {"Range": header}
        ours, theirs = get(w, v, headers=h), nginx.get(name, h)
        assert ours.status_code == theirs.status_code, header
        assert ours.headers.get("Content-Range") == theirs.headers.get("Content-Range"), header
        if ours.status_code in (200, 206):
            assert ours.headers["Content-Length"] == theirs.headers["Content-Length"], header
            assert ours.content == theirs.content, header
    assert get(w, v).content == data
    last_modified = get(w, v).headers["Last-Modified"]
    assert last_modified == nginx.get(name).headers["Last-Modified"]
    h = {"If-Modified-Since": last_modified}
    assert get(w, v, headers=h).status_code == nginx.get(name, h).status_code == 304


# ---- Headers ----

def test_content_disposition_and_type(file_world, names):
    w = file_world
    plain = names(".bin")
    w.make_file(w.backup("u1") / plain, b"p")
    res = get(w, f"backup\\u1\\{plain}")
    assert res.headers["Content-Disposition"] == f'attachment; filename="{plain}"'
    video = names(".mp4")
    w.make_file(w.backup("u1") / video, b"v" * 10)
    res = get(w, f"backup\\u1\\{video}", action="open")
    assert res.headers["Content-Disposition"] == f'inline; filename="{video}"'
    assert res.headers["Content-Type"] == "video/mp4"
    sb = put_safebox(w, names(".bin"), b"s" * 10)
    sb_name = sb.rsplit("\\", 1)[1]
    assert get(w, sb).headers["Content-Disposition"] == f'attachment;filename="{sb_name}"'
    assert get(w, sb, action="open").headers["Content-Disposition"] == \
        f'inline;filename="{sb_name}"'

    quoted = names('q"x.txt')
    w.make_file(w.share / quoted, b"q")
    res = get(w, w.wire(w.share / quoted))
    assert res.status_code == 200 and res.content == b"q"
    want = 'attachment; filename="%s"' % quoted.replace('"', '\\"')
    assert res.headers["Content-Disposition"] == want
    # The raw head: the name ends inside its own quotes and adds no header.
    s = socket.create_connection(("127.0.0.1", w.root.port), timeout=10)
    query = requests.models.RequestEncodingMixin._encode_params(
        {"session": w.users["F"].token, "path": w.wire(w.share / quoted)})
    s.sendall(f"GET /quorrelapi/v1/file/download?{query} HTTP/1.1\r\nHost: x\r\n"
              f"Connection: close\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    s.close()
    line = [h for h in head.split(b"\r\n") if h.lower().startswith(b"content-disposition")]
    assert line == [b"Content-Disposition: " + want.encode()]


def test_open_with_block_size(file_world, names):
    w = file_world
    name = names(".mp4")
    data = pattern(5 * MiB, 31)
    w.make_file(w.backup("u1") / name, data)
    v = f"backup\\u1\\{name}"
    res = get(w, v, action="open", block_size="1048576", headers={"Range": "bytes=0-"})
    assert res.status_code == 206
    assert res.headers["Content-Range"] == "bytes 0-1048575/5242880"
    assert res.content == data[:MiB]
    res = get(w, v, action="open", block_size="1048576")
    assert res.status_code == 200 and res.content == data
    res = get(w, v, action="open", block_size="1048576", headers={"Range": "bytes=6000000-"})
    assert res.status_code == 400 and res.json() == INVALID_RANGE
    assert res.headers["Content-Range"] == "bytes */5242880"


# ---- History ----

def add_index_row(w, vpath, ftype):
    d, _, name = vpath.rpartition("\\")
    w.sql(w.backup_db, "INSERT INTO tb_backup_files (uid, uuid, path, dir, name, type) "
          "VALUES (?, ?, ?, ?, ?, ?)", (w.users["F"].uid, "u1", vpath, d + "\\", name, ftype))
    return w.sql(w.backup_db, "SELECT id FROM tb_backup_files WHERE path = ?", (vpath,))[0][0]


def operations(w, fid):
    return w.sql(w.backup_db, "SELECT action, client, update_at FROM tb_file_operations "
                 "WHERE fid = ? ORDER BY id", (fid,))


def test_backup_downloads_are_recorded_only_with_an_action(file_world, names):
    w = file_world
    name = names(".jpg")
    w.make_file(w.backup("u1") / name, b"j" * 10)
    v = f"backup\\u1\\{name}"
    fid = add_index_row(w, v, "pic")
    try:
        assert get(w, v).status_code == 200
        assert operations(w, fid) == []
        assert get(w, v, action="download", client="android").status_code == 200
        got = operations(w, fid)
        assert [(a, c) for a, c, _ in got] == [("download", "android")]

        video = names(".mp4")
        w.make_file(w.backup("u1") / video, b"v" * 10)
        vid = add_index_row(w, f"backup\\u1\\{video}", "video")
        assert get(w, f"backup\\u1\\{video}", action="open", client="android").status_code == 200
        first = operations(w, vid)
        assert len(first) == 1
        time.sleep(1.1)  # update_at counts seconds
        assert get(w, f"backup\\u1\\{video}", action="open", client="android").status_code == 200
        second = operations(w, vid)
        assert len(second) == 1 and second[0][2] > first[0][2]
    finally:
        w.sql(w.backup_db, "DELETE FROM tb_file_operations WHERE uid = ?", (w.users["F"].uid,))
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE name LIKE ?", (name[:10] + "%",))


# ---- Session, path and existence ----

def test_session_path_and_existence(file_world, names):
    w = file_world
    folder = names("")
    (w.backup("u1") / folder).mkdir()
    link = names(".lnk")
    target = w.make_file(w.backup("u1") / names(".txt"), b"t")
    (w.backup("u1") / link).symlink_to(target)
    for v in [f"backup\\u1\\{folder}", f"backup\\u1\\{link}", "backup\\u1\\missing.bin",
              "safebox\\u1\\missing.bin"]:
        res = get(w, v)
        assert (res.status_code, res.text) == (404, "file not found"), v
    res = get(w, None)
    assert res.status_code == 400
    assert res.json() == {"result": False,
                          "error": {"code": -40002, "msg": "Invalid param 'path'"}}
    res = get(w, "backup\\u1\\x", session="bad")
    assert res.status_code == 200
    assert res.json() == {"result": False,
                          "error": {"code": -40001, "msg": "Invalid session 'bad'"}}
    res = get(w, f"backup\\u1\\{target.name}", session=False,
              headers={"Cookie": "session=" + w.users["F"].token})
    assert (res.status_code, res.content) == (200, b"t")
    res = get(w, "\\etc\\passwd")
    assert res.status_code == 400 and res.json()["error"]["code"] == -40003
