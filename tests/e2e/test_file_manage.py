"""The "manage" commands of POST /file and GET file/thumbnail against the real brevane: what
changes on disk, in the backup index and in the thumbnail tree."""

import json
import shutil
import threading
import time
import uuid

import pytest
import requests

from file_fixture import file_world, fresh_folder  # noqa: F401  (the module's world)


@pytest.fixture
def folder(file_world):
    """A fresh folder below u1's backup folder: (disk path, virtual path); removed afterwards."""
    yield from fresh_folder(file_world, "m-")


def manage(w, cmd, user="F", **params):
    return w.call(user, "manage", dict(params, cmd=cmd))


def add_row(w, path, ftype="pic", cttime=0):
    d, _, name = path.rpartition("\\")
    w.sql(w.backup_db, "INSERT INTO tb_backup_files (uid, uuid, path, dir, name, type, cttime) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)", ("1002", "u1", path, d + "\\", name, ftype, cttime))


def rows(w, prefix):
    return sorted(r[0] for r in w.sql(w.backup_db, "SELECT path FROM tb_backup_files WHERE "
                                      "substr(path, 1, length(?)) = ?", (prefix, prefix)))


def test_mkdir_and_rename(file_world, folder):
    w, (disk, v) = file_world, folder
    res = w.post("file", {"method": "manage", "params": {"cmd": "mkdir", "path": v + "\\New"}},
                 user="F")
    assert res.text == '{"result":true,"data":{"path":"%s"}}' % (v + "\\New").replace("\\", "\\\\")
    assert manage(w, "mkdir", path=v + "\\New")["error"] == {"code": -40005,
                                                             "msg": "Target dir is exist"}
    assert manage(w, "mkdir", path=v + "\\New", overwrite=1)["data"]["path"] == v + "\\New_1"

    w.make_file(disk / "a.jpg", b"a")
    w.make_file(disk / "b.jpg", b"b")
    thumbs = w.thumb("backup", "u1") / disk.name
    w.make_file(thumbs / ".tb_a.jpg.jpg", b"t")
    w.make_file(thumbs / ".tb_min_a.jpg.jpg", b"t")
    add_row(w, v + "\\a.jpg")
    assert manage(w, "rename", path=v + "\\a.jpg", newname="b.jpg")["error"]["msg"] == \
        "Targe file name is exist"
    for bad in ["..\\x.jpg", "a/b", "a\0b", "a\rb"]:
        assert manage(w, "rename", path=v + "\\a.jpg", newname=bad)["error"] == \
            {"code": -40002, "msg": "Invalid param 'newname'"}
    assert manage(w, "rename", path=v + "\\a.jpg")["result"] is True
    assert (disk / "a_1.jpg").exists() and not (disk / "a.jpg").exists()
    assert (thumbs / ".tb_a_1.jpg.jpg").exists() and (thumbs / ".tb_min_a.jpg.jpg").exists()
    row = w.sql(w.backup_db, "SELECT path, name, gbk_name FROM tb_backup_files WHERE dir = ?",
                (v + "\\",))
    assert row == [(v + "\\a_1.jpg", "a_1.jpg", "a_1.jpg".encode("gb18030").decode())]


def test_delete_follows_the_index(file_world, folder):
    w, (disk, v) = file_world, folder
    w.make_file(disk / "pics" / "x.jpg", b"x")
    w.make_file(disk / "a.jpg", b"a")
    thumbs = w.thumb("backup", "u1") / disk.name
    w.make_file(thumbs / ".tb_a.jpg.jpg", b"t")
    w.make_file(thumbs / ".tb_min_a.jpg.jpg", b"t")
    for p in ["pics\\x.jpg", "Pics\\y.jpg", "pics2\\z.jpg", "a.jpg"]:
        add_row(w, f"{v}\\{p}")
    res = manage(w, "delete", path=[v + "\\pics\\", "\\etc", "backup\\", v + "\\a.jpg",
                                    v + "\\missing"])
    assert res == {"result": False, "data": ["\\etc", "backup\\"],
                   "error": {"code": -40000, "msg": "delete failed"}}
    assert not (disk / "pics").exists() and not (disk / "a.jpg").exists()
    assert w.backup("u2").exists()
    assert rows(w, v + "\\") == [v + "\\Pics\\y.jpg", v + "\\pics2\\z.jpg"]
    assert not (thumbs / ".tb_a.jpg.jpg").exists() and (thumbs / ".tb_min_a.jpg.jpg").exists()
    assert manage(w, "delete", path=v + "\\missing")["result"] is True


