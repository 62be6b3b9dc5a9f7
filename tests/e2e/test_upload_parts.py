"""Resumable uploads (POST file/upload) against the real brevane: parts, offsets, refusals,
overwrite and free names, a restart between parts, concurrent and cut-off parts, and safebox
uploads, whose stored bytes must equal `openssl enc -aes-256-ecb` of the plain file."""

import contextlib
import ctypes
import hashlib
import io
import os
import shutil
import socket
import subprocess
import tarfile
import threading
import time
import uuid as uuidlib

import pytest
import requests

import safebox_oracle

from conftest import wait_until
from file_fixture import file_world, upload_folder  # noqa: F401  (the module's world)

MiB = 1 << 20
INDEX = ("SELECT path, dir, srcdir, sttime, md5, area, client, uid, uuid FROM tb_backup_files "
         "WHERE path = ?")


def part_size(path):
    try:
        return path.stat().st_size
    except FileNotFoundError:
        return 0


def url(w):
    return f"{w.base_url}/quorrelapi/v1/file/upload"


def upload(w, fields, data=None):
    """One request; fields first, then the file part (none when data is None)."""
    files = None if data is None else {"file": ("blob", data)}
    return w.http.post(url(w), data=fields, files=files, timeout=120)


def first(w, todir, name, size, data, user="F", **extra):
    fields = dict(session=w.users[user].token, name=name, size=str(size), todir=todir, **extra)
    return upload(w, fields, data)


def later(w, pid, offset, data):
    return upload(w, {"pid": pid, "offset": str(offset)}, data)


def ok(res):
    assert res.status_code == 200, res.text
    body = res.json()
    assert body["result"] is True, body
    return body["data"]


def error(res):
    return res.status_code, res.json()["error"]["code"], res.json()["error"]["msg"]


def upload_all(w, todir, name, data, part, user="F", **extra):
    """Uploads data in parts of `part` bytes; the last record."""
    rec = ok(first(w, todir, name, len(data), data[:part], user=user, **extra))
    while rec["end_at"] == 0:
        rec = ok(later(w, rec["pid"], rec["len"], data[rec["len"]:rec["len"] + part]))
    return rec


def openssl_enc(w, uuid, plain):
    return safebox_oracle.openssl_enc(w.safebox_passwords[uuid], plain)


def rows_of(w, path):
    return w.sql(w.backup_db, INDEX, (path,))


@pytest.fixture
def folder(file_world):
    yield from upload_folder(file_world, "up-")


