"""The file method "decrypt" against the real brevane: a plain copy of a safebox file written
into a shared folder, its progress followed over the event WebSocket."""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time
import uuid as uuidlib
from pathlib import Path

import pytest
import requests

from conftest import wait_until
from file_fixture import file_world, store_room  # noqa: F401  (the module's world)
from safebox_oracle import openssl_enc, pattern
from ws_client import Closed, WsClient

MiB = 1 << 20
SUB = "/quorrelapi/v1/event/ws/sub"


def subscribe(w, user):
    ws = WsClient(w.root.port)
    answer = ws.open(f"{SUB}?session={w.users[user].token}")
    assert answer.status == 101, answer.body
    return ws


def decrypt(w, path, to_dir, user="F"):
    params = {}
    if path is not None:
        params["path"] = path
    if to_dir is not None:
        params["to_dir"] = to_dir
    return w.call(user, "decrypt", params)


def events_until_done(ws, timeout=60):
    """Raw texts of the decrypt events up to the one that ends the job."""
    texts = []
    while True:
        text = ws.recv_text(timeout)
        e = json.loads(text)
        if e["channel"] != "file" or e["action"] != "decrypt":
            continue
        texts.append(text)
        if e["content"]["state"] in (4, -1):
            return texts


@pytest.fixture
def place(file_world):
    """A fresh folder in the shared folder S and a fresh name prefix; both removed afterwards."""
    w = file_world
    tag = "x-" + uuidlib.uuid4().hex[:8]
    out = w.share / tag
    out.mkdir()
    yield out, tag
    shutil.rmtree(out, ignore_errors=True)
    for p in w.safebox("u1").glob(tag + "*"):
        p.unlink()


def put_safebox(w, name, plain, uuid="u1"):
    w.make_file(w.safebox(uuid) / name, openssl_enc(w.safebox_passwords[uuid], plain))
    return f"safebox\\{uuid}\\{name}"


def test_progress_events_reach_only_the_requester(file_world, place):
    w, (out, tag) = file_world, place
    plain = pattern(2 * MiB + 5000, 1)
    stored = len(openssl_enc(w.safebox_passwords["u1"], plain))
    v = put_safebox(w, tag + ".bin", plain)
    f_ws, g_ws = subscribe(w, "F"), subscribe(w, "G")
    try:
        answer = decrypt(w, v, w.wire(out))
        data = answer["data"]
        assert answer["result"] is True
        assert data["pid"].startswith("dec.") and len(data["pid"]) == 16
        to_path = w.wire(out / (tag + ".bin"))
        assert data == {"errmsg": "", "length": 0, "path": v, "pid": data["pid"], "size": 0,
                        "state": 0, "to_dir": w.wire(out), "to_path": to_path}
        assert list(data) == sorted(data)

        texts = events_until_done(f_ws)
        events = [json.loads(t) for t in texts]
        # One per block, but for the ones a newer one took the place of while the client was
        # behind: the first and the end always come.
        seen = [(e["content"]["state"], e["content"]["length"]) for e in events]
        assert seen[0] == (1, MiB) and seen[-2:] == [(1, stored), (4, stored)], seen
        assert set(seen) <= {(1, MiB), (1, 2 * MiB), (1, stored), (4, stored)}, seen
        for text, e in zip(texts, events):
            assert list(e) == ["channel", "uid", "action", "content"]
            assert e["uid"] == w.users["F"].uid
            content = e["content"]
            assert list(content) == sorted(content), text
            assert (content["pid"], content["size"], content["to_path"]) == \
                (data["pid"], stored, to_path)
        assert (out / (tag + ".bin")).read_bytes() == plain
        assert sorted(p.name for p in out.iterdir()) == [tag + ".bin"]
        g_ws.expect_nothing(1)
    finally:
        f_ws.close()
        g_ws.close()


