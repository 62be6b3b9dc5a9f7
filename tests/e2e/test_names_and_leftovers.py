"""Clients and leftovers that once cost data or safety, against the real brevane: uploads of one
name finishing together, a uid from the cloud that is not a folder name, files opened inline on
the API's origin, and what a killed or failed transfer leaves on disk."""

import os
import shutil
import socket
import threading
import time
import uuid as uuidlib

import pytest
import requests

from file_fixture import file_world  # noqa: F401  (the module's world)

MiB = 1 << 20


def upload_url(w):
    return f"{w.base_url}/quorrelapi/v1/file/upload"


def upload(http, w, session, todir, name, data):
    fields = dict(session=session, name=name, size=str(len(data)), todir=todir)
    res = http.post(upload_url(w), data=fields, files={"file": ("blob", data)}, timeout=60)
    assert res.status_code == 200, res.text
    body = res.json()
    assert body["result"] is True, body
    return body["data"]


def sign_in(w, user):
    token = w.cloud.token(user.uid, admin=user.admin, client=user.client,
                          user={"uuid": user.uuid, "nickname": user.nickname})
    answer = w.post("user", {"method": "access", "params": {"token": token}}).json()
    assert answer["result"] is True, answer
    return token


@pytest.fixture
def folder(file_world):
    """A fresh folder below u1's backup: (disk path, virtual path); removed afterwards."""
    w = file_world
    name = "hc-" + uuidlib.uuid4().hex[:8]
    disk = w.backup("u1") / name
    disk.mkdir()
    yield disk, f"backup\\u1\\{name}"
    shutil.rmtree(disk, ignore_errors=True)
    w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))