def test_three_parts_into_a_backup_folder(file_world, folder):
    w = file_world
    data = os.urandom(2 * MiB + MiB // 2)
    todir = f"backup\\u1\\{folder}\\备份\\"
    rec = ok(first(w, todir, "x.bin", len(data), data[:MiB], cttime="1600000000", md5="abc",
                   album_name="Al"))
    assert (rec["len"], rec["end_at"]) == (MiB, 0)
    for hidden in ("overwrite", "tmp_path", "abs_dir", "area"):
        assert hidden not in rec
    assert rec["params"]["albumName"] == "Al"
    assert w.sql(w.backup_db, "SELECT pid, len FROM tb_upload_files") == [(rec["pid"], MiB)]
    rec = ok(later(w, rec["pid"], MiB, data[MiB:2 * MiB]))
    assert (rec["len"], rec["end_at"]) == (2 * MiB, 0)
    rec = ok(later(w, rec["pid"], 2 * MiB, data[2 * MiB:]))
    assert rec["len"] == len(data) and rec["end_at"] > 0
    assert (w.backup("u1") / folder / "备份" / "x.bin").read_bytes() == data
    assert w.sql(w.backup_db, "SELECT count(*) FROM tb_upload_files") == [(0,)]
    f = w.users["F"]
    assert rows_of(w, todir + "x.bin") == [
        (todir + "x.bin", todir, todir, 1600000000, "abc", 0, "android", f.uid, f.uuid)]


def test_restart_between_parts_keeps_the_upload_and_its_params(file_world, folder):
    w = file_world
    data = os.urandom(3000)
    todir = f"backup\\u1\\{folder}\\"
    rec = ok(first(w, todir, "r.bin", len(data), data[:1000], cttime="1600000000", md5="m5"))
    w.restart()
    deadline = time.monotonic() + 10
    while True:  # the records load in the background after the start
        res = later(w, rec["pid"], 1000, data[1000:])
        if res.status_code == 200 or time.monotonic() > deadline:
            break
        assert error(res)[1] == -42010, res.text
        time.sleep(0.2)
    assert ok(res)["end_at"] > 0
    assert (w.backup("u1") / folder / "r.bin").read_bytes() == data
    (row,) = rows_of(w, todir + "r.bin")
    assert (row[3], row[4]) == (1600000000, "m5")


def test_whole_file_in_one_part_and_an_empty_file(file_world, folder):
    w = file_world
    todir = f"backup\\u1\\{folder}\\"
    rec = ok(first(w, todir, "one.txt", 5, b"hello"))
    assert rec["end_at"] > 0
    rec = ok(upload(w, dict(session=w.users["F"].token, name="e.txt", size="0", todir=todir)))
    assert rec["len"] == 0
    assert (w.backup("u1") / folder / "e.txt").read_bytes() == b""
    assert (w.backup("u1") / folder / "one.txt").read_bytes() == b"hello"
    assert w.sql(w.backup_db, "SELECT count(*) FROM tb_upload_files") == [(0,)]


@pytest.mark.parametrize("overwrite, kept", [("1", "e.txt"), ("0", "e_1.txt")])
def test_an_empty_file_over_a_fifo_never_waits_on_it(file_world, folder, overwrite, kept):
    """Another user puts a FIFO under the name of an empty file's upload, which nobody reads:
    the upload replaces it (overwrite) or takes the next free name, and answers at once."""
    w = file_world
    top = w.share / folder
    top.mkdir()
    os.mkfifo(top / "e.txt")
    try:
        rec = ok(w.http.post(url(w), data=dict(session=w.users["F"].token, name="e.txt", size="0",
                                               todir=w.wire(top) + "\\", overwrite=overwrite),
                             timeout=20))
        assert rec["name"] == kept
        assert (top / kept).is_file() and (top / kept).read_bytes() == b""
        assert sorted(os.listdir(top)) == sorted({"e.txt", kept})
    finally:
        shutil.rmtree(top, ignore_errors=True)


def test_overwrite_free_names_thumbnails_and_shared_folders(file_world, folder):
    w = file_world
    todir = f"backup\\u1\\{folder}\\"
    w.make_file(w.backup("u1") / folder / "a.jpg", b"old")
    assert ok(first(w, todir, "a.jpg", 3, b"one", overwrite="0"))["name"] == "a_1.jpg"
    assert ok(first(w, todir, "a.jpg", 3, b"two", overwrite="1"))["name"] == "a.jpg"
    assert (w.backup("u1") / folder / "a.jpg").read_bytes() == b"two"
    assert len(rows_of(w, todir + "a.jpg")) == 1
    ok(first(w, todir, ".tb_x.jpg", 2, b"tb"))
    assert (w.backup("u1") / folder / ".tb_x.jpg").exists()
    assert rows_of(w, todir + ".tb_x.jpg") == []

    share_dir = w.share / folder
    try:
        share_todir = w.wire(share_dir) + "\\"
        ok(first(w, share_todir, "s.txt", 3, b"abc"))
        assert (share_dir / "s.txt").read_bytes() == b"abc"
        (row,) = rows_of(w, share_todir + "s.txt")
        assert row[5] == 1
    finally:
        subprocess.run(["rm", "-rf", str(share_dir)], check=False)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{folder}%",))


def test_later_part_answers(file_world, folder):
    w = file_world
    todir = f"backup\\u1\\{folder}\\"
    data = os.urandom(1000)
    rec = ok(first(w, todir, "o.bin", 1000, data[:600]))
    pid = rec["pid"]
    tmp = w.store / "uploadcache" / w.users["F"].uid / f"{pid}.tmpdata"
    assert tmp.stat().st_size == 600
    assert error(later(w, pid, 700, data[700:])) == (400, -42012, "Offset bigger than file size")
    assert error(later(w, pid, 1000, b"x")) == (400, -42012, "Offset bigger than file size")
    assert error(later(w, "f" * 32, 600, data[600:])) == (400, -42010, "Invalid upload 'pid'")
    # Offset 0 again rewrites from the start.
    assert ok(later(w, pid, 0, data[:100]))["len"] == 100
    os.truncate(tmp, 1000)
    assert error(later(w, pid, 1000, b"x")) == (400, -42013, "Offset bigger than file size")
    tmp.unlink()
    assert error(later(w, pid, 600, data[600:])) == (400, -42011, "Tmp file not found")


@pytest.mark.parametrize("fields,answer", [
    (dict(session=""), (-40001, "Invalid session ''")),
    (dict(name="a/b"), (-40002, "Invalid param 'name'")),
    (dict(name=".."), (-40002, "Invalid param 'name'")),
    (dict(name="a\rb"), (-40002, "Invalid param 'name'")),
    (dict(size="-1"), (-40002, "Invalid param 'size'")),
    (dict(size="x"), (-40002, "Invalid param 'size'")),
    (dict(todir="\\etc\\"), (-40003, "Permission denied")),
])
def test_first_request_refusals(file_world, fields, answer):
    w = file_world
    base = dict(session=w.users["F"].token, name="r.txt", size="3", todir="backup\\u1\\")
    res = upload(w, {**base, **fields}, b"abc")
    assert res.status_code == 400
    assert res.json() == {"result": False, "error": {"code": answer[0], "msg": answer[1]}}


def test_full_disk_is_refused(file_world, folder):
    w = file_world
    if not w.small_fs:
        pytest.skip("the backup root is not on a small tmpfs here")
    st = os.statvfs(w.store)
    filler = w.store / f"filler-{folder}"
    used = (st.f_blocks - st.f_bavail) * st.f_frsize
    try:
        with open(filler, "wb") as out:
            out.truncate(0)
            out.write(b"\0" * (int(st.f_blocks * st.f_frsize * 0.85) - used))
        res = first(w, f"backup\\u1\\{folder}\\", "big.bin", 10, b"0123456789")
        assert error(res) == (400, -42025, "Disk available space not enough")
    finally:
        filler.unlink()


def test_concurrent_parts_of_one_upload_are_written_one_after_the_other(file_world, folder):
    w = file_world
    data = os.urandom(3 * MiB)
    rec = ok(first(w, f"backup\\u1\\{folder}\\", "c.bin", len(data), data[:MiB]))
    answers = []
    threads = [threading.Thread(target=lambda: answers.append(
        later(w, rec["pid"], MiB, data[MiB:2 * MiB]))) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [a.status_code for a in answers] == [200, 200], [a.text for a in answers]
    assert ok(later(w, rec["pid"], 2 * MiB, data[2 * MiB:]))["end_at"] > 0
    assert (w.backup("u1") / folder / "c.bin").read_bytes() == data


def test_first_requests_that_share_a_pid_never_share_its_temporary_file(file_world, folder):
    """One device starts two uploads of one name into one folder at once: within the same second
    both get the same pid. Each upload must keep its own bytes, or be refused at its start."""
    w = file_world
    todir = f"backup\\u1\\{folder}\\"
    size = 3 * MiB

    def upload(data, out):
        res = first(w, todir, "same.bin", size, data[:MiB])
        out.append(res)
        while res.status_code == 200 and res.json()["data"]["end_at"] == 0:
            n = res.json()["data"]["len"]
            res = later(w, res.json()["data"]["pid"], n, data[n:n + MiB])
            out.append(res)

    for rnd in range(5):
        datas = [bytes([65 + rnd * 2 + i]) * size for i in range(2)]
        answers = [[], []]
        gate = threading.Barrier(2)

        def one(i):
            gate.wait(timeout=30)
            upload(datas[i], answers[i])

        threads = [threading.Thread(target=one, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        stored = 0
        for data, out in zip(datas, answers):
            last = out[-1]
            if last.status_code != 200:
                # Only the start of an upload may be refused.
                assert len(out) == 1 and error(last) == (400, -40000, "Open tmp file error")
                continue
            name = last.json()["data"]["name"]
            assert (w.backup("u1") / folder / name).read_bytes() == data, (rnd, name)
            stored += 1
        assert stored >= 1, (rnd, [a.text for out in answers for a in out])


def form_head(boundary, fields):
    """A multipart body up to the content of its file part, the fields first."""
    text = "".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n"
                   for k, v in fields.items())
    return (text + f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"b\"\r\n\r\n").encode()


def upload_request(boundary, length):
    return (f"POST /quorrelapi/v1/file/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def raw_cut(w, fields, data, send):
    """Sends a multipart upload whose body promises all of `data` but stops after `send` bytes
    of it, then closes the connection."""
    boundary = "cut-" + uuidlib.uuid4().hex
    head = form_head(boundary, fields)
    tail = f"\r\n--{boundary}--\r\n".encode()
    request = upload_request(boundary, len(head) + len(data) + len(tail))
    with socket.create_connection(("127.0.0.1", w.root.port), timeout=30) as s:
        s.sendall(request + head + data[:send])
        time.sleep(0.3)


def resume(w, pid, offset, data):
    """The next part once the broken one is written (parts of one upload queue up)."""
    deadline = time.monotonic() + 15
    while True:
        res = later(w, pid, offset, data[offset:])
        if res.status_code == 200 or time.monotonic() > deadline:
            return res
        assert error(res)[1] == -42012, res.text
        time.sleep(0.2)


def test_cut_off_parts_count_what_arrived(file_world, folder):
    w = file_world
    data = os.urandom(2 * MiB)
    rec = ok(first(w, f"backup\\u1\\{folder}\\", "cut.bin", len(data), data[:MiB]))
    raw_cut(w, {"pid": rec["pid"], "offset": str(MiB)}, data[MiB:], 300000)
    assert ok(resume(w, rec["pid"], MiB + 300000, data))["end_at"] > 0
    assert (w.backup("u1") / folder / "cut.bin").read_bytes() == data
    # Cut off before any file part: nothing to take.
    fields = dict(session=w.users["F"].token, name="n.bin", size="10",
                  todir=f"backup\\u1\\{folder}\\")
    res = upload(w, fields)
    assert error(res) == (400, -40000, "Parse form file error")


@pytest.mark.parametrize("size,part,stored", [
    (8192, 8192, 8208), (5000, 5000, 5008), (3 * MiB, MiB, 3 * MiB + 16), (0, 0, 0)])
def test_safebox_upload_equals_openssl(file_world, folder, size, part, stored):
    w = file_world
    plain = os.urandom(size)
    todir = f"safebox\\u1\\{folder}\\"
    if size == 0:
        ok(upload(w, dict(session=w.users["F"].token, name="s.bin", size="0", todir=todir)))
    else:
        assert upload_all(w, todir, "s.bin", plain, part)["end_at"] > 0
    got = (w.safebox("u1") / folder / "s.bin").read_bytes()
    assert len(got) == stored
    assert got == openssl_enc(w, "u1", plain)


def test_safebox_upload_from_another_device_uses_the_safebox_key(file_world, folder):
    w = file_world
    f = w.users["F"]
    token = w.cloud.token(f.uid, admin=f.admin, client=f.client,
                          user={"uuid": "u3", "nickname": f.nickname})
    assert w.post("user", {"method": "access", "params": {"token": token}}).json()["result"]
    plain = os.urandom(5000)
    todir = f"safebox\\u1\\{folder}\\"
    rec = ok(upload(w, dict(session=token, name="d.bin", size="5000", todir=todir), plain))
    assert rec["uuid"] == "u3" and rec["end_at"] > 0
    assert (w.safebox("u1") / folder / "d.bin").read_bytes() == openssl_enc(w, "u1", plain)


def test_safebox_cut_part_keeps_whole_pieces(file_world, folder):
    w = file_world
    plain = os.urandom(MiB)
    todir = f"safebox\\u1\\{folder}\\"
    fields = dict(session=w.users["F"].token, name="c.bin", size=str(len(plain)), todir=todir)
    # A multipart body that ends inside the part: the answer says how far it got.
    boundary = "b" + uuidlib.uuid4().hex
    body = b"".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n"
                    .encode() for k, v in fields.items())
    body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b\"\r\n"
             f"\r\n").encode() + plain[:300000]
    res = w.http.post(url(w), data=body, timeout=60,
                      headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
    rec = ok(res)
    assert rec["len"] == 299008
    assert error(later(w, rec["pid"], 1000, plain[1000:])) == \
        (400, -40002, "Invalid param 'offset'")
    assert ok(later(w, rec["pid"], 299008, plain[299008:]))["end_at"] > 0
    assert (w.safebox("u1") / folder / "c.bin").read_bytes() == openssl_enc(w, "u1", plain)


def test_safebox_without_a_key_is_refused(file_world, folder):
    w = file_world
    f = w.users["F"]
    nokey = "nk-" + folder
    w.sql(w.backup_db, "INSERT INTO tb_safebox_clients (uid, uuid, meyue, dir, name) "
          "VALUES (?, ?, '', ?, ?)", (f.uid, nokey, w.wire(w.store / "safebox"), nokey))
    try:
        res = first(w, f"safebox\\{nokey}\\", "k.bin", 5000, os.urandom(5000))
        assert error(res) == (400, -43001, "Encrypt file content error")
    finally:
        w.sql(w.backup_db, "DELETE FROM tb_safebox_clients WHERE uuid = ?", (nokey,))
        subprocess.run(["rm", "-rf", str(w.safebox(nokey))], check=False)


# ---- A kill between the last byte and the answer ----

def last_part_withheld(w, pid, offset, data):
    """Sends the last part whole but keeps back the end of the body after its delimiter: the
    server has every byte in the temporary file and has not yet completed. The open socket.
    The server reads a body in whole chunks of 1 MiB: a filler field makes the withheld end
    begin a chunk of its own, so that everything before it reaches the server's parser."""
    boundary = "last-" + uuidlib.uuid4().hex

    def head(pad):
        return form_head(boundary, {"pid": pid, "offset": offset, "pad": "p" * pad})
    close, rest = f"\r\n--{boundary}".encode(), b"--\r\n"
    body = head((-(len(head(0)) + len(data) + len(close))) % MiB) + data + close
    sock = socket.create_connection(("127.0.0.1", w.root.port), timeout=30)
    sock.sendall(upload_request(boundary, len(body) + len(rest)) + body)
    return sock


def kill(w):
    w.server.proc.kill()
    w.server.proc.wait()
    w.server = None


def sha(data):
    return hashlib.sha256(data).hexdigest()


def after_restart_answer(w, request):
    """The answer to `request` once the records have loaded again (-42010 until then)."""
    answers = []

    def answered():
        answers.append(request())
        return not (answers[-1].status_code == 400 and answers[-1].json()["error"]["code"] == -42010)
    wait_until(answered, 30, "the upload records to load")
    return answers[-1]


def after_restart(w, request):
    return ok(after_restart_answer(w, request))


KILLS = [
    # (area, where the kill lands, how the client goes on)
    ("backup", "last byte in", "resend"),
    ("safebox", "last byte in", "resend"),
    ("backup", "last byte in", "ask"),
    ("share", "copy across file systems", "resend"),
    ("share", "copy across file systems", "ask"),
    # The part's name taken by another user's link to a root-only file while the server is down.
    ("share", "copy across file systems, part name taken", "resend"),
]


@pytest.mark.parametrize("area, where, then", KILLS)
def test_an_upload_killed_after_its_last_byte_completes_after_the_restart(file_world, folder,
                                                                         area, where, then):
    """A kill after the last part is all in the temporary file, before the completion answered
    (or while the completion copies it to another file system): the start keeps the upload, and
    the client's next request for it, its last part again or a plain question, completes it with
    exactly the bytes sent; nothing is left behind, the copy's part file included."""
    w = file_world
    if area == "share":
        disk = w.share / folder
        if not w.small_fs or os.stat(w.share).st_dev == os.stat(w.store).st_dev:
            pytest.skip("the shared folder and the upload cache need two file systems (root)")
        todir = w.wire(disk) + "\\"
    else:
        disk = (w.backup if area == "backup" else w.safebox)("u1") / folder
        todir = f"{area}\\u1\\{folder}\\"
    size = 24 * MiB if where.startswith("copy") else 3 * MiB + 1000
    data = os.urandom(size)
    stored = data if area != "safebox" else openssl_enc(w, "u1", data)
    try:
        rec = ok(first(w, todir, "f.bin", size, data[:MiB]))
        pid, last = rec["pid"], rec["len"]
        while last + MiB < size:
            last = ok(later(w, pid, last, data[last:last + MiB]))["len"]
        tmp = w.store / "uploadcache" / w.users["F"].uid / f"{pid}.tmpdata"
        if where == "last byte in":
            sock = last_part_withheld(w, pid, last, data[last:])
            wait_until(lambda: tmp.stat().st_size >= size, 30, "every byte in the temporary file")
            kill(w)
            sock.close()
            assert not (disk / "f.bin").exists()
        else:
            # The completion copies the temporary file beside its target under a part name first.
            def complete():
                try:
                    later(w, pid, last, data[last:])
                except requests.ConnectionError:
                    pass  # the kill
            done = threading.Thread(target=complete, daemon=True)
            done.start()
            deadline = time.monotonic() + 60
            # The part is made without a name and noted on the journal before it takes one: the
            # kill may land as soon as the name shows, bytes in the part or not.
            while not any(n.startswith(".brevane-") for n in os.listdir(disk)):
                assert time.monotonic() < deadline, "the completion never began its copy"
            kill(w)
            done.join(30)
            parts = [n for n in os.listdir(disk) if n.startswith(".brevane-")]
            assert parts and not (disk / "f.bin").exists(), "the kill did not land in the copy"
        taken = {}
        if where.endswith("taken"):
            secret = w.base / f"secret-{folder}"
            secret.write_bytes(b"root only")
            secret.chmod(0o600)
            for name in parts:
                (disk / name).unlink()
                (disk / name).symlink_to(secret)
                taken[name] = secret
        assert tmp.stat().st_size >= size

        w.restart()
        if then == "resend":
            final = after_restart(w, lambda: later(w, pid, last, data[last:]))
        else:
            final = after_restart(w, lambda: upload(w, {"pid": pid, "offset": str(last)}))
        assert (final["name"], final["len"]) == ("f.bin", size) and final["end_at"] > 0
        assert sha((disk / "f.bin").read_bytes()) == sha(stored)
        assert sorted(os.listdir(disk)) == sorted(["f.bin", *taken])
        for name, target in taken.items():  # the other user's links stay, and what they lead to
            assert os.readlink(disk / name) == str(target)
            assert target.read_bytes() == b"root only"
        assert not tmp.exists()
        assert w.sql(w.backup_db, "SELECT count(*) FROM tb_upload_files WHERE pid = ?",
                     (pid,)) == [(0,)]
    finally:
        if w.server is None:
            w.restart()
        if area == "share":
            shutil.rmtree(disk, ignore_errors=True)
        (w.base / f"secret-{folder}").unlink(missing_ok=True)


# ---- A folder on the way swapped for a link ----

def tar_of(name, data):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as tar:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


@pytest.mark.parametrize("restarted, compress", [(False, "file"), (True, "file"), (True, "tar")],
                         ids=["running", "restarted", "restarted-tar"])
def test_a_folder_swapped_for_a_link_during_the_upload_is_never_followed(file_world, folder,
                                                                        restarted, compress):
    """A local user who can write in the shared folder renames the upload's folder away between
    its first part and its last and puts a link to a root-only folder in its place, while the
    server runs or while it is down (the upload reloaded knows no resolved folder, and checks its
    folder again): the completion fails naming the folder, writes nothing behind the link nor
    into the folder moved away, and leaves no part file."""
    w = file_world
    top = w.share / folder
    disk = top / "sub"
    disk.mkdir(parents=True)
    secret = w.base / f"secret-{folder}"
    secret.mkdir(mode=0o700)
    todir = w.wire(disk) + "\\"
    data = os.urandom(2 * MiB)
    if compress == "tar":
        data = tar_of("in-tar.bin", data)
    try:
        rec = ok(first(w, todir, "x.bin", len(data), data[:MiB], compress=compress))
        disk.rename(top / "away")
        disk.symlink_to(secret)
        if restarted:
            w.restart()
            res = after_restart_answer(w, lambda: later(w, rec["pid"], MiB, data[MiB:]))
        else:
            res = later(w, rec["pid"], MiB, data[MiB:])
        assert error(res) == (400, -40000, f"Upload folder moved while uploading: {todir}")
        assert list(secret.iterdir()) == []
        assert list((top / "away").iterdir()) == []
        assert sorted(os.listdir(top)) == ["away", "sub"]
    finally:
        shutil.rmtree(top, ignore_errors=True)
        shutil.rmtree(secret, ignore_errors=True)



@contextlib.contextmanager
def swapping(real, link):
    """Another user exchanges the two names (RENAME_EXCHANGE) again and again meanwhile; with
    `real` gone, he moves the link there and back."""
    libc = ctypes.CDLL(None, use_errno=True)
    stop = threading.Event()
    gone = not real.exists()

    def swap():
        while not stop.is_set():
            if gone:
                link.rename(real)
                real.rename(link)
            else:
                assert libc.renameat2(-100, bytes(real), -100, bytes(link), 2) == 0
    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        yield
    finally:
        stop.set()
        swapper.join()


@pytest.mark.parametrize("when", ["first parts", "completions after a restart",
                                  "completions after a restart, the folder gone"])
def test_uploads_raced_by_a_folder_swapped_for_a_link_stay_in_the_share(file_world, folder, when):
    """Another user swaps the upload's folder with a link to a root-only folder again and again
    while whole files come in first parts, each into a folder yet to be made, or while uploads
    reloaded after a restart complete (their folder there, or moved away so that the link comes
    and goes): whatever the checks, the making and the resolving of the folder see, nothing is
    made or written behind the link, and each file answered as stored lies in the share."""
    w = file_world
    top = w.share / folder
    real, link = top / "a", top / "lnk"
    real.mkdir(parents=True)
    secret = w.base / f"secret-{folder}"
    secret.mkdir(mode=0o700)
    link.symlink_to(secret)
    stored = 0

    def count(res):
        nonlocal stored
        if res.status_code == 200:
            stored += 1
        else:
            # The checks saw the link (-40003), or the making or resolving found it (-40000).
            assert error(res)[:2] in {(400, -40003), (400, -40000)}, res.text
    try:
        if when == "first parts":
            with swapping(real, link):
                for i in range(200):
                    count(first(w, w.wire(real) + f"\\n{i}\\", "x.txt", 5, b"hello"))
                    if i % 20 == 0 and any(os.scandir(secret)):
                        break
        else:
            pids = [ok(first(w, w.wire(real) + "\\", f"x{i}.txt", 10, b"hello"))["pid"]
                    for i in range(150)]
            w.restart()
            if when.endswith("gone"):
                real.rename(top / "away")
            count(after_restart_answer(w, lambda: later(w, pids[0], 5, b"world")))
            with swapping(real, link):
                for pid in pids[1:]:
                    count(later(w, pid, 5, b"world"))
        assert list(secret.iterdir()) == []
        placed = [f for _, _, files in os.walk(top) for f in files]
        assert len(placed) == stored and (stored > 0) != when.endswith("gone")
    finally:
        shutil.rmtree(top, ignore_errors=True)
        shutil.rmtree(secret, ignore_errors=True)