def test_existing_targets(file_world, place):
    w, (out, tag) = file_world, place
    plain = pattern(9000, 2)
    v = put_safebox(w, tag + ".bin", plain)
    f_ws = subscribe(w, "F")
    try:
        # A file of that name is replaced.
        (out / (tag + ".bin")).write_bytes(b"old" * 10000)
        data = decrypt(w, v, w.wire(out))["data"]
        assert data["to_path"] == w.wire(out / (tag + ".bin"))
        assert json.loads(events_until_done(f_ws)[-1])["content"]["state"] == 4
        assert (out / (tag + ".bin")).read_bytes() == plain

        # A folder of that name stays; the copy takes a free name.
        (out / (tag + ".bin")).unlink()
        (out / (tag + ".bin")).mkdir()
        (out / (tag + ".bin") / "inner.txt").write_bytes(b"keep")
        data = decrypt(w, v, w.wire(out))["data"]
        assert data["to_path"] == w.wire(out / (tag + "_1.bin"))
        last = json.loads(events_until_done(f_ws)[-1])["content"]
        assert (last["state"], last["to_path"]) == (4, data["to_path"])
        assert (out / (tag + ".bin") / "inner.txt").read_bytes() == b"keep"
        assert (out / (tag + "_1.bin")).read_bytes() == plain
    finally:
        f_ws.close()


def test_failed_jobs_end_with_one_event(file_world, place):
    w, (out, tag) = file_world, place
    v = put_safebox(w, tag + ".bin", pattern(100, 3))
    keyless = "nokey-" + uuidlib.uuid4().hex[:6]
    w.sql(w.backup_db, "INSERT INTO tb_safebox_clients (uid, uuid, meyue, dir, name, create_at) "
          "VALUES (?, ?, 'not-a-key', ?, ?, 0)",
          (w.users["F"].uid, keyless, w.wire(w.store / "safebox"), keyless))
    w.make_file(w.safebox(keyless) / "k.bin", openssl_enc(w.safebox_passwords["u1"], b"k" * 50))
    # A FIFO with no writer where a stored file should be: the job ends instead of waiting.
    os.mkfifo(w.safebox("u1") / (tag + "-fifo.bin"))
    f_ws = subscribe(w, "F")
    try:
        for path, to_dir, errmsg in [
                (v, w.wire(out / "missing"), None),
                (f"safebox\\{keyless}\\k.bin", w.wire(out), "UUID safebox not ready"),
                (f"safebox\\u1\\{tag}-fifo.bin", w.wire(out), None)]:
            assert decrypt(w, path, to_dir)["data"]["state"] == 0
            texts = events_until_done(f_ws)
            assert len(texts) == 1, texts
            content = json.loads(texts[0])["content"]
            assert content["state"] == -1 and content["errmsg"] != ""
            if errmsg is not None:
                assert content["errmsg"] == errmsg
        assert list(out.iterdir()) == []
    finally:
        f_ws.close()
        w.sql(w.backup_db, "DELETE FROM tb_safebox_clients WHERE uuid = ?", (keyless,))
        shutil.rmtree(w.safebox(keyless), ignore_errors=True)


def test_refused_requests_publish_nothing(file_world, place, tmp_path):
    w, (out, tag) = file_world, place
    v = put_safebox(w, tag + ".bin", pattern(100, 4))
    g_file = put_safebox(w, tag + "-g.bin", pattern(100, 4), uuid="u2")
    backup = w.make_file(w.backup("u1") / (tag + ".bin"), b"b")
    f_ws = subscribe(w, "F")
    try:
        cases = [
            (None, w.wire(out), -40002, "Invalid param 'path'"),
            (v, None, -40002, "Invalid param 'to_dir'"),
            (v, "", -40002, "Invalid param 'to_dir'"),
            (f"backup\\u1\\{backup.name}", w.wire(out), -40000, "Only decrypt safebox file"),
            (g_file, w.wire(out), -40003, "Permission denied"),
            (v, w.wire(tmp_path), -40003, "Permission denied"),
        ]
        for path, to_dir, code, msg in cases:
            answer = decrypt(w, path, to_dir)
            assert answer == {"result": False, "error": {"code": code, "msg": msg}}, (path, to_dir)
        f_ws.expect_nothing(1)
        assert list(out.iterdir()) == []
    finally:
        f_ws.close()
        backup.unlink()
        (w.safebox("u2") / (tag + "-g.bin")).unlink()


def test_to_dir_in_posix_form(file_world, place):
    w, (out, tag) = file_world, place
    plain = pattern(5000, 5)
    v = put_safebox(w, tag + ".bin", plain)
    f_ws = subscribe(w, "F")
    try:
        data = decrypt(w, v, str(out))["data"]
        assert (data["to_dir"], data["to_path"]) == (str(out), w.wire(out / (tag + ".bin")))
        assert json.loads(events_until_done(f_ws)[-1])["content"]["state"] == 4
        assert (out / (tag + ".bin")).read_bytes() == plain
    finally:
        f_ws.close()


