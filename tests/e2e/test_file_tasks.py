"""Copy and move jobs, safebox transfers and POST file/task against the real brevane: what the
task list shows, what lands on disk, in the backup index and in the thumbnail tree."""

import os
import re
import shutil
import time
import uuid as uuidlib

import pytest

import safebox_oracle

from file_fixture import FileWorld, SAFEBOX_PASSWORDS, built_world, case_blind_disk, fresh_folder

PID = re.compile(r"^(cp|mv)\.[0-9A-Za-z]{12}$")


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    """The file world with a short upload scan period."""
    def prepare(w):
        w.root.settings["upload_scan_interval"] = 1
    w = built_world(FileWorld, tmp_path_factory, "tasks-world", prepare)
    yield w
    w.close()
    shutil.rmtree(w.base, ignore_errors=True)


@pytest.fixture
def folder(world):
    """A fresh folder below u1's backup folder: (disk path, virtual path)."""
    yield from fresh_folder(world, "t-")


@pytest.fixture
def shared(world):
    """A fresh folder inside the shared folder S: (disk path, wire path)."""
    disk = world.share / ("t-" + uuidlib.uuid4().hex[:8])
    disk.mkdir()
    yield disk, world.wire(disk)
    shutil.rmtree(disk, ignore_errors=True)


def start(w, cmd, paths, todir, user="F", **params):
    answer = w.call(user, "manage", dict(params, cmd=cmd, path=paths, todir=todir))
    assert answer["result"] is True, answer
    assert PID.match(answer["data"]["id"]), answer
    return answer["data"]["id"]


def tasks(w, who="F", method="list", **params):
    res = w.post("file/task", {"method": method, "params": params}, user=who)
    assert res.status_code == 200, res.text
    return res.json()


def find(w, pid, user="F"):
    for t in tasks(w, user, types=["cp", "mv"])["data"]:
        if t["pid"] == pid:
            return t
    return None


