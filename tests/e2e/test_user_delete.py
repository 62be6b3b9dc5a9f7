"""User removal ("delete") and device unbinding ("unbind") against the real brevane: folders,
index rows, cloud records, events and sessions."""

import pytest

from clients_fixture import code, error, make_world

TABLES = ["tb_backup_clients", "tb_safebox_clients", "tb_backup_files", "tb_file_operations"]


@pytest.fixture(scope="module")
def w(tmp_path_factory):
    world = make_world(tmp_path_factory, "user-delete")
    assert world.new("P1", "dev-a", "Pixel", "My Pixel")["result"] is True
    assert world.safebox_call("P1", "new")["result"] is True
    assert world.new("P1", "dev-p1b", "Old phone", "Old phone")["result"] is True
    assert world.new("P2", "dev-b", "iPhone", "iPhone")["result"] is True
    assert world.new("P2", "dev-a", "Pixel", "x")["result"] is True
    assert world.new("A", "pc-1", "PC", "PC")["result"] is True
    yield world
    world.close()


def folders(w, uuid):
    return [w.backup(uuid), w.safebox(uuid), w.thumb("backup", uuid), w.thumb("safebox", uuid)]


def seed_index(w, uuid, uid):
    w.rows("INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type) "
           "VALUES (?, ?, 'android', ?, 'd', 'n', 'pic')", (uid, uuid, f"backup\\{uuid}\\n"))
    w.rows("INSERT INTO tb_file_operations (uid, uuid, fid, ftype, action) "
           "VALUES (?, ?, 1, 'pic', 'open')", (uid, uuid))


def count(w, table, uuid):
    return w.rows(f"SELECT count(*) FROM {table} WHERE uuid = ?", (uuid,))[0][0]


def alive(w, user):
    # The user group is not gated, so this works while an unbind runs.
    return code(w.user_call(user, "info")) != -40001


@pytest.mark.parametrize("user,params,want", [
    ("P1", {"del_uid": "2003"}, (-40003, "Permissions denied")),
    ("P1", {"username": "2003"}, (-40003, "Permissions denied")),
    ("A", {"del_uid": "2001"}, (-40000, "Delete admin needs to use 'unbind' API")),
    ("A", {}, (-40000, "Delete admin needs to use 'unbind' API")),
    # Another user's device, alone or beside the caller's own.
    ("P1", {"cmd": "del_uuid", "del_uuid": ["dev-b"]}, (-40003, "Permissions denied")),
    ("P1", {"cmd": "del_uuid", "del_uuid": ["dev-a", "dev-b"]}, (-40003, "Permissions denied")),
    # A device shared with another user: P2 backs up dev-a too, where P1 keeps his safebox.
    ("P2", {"cmd": "del_uuid", "del_uuid": ["dev-a"]}, (-40003, "Permissions denied")),
])
def test_refused_deletes_remove_nothing(w, user, params, want):
    w.cloud.clear(record=True)
    assert error(w.user_call(user, "delete", params)) == want
    for uuid in ("dev-a", "dev-b"):
        assert w.backup(uuid).is_dir()
        assert count(w, "tb_backup_clients", uuid) > 0
    assert w.safebox("dev-a").is_dir()
    assert w.cloud_forms("v2/nas/client/remove") == []
    assert alive(w, "P1") and alive(w, "P2")


def test_del_user_marks_the_users_backups_and_ends_his_sessions(w):
    w.rows("INSERT INTO tb_clients (uuid, cuid, client) VALUES ('orphan', '2002', 'android')")
    w.cloud.clear(record=True)
    mark = w.log_mark()
    assert w.user_call("P1", "delete")["result"] is True
    assert set(w.rows("SELECT uuid, is_delete FROM tb_backup_clients WHERE uid = '2002'")) == \
        {("dev-a", 1), ("dev-p1b", 1)}
    flags = dict(w.rows("SELECT uuid, is_delete FROM tb_clients"))
    # dev-a is still backed up by P2; orphan has no backup record at all.
    assert (flags["dev-a"], flags["dev-p1b"], flags["orphan"]) == (0, 1, None)
    assert w.backup("dev-p1b").is_dir()
    assert w.cloud_forms("v2/nas/client/remove") == []
    w.wait_for(lambda: w.events_since(mark, "delete"), "the delete event")
    assert w.events_since(mark, "delete") == [
        {"channel": "user", "uid": "ALL", "action": "delete",
         "content": {"uid": "2002", "uuid": None}}]
    assert not alive(w, "P1") and alive(w, "P2") and alive(w, "A")
    w.sign_in("P1")
    w.rows("UPDATE tb_backup_clients SET is_delete = 0")
    w.rows("DELETE FROM tb_clients WHERE uuid = 'orphan'")


