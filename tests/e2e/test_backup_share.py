"""The sys group's backup-root and share commands against the real brevane: setting the root
once, planning and moving it (with the gate held meanwhile), and the shared folders."""

import hashlib
import os
import sqlite3
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import wait_until
from test_sys_info import SYS, call, serve_sys

CONFIG_DB = "pellory_varnek_v1.db"


def wire(path):
    return str(path).replace("/", "\\")


def folder(path):
    return wire(path) + "\\"


class Users:
    def __init__(self, api, cloud):
        self.api = api
        self.admin = cloud.token("1", admin=1, client="server")
        assert api.access(self.admin)["result"] is True
        self.phone = cloud.token("2", admin=0, client="android")
        assert api.access(self.phone)["result"] is True

    def backup(self, cmd, session=None, **params):
        return call(self.api, {"method": "backup", "session": session or self.admin,
                               "params": dict(params, cmd=cmd)}).json()

    def share(self, cmd, session=None, **params):
        return call(self.api, {"method": "share", "session": session or self.admin,
                               "params": dict(params, cmd=cmd)}).json()


def error(answer):
    return (answer.get("error") or {}).get("code"), (answer.get("error") or {}).get("msg")


def confs(root):
    with sqlite3.connect(root.workdir / "db" / CONFIG_DB) as c:
        rows = c.execute("SELECT key, value, uid, create_at, update_at FROM tb_confs").fetchall()
    c.close()
    return {r[0]: r[1:] for r in rows}


@pytest.fixture
def users(brevane, brevane_root, cloud):
    server, api = serve_sys(brevane, brevane_root)
    yield Users(api, cloud)
    assert server.stop() == 0


def test_dir_sets_the_root_once_and_setdir_plans_a_move(users, brevane_root, tmp_path):
    u = users
    store = tmp_path / "store"
    assert u.backup("dir")["data"] == {"path": "", "tmppath": "", "create_at": 0, "update_at": 0}
    assert error(u.backup("setdir", path=str(tmp_path / "x"))) == (-40000, "Can't set to sub path")
    assert u.backup("dir", path=str(store))["data"]["path"] == folder(store)
    assert confs(brevane_root)["backup_root_dir"] == (folder(store), "1", 0, 0)
    assert (store / "db" / "varnek_backup_v1.db").is_file()
    assert error(u.backup("dir", path=str(tmp_path / "o"))) == (-40000,
                                                                "Can't reconfig backup root dir")
    assert error(u.backup("dir", session=u.phone)) == (-40003, "Permission denied")

    link = tmp_path / "L"
    link.symlink_to(store)
    for path, msg in [(store, "New path can't be same as old path"),
                      (f"{store}/./", "New path can't be same as old path"),
                      (link, "New path can't be same as old path"),
                      (store / "sub", "Can't set to sub path"),
                      (f"{store}/x/../sub", "Can't set to sub path"),
                      (link / "sub", "Can't set to sub path")]:
        assert error(u.backup("setdir", path=str(path))) == (-40000, msg), path
    for bad in [5, "", "store", "C:/x", "\\\\host\\s", "/a\u0001b"]:
        assert error(u.backup("setdir", path=bad))[0] == -40002, bad
        assert error(u.backup("chdir", path=bad))[0] == -40002, bad

    plan = u.backup("setdir", path=str(tmp_path / "store2"))
    assert plan["data"]["path"] == folder(store)
    assert plan["data"]["tmppath"] == folder(tmp_path / "store2")
    assert u.backup("dir")["data"]["tmppath"] == folder(tmp_path / "store2")
    assert error(u.backup("setdir", path=str(tmp_path / "store3")))[0] == -43014


def tree_digest(top):
    out = {}
    for dirpath, _, files in os.walk(top):
        for name in files:
            p = os.path.join(dirpath, name)
            out[os.path.relpath(p, top)] = hashlib.sha256(open(p, "rb").read()).hexdigest()
    return out


def test_chdir_moves_the_root_while_the_gate_holds(users, brevane_root, tmp_path):
    u = users
    store, new = tmp_path / "store", tmp_path / "new"
    assert u.backup("dir", path=str(store))["result"] is True
    for i in range(60):
        (store / "thumb" / f"d{i}").mkdir(parents=True)
        (store / "thumb" / f"d{i}" / "f.bin").write_bytes(os.urandom(64))
    before = tree_digest(store / "thumb")

    link = tmp_path / "L"
    link.symlink_to(store)
    for path in (f"{store}/x/../sub", link / "sub"):
        refused = u.backup("chdir", path=str(path))
        assert error(refused) == (-40000, "Can't set to sub path")
        assert refused["data"] is None

    started = u.backup("chdir", path=str(new))
    assert started == {"result": True, "data": {"path": folder(new), "tmppath": "",
                                                "create_at": 0, "update_at": 0}}
    # The move pauses 50 ms after each folder it makes, so 60 folders keep it running a while.
    status = u.backup("chdir_status", session=u.phone)
    assert status["data"]["status"] in (0, 1) and 0 <= status["data"]["progress"] <= 100
    again = u.backup("chdir", path=str(tmp_path / "new2"))
    assert error(again) == (-40120, "Is modifying backup root dir")
    assert again["data"]["tid"] == status["data"]["tid"]
    gated = u.api.request("POST", "/quorrelapi/v1/backup", {"method": "list"})
    assert gated.status_code == 400
    assert gated.json()["error"] == {"code": -40120, "msg": "Is modifing backup root dir"}
    assert u.share("list", session=u.phone)["result"] is True
    assert u.backup("chdir_continue")["data"]["times"] == 1

    wait_until(lambda: error(u.backup("chdir_status"))[0] == -40004, 60, "the move ends")
    assert error(u.backup("chdir_status")) == (-40004, "Task not found")
    rows = confs(brevane_root)
    assert rows["backup_root_dir"][0] == folder(new)
    assert "backup_root_dir_tmp" not in rows
    assert tree_digest(new / "thumb") == before
    assert not (store / "thumb").exists()
    for cmd in ("chdir", "chdir_continue", "setdir", "dir"):
        assert error(u.backup(cmd, session=u.phone, path=str(tmp_path / "z")))[0] == -40003


