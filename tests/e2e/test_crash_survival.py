"""Crashes survived: brevane is killed with SIGKILL in the middle of an upload, a copy job and a
backup-root move, then started again on the same roots. Each kill lands on a partial state the
test has seen on disk, not after a guessed sleep, and each case checks that it did land mid-way.

What must hold afterwards: an upload resumes from the length the server reports and no file
takes its final name before it is whole; a copy leaves no short or different file under a real
name, its leftovers are never listed and a later job sweeps them; an interrupted move waits for
the owner and, continued, completes with every byte in place."""

import hashlib
import os
import shutil
import signal
import socket
import time
import uuid as uuidlib
from pathlib import Path

import pytest

import safebox_oracle
from conftest import wait_until
from file_fixture import FileWorld, built_world, file_world  # noqa: F401  (the module's world)

MiB = 1 << 20
PART_PREFIX, PART_SUFFIX = ".brevane-", ".part"


def crash(w):
    """Ends the server as a crash would; w.restart() then starts it on the same roots."""
    w.server.proc.kill()
    w.server.proc.wait()
    w.server = None


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def is_part(name):
    return name.startswith(PART_PREFIX) and name.endswith(PART_SUFFIX)


def listed_names(w, user, folder):
    answer = w.list(user, path=folder)
    assert answer["result"] is True, answer
    return sorted(e["name"] for e in answer["data"]["files"])


# ---- Upload ----

def upload(w, fields, data):
    return w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload", data=fields,
                       files={"file": ("blob", data)}, timeout=120)


def ok(res):
    assert res.status_code == 200, res.text
    body = res.json()
    assert body["result"] is True, body
    return body["data"]


def open_part(w, pid, offset, body):
    """A later part whose request promises all of body; the socket and the bytes still to send."""
    boundary = "crash-" + uuidlib.uuid4().hex
    head = "".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n"
                   for k, v in (("pid", pid), ("offset", offset))).encode()
    head += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b\"\r\n"
             "\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    request = (f"POST /quorrelapi/v1/file/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
               f"Content-Length: {len(head) + len(body) + len(tail)}\r\n\r\n").encode()
    sock = socket.create_connection(("127.0.0.1", w.root.port), timeout=30)
    sock.sendall(request + head)
    return sock


def upload_case(w, area, prefix, size):
    """A fresh folder of device u1's area for one upload of random bytes:
    (name, folder, todir, data, what the finished file must hold)."""
    name = prefix + uuidlib.uuid4().hex[:8]
    folder = (w.backup if area == "backup" else w.safebox)("u1") / name
    todir = f"{area}\\u1\\{name}\\"
    data = os.urandom(size)
    # A safebox stores the file encrypted with its device's key.
    stored = data if area == "backup" else \
        safebox_oracle.openssl_enc(w.safebox_passwords["u1"], data)
    return name, folder, todir, data, stored


@pytest.mark.parametrize("area", ["backup", "safebox"])
def test_upload_killed_inside_a_part_resumes_from_the_reported_length(file_world, area):
    w = file_world
    name, folder, todir, data, stored = upload_case(w, area, "crash-up-", 24 * MiB)
    target = w.make_file(folder / "big.bin", b"the file before the upload")
    try:
        first = ok(upload(w, dict(session=w.users["F"].token, name="big.bin", size=str(len(data)),
                                  todir=todir, overwrite="1"), data[:4 * MiB]))
        pid, acked = first["pid"], first["len"]
        assert acked == 4 * MiB
        tmp = w.store / "uploadcache" / w.users["F"].uid / f"{pid}.tmpdata"

        # The next part: half of its body goes out, and the server is killed once it has
        # written some of it.
        sock = open_part(w, pid, acked, data[acked:])
        sock.sendall(data[acked:acked + 10 * MiB])
        wait_until(lambda: tmp.stat().st_size > acked, 30, "the part to reach the temporary file")
        crash(w)
        sock.close()
        written = tmp.stat().st_size
        assert acked < written < len(data), "the kill did not land inside the part"

        w.restart()
        # Nothing took the final name: the old file is whole and alone in its folder.
        assert target.read_bytes() == b"the file before the upload"
        assert listed_names(w, "F", todir) == ["big.bin"]
        assert sorted(p.name for p in folder.iterdir()) == ["big.bin"]

        # The records load in the background after a start; the re-sent part is answered with
        # the length the server now holds, and the client goes on from there.
        answers = []

        def resend():
            res = upload(w, {"pid": pid, "offset": str(acked)}, data[acked:acked + 8 * MiB])
            loading = res.status_code == 400 and res.json()["error"]["code"] == -42010
            answers.append(res)
            return not loading
        wait_until(resend, 15, "the upload record to load")
        rec = ok(answers[-1])
        assert (rec["len"], rec["end_at"]) == (acked + 8 * MiB, 0)
        assert target.read_bytes() == b"the file before the upload"
        while rec["end_at"] == 0:
            rec = ok(upload(w, {"pid": pid, "offset": str(rec["len"])},
                            data[rec["len"]:rec["len"] + 8 * MiB]))
        assert rec["len"] == len(data) and rec["name"] == "big.bin"
        assert target.read_bytes() == stored
        assert sorted(p.name for p in folder.iterdir()) == ["big.bin"]
        assert not tmp.exists()
        assert w.sql(w.backup_db, "SELECT count(*) FROM tb_upload_files WHERE pid = ?",
                     (pid,)) == [(0,)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))
        w.sql(w.backup_db, "DELETE FROM tb_upload_files")


