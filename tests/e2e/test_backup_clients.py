"""The backup route group against the real brevane: devices register ("new"), come back
("info"), are listed ("list") and renamed ("update"), with the stand-in cloud told of renames."""

import socket

import pytest
import requests

from clients_fixture import (ANDROID_DIRS, IOS_DIRS, WIN_DIRS, code, error,
                             module_world, now_close)
from conftest import wait_until
from file_fixture import wire

INFO_KEYS = ["uid", "uuid", "name", "udelete", "create_at", "update_at", "client", "client_name",
             "display_name"]


w = module_world("backup-clients")


def device(w, uuid):
    return w.rows("SELECT cuid, client, client_name, display_name, is_delete FROM tb_clients "
                  "WHERE uuid = ?", (uuid,))


def test_new_registers_the_device_with_its_folders(w):
    got = w.new("P1", "dev-a", "Pixel", "My Pixel")
    assert got["result"] is True, got
    data = got["data"]
    assert list(data) == ["uid", "uuid", "name", "udelete", "create_at", "update_at"]
    assert (data["uid"], data["uuid"], data["name"], data["udelete"], data["update_at"]) == \
        ("2002", "dev-a", "dev-a", 0, 0)
    assert now_close(data["create_at"])
    assert w.subdirs(w.backup("dev-a")) == ANDROID_DIRS
    assert w.subdirs(w.thumb("backup", "dev-a")) == IOS_DIRS
    assert w.subdirs(w.thumb("safebox", "dev-a")) == IOS_DIRS
    assert w.rows("SELECT uid, dir, name, is_delete FROM tb_backup_clients WHERE uuid='dev-a'") \
        == [("2002", wire(w.store / "backup"), "dev-a", 0)]
    assert device(w, "dev-a") == [("2002", "android", "Pixel", "My Pixel", 0)]

    # The same user again (the README's phone block run twice): the backup is restored and
    # answered as it stands, one record; the device takes its name, keeps the one it shows.
    again = w.new("P1", "dev-a", "Renamed", "Other")
    assert again["result"] is True, again
    assert again["data"] == data, again
    assert w.rows("SELECT uid, name, is_delete FROM tb_backup_clients WHERE uuid='dev-a'") \
        == [("2002", "dev-a", 0)]
    assert device(w, "dev-a") == [("2002", "android", "Renamed", "My Pixel", 0)]

    # Another user keeps the shown name and brings the device's own name.
    assert w.new("P2", "dev-a", "iPhone", "Not shown")["result"] is True
    assert device(w, "dev-a") == [("2002", "android", "iPhone", "My Pixel", 0)]
    assert len(w.rows("SELECT id FROM tb_backup_clients WHERE uuid='dev-a'")) == 2

    assert w.new("W", "pc-w", "Desk PC", "Desk")["result"] is True
    assert w.subdirs(w.backup("pc-w")) == WIN_DIRS
    assert w.subdirs(w.thumb("backup", "pc-w")) == WIN_DIRS


def test_info_brings_a_removed_device_back(w):
    assert w.new("P1", "dev-i", "Tab", "Tab")["result"] is True
    got = w.backup_call("P1", "info", {"uuid": "dev-i"})
    assert list(got["data"]) == INFO_KEYS and got["data"]["udelete"] == 0

    assert w.user_call("P1", "delete")["result"] is True  # del_user of P1
    assert w.rows("SELECT is_delete FROM tb_backup_clients WHERE uid='2002' AND uuid='dev-i'") \
        == [(1,)]
    assert device(w, "dev-i")[0][4] == 1
    assert code(w.backup_call("P1", "list")) == -40001  # the session went with the data
    w.sign_in("P1")

    got = w.backup_call("P1", "info", {"uuid": "dev-i"})
    assert got["data"]["udelete"] == 0 and got["data"]["display_name"] == "Tab"
    assert w.rows("SELECT is_delete FROM tb_backup_clients WHERE uid='2002' AND uuid='dev-i'") \
        == [(0,)]
    assert device(w, "dev-i")[0][4] == 0
    listed = {e["uuid"]: e for e in w.backup_call("P1", "list")["data"]}
    assert listed["dev-i"]["udelete"] == 0

    assert error(w.backup_call("P1", "info", {"uuid": "nowhere"})) == \
        (-40004, "Backup record not found")
    # Only the user's own backup counts: P3 never backed dev-i up.
    assert error(w.backup_call("P3", "info", {"uuid": "dev-i"})) == \
        (-40004, "Backup record not found")