def test_clean_dir_and_links(file_world, folder, tmp_path):
    w, (disk, v) = file_world, folder
    target = w.make_file(tmp_path / "keep.txt", b"k")
    w.make_file(disk / "sub" / "a.txt", b"a")
    (disk / "link").symlink_to(target)
    add_row(w, v + "\\sub\\a.txt", "doc")
    assert manage(w, "clean_dir", path=v)["result"] is True
    assert disk.exists() and list(disk.iterdir()) == []
    assert target.exists()
    assert rows(w, v + "\\") == [v + "\\sub\\a.txt"]
    for cmd in ["delete", "clean_dir", "mkdir", "rename", "attributes"]:
        assert manage(w, cmd, path=7)["error"] == {"code": -40002, "msg": "Invalid param 'path'"}
    assert manage(w, "mkdir", path="safebox\\u2\\x")["error"]["code"] == -40003
    assert manage(w, "delete", path="safebox\\u2\\图片")["data"] == ["safebox\\u2\\图片"]
    assert w.safebox("u2").joinpath("图片").exists()


def test_delete_type(file_world, folder):
    w, (disk, v) = file_world, folder
    for n, t, ct in [("old.jpg", "pic", 100), ("new.jpg", "pic", 200), ("v.mp4", "video", 100)]:
        w.make_file(disk / n, b"1")
        add_row(w, f"{v}\\{n}", t, ct)
    assert manage(w, "delete_type", ftype=[])["error"] == {"code": -40002,
                                                           "msg": "Invalid param 'ftype'"}
    assert manage(w, "delete_type", ftype=["pic"], start_cttime=150)["result"] is True
    assert rows(w, v + "\\") == [v + "\\old.jpg", v + "\\v.mp4"]
    assert not (disk / "new.jpg").exists() and (disk / "old.jpg").exists()


def test_attributes(file_world, folder):
    w, (disk, v) = file_world, folder
    for n in ["a", "b", "s\\c"]:
        w.make_file(disk / n.replace("\\", "/"), b"0123456789")
    (disk / "s" / "loop").symlink_to(disk)
    d = manage(w, "attributes", path=v)["data"]
    # The link counts as a file of its own size and is never entered.
    assert (d["size"], d["files"], d["dirs"], d["type"]) == (30 + len(str(disk)), 4, 1, "dir")
    assert d["path"] == f"Fay-u1\\{disk.name}"
    f = manage(w, "attributes", path=v + "\\a")["data"]
    assert (f["files"], f["dirs"], f["size"]) == (0, 0, 10)
    assert manage(w, "attributes", path=v + "\\none")["error"] == {"code": -40004,
                                                                   "msg": "File not found"}
    gone = w.make_file(w.thumb("backup", "u1") / ".tb_gone.jpg.jpg", b"")
    assert manage(w, "attributes", path="thumb\\backup\\u1\\.tb_gone.jpg.jpg")["error"]["msg"] == \
        "File not found..."
    assert not gone.exists()


def thumb(w, path, size="", session=None, cookie=None):
    params = {"path": path, "size": size}
    if session is not False:
        params["session"] = session or w.users["F"].token
    headers = {"Cookie": cookie} if cookie else {}
    return w.http.get(f"{w.base_url}/quorrelapi/v1/file/thumbnail", params=params,
                      headers=headers, timeout=30)


def test_thumbnail_download(file_world, folder):
    w, (disk, v) = file_world, folder
    thumbs = w.thumb("backup", "u1") / disk.name
    w.make_file(disk / "a.png", b"p" * 10)
    t = w.make_file(thumbs / ".tb_min_a.png.jpg", b"small-thumb")
    res = thumb(w, v + "\\a.png", " min ")
    assert res.status_code == 200 and res.content == t.read_bytes()
    assert res.headers["Content-Disposition"] == 'attachment; filename=".tb_min_a.png.jpg"'
    assert thumb(w, v + "\\a.png", "max").content == b"p" * 10
    w.make_file(disk / "edge.png", b"e" * 102400)
    w.make_file(disk / "big.png", b"e" * 102401)
    w.make_file(disk / "v.mp4", b"v")
    assert thumb(w, v + "\\edge.png").status_code == 200
    for n in ["big.png", "v.mp4", "missing.png"]:
        res = thumb(w, f"{v}\\{n}")
        assert (res.status_code, res.text) == (404, "thumbnail not found")
    w.make_file(w.safebox("u1") / "s.png", b"s" * 50000)
    assert thumb(w, "safebox\\u1\\s.png").status_code == 404
    q = w.make_file(disk / 'q"x.png', b"q")
    res = thumb(w, f'{v}\\{q.name}')
    assert res.headers["Content-Disposition"] == 'attachment; filename="q\\"x.png"'
    bad = thumb(w, v + "\\a.png", session="x")
    assert bad.json() == {"result": False, "error": {"code": -40001, "msg": "Invalid session 'x'"}}
    assert thumb(w, "", session=None).status_code == 400
    assert thumb(w, "safebox\\u2\\a.png").json()["error"]["code"] == -40003
    res = thumb(w, v + "\\a.png", " min ", session=False, cookie="session=" + w.users["F"].token)
    assert res.status_code == 200


