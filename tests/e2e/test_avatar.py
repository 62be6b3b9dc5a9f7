"""User pictures against the real brevane: upload, replacement, listing by "info", ranged
download, the avatar event, and an upload cut off mid-file."""

import json
import os
import re
import socket
import subprocess
import time
from pathlib import Path

import pytest
import requests

from conftest import wait_until
from form_stream import MiB, PeakWatch, field, file_part, post_form
from test_user_access import serve
from ws_client import WsClient

AVATAR = "/quorrelapi/v1/user/avatar"
SUB = "/quorrelapi/v1/event/ws/sub"
OK = '{"result":true,"data":{}}'
NOT_SET = '{"result":false,"error":{"code":-41005,"msg":"avatar not set"}}'
PARSE_FORM = '{"result":false,"error":{"code":-40000,"msg":"Parse form file error"}}'
BAD_NAME = '{"result":false,"error":{"code":-40002,"msg":"Invalid param \'name\'"}}'

PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4
JPEG = b"\xff\xd8\xff\xe0" + b"jpeg-of-123" * 50

def wire(path):
    return str(path).replace("/", "\\")


class Avatars:
    """One running brevane with users 12 and 123 signed in."""

    def __init__(self, server, api, root, cloud):
        self.server, self.api, self.root, self.cloud = server, api, root, cloud
        self.base = api.base
        self.folder = root.workdir / "avatar"
        self.tokens = {uid: self.sign_in(uid) for uid in ("12", "123")}

    def sign_in(self, uid):
        token = self.cloud.token(uid, client="android")
        assert self.api.access(token)["result"] is True
        return token

    def upload(self, uid, data, name, session=None, cookies=None, fields=None):
        form = {"session": self.tokens[uid] if session is None else session, "name": name}
        if fields is not None:
            form = fields
        files = None if data is None else {"file": ("blob", data)}
        return requests.post(self.base + AVATAR, data=form, files=files, cookies=cookies,
                             timeout=60)

    def download(self, query="", headers=None, cookies=None):
        return requests.get(self.base + AVATAR + query, headers=headers, cookies=cookies,
                            timeout=60)

    def files_of(self, uid):
        return sorted(p.name for p in self.folder.iterdir()
                      if p.name.startswith(uid + "_") and p.is_file() and not p.is_symlink())

    def info(self, uid, params):
        body = {"method": "info", "session": self.tokens[uid], "params": params}
        return self.api.user(body).json()


def running(brevane, brevane_root, cloud):
    server, api = serve(brevane, brevane_root)
    a = Avatars(server, api, brevane_root, cloud)
    yield a
    log = server.log()
    for token in a.tokens.values():
        assert log.count(token) == 0, "a token reached the log"
    assert server.stop() == 0


@pytest.fixture
def avatars(brevane, brevane_root, cloud):
    yield from running(brevane, brevane_root, cloud)


@pytest.fixture
def small_workdir(brevane_root):
    """The work folder on a 64 MiB tmpfs of its own (needs root)."""
    work = brevane_root.workdir
    work.mkdir(parents=True, exist_ok=True)
    if os.geteuid() != 0 or subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64m,mode=0750", "tmpfs", str(work)],
            capture_output=True).returncode != 0:
        pytest.skip("mounting a small tmpfs needs root")
    yield work
    subprocess.run(["umount", "-l", str(work)], check=False)


def test_upload_replace_list_and_download(avatars, tmp_path):
    a = avatars
    assert a.info("12", {"user": "mine"}) == {"result": True, "data": []}

    res = a.upload("12", PNG, "../../x.png")
    assert (res.status_code, res.text) == (200, OK)
    [first] = a.files_of("12")
    assert re.fullmatch(r"12_[0-9A-Za-z]{8}_x\.png", first)
    assert (a.folder / first).read_bytes() == PNG

    assert a.upload("12", PNG + b"2", "a\\b\\y.png").text == OK
    [second] = a.files_of("12")
    assert second.endswith("_y.png") and second[3:11] != first[3:11]
    assert a.upload("123", JPEG, "b.jpg").text == OK
    [of_123] = a.files_of("123")
    assert a.upload("12", PNG, "x.png").text == OK
    [mine] = a.files_of("12")
    assert (a.folder / of_123).read_bytes() == JPEG

    listed = a.info("12", {"user": "all"})["data"]
    assert [(r["uid"], r["avatar"]) for r in listed] == [
        ("123", wire(a.folder / of_123)), ("12", wire(a.folder / mine))]
    for params in ({"user": "mine"}, {"user": "ALL"}, {"user": 5}, {}):
        assert [r["uid"] for r in a.info("12", params)["data"]] == ["12"], params

    got = a.download(f"?session={a.tokens['12']}&uid=123")
    assert got.status_code == 200 and got.content == JPEG
    assert got.headers["Content-Disposition"] == f'attachment; filename="{of_123}"'
    assert got.headers["Content-Type"] == "image/jpeg"
    ranged = a.download("?uid=123", headers={"Range": "bytes=0-9"},
                        cookies={"session": a.tokens["12"]})
    assert ranged.status_code == 206
    assert ranged.headers["Content-Range"] == f"bytes 0-9/{len(JPEG)}"
    assert ranged.content == JPEG[:10]
    assert a.download(f"?session={a.tokens['12']}").content == PNG

    nobody = a.tokens["77"] = a.sign_in("77")
    for query in (f"?session={nobody}", f"?session={nobody}&uid=../../etc/passwd",
                  f"?session={nobody}&uid=1"):
        res = a.download(query)
        assert (res.status_code, res.text) == (400, NOT_SET), query
    res = a.download("?session=zzz")
    assert res.status_code == 200
    assert res.json()["error"] == {"code": -40001, "msg": "Invalid session 'zzz'"}

    big = os.urandom(3 << 20)
    assert a.upload("12", big, "big.png").text == OK
    assert a.download(f"?session={a.tokens['12']}").content == big


