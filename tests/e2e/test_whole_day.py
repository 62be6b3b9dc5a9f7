"""A family's whole day against the real brevane and the stand-in cloud, through the HTTP API and
the event WebSocket only: the owner sets the server up, two phones register and upload 200 files
each, the owner browses, the phones download, copy and move, the backup root moves, a phone is
removed and the device is unbound with its data wiped. Every stored and downloaded byte is
compared with its source, and every answer with the fields it must carry.

The steps share one world and run in file order; a step whose predecessor failed fails at once.
"""

import hashlib
import os
import re
import socket
import time
import uuid as uuidlib
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime

import pytest
import requests

import safebox_oracle
from conftest import wait_until
from day_fixture import LOCAL, MiB, Item, Media, day_plan, error, ok, shape, wire
from day_fixture import day  # noqa: F401  (the module's world)

# ---- Fields of the answers ----

SESSION_USER = {"session": str, "user": dict}
USER = {"id": int, "uid": str, "uuid": str, "nickname": str, "email": str, "phone": str,
        "avatar": str, "remark": str, "admin": int, "login_client": str, "login_at": int,
        "create_at": int}
FOLDER_ANSWER = {"path": str, "tmppath": str, "create_at": int, "update_at": int}
SHARE_ENTRY = {"id": int, "uid": str, "path": str, "name": str, "type": str, "create_at": int,
               "update_at": int, "fdelete": int}
CLIENT_RECORD = {"uid": str, "uuid": str, "name": str, "udelete": int, "create_at": int,
                 "update_at": int}
CLIENT_INFO = dict(CLIENT_RECORD, client=str, client_name=str, display_name=str)
UPLOAD_RECORD = {"id": int, "pid": str, "uuid": str, "uid": str, "name": str, "size": int,
                 "len": int, "dir": str, "compress": str, "tmp_name": str, "create_at": int,
                 "update_at": int, "end_at": int, "params": dict, "action": str, "client": str}
UPLOAD_PARAMS = {"thumb", "cttime", "uptime", "duration", "md5", "audioName", "artist",
                 "albumName"}
FILE = {"id": int, "uid": str, "uuid": str, "client": str, "path": str, "dir": str, "name": str,
        "type": str, "size": int, "hidden": int, "md5": str, "duration": int, "cttime": int,
        "modtime": int, "uptime": int, "sttime": int, "star": int, "srcdir": str,
        "album_name": str, "artist": str, "area": int, "udelete": int, "fdelete": int}
PAGE = {"total": int, "page": int, "pages": int, "files": list}
TIMELINE = {"time": str, "path": str, "count": int}
ALBUM = {"album_name": str, "artist": str, "count": int}
TASK = {"id": int, "uid": str, "uuid": str, "username": str, "pid": str, "client": str,
        "type": str, "paths": None, "failed": None, "checked_paths": None, "to_dir": str,
        "to_area": int, "from_area": int, "overwrite": int, "size": int, "len": int,
        "total": int, "count": int, "state": int, "err_code": int, "speed": int,
        "create_at": int, "start_at": int, "end_at": int}
CHECKED = {"path": str, "can_link": bool, "size": int, "total": int}
DECRYPT = {"errmsg": str, "length": int, "path": str, "pid": str, "size": int, "state": int,
           "to_dir": str, "to_path": str}
SYSTEM_TASK = {"id": int, "tid": str, "name": str, "type": str, "uid": str, "times": int,
               "status": int, "progress": int, "content": None, "error": None,
               "start_at": int, "end_at": int}
MOVE_INFO = {"id": int, "tid": str, "src_path": str, "dest_path": str, "opt_path": str,
             "size": int, "length": int, "total": int, "count": int}
EVENT = {"channel": str, "uid": str, "action": str, "content": None}

PHONES = {"P1": ("Ada's Pixel", "Ada phone", [2021, 2022, 2023]),
          "P2": ("Bo's iPhone", "Bo phone", [2020, 2022, 2024])}


def folder(path):
    return wire(path) + "\\"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def tree(top):
    """{relative path: sha256} of every file below top."""
    out = {}
    for dirpath, _, files in os.walk(top):
        for name in files:
            p = os.path.join(dirpath, name)
            with open(p, "rb") as f:
                out[os.path.relpath(p, top)] = sha(f.read())
    return out


def year_of(seconds, fmt="%Y"):
    return datetime.fromtimestamp(seconds, LOCAL).strftime(fmt)


# ---- Uploads ----

