"""The safebox route group and the safebox recovery against the real brevane: a device's safebox
is created with a password kept only by the cloud, and rebuilt from the cloud's copy when this
server has lost its record."""

import re

import pytest

from clients_fixture import (ANDROID_DIRS, IOS_DIRS, PD_MASK, code, error,
                             module_world, now_close)
from safebox_oracle import openssl_enc, pattern

RECORD_KEYS = ["uid", "uuid", "name", "udelete", "create_at", "update_at"]


w = module_world("safebox-clients")


def boxes(w, uuid):
    return w.rows("SELECT uid, uuid, dir, name FROM tb_safebox_clients WHERE uuid = ?", (uuid,))


def upload_and_fetch(w, user, uuid, plain):
    """Uploads a file into the device's safebox; its stored bytes."""
    res = w.upload(user, f"safebox\\{uuid}", "s.bin", plain)
    if not w.small_fs and res.json().get("error", {}).get("code") == -42025:
        pytest.skip("the backup root's disk is too full for uploads (no small file system)")
    assert res.status_code == 200 and res.json()["result"] is True, res.text
    return (w.safebox(uuid) / "s.bin").read_bytes()


def test_new_creates_the_safebox_and_hands_the_password_to_the_cloud(w):
    assert w.new("P1", "dev-a", "Pixel", "My Pixel")["result"] is True
    w.cloud.clear(record=True)
    got = w.safebox_call("P1", "new")
    assert got["result"] is True, got
    assert list(got["data"]) == RECORD_KEYS
    assert (got["data"]["uid"], got["data"]["uuid"], got["data"]["name"]) == \
        ("2002", "dev-a", "dev-a")
    assert now_close(got["data"]["create_at"])
    forms = w.cloud_forms("v2/nas/client/safebox")
    assert len(forms) == 1
    assert sorted(forms[0]) == ["appid", "nonce", "pd", "sign", "sn", "uid", "uuid"]
    assert (forms[0]["uuid"], forms[0]["uid"]) == (["dev-a"], ["2002"])
    assert PD_MASK.fullmatch(forms[0]["pd"][0]), "pd is 32 letters and digits"
    assert boxes(w, "dev-a") == [("2002", "dev-a", w.wire(w.store / "safebox"), "dev-a")]
    assert w.subdirs(w.safebox("dev-a")) == ANDROID_DIRS

    assert error(w.safebox_call("P1", "new")) == (-40005, "Safebox is exists")
    assert len(w.cloud_forms("v2/nas/client/safebox")) == 1


def test_an_uploaded_file_is_stored_encrypted(w):
    plain = pattern(3000, 6)
    stored = upload_and_fetch(w, "P1", "dev-a", plain)
    assert stored != plain and 1 <= len(stored) - len(plain) <= 16
    got = w.download("P1", "safebox\\dev-a\\s.bin")
    assert got.status_code == 200 and got.content == plain


@pytest.mark.parametrize("fault,value,want", [
    ("result_false", {"code": 1234, "msg": "x"}, (1234, "x")),
    ("status", 502, (-40000, "Http error: 502")),
    ("nonjson", None, None),
])
def test_a_refusing_cloud_leaves_nothing(w, fault, value, want):
    w.cloud_fault("v2/nas/client/safebox", fault, value)
    got = w.safebox_call("P2", "new")
    assert (error(got) == want) if want else code(got) == -40000, got
    assert boxes(w, "dev-b") == []
    assert not w.safebox("dev-b").exists()


def test_a_session_without_a_device_uuid_gets_no_safebox(w):
    for user in ("P3", "A0"):
        assert error(w.safebox_call(user, "new")) == \
            (-41111, "You need to login again with client UUID")
    assert w.rows("SELECT uuid FROM tb_safebox_clients WHERE uuid = ''") == []


def test_list_and_info(w):
    assert w.new("A", "pc-1", "PC", "PC")["result"] is True
    assert w.safebox_call("A", "new")["result"] is True
    # A safebox of a device that never registered: neither listed nor found.
    w.rows("INSERT INTO tb_safebox_clients (uid, uuid, meyue, dir, name, create_at) "
           "VALUES ('2003', 'dev-b', 'k', 'x', 'dev-b', 1)")
    try:
        every = w.safebox_call("A", "list")["data"]
        assert {e["uuid"] for e in every} >= {"dev-a", "pc-1"}
        assert "dev-b" not in {e["uuid"] for e in every}
        assert all(list(e) == RECORD_KEYS + ["client", "client_name", "display_name"]
                   for e in every)
        own = w.safebox_call("P1", "list")["data"]
        assert [e["uuid"] for e in own] == ["dev-a"]
        assert own[0]["display_name"] == "My Pixel" and own[0]["client"] == "android"

        info = w.safebox_call("P1", "info")["data"]
        assert (info["uuid"], info["udelete"]) == ("dev-a", 0)
        assert error(w.safebox_call("P2", "info")) == (-40004, "Safebox not found")
        assert error(w.safebox_call("P3", "info")) == (-40004, "Safebox not found")
    finally:
        w.rows("DELETE FROM tb_safebox_clients WHERE uuid = 'dev-b'")
    w.rows("UPDATE tb_clients SET is_delete = 1 WHERE uuid = 'dev-a'")
    assert w.safebox_call("P1", "info")["data"]["udelete"] == 1
    w.rows("UPDATE tb_clients SET is_delete = 0 WHERE uuid = 'dev-a'")


