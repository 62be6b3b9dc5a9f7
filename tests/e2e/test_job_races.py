"""Copy and move jobs raced from outside by a second local user who can write in the shared
folder, as a real one would: a folder on the job's path swapped for a link to a root-only folder
(on exFAT, which has no links, for another folder), a file made under a name the job is about to
take, a part file's name taken over while the server is down after a kill. Nothing outside the
share is read, written or removed, no byte of a user's is lost, and the job says what stopped it.

The swaps land at a set point of the job: the server is stopped (SIGSTOP) once the task list
shows enough files done, the other user acts, and the server goes on (SIGCONT)."""

import contextlib
import hashlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import uuid as uuidlib
from pathlib import Path

import pytest

from file_fixture import FileWorld, built_world, case_blind_disk
from test_file_tasks import find, start, wait
from test_scripts_run_as_root import local_user

MIB = 1 << 20
# Files of a swap row: enough that the job is far from its end when the swap comes.
FILES = {"ext4": 240, "exfat": 48}
FOLDER_MOVED = "Folder moved while the job ran"


@pytest.fixture(scope="module")
def intruder():
    """The other local user's uid."""
    with local_user("brvrace") as (_, uid, _home):
        yield uid


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    """The file world with its shared folder S where the other user can reach it (the test's own
    folders are root's alone)."""
    reachable = Path(tempfile.mkdtemp(prefix="races-", dir="/tmp"))
    reachable.chmod(0o755)

    def prepare(w):
        w.share = reachable / "S"

    try:
        w = built_world(FileWorld, tmp_path_factory, "races-world", prepare)
        yield w
        w.close()
        shutil.rmtree(w.base, ignore_errors=True)
    finally:
        shutil.rmtree(reachable, ignore_errors=True)


@pytest.fixture(scope="module")
def blind_disk(world):
    """An exFAT disk mounted inside S; anyone may write on it, as on a stick."""
    with case_blind_disk(world.share / "blind", size=1 << 30) as mountpoint:
        yield mountpoint


@pytest.fixture(params=["ext4", "exfat"])
def place(request, world):
    """A fresh folder in S on the test machine's disk or on exFAT: (kind, disk path, wire
    path)."""
    top = request.getfixturevalue("blind_disk") if request.param == "exfat" else world.share
    disk = top / ("r-" + uuidlib.uuid4().hex[:8])
    disk.mkdir()
    yield request.param, disk, world.wire(disk)
    shutil.rmtree(disk, ignore_errors=True)


@pytest.fixture
def vault(world):
    """A root-only folder outside every share, holding files named as the jobs' sources, a link
    and a FIFO."""
    folder = world.base / ("vault-" + uuidlib.uuid4().hex[:8])
    folder.mkdir(mode=0o700)
    for i in range(max(FILES.values())):
        (folder / name_of(i)).write_bytes(b"secret %d" % i)
    (folder / "link").symlink_to(folder / name_of(0))
    os.mkfifo(folder / "fifo", 0o600)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def name_of(i):
    return f"f{i:03d}.bin"


def data_of(i):
    return (b"%04d" % i) * (MIB // 4)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def look(root):
    """Every entry below root, no link followed: relative path -> kind and, for a file, its
    bytes' digest, for a link, where it points."""
    found = {}
    for p in sorted(Path(root).rglob("*")):
        st = p.lstat()
        rel = p.relative_to(root).as_posix()
        if stat.S_ISLNK(st.st_mode):
            found[rel] = ("link", os.readlink(p))
        elif stat.S_ISREG(st.st_mode):
            found[rel] = ("file", digest(p))
        else:
            found[rel] = (stat.S_IFMT(st.st_mode), None)
    return found


def files_below(root, leave_out=None):
    """Relative path -> digest of every regular file below root (no link followed), but those
    below leave_out."""
    return {rel: d for rel, (kind, d) in look(root).items()
            if kind == "file" and not (leave_out and (Path(root) / rel).is_relative_to(leave_out))}


def hand_over(kind, root, uid):
    """Makes everything below root the other user's: what he made in his folder of the share.
    On exFAT everything is everyone's already."""
    for p in [root, *root.rglob("*")] if kind == "ext4" else []:
        os.lchown(p, uid, uid)


def as_intruder(uid, script, *args):
    """Runs a Python script as the other local user, with no group of root's."""
    res = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                          sys.executable, "-c", script, *map(str, args)],
                         cwd="/", capture_output=True, text=True, timeout=60)
    assert res.returncode == 0, res.stderr


# The folder away, and in its place a link to where he cannot go himself.
SWAP_FOR_LINK = "import os, sys; p = sys.argv[1]; os.rename(p, p + '.away'); " \
                "os.symlink(sys.argv[2], p)"
