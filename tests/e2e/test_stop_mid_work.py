"""Work cut short, as a person meets it: brevane told to stop (SIGTERM) inside an upload part,
ended by SIGTERM or SIGKILL inside the move of a folder of many files, a copy cancelled and at
once started again over the same target, and a move whose source a client fills again while
the job still runs.

What must hold: no half-written file shows under a real name; an upload resumes from the length
the server acknowledged and ends byte-identical; a move never loses a file (each is whole at its
source or at its target); the databases open and answer after a restart."""

import errno
import hashlib
import os
import shutil
import signal
import sqlite3
import threading
import time
import uuid as uuidlib

import pytest

import safebox_oracle
from conftest import wait_until
from file_fixture import FileWorld, file_world  # noqa: F401  (the module's world)
from test_crash_survival import (crash, digest, ended, is_part, listed_names, make_tree, ok,
                                 open_part, start_copy, task_of, tree_state, upload,
                                 upload_case)

MiB = 1 << 20


def fresh_share(w, prefix):
    base = w.share / (prefix + uuidlib.uuid4().hex[:8])
    base.mkdir()
    return base


def start_move(w, paths, dest_wire, **params):
    answer = w.call("F", "manage", dict(params, cmd="move", path=paths, todir=dest_wire))
    assert answer["result"] is True, answer
    return answer["data"]["id"]


def cancel(w, pid):
    res = w.post("file/task", {"method": "manage", "params": {"cmd": "cancel", "pid": pid}},
                 user="F")
    assert res.json() == {"result": True, "data": {}}, res.text


def wait_task(w, pid, timeout=120):
    wait_until(lambda: ended(task_of(w, pid)), timeout, f"task {pid} to end")
    return task_of(w, pid)


def make_files(top, folders, per_folder, big=0, big_size=0):
    return make_tree(top, folders, big, big_size, per_folder)


def whole_at(top, rel, want):
    p = top / rel
    return p.is_file() and digest(p) == want


def databases_answer(w):
    for db in (w.config_db, w.backup_db):
        with sqlite3.connect(db, timeout=10) as conn:
            assert conn.execute("PRAGMA integrity_check").fetchall() == [("ok",)], db
        conn.close()
    assert w.list("F", path="backup\\u1")["result"] is True


def first_part(w, name, todir, data, length):
    """Starts an upload of data with its first `length` bytes: (pid, acknowledged length, the
    server's temporary file)."""
    first = ok(upload(w, dict(session=w.users["F"].token, name=name, size=str(len(data)),
                              todir=todir), data[:length]))
    pid = first["pid"]
    return pid, first["len"], w.store / "uploadcache" / w.users["F"].uid / f"{pid}.tmpdata"


# ---- An upload part under way when the server is told to stop ----

@pytest.mark.parametrize("area", ["backup", "safebox"])
def test_stop_inside_an_upload_part_with_the_client_still_sending(file_world, area):
    w = file_world
    name, folder, todir, data, stored = upload_case(w, area, "stop-up-", 16 * MiB)
    try:
        pid, acked, tmp = first_part(w, "s.bin", todir, data, 4 * MiB)
        sock = open_part(w, pid, acked, data[acked:])
        try:
            sock.sendall(data[acked:acked + 6 * MiB])
            wait_until(lambda: tmp.stat().st_size > acked, 30, "the part to reach its file")
            # The client neither finishes nor hangs up: the stop must not wait for it.
            code = w.server.stop(signal.SIGTERM)
            w.server = None
        finally:
            sock.close()
        assert code == 0

        w.restart()
        assert listed_names(w, "F", todir) == []
        assert list(folder.iterdir()) == []
        answers = []

        def resend():
            res = upload(w, {"pid": pid, "offset": str(acked)}, data[acked:acked + 6 * MiB])
            answers.append(res)
            return not (res.status_code == 400 and res.json()["error"]["code"] == -42010)
        wait_until(resend, 15, "the upload record to load")
        rec = ok(answers[-1])
        while rec["end_at"] == 0:
            rec = ok(upload(w, {"pid": pid, "offset": str(rec["len"])},
                            data[rec["len"]:rec["len"] + 6 * MiB]))
        assert (folder / "s.bin").read_bytes() == stored
        got = w.http.get(f"{w.base_url}/quorrelapi/v1/file/download",
                         params={"session": w.users["F"].token, "path": todir + "s.bin"},
                         timeout=60)
        assert got.status_code == 200 and got.content == data
        databases_answer(w)
    finally:
        if w.server is None:
            w.restart()
        shutil.rmtree(folder, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))
        w.sql(w.backup_db, "DELETE FROM tb_upload_files")