# ---- Copy job ----

def make_tree(top, folders, big, big_size, per_folder=3):
    """Folders of small files, then a folder of large ones: {relative path: sha256}."""
    sums = {}
    for i in range(folders):
        for j in range(per_folder):
            rel = f"d{i:03}/f{j}.bin"
            data = os.urandom(4096 * (j + 1) + i)
            FileWorld.make_file(top / rel, data)
            sums[rel] = hashlib.sha256(data).hexdigest()
    block = os.urandom(MiB)
    if big:
        (top / "z-big").mkdir(parents=True)
    for k in range(big):
        rel = f"z-big/b{k}.bin"
        h = hashlib.sha256()
        with open(top / rel, "wb") as f:
            # Distinct bytes per file and per MiB, cheaper to make than urandom.
            for m in range(big_size // MiB):
                chunk = bytes([k, m % 256]) + block[2:]
                f.write(chunk)
                h.update(chunk)
        sums[rel] = h.hexdigest()
    return sums


def tree_state(top):
    """(files under final names, part files), by relative path."""
    finals, parts = [], []
    for dirpath, _, names in os.walk(top):
        for n in names:
            rel = os.path.relpath(os.path.join(dirpath, n), top)
            (parts if is_part(n) else finals).append(rel)
    return finals, parts


def start_copy(w, src_wire, dest_wire, user="F", **params):
    answer = w.call(user, "manage", dict(params, cmd="copy", path=[src_wire], todir=dest_wire))
    assert answer["result"] is True, answer
    return answer["data"]["id"]


def task_of(w, pid, user="F"):
    res = w.post("file/task", {"method": "list", "params": {"types": ["cp", "mv"]}}, user=user)
    assert res.status_code == 200, res.text
    return next((t for t in res.json()["data"] if t["pid"] == pid), None)


def ended(task):
    return task is not None and task["state"] not in (0, 1)


def partial_file(src, dest):
    """A large file the copy is writing: a part file, or a final name shorter than its source."""
    try:
        names = os.listdir(dest / "z-big")
    except FileNotFoundError:
        return None
    for n in names:
        if is_part(n):
            return n
        try:
            if os.path.getsize(dest / "z-big" / n) != os.path.getsize(src / "z-big" / n):
                return n
        except FileNotFoundError:  # renamed meanwhile
            pass
    return None


def kill_on_partial_copy(w, pid, src, dest, timeout=60):
    """Kills the server once a large file is being written; False when the job ended first."""
    deadline = time.monotonic() + timeout
    polls = 0
    while time.monotonic() < deadline:
        if partial_file(src, dest):
            crash(w)
            return True
        polls += 1
        if polls % 200 == 0:
            if ended(task_of(w, pid)):
                crash(w)
                return False
        time.sleep(0.001)
    pytest.fail("the copy neither wrote its large files nor ended", pytrace=False)


def test_copy_job_killed_mid_way_leaves_no_half_file_under_a_real_name(file_world):
    w = file_world
    base = w.share / ("crash-cp-" + uuidlib.uuid4().hex[:8])
    src, dest_dir = base / "tree", base / "out"
    dest = dest_dir / "tree"
    try:
        # A larger tree is tried when a fast disk finished the copy before the kill.
        for big_size in (32 * MiB, 96 * MiB, 192 * MiB):
            shutil.rmtree(base, ignore_errors=True)
            dest_dir.mkdir(parents=True)
            sums = make_tree(src, 12, 3, big_size)
            pid = start_copy(w, w.wire(src), w.wire(dest_dir))
            landed = kill_on_partial_copy(w, pid, src, dest)
            finals, parts = tree_state(dest)
            if landed and len(finals) < len(sums):
                break
            w.restart()
        else:
            pytest.fail("the copy always ended before the kill", pytrace=False)
        assert any(rel.startswith("d") for rel in finals), "the kill came before the first file"

        # Every file under a real name is its source, whole.
        for rel in finals:
            assert digest(dest / rel) == sums[rel], f"{rel} differs from its source"
        w.restart()
        t = task_of(w, pid)
        assert t is None or t["state"] != 4, t  # the job never claims success
        # The start removed the parts the kill left: the journal named each.
        assert tree_state(dest)[1] == [], tree_state(dest)[1]
        # A later job completes the tree.
        pid = start_copy(w, w.wire(src), w.wire(dest_dir), overwrite=1)
        wait_until(lambda: ended(task_of(w, pid)), 60, "the copy")
        assert task_of(w, pid)["state"] == 4, task_of(w, pid)
        finals, parts = tree_state(dest)
        assert parts == []
        assert {rel: digest(dest / rel) for rel in finals} == sums
    finally:
        if w.server is None:
            w.restart()
        shutil.rmtree(base, ignore_errors=True)


# ---- Backup-root move ----

class DiskWorld(FileWorld):
    """A world whose backup root is a plain folder: a mount point cannot be removed at the end
    of a move."""

    def _mount_store(self):
        self.store.mkdir(parents=True)


def sys_backup(w, cmd, **params):
    res = w.post("sys", {"method": "backup", "params": dict(params, cmd=cmd)}, user="A")
    assert res.status_code == 200, res.text
    return res.json()


def error_of(answer):
    return (answer.get("error") or {}).get("code"), (answer.get("error") or {}).get("msg")


def files_under(top, skip=("db",)):
    """{relative path: sha256} of every file under top, outside the skipped first folders."""
    out = {}
    for dirpath, dirs, names in os.walk(top):
        if Path(dirpath) == Path(top):
            dirs[:] = [d for d in dirs if d not in skip]
        for n in names:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, top)] = digest(p)
    return out


