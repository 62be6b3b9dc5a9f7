"""The sys group against the real brevane: serial number, version, the cloud server record and the
space of the backup root's file system, and the dispatcher's refusals."""

import json
import os
import sqlite3
import time
from pathlib import Path

import pytest

from conftest import START_TIMEOUT, Cloud, wait_until
from test_user_access import serve

SYS = "/quorrelapi/v1/sys"
NOT_FOUND = '{"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}}'
VERSION_KEYS = ["sn", "mac", "brand", "product", "model", "version", "verno", "time"]
SERVER_KEYS = {"is_staging": None, "channel": None, "api": ["auth", "host", "port", "api"],
               "wakeup": ["host", "port"]}

def serve_sys(brevane, brevane_root):
    """Starts brevane and waits until the sys group answers; a 404 there fails the test."""
    server, api = serve(brevane, brevane_root)
    probe = api.request("POST", SYS, {"method": "sn"})
    assert probe.status_code != 404, "brevane answers 404 on the sys route"
    return server, api


def call(api, body, path=SYS):
    return api.request("POST", path, body)


def sign_in(api, cloud, uid):
    token = cloud.token(uid, client="android")
    assert api.access(token)["result"] is True
    return token


@pytest.fixture
def sys_api(brevane, brevane_root, cloud):
    server, api = serve_sys(brevane, brevane_root)
    yield api
    assert server.stop() == 0


def test_information_methods_and_refusals(sys_api, cloud):
    api = sys_api
    sn = call(api, {"method": "sn"})
    assert sn.status_code == 200
    device = sn.json()["data"]
    assert list(device) == ["sn", "mac"]
    # The serial the cloud is told is the one the sys group answers.
    token = sign_in(api, cloud, "12")
    access = cloud.requests("v1/device/access")
    assert access and access[-1]["form"]["sn"] == [device["sn"]]

    for path in (SYS, "/quorrelapi/sys"):
        version = call(api, {"method": "version"}, path)
        assert version.status_code == 200
        assert list(version.json()["data"]) == VERSION_KEYS
        assert isinstance(version.json()["data"]["verno"], int)
        assert call(api, {"method": "getversion"}, path).text == version.text
        assert version.json()["data"]["sn"] == device["sn"]

    for body in ({"method": "Version"}, {"method": "backup", "params": {"cmd": 5}},
                 {"method": "share"}):
        res = call(api, body)
        assert (res.status_code, res.text) == (404, NOT_FOUND), body

    broken = call(api, "{")
    assert broken.status_code == 200
    assert broken.json()["result"] is False
    assert broken.json()["error"]["code"] == -40002 and broken.json()["error"]["msg"]

    assert call(api, {"method": "space"}).json()["error"] == {
        "code": -40001, "msg": "Invalid session ''"}
    token = sign_in(api, cloud, "12")
    assert call(api, {"method": "space", "session": token}).json() == {
        "result": False, "error": {"code": -43004, "msg": "Invalid dir path"}}


def test_server_record_is_answered_once_fetched(brevane, brevane_root, cloud):
    cloud.fault("v2/device/server", "status", 500, times=0)
    server, api = serve_sys(brevane, brevane_root)
    assert call(api, {"method": "server"}).json() == {
        "result": False, "error": {"code": -43100, "msg": "Server info not prepared"}}
    cloud.clear()

    def fetched():
        return call(api, {"method": "server"}).json()["result"] is True
    wait_until(fetched, 20, "the server record fetch to succeed")
    res = call(api, {"method": "server"})
    record = res.json()["data"]
    assert list(record) == list(SERVER_KEYS)
    for key, inner in SERVER_KEYS.items():
        if inner:
            assert list(record[key]) == inner
    for secret in (*Cloud.RELEASE.values(), *Cloud.STAGING.values()):
        assert secret not in res.text
    assert server.stop() == 0


def has_confs(db):
    if not db.exists():
        return False
    try:
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=1) as conn:
            found = conn.execute("SELECT 1 FROM sqlite_master WHERE name='tb_confs'").fetchone()
        conn.close()
        return found is not None
    except sqlite3.Error:
        return False


def test_space_of_the_backup_roots_file_system(brevane, brevane_root, cloud, tmp_path):
    db = brevane_root.workdir / "db" / "pellory_varnek_v1.db"
    server, _ = serve_sys(brevane, brevane_root)
    wait_until(lambda: has_confs(db), START_TIMEOUT, "the configuration database")
    assert server.stop() == 0
    root = tmp_path / "store" / "root"
    with sqlite3.connect(db, timeout=10) as conn:
        conn.execute("INSERT INTO tb_confs (uid, key, value, create_at, update_at) "
                     "VALUES ('12', 'backup_root_dir', ?, 0, 0)",
                     (str(root).replace("/", "\\") + "\\",))
    conn.close()

    server, api = serve_sys(brevane, brevane_root)
    token = sign_in(api, cloud, "12")
    # The root, or its nearest existing parent: the same file system. Other programs write to it
    # meanwhile, so the server's figure lies between the free space before and after its call.
    before = os.statvfs(tmp_path)
    answer = call(api, {"method": "space", "session": token}).json()
    vfs = os.statvfs(tmp_path)
    assert answer["result"] is True, answer
    space = answer["data"]
    assert space["total"] == vfs.f_blocks * vfs.f_frsize
    free = sorted(v.f_bavail * v.f_frsize for v in (before, vfs))
    assert free[0] - (1 << 20) <= space["available"] <= free[1] + (1 << 20), (space, free)
    assert space["used"] == space["total"] - space["available"]
    assert server.stop() == 0