# ---- A client cut off inside a part, then two resuming at once ----

@pytest.mark.parametrize("area", ["backup", "safebox"])
def test_part_cut_off_then_resumed_by_two_clients_at_once(file_world, area):
    w = file_world
    name, folder, todir, data, stored = upload_case(w, area, "two-up-", 12 * MiB)
    try:
        pid, acked, tmp = first_part(w, "t.bin", todir, data, 2 * MiB)
        sock = open_part(w, pid, acked, data[acked:])
        sock.sendall(data[acked:acked + 3 * MiB + 777])
        wait_until(lambda: tmp.stat().st_size > acked, 30, "the part to reach its file")
        sock.close()  # the client's connection drops inside the part

        # The phone and the tablet both resume from what they last heard: one short part, one
        # long. Whichever the server takes last, its answer holds, and the upload goes on from
        # the longer of the two.
        answers = []

        def resume(n):
            answers.append(upload(w, {"pid": pid, "offset": str(acked)},
                                  data[acked:acked + n]))
        threads = [threading.Thread(target=resume, args=(n,)) for n in (1 * MiB, 5 * MiB)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        lens = sorted(ok(a)["len"] for a in answers)
        assert lens == [acked + MiB, acked + 5 * MiB], lens
        rec = ok(upload(w, {"pid": pid, "offset": str(lens[-1])}, data[lens[-1]:]))
        assert rec["end_at"] > 0 and rec["len"] == len(data)
        assert (folder / "t.bin").read_bytes() == stored
        assert sorted(p.name for p in folder.iterdir()) == ["t.bin"]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))
        w.sql(w.backup_db, "DELETE FROM tb_upload_files")


# ---- A move of many files cut short ----

def stop_server(w, how):
    if how == "kill":
        crash(w)
    else:
        assert w.server.stop(signal.SIGTERM) == 0
        w.server = None


@pytest.mark.parametrize("how", ["kill", "term"])
def test_move_of_a_folder_cut_short_loses_no_file(file_world, how):
    w = file_world
    base = fresh_share(w, f"stop-mv-{how}-")
    src, out = base / "tree", base / "out"
    out.mkdir()
    try:
        # Folders pause the walk; the large files keep a part under way for a while.
        sums = make_files(src, 30, 4, big=3, big_size=48 * MiB)
        pid = start_move(w, [w.wire(src)], w.wire(out))

        def half_moved():
            finals, _ = tree_state(out / "tree") if (out / "tree").exists() else ([], [])
            return len(finals) >= 40
        wait_until(half_moved, 60, "the move to bring over 40 files")
        stop_server(w, how)

        only_target = only_source = 0
        for rel, want in sums.items():
            at_src, at_dst = whole_at(src, rel, want), whole_at(out / "tree", rel, want)
            assert at_src or at_dst, f"{rel} is whole neither at its source nor at the target"
            only_target += at_dst and not at_src
            only_source += at_src and not at_dst
        assert only_target and only_source, "the stop did not land mid-way"
        finals, parts = tree_state(out / "tree")
        for rel in finals:
            assert digest(out / "tree" / rel) == sums[rel], f"{rel} is not its source"

        w.restart()
        databases_answer(w)
        t = task_of(w, pid)
        assert t is None or t["state"] != 4, t
        for rel in parts:
            assert not any(is_part(n) for n in
                           listed_names(w, "F", w.wire((out / "tree" / rel).parent)))
        # The person asks for the move again, replacing what is there: the rest comes over and
        # what the first run brought stays.
        t = wait_task(w, start_move(w, [w.wire(src)], w.wire(out), overwrite=1))
        assert t["state"] == 4, t
        assert not src.exists()
        assert {rel: digest(out / "tree" / rel) for rel in tree_state(out / "tree")[0]} == sums
    finally:
        if w.server is None:
            w.restart()
        shutil.rmtree(base, ignore_errors=True)


