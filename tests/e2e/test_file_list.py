"""The file route's dispatcher and its method "list" against the real brevane: the roots of each
area, folder contents with filters, orders and pages, and the paths and names it refuses."""

import json
import os
import shutil
import subprocess
import uuid as uuidlib

import pytest

from file_fixture import file_world  # noqa: F401  (the module's world)

FILE_KEYS = ["id", "uid", "uuid", "client", "path", "dir", "name", "type", "size", "hidden", "md5",
             "duration", "cttime", "modtime", "uptime", "sttime", "star", "srcdir", "album_name",
             "artist", "area", "udelete", "fdelete"]
NOT_FOUND = '{"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}}'


@pytest.fixture
def folder(file_world):
    """A fresh folder below u1's backup folder: (disk path, virtual path); removed afterwards."""
    name = "t-" + uuidlib.uuid4().hex[:8]
    disk = file_world.backup("u1") / name
    disk.mkdir()
    yield disk, f"backup\\u1\\{name}"
    shutil.rmtree(disk, ignore_errors=True)


def names(answer):
    return [f["name"] + ("/" if f["type"] == "dir" else "") for f in answer["data"]["files"]]


def ordered_keys(res):
    """The key order of every entry of a raw answer."""
    pairs = json.loads(res.text, object_pairs_hook=lambda p: p)
    data = dict(dict(pairs)["data"])
    return [[k for k, _ in entry] for entry in dict(data)["files"]]


# ---- Roots ----

def test_shared_roots_forget_vanished_folders(file_world):
    w = file_world
    gone = w.base / "shared" / "gone"
    gone.mkdir()
    w.sql(w.config_db, "INSERT INTO tb_share_dirs (uid, path, name, type, create_at) "
          "VALUES ('1001', ?, 'gone', 'dir', 1)", (w.wire(gone) + "\\",))
    gone.rmdir()

    res = w.post("file", {"method": "list", "params": {"area": 1}}, user="F")
    assert res.status_code == 200
    answer = res.json()
    assert answer["result"] is True
    data = answer["data"]
    assert (data["page"], data["pages"], data["total"]) == (0, 1, 1)
    assert [f["path"] for f in data["files"]] == [w.wire(w.share) + "\\"]
    assert all(keys == FILE_KEYS for keys in ordered_keys(res))
    assert all(f["area"] == 0 for f in data["files"])
    assert w.sql(w.config_db, "SELECT count(*) FROM tb_share_dirs WHERE name = 'gone'") == [(0,)]


def test_client_roots_by_kind_and_owner(file_world):
    w = file_world
    extra = {"i1": ("ios", "1003"), "w1": ("win", "1001")}
    for uuid, (kind, uid) in extra.items():
        w.sql(w.backup_db, "INSERT INTO tb_clients (uuid, cuid, client, display_name) "
              "VALUES (?, ?, ?, ?)", (uuid, uid, kind, uuid))
        w.sql(w.backup_db, "INSERT INTO tb_backup_clients (uid, uuid, name, create_at) "
              "VALUES (?, ?, ?, 1)", (uid, uuid, uuid))
    try:
        def roots(user, **params):
            answer = w.list(user, **params)
            assert answer["result"] is True, answer
            return sorted(f["uuid"] for f in answer["data"]["files"])

        assert roots("F") == ["i1", "u1", "u2", "u3"]
        assert roots("F", client="") == ["i1", "u1", "u2", "u3", "w1"]
        assert roots("F", area=2) == ["u1", "u3"]
        assert roots("G", area=2) == ["u2"]
        assert roots("A", area=2) == ["u1", "u2", "u3"]
        entry = next(f for f in w.list("F")["data"]["files"] if f["uuid"] == "u1")
        assert (entry["path"], entry["name"], entry["type"], entry["uid"]) == (
            "backup\\u1", "Fay-u1", "dir", w.users["F"].uid)
    finally:
        for uuid in extra:
            w.sql(w.backup_db, "DELETE FROM tb_backup_clients WHERE uuid = ?", (uuid,))
            w.sql(w.backup_db, "DELETE FROM tb_clients WHERE uuid = ?", (uuid,))


