"""Two clients on the same files at once, against the real brevane: jobs over trees that
overlap, a move whose source a second client replaces while the job copies it, the media list
or a thumbnail's attributes asked while files move or are renamed, and two uploads of one name.

What must hold: every file is whole in one place, as if the requests had come one after the
other; a file that a client's answered upload put in place is never taken by a job that began
before it; the index keeps a row for every indexed file, and that row describes the file's bytes."""

import hashlib
import os
import shutil
import threading
import uuid as uuidlib

import pytest
import requests

from conftest import wait_until
from file_fixture import file_world, upload_folder  # noqa: F401  (the module's world)
from test_crash_survival import ended, ok, task_of, upload
from test_whole_day import tree

MiB = 1 << 20


@pytest.fixture
def base(file_world):
    """A fresh folder in the shared folder (the large file system, not the small backup root)."""
    top = file_world.share / ("two-" + uuidlib.uuid4().hex[:8])
    top.mkdir()
    yield top
    shutil.rmtree(top, ignore_errors=True)


def start(w, cmd, paths, todir, **params):
    answer = w.call("F", "manage", dict(params, cmd=cmd, path=paths, todir=todir))
    assert answer["result"] is True, answer
    return answer["data"]["id"]


def wait_task(w, pid, timeout=120):
    wait_until(lambda: ended(task_of(w, pid)), timeout, f"task {pid} to end")
    return task_of(w, pid)


def fill(top, names, size):
    for rel in names:
        path = top / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(os.urandom(size))


def test_folders_moved_into_each_other_at_once_end_as_one_after_the_other(file_world, base):
    """A into B while B into A: at once, each walked into what the other wrote and the folders
    nested without end."""
    w = file_world
    fill(base, ["A/a0.bin", "A/s/a1.bin", "A/s/t/a2.bin"], 256 * 1024)
    fill(base, ["B/b0.bin", "B/s/b1.bin"], 256 * 1024)
    fill(base, ["A/z/big.bin", "B/z/big.bin"], 16 * MiB)
    before = tree(base)
    a_into_b = start(w, "move", [w.wire(base / "A")], w.wire(base / "B"))
    b_into_a = start(w, "move", [w.wire(base / "B")], w.wire(base / "A"))
    states = sorted(wait_task(w, pid)["state"] for pid in (a_into_b, b_into_a))
    assert states == [4, 4]

    def nested(outer, inner):
        # Both moves, one after the other: `inner` went into `outer` first, then `outer` (now
        # holding it) into a new folder named `inner`.
        out = {}
        for rel, digest in before.items():
            top, _, rest = rel.partition(os.sep)
            out[os.path.join(inner, outer, rest) if top == outer else
                os.path.join(inner, outer, inner, rest)] = digest
        return out

    assert tree(base) in (nested("B", "A"), nested("A", "B"))


def test_move_keeps_a_source_that_an_upload_replaced_while_it_was_copied(file_world, base):
    w = file_world
    src, out = base / "src", base / "out"
    out.mkdir()
    new = b"the client's newer file" * 100
    # The upload must land while the job copies; a fast machine may finish first: then again.
    for _ in range(3):
        shutil.rmtree(src, ignore_errors=True)
        for p in out.iterdir():
            p.unlink()
        fill(src, ["big.bin"], 256 * MiB)
        old = tree(src)["big.bin"]
        pid = start(w, "move", [w.wire(src / "big.bin")], w.wire(out))
        wait_until(lambda: (task_of(w, pid) or {}).get("len", 0) > 0 or ended(task_of(w, pid)),
                   60, "the move to begin copying")
        raced = not ended(task_of(w, pid))
        rec = ok(upload(w, dict(session=w.users["F"].token, name="big.bin", size=str(len(new)),
                                todir=w.wire(src) + "\\", overwrite="1"), new))
        assert rec["end_at"] > 0, rec
        raced = raced and not ended(task_of(w, pid))
        t = wait_task(w, pid)
        assert t["state"] == 4, t
        # The answered upload is where the client put it. The job either placed its copy first
        # (the old bytes moved) or found its source replaced and dropped the copy, as it must
        # after a delete and an upload of the name, which look the same.
        assert (src / "big.bin").read_bytes() == new
        assert tree(out) in ({}, {"big.bin": old})
        if raced:
            break
    else:
        pytest.fail("the move always ended before the upload", pytrace=False)


@pytest.fixture
def folder(file_world):
    yield from upload_folder(file_world, "two-")