def test_move_in_the_backup_area_killed_and_asked_again_keeps_the_index_whole(file_world):
    """The media index follows the files: after a kill mid-way and the move asked again, every
    file has exactly one row, at the place where it now is."""
    w = file_world
    name = "stop-idx-" + uuidlib.uuid4().hex[:8]
    top = w.backup("u1") / name
    v = f"backup\\u1\\{name}"
    try:
        sums = make_files(top / "tree", 40, 2)
        for rel in sums:
            path = v + "\\tree\\" + rel.replace("/", "\\")
            d, _, leaf = path.rpartition("\\")
            w.sql(w.backup_db, "INSERT INTO tb_backup_files (uid, uuid, path, dir, name, type) "
                  "VALUES ('1002', 'u1', ?, ?, ?, 'pic')", (path, d + "\\", leaf))
        (top / "out").mkdir()
        pid = start_move(w, [v + "\\tree"], v + "\\out")
        wait_until(lambda: (top / "out" / "tree" / "d015").exists() or ended(task_of(w, pid)),
                   60, "the move to be half-way")
        crash(w)
        assert (top / "tree" / "d039" / "f0.bin").exists(), "the kill came after the move"

        w.restart()
        t = wait_task(w, start_move(w, [v + "\\tree"], v + "\\out", overwrite=1))
        assert t["state"] == 4, t
        assert {rel: digest(top / "out" / "tree" / rel)
                for rel in tree_state(top / "out" / "tree")[0]} == sums
        rows = w.sql(w.backup_db, "SELECT path FROM tb_backup_files WHERE path LIKE ?",
                     (v + "\\%",))
        want = sorted(v + "\\out\\tree\\" + rel.replace("/", "\\") for rel in sums)
        assert sorted(r[0] for r in rows) == want
    finally:
        if w.server is None:
            w.restart()
        shutil.rmtree(top, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))



def test_move_asked_again_after_its_row_followed_keeps_the_row(file_world):
    """The state a kill between a moved file's row update and its source's removal leaves: the
    target file and the row at the target (its srcdir the source's folder), the source still on
    disk without a row. The move asked again replaces the target with the source and must keep
    that row, not drop it as a replaced file's."""
    w = file_world
    name = "stop-row-" + uuidlib.uuid4().hex[:8]
    top = w.backup("u1") / name
    v = f"backup\\u1\\{name}"
    try:
        (top / "tree").mkdir(parents=True)
        (top / "out" / "tree").mkdir(parents=True)
        for place in (top / "tree" / "a.jpg", top / "out" / "tree" / "a.jpg"):
            place.write_bytes(b"picture")
        w.sql(w.backup_db, "INSERT INTO tb_backup_files (uid, uuid, path, dir, name, type, srcdir) "
              "VALUES ('1002', 'u1', ?, ?, 'a.jpg', 'pic', ?)",
              (v + "\\out\\tree\\a.jpg", v + "\\out\\tree\\", v + "\\tree\\"))
        t = wait_task(w, start_move(w, [v + "\\tree"], v + "\\out", overwrite=1))
        assert t["state"] == 4, t
        assert not (top / "tree").exists()
        assert (top / "out" / "tree" / "a.jpg").read_bytes() == b"picture"
        rows = w.sql(w.backup_db, "SELECT path FROM tb_backup_files WHERE path LIKE ?",
                     (v + "\\%",))
        assert [r[0] for r in rows] == [v + "\\out\\tree\\a.jpg"]
    finally:
        shutil.rmtree(top, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))


def rows_below(w, v):
    return w.sql(w.backup_db, "SELECT path, srcdir, size, md5 FROM tb_backup_files "
                 "WHERE path LIKE ? ORDER BY path", (v + "\\%",))