def test_the_pc_program_decrypts_into_any_folder_it_may_write(file_world, place, tmp_path):
    """The desktop on the PC (login client "server") opens safebox files through copies in its
    private folder, outside every shared folder; a phone session stays held to the shares."""
    w, (out, tag) = file_world, place
    plain = pattern(MiB + 5, 6)
    v = put_safebox(w, tag + ".bin", plain)
    private = tmp_path / "Tessaly" / "safebox"
    private.mkdir(parents=True)
    a_ws, f_ws = subscribe(w, "A"), subscribe(w, "F")
    try:
        refused = {"result": False, "error": {"code": -40003, "msg": "Permission denied"}}
        assert decrypt(w, v, w.wire(private), user="F") == refused
        for to_dir in (w.wire(private), str(private)):
            answer = decrypt(w, v, to_dir, user="A")
            assert answer["result"] is True, answer
            assert answer["data"]["to_path"] == w.wire(private / (tag + ".bin"))
            last = json.loads(events_until_done(a_ws)[-1])
            assert (last["uid"], last["content"]["state"]) == (w.users["A"].uid, 4)
            assert (private / (tag + ".bin")).read_bytes() == plain
        f_ws.expect_nothing(1)
        assert sorted(p.name for p in private.iterdir()) == [tag + ".bin"]
    finally:
        a_ws.close()
        f_ws.close()


def test_the_pc_program_is_refused_relative_climbing_and_linked_folders(file_world, place,
                                                                         tmp_path):
    w, (out, tag) = file_world, place
    v = put_safebox(w, tag + ".bin", pattern(100, 7))
    outside = tmp_path / "outside"
    outside.mkdir()
    link = w.backup("u1") / (tag + "-link")
    link.symlink_to(outside)
    a_ws = subscribe(w, "A")
    try:
        for to_dir in ["Tessaly\\safebox", "Tessaly/safebox",
                       w.wire(tmp_path) + "\\outside\\..\\outside",
                       str(tmp_path) + "/outside/..",
                       w.wire(link), w.wire(link) + "\\", w.wire(link / "sub"),
                       w.store_wire + "safebox\\u2\\..\\u1"]:
            answer = decrypt(w, v, to_dir, user="A")
            assert answer == {"result": False,
                              "error": {"code": -40003, "msg": "Permission denied"}}, to_dir
        a_ws.expect_nothing(1)
        assert list(outside.iterdir()) == []
    finally:
        a_ws.close()
        link.unlink()


# ---- Bounds ----

TOO_MANY = {"result": False, "error": {"code": -40000, "msg": "Too many decrypt jobs: 32"}}
TOO_MANY_OF_ONE = {"result": False, "error": {"code": -40000, "msg": "Too many decrypt jobs: 8"}}
# Large enough that most of F's jobs still run or wait when its 32 calls have been answered.
SHARE_FILE_MIB = 32
DISK_FULL = {"result": False, "error": {"code": -42025, "msg": "Disk available space not enough"}}


def threads_of(w):
    text = Path(f"/proc/{w.server.proc.pid}/status").read_text()
    return int(re.search(r"Threads:\s+(\d+)", text).group(1))


def part_files(folder):
    return [p for p in folder.rglob(".brevane-*.part")]