class Uploader:
    """One phone's uploads over a session of its own (the phones upload at the same time)."""

    def __init__(self, w, user):
        self.w, self.user = w, w.users[user]
        self.http = requests.Session()
        self.url = w.upload_url()
        self.cut_at = None  # (acknowledged length, length kept) of the cut-off part

    def post(self, fields, part=None, name="blob"):
        files = None if part is None else {"file": (name, part)}
        res = self.http.post(self.url, data=fields, files=files, timeout=120)
        assert res.status_code == 200, f"{fields.get('name') or fields.get('pid')}: {res.text}"
        return self.check(ok(res.json(), "upload"))

    def check(self, rec):
        shape(rec, UPLOAD_RECORD, "upload record")
        assert re.fullmatch(r"[0-9a-f]{32}", rec["pid"]), rec
        assert rec["tmp_name"] == rec["pid"] + ".tmpdata"
        assert (rec["uid"], rec["uuid"], rec["client"], rec["action"]) == \
            (self.user.uid, self.user.uuid, self.user.client, "upload"), rec
        assert set(rec["params"]) == UPLOAD_PARAMS, rec["params"]
        return rec

    def send(self, item):
        data, size = item.data, len(item.data)
        part = item.part or max(size, 1)
        first = dict(session=self.user.token, name=item.name, size=str(size), todir=item.todir,
                     **item.fields)
        rec = self.post(first, data[:part] if size else None, item.name)
        assert (rec["name"], rec["size"], rec["dir"]) == (item.name, size, item.todir), rec
        assert rec["compress"] == item.fields.get("compress", "file")
        assert rec["params"]["cttime"] == item.fields.get("cttime", "")
        if size == 0:  # an empty file is stored by its first request and never listed
            assert rec["len"] == 0 and self.w.disk(item.path).read_bytes() == b""
            item.record = rec
            return
        parts, was_cut = 1, item.cut
        while rec["end_at"] == 0:
            assert 0 < rec["len"] < size, rec
            offset = rec["len"]
            if item.cut:
                item.cut = False
                offset = self.cut_off(rec["pid"], offset, data[offset:offset + part])
            rec = self.later(rec["pid"], offset, data[offset:offset + part])
            parts += 1
        assert rec["len"] == size and rec["end_at"] >= rec["create_at"] > 0, rec
        assert rec["name"] == item.name, rec
        if not was_cut:
            assert parts == -(-size // part), f"{item.name} went in {parts} parts"
        item.record = rec

    def later(self, pid, offset, chunk):
        # A part right after a broken one waits until the broken one is written.
        deadline = time.monotonic() + 30
        while True:
            res = self.http.post(self.url, data={"pid": pid, "offset": str(offset)},
                                 files={"file": ("blob", chunk)}, timeout=120)
            body = res.json()
            if res.status_code == 200 or time.monotonic() > deadline:
                assert res.status_code == 200, res.text
                return self.check(ok(body, "upload part"))
            assert error(body)[0] == -42012, res.text
            time.sleep(0.1)

    def cut_off(self, pid, offset, chunk):
        """Sends a part whose body promises all of chunk but stops after a third of it, closes
        the connection, and returns the length that the server then keeps for the upload."""
        boundary = "day-" + uuidlib.uuid4().hex
        head = b"".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n"
                        f"{v}\r\n".encode() for k, v in (("pid", pid), ("offset", offset)))
        head += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                 f"filename=\"blob\"\r\n\r\n").encode()
        tail = f"\r\n--{boundary}--\r\n".encode()
        request = (f"POST /quorrelapi/v1/file/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                   f"Content-Length: {len(head) + len(chunk) + len(tail)}\r\n\r\n").encode()
        sent = len(chunk) // 3
        with socket.create_connection(("127.0.0.1", self.w.root.port), timeout=30) as s:
            s.sendall(request + head + chunk[:sent])
            time.sleep(0.2)
        w = self.w
        stored = []

        def reported():
            rows = w.sql(w.backup_db, "SELECT len FROM tb_upload_files WHERE pid = ?", (pid,))
            stored[:] = [r[0] for r in rows]
            return stored and stored[0] > offset
        wait_until(reported, 30, "the server to keep the bytes of the cut-off part")
        assert offset < stored[0] <= offset + sent, (offset, stored, sent)
        self.cut_at = (offset, stored[0])
        return stored[0]

    def close(self):
        self.http.close()


def upload_day(w, user):
    up = Uploader(w, user)
    try:
        for item in w.plans[user]:
            up.send(item)
        return up.cut_at
    finally:
        up.close()


def stored_bytes(w, user, item):
    """What the disk must hold for an item: the source, or its openssl encryption in a safebox."""
    if item.area == 2:
        return safebox_oracle.openssl_enc(w.safebox_passwords[w.users[user].uuid], item.data)
    return item.data


def files_of(w, user, kind=None, area=0):
    """The uploads of a phone stored as themselves (the zip is stored unpacked)."""
    return [i for i in w.plans[user] if i.area == area and (kind is None or i.kind == kind)
            and i.kind != "zip-upload"]


# ---- The day ----

def signed_in(w, name):
    """The access answer for a user's live session."""
    u = w.users[name]
    res = w.post("user", {"method": "access", "params": {"token": u.token}})
    access = shape(ok(res.json(), "access"), SESSION_USER)
    user = shape(access["user"], USER, "user")
    assert access["session"] == u.token
    assert (user["uid"], user["uuid"], user["admin"], user["login_client"]) == \
        (u.uid, u.uuid, u.admin, u.client), user


def test_owner_sets_the_backup_root_and_a_shared_folder(day):
    w = day
    signed_in(w, "A")

    assert shape(ok(w.sys("A", "backup", cmd="dir")), FOLDER_ANSWER)["path"] == ""
    got = shape(ok(w.sys("A", "backup", cmd="dir", path=str(w.store))), FOLDER_ANSWER)
    assert (got["path"], got["tmppath"]) == (folder(w.store), "")
    assert w.backup_db.is_file()
    assert error(w.sys("P1", "backup", cmd="dir", path=str(w.new_store))) == \
        (-40003, "Permission denied")

    assert ok(w.sys("A", "share", cmd="add", path=str(w.share))) == {}
    (entry,) = ok(w.sys("P1", "share", cmd="list"))
    shape(entry, SHARE_ENTRY, "share entry")
    assert (entry["uid"], entry["path"], entry["name"], entry["type"], entry["fdelete"]) == \
        ("3001", folder(w.share), "Family", "dir", 0)

    w.listen("A")
    w.done("setup")


def test_phones_register_and_create_safeboxes(day):
    w = day
    w.need("setup")
    for user, (client_name, display_name, _) in PHONES.items():
        u = w.users[user]
        signed_in(w, user)
        got = shape(ok(w.route("backup", user, "new", {"uuid": u.uuid, "client_name": client_name,
                                                        "display_name": display_name})),
                    CLIENT_RECORD, "backup client")
        assert (got["uid"], got["uuid"], got["name"], got["udelete"], got["update_at"]) == \
            (u.uid, u.uuid, u.uuid, 0, 0)
        info = shape(ok(w.route("backup", user, "info", {"uuid": u.uuid})), CLIENT_INFO)
        assert (info["client"], info["client_name"], info["display_name"]) == \
            (u.client, client_name, display_name)

        box = shape(ok(w.route("safebox", user, "new")), CLIENT_RECORD, "safebox")
        assert (box["uid"], box["uuid"], box["name"], box["udelete"]) == (u.uid, u.uuid, u.uuid, 0)
        assert error(w.route("safebox", user, "new")) == (-40005, "Safebox is exists")
        w.safebox_passwords[u.uuid] = w.cloud_safebox_password(u.uuid)
        assert w.backup(u.uuid).is_dir() and w.safebox(u.uuid).is_dir()

    listed = [shape(e, CLIENT_INFO) for e in ok(w.route("backup", "A", "list"))]
    assert sorted(e["uuid"] for e in listed) == ["phone-a", "phone-b"]
    boxes = [shape(e, CLIENT_INFO) for e in ok(w.route("safebox", "A", "list"))]
    assert sorted(e["uuid"] for e in boxes) == ["phone-a", "phone-b"]
    assert [e["uuid"] for e in ok(w.route("safebox", "P2", "list"))] == ["phone-b"]
    w.listen("P1")
    w.done("phones")


def test_phones_upload_two_hundred_files_each(day, tmp_path_factory):
    w = day
    w.need("phones")
    media = Media(tmp_path_factory.mktemp("media"))
    with ThreadPoolExecutor(2) as pool:
        plans = {user: pool.submit(day_plan, media, w.users[user], seed, PHONES[user][2])
                 for seed, user in enumerate(PHONES, start=1)}
        for user, plan in plans.items():
            w.plans[user] = plan.result(timeout=120)
    assert any(i.cut for i in w.plans["P1"])
    with ThreadPoolExecutor(2) as pool:
        runs = {user: pool.submit(upload_day, w, user) for user in PHONES}
        cut = {user: run.result(timeout=600) for user, run in runs.items()}
    offset, kept = cut["P1"]
    assert kept > offset, "the cut-off part left nothing to resume from"
    assert w.sql(w.backup_db, "SELECT count(*) FROM tb_upload_files") == [(0,)]
    assert not any(p.is_file() for p in (w.store / "uploadcache").rglob("*"))
    w.done("uploads")


def test_every_stored_file_equals_its_source_and_is_indexed(day):
    w = day
    w.need("uploads")
    for user in PHONES:
        u = w.users[user]
        want = set()
        for item in w.plans[user]:
            if item.kind == "zip-upload":
                want |= {item.todir + rel.replace("/", "\\") for rel in item.entries}
            else:
                want.add(item.path)
        on_disk = set()
        for area in ("backup", "safebox"):
            top = w.store / area
            on_disk |= {"\\".join(p.relative_to(w.store).parts)
                        for p in (top / u.uuid).rglob("*") if p.is_file()}
        assert on_disk == want, (sorted(on_disk - want)[:5], sorted(want - on_disk)[:5])
        for item in w.plans[user]:
            if item.kind == "zip-upload":
                assert not w.disk(item.path).exists(), "the archive itself is not kept"
                for rel, data in item.entries.items():
                    assert w.disk(item.todir + rel.replace("/", "\\")).read_bytes() == data, rel
                rows = w.sql(w.backup_db, "SELECT path FROM tb_backup_files WHERE dir LIKE ?",
                             (item.todir + "%",))
                assert rows == [], "unpacked entries get no index rows"
                continue
            stored = stored_bytes(w, user, item)
            assert w.disk(item.path).read_bytes() == stored, item.path
            rows = w.sql(w.backup_db, "SELECT uid, uuid, client, dir, srcdir, name, type, size, "
                         "sttime, area, md5, artist, album_name, duration FROM tb_backup_files "
                         "WHERE path = ?", (item.path,))
            assert len(rows) == 1, item.path
            row = dict(zip(["uid", "uuid", "client", "dir", "srcdir", "name", "type", "size",
                            "sttime", "area", "md5", "artist", "album_name", "duration"],
                           rows[0]))
            want = {"uid": u.uid, "uuid": u.uuid, "client": u.client, "dir": item.todir,
                    "srcdir": item.todir, "name": item.name, "type": item.kind,
                    "size": len(stored), "area": item.area,
                    "md5": item.fields.get("md5", "")}
            assert {k: row[k] for k in want} == want, item.path
            if item.area == 2:
                continue
            if item.kind == "pic":
                assert row["sttime"] == item.sttime, item.path
            if item.kind == "audio":
                assert (row["artist"], row["album_name"], row["duration"]) == \
                    (item.artist, item.album, 1), item.path
            if item.kind == "video":
                assert row["duration"] == 1, item.path
    w.done("stored")


def test_owner_lists_folders(day):
    w = day
    w.need("stored")

    def listing(**params):
        page = shape(ok(w.call("A", "list", params), "list"), PAGE)
        for entry in page["files"]:
            shape(entry, FILE, "listed entry")
        return page

    roots = {e["uuid"]: e for e in listing(area=0)["files"]}
    assert set(roots) == {"phone-a", "phone-b"}
    for user, (_, display_name, _) in PHONES.items():
        u = w.users[user]
        e = roots[u.uuid]
        assert (e["name"], e["path"], e["type"], e["uid"], e["udelete"]) == \
            (display_name, f"backup\\{u.uuid}", "dir", u.uid, 0)
    shared = listing(area=1)["files"]
    assert [(e["name"], e["path"], e["type"]) for e in shared] == \
        [("Family", folder(w.share), "dir")]
    assert {e["uuid"] for e in listing(area=2)["files"]} == {"phone-a", "phone-b"}

    pics = sorted(i.name for i in files_of(w, "P1", "pic"))
    first = listing(path="backup\\phone-a\\图片", order="name_asc", page=0, num=50)
    second = listing(path="backup\\phone-a\\图片\\", order="name_asc", page=1, num=50)
    assert (first["total"], first["pages"], second["page"]) == (80, 2, 1)
    got = [e["name"] for e in first["files"] + second["files"]]
    assert got == pics
    entry = first["files"][0]
    item = next(i for i in w.plans["P1"] if i.name == entry["name"])
    assert (entry["path"], entry["type"], entry["size"]) == (item.path, "pic", len(item.data))

    trip = listing(path="backup\\phone-a\\归档\\trip")
    assert [(e["name"], e["type"]) for e in trip["files"]] == \
        [("day0", "dir"), ("day1", "dir"), ("readme.md", "file")]
    assert trip["files"][0]["path"] == "backup\\phone-a\\归档\\trip\\day0\\"
    docs = listing(path="backup\\phone-b\\文档", ftype="pdf")
    assert docs["total"] == 16 and {e["type"] for e in docs["files"]} == {"pdf"}
    w.done("lists")


def test_owner_sees_media_views_and_the_timeline(day):
    w = day
    w.need("stored")

    def page(method, **params):
        got = shape(ok(w.call("A", method, params), method), PAGE)
        for f in got["files"]:
            shape(f, FILE, f"{method} row")
        return got

    for user in PHONES:
        uuid = w.users[user].uuid
        counts = Counter(i.kind for i in files_of(w, user))
        for ftype in ("pic", "audio", "video", "txt", "pdf", "doc", "xls", "file"):
            assert page("listdb", uuid=uuid, ftype=ftype)["total"] == counts[ftype], ftype
        boxed = len(files_of(w, user, area=2))
        assert page("listdb", uuid=uuid, area=2)["total"] == boxed

        newest = page("listdb", uuid=uuid, ftype="pic", order="sttime_desc", page=0, num=50)
        rest = page("listdb", uuid=uuid, ftype="pic", order="sttime_desc", page=1, num=50)
        assert (newest["total"], newest["pages"], len(rest["files"])) == (80, 2, 30)
        times = [f["sttime"] for f in newest["files"] + rest["files"]]
        assert times == sorted((i.sttime for i in files_of(w, user, "pic")), reverse=True)

        songs = page("listdb", uuid=uuid, ftype="audio", artist="unknown")
        assert songs["total"] == 8 and {f["artist"] for f in songs["files"]} == {"#"}
        artists = [shape(g, ALBUM) for g in ok(w.call("A", "albums", {"uuid": uuid}))]
        assert [(g["artist"], g["count"]) for g in artists] == \
            [("Nora Vale", 8), ("Tim Oaks", 8), ("#", 8)]
        albums = ok(w.call("A", "albums", {"uuid": uuid, "stype": "album_name"}))
        assert [(g["album_name"], g["count"]) for g in albums] == [("Coast", 16), ("Hills", 8)]

        pics = files_of(w, user, "pic")
        paths = {i.path: i.sttime for i in pics}
        for step, fmt in (("year", "%Y"), ("month", "%Y-%m"), ("day", "%Y-%m-%d")):
            groups = [shape(g, TIMELINE) for g in
                      ok(w.call("A", "timeline", {"uuid": uuid, "step": step}))]
            want = Counter(year_of(i.sttime, fmt) for i in pics)
            assert [(g["time"], g["count"]) for g in groups] == \
                sorted(want.items(), reverse=True), step
            for g in groups:
                assert year_of(paths[g["path"]], fmt) == g["time"], g

    both = page("searchdb", pattern="song_0", order="name_asc")
    assert both["total"] == 20 and {f["name"] for f in both["files"]} == \
        {f"song_0{i}.mp3" for i in range(10)}
    w.done("views")


def test_phone_downloads_with_byte_ranges(day):
    w = day
    w.need("stored")

    def fetch_all(user):
        http = requests.Session()
        try:
            for item in files_of(w, user):
                res = http.get(f"{w.base_url}/quorrelapi/v1/file/download",
                               params={"session": w.users[user].token, "path": item.path},
                               timeout=60)
                assert res.status_code == 200, (item.path, res.status_code, res.text[:200])
                assert res.content == item.data, item.path
                assert res.headers["Content-Disposition"] == f'attachment; filename="{item.name}"'
        finally:
            http.close()

    with ThreadPoolExecutor(2) as pool:
        for run in [pool.submit(fetch_all, user) for user in PHONES]:
            run.result(timeout=300)

    big = next(i for i in w.plans["P1"] if i.name == "big_0.bin")
    data, size = big.data, len(big.data)
    for header, start, length in [("bytes=100-199", 100, 100),
                                  ("bytes=-500", size - 500, 500),
                                  (f"bytes={size - 10}-", size - 10, 10),
                                  (f"bytes={MiB}-{size + 99}", MiB, size - MiB)]:
        res = w.download("P1", big.path, headers={"Range": header})
        assert res.status_code == 206, (header, res.status_code)
        assert res.headers["Content-Range"] == f"bytes {start}-{start + length - 1}/{size}"
        assert res.content == data[start:start + length], header
    res = w.download("P1", big.path, headers={"Range": f"bytes={size}-"})
    assert res.status_code == 416 and res.headers["Content-Range"] == f"bytes */{size}"

    res = w.download("P1", big.path, headers={"Range": "bytes=0-"}, action="open",
                     block_size=str(MiB))
    assert res.status_code == 206 and res.content == data[:MiB]
    assert res.headers["Content-Disposition"] == 'inline; filename="big_0.bin"'
    w.done("downloads")


def test_safebox_file_downloaded_decrypted_and_decrypted_to_a_folder(day):
    w = day
    w.need("stored")
    for item in files_of(w, "P1", area=2):
        res = w.download("P1", item.path)
        assert res.status_code == 200 and res.content == item.data, item.path
        assert res.headers["Content-Disposition"] == f'attachment;filename="{item.name}"'
        assert int(res.headers["Content-Length"]) == len(item.data)
    secret = next(i for i in w.plans["P1"] if i.name == "secret_8.bin")
    size = len(secret.data)
    res = w.download("P1", secret.path, headers={"Range": "bytes=4000-70000"})
    assert res.status_code == 206 and res.content == secret.data[4000:70001]
    assert res.headers["Content-Range"] == f"bytes 4000-70000/{size}"
    res = w.download("P1", secret.path, headers={"Range": f"bytes={size}-"})
    assert res.status_code == 400 and res.headers["Content-Range"] == f"bytes */{size}"
    assert error(res.json()) == (-40000, "Invalid header 'Range'")
    # Another family member's device may not read the safebox; the owner's PC may.
    assert w.download("P2", secret.path).status_code != 200
    res = w.download("A", secret.path)
    assert res.status_code == 200 and res.content == secret.data

    out = w.share / "decrypted"
    out.mkdir()
    listener = w.listeners["P1"]
    mark = listener.mark()
    started = shape(ok(w.call("P1", "decrypt", {"path": secret.path, "to_dir": wire(out)})),
                    DECRYPT, "decrypt")
    to_path = wire(out / secret.name)
    assert (started["path"], started["to_dir"], started["to_path"], started["state"]) == \
        (secret.path, wire(out), to_path, 0)
    assert re.fullmatch(r"dec\.[0-9A-Za-z]{12}", started["pid"]), started
    events = listener.wait(mark, "file", "decrypt",
                           lambda e: e["content"]["pid"] == started["pid"]
                           and e["content"]["state"] in (4, -1), "the decryption's end")
    mine = [shape(e, EVENT) for e in events if e["content"]["pid"] == started["pid"]]
    for e in mine:
        shape(e["content"], DECRYPT, "decrypt event")
    end = mine[-1]["content"]
    stored_size = w.disk(secret.path).stat().st_size
    assert (end["state"], end["errmsg"], end["size"], end["length"]) == \
        (4, "", stored_size, stored_size), end
    assert [e["content"]["length"] for e in mine] == sorted(e["content"]["length"] for e in mine)
    assert (out / secret.name).read_bytes() == secret.data
    assert w.disk(secret.path).read_bytes() == stored_bytes(w, "P1", secret)
    w.done("safebox")


def follow_task(w, user, pid, timeout=120):
    """Polls the file-task list until the task ends; every snapshot seen, in order."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        res = w.post("file/task", {"method": "list", "params": {"types": ["cp", "mv"]}},
                     user=user)
        assert res.status_code == 200, res.text
        for t in ok(res.json(), "task list"):
            if t["pid"] == pid:
                seen.append(shape(t, TASK, "task"))
        if seen and seen[-1]["state"] not in (0, 1):
            return seen
        time.sleep(0.02)
    pytest.fail(f"task {pid} did not end: {seen[-1:]}", pytrace=False)


def test_copy_and_move_jobs(day):
    w = day
    w.need("stored")
    watch = w.listeners["A"]
    mark = watch.mark()

    sources = ["backup\\phone-a\\视频", "backup\\phone-a\\其它"]
    answer = ok(w.call("P1", "manage", {"cmd": "copy", "path": sources,
                                        "todir": "backup\\phone-a\\copies"}), "copy")
    assert list(answer) == ["id"] and re.fullmatch(r"cp\.[0-9A-Za-z]{12}", answer["id"])
    seen = follow_task(w, "P1", answer["id"])
    end = seen[-1]
    copied = [i for i in w.plans["P1"] if i.todir in ("backup\\phone-a\\视频\\",
                                                      "backup\\phone-a\\其它\\")]
    size = sum(len(i.data) for i in copied)
    assert (end["state"], end["total"], end["count"], end["size"], end["len"]) == \
        (4, len(copied), len(copied), size, size), end
    assert end["start_at"] > 0 and end["end_at"] >= end["start_at"] and end["failed"] is None
    assert [c["path"] for c in end["checked_paths"]] == sources
    for c in end["checked_paths"]:
        shape(c, CHECKED, "checked path")
    assert any(t["state"] == 1 for t in seen), "the copy was never seen running"
    for field in ("len", "count"):
        assert [t[field] for t in seen] == sorted(t[field] for t in seen), field
    for item in copied:
        sub = item.todir.split("\\")[2]
        target = w.disk(f"backup\\phone-a\\copies\\{sub}\\{item.name}")
        assert target.read_bytes() == item.data, target
        assert w.disk(item.path).read_bytes() == item.data
    rows = w.sql(w.backup_db, "SELECT count(*) FROM tb_backup_files WHERE dir LIKE ?",
                 ("backup\\phone-a\\copies%",))
    assert rows == [(0,)], "a copy adds no index rows"

    # Into the safebox: encrypted on the way under the device's key.
    docs = files_of(w, "P1", "txt")[:3] + files_of(w, "P1", "pdf")[:2]
    answer = ok(w.call("P1", "manage", {"cmd": "copy", "path": [d.path for d in docs],
                                        "todir": "safebox\\phone-a\\文档"}), "copy")
    end = follow_task(w, "P1", answer["id"])[-1]
    assert (end["state"], end["count"], end["to_area"], end["from_area"]) == \
        (4, len(docs), 2, 0), end
    for d in docs:
        boxed = Item("safebox\\phone-a\\文档\\", d.name, d.data, d.kind)
        assert w.disk(boxed.path).read_bytes() == stored_bytes(w, "P1", boxed), d.name
        assert w.download("P1", boxed.path).content == d.data

    docs = [i for i in w.plans["P2"] if i.todir == "backup\\phone-b\\文档\\"]
    answer = ok(w.call("P2", "manage", {"cmd": "move", "path": "backup\\phone-b\\文档",
                                        "todir": "backup\\phone-b\\moved\\"}), "move")
    seen = follow_task(w, "P2", answer["id"])
    end = seen[-1]
    assert (end["state"], end["type"], end["count"], end["total"]) == \
        (4, "mv", len(docs), len(docs)), end
    assert not w.disk("backup\\phone-b\\文档").exists()
    new_dir = "backup\\phone-b\\moved\\文档\\"
    for item in docs:
        old_dir = item.todir
        item.todir = new_dir
        assert w.disk(item.path).read_bytes() == item.data, item.path
        assert w.sql(w.backup_db, "SELECT dir, srcdir FROM tb_backup_files WHERE path = ?",
                     (item.path,)) == [(new_dir, old_dir)], item.path
    moved = ok(w.call("A", "listdb", {"uuid": "phone-b", "dir": new_dir}))
    assert moved["total"] == len(docs)

    # Copy and move jobs are followed through the task list; they publish no events.
    assert [e for e in watch.since(mark) if e["channel"] == "file"] == []
    w.done("jobs")


def test_backup_root_moves(day):
    w = day
    w.need("stored")
    before = {area: tree(w.store / area) for area in ("backup", "safebox")}
    assert sum(len(t) for t in before.values()) > 400
    watch = w.listeners["A"]
    mark = watch.mark()
    old = w.store

    got = shape(ok(w.sys("A", "backup", cmd="chdir", path=str(w.new_store)), "chdir"),
                FOLDER_ANSWER)
    assert got["path"] == folder(w.new_store)
    # The move pauses after every folder it makes, so it still runs: the stored data is held.
    running = ok(w.sys("P1", "backup", cmd="chdir_status"))
    assert shape(running, SYSTEM_TASK, "move task")["status"] in (0, 1), running
    for route in ("file", "backup", "safebox"):
        held = w.post(route, {"method": "list"}, user="P1")
        assert (held.status_code, held.json()["error"]) == \
            (400, {"code": -40120, "msg": "Is modifing backup root dir"}), route
    events = watch.wait(mark, "sys_backup", "chdir",
                        lambda e: e["content"]["status"] not in (0, 1), "the move's end",
                        timeout=120)
    for e in events:
        assert (shape(e, EVENT)["uid"]) == "ALL"
        shape(e["content"], SYSTEM_TASK, "move task")
        shape(e["content"]["content"], MOVE_INFO, "move info")
    first, last = events[0]["content"], events[-1]["content"]
    assert (first["status"], first["progress"]) == (1, 0), first
    assert (last["status"], last["progress"], last["error"]) == (3, 100, None), last
    assert (last["name"], last["type"], last["uid"]) == \
        ("ModifyBackupRootDir", "sys_ch_backup_dir", "3001")
    info = last["content"]
    assert (info["src_path"], info["dest_path"]) == (folder(old), folder(w.new_store))
    assert info["length"] == info["size"] > 0 and info["count"] == info["total"] > 400, info
    progress = [e["content"]["progress"] for e in events]
    assert progress == sorted(progress)

    wait_until(lambda: error(w.sys("P1", "backup", cmd="chdir_status")) ==
               (-40004, "Task not found"), 30, "the move task to leave the list")
    assert ok(w.sys("A", "backup", cmd="dir"))["path"] == folder(w.new_store)
    w.store = w.new_store
    assert {area: tree(w.store / area) for area in ("backup", "safebox")} == before
    assert not (old / "backup").exists() and not (old / "safebox").exists()

    # The day goes on at the new root.
    item = next(i for i in w.plans["P2"] if i.kind == "video")
    res = w.download("P2", item.path)
    assert res.status_code == 200 and res.content == item.data
    assert ok(w.call("A", "listdb", {"uuid": "phone-a", "ftype": "pic"}))["total"] == 80
    secret = files_of(w, "P1", area=2)[0]
    assert w.download("P1", secret.path).content == secret.data
    late = Item("backup\\phone-a\\图片\\", "after_move.txt", b"stored at the new root", "txt")
    up = Uploader(w, "P1")
    try:
        up.send(late)
    finally:
        up.close()
    assert (w.new_store / "backup" / "phone-a" / "图片" / "after_move.txt").read_bytes() == \
        late.data
    assert w.sql(w.backup_db, "SELECT size FROM tb_backup_files WHERE path = ?",
                 (late.path,)) == [(len(late.data),)]
    w.done("moved")


def test_one_phone_is_removed(day):
    w = day
    w.need("moved")
    watch = w.listeners["A"]
    mark = watch.mark()
    w.cloud.clear(record=True)
    got = w.route("user", "A", "delete", {"del_uid": "3003", "cmd": "del_uuid",
                                          "del_uuid": ["phone-b"]})
    assert got == {"result": True, "data": {}}
    for path in (w.backup("phone-b"), w.safebox("phone-b"), w.thumb("backup", "phone-b"),
                 w.thumb("safebox", "phone-b")):
        assert not path.exists(), path
    for table in ("tb_backup_clients", "tb_safebox_clients", "tb_backup_files"):
        assert w.sql(w.backup_db, f"SELECT count(*) FROM {table} WHERE uuid = 'phone-b'") == \
            [(0,)], table
    forms = [r["form"] for r in w.cloud.requests("v2/nas/client/remove")]
    assert [(f["uid"], f["uuid"]) for f in forms] == [(["3003"], ["phone-b"])]
    (event,) = watch.wait(mark, "user", "del_uuid", lambda e: True, "the del_uuid event")
    assert event == {"channel": "user", "uid": "ALL", "action": "del_uuid",
                     "content": {"uid": "3003", "uuid": ["phone-b"]}}
    assert error(w.route("backup", "P2", "list"))[0] == -40001
    assert [e["uuid"] for e in ok(w.route("backup", "A", "list"))] == ["phone-a"]
    # The other phone keeps everything.
    assert tree(w.backup("phone-a")) and ok(w.call("A", "listdb", {"uuid": "phone-a",
                                                                   "ftype": "pic"}))["total"] == 80
    for item in files_of(w, "P1")[:20]:
        assert w.disk(item.path).read_bytes() == item.data
    w.done("removed")


def test_device_is_unbound_and_the_data_wiped(day):
    w = day
    w.need("removed")
    watch = w.listeners["A"]
    mark = watch.mark()
    assert w.route("user", "A", "unbind", {"clean": 1}) == {"result": True, "data": {}}
    held = w.post("backup", {"method": "list"}, user="P1")
    assert (held.status_code, held.json()["error"]) == \
        (400, {"code": -40110, "msg": "Is unbinding device"})
    events = watch.wait(mark, "user", "unbind", lambda e: e["content"]["status"] == 3,
                        "the unbind to end", timeout=60)
    for e in events:
        assert shape(e, EVENT)["uid"] == "ALL"
        shape(e["content"], SYSTEM_TASK, "unbind task")
    last = events[-1]["content"]
    assert (last["type"], last["progress"], last["error"]) == ("sys_unbind_device", 100, None)

    def signed_out():
        res = w.post("user", {"method": "info"}, user="A")
        return res.json().get("error", {}).get("code") == -40001
    wait_until(signed_out, 30, "the sessions to end")
    for area in ("backup", "safebox", "thumb", "db", "uploadcache"):
        assert not (w.store / area).exists(), area
    assert not w.store.exists(), "the emptied backup root goes too"
    assert w.share.is_dir() and (w.share / "decrypted").is_dir(), "shared folders stay"

    w.users["A"].token = None
    w._sign_in(w.users["A"])
    assert shape(ok(w.sys("A", "backup", cmd="dir")), FOLDER_ANSWER)["path"] == ""
    assert ok(w.sys("A", "share", cmd="list")) == []
    assert error(w.route("backup", "A", "list")) is not None