def test_area_parameter(file_world, folder):
    w = file_world
    disk, vpath = folder
    w.make_file(disk / "a.txt")
    answer = w.list("F", area=5)
    assert answer["error"] == {"code": -40002, "msg": "Invalid param 'area/path'"}
    assert answer["result"] is False
    assert w.list("F", area=3)["error"] == {"code": -40002, "msg": "Invalid param 'area'"}
    assert names(w.list("F", area=5, path=vpath)) == ["a.txt"]


# ---- Folder contents ----

def test_pages_of_250_entries(file_world, folder):
    w = file_world
    disk, vpath = folder
    for i in range(250):
        (disk / f"f{i:03d}").write_bytes(b"")

    def page(**params):
        data = w.list("F", path=vpath, **params)["data"]
        return len(data["files"]), data["total"], data["page"], data["pages"]

    assert page(num=100, page=2) == (50, 250, 2, 3)
    assert w.list("F", path=vpath, num=100, page=3)["data"] == {
        "total": 250, "page": 3, "pages": 3, "files": []}
    assert page() == (250, 250, 0, 1)
    assert page(num=0, page=0) == (100, 250, 0, 3)
    assert page(num=-5, page=0) == (100, 250, 0, 3)


@pytest.mark.parametrize("params,expect", [
    ({}, [".thumbnails/", "sub/", ".nomedia", "a.jpg", "b.txt"]),
    ({"show_hidden": 0}, ["sub/", "a.jpg", "b.txt"]),
    ({"ftype": ["pic"]}, ["a.jpg"]),
    ({"ftype": ["pic", "dir"]}, [".thumbnails/", "sub/", "a.jpg"]),
    ({"ftype": ["all"]}, [".thumbnails/", "sub/", ".nomedia", "a.jpg", "b.txt"]),
], ids=["default", "no-hidden", "pic", "pic-dir", "all"])
def test_filters(file_world, folder, params, expect):
    w = file_world
    disk, vpath = folder
    for name in (".nomedia", "a.jpg", "b.txt"):
        w.make_file(disk / name)
    (disk / ".thumbnails").mkdir()
    (disk / "sub").mkdir()
    assert names(w.list("F", path=vpath, **params)) == expect


def test_orders_match_the_gb18030_oracle(file_world, folder):
    w = file_world
    disk, vpath = folder
    files = {"apple.txt": 5, "Banana.txt": 50, "中文.txt": 1, "啊.txt": 20, "zeta.txt": 7,
             "Éclair.txt": 3, "\U00020000.txt": 9, "B.txt": 11}
    dirs = ["Zulu", "alpha", "文件夹", "Beta"]
    for name, size in files.items():
        w.make_file(disk / name, b"x" * size)
    for name in dirs:
        (disk / name).mkdir()

    def key(name):
        return name.lower().encode("gb18030")

    by_name = [d + "/" for d in sorted(dirs, key=key)] + sorted(files, key=key)
    assert names(w.list("F", path=vpath, order="name_asc")) == by_name
    by_size = ([d + "/" for d in sorted(dirs, key=key)]
               + sorted(files, key=lambda n: -files[n]))
    assert names(w.list("F", path=vpath, order="size_desc")) == by_size


def test_several_paths(file_world, folder):
    w = file_world
    disk, vpath = folder
    for sub in ("p1", "p2"):
        (disk / sub / f"d-{sub}").mkdir(parents=True)
        w.make_file(disk / sub / f"f-{sub}.txt")
    answer = w.list("F", path=[vpath + "\\p1", vpath + "\\p2"])
    assert names(answer) == ["d-p1/", "d-p2/", "f-p1.txt", "f-p2.txt"]
    answer = w.list("F", path=[vpath + "\\missing", vpath + "\\p2"])
    assert answer["result"] is True
    assert names(answer) == ["d-p2/", "f-p2.txt"]