def test_recovery_rebuilds_a_safebox_the_cloud_keeps(w):
    psd = "RecoveredPassword0123456789abcde"
    w.cloud.control("/safebox", {"uuid": "dev-c", "uid": "2003", "psd": psd})
    assert w.new("P2", "dev-c", "iPad", "iPad")["result"] is True
    w.wait_for(lambda: boxes(w, "dev-c"), "the recovered safebox record")
    assert boxes(w, "dev-c") == [("2003", "dev-c", w.wire(w.store / "safebox"), "dev-c")]
    w.wait_for(lambda: w.subdirs(w.safebox("dev-c")) == IOS_DIRS, "the safebox folders")
    w.wait_for(lambda: "Sync client safebox from server success: dev-c" in w.server.log(),
               "the recovery's end")
    asked = w.cloud_forms("v2/nas/client/safebox", "GET")[-1]
    assert (asked["uuid"], sorted(asked)) == (["dev-c"], ["appid", "nonce", "sign", "sn", "uuid"])
    plain = pattern(5000, 5)
    w.make_file(w.safebox("dev-c") / "r.bin", openssl_enc(psd, plain))
    got = w.download("P2", "safebox\\dev-c\\r.bin")
    assert got.status_code == 200 and got.content == plain
    log = w.server.log()
    assert psd not in log
    line = next(l for l in log.splitlines() if "local safebox info is missing" in l)
    assert "dev-c" in line and "2003" in line and "psd" not in line and "salt" not in line


def test_recovery_leaves_a_local_safebox_and_an_empty_cloud_record_alone(w):
    w.cloud.control("/safebox", {"uuid": "dev-a", "uid": "2009", "psd": "OtherPassword"})
    mark = w.log_mark()
    assert w.new("P2", "dev-a", "iPhone", "x")["result"] is True
    w.wait_for(lambda: "No need to sync safebox info from server: dev-a" in w.server.log()[mark:],
               "the recovery to find the local safebox")
    assert boxes(w, "dev-a")[0][0] == "2002"

    assert w.new("P2", "dev-e", "Empty", "Empty")["result"] is True
    w.wait_for(lambda: "No safebox info on server: dev-e" in w.server.log()[mark:],
               "the recovery to find no password")
    assert boxes(w, "dev-e") == []
    assert "OtherPassword" not in w.server.log()


def test_recovery_restores_the_key_of_existing_files(w):
    """The cloud's copy of the password made by "new" brings the same key back."""
    assert w.new("P1", "dev-k", "Keyed", "Keyed")["result"] is True
    old_token = w.users["P1"].token
    w.users["P1"].token = w.cloud.token("2002", admin=0, client="android",
                                        user={"uuid": "dev-k"})
    try:
        w.sign_in("P1")
        assert w.safebox_call("P1", "new")["result"] is True
        plain = pattern(70000, 9)
        upload_and_fetch(w, "P1", "dev-k", plain)
        w.rows("DELETE FROM tb_safebox_clients WHERE uuid = 'dev-k'")
        w.restart()
        assert w.new("P2", "dev-k", "Keyed", "Keyed")["result"] is True
        w.wait_for(lambda: boxes(w, "dev-k"), "the recovered record")
        assert boxes(w, "dev-k")[0][0] == "2002"
        w.wait_for(lambda: "Sync client safebox from server success: dev-k" in w.server.log(),
                   "the recovery's end")
        got = w.download("P1", "safebox\\dev-k\\s.bin")
        assert got.status_code == 200 and got.content == plain
        assert not re.search(r"pd=[0-9A-Za-z]{32}", w.server.log())
    finally:
        w.users["P1"].token = old_token
        w.sign_in("P1")


def test_unknown_method(w):
    res = w.post("safebox", {"method": "remove"}, user="P1")
    assert res.status_code == 404
    assert res.json()["error"] == {"code": -40004, "msg": "Reqeust not found"}