def test_a_burst_of_calls_holds_few_threads_and_part_files(file_world, place):
    """200 calls at once for one 8 MiB file, each into a folder of its own: a few jobs run at a
    time and a few more wait; the rest are refused with a clear error (the caller's own bound,
    the tighter one). Every accepted job ends with the whole plain file in its folder; a refused
    one leaves its folder empty."""
    w, (out, tag) = file_world, place
    plain = pattern(8 * MiB, 11)
    name = tag + ".bin"
    v = put_safebox(w, name, plain)
    n, clients = 200, 16
    dirs = [out / f"d{i:03}" for i in range(n)]
    for d in dirs:
        d.mkdir()
    before = threads_of(w)
    peak = {"threads": 0, "parts": 0}
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            try:
                peak["threads"] = max(peak["threads"], threads_of(w) - before)
                peak["parts"] = max(peak["parts"], len(part_files(out)))
            except FileNotFoundError:  # a part file went while the walk passed it
                pass
            time.sleep(0.01)

    answers = [None] * n
    gate = threading.Barrier(clients)
    url = f"{w.base_url}/quorrelapi/v1/file"

    def call(k):
        with requests.Session() as http:
            gate.wait()
            for i in range(k, n, clients):
                body = {"method": "decrypt", "session": w.users["F"].token,
                        "params": {"path": v, "to_dir": w.wire(dirs[i])}}
                answers[i] = http.post(url, json=body, timeout=60).json()

    def done(i):
        p = dirs[i] / name
        return p.exists() and p.stat().st_size == len(plain)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        callers = [threading.Thread(target=call, args=(k,)) for k in range(clients)]
        for t in callers:
            t.start()
        for t in callers:
            t.join()
        accepted = [i for i, a in enumerate(answers) if a["result"]]
        refused = [a for a in answers if not a["result"]]
        # A job that fails leaves nothing: the whole file in every accepted folder, and no part
        # anywhere, is every job's end.
        wait_until(lambda: all(done(i) for i in accepted) and not part_files(out), 180,
                   "every accepted job's file")
    finally:
        sampling.set()
        sampler.join()
    print(f"{len(accepted)} accepted, {len(refused)} refused; peak: {peak['threads']} threads "
          f"more, {peak['parts']} part files")
    # Before the bound: a thread pair and a part file per call, 196 threads more and 103 part
    # files at once. Now four jobs (a reader thread each) and the 16 clients' HTTP workers; a walk
    # of the 200 folders is no snapshot: each job that ends and starts the next one while a walk
    # goes on may count twice (6 seen on two busy cores).
    assert peak["parts"] <= 8, peak
    assert peak["threads"] <= 64, peak
    for i in accepted:
        assert [p.name for p in dirs[i].iterdir()] == [name], i
        assert (dirs[i] / name).read_bytes() == plain, i
    assert refused and all(a == TOO_MANY_OF_ONE for a in refused), refused[:3]
    for i, a in enumerate(answers):
        if not a["result"]:
            assert list(dirs[i].iterdir()) == [], i
    # The room comes back once they ended.
    again = out / "again"
    again.mkdir()
    assert decrypt(w, v, w.wire(again))["result"] is True
    wait_until(lambda: (again / name).exists() and not part_files(again), 60, "one more copy")
    assert (again / name).read_bytes() == plain


@pytest.fixture
def small_disk(tmp_path):
    """A 64 MiB tmpfs, mounted for the test (needs root)."""
    disk = tmp_path / "small"
    disk.mkdir()
    if os.geteuid() != 0 or subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(disk)],
            capture_output=True).returncode != 0:
        pytest.skip("mounting a small tmpfs needs root")
    yield disk
    subprocess.run(["umount", str(disk)], check=False)


def fill(folder, leave):
    """A file in folder that leaves `leave` bytes free on its file system."""
    st = os.statvfs(folder)
    (folder / "filler").write_bytes(b"\0" * (st.f_bavail * st.f_frsize - leave))


def test_a_copy_without_room_is_refused_before_a_part_exists(file_world, place, small_disk):
    """The PC's program decrypts into a folder of a small disk with 10 MiB free: a 12 MiB copy is
    refused at the call and leaves nothing; a 4 MiB one still works."""
    w, (out, tag) = file_world, place
    fits, too_big = pattern(4 * MiB, 12), pattern(12 * MiB, 13)
    small, large = put_safebox(w, tag + "-s.bin", fits), put_safebox(w, tag + "-l.bin", too_big)
    target = small_disk / "t"
    target.mkdir()
    fill(small_disk, 10 * MiB)
    a_ws = subscribe(w, "A")
    try:
        assert decrypt(w, large, w.wire(target), user="A") == DISK_FULL
        assert list(target.iterdir()) == [], "a refused copy left a file"
        assert decrypt(w, small, w.wire(target), user="A")["result"] is True
        assert json.loads(events_until_done(a_ws)[-1])["content"]["state"] == 4
        assert (target / (tag + "-s.bin")).read_bytes() == fits
        a_ws.expect_nothing(1)
    finally:
        a_ws.close()