def test_replacing_move_drops_the_row_of_an_earlier_file_that_came_the_same_way(file_world):
    """The row at the target followed an earlier f.jpg from X; the f.jpg moved now is another file
    (copied into X, so without a row). That row describes the replaced bytes: it goes, and the
    moved file, which had no row, has none."""
    w = file_world
    name = "stop-other-" + uuidlib.uuid4().hex[:8]
    top = w.backup("u1") / name
    v = f"backup\\u1\\{name}"
    first, second = os.urandom(5000), os.urandom(9000)
    try:
        (top / "T").mkdir(parents=True)
        (top / "elsewhere").mkdir()
        (top / "elsewhere" / "f.jpg").write_bytes(second)
        rec = ok(upload(w, dict(session=w.users["F"].token, name="f.jpg", size=str(len(first)),
                                todir=v + "\\X\\", md5=hashlib.md5(first).hexdigest()), first))
        assert rec["end_at"] > 0, rec
        assert wait_task(w, start_move(w, [v + "\\X\\f.jpg"], v + "\\T"))["state"] == 4
        assert rows_below(w, v) == [(v + "\\T\\f.jpg", v + "\\X\\", 5000,
                                     hashlib.md5(first).hexdigest())]
        assert wait_task(w, start_copy(w, v + "\\elsewhere\\f.jpg", v + "\\X"))["state"] == 4
        t = wait_task(w, start_move(w, [v + "\\X\\f.jpg"], v + "\\T", overwrite=1))
        assert t["state"] == 4, t
        assert (top / "T" / "f.jpg").read_bytes() == second and not (top / "X" / "f.jpg").exists()
        assert rows_below(w, v) == []
    finally:
        shutil.rmtree(top, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))


# ---- Cancel and start again ----

def test_copy_cancelled_and_started_again_over_the_same_target(file_world):
    w = file_world
    base = fresh_share(w, "stop-cp-")
    src, out = base / "tree", base / "out"
    out.mkdir()
    try:
        sums = make_files(src, 4, 2, big=3, big_size=64 * MiB)
        first = start_copy(w, w.wire(src), w.wire(out))
        wait_until(lambda: (task_of(w, first) or {}).get("len", 0) > 0, 60, "the copy to begin")
        cancel(w, first)
        again = start_copy(w, w.wire(src), w.wire(out), overwrite=1)
        assert wait_task(w, first)["state"] in (3, 4)
        t = wait_task(w, again)
        assert t["state"] == 4, t
        finals, parts = tree_state(out / "tree")
        assert parts == []
        assert {rel: digest(out / "tree" / rel) for rel in finals} == sums
        assert sorted(p.name for p in out.iterdir()) == ["tree"]
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_move_cancelled_and_asked_again_with_replace_loses_no_file(file_world):
    w = file_world
    base = fresh_share(w, "stop-mv-again-")
    src, out = base / "tree", base / "out"
    out.mkdir()
    try:
        # A busy machine may let the move finish before the cancel lands; then it is tried again.
        for _ in range(3):
            shutil.rmtree(src, ignore_errors=True)
            shutil.rmtree(out / "tree", ignore_errors=True)
            sums = make_files(src, 6, 3, big=3, big_size=64 * MiB)
            # Folders after the large files: the job's pause per folder made leaves the cancel
            # time to land on a fast disk.
            for i in range(10):
                data = os.urandom(1000 + i)
                FileWorld.make_file(src / f"zz{i:02}" / "f.bin", data)
                sums[f"zz{i:02}/f.bin"] = hashlib.sha256(data).hexdigest()
            first = start_move(w, [w.wire(src)], w.wire(out))
            wait_until(lambda: (task_of(w, first) or {}).get("len", 0) > 70 * MiB or
                       ended(task_of(w, first)), 60, "the move to bring over a large file")
            cancel(w, first)
            wait_task(w, first)
            if tree_state(src)[0]:
                break
        else:
            pytest.fail("the move always ended before the cancel", pytrace=False)
        assert any(whole_at(out / "tree", rel, s) and not (src / rel).exists()
                   for rel, s in sums.items()), "the cancel came before any file was moved"
        t = wait_task(w, start_move(w, [w.wire(src)], w.wire(out), overwrite=1))
        assert t["state"] == 4, t
        lost = [rel for rel, s in sums.items()
                if not whole_at(src, rel, s) and not whole_at(out / "tree", rel, s)]
        assert lost == []
        assert {rel: digest(out / "tree" / rel) for rel in tree_state(out / "tree")[0]} == sums
        assert not src.exists()
    finally:
        shutil.rmtree(base, ignore_errors=True)


# ---- A move's source filled again while the job runs ----

def upload_plain(w, todir, name, data):
    rec = ok(upload(w, dict(session=w.users["F"].token, name=name, size=str(len(data)),
                            todir=todir), data))
    assert rec["end_at"] > 0, rec