def wait(w, pid, user="F", until=lambda t: t["state"] not in (0, 1), timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        t = find(w, pid, user)
        if t is not None and until(t):
            return t
        time.sleep(0.05)
    pytest.fail(f"task {pid} did not get there: {find(w, pid, user)}")


def run(w, cmd, paths, todir, **params):
    return wait(w, start(w, cmd, paths, todir, **params))


def add_row(w, path, ftype="pic"):
    d, _, name = path.rpartition("\\")
    w.sql(w.backup_db, "INSERT INTO tb_backup_files (uid, uuid, path, dir, name, type) "
          "VALUES (?, ?, ?, ?, ?, ?)", ("1002", "u1", path, d + "\\", name, ftype))


def row(w, path):
    return w.sql(w.backup_db, "SELECT path, dir, srcdir, area FROM tb_backup_files WHERE path = ?",
                 (path,))


def openssl_enc(uuid, plain, tmp):
    """The stored form of plain under the device's key, made by openssl."""
    return safebox_oracle.openssl_enc(SAFEBOX_PASSWORDS[uuid], plain)


# ---- Copy and move ----

def test_copy_one_file(world, folder):
    w, (disk, v) = world, folder
    data = os.urandom(5000)
    w.make_file(disk / "a.jpg", data)
    w.make_file(w.thumb("backup", "u1") / disk.name / ".tb_a.jpg.jpg", b"thumb")
    (disk / "dst").mkdir()
    rows_before = w.sql(w.backup_db, "SELECT count(*) FROM tb_backup_files")
    t = run(w, "copy", [v + "\\a.jpg"], v + "\\dst\\")
    assert (t["state"], t["count"], t["total"], t["len"], t["size"]) == (4, 1, 1, 5000, 5000)
    assert t["start_at"] > 0 and t["end_at"] >= t["start_at"] and t["failed"] is None
    assert t["type"] == "cp" and t["uid"] == "1002" and t["uuid"] == "u1"
    assert t["checked_paths"] == [{"path": v + "\\a.jpg", "can_link": False, "size": 5000,
                                   "total": 1}]
    assert (disk / "dst" / "a.jpg").read_bytes() == data
    assert (w.thumb("backup", "u1") / disk.name / "dst" / ".tb_a.jpg.jpg").read_bytes() == b"thumb"
    assert w.sql(w.backup_db, "SELECT count(*) FROM tb_backup_files") == rows_before


def test_thumbnails_never_pass_a_link_in_the_thumbnail_tree(world, folder, tmp_path):
    """The folder's thumbnail mirror is a link planted to a folder outside the roots: copies and
    moves of its files go on, but no thumbnail is read, written or removed through the link."""
    w, (disk, v) = world, folder
    outside = w.make_file(tmp_path / "outside" / ".tb_a.jpg.jpg", b"thumb").parent
    thumbs = w.thumb("backup", "u1") / disk.name
    thumbs.symlink_to(outside)
    try:
        w.make_file(disk / "a.jpg", b"a")
        add_row(w, v + "\\a.jpg")
        (disk / "dst").mkdir()
        (disk / "moved").mkdir()
        t = run(w, "copy", [v + "\\a.jpg"], v + "\\dst\\")
        assert (t["state"], t["count"]) == (4, 1), repr(t)
        t = run(w, "move", [v + "\\a.jpg"], v + "\\moved\\")
        assert (t["state"], t["count"]) == (4, 1), repr(t)
        assert (disk / "dst" / "a.jpg").read_bytes() == (disk / "moved" / "a.jpg").read_bytes()
        assert not (disk / "a.jpg").exists()
        assert sorted(p.relative_to(outside).as_posix() for p in outside.rglob("*")) == \
            [".tb_a.jpg.jpg"]
    finally:
        thumbs.unlink()


def test_move_folder_repoints_rows_and_thumbs(world, folder, shared):
    w, (disk, v) = world, folder
    sdisk, swire = shared
    w.make_file(disk / "pics" / "a.jpg", b"a")
    w.make_file(disk / "pics" / "sub" / "b.jpg", b"b")
    tdir = w.thumb("backup", "u1") / disk.name
    w.make_file(tdir / "pics" / ".tb_a.jpg.jpg", b"ta")
    add_row(w, v + "\\pics\\a.jpg")
    add_row(w, v + "\\pics\\sub\\b.jpg")
    t = run(w, "move", [v + "\\pics"], v + "\\keep\\")
    assert t["state"] == 4 and t["count"] == 2, t
    assert not (disk / "pics").exists()
    assert (disk / "keep" / "pics" / "sub" / "b.jpg").read_bytes() == b"b"
    a, b = v + "\\keep\\pics\\a.jpg", v + "\\keep\\pics\\sub\\b.jpg"
    assert row(w, a) == [(a, v + "\\keep\\pics\\", v + "\\pics\\", 0)]
    assert row(w, b) == [(b, v + "\\keep\\pics\\sub\\", v + "\\pics\\sub\\", 0)]
    assert (tdir / "keep" / "pics" / ".tb_a.jpg.jpg").read_bytes() == b"ta"
    assert not (tdir / "pics" / ".tb_a.jpg.jpg").exists()

    # Into the shared folder: area 1 and the wire path; a keep-both name reaches the row.
    w.make_file(disk / "c.jpg", b"c")
    w.make_file(sdisk / "c.jpg", b"old")
    add_row(w, v + "\\c.jpg")
    t = run(w, "move", [v + "\\c.jpg"], swire)
    assert t["state"] == 4 and t["to_area"] == 1 and t["from_area"] == 0, t
    assert (sdisk / "c_1.jpg").read_bytes() == b"c" and (sdisk / "c.jpg").read_bytes() == b"old"
    c = swire + "\\c_1.jpg"
    assert row(w, c) == [(c, swire + "\\", v + "\\", 1)]


def test_refused_and_odd_requests(world, folder):
    w, (disk, v) = world, folder
    (disk / "pics" / "inner").mkdir(parents=True)
    w.make_file(disk / "pics" / "a.jpg", b"a")
    (disk / "pics2").mkdir()
    os.symlink(disk / "pics", disk / "alias")
    before = sorted(p.name for p in (disk / "pics").rglob("*"))

    for todir in [v + "\\pics", v + "\\pics\\inner\\"]:
        t = run(w, "copy", [v + "\\pics"], todir)
        assert t["state"] == -1 and t["checked_paths"] is None, t
        assert t["failed"] == [{"path": v + "\\pics", "errno": -40003,
                                "errmsg": "Permission denied"}]
        assert (t["start_at"], t["end_at"]) == (0, 0)
    # A destination through a link is refused before any job starts.
    answer = w.call("F", "manage", {"cmd": "copy", "path": [v + "\\pics"],
                                    "todir": v + "\\alias\\inner"})
    assert answer["error"] == {"code": -40003, "msg": "Permission denied"}
    assert sorted(p.name for p in (disk / "pics").rglob("*")) == before

    t = run(w, "copy", [v + "\\pics"], v + "\\pics2\\")
    assert t["state"] == 4 and (disk / "pics2" / "pics" / "a.jpg").exists()

    t = run(w, "copy", [v + "\\missing.jpg", v + "\\pics"], v + "\\out")
    assert t["state"] == -1 and t["failed"] == [{"path": v + "\\missing.jpg", "errno": -40004,
                                                 "errmsg": "File not found"}]
    assert not (disk / "out").exists()

    t = run(w, "copy", "", v + "\\out")
    assert (t["state"], t["size"], t["total"], t["len"], t["count"]) == (4, 0, 0, 0, 0)

    answer = w.call("F", "manage", {"cmd": "copy", "path": [v + "\\pics"]})
    assert answer["error"] == {"code": -40002, "msg": "Invalid param 'todir'"}
    answer = w.call("F", "manage", {"cmd": "move", "path": 5})
    assert answer["error"] == {"code": -40002, "msg": "Invalid param 'todir'"}
    answer = w.call("F", "manage", {"cmd": "copy", "path": ["safebox\\u2\\x"], "todir": v})
    assert answer["error"] == {"code": -40003, "msg": "Permission denied"}


@pytest.mark.parametrize("params, expect", [
    ({"overwrite": -1}, {"a.txt": b"old-and-long"}),
    ({"action": 1}, {"a.txt": b"new"}),
    ({"overwrite": 0}, {"a.txt": b"old-and-long", "a_1.txt": b"new"}),
    ({"overwrite": "1"}, {"a.txt": b"new"}),
])
def test_existing_target(world, folder, params, expect):
    w, (disk, v) = world, folder
    w.make_file(disk / "a.txt", b"new")
    w.make_file(disk / "dst" / "a.txt", b"old-and-long")
    t = run(w, "copy", [v + "\\a.txt"], v + "\\dst", **params)
    assert (t["state"], t["count"]) == (4, 1), repr(t)
    assert {p.name: p.read_bytes() for p in (disk / "dst").iterdir()} == expect


@pytest.mark.parametrize("overwrite, new_name", [(0, "a_1.txt"), (-1, None)])
def test_folder_named_like_the_item_is_kept(world, folder, overwrite, new_name):
    w, (disk, v) = world, folder
    w.make_file(disk / "a.txt", b"new")
    w.make_file(disk / "dst" / "a.txt" / "inside.bin", b"keep")
    t = run(w, "copy", [v + "\\a.txt"], v + "\\dst", overwrite=overwrite)
    assert t["state"] == 4, t
    assert (disk / "dst" / "a.txt" / "inside.bin").read_bytes() == b"keep"
    names = sorted(p.name for p in (disk / "dst").iterdir())
    assert names == sorted(filter(None, ["a.txt", new_name]))


def test_overwrite_leaves_no_old_tail_in_file_or_thumbnail(world, folder):
    w, (disk, v) = world, folder
    tdir = w.thumb("backup", "u1") / disk.name
    w.make_file(disk / "a.jpg", b"short")
    w.make_file(tdir / ".tb_a.jpg.jpg", b"t1")
    w.make_file(disk / "dst" / "a.jpg", b"a much longer old file")
    w.make_file(tdir / "dst" / ".tb_a.jpg.jpg", b"a longer old thumbnail")
    t = run(w, "copy", [v + "\\a.jpg"], v + "\\dst", overwrite=1)
    assert t["state"] == 4, t
    assert (disk / "dst" / "a.jpg").read_bytes() == b"short"
    assert (tdir / "dst" / ".tb_a.jpg.jpg").read_bytes() == b"t1"


def test_file_into_its_own_folder(world, folder):
    w, (disk, v) = world, folder
    w.make_file(disk / "a.txt", b"data")
    t = run(w, "copy", [v + "\\a.txt"], v, overwrite=1)
    assert t["state"] == 4, t
    assert (disk / "a.txt").read_bytes() == b"data" and (disk / "a_1.txt").read_bytes() == b"data"


def tree(disk):
    """Every file below disk: relative path -> bytes."""
    return {p.relative_to(disk).as_posix(): p.read_bytes() for p in disk.rglob("*") if p.is_file()}


def assert_refused(w, place, cmd, layout, paths, todir, refused):
    """The job over layout in place (disk, wire path) into todir below it fails before it starts,
    with `refused` its one failed path, and every file stays as it was."""
    disk, v = place
    for rel, data in layout.items():
        w.make_file(disk / rel, data)
    t = run(w, cmd, [v + "\\" + p for p in paths], v + ("\\" + todir if todir else ""),
            overwrite=1)
    after = tree(disk)
    lost = set(layout.values()) - set(after.values())
    assert not lost, (lost, after, t)
    assert (t["state"], t["err_code"]) == (-1, 0), t
    assert t["failed"] == [{"path": v + "\\" + refused, "errno": -40003,
                            "errmsg": "Permission denied"}], t
    assert after == layout and (t["start_at"], t["end_at"]) == (0, 0), after


# A folder T holding A (keep.txt and A). Replacing a target removes it first: a target that is
# or holds a source of the job would take that source with it.
NESTED_FOLDER = {"A/keep.txt": b"keep", "A/A/y.txt": b"outer", "A/A/A/y.txt": b"inner"}
NESTED_FILE = {"A/keep.txt": b"keep", "A/A": b"inner file"}
TWO_SOURCES = {"A/keep.txt": b"keep", "B/A/z.txt": b"from B"}
SAME_NAME = {"B/a.txt": b"from B", "C/a.txt": b"from C"}


@pytest.mark.parametrize("cmd, layout, paths, refused", [
    ("copy", NESTED_FOLDER, ["A\\A"], "A\\A"),
    ("copy", NESTED_FILE, ["A\\A"], "A\\A"),
    ("move", NESTED_FILE, ["A\\A"], "A\\A"),
    # A merge of A\A into A would write A\A\A\y.txt over A\A\y.txt before that one is moved.
    ("move", NESTED_FOLDER, ["A\\A"], "A\\A"),
    # The first entry's target holds the second entry's source.
    ("copy", TWO_SOURCES, ["B\\A", "A\\keep.txt"], "B\\A"),
    # The second entry would replace what the first one moved there.
    ("move", SAME_NAME, ["B\\a.txt", "C\\a.txt"], "C\\a.txt"),
])
def test_replacing_a_target_that_holds_a_source_is_refused(world, folder, cmd, layout, paths,
                                                            refused):
    assert_refused(world, folder, cmd, layout, paths, "", refused)


@pytest.fixture(scope="module")
def blind_disk(world):
    """A case-blind file system mounted inside the shared folder S."""
    with case_blind_disk(world.share / "blind") as mountpoint:
        yield mountpoint


@pytest.fixture
def blind(world, blind_disk):
    """A fresh folder on the case-blind disk: (disk path, wire path)."""
    disk = blind_disk / ("t-" + uuidlib.uuid4().hex[:8])
    disk.mkdir()
    yield disk, world.wire(disk)
    shutil.rmtree(disk, ignore_errors=True)


@pytest.fixture(params=["ext4", "exfat"])
def disk(request, world):
    """A fresh folder in S on a disk that tells "A" from "a" (the test machine's) or on one that
    does not (exFAT): (kind, disk path, wire path)."""
    if request.param == "exfat":
        place = request.getfixturevalue("blind")
    else:
        place = request.getfixturevalue("shared")
    return (request.param,) + tuple(place)


KELVIN = "\u212a"  # the Kelvin sign: lower-cases to "k", but exFAT keeps it apart from "K"
NESTED_FILE_CASE = {"A/keep.txt": b"keep", "A/A": b"inner file"}
NESTED_FOLDER_CASE = {"A/keep.txt": b"keep", "A/A/y.txt": b"outer"}
ACCENTED = {"\u00c9/keep.txt": b"keep", "\u00c9/\u00c9/y.txt": b"outer"}
KELVIN_BESIDE_K = {"K/keep.txt": b"keep", "K/K/y.txt": b"outer", KELVIN + "/w.txt": b"kelvin"}
# "\u0250" has a capital in our case tables ("\u2c6f") but not in exFAT's: its other case finds
# nothing there, which says nothing of how the disk lists the name.
TURNED = "\u0250"
TURNED_FILE = {TURNED + "a/keep.txt": b"keep", TURNED + "a/" + TURNED + "a": b"inner file"}
TURNED_FOLDER = {TURNED + "a/keep.txt": b"keep", TURNED + "a/" + TURNED + "a/y.txt": b"outer"}
TURNED_TYPED = TURNED + "a\\" + TURNED + "A"


def refused(path, msg=None):
    return ("refused", (path, msg))


UNDECIDED = "Name cannot be told apart on this disk"


def done(*contents):
    return ("done", sorted(contents))


FAILS = ("fails", None)


# Every shape of a job whose checks could see another name than its copy, each path typed in the
# case the disk lists it in or in another, with overwrite 1 into the folder T that holds the
# layout (todir below it where given). A refused job writes nothing; a job that runs leaves
# exactly the bytes named. On the disk that tells cases apart a name in another case is another
# (missing) item.
CASE_TABLE = [
    # A target that is or holds a source would take it when replaced.
    ("copy", NESTED_FOLDER, ["A\\A"], "", refused("A\\A"), refused("A\\A")),
    ("copy", NESTED_FILE, ["A\\A"], "", refused("A\\A"), refused("A\\A")),
    ("move", NESTED_FILE, ["A\\A"], "", refused("A\\A"), refused("A\\A")),
    ("move", NESTED_FOLDER, ["A\\A"], "", refused("A\\A"), refused("A\\A")),
    ("copy", TWO_SOURCES, ["B\\A", "A\\keep.txt"], "", refused("B\\A"), refused("B\\A")),
    ("move", SAME_NAME, ["B\\a.txt", "C\\a.txt"], "", refused("C\\a.txt"),
     refused("C\\a.txt")),
    # The same with a source typed in another case than listed.
    ("copy", NESTED_FOLDER, ["a\\A"], "", refused("a\\A"), refused("a\\A")),
    ("copy", NESTED_FILE, ["a\\A"], "", refused("a\\A"), refused("a\\A")),
    ("move", NESTED_FILE, ["a\\A"], "", refused("a\\A"), refused("a\\A")),
    ("move", NESTED_FOLDER, ["a\\A"], "", refused("a\\A"), refused("a\\A")),
    ("copy", TWO_SOURCES, ["B\\A", "a\\keep.txt"], "", refused("a\\keep.txt"),
     refused("B\\A")),
    # The last element typed in another case.
    ("copy", NESTED_FILE_CASE, ["A\\a"], "", refused("A\\a"), refused("A\\a")),
    ("copy", NESTED_FOLDER_CASE, ["A\\a"], "", refused("A\\a"), refused("A\\a")),
    ("move", NESTED_FOLDER_CASE, ["A\\a"], "", refused("A\\a"), refused("A\\a")),
    ("copy", NESTED_FOLDER_CASE, ["a\\a"], "", refused("a\\a"), refused("a\\a")),
    ("move", NESTED_FOLDER_CASE, ["a\\a"], "", refused("a\\a"), refused("a\\a")),
    ("copy", TWO_SOURCES, ["B\\a", "A\\keep.txt"], "", refused("B\\a"), refused("B\\a")),
    ("copy", ACCENTED, ["\u00c9\\\u00e9"], "", refused("\u00c9\\\u00e9"),
     refused("\u00c9\\\u00e9")),
    ("move", ACCENTED, ["\u00e9\\\u00e9"], "", refused("\u00e9\\\u00e9"),
     refused("\u00e9\\\u00e9")),
    # "k" lower-cases alike with "K" and the Kelvin sign: which one the disk finds cannot be told.
    ("copy", KELVIN_BESIDE_K, ["k\\K"], "", refused("k\\K"), refused("k\\K", UNDECIDED)),
    ("move", KELVIN_BESIDE_K, ["k\\K"], "", refused("k\\K"), refused("k\\K", UNDECIDED)),
    # A letter whose other case is not the disk's.
    ("copy", TURNED_FILE, [TURNED_TYPED], "", refused(TURNED_TYPED), refused(TURNED_TYPED)),
    ("copy", TURNED_FOLDER, [TURNED_TYPED], "", refused(TURNED_TYPED), refused(TURNED_TYPED)),
    ("move", TURNED_FILE, [TURNED_TYPED], "", refused(TURNED_TYPED), refused(TURNED_TYPED)),
    # Typed as listed, the Kelvin sign is its own name.
    ("copy", KELVIN_BESIDE_K, [KELVIN + "\\w.txt"], "K", done(b"keep", b"outer", b"kelvin", b"kelvin"),
     done(b"keep", b"outer", b"kelvin", b"kelvin")),
    # Two sources the target's disk finds as one name.
    ("move", {"X/f.txt": b"from X", "Y/F.TXT": b"from Y"}, ["X\\f.txt", "Y\\F.TXT"], "",
     done(b"from X", b"from Y"), refused("Y\\F.TXT")),
    ("move", {"X/d/x.txt": b"from X", "Y/D/y.txt": b"from Y"}, ["X\\d", "Y\\D"], "",
     done(b"from X", b"from Y"), refused("Y\\D")),
    # Into a folder below itself, named in another case.
    ("copy", {"A/keep.txt": b"keep"}, ["A"], "a\\sub", done(b"keep", b"keep"), refused("A")),
    ("move", {"A/keep.txt": b"keep"}, ["A"], "a\\sub", done(b"keep"), refused("A")),
    # What stays allowed: a replace of the same name in another case, and an entry whose target,
    # in another case, is itself (written under a free name, as in exact case).
    ("move", {"B/a.txt": b"new", "C/A.TXT": b"old"}, ["B\\a.txt"], "C", done(b"new", b"old"),
     done(b"new")),
    # (a file into a folder that is not there fails, and keeps its source)
    ("move", {"X/f.txt": b"f"}, ["X\\f.txt"], "x", FAILS, done(b"f", b"f")),
    ("copy", {"A/keep.txt": b"keep"}, ["a\\KEEP.TXT"], "A", refused("a\\KEEP.TXT"),
     done(b"keep", b"keep")),
]


@pytest.mark.parametrize("cmd, layout, paths, todir, on_ext4, on_exfat", CASE_TABLE)
def test_names_in_any_case_lose_nothing(world, disk, cmd, layout, paths, todir, on_ext4,
                                        on_exfat):
    kind, root, v = disk
    w = world
    for rel, data in layout.items():
        w.make_file(root / rel, data)
    t = run(w, cmd, [v + "\\" + p for p in paths], v + ("\\" + todir if todir else ""),
            overwrite=1)
    after = tree(root)
    outcome, want = on_exfat if kind == "exfat" else on_ext4
    if outcome == "refused":
        assert after == layout, (after, t)
        assert (t["state"], t["err_code"], t["start_at"]) == (-1, 0, 0), t
        path, msg = want
        assert [f["path"] for f in t["failed"]] == [v + "\\" + path], t
        assert t["failed"][0]["errno"] in (-40003, -40004), t
        assert msg is None or t["failed"][0]["errmsg"] == msg, t
    elif outcome == "fails":
        assert t["state"] == -1 and not t["failed"] and after == layout, (after, t)
    else:
        assert t["state"] == 4 and not t["failed"], t
        assert sorted(after.values()) == want, (after, t)


# A replace (overwrite 1) over a file or a folder: the new item takes the name whole and the old
# one goes with everything below it (a folder moved onto a folder merges into it), and nothing is
# left under a part name.
NEW_TREE = {"X/F/a.txt": b"new a", "X/F/sub/b.txt": b"new b"}
REPLACES = [
    # cmd, source layout, what T holds after a replace of a file F, and of a folder F
    ("copy", {"X/F": b"new"}, {"F": b"new"}, {"F": b"new"}),
    ("move", {"X/F": b"new"}, {"F": b"new"}, {"F": b"new"}),
    ("copy", NEW_TREE, {"F/a.txt": b"new a", "F/sub/b.txt": b"new b"},
     {"F/a.txt": b"new a", "F/sub/b.txt": b"new b"}),
    ("move", NEW_TREE, {"F/a.txt": b"new a", "F/sub/b.txt": b"new b"},
     {"F/a.txt": b"new a", "F/sub/b.txt": b"new b", "F/old.txt": b"old"}),
]


@pytest.mark.parametrize("cmd, layout, over_file, over_folder", REPLACES)
@pytest.mark.parametrize("old", [{"F": b"old file"}, {"F/old.txt": b"old", "F/a.txt": b"old a"}])
def test_a_replace_takes_the_name_whole(world, disk, cmd, layout, over_file, over_folder, old):
    kind, root, v = disk
    w = world
    for rel, data in dict(layout, **{"T/" + k: d for k, d in old.items()}).items():
        w.make_file(root / rel, data)
    t = run(w, cmd, [v + "\\X\\F"], v + "\\T", overwrite=1)
    assert (t["state"], t["err_code"], t["failed"]) == (4, 0, None), t
    assert tree(root / "T") == (over_file if "F" in old else over_folder), t
    assert list(root.rglob(".brevane-*")) == [], t
    assert (root / "X" / "F").exists() == (cmd == "copy"), t


def test_names_two_on_one_disk_and_one_on_the_target_are_refused(world, shared, blind):
    """f.txt and F.TXT from a disk that tells them apart, moved into one that does not."""
    w, (src, sv), (dst, dv) = world, shared, blind
    layout = {"X/f.txt": b"from X", "Y/F.TXT": b"from Y"}
    for rel, data in layout.items():
        w.make_file(src / rel, data)
    t = run(w, "move", [sv + "\\X\\f.txt", sv + "\\Y\\F.TXT"], dv, overwrite=1)
    assert (t["state"], [f["path"] for f in t["failed"]]) == (-1, [sv + "\\Y\\F.TXT"]), t
    assert tree(src) == layout and tree(dst) == {}


# Two names of one source folder on a disk that tells them apart, going to a disk that does not:
# the later one (byte order) would find what the walk wrote or made for the earlier one. The job
# is refused before it writes anything, a target there before it included.
WALK_COLLISIONS = [
    ({"D/A.TXT": b"upper", "D/a.txt": b"lower"}, {}, "D\\a.txt"),
    ({"D/X/u.txt": b"upper", "D/x/l.txt": b"lower"}, {}, "D\\x"),
    ({"D/X": b"file", "D/x/l.txt": b"lower"}, {}, "D\\x"),
    ({"D/X/u.txt": b"upper", "D/sub/x": b"file", "D/sub/X/l.txt": b"lower"}, {}, "D\\sub\\x"),
    ({"D/A.TXT": b"upper", "D/a.txt": b"lower"}, {"D/a.txt": b"old"}, "D\\a.txt"),
]


@pytest.mark.parametrize("cmd", ["copy", "move"])
@pytest.mark.parametrize("layout, there, refused", WALK_COLLISIONS)
def test_a_walk_never_writes_two_names_onto_one_entry(world, shared, blind, cmd, layout, there,
                                                      refused):
    w, (src, sv), (dst, dv) = world, shared, blind
    for rel, data in layout.items():
        w.make_file(src / rel, data)
    for rel, data in there.items():
        w.make_file(dst / rel, data)
    t = run(w, cmd, [sv + "\\D"], dv, overwrite=1)
    assert (t["state"], t["start_at"], t["failed"]) == (
        -1, 0, [{"path": sv + "\\" + refused, "errno": -40003, "errmsg": UNDECIDED}]), t
    assert tree(dst) == there and tree(src) == layout, t


@pytest.mark.parametrize("cmd", ["copy", "move"])
def test_a_name_that_comes_after_the_start_is_refused_by_the_walk(world, shared, blind, cmd):
    """a.txt appears beside A.TXT while the job waits for another one on its tree: the walk
    writes A.TXT, refuses a.txt, which stays where it is, and goes on."""
    w, (src, sv), (dst, dv) = world, shared, blind
    if shutil.disk_usage(src).free < (2 << 30):
        pytest.skip("not enough room for a 1 GiB copy")
    w.make_file(src / "D" / "A.TXT", b"upper")
    with open(w.make_file(src / "big.bin"), "wb") as f:
        f.truncate(1 << 30)
    (src / "D" / "sub").mkdir()
    # A copy into D holds D's tree: the job waits for it, checked as D is now.
    holder = start(w, "copy", [sv + "\\big.bin"], sv + "\\D\\sub")
    wait(w, holder, until=lambda t: t["len"] > 0, timeout=120)
    pid = start(w, cmd, [sv + "\\D"], dv, overwrite=1)
    assert wait(w, pid, until=lambda t: True)["state"] == 0  # listed once checked
    w.make_file(src / "D" / "a.txt", b"lower")
    tasks(w, "F", "manage", cmd="cancel", pid=holder)
    if wait(w, holder, until=lambda t: t["end_at"] > 0, timeout=120)["state"] != 3:
        pytest.skip("the holding copy ended before the cancel came")
    t = wait(w, pid)
    assert (t["state"], t["failed"]) == (-1, [{"path": sv + "\\D\\a.txt", "errno": -40003,
                                               "errmsg": UNDECIDED}]), t
    assert tree(dst) == {"D/A.TXT": b"upper"}, t
    kept = {"a.txt": b"lower"} if cmd == "move" else {"A.TXT": b"upper", "a.txt": b"lower"}
    assert tree(src / "D") == kept, t


def fill_leaving(folder, clusters):
    """Takes every free cluster of folder's disk but `clusters` of them."""
    fill = folder / "fill"
    fd = os.open(fill, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for chunk in (1 << 20, 4096):
            try:
                while os.write(fd, b"\0" * chunk) == chunk:
                    pass
            except OSError:
                pass
    finally:
        os.close(fd)
    bsize = os.statvfs(folder).f_bsize
    size = fill.stat().st_size
    os.truncate(fill, size - size % bsize - clusters * bsize)
    assert os.statvfs(folder).f_bavail == clusters, os.statvfs(folder)


SAME_NAMES_ON_A_FULL_DISK = [
    # No cluster for the check's scratch folder (empty files need none to move).
    (0, {"X/f.txt": b"", "Y/F.TXT": b""}, ["X\\f.txt", "Y\\F.TXT"]),
    # One: the scratch folder takes it and runs out of room for names on the way.
    (1, dict({f"X/n{i}.txt": b"x%d" % i for i in range(49)}, **{"Y/N48.TXT": b"from Y"}),
     [f"X\\n{i}.txt" for i in range(49)] + ["Y\\N48.TXT"]),
]


@pytest.mark.parametrize("free, layout, paths", SAME_NAMES_ON_A_FULL_DISK)
def test_full_disk_refuses_a_move_whose_names_it_cannot_compare(world, free, layout, paths):
    w = world
    with case_blind_disk(w.share / ("full-" + uuidlib.uuid4().hex[:8]), size=8 << 20) as root:
        for rel, data in layout.items():
            w.make_file(root / rel, data)
        (root / "T").mkdir()
        fill_leaving(root, free)
        v = w.wire(root)
        t = run(w, "move", [v + "\\" + p for p in paths], v + "\\T", overwrite=1)
        (root / "fill").unlink()
        assert (t["state"], t["err_code"], t["start_at"]) == (-1, -42025, 0), t
        assert tree(root) == layout, t


@pytest.mark.parametrize("cmd", ["copy", "move"])
def test_a_replace_that_fails_keeps_the_old_target(world, shared, cmd):
    """The disk fills up while a replace is under way: a copy of a folder of small files (each
    takes a cluster, which the byte count at the start does not see), or a move of a file onto
    a folder after an entry that took the room. The old target stays whole, nothing half-made is
    left, and the job says the disk is full."""
    w, (src, sv) = world, shared
    with case_blind_disk(w.share / ("full-" + uuidlib.uuid4().hex[:8]), size=8 << 20) as root:
        w.make_file(root / "T" / "A" / "orig.txt", b"orig")
        if cmd == "copy":
            base, v, paths = root / "X", w.wire(root) + "\\X", ["A"]
            layout = {f"A/n{i:03d}": b"x" for i in range(300)}
        else:
            base, v, paths = src, sv, ["X", "A"]
            layout = {f"X/n{i:03d}": b"x" for i in range(150)}
            layout["A"] = b"a" * (8 * os.statvfs(root).f_bsize)
        for rel, data in layout.items():
            w.make_file(base / rel, data)
        fill_leaving(root, 100)
        t = run(w, cmd, [v + "\\" + p for p in paths], w.wire(root) + "\\T", overwrite=1)
        (root / "fill").unlink()
        assert tree(root / "T" / "A") == {"orig.txt": b"orig"}, t
        assert (t["state"], t["err_code"]) == (-1, -42025), t
        assert list(root.rglob(".brevane-*")) == [], t
        if cmd == "copy":
            assert tree(base) == layout, t
        else:
            assert (base / "A").read_bytes() == layout["A"], t


@pytest.mark.parametrize("how", ["cancel", "kill"])
def test_a_replacing_copy_cut_short_keeps_the_old_target(world, shared, how):
    """A copy of a folder onto a folder, cancelled or killed mid-way: the old target stays as it
    was, and the half-built copy beside it goes (at once, or at the next start)."""
    w, (sdisk, swire) = world, shared
    if shutil.disk_usage(sdisk).free < (2 << 30):
        pytest.skip("not enough room for a 1 GiB copy")
    with open(w.make_file(sdisk / "X" / "A" / "big.bin"), "wb") as f:
        f.truncate(1 << 30)
    w.make_file(sdisk / "T" / "A" / "orig.txt", b"orig")
    pid = start(w, "copy", [swire + "\\X\\A"], swire + "\\T", overwrite=1)
    wait(w, pid, until=lambda t: t["len"] > 0, timeout=120)
    if how == "cancel":
        tasks(w, "F", "manage", cmd="cancel", pid=pid)
        t = wait(w, pid, until=lambda t: t["end_at"] > 0, timeout=120)
        assert t["state"] in (3, 4), t
        if t["state"] == 4:
            pytest.skip("the copy ended before the cancel came")
    else:
        w.server.proc.kill()
        w.server.proc.wait()
        w.server = None
        w.restart()
    assert tree(sdisk / "T") == {"A/orig.txt": b"orig"}
    assert list((sdisk / "T").glob(".brevane-*")) == []


def unnamed_files(folder):
    """Whether the folder's file system makes unnamed files (O_TMPFILE), as the server's parts
    are made there."""
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except OSError:
        return False


def part_folders(folder):
    return [p for p in folder.rglob(".brevane-*.part") if p.is_dir()]


@pytest.mark.parametrize("area", ["shared", "folder"])
def test_what_a_replacing_move_set_aside_comes_back_after_a_kill(world, area, request):
    """A folder moved onto a file of its name is killed mid-way: the next start puts the file
    back, beside the folder under a free name as that name is taken now, and every moved byte
    is in the source or the target."""
    w = world
    root, v = request.getfixturevalue(area)
    layout = {f"X/n{i:03d}.bin": (b"%03d" % i) * (1 << 15) for i in range(200)}
    for rel, data in layout.items():
        w.make_file(root / rel, data)
    w.make_file(root / "T" / "X", b"old")
    pid = start(w, "move", [v + "\\X"], v + "\\T", overwrite=1)
    wait(w, pid, until=lambda t: t["count"] >= 5 or t["state"] not in (0, 1), timeout=120)
    w.server.proc.kill()
    w.server.proc.wait()
    w.server = None
    w.restart()
    assert (root / "T" / "X_1").read_bytes() == b"old"
    assert part_folders(root) == []
    # Where the disk has no unnamed files, a kill between a part's making and its journal entry
    # leaves that part, empty, as a user's file; elsewhere no part is ever left.
    window = not unnamed_files(root / "T")

    def left(rel, data):
        return window and rel.rpartition("/")[2].startswith(".brevane-") and data == b""
    moved = {rel: data for rel, data in tree(root / "T").items()
             if rel != "X_1" and not left(rel, data)}
    kept = {"X/" + rel: data for rel, data in tree(root / "X").items()} if (root / "X").exists() \
        else {}
    assert dict(moved, **kept) == layout  # a file copied just before the kill may be in both


def test_scratch_folder_of_a_killed_probe_goes_at_start(world, blind):
    w, (root, v) = world, blind
    names = [f"n{i:04d}.txt" for i in range(1000)]
    (root / "X").mkdir()
    for n in names:
        (root / "X" / n).touch()
    (root / "T").mkdir()
    pid = start(w, "move", [v + "\\X\\" + n for n in names], v + "\\T", overwrite=1)
    deadline = time.monotonic() + 60
    while not any(any(p.iterdir()) for p in part_folders(root / "T")):
        assert time.monotonic() < deadline, find(w, pid)
        time.sleep(0.002)
    w.server.proc.kill()
    w.server.proc.wait()
    w.server = None
    w.restart()
    assert part_folders(root) == []
    assert sorted(os.listdir(root / "X")) == names and os.listdir(root / "T") == []


def test_part_named_items_of_a_user_are_copied_and_counted(world, shared):
    """Only what the server is making is passed by; an item of that name form is a user's."""
    w, (root, v) = world, shared
    w.make_file(root / "A" / "a.txt", b"a")
    w.make_file(root / "A" / "sub" / ".brevane-0123456789abcdef.part" / "x.txt", b"")
    w.make_file(root / "A" / ".brevane-fedcba9876543210.part" / "y.txt", b"")
    t = run(w, "copy", [v + "\\A"], v + "\\B")
    assert (t["state"], t["total"], t["count"]) == (4, 3, 3), t
    assert tree(root / "B") == {"A/a.txt": b"a",
                                "A/sub/.brevane-0123456789abcdef.part/x.txt": b"",
                                "A/.brevane-fedcba9876543210.part/y.txt": b""}


def test_keep_both_of_a_target_that_holds_the_source(world, folder):
    w, (disk, v) = world, folder
    for rel, data in NESTED_FOLDER.items():
        w.make_file(disk / rel, data)
    t = run(w, "move", [v + "\\A\\A"], v, overwrite=0)
    assert t["state"] == 4, t
    assert tree(disk) == {"A/keep.txt": b"keep", "A_1/y.txt": b"outer", "A_1/A/y.txt": b"inner"}


def test_special_files_are_skipped(world, folder, tmp_path):
    w, (disk, v) = world, folder
    w.make_file(disk / "tree" / "a.txt", b"a")
    os.mkfifo(disk / "tree" / "fifo")
    outside = w.make_file(tmp_path / "outside" / "secret.txt", b"secret")
    os.symlink(outside.parent, disk / "tree" / "link")
    t = run(w, "move", [v + "\\tree"], v + "\\dst")
    assert (t["state"], t["count"], t["total"]) == (4, 3, 3), t
    assert sorted(p.name for p in (disk / "dst" / "tree").iterdir()) == ["a.txt"]
    assert not (disk / "tree").exists()
    assert outside.read_bytes() == b"secret"


def test_destination_without_room(world, shared):
    w, (sdisk, swire) = world, shared
    if not w.small_fs:
        pytest.skip("the backup root is not a small tmpfs here")
    big = sdisk / "big.bin"
    with open(big, "wb") as f:
        f.truncate(100 << 20)
    t = run(w, "copy", [swire + "\\big.bin"], "backup\\u1\\")
    assert (t["state"], t["err_code"], t["start_at"], t["end_at"]) == (-1, -42025, 0, 0), t
    assert not (w.backup("u1") / "big.bin").exists()


def start_large_copy(w, sdisk, swire, cmd):
    """A 1 GiB file in S copied or moved into S\\...\\dst, once it has begun: (file, pid)."""
    if shutil.disk_usage(sdisk).free < (2 << 30):
        pytest.skip("not enough room for a 1 GiB copy")
    big = sdisk / "big.bin"
    with open(big, "wb") as f:
        f.truncate(1 << 30)
    (sdisk / "dst").mkdir(exist_ok=True)
    pid = start(w, cmd, [swire + "\\big.bin"], swire + "\\dst")
    wait(w, pid, until=lambda t: t["len"] > 0, timeout=120)
    return big, pid


@pytest.mark.parametrize("cmd", ["copy", "move"])
def test_cancel_of_a_large_copy(world, shared, cmd):
    w, (sdisk, swire) = world, shared
    # A fast disk may finish before the cancel arrives; such a run is tried again.
    for _ in range(3):
        big, pid = start_large_copy(w, sdisk, swire, cmd)
        res = w.post("file/task", {"method": "manage", "params": {"cmd": "cancel", "pid": pid}},
                     user="F")
        assert res.text == '{"result":true,"data":{}}'
        t = wait(w, pid, until=lambda t: t["end_at"] > 0, timeout=120)
        if t["state"] == 3:
            break
        (sdisk / "dst" / "big.bin").unlink()
    assert (t["state"], t["count"]) == (3, 1), t
    assert t["len"] < (1 << 30)
    assert big.exists()  # a cancelled move keeps the source of the file in progress
    assert not (sdisk / "dst" / "big.bin").exists()  # no truncated copy that looks whole


# ---- Safebox ----

def test_safebox_transfers(world, folder, tmp_path):
    w, (disk, v) = world, folder
    plain = os.urandom(3 * 1048576 + 123)
    w.make_file(disk / "s.bin", plain)
    w.make_file(w.thumb("backup", "u1") / disk.name / ".tb_s.bin.jpg", b"t")
    box = w.safebox("u1") / ("in-" + disk.name)
    box.mkdir()
    for sub in ("out", "mixed"):
        (disk / sub).mkdir()
    t = run(w, "copy", [v + "\\s.bin"], f"safebox\\u1\\{box.name}")
    assert t["state"] == 4 and t["to_area"] == 2, t
    stored = (box / "s.bin").read_bytes()
    assert stored == openssl_enc("u1", plain, tmp_path)
    assert not list((w.thumb("safebox", "u1")).rglob(".tb_s.bin.jpg"))

    # Out again, into another device's safebox, and mixed sources in one task.
    t = run(w, "copy", [f"safebox\\u1\\{box.name}\\s.bin"], v + "\\out")
    assert t["state"] == 4 and (disk / "out" / "s.bin").read_bytes() == plain, t
    box3 = w.safebox("u3") / ("in-" + disk.name)
    box3.mkdir()
    t = run(w, "copy", [f"safebox\\u1\\{box.name}\\s.bin"], f"safebox\\u3\\{box3.name}")
    assert t["state"] == 4, t
    assert (box3 / "s.bin").read_bytes() == openssl_enc("u3", plain, tmp_path)
    w.make_file(disk / "b.bin", b"plain-b")
    t = run(w, "copy", [f"safebox\\u1\\{box.name}\\s.bin", v + "\\b.bin"], v + "\\mixed")
    assert t["state"] == 4, t
    assert (disk / "mixed" / "s.bin").read_bytes() == plain
    assert (disk / "mixed" / "b.bin").read_bytes() == b"plain-b"

    # A device without a key.
    w.sql(w.backup_db, "INSERT INTO tb_safebox_clients (uid, uuid, meyue, dir, name) "
          "VALUES ('1002', 'u9', 'not-a-key', ?, 'u9')", (w.wire(w.store / "safebox"),))
    try:
        (w.safebox("u9")).mkdir(exist_ok=True)
        t = run(w, "copy", [v + "\\b.bin"], "safebox\\u9\\")
        assert t["state"] == -1, t
    finally:
        w.sql(w.backup_db, "DELETE FROM tb_safebox_clients WHERE uuid = 'u9'")
        shutil.rmtree(w.safebox("u9"), ignore_errors=True)
        shutil.rmtree(box, ignore_errors=True)
        shutil.rmtree(box3, ignore_errors=True)


@pytest.mark.parametrize("size", [1048576 + 5, 2 * 1048576, 2 * 1048576 + 15])
def test_reencrypted_final_block_of_a_mebibyte_and_sixteen(world, tmp_path, size):
    """A stored file whose last 1 MiB + 16 bytes hold more than 1 MiB of plain bytes (up to
    1 MiB + 15) goes to another device's safebox whole."""
    w = world
    plain = os.urandom(size)
    name = f"r-{uuidlib.uuid4().hex[:8]}.bin"
    w.make_file(w.safebox("u1") / name, openssl_enc("u1", plain, tmp_path))
    try:
        t = run(w, "copy", [f"safebox\\u1\\{name}"], "safebox\\u3\\")
        assert t["state"] == 4, t
        assert (w.safebox("u3") / name).read_bytes() == openssl_enc("u3", plain, tmp_path)
    finally:
        for box in ("u1", "u3"):
            (w.safebox(box) / name).unlink(missing_ok=True)


# ---- POST file/task ----

def test_task_methods(world, folder):
    w, (disk, v) = world, folder
    w.make_file(disk / "a.txt", b"a")
    for sub in ("c", "m", "byA"):
        (disk / sub).mkdir()
    cp = run(w, "copy", [v + "\\a.txt"], v + "\\c")["pid"]
    mv = run(w, "move", [v + "\\c\\a.txt"], v + "\\m")["pid"]
    a_pid = start(w, "copy", [v + "\\a.txt"], v + "\\byA", user="A")
    wait(w, a_pid, user="A")

    pids = [t["pid"] for t in tasks(w)["data"]]
    assert cp in pids and mv not in pids and a_pid not in pids
    pids = [t["pid"] for t in tasks(w, types=["cp", "mv"])["data"]]
    assert cp in pids and mv in pids
    assert tasks(w, "F", "count", types="") == {"result": True, "data": {"total": 0}}
    assert cp in [t["pid"] for t in tasks(w, types="")["data"]]
    assert tasks(w, "F", "count", status=[0, 1])["data"] == {"total": 0}
    assert tasks(w, "F", "count", types=["cp", "mv"])["data"]["total"] >= 2

    # Another user's tasks stay out of reach, whatever "uuid" and "user" say.
    assert tasks(w, "F", uuid="pc-a", user="all")["data"] == []
    assert tasks(w, "F", "manage", uuid="pc-a", user="all", cmd="delete", pid=a_pid)["data"] == {}
    assert a_pid in [t["pid"] for t in tasks(w, "A")["data"]]
    assert a_pid in [t["pid"] for t in tasks(w, "A", user="all")["data"]]

    assert tasks(w, "F", "manage", cmd="cancel", pid=[cp])["data"] == {}
    assert find(w, cp)["state"] == 4
    assert tasks(w, "F", "manage", cmd="delete", pid=cp)["data"] == {}
    assert find(w, cp) is None

    errors = [
        ({"cmd": "stop", "pid": mv}, "Only support cancel/delete"),
        ({"cmd": "cancel", "pid": 5}, "Invalid param 'pid'"),
        ({"pid": mv}, "Invalid param 'cmd'"),
    ]
    for params, msg in errors:
        assert tasks(w, "F", "manage", **params)["error"] == {"code": -40002, "msg": msg}

    res = w.post("file/task", {"method": "nope"}, user="F")
    assert (res.status_code, res.json()["error"]) == (404, {"code": -40004,
                                                            "msg": "Reqeust not found"})
    res = w.http.post(f"{w.base_url}/quorrelapi/file/task",
                      json={"method": "list", "session": w.users["F"].token}, timeout=30)
    assert res.status_code == 404 and "[Brevane] Request not found" in res.text


# ---- Housekeeping ----

def test_stale_upload_files_go_folders_stay(world):
    w = world
    cache = w.store / "uploadcache" / "1002" / "deep"
    old = w.make_file(cache / "old.part", b"x", mtime=time.time() - 86401)
    fresh = w.make_file(cache / "fresh.part", b"y", mtime=time.time() - 3600)
    deadline = time.monotonic() + 30
    while old.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not old.exists()
    assert fresh.exists() and cache.is_dir()


def test_server_stops_cleanly_during_a_copy(world, shared):
    w, (sdisk, swire) = world, shared
    start_large_copy(w, sdisk, swire, "copy")
    w.restart()  # asserts a clean exit
    assert tasks(w)["data"] == []  # tasks of an earlier run are not remembered


def test_a_plain_copy_left_where_a_disk_was_away_goes_once_it_is_back(world, shared):
    """A kill mid-way through a copy out of the safebox, then a start while the copy's folder is
    away (a disk not mounted): the journal keeps the entry, and once the folder is back the plain
    text goes at the next scan, without another start."""
    w, (sdisk, swire) = world, shared
    name = "away-" + sdisk.name + ".bin"
    box = w.make_file(w.safebox("u1") / name,
                    safebox_oracle.openssl_enc(SAFEBOX_PASSWORDS["u1"], os.urandom(24 << 20)))
    out = sdisk / "disk"
    out.mkdir()
    away = sdisk / "unmounted"
    try:
        answer = w.call("F", "manage", {"cmd": "copy", "path": [f"safebox\\u1\\{name}"],
                                        "todir": swire + "\\disk"})
        assert answer["result"] is True, answer

        def parts():
            return [p for p in out.iterdir() if p.name.startswith(".brevane-")
                    and p.stat().st_size > 0]
        deadline = time.monotonic() + 60
        while not parts():
            assert time.monotonic() < deadline, "the copy wrote nothing"
            time.sleep(0.001)
        w.server.proc.kill()
        w.server.proc.wait()
        w.server = None
        left = parts()
        assert len(left) == 1 and not (out / name).exists(), "the kill came after the copy"
        out.rename(away)
        out.mkdir()  # the empty mount point
        w.restart()
        time.sleep(3)  # three scans
        assert (away / left[0].name).exists(), "removed while its folder was away"
        out.rmdir()
        away.rename(out)
        deadline = time.monotonic() + 30
        while left[0].exists():
            assert time.monotonic() < deadline, "the plain copy stayed once its folder was back"
            time.sleep(0.1)
    finally:
        if w.server is None:
            w.restart()
        box.unlink(missing_ok=True)