def test_every_subscriber_hears_of_a_new_picture(avatars):
    a = avatars
    ws = WsClient(a.root.port)
    answer = ws.open(f"{SUB}?client=win&session={a.tokens['123']}")
    assert answer.status == 101
    try:
        assert a.upload("12", PNG, "x.png").text == OK
        [name] = a.files_of("12")
        event = json.loads(ws.recv_text(timeout=15))
        assert event == {"channel": "user", "uid": "ALL", "action": "avatar",
                         "content": {"uid": "12", "path": wire(a.folder / name)}}
    finally:
        ws.close()


def test_refused_uploads_change_nothing(avatars):
    a = avatars
    assert a.upload("12", PNG, "old.png").text == OK
    [old] = a.files_of("12")
    link = a.folder / "12_00000000_a.png"  # sorts before any random part but "00000000"
    link.symlink_to("/etc/hostname")

    cookie_only = a.upload("12", PNG, "n.png", fields={"name": "n.png"},
                           cookies={"session": a.tokens["12"]})
    assert cookie_only.status_code == 200
    assert cookie_only.json()["error"]["code"] == -40001
    no_file = a.upload("12", None, "n.png")
    assert (no_file.status_code, no_file.text) == (400, PARSE_FORM)
    for name in ("a\x01b.png", "a\x7f.png"):
        res = a.upload("12", PNG, name)
        assert (res.status_code, res.text) == (400, BAD_NAME), name
    raw = requests.post(a.base + AVATAR, timeout=30, data=b"--zz\r\nbroken",
                        headers={"Content-Type": "multipart/form-data; boundary=zz"})
    assert (raw.status_code, raw.text) == (400, PARSE_FORM)

    assert a.files_of("12") == [old]
    assert (a.folder / old).read_bytes() == PNG
    assert a.download(f"?session={a.tokens['12']}").content == PNG, "the link is never served"
    assert [r["avatar"] for r in a.info("12", {"user": "all"})["data"]] == [wire(a.folder / old)]
    assert a.upload("12", PNG, "new.png").text == OK
    assert link.is_symlink(), "an upload never removes a link"