def calls_at_once(w, user, path, dirs):
    """One "decrypt" call per folder, all at once from threads of their own; their answers."""
    answers = [None] * len(dirs)
    gate = threading.Barrier(len(dirs))
    url = f"{w.base_url}/quorrelapi/v1/file"

    def call(i):
        with requests.Session() as http:
            gate.wait()
            body = {"method": "decrypt", "session": w.users[user].token,
                    "params": {"path": path, "to_dir": w.wire(dirs[i])}}
            answers[i] = http.post(url, json=body, timeout=60).json()

    callers = [threading.Thread(target=call, args=(i,)) for i in range(len(dirs))]
    for t in callers:
        t.start()
    for t in callers:
        t.join()
    return answers


def test_one_member_holds_at_most_its_share_of_the_places(file_world, place):
    """F asks for 32 decryptions at once, as many as the server takes from everyone together: 8
    are taken (4 run, 4 wait) and the rest refused with F's own bound, and G's one is still
    taken while F's wait. Before, F's 32 were all taken and G was refused with the whole bound."""
    w, (out, tag) = file_world, place
    plain = pattern(SHARE_FILE_MIB * MiB, 14)
    name = tag + ".bin"
    v = put_safebox(w, name, plain)
    g_file = put_safebox(w, tag + "-g.bin", pattern(MiB, 15), uuid="u2")
    dirs = [out / f"f{i:02}" for i in range(32)] + [out / "g"]
    for d in dirs:
        d.mkdir()
    try:
        answers = calls_at_once(w, "F", v, dirs[:32])
        # A job that ended gave its place back, and its file took its name before: counted
        # after the last answer, these are all the places F got back meanwhile.
        accepted = [i for i, a in enumerate(answers) if a["result"]]
        ended = sum((dirs[i] / name).exists() for i in accepted)
        g_answer = decrypt(w, g_file, w.wire(dirs[-1]), user="G")
        refused = [a for a in answers if not a["result"]]
        print(f"F: {len(accepted)} taken ({ended} ended by then), {len(refused)} refused; "
              f"G: {g_answer.get('error') or 'taken'}")
        assert g_answer["result"] is True, g_answer
        assert 8 <= len(accepted) <= 8 + ended, (len(accepted), ended)
        assert refused and all(a == TOO_MANY_OF_ONE for a in refused), refused[:3]
        wait_until(lambda: all((dirs[i] / name).exists() for i in accepted) and
                   (dirs[-1] / (tag + "-g.bin")).exists() and not part_files(out), 120,
                   "every taken job's file")
        for i in accepted:
            assert (dirs[i] / name).read_bytes() == plain, i
        # F's places came back as its jobs ended.
        assert decrypt(w, v, w.wire(dirs[accepted[0]]))["result"] is True
        wait_until(lambda: not part_files(out), 60, "F's next job")
    finally:
        (w.safebox("u2") / (tag + "-g.bin")).unlink()


# ---- A stop or a kill mid-way ----

# Large enough that four jobs at once are mid-way for a while.
STOP_FILE_MIB = 64
# The user's own files beside the jobs' folders, one named as the server names part files.
USER_FILES = {"keep.txt": b"the user's", ".brevane-0123456789abcdef.part": b"the user's too"}


def jobs_parts(out):
    """The part files below out that the jobs wrote (not the user's look-alike), with data."""
    found = []
    for p in part_files(out):
        try:
            if p.name not in USER_FILES and p.stat().st_size > 0:
                found.append(p)
        except FileNotFoundError:
            pass
    return found


def crash(w):
    w.server.proc.kill()
    w.server.proc.wait()
    w.server = None


def stop_or_kill(w, how, parts):
    """Stops the server, which leaves none of the jobs' part files, or kills it mid-way."""
    if how == "SIGTERM":
        assert w.server.stop(signal.SIGTERM) == 0
        w.server = None
        left = parts()
        assert left == [], f"{len(left)} part files after the stop: " \
                           f"{[p.stat().st_size >> 20 for p in left]} MiB"
    else:
        crash(w)
        assert parts(), "the jobs ended before the kill"