def test_folder_rename_repoints_rows(file_world, folder):
    w, (disk, v) = file_world, folder
    w.make_file(disk / "pics" / "a.jpg", b"a")
    thumbs = w.thumb("backup", "u1") / disk.name
    w.make_file(thumbs / "pics" / ".tb_a.jpg.jpg", b"t")
    add_row(w, v + "\\pics\\a.jpg")
    add_row(w, v + "\\pics_old\\b.jpg")
    assert manage(w, "rename", path=v + "\\pics", newname="pics2")["result"] is True
    assert rows(w, v + "\\") == [v + "\\pics2\\a.jpg", v + "\\pics_old\\b.jpg"]
    assert w.sql(w.backup_db, "SELECT dir FROM tb_backup_files WHERE path = ?",
                 (v + "\\pics2\\a.jpg",)) == [(v + "\\pics2\\",)]
    assert (thumbs / "pics2" / ".tb_a.jpg.jpg").exists()
    assert manage(w, "rename", path="backup\\", newname="x")["error"]["code"] == -40003


def test_mkdir_in_a_shared_folder_as_admin(file_world):
    w = file_world
    made = w.share / "n"
    try:
        res = manage(w, "mkdir", user="A", path=w.wire(w.share) + "\\n")
        assert res == {"result": True, "data": {"path": w.wire(made)}}
        assert made.is_dir()
    finally:
        shutil.rmtree(made, ignore_errors=True)


def test_delete_type_time_bounds_and_owners(file_world, folder):
    w, (disk, v) = file_world, folder
    for n, t, ct in [("old.jpg", "pic", 100), ("new.jpg", "pic", 200), ("v.mp4", "video", 100),
                     ("d.txt", "doc", 100)]:
        w.make_file(disk / n, b"1")
        add_row(w, f"{v}\\{n}", t, ct)
    # A picture in G's safebox: F may not touch it, neither the file nor its row.
    g_path = f"safebox\\u2\\{disk.name}.jpg"
    g_file = w.make_file(w.safebox("u2") / f"{disk.name}.jpg", b"g")
    w.sql(w.backup_db, "INSERT INTO tb_backup_files (uid, uuid, path, dir, name, type, cttime) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)", ("1003", "u2", g_path, "safebox\\u2\\", g_file.name,
                                           "pic", 300))
    try:
        # The time bounds count only when the first word is "pic".
        res = manage(w, "delete_type", ftype=["video", "pic"], start_cttime=150, end_cttime=160)
        assert res == {"result": True, "data": {}}
        assert rows(w, v + "\\") == [v + "\\d.txt"]
        assert sorted(p.name for p in disk.iterdir()) == ["d.txt"]
        assert g_file.exists() and rows(w, g_path) == [g_path]
    finally:
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path = ?", (g_path,))
        g_file.unlink(missing_ok=True)