def test_upload_cut_mid_file_keeps_the_old_picture(avatars):
    a = avatars
    assert a.upload("12", PNG, "old.png").text == OK
    [old] = a.files_of("12")

    boundary = "cutcutcut"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"session\"\r\n\r\n"
            f"{a.tokens['12']}\r\n--{boundary}\r\nContent-Disposition: form-data; "
            f"name=\"file\"; filename=\"c.png\"\r\n\r\n").encode()
    declared = len(head) + (4 << 20)
    with socket.create_connection(("127.0.0.1", a.root.port), timeout=30) as s:
        s.sendall((f"POST {AVATAR} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                   f"Content-Length: {declared}\r\n\r\n").encode() + head + b"p" * (1 << 20))
    wait_until(lambda: "Parse form file error:" in a.server.log(), 15, "the cut upload's end")

    assert a.files_of("12") == [old]
    assert (a.folder / old).read_bytes() == PNG

    def leftovers():
        spill = a.root.workdir / "tmp"
        found = list(a.root.workdir.rglob(".avatar*"))
        return found + ([p for p in spill.rglob("*") if p.is_file()] if spill.exists() else [])
    wait_until(lambda: not leftovers(), 10, "no partial file of the cut upload")


# ---- Bounds ----

LIMIT = 20 * MiB
TOO_LARGE = {"result": False, "error": {"code": -40000,
                                        "msg": "Avatar file too large: more than 20971520 bytes"}}
DISK_FULL = {"result": False, "error": {"code": -42025, "msg": "Disk available space not enough"}}


def rss_kib(server):
    text = Path(f"/proc/{server.proc.pid}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+) kB", text).group(1))


BOUNDARY = "bnd0123456789"


def fields(token, name):
    return [field(BOUNDARY, "session", token), field(BOUNDARY, "name", name)]


def post_raw(port, token, size, chunked, name="p.png"):
    """POSTs a picture of `size` bytes of "p" as a multipart body, with a Content-Length or
    chunked. (status, parsed JSON body or None)."""
    parts = fields(token, name) + file_part(BOUNDARY, size)
    return post_form(port, AVATAR, BOUNDARY, parts, chunked)


def leftovers(a):
    """Files of an upload that stay in the work folder: temporary avatars and form spills."""
    found = list(a.root.workdir.glob(".avatar*"))
    spill = a.root.workdir / "tmp"
    return found + ([p for p in spill.rglob("*")] if spill.exists() else [])


def test_a_picture_past_the_limit_is_refused_and_leaves_nothing(avatars):
    a = avatars
    assert a.upload("12", PNG, "old.png").text == OK
    [old] = a.files_of("12")
    token = a.tokens["12"]
    for size, chunked in [(LIMIT + 1, False), (LIMIT + 1, True), (300 * MiB, True)]:
        status, answer = post_raw(a.root.port, token, size, chunked)
        assert (status, answer) == (400, TOO_LARGE), (size, chunked)
        wait_until(lambda: not leftovers(a), 10, "no partial file of the refused picture")
        assert a.files_of("12") == [old], (size, chunked)
    # Up to the limit a picture is taken, whichever way it comes.
    for chunked in (False, True):
        assert post_raw(a.root.port, token, LIMIT, chunked) == (200, {"result": True, "data": {}})
        [new] = a.files_of("12")
        assert (a.folder / new).stat().st_size == LIMIT
    assert not leftovers(a)


def test_the_limit_holds_for_the_whole_body_whatever_its_parts(avatars):
    """15 file parts of 19 MiB, chunked: each part under the limit, the body far past it.
    Before: every part was spilled into the work folder (270 MiB held there before the answer)
    and the picture taken; now the body is refused at the limit, only its first file part kept
    on the way."""
    a = avatars
    assert a.upload("12", PNG, "old.png").text == OK
    [old] = a.files_of("12")
    parts = fields(a.tokens["12"], "p.png")
    for _ in range(15):
        parts += file_part(BOUNDARY, 19 * MiB)
    with PeakWatch(a.root.workdir / "tmp") as spill:
        answer = post_form(a.root.port, AVATAR, BOUNDARY, parts, chunked=True)
    assert answer == (400, TOO_LARGE)
    assert spill.peak <= 19 * MiB, f"{spill.peak >> 20} MiB spilled"
    wait_until(lambda: not leftovers(a), 10, "no part of the refused body")
    assert a.files_of("12") == [old]


def test_large_refused_pictures_leave_the_memory_as_it_was(avatars):
    """Four 256 MiB bodies, with a length and without: each was taken whole, up to 8 MiB of it
    held in memory on the way (RSS +83 MiB after the four, sanitizer build); a refused one now
    costs little more than its first reads."""
    a = avatars
    token = a.tokens["12"]
    assert post_raw(a.root.port, token, 4 * MiB, False)[0] == 200  # the usual buffers are warm
    time.sleep(2)
    before = rss_kib(a.server)
    answers = [post_raw(a.root.port, token, 256 * MiB, chunked)
               for chunked in (False, True, False, True)]
    time.sleep(3)  # the server's trimmer gives back freed memory once it is quiet
    grown = rss_kib(a.server) - before
    assert grown < 16 * 1024, f"RSS grew by {grown >> 10} MiB"
    assert answers == [(400, TOO_LARGE)] * 4


def test_a_picture_the_work_folder_has_no_room_for_is_refused(small_workdir, brevane,
                                                                 brevane_root, cloud):
    """The work folder lies on a 64 MiB disk with 12 MiB free. A picture comes into it twice
    (the form's spill file, then the new picture): 8 MiB has no room, 1 MiB has."""
    for a in running(brevane, brevane_root, cloud):
        assert a.upload("12", PNG, "old.png").text == OK
        [old] = a.files_of("12")
        filler = small_workdir / "filler"
        with open(filler, "wb") as out:
            st = os.statvfs(small_workdir)
            out.write(b"\0" * (st.f_bavail * st.f_frsize - 12 * MiB))
        token = a.tokens["12"]
        assert post_raw(a.root.port, token, 8 * MiB, False) == (400, DISK_FULL)
        assert not leftovers(a)
        assert a.files_of("12") == [old]
        assert post_raw(a.root.port, token, MiB, False) == (200, {"result": True, "data": {}})
        [new] = a.files_of("12")
        assert (a.folder / new).stat().st_size == MiB
        assert not leftovers(a)