def test_file_put_into_a_moved_folder_again_is_kept(file_world):
    """The folder went first; while the job works on the entries after it, a client uploads a
    file into a folder of the same name. The job's end must not take that file with it."""
    w = file_world
    base = fresh_share(w, "stop-refill-")
    src, out = base / "src", base / "out"
    out.mkdir()
    try:
        make_files(src / "album", 2, 2)
        singles = []
        for i in range(150):
            (src / f"s{i:03}.bin").write_bytes(b"single %d" % i)
            singles.append(w.wire(src / f"s{i:03}.bin"))
        pid = start_move(w, [w.wire(src / "album")] + singles, w.wire(out))
        wait_until(lambda: not (src / "album").exists() or ended(task_of(w, pid)), 60,
                   "the folder to be moved")
        assert not ended(task_of(w, pid)), "the job ended before the folder came back"
        upload_plain(w, w.wire(src / "album") + "\\", "new.jpg", b"taken after the move")
        t = wait_task(w, pid)
        assert t["state"] == 4, t
        assert (out / "album" / "d000" / "f0.bin").exists()
        kept = [p for p in (src / "album", out / "album") if (p / "new.jpg").exists()]
        assert kept, "the file uploaded after the folder moved is gone"
        assert (kept[0] / "new.jpg").read_bytes() == b"taken after the move"
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_file_put_into_a_folder_the_walk_has_passed_is_kept(file_world):
    """A client uploads into a sub-folder of the tree that the move's walk has already emptied;
    the end of the walk must not remove that file with the source folder."""
    w = file_world
    base = fresh_share(w, "stop-walk-")
    src, out = base / "tree", base / "out"
    out.mkdir()
    try:
        make_files(src, 80, 1)
        pid = start_move(w, [w.wire(src)], w.wire(out))
        wait_until(lambda: (out / "tree" / "d020").exists() or ended(task_of(w, pid)), 60,
                   "the walk to pass d000")
        assert not ended(task_of(w, pid)), "the walk ended before the upload"
        upload_plain(w, w.wire(src / "d000") + "\\", "new.jpg", b"late arrival")
        t = wait_task(w, pid)
        assert t["state"] == 4, t
        kept = [p for p in (src / "d000", out / "tree" / "d000") if (p / "new.jpg").exists()]
        assert kept, "the file uploaded into the walked folder is gone"
        assert (kept[0] / "new.jpg").read_bytes() == b"late arrival"
        assert (out / "tree" / "d079" / "f0.bin").is_file()
    finally:
        shutil.rmtree(base, ignore_errors=True)


# ---- The backup root fills up mid-way ----

def fill_to(folder, name, leave):
    """A file under folder that leaves about `leave` bytes free on its file system."""
    st = os.statvfs(folder)
    room = st.f_bavail * st.f_frsize - leave
    filler = folder / name
    block = b"\0" * MiB
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        while room > 0:
            try:
                room -= os.write(fd, block[:min(room, MiB)])
            except OSError as e:  # a job writing meanwhile took the rest
                if e.errno != errno.ENOSPC:
                    raise
                break
    finally:
        os.close(fd)
    return filler