@pytest.mark.parametrize("how", ["SIGTERM", "SIGKILL"])
def test_a_stop_or_a_kill_mid_way_leaves_no_plain_copy(file_world, place, how):
    """Eight decryptions of one file into a shared folder, four running and four waiting, when
    the server is stopped or killed: no part file (plain text of the safebox file) outlives the
    stop, nor a kill once the server started again. The user's files are as they were."""
    w, (out, tag) = file_world, place
    name = tag + ".bin"
    for file, data in USER_FILES.items():
        (out / file).write_bytes(data)
    dirs = [out / f"d{i}" for i in range(8)]
    for d in dirs:
        d.mkdir()

    def ours():
        return jobs_parts(out)

    with store_room(w, (STOP_FILE_MIB + 32) << 20):
        plain = pattern(STOP_FILE_MIB * MiB, 21)
        v = put_safebox(w, name, plain)
        try:
            assert all(a["result"] for a in calls_at_once(w, "F", v, dirs))
            deadline = time.monotonic() + 60
            while len(ours()) < 4:
                assert time.monotonic() < deadline, "four jobs never ran at once"
                time.sleep(0.001)
            stop_or_kill(w, how, ours)
            waited = sum(not (d / name).exists() for d in dirs) - 4
            assert waited > 0, "no job waited any more"
            w.restart()
            left = ours()
            assert left == [], f"{len(left)} part files after the start: " \
                               f"{[p.stat().st_size >> 20 for p in left]} MiB"
            for file, data in USER_FILES.items():
                assert (out / file).read_bytes() == data, file
            for d in dirs:
                done = list(d.iterdir())
                assert done == [] or (done == [d / name] and done[0].read_bytes() == plain), d
        finally:
            if w.server is None:
                w.restart()
            (w.safebox("u1") / name).unlink()
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()


@pytest.mark.parametrize("how", ["SIGTERM", "SIGKILL"])
@pytest.mark.parametrize("cmd", ["copy", "move"])
def test_a_copy_out_of_the_safebox_stopped_mid_way_leaves_no_plain_copy(file_world, place, cmd,
                                                                        how):
    """A copy or a move of a safebox file into a shared folder writes its plain text through a
    part file: a stop ends the job and removes it before the process leaves, and a kill leaves
    nothing the next start does not remove. The safebox file and the user's files stay."""
    w, (out, tag) = file_world, place
    name = tag + ".bin"
    for file, data in USER_FILES.items():
        (out / file).write_bytes(data)

    def ours():
        return jobs_parts(out)

    with store_room(w, (STOP_FILE_MIB + 32) << 20):
        v = put_safebox(w, name, pattern(STOP_FILE_MIB * MiB, 22))
        stored = (w.safebox("u1") / name).read_bytes()
        try:
            answer = w.call("F", "manage", {"cmd": cmd, "path": [v], "todir": w.wire(out)})
            assert answer["result"] is True, answer
            deadline = time.monotonic() + 60
            while not ours():
                assert time.monotonic() < deadline, "the job wrote nothing"
                time.sleep(0.001)
            stop_or_kill(w, how, ours)
            w.restart()
            left = ours()
            assert left == [], f"{len(left)} part files after the start: " \
                               f"{[p.stat().st_size >> 20 for p in left]} MiB"
            assert not (out / name).exists(), "the stop came after the copy"
            assert (w.safebox("u1") / name).read_bytes() == stored
            for file, data in USER_FILES.items():
                assert (out / file).read_bytes() == data, file
        finally:
            if w.server is None:
                w.restart()
            (w.safebox("u1") / name).unlink(missing_ok=True)


# ---- Events to a client that reads ----

# Each job's progress comes once per MiB: four of these make a burst of over a hundred events.
BURST_FILE_MIB = 32
BURST_ROUNDS = 3


@contextlib.contextmanager
def large_safebox_file(w, tag, mib, seed):
    """A safebox file of `mib` MiB (pattern `seed`) and the room it takes, for the block: its
    virtual path and its stored size. Removed afterwards."""
    with store_room(w, (mib + 32) << 20):
        plain = pattern(mib * MiB, seed)
        stored = len(openssl_enc(w.safebox_passwords["u1"], plain))
        v = put_safebox(w, tag + ".bin", plain)
        del plain
        try:
            yield v, stored
        finally:
            (w.safebox("u1") / (tag + ".bin")).unlink()


def test_a_client_that_reads_gets_each_jobs_first_and_last_event(file_world, place):
    """F reads its events as they come while four decryptions run: it stays connected, and of
    each job it gets the first progress event and the end, with the progress between in order.
    Before, the server dropped it a few tenths of a second in, as a subscriber ten events
    behind, and the ends never came."""
    w, (out, tag) = file_world, place
    with large_safebox_file(w, tag, BURST_FILE_MIB, 22) as (v, stored):
        # A drop needs the server's writer to fall behind, which a busy machine does now and
        # then: each round is another chance for it.
        for r in range(BURST_ROUNDS):
            (out / f"r{r}").mkdir()
            read_four_decryptions(w, out / f"r{r}", v, stored)