def test_list_shows_each_device_once_newest_first(w):
    for user, uuid in (("P1", "l-and"), ("P2", "l-ios"), ("P1", "l-both"), ("P2", "l-both")):
        assert w.new(user, uuid)["result"] is True
    # Distinct times: every device in a known order, l-both's newest record being P2's.
    uuids = [r[0] for r in w.rows("SELECT DISTINCT uuid FROM tb_backup_clients ORDER BY uuid")]
    for n, uuid in enumerate(uuids):
        w.rows("UPDATE tb_backup_clients SET create_at = ? WHERE uuid = ?", (1000 + n * 10, uuid))
    w.rows("UPDATE tb_backup_clients SET create_at = 5000 WHERE uuid='l-both' AND uid='2003'")
    w.rows("UPDATE tb_clients SET is_delete = 1 WHERE uuid = 'l-ios'")

    everything = w.backup_call("P1", "list")["data"]
    order = [e["uuid"] for e in everything]
    assert order[0] == "l-both" and sorted(order) == uuids
    assert order[1:] == [u for u in reversed(uuids) if u != "l-both"]
    assert all(list(e) == INFO_KEYS for e in everything)
    both = everything[0]
    assert (both["uid"], both["create_at"]) == ("2003", 5000)
    flags = dict(w.rows("SELECT uuid, is_delete FROM tb_clients"))
    assert {e["uuid"]: e["udelete"] for e in everything} == {u: flags[u] for u in order}
    assert next(e for e in everything if e["uuid"] == "l-ios")["udelete"] == 1

    assert w.backup_call("P1", "list", {"client": []})["data"] == everything
    assert w.backup_call("P1", "list", {"client": ""})["data"] == everything
    android = w.backup_call("P1", "list", {"client": "android"})["data"]
    assert android and all(e["client"] == "android" for e in android)
    assert [e["uuid"] for e in android] == [u for u in order if e_kind(w, u) == "android"]
    mixed = w.backup_call("P1", "list", {"client": ["ios", "win"]})["data"]
    assert {e["client"] for e in mixed} == {"ios", "win"}


def e_kind(w, uuid):
    return w.rows("SELECT client FROM tb_clients WHERE uuid = ?", (uuid,))[0][0]


def test_update_renames_and_tells_the_cloud(w):
    assert w.new("P1", "dev-u", "Old name", "Shown")["result"] is True
    w.cloud.clear(record=True)
    mark = w.log_mark()

    assert w.backup_call("P1", "update", {"uuid": "dev-u", "display_name": "Renamed"})["result"]
    forms = w.cloud_forms("v2/nas/client/info")
    assert len(forms) == 1
    assert sorted(forms[0]) == ["appid", "display_name", "nonce", "sign", "sn", "uuid"]
    assert (forms[0]["uuid"], forms[0]["display_name"]) == (["dev-u"], ["Renamed"])
    assert device(w, "dev-u")[0][2:4] == ("Old name", "Renamed")
    w.wait_for(lambda: w.events_since(mark, "chinfo"), "the chinfo event")
    assert w.events_since(mark, "chinfo") == [{
        "channel": "sys_backup", "uid": "ALL", "action": "chinfo",
        "content": {"client_name": "Old name", "display_name": "Renamed", "uid": "2002",
                    "uuid": "dev-u"}}]

    # Nothing new: no cloud request, the event still goes out.
    mark = w.log_mark()
    assert w.backup_call("P1", "update", {"uuid": "dev-u", "display_name": "Renamed"})["result"]
    w.wait_for(lambda: w.events_since(mark, "chinfo"), "the second chinfo event")
    assert len(w.cloud_forms("v2/nas/client/info")) == 1

    # Both names: both go to the cloud.
    assert w.backup_call("P1", "update", {"uuid": "dev-u", "client_name": "New",
                                          "display_name": "Both"})["result"]
    last = w.cloud_forms("v2/nas/client/info")[-1]
    assert (last["client_name"], last["display_name"]) == (["New"], ["Both"])

    # The administrator may rename any device.
    assert w.backup_call("A", "update", {"uuid": "dev-u", "client_name": "By admin"})["result"]
    assert device(w, "dev-u")[0][2:4] == ("By admin", "Both")


@pytest.mark.parametrize("fault,value,want", [
    ("result_false", {"code": 1234, "msg": "x"}, (1234, "x")),
    ("nonjson", None, None),
    ("status", 500, (-40000, "Http error: 500")),
    ("drop", None, None),
])
def test_update_refused_by_the_cloud_changes_nothing(w, fault, value, want):
    if not device(w, "dev-r"):
        assert w.new("P1", "dev-r", "Kept", "Kept")["result"] is True
    before = device(w, "dev-r")
    w.cloud_fault("v2/nas/client/info", fault, value)
    got = w.backup_call("P1", "update", {"uuid": "dev-r", "display_name": "Lost"})
    if want is None:
        assert code(got) == -40000, got
    else:
        assert error(got) == want
    assert device(w, "dev-r") == before