# The folder away, and in its place a folder of his holding his files of the given names.
SWAP_FOR_FOLDER = "import os, sys; p = sys.argv[1]; os.rename(p, p + '.away'); os.mkdir(p)\n" \
                  "for n in sys.argv[2:]: open(os.path.join(p, n), 'xb').write(b'planted')"
MAKE_FILE = "import sys; open(sys.argv[1], 'xb').write(sys.argv[2].encode())"
# The item under a name away, and another put under it.
SWAP_NAME = "import os, sys; os.rename(sys.argv[1], sys.argv[2]); " \
            "os.rename(sys.argv[3], sys.argv[1])"
TAKE_NAME = "import os, sys; open(sys.argv[1], 'xb').write(sys.argv[2].encode()); " \
            "os.rename(sys.argv[1], sys.argv[3])"


@contextlib.contextmanager
def server_stopped_at(w, pid, count):
    """Stops the server once job pid has done `count` files, for the block."""
    deadline = time.monotonic() + 120
    while True:
        t = find(w, pid)
        if t is not None and t["state"] not in (0, 1):
            pytest.fail(f"the job ended before the race: {t}")
        if t is not None and t["count"] >= count:
            break
        assert time.monotonic() < deadline, t
        time.sleep(0.002)
    os.kill(w.server.proc.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(w.server.proc.pid, signal.SIGCONT)


# ---- A folder swapped mid-job ----

@pytest.mark.parametrize("cmd", ["copy", "move"])
@pytest.mark.parametrize("swapped", ["target", "source"])
@pytest.mark.parametrize("shape", ["per file", "one folder"])
def test_a_folder_swapped_mid_job_is_never_followed(world, intruder, place, vault, cmd, swapped,
                                                     shape):
    """A member copies or moves files of 1 MiB (one entry each, as a multi-select sends them, or
    their folder as one entry) into T; ten files in, the other user renames the folder the files
    are read from or written to away and puts a link to the root-only folder in its place (on
    exFAT a folder of his with files of the sources' names). The job stops there naming the
    folder; the root-only folder (files, link, FIFO) and his folder are as they were, nothing of
    theirs is in the share, and every source file is whole in the source or the target."""
    w, (kind, root, v) = world, place
    names = [name_of(i) for i in range(FILES[kind])]
    src = root / "A" / "X"
    for i, name in enumerate(names):
        w.make_file(src / name, data_of(i))
    sources = {name: digest(src / name) for name in names}
    (root / "T").mkdir()
    hand_over(kind, root, intruder)
    if shape == "per file":
        paths, written = [v + "\\A\\X\\" + name for name in names], root / "T"
    else:
        paths, written = [v + "\\A\\X"], root / "T" / "X"
    folder = written if swapped == "target" else src
    outside = look(vault)

    pid = start(w, cmd, paths, v + "\\T")
    with server_stopped_at(w, pid, 10):
        if kind == "ext4":
            as_intruder(intruder, SWAP_FOR_LINK, folder, vault)
        else:
            as_intruder(intruder, SWAP_FOR_FOLDER, folder, *names)
    t = wait(w, pid)

    # Nothing outside touched, his folder as he left it, nothing but source bytes in the share
    # (no part left), and every source file whole in the source or the target.
    assert look(vault) == outside
    if kind == "ext4":
        assert os.readlink(folder) == str(vault)
    else:
        assert files_below(folder) == {name: digest(folder / names[0]) for name in names}
        assert (folder / names[0]).read_bytes() == b"planted"
    found = files_below(root, leave_out=folder)
    assert set(found.values()) <= set(sources.values()), t
    assert set(found.values()) == set(sources.values()), t
    if cmd == "copy":
        left = src.with_name("X.away") if swapped == "source" else src
        assert files_below(left) == sources, t
    assert t["state"] == -1, t
    assert f"{FOLDER_MOVED}: {w.wire(folder)}" in [f["errmsg"] for f in t["failed"] or []], t


# ---- A file that appears mid-job ----

@pytest.mark.parametrize("cmd, overwrite, merge", [
    ("copy", 0, False),
    ("copy", 1, False),
    ("move", 1, True),
])
def test_a_file_that_appears_mid_job_is_kept(world, intruder, place, cmd, overwrite, merge):
    """A copy of X (60 files and zz.txt) into an empty T, or a move of it into T where X stands
    (merged, overwrite 1); five files in, someone makes T/X/zz.txt (on exFAT T/x/ZZ.TXT). That
    file is never replaced: the job's takes a free name beside it, and the job ends done. The
    folder the job made on ext4 is root's (0750): there the file comes from root itself."""
    w, (kind, root, v) = world, place
    layout = {f"n{i:02d}.bin": data_of(i)[:MIB // 4] for i in range(60)}
    layout["zz.txt"] = b"the job's zz"
    for name, data in layout.items():
        w.make_file(root / "X" / name, data)
    (root / "T").mkdir()
    if merge:
        w.make_file(root / "T" / "X" / "n00.bin", b"old")  # seen at the start: replaced
    hand_over(kind, root, intruder)
    theirs = root / "T" / ("x/ZZ.TXT" if kind == "exfat" else "X/zz.txt")

    pid = start(w, cmd, [v + "\\X"], v + "\\T", overwrite=overwrite)
    with server_stopped_at(w, pid, 5):
        if kind == "exfat" or merge:
            as_intruder(intruder, MAKE_FILE, theirs, "theirs")
        else:
            theirs.write_bytes(b"theirs")
    t = wait(w, pid)

    assert (t["state"], t["failed"]) == (4, None), t
    want = dict(layout)
    del want["zz.txt"]
    want[theirs.name] = b"theirs"
    want["zz_1.txt"] = layout["zz.txt"]
    got = {p.name: p.read_bytes() for p in (root / "T" / "X").iterdir()}
    assert got == want, t
    if cmd == "move":
        assert not (root / "X").exists(), t
    else:
        assert {p.name: p.read_bytes() for p in (root / "X").iterdir()} == layout, t


# ---- Names of the server's own items taken while it is down ----

def parts_in(folder):
    return list(folder.glob(".brevane-*.part"))


def written_part(folder):
    """The one part in folder once bytes are in it (in the staging folder: in a part below)."""
    parts = parts_in(folder)
    if len(parts) != 1:
        return None
    inner = parts_in(parts[0]) if parts[0].is_dir() else parts
    return parts[0] if inner and inner[0].stat().st_size > 0 else None


# Copies long enough that all are mid-way at the kill; exFAT has a small disk of its own.
KILLED_COPY = {"ext4": 1 << 30, "exfat": 96 << 20}


def test_names_of_a_killed_server_s_items_taken_meanwhile_are_left_to_their_owners(
        world, intruder, place):
    """Four copies into folders of the other user's are killed mid-way: two of a file (a part
    file beside the target), two replacing a folder (built in a staging folder beside it).
    Before the next start he renames a file of his onto one part's name, and root's folder in
    his folder (files he cannot delete) onto one staging folder's name, the staging folder
    away first. The start removes the two untouched items of the server's and leaves the
    two taken names' items as they are, byte for byte."""
    w, (kind, root, v) = world, place
    size = KILLED_COPY[kind]
    if shutil.disk_usage(root).free < 8 * size:
        pytest.skip("not enough room for the four copies")
    for n in ("1", "2", "3", "4"):
        with open(w.make_file(root / ("X" + n) / "big.bin"), "wb") as f:
            f.truncate(size)
        (root / ("T" + n)).mkdir()
    for n in ("3", "4"):
        w.make_file(root / ("T" + n) / ("X" + n) / "old.txt", b"old " + n.encode())
    hand_over(kind, root, intruder)
    roots_files = {"a.txt": b"root's a", "sub/b.txt": b"root's b"}
    for rel, data in roots_files.items():
        w.make_file(root / "T3" / "rootdocs" / rel, data)
    pids = [start(w, "copy", [f"{v}\\X{n}\\big.bin"], f"{v}\\T{n}") for n in ("1", "2")]
    pids += [start(w, "copy", [f"{v}\\X{n}"], f"{v}\\T{n}", overwrite=1) for n in ("3", "4")]
    deadline = time.monotonic() + 120
    while not all(written_part(root / ("T" + n)) for n in ("1", "2", "3", "4")):
        jobs = [find(w, pid) for pid in pids]
        assert all(t is None or t["state"] in (0, 1) for t in jobs), f"a copy ended first: {jobs}"
        assert time.monotonic() < deadline, jobs
        time.sleep(0.002)
    w.server.proc.kill()
    w.server.proc.wait()
    w.server = None
    items = [written_part(root / ("T" + n)) for n in ("1", "2", "3", "4")]
    assert all(items), "a copy ended before the kill"
    part, untouched_part, staging, untouched_staging = items
    as_intruder(intruder, TAKE_NAME, root / "T1" / "mine.txt", "his own", part)
    as_intruder(intruder, SWAP_NAME, staging, root / "T3" / "away", root / "T3" / "rootdocs")

    w.restart()
    deadline = time.monotonic() + 30
    while (untouched_part.exists() or untouched_staging.exists()) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert part.read_bytes() == b"his own"
    assert {p.relative_to(staging).as_posix(): p.read_bytes()
            for p in staging.rglob("*") if p.is_file()} == roots_files
    assert not untouched_part.exists() and not untouched_staging.exists(), \
        "the start left the server's own items"
    assert sorted(os.listdir(root / "T1")) == [part.name] and os.listdir(root / "T2") == []
    for n in ("3", "4"):
        assert (root / ("T" + n) / ("X" + n) / "old.txt").read_bytes() == b"old " + n.encode()