def read_four_decryptions(w, out, v, stored):
    """Four decryptions of v (stored bytes long) into folders of out, F's subscriber reading all
    the while; checks each job's events."""
    # Small socket buffers, as a phone on a slow link has: the reader takes every frame, later.
    ws = WsClient(w.root.port, rcvbuf=4096)
    assert ws.open(f"{SUB}?session={w.users['F'].token}").status == 101
    events, ended = [], []

    def read():
        try:
            while sum(e["state"] in (4, -1) for e in events) < 4:
                e = json.loads(ws.recv_text(120))
                if (e["channel"], e["action"]) == ("file", "decrypt"):
                    events.append(e["content"])
        except (Closed, OSError) as e:
            ended.append(repr(e))

    reader = threading.Thread(target=read)
    reader.start()
    try:
        pids = []
        for i in range(4):
            (out / f"d{i}").mkdir()
            answer = decrypt(w, v, w.wire(out / f"d{i}"))
            assert answer["result"] is True, answer
            pids.append(answer["data"]["pid"])
        reader.join(180)
        assert not ended, f"the connection ended after {len(events)} events: {ended}"
        for pid in pids:
            mine = [(e["state"], e["length"]) for e in events if e["pid"] == pid]
            assert mine[0] == (1, MiB) and mine[-1] == (4, stored), (mine[:2], mine[-2:])
            lengths = [n for _, n in mine[:-1]]
            assert lengths == sorted(set(lengths)) and lengths[-1] == stored, lengths
        print(f"{len(events)} events for {4 * (stored // MiB + 2)} published")
    finally:
        ws.close()
        reader.join(10)


# Large enough that four jobs at once run for a few seconds on a sanitized build.
PACED_FILE_MIB = 96


def test_a_reader_at_twenty_frames_a_second_gets_a_few_progress_events_a_second(file_world,
                                                                                place):
    """F reads its events at 20 frames a second on the kernel's default socket buffers while four
    decryptions run, then lets the subscription go while a fifth runs, and a new subscription
    gets a sixth job's every event. Each job's progress comes a few times a second, its first and
    last and its end among them: before, every block's (a hundred a job here, a thousand for a
    1 GiB file), which filled the kernel's buffers until the server's ping waited behind
    them longer than the pong wait and the reader was cut."""
    w, (out, tag) = file_world, place
    with large_safebox_file(w, tag, PACED_FILE_MIB, 23) as (v, stored):
        ws = subscribe(w, "F")
        pids, started = [], time.monotonic()
        for i in range(4):
            (out / f"d{i}").mkdir()
            answer = decrypt(w, v, w.wire(out / f"d{i}"))
            assert answer["result"] is True, answer
            pids.append(answer["data"]["pid"])
        events = []
        while sum(e["state"] in (4, -1) for e in events) < 4:
            e = json.loads(ws.recv_text(120))
            if (e["channel"], e["action"]) == ("file", "decrypt"):
                events.append(e["content"])
            time.sleep(0.05)
        took = time.monotonic() - started
        for pid in pids:
            mine = [(e["state"], e["length"]) for e in events if e["pid"] == pid]
            assert mine[0] == (1, MiB) and mine[-2:] == [(1, stored), (4, stored)], \
                (mine[:2], mine[-2:])
            # Four a second, and beside them the first two, the last and the end.
            assert len(mine) <= 4 * took + 5, f"{len(mine)} events in {took:.1f} s"
        print(f"{len(events)} events for 4 jobs in {took:.1f} s")
        # A job that runs while nobody listens, then one that a new subscription follows.
        ws.close()
        (out / "d4").mkdir()
        assert decrypt(w, v, w.wire(out / "d4"))["result"] is True
        ws = subscribe(w, "F")
        (out / "d5").mkdir()
        pid = decrypt(w, v, w.wire(out / "d5"))["data"]["pid"]
        mine = []
        while not mine or mine[-1][0] == 1:
            e = json.loads(ws.recv_text(120))
            if (e["channel"], e["action"]) == ("file", "decrypt") and e["content"]["pid"] == pid:
                mine.append((e["content"]["state"], e["content"]["length"]))
        assert mine[0] == (1, MiB) and mine[-1] == (4, stored), mine
        ws.close()