@pytest.mark.parametrize("size", [0, 4096], ids=["empty", "bytes"])
def test_uploads_of_one_name_finishing_together_each_keep_their_file(file_world, folder, size):
    w, (disk, todir) = file_world, folder
    uploaders = 8
    sessions = [requests.Session() for _ in range(uploaders)]
    # Eight phones of two users, each signed in with a session of its own.
    tokens = [sign_in(w, w.users["F" if i % 2 else "G"]) for i in range(uploaders)]
    try:
        for rnd in range(50 if size else 10):
            name = f"same-{rnd}.bin"
            barrier = threading.Barrier(uploaders)
            answers = [None] * uploaders
            datas = [(f"{rnd}:{i}:".encode() * size)[:size] for i in range(uploaders)]

            def one(i):
                barrier.wait(timeout=30)
                answers[i] = upload(sessions[i], w, tokens[i], todir, name, datas[i])

            threads = [threading.Thread(target=one, args=(i,)) for i in range(uploaders)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(timeout=120)
            names = [a["name"] for a in answers]
            assert len(set(names)) == uploaders, names
            for got, data in zip(names, datas):
                assert (disk / got).read_bytes() == data, got
            assert len(os.listdir(disk)) == uploaders * (rnd + 1)
    finally:
        for s in sessions:
            s.close()


@pytest.mark.parametrize("uid,device", [
    ("../../evilcache", "u9"),
    ("..", "u9"),
    ("a/b", "u9"),
    ("ctl\x01", "u9"),
    ("2001", "../../evilbox"),
    ("2001", "x\\y"),
], ids=["uid-up", "uid-dots", "uid-slash", "uid-control", "uuid-up", "uuid-backslash"])
def test_a_uid_that_is_no_folder_name_is_refused_at_sign_in(file_world, uid, device):
    w = file_world
    token = w.cloud.token(uid, admin=0, client="android", user={"uuid": device, "nickname": "E"})
    answer = w.post("user", {"method": "access", "params": {"token": token}}).json()
    assert answer["result"] is False and answer["error"]["code"] == -40000, answer
    # The refused session reaches nothing, so no upload cache can be made for it.
    res = w.http.post(upload_url(w), data=dict(session=token, name="a.txt", size="3",
                                               todir="backup\\u1\\"),
                      files={"file": ("blob", b"abc")}, timeout=30)
    assert res.json()["error"]["code"] == -40001
    for base in (w.base, w.store, w.store / "uploadcache"):
        assert not any(n.startswith("evil") for n in os.listdir(base)), base


def test_opened_files_cannot_script_the_api_origin(file_world, folder):
    w, (disk, todir) = file_world, folder
    page = b"<script>fetch('/quorrelapi/v1/user?'+location.search)</script>"
    upload(w.http, w, w.users["F"].token, todir, "p.html", page)
    box = "safebox\\u1\\" + disk.name
    upload(w.http, w, w.users["F"].token, box, "p.svg", b"<svg xmlns='http://www.w3.org/2000/svg'/>")
    try:
        url = f"{w.base_url}/quorrelapi/v1/file/download"
        for path in (todir + "\\p.html", box + "\\p.svg"):
            opened = w.http.get(url, params={"session": w.users["F"].token, "path": path,
                                             "action": "open"}, timeout=30)
            assert opened.status_code == 200, opened.text
            assert opened.headers["Content-Security-Policy"] == "sandbox"
            assert opened.headers["X-Content-Type-Options"] == "nosniff"
            assert opened.headers["Content-Disposition"].startswith("inline")
        saved = w.http.get(url, params={"session": w.users["F"].token,
                                        "path": todir + "\\p.html"}, timeout=30)
        assert saved.content == page
        assert saved.headers["Content-Disposition"].startswith("attachment")
    finally:
        shutil.rmtree(w.safebox("u1") / disk.name, ignore_errors=True)


def test_leftovers_of_an_earlier_run_go_at_start_and_part_named_files_stay(file_world, folder):
    w, (disk, _) = file_world, folder
    old = time.time() - 3600
    spills = [w.store / "uploadcache" / "brevane-form-Ab12Cd", w.root.workdir / "tmp" /
              "brevane-form-Ef34Gh"]
    for s in spills:
        w.make_file(s / "part-1", b"spilled", mtime=old)
        os.utime(s, (old, old))
    # Files of the part-file form that no journal names are a user's, however old: they stay.
    users = [w.make_file(disk / "deep" / ".brevane-0123456789abcdef.part", b"x" * 1000, mtime=old),
             w.make_file(w.store / ".brevane-fedcba9876543210.part", b"x", mtime=old),
             w.make_file(disk / ".brevane-aaaaaaaaaaaaaaaa.part", b"r", mtime=time.time() + 600),
             w.make_file(disk / ".brevane-notes.txt", b"keep", mtime=old)]
    elsewhere = w.base / ("elsewhere-" + disk.name)
    users.append(w.make_file(elsewhere / ".brevane-0123456789abcdef.part", b"f", mtime=old))
    os.symlink(elsewhere, disk / "via-link")
    try:
        w.restart()
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and any(p.exists() for p in spills):
            time.sleep(0.1)
        assert [p for p in spills if p.exists()] == []
        assert [p for p in users if not p.exists()] == []
    finally:
        shutil.rmtree(elsewhere, ignore_errors=True)
        users[1].unlink(missing_ok=True)
        for s in spills:
            shutil.rmtree(s, ignore_errors=True)


def fill(path, room):
    """Writes a ballast file at path until the file system has at most `room` bytes free."""
    with open(path, "wb") as f:
        block = b"\0" * MiB
        try:
            while shutil.disk_usage(path.parent).free > room:
                want = shutil.disk_usage(path.parent).free - room
                f.write(block[:min(MiB, want)])
                f.flush()
        except OSError:
            pass


def test_an_upload_failing_on_a_full_disk_leaves_no_temporary_file(file_world, folder):
    w, (disk, todir) = file_world, folder
    if not w.small_fs:
        pytest.skip("the backup root is not a small tmpfs here")
    cache = w.store / "uploadcache" / w.users["F"].uid
    before = set(os.listdir(cache)) if cache.exists() else set()
    ballast = [w.store / "ballast-1", w.store / "ballast-2"]
    size = 8 * MiB
    fill(ballast[0], 20 * MiB)  # room for the declared size and the free share it asks
    boundary = "b0undary"
    fields = dict(session=w.users["F"].token, name="big.bin", size=str(size), todir=todir)
    head = "".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n"
                   for k, v in fields.items())
    head += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n")
    tail = f"\r\n--{boundary}--\r\n".encode()
    body_len = len(head.encode()) + size + len(tail)
    sock = socket.create_connection(("127.0.0.1", w.root.port), timeout=30)
    try:
        sock.sendall((f"POST /quorrelapi/v1/file/upload HTTP/1.1\r\nHost: x\r\n"
                      f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                      f"Content-Length: {body_len}\r\n\r\n").encode() + head.encode())
        sock.sendall(b"a" * MiB)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (set(os.listdir(cache)) - before
                                                   if cache.exists() else set()):
            time.sleep(0.05)
        assert set(os.listdir(cache)) - before, "the upload made no temporary file"
        fill(ballast[1], 0)
        try:
            sock.sendall(b"a" * (size - MiB) + tail)
        except OSError:
            pass  # the server may stop reading once the write failed
        answer = sock.recv(65536)
        assert b'"result":false' in answer, answer
    finally:
        sock.close()
        for b in ballast:
            b.unlink(missing_ok=True)
    assert set(os.listdir(cache)) - before == set()
    assert not (disk / "big.bin").exists()