def test_move_into_a_backup_root_that_fills_up_keeps_every_file(file_world):
    w = file_world
    if not w.small_fs:
        pytest.skip("the backup root is not on a small tmpfs here (needs root to mount one)")
    base = fresh_share(w, "full-mv-")
    src = base / "tree"
    dest = w.backup("u1") / ("full-" + base.name)
    dest.mkdir()
    copies = fresh_share(w, "full-cp-")
    filler = w.store / ("filler-" + base.name)
    try:
        # Small files first, the large ones last: the disk runs full in the middle of the move.
        sums = make_files(src, 6, 2, big=8, big_size=3 * MiB)
        # A copy of the move's own tree holds it: a move shares its tree with no other job, so
        # the move, its space check passed, waits until the copy ends. Empty folders before the
        # tree keep the copy busy (a pause after each folder) and away from the tree's files.
        for i in range(100):
            (base / "a-slow" / f"s{i:03}").mkdir(parents=True)
        holder = start_copy(w, w.wire(base), w.wire(copies))
        wait_until(lambda: (task_of(w, holder) or {}).get("state") == 1, 60, "the copy to run")
        pid = start_move(w, [w.wire(src)], f"backup\\u1\\{dest.name}")
        wait_until(lambda: task_of(w, pid) is not None, 60, "the move to be listed")
        assert task_of(w, pid)["state"] == 0, task_of(w, pid)
        fill_to(w.store, filler.name, 256 << 10)
        # Still waiting with the disk full: the fill lands after the check, before any copy.
        assert task_of(w, pid)["state"] == 0, task_of(w, pid)
        assert task_of(w, holder)["state"] == 1, "the copy ended before the disk was full"
        cancel(w, holder)
        t = wait_task(w, pid)
        assert t["state"] == -1, t
        moved = [rel for rel, want in sums.items() if whole_at(dest / "tree", rel, want)]
        assert moved and not any(rel.startswith("z-big/") for rel in moved), moved
        for rel, want in sums.items():
            assert whole_at(src, rel, want) or whole_at(dest / "tree", rel, want), rel
        finals, parts = tree_state(dest / "tree")
        for rel in finals:
            assert digest(dest / "tree" / rel) == sums[rel], f"{rel} is not its source"
        assert parts == [], "a failed copy left its part behind"
        assert any(whole_at(src, rel, want) for rel, want in sums.items())
        filler.unlink()
        databases_answer(w)
    finally:
        filler.unlink(missing_ok=True)
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(copies, ignore_errors=True)
        shutil.rmtree(dest, ignore_errors=True)


def test_upload_part_that_meets_a_full_disk_resumes_once_there_is_room(file_world):
    w = file_world
    if not w.small_fs:
        pytest.skip("the backup root is not on a small tmpfs here (needs root to mount one)")
    name = "full-up-" + uuidlib.uuid4().hex[:8]
    folder = w.backup("u1") / name
    data = os.urandom(8 * MiB)
    filler = w.store / ("filler-" + name)
    try:
        pid, acked, _ = first_part(w, "f.bin", f"backup\\u1\\{name}\\", data, 2 * MiB)
        fill_to(w.store, filler.name, 512 << 10)
        res = upload(w, {"pid": pid, "offset": str(acked)}, data[acked:])
        assert res.status_code == 400, res.text
        assert not (folder / "f.bin").exists()
        filler.unlink()
        rec = ok(upload(w, {"pid": pid, "offset": str(acked)}, data[acked:]))
        assert rec["end_at"] > 0 and (folder / "f.bin").read_bytes() == data
        databases_answer(w)
    finally:
        filler.unlink(missing_ok=True)
        shutil.rmtree(folder, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))
        w.sql(w.backup_db, "DELETE FROM tb_upload_files")


# ---- A safebox file decrypted into a folder ----

def test_decrypt_into_a_folder_killed_mid_way_lists_no_half_plain_copy(file_world):
    """A crash must not leave a half-written plain copy of a safebox file where a listing (which
    shows hidden names unless told otherwise) or a download finds it."""
    w = file_world
    name = "stop-dec-" + uuidlib.uuid4().hex[:8]
    folder = fresh_share(w, "stop-dec-")
    plain = os.urandom(16 * MiB)
    box = w.make_file(w.safebox("u1") / (name + ".bin"),
                      safebox_oracle.openssl_enc(w.safebox_passwords["u1"], plain))
    try:
        answer = w.call("F", "decrypt", {"path": f"safebox\\u1\\{name}.bin",
                                         "to_dir": w.wire(folder)})
        assert answer["result"] is True, answer

        def writing():
            try:
                return any(e.stat().st_size > 0 for e in os.scandir(folder))
            except FileNotFoundError:  # renamed meanwhile
                return False
        deadline = time.monotonic() + 60
        while not writing():
            assert time.monotonic() < deadline, "the decryption wrote nothing"
            time.sleep(0.001)
        crash(w)
        assert not (folder / (name + ".bin")).exists(), "the kill came after the decryption"
        assert len(list(folder.iterdir())) == 1

        w.restart()
        listed = w.list("F", path=w.wire(folder))
        assert listed["result"] is True and listed["data"]["files"] == [], listed
    finally:
        if w.server is None:
            w.restart()
        shutil.rmtree(folder, ignore_errors=True)
        box.unlink(missing_ok=True)