def test_media_list_asked_while_files_move_keeps_every_row(file_world, folder):
    """The list drops the rows of files that are gone; a row it read just before a move gave it
    the file's new place is not one of them."""
    w = file_world
    top = f"backup\\u1\\{folder}"
    names = [f"p{i:03}.jpg" for i in range(60)]
    for name in names:
        ok(upload(w, dict(session=w.users["F"].token, name=name, size="10", todir=top + "\\a\\"),
                  b"0123456789"))
    (w.backup("u1") / folder / "b").mkdir()
    done = threading.Event()
    refused = []

    def list_media():
        with requests.Session() as http:
            while not done.is_set():
                res = http.post(f"{w.base_url}/quorrelapi/v1/file", timeout=60, json={
                    "method": "listdb", "session": w.users["F"].token,
                    "params": {"ftype": ["pic"], "num": 200, "path": top}})
                if res.status_code != 200:
                    refused.append(res.text)

    listers = [threading.Thread(target=list_media) for _ in range(3)]
    for t in listers:
        t.start()
    try:
        for name in names:
            assert wait_task(w, start(w, "move", [f"{top}\\a\\{name}"], top + "\\b"))["state"] == 4
    finally:
        done.set()
        for t in listers:
            t.join()
    assert refused == []
    rows = w.sql(w.backup_db, "SELECT path FROM tb_backup_files WHERE path LIKE ? ORDER BY path",
                 (top + "\\%",))
    assert [r[0] for r in rows] == [f"{top}\\b\\{name}" for name in names]


def test_thumbnail_asked_about_while_its_file_is_renamed_stays(file_world, folder):
    """The attributes of a thumbnail whose file is gone remove it as an orphan; a file that a
    rename is moving, with its thumbnail after it, is not gone."""
    w = file_world
    (w.backup("u1") / folder).mkdir()
    (w.backup("u1") / folder / "p.jpg").write_bytes(b"x" * 100)
    thumbs = w.thumb("backup", "u1") / folder
    thumbs.mkdir(parents=True)
    (thumbs / ".tb_p.jpg.jpg").write_bytes(b"thumb")
    done = threading.Event()

    def ask():
        with requests.Session() as http:
            while not done.is_set():
                for name in ("p", "q"):
                    http.post(f"{w.base_url}/quorrelapi/v1/file", timeout=60, json={
                        "method": "manage", "session": w.users["A"].token,
                        "params": {"cmd": "attributes",
                                   "path": f"thumb\\backup\\u1\\{folder}\\.tb_{name}.jpg.jpg"}})

    askers = [threading.Thread(target=ask) for _ in range(3)]
    for t in askers:
        t.start()
    name = "p"
    try:
        for _ in range(60):
            other = "q" if name == "p" else "p"
            answer = w.call("F", "manage", dict(cmd="rename", newname=f"{other}.jpg",
                                                path=f"backup\\u1\\{folder}\\{name}.jpg"))
            assert answer["result"] is True, answer
            name = other
            assert [p.name for p in thumbs.iterdir()] == [f".tb_{name}.jpg.jpg"]
    finally:
        done.set()
        for t in askers:
            t.join()
    shutil.rmtree(thumbs, ignore_errors=True)


def test_two_uploads_of_one_name_at_once_leave_the_row_of_the_file_kept(file_world, folder):
    """Both replace the name; the row must be the one of the upload whose bytes stayed (a client
    that finds its md5 in the index takes the file as stored)."""
    w = file_world
    todir = f"backup\\u1\\{folder}\\"
    # F's second device session (one session's uploads of one name in one second share an id).
    f = w.users["F"]
    second = w.cloud.token(f.uid, admin=f.admin, client=f.client,
                           user={"uuid": f.uuid, "nickname": f.nickname})
    ok(w.post("user", {"method": "access", "params": {"token": second}}))
    sessions = [f.token, second]
    mismatched = []
    for round_ in range(40):
        datas = [os.urandom(200000 + k) for k in range(2)]
        answers = [None, None]

        def put(k):
            answers[k] = upload(w, dict(session=sessions[k], name="f.jpg", todir=todir,
                                        size=str(len(datas[k])), overwrite="1",
                                        md5=hashlib.md5(datas[k]).hexdigest()), datas[k])

        clients = [threading.Thread(target=put, args=(k,)) for k in range(2)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        for res in answers:
            ok(res)
        kept = (w.backup("u1") / folder / "f.jpg").read_bytes()
        rows = w.sql(w.backup_db, "SELECT md5, size FROM tb_backup_files WHERE path = ?",
                     (todir + "f.jpg",))
        if rows != [(hashlib.md5(kept).hexdigest(), len(kept))]:
            mismatched.append((round_, rows))
    assert mismatched == []