def test_update_of_someone_elses_device_is_refused(w):
    assert w.new("P2", "dev-p2", "Mine", "Mine")["result"] is True
    w.cloud.clear(record=True)
    mark = w.log_mark()
    for params in ({"uuid": "dev-p2", "display_name": "Hijacked"},
                   {"uuid": "dev-p2", "client_name": "Hijacked"}):
        assert error(w.backup_call("P1", "update", params)) == (-40003, "Permission denied")
    assert device(w, "dev-p2")[0][2:4] == ("Mine", "Mine")
    assert w.cloud_forms("v2/nas/client/info") == []
    assert w.events_since(mark, "chinfo") == []


def test_update_needs_a_name_and_a_known_device(w):
    assert error(w.backup_call("P1", "update", {"uuid": "dev-a"})) == \
        (-40002, "No info needs to update")
    assert error(w.backup_call("P1", "update", {"uuid": "dev-a", "client_name": "",
                                                "display_name": 3})) == \
        (-40002, "No info needs to update")
    assert code(w.backup_call("A", "update", {"uuid": "unknown", "client_name": "x"})) == -40000


BAD_UUIDS = ["../x", "a/b", "a\\b", "c:x", ".", "..", "", "a\u0001", 5, None]


@pytest.mark.parametrize("uuid", BAD_UUIDS)
@pytest.mark.parametrize("method", ["new", "info", "update"])
def test_a_uuid_that_is_no_folder_name_is_refused(w, method, uuid):
    params = {"uuid": uuid, "client_name": "n", "display_name": "d"}
    got = w.backup_call("P1", method, params)
    assert error(got) == (-40002, "Invalid param 'uuid'")
    assert not (w.store / "x").exists() and not (w.store / "backup" / "a").exists()


def test_required_texts_are_read_in_order(w):
    cases = [({}, "uuid"), ({"uuid": "dev-q"}, "client_name"),
             ({"uuid": "dev-q", "client_name": "n"}, "display_name"),
             ({"uuid": "dev-q", "client_name": "", "display_name": "d"}, "client_name"),
             ({"uuid": "dev-q", "client_name": ["n"], "display_name": "d"}, "client_name")]
    for params, key in cases:
        assert error(w.backup_call("P1", "new", params)) == (-40002, f"Invalid param '{key}'")
    assert not w.backup("dev-q").exists()
    assert device(w, "dev-q") == []


def test_unknown_method_and_session(w):
    res = w.post("backup", {"method": "remove"}, user="P1")
    assert res.status_code == 404
    assert res.json() == {"result": False, "error": {"code": -40004, "msg": "Reqeust not found"}}
    res = w.post("backup", {"method": "list", "session": "nobody"})
    assert res.json()["error"] == {"code": -40001, "msg": "Invalid session 'nobody'"}


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def tree(path):
    return sorted(str(p.relative_to(path)) for p in path.rglob("*") if p.is_dir())


def test_without_a_backup_root_nothing_is_made(brevane, brevane_root, cloud):
    server = brevane.start()
    server.wait_for_log("Brevane listening on http")
    # The line comes just before the listener binds.
    wait_until(lambda: port_open(brevane_root.port), 30, f"port {brevane_root.port}")
    base = f"http://127.0.0.1:{brevane_root.port}/quorrelapi/v1"
    token = cloud.token("3001", client="android", user={"uuid": "dev-n"})
    with requests.Session() as http:
        def call(route, method, params=None):
            res = http.post(f"{base}/{route}", json={"method": method, "session": token,
                                                     "params": params or {}}, timeout=30)
            assert res.status_code == 200, res.text
            return res.json()

        assert call("user", "access", {"token": token})["result"] is True
        before = tree(brevane_root.path)
        new = {"uuid": "dev-n", "client_name": "n", "display_name": "d"}
        for route, method, params in [("backup", "new", new), ("backup", "info", new),
                                      ("backup", "list", None),
                                      ("backup", "update", new), ("safebox", "new", None),
                                      ("safebox", "list", None), ("safebox", "info", None)]:
            got = call(route, method, params)
            assert got["result"] is False and code(got) in (-40000, -40014), (route, method, got)
        assert tree(brevane_root.path) == before
        assert not any(p.name == "dev-n" for p in brevane_root.path.rglob("*"))
    assert server.stop() == 0