def test_rename_racing_a_delete_keeps_disk_and_index_together(file_world, folder):
    """Each round renames a file while the same folder's delete takes either name: whatever
    order the two take, a name is on disk exactly when the index has its row."""
    w, (disk, v) = file_world, folder
    url = f"{w.base_url}/quorrelapi/v1/file"
    session = w.users["F"].token

    def send(params, out):
        body = {"method": "manage", "session": session, "params": params}
        with requests.Session() as http:
            out.append(http.post(url, data=json.dumps(body), timeout=60,
                                 headers={"Content-Type": "application/json"}).json())

    out_of_step = []
    for i in range(60):
        a, b = f"a{i}.jpg", f"b{i}.jpg"
        w.make_file(disk / a, b"x")
        add_row(w, f"{v}\\{a}")
        answers = []
        gate = threading.Barrier(2)
        doomed = b if i % 2 == 0 else a

        def run(params):
            gate.wait()
            send(params, answers)

        threads = [threading.Thread(target=run, args=(p,)) for p in (
            {"cmd": "rename", "path": f"{v}\\{a}", "newname": b},
            {"cmd": "delete", "path": [f"{v}\\{doomed}"]})]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        assert len(answers) == 2, answers
        for name in (a, b):
            on_disk = (disk / name).exists()
            in_index = bool(w.sql(w.backup_db, "SELECT 1 FROM tb_backup_files WHERE path = ?",
                                  (f"{v}\\{name}",)))
            if on_disk != in_index:
                out_of_step.append(f"round {i}: {name} on disk {on_disk}, indexed {in_index}")
    assert not out_of_step, out_of_step


def test_links_in_the_thumbnail_tree_lead_nowhere(file_world, folder, tmp_path):
    """The folder's thumbnail mirror is a link planted to a folder outside the roots: renames
    and deletes in the folder must neither rename nor remove what the link points to."""
    w, (disk, v) = file_world, folder
    outside = tmp_path / "outside"
    for p in [".tb_a.png.jpg", ".tb_c.png.jpg", "sub/keep.txt"]:
        w.make_file(outside / p, b"keep")
    # An empty thumbnail this old would be dropped as a failed upload, were it in the tree.
    w.make_file(outside / ".tb_e.png.jpg", b"", mtime=time.time() - 600)
    thumbs = w.thumb("backup", "u1") / disk.name
    thumbs.symlink_to(outside)
    try:
        for n in ["a.png", "c.png"]:
            w.make_file(disk / n, b"p")
            add_row(w, f"{v}\\{n}")
        (disk / "sub").mkdir()
        assert manage(w, "rename", path=v + "\\a.png", newname="b.png")["result"] is True
        assert manage(w, "rename", path=v + "\\sub", newname="sub2")["result"] is True
        assert manage(w, "delete", path=[v + "\\c.png"])["result"] is True
        w.make_file(disk / "e.png", b"e" * 200000)
        assert thumb(w, v + "\\e.png").status_code == 404
        assert sorted(p.name for p in disk.iterdir()) == ["b.png", "e.png", "sub2"]
        assert rows(w, v + "\\") == [v + "\\b.png"]
        assert sorted(p.relative_to(outside).as_posix() for p in outside.rglob("*")) == \
            [".tb_a.png.jpg", ".tb_c.png.jpg", ".tb_e.png.jpg", "sub", "sub/keep.txt"]
    finally:
        thumbs.unlink()


# ---- Names and folders of the server's own ----

PART = ".brevane-0123456789abcdef.part"
PART2 = ".brevane-fedcba9876543210.part"
RESERVED = "a name of the server's own part-file form"


def upload_first(w, todir, name, user="F"):
    fields = dict(session=w.users[user].token, name=name, size="3", todir=todir)
    res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload", data=fields,
                      files={"file": ("blob", b"abc")}, timeout=60)
    return res.json()


def snapshot(top):
    return sorted(str(p.relative_to(top)) for p in top.rglob("*"))