def test_shares_are_added_listed_and_removed(users, tmp_path):
    u = users
    photos = tmp_path / "Photos"
    photos.mkdir()
    (tmp_path / "a.JPG").write_bytes(b"12345")
    assert u.share("add", path=str(photos))["result"] is True
    assert u.share("add", path=str(tmp_path / "a.JPG"), name="Trip")["result"] is True
    assert error(u.share("add", path=str(photos))) == (-40005, "Share dir is exist")
    listed = u.share("list", session=u.phone)["data"]
    assert list(listed[0]) == ["id", "uid", "path", "name", "type", "create_at", "update_at",
                               "fdelete"]
    assert [(e["path"], e["name"], e["type"], e["fdelete"]) for e in listed] == [
        (folder(photos), "Photos", "dir", 0), (wire(tmp_path / "a.JPG"), "Trip", "pic", 0)]

    (tmp_path / "x").mkdir()
    (tmp_path / "y").mkdir()
    answer = u.share("add", path=[str(tmp_path / "x"), str(tmp_path / "missing"),
                                  str(tmp_path / "y")])
    assert error(answer) == (-40004, "Share file not found")
    names = [e["name"] for e in u.share("list")["data"]]
    assert "x" in names and "y" not in names
    (tmp_path / "ln").symlink_to(tmp_path / "y")
    assert error(u.share("add", path=str(tmp_path / "ln")))[0] == -40004
    for bad in ([], 5, "rel", "C:/x"):
        assert error(u.share("add", path=bad)) == (-40002, "Invalid param 'area/path'"), bad

    os.rmdir(photos)
    assert u.share("list")["data"][0]["fdelete"] == 1
    assert u.share("del", path=str(tmp_path / "never"))["result"] is True
    assert u.share("del", path=str(photos))["result"] is True
    assert u.share("list")["data"][0]["path"] == folder(photos)
    assert u.share("del", path=folder(photos))["result"] is True
    assert all(e["path"] != folder(photos) for e in u.share("list")["data"])
    assert error(u.share("add", session=u.phone, path=str(photos)))[0] == -40003
    assert error(u.share("del", session=u.phone, path=str(photos)))[0] == -40003


def test_a_path_added_by_two_requests_at_once_is_stored_once(users, tmp_path):
    """The second of two adds of one path is told it is shared already, not a database error."""
    with ThreadPoolExecutor(max_workers=6) as pool:
        for i in range(10):
            shared = tmp_path / f"both{i}"
            shared.mkdir()
            answers = list(pool.map(lambda _: users.share("add", path=str(shared)), range(6)))
            assert sorted(error(a) for a in answers if not a["result"]) == \
                [(-40005, "Share dir is exist")] * 5, answers
    paths = [e["path"] for e in users.share("list")["data"]]
    assert len(paths) == len(set(paths)) == 10


def test_interrupted_move_is_continued_after_a_restart(brevane, brevane_root, cloud, tmp_path):
    server, api = serve_sys(brevane, brevane_root)
    u = Users(api, cloud)
    store, new = tmp_path / "store", tmp_path / "new"
    assert u.backup("dir", path=str(store))["result"] is True
    for i in range(60):
        (store / "thumb" / f"d{i}").mkdir(parents=True)
        (store / "thumb" / f"d{i}" / "f.bin").write_bytes(os.urandom(64))
    before = tree_digest(store / "thumb")
    assert u.backup("chdir", path=str(new))["result"] is True
    server.proc.kill()
    server.proc.wait()
    server.close()

    server, api = serve_sys(brevane, brevane_root)
    u = Users(api, cloud)
    assert u.backup("chdir_status")["data"]["status"] == -1
    refused = u.backup("chdir", path=str(new))
    assert error(refused) == (-40121, "Modify backup root dir interrupt or error")
    assert refused["data"]["status"] == -1
    resumed = u.backup("chdir_continue")["data"]
    assert resumed["times"] == 2 and resumed["status"] in (0, 1)
    wait_until(lambda: error(u.backup("chdir_status"))[0] == -40004, 60, "the move ends")
    assert confs(brevane_root)["backup_root_dir"][0] == folder(new)
    assert tree_digest(new / "thumb") == before
    assert server.stop() == 0