def test_times_and_paths_come_from_the_disk(file_world, folder):
    w = file_world
    disk, vpath = folder
    f = w.make_file(disk / "a.jpg", b"1234", mtime=1_000_000_000)
    (disk / "sub").mkdir()
    answer = w.list("F", path=vpath.replace("\\", "/"))
    sub, entry = answer["data"]["files"]
    assert sub["path"] == vpath + "\\sub\\" and sub["size"] == 0
    assert entry["path"] == vpath + "\\a.jpg"
    assert (entry["type"], entry["size"]) == ("pic", 4)
    stat = subprocess.run(["stat", "-c", "%W %Y", str(f)], capture_output=True, text=True,
                          check=True).stdout.split()
    assert [entry["cttime"], entry["modtime"]] == [int(stat[0]), int(stat[1])]


def test_names_are_escaped_in_the_body(file_world, folder):
    w = file_world
    disk, vpath = folder
    w.make_file(disk / "a<b>&.txt")
    res = w.post("file", {"method": "list", "params": {"path": vpath}}, user="F")
    assert '"a\\u003cb\\u003e\\u0026.txt"' in res.text


# ---- Dispatcher ----

@pytest.mark.parametrize("body", [
    {"method": "manage", "params": {"cmd": 5}},
    {"method": "no-such-method"},
], ids=["numeric-cmd", "unknown-method"])
def test_unknown_methods_answer_404(file_world, body):
    res = file_world.post("file", body, user="F")
    assert (res.status_code, res.text) == (404, NOT_FOUND)


def test_envelope_and_session_errors(file_world):
    w = file_world
    res = w.post("file", "not json")
    assert res.status_code == 200 and res.json()["error"]["code"] == -40002
    res = w.post("file", {"method": "list", "params": {"area": 1}})
    assert (res.status_code, res.text) == (
        200, '{"result":false,"error":{"code":-40001,"msg":"Invalid session \'\'"}}')
    res = w.post("file", {"method": "list", "params": {"area": 1}},
                 cookie=f"session={w.users['F'].token}")
    assert res.json()["result"] is True


# ---- Bad input ----

def test_refused_paths_are_skipped(file_world):
    w = file_world
    secret = w.make_file(w.safebox("u2") / "secret.jpg")
    try:
        for path in ["backup\\..\\..\\etc", "/etc", "\\\\host\\share", "C:\\Windows",
                     "safebox\\u2\\", "thumb\\", "backup\\" + "a" * 5000]:
            answer = w.list("F", path=path)
            assert answer["result"] is True, path
            assert answer["data"]["files"] == [] and answer["data"]["total"] == 0, path
        assert "secret.jpg" in names(w.list("A", path="safebox\\u2"))
        assert "secret.jpg" in names(w.list("G", path="safebox\\u2"))
    finally:
        secret.unlink()


def test_names_the_answer_cannot_carry_are_left_out(file_world, folder):
    w = file_world
    disk, vpath = folder
    raw = os.fsencode(disk)
    for name in (b"ok.txt", b"a\\b.txt", b"cr\rx.txt", b"lf\nx.txt", b"bad\xff.txt"):
        with open(os.path.join(raw, name), "wb"):
            pass
    os.symlink("/etc", disk / "link")
    os.mkfifo(disk / "fifo")
    res = w.post("file", {"method": "list", "params": {"path": vpath}}, user="F")
    res.content.decode("utf-8")  # strict: the body is valid UTF-8
    assert names(res.json()) == ["ok.txt"]


@pytest.mark.parametrize("params", [
    {"path": 5},
    {"page": "abc"},
    {"num": 1e30},
], ids=["path-number", "page-text", "num-huge"])
def test_parameters_of_the_wrong_kind_take_defaults(file_world, folder, params):
    w = file_world
    disk, vpath = folder
    w.make_file(disk / "a.txt")
    body = {"path": vpath, **params}
    answer = w.list("F", **body)
    assert answer["result"] is True
    if "path" not in params:
        assert names(answer) == ["a.txt"]