@pytest.mark.parametrize("area", ["backup", "share", "safebox"])
def test_names_of_the_server_s_part_form_are_refused_from_clients(file_world, area):
    """Every way a client names something (mkdir, rename, upload's name and folder, the names a
    copy or move gives its targets) refuses the server's part-file form; a user's item of that
    form from before is listed, and may be renamed to another name and made into."""
    w = file_world
    name = "pf-" + uuid.uuid4().hex[:8]
    disk = {"backup": w.backup("u1"), "share": w.share, "safebox": w.safebox("u1")}[area] / name
    v = w.wire(disk) if area == "share" else f"{area}\\u1\\{name}"
    w.make_file(disk / "a.txt", b"a")
    w.make_file(disk / PART / "in.txt", b"user's")  # a user's folder from before
    (disk / "T").mkdir()
    try:
        before = snapshot(disk)
        tries = [
            ("mkdir", lambda: manage(w, "mkdir", path=f"{v}\\{PART2}"), "path"),
            ("mkdir over", lambda: manage(w, "mkdir", path=f"{v}\\{PART}", overwrite=1), "path"),
            ("mkdir parent", lambda: manage(w, "mkdir", path=f"{v}\\n\\{PART2}\\x"), "path"),
            ("rename", lambda: manage(w, "rename", path=f"{v}\\a.txt", newname=PART), "newname"),
            # Its free name ".brevane-_1.part" would be of the form.
            ("rename numbered", lambda: manage(w, "rename", path=f"{v}\\a.txt",
                                               newname=".brevane-.part"), "newname"),
            ("rename free", lambda: manage(w, "rename", path=f"{v}\\{PART}"), "newname"),
            ("upload name", lambda: upload_first(w, v + "\\", PART), "name"),
            ("upload folder", lambda: upload_first(w, f"{v}\\new\\{PART}\\", "b.txt"), "todir"),
            ("copy", lambda: manage(w, "copy", path=[f"{v}\\{PART}"], todir=v + "\\T"), "path"),
            ("move", lambda: manage(w, "move", path=[f"{v}\\{PART}"], todir=v + "\\T"), "path"),
        ]
        for what, call, param in tries:
            assert call()["error"] == {"code": -40002,
                                       "msg": f"Invalid param '{param}': {RESERVED}"}, what
        assert snapshot(disk) == before

        listed = [f["name"] for f in w.list("F", path=v)["data"]["files"]]
        assert PART in listed
        assert PART not in [f["name"] for f in w.list("F", path=v, show_hidden=0)["data"]["files"]]
        assert upload_first(w, f"{v}\\{PART}\\", "b.txt")["result"] is True
        assert manage(w, "mkdir", path=f"{v}\\{PART}\\sub")["result"] is True
        assert manage(w, "rename", path=f"{v}\\{PART}", newname="kept")["result"] is True
        assert snapshot(disk / "kept") == ["b.txt", "in.txt", "sub"]
    finally:
        shutil.rmtree(disk, ignore_errors=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))
        w.sql(w.backup_db, "DELETE FROM tb_upload_files")


def test_clients_cannot_write_into_the_server_s_own_folders(file_world, tmp_path):
    """The PC's owner reaches any folder by its absolute path, the server's own too: a
    "*.tmpdata" file uploaded into the upload cache would be taken for the server's and deleted
    at the next start. Writes there (upload, mkdir, rename, delete, emptying, copy and move into
    it) are refused, also through a link; reading stays allowed."""
    w = file_world
    cache = w.store / "uploadcache" / w.users["A"].uid
    cache.mkdir(parents=True, exist_ok=True)
    mine = w.make_file(cache / "mine.tmpdata", b"server's")
    link = tmp_path / "cache-link"
    link.symlink_to(w.store / "uploadcache")
    src = w.make_file(w.share / ("sf-" + uuid.uuid4().hex[:8]) / "x.tmpdata", b"client's")
    work = w.root.workdir
    try:
        before = snapshot(w.store / "uploadcache")
        for todir in [w.wire(cache), w.wire(link) + "\\" + w.users["A"].uid, w.wire(work),
                      w.wire(w.store / "db")]:
            own = "Invalid param 'todir': a folder of the server's own"
            assert upload_first(w, todir + "\\", "x.tmpdata", user="A")["error"]["msg"] == own
            for cmd in ["copy", "move"]:
                assert manage(w, cmd, user="A", path=[w.wire(src)], todir=todir)["error"] == \
                    {"code": -40002, "msg": own}, (cmd, todir)
            assert manage(w, "mkdir", user="A", path=todir + "\\n")["error"] == \
                {"code": -40002, "msg": own.replace("todir", "path")}
        for item in [mine, w.store / "uploadcache"]:
            assert manage(w, "rename", user="A", path=w.wire(item), newname="x.bin")["error"] == \
                {"code": -40002, "msg": "Invalid param 'path': a folder of the server's own"}
        gone = [w.wire(mine), w.wire(w.store / "uploadcache"), w.wire(link)]
        assert manage(w, "delete", user="A", path=gone)["data"] == gone[:2]
        assert not link.is_symlink()  # the user's own link to it goes, what it leads to stays
        assert manage(w, "clean_dir", user="A", path=w.wire(cache))["result"] is True
        assert snapshot(w.store / "uploadcache") == before
        for folder in (work, w.store / "db"):
            assert not {"x.tmpdata", "n"} & {p.name for p in folder.iterdir()}
        assert src.read_bytes() == b"client's" and mine.read_bytes() == b"server's"
        assert w.list("A", path=w.wire(cache))["result"] is True
    finally:
        mine.unlink()
        shutil.rmtree(src.parent, ignore_errors=True)