@pytest.mark.parametrize("how", ["kill", "term"])
def test_backup_root_move_killed_mid_way_is_continued_to_the_end(tmp_path_factory, how):
    w = built_world(DiskWorld, tmp_path_factory, "crash-move")
    try:
        old, new = w.store, w.base / "moved"
        # Many folders (the move pauses after making each) and a few large files.
        for uuid in ("u1", "u2"):
            for i in range(40):
                for j in range(2):
                    w.make_file(w.backup(uuid) / f"m{i:02}" / f"p{j}.jpg", os.urandom(2048 + i + j))
            w.make_file(w.backup(uuid) / "big.bin", os.urandom(6 * MiB))
            w.make_file(w.safebox(uuid) / "s.bin", os.urandom(100000))
            w.make_file(w.thumb("backup", uuid) / "m00" / ".tb_p0.jpg", os.urandom(700))
        before = files_under(old)
        clients = w.sql(w.backup_db, "SELECT uuid, name FROM tb_backup_clients ORDER BY uuid")

        started = sys_backup(w, "chdir", path=str(new))
        assert started["result"] is True, started
        wait_until(lambda: any((new / "backup").rglob("*.jpg")), 30,
                   "the move to copy its first file")
        if how == "kill":
            crash(w)
        else:  # told to stop: the move ends as a crash would leave it, and so resumes
            assert w.server.stop(signal.SIGTERM) == 0
            w.server = None
        moved = {rel for rel in files_under(new) if rel in before}
        assert 0 < len(moved) < len(before), "the kill did not land mid-way"

        w.restart()
        assert ">>> Read interrupt system modify backup dir task:" in w.server.log()
        status = sys_backup(w, "chdir_status")["data"]
        assert (status["status"], status["content"]["dest_path"]) == (-1, w.wire(new) + "\\")
        for path in (new, w.base / "elsewhere"):
            refused = sys_backup(w, "chdir", path=str(path))
            assert error_of(refused) == (-40121, "Modify backup root dir interrupt or error")
            assert refused["data"]["status"] == -1
        # An interrupted move holds nothing back; the old root still serves.
        assert w.list("F", path="backup\\u1\\m00")["result"] is True
        assert files_under(old) == before

        resumed = sys_backup(w, "chdir_continue")
        assert resumed["result"] is True, resumed
        assert (resumed["data"]["times"], resumed["data"]["status"] in (0, 1)) == (2, True)
        gated = w.post("file", {"method": "list", "params": {"path": "backup\\u1"}}, user="F")
        assert (gated.status_code, gated.json()["error"]) == \
            (400, {"code": -40120, "msg": "Is modifing backup root dir"})
        assert sys_backup(w, "chdir_status")["data"]["status"] in (0, 1)

        wait_until(lambda: error_of(sys_backup(w, "chdir_status"))[0] == -40004, 60,
                   "the continued move to end")
        stored = w.sql(w.config_db, "SELECT value FROM tb_confs WHERE key = 'backup_root_dir'")
        assert stored == [(w.wire(new) + "\\",)]
        w.store = new
        assert files_under(new) == before
        assert not (old / "backup").exists() and not (old / "db").exists()
        assert w.sql(w.backup_db, "SELECT uuid, name FROM tb_backup_clients ORDER BY uuid") == \
            clients
        names = listed_names(w, "F", "backup\\u1\\m39")
        assert names == ["p0.jpg", "p1.jpg"]
    finally:
        w.close()
        shutil.rmtree(w.base, ignore_errors=True)