def test_admin_removes_devices_for_every_user(w):
    for uuid, uid in (("dev-a", "2002"), ("dev-b", "2003")):
        seed_index(w, uuid, uid)
    w.cloud.clear(record=True)
    mark = w.log_mark()
    got = w.user_call("A", "delete", {"del_uid": "2002", "cmd": "del_uuid",
                                      "del_uuid": ["dev-a", "dev-x"]})
    assert got == {"result": True, "data": {}}
    assert not any(p.exists() for p in folders(w, "dev-a"))
    for table in TABLES:
        assert count(w, table, "dev-a") == 0, table
        assert count(w, table, "dev-b") == (0 if table == "tb_safebox_clients" else 1), table
    assert w.rows("SELECT display_name FROM tb_clients WHERE uuid = 'dev-a'") == [("",)]
    forms = w.cloud_forms("v2/nas/client/remove")
    assert len(forms) == 1
    assert (forms[0]["uid"], forms[0]["uuid"]) == (["2002"], ["dev-a", "dev-x"])
    w.wait_for(lambda: w.events_since(mark, "del_uuid"), "the del_uuid event")
    assert w.events_since(mark, "del_uuid")[0]["content"] == \
        {"uid": "2002", "uuid": ["dev-a", "dev-x"]}
    # P1 was the target, P2 owned a removed backup record.
    assert not alive(w, "P1") and not alive(w, "P2") and alive(w, "A")
    assert w.rows("SELECT is_delete FROM tb_backup_clients WHERE uuid = 'dev-p1b'") == [(0,)]
    assert w.backup("dev-b").is_dir() and w.backup("dev-p1b").is_dir()
    w.sign_in("P1", "P2")


def test_a_cloud_failure_comes_after_the_local_removal(w):
    assert w.new("P2", "dev-f", "F", "F")["result"] is True
    w.cloud.clear(record=True)
    w.cloud_fault("v2/nas/client/remove", "status", 500)
    params = {"del_uid": "2003", "cmd": "del_uuid", "del_uuid": "dev-f"}
    assert error(w.user_call("A", "delete", params)) == (-40000, "Http error: 500")
    assert not w.backup("dev-f").exists()
    assert count(w, "tb_backup_clients", "dev-f") == 0
    assert alive(w, "P2"), "the steps after the cloud call are skipped"
    assert w.user_call("A", "delete", params)["result"] is True
    assert [f["uuid"] for f in w.cloud_forms("v2/nas/client/remove")] == [["dev-f"], ["dev-f"]]
    w.sign_in("P2")


def test_odd_uuids_match_only_themselves(w):
    assert w.new("P2", "ab", "ab", "ab")["result"] is True
    devices = w.rows("SELECT count(*) FROM tb_clients")[0][0]
    w.cloud.clear(record=True)
    odd = ["", "x'); DROP TABLE tb_clients;--", "a%", "../dev-b", "."]
    got = w.user_call("A", "delete", {"del_uid": "2003", "cmd": "del_uuid", "del_uuid": odd})
    assert got["result"] is True
    assert w.rows("SELECT count(*) FROM tb_clients")[0][0] == devices
    assert count(w, "tb_backup_clients", "ab") == 1 and w.backup("ab").is_dir()
    assert w.backup("dev-b").is_dir() and (w.store / "safebox").is_dir()
    assert w.thumb("backup", "dev-b").is_dir()
    assert w.cloud_forms("v2/nas/client/remove")[0]["uuid"] == ["x'); DROP TABLE tb_clients;--",
                                                               "a%"]
    w.sign_in("P2")


def test_unbind_is_the_administrators(w):
    assert error(w.user_call("P1", "unbind")) == (-40003, "Permission denied")
    assert error(w.user_call("P1", "unbind", {"clean": 1})) == (-40003, "Permission denied")


@pytest.mark.parametrize("clean,marked", [(0, 1), (2, 0)])
def test_unbind_without_wipe_ends_every_session(w, clean, marked):
    w.rows("UPDATE tb_backup_clients SET is_delete = 0")
    assert w.user_call("A", "unbind", {"clean": clean}) == {"result": True, "data": {}}
    assert w.rows("SELECT is_delete FROM tb_backup_clients WHERE uid = '2001'") == [(marked,)]
    assert w.rows("SELECT DISTINCT is_delete FROM tb_backup_clients WHERE uid != '2001'") == [(0,)]
    w.wait_for(lambda: not alive(w, "P1") and not alive(w, "A"), "the sessions to end")
    assert w.backup("pc-1").is_dir() and w.backup_db.exists()
    w.sign_in(*w.users)


@pytest.fixture
def fresh(tmp_path_factory):
    world = make_world(tmp_path_factory, "unbind")
    yield world
    world.close()


def test_unbind_with_wipe(fresh):
    w = fresh
    assert w.new("P1", "dev-a", "Pixel", "Pixel")["result"] is True
    avatar_dir = w.root.workdir / "avatar"
    (avatar_dir / "2002_a.png").write_bytes(b"png")
    mark = w.log_mark()
    assert w.user_call("A", "unbind", {"clean": "1"}) == {"result": True, "data": {}}
    res = w.post("backup", {"method": "list"}, user="P1")
    assert (res.status_code, res.json()["error"]) == \
        (400, {"code": -40110, "msg": "Is unbinding device"})
    res = w.http.post(f"{w.base_url}/quorrelapi/v1/user/avatar",
                      data={"session": w.users["P1"].token}, files={"file": ("a.png", b"png")},
                      timeout=30)
    assert res.status_code == 400 and res.json()["error"]["code"] == -40110
    assert w.user_call("A", "unbind", {"clean": 1}) == {"result": True, "data": {}}
    w.wait_for(lambda: not alive(w, "A"), "the sessions to end", timeout=30)
    assert w.server.log()[mark:].count("User start unbind device:") == 1
    assert not (w.store / "backup").exists() and not (w.store / "db").exists()
    # The folder is removed with what it held; start-up folders come back empty.
    assert not (avatar_dir / "2002_a.png").exists()
    assert not alive(w, "P1")
    w.sign_in("A")
    assert w.call("A", "backup", {"cmd": "dir"}, route="sys")["data"]["path"] == ""
    assert w.call("A", "share", {"cmd": "list"}, route="sys")["data"] == []
