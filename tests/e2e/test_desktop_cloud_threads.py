"""The desktop's cloud and account threads (cloud_threads_live_qtest) against the real brevane
and the stand-in cloud. Each test builds the world, runs one Qt Test slot and checks what the
stand-in recorded; the salted keys are recomputed here, independently of the program."""

import hashlib
import os
import re
import subprocess

import pytest
import requests

from conftest import BUILD_DIR, REPO, check_sanitizers
from test_user_access import serve

PROGRAM = BUILD_DIR / "desktop" / "foundation" / "cloud_threads_live_qtest"
SN = "5e" * 32
UID = "12"
NICKNAME = "名字 a&b"
SALT_RE = re.compile(r"^[A-Za-z0-9]{8,15}$")


def derive_pin_key(password, salt):
    h = hashlib.sha256((password + salt).encode()).hexdigest()
    for _ in range(127999):
        h = hashlib.sha256((h + salt).encode()).hexdigest()
    return h


class World:
    def __init__(self, brevane, root, cloud):
        self.root, self.cloud = root, cloud
        self.server, self.api = serve(brevane, root)
        self.session = cloud.token(UID, user={"nickname": NICKNAME})
        assert self.api.access(self.session)["result"] is True

    def run(self, slot, expect=""):
        if not PROGRAM.exists():
            pytest.fail(f"{PROGRAM} is not built", pytrace=False)
        env = self.root.env(
            QT_QPA_PLATFORM="offscreen",
            LSAN_OPTIONS=f"suppressions={REPO / 'tests' / 'desktop' / 'lsan.supp'}",
            TESSALY_TEST_IPAPI=f"https://127.0.0.1:{self.cloud.port}/quorrelserver/api/",
            TESSALY_TEST_CONTROL_PORT=str(self.cloud.control_port),
            TESSALY_TEST_SERVER_PORT=str(self.root.port),
            TESSALY_TEST_SESSION=self.session, TESSALY_TEST_SN=SN, TESSALY_TEST_UID=UID,
            TESSALY_TEST_EXPECT=expect)
        res = subprocess.run([str(PROGRAM), slot], capture_output=True, env=env, timeout=600)
        out = res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")
        check_sanitizers(out, PROGRAM.name)
        assert res.returncode == 0, out
        return out


@pytest.fixture
def world(brevane, brevane_root, cloud):
    return World(brevane, brevane_root, cloud)


def forms(cloud, endpoint):
    return [r["form"] for r in cloud.requests(endpoint)]


def check_keys(cloud, endpoint, password):
    """Every setting sent a fresh salt of 8-15 letters and digits and the key derived from it."""
    sent = [(f["salt"][0], f["key"][0]) for f in forms(cloud, endpoint) if f["salt"][0]]
    assert sent
    for salt, key in sent:
        assert SALT_RE.match(salt) and key == derive_pin_key(password, salt)
    assert len({salt for salt, _ in sent}) == len(sent)


def test_device_pin(world):
    world.run("pinSetQueryClear")
    check_keys(world.cloud, "v2/device/pin/modify", "123456")
    assert all(f["sn"] == [SN] and f["token"] == [world.session]
               for f in forms(world.cloud, "v2/device/pin/modify"))


def test_device_name(world):
    world.run("hostNameAndRename")


def test_safebox_pin(world):
    world.run("safeboxSetGetCheck")
    check_keys(world.cloud, "v2/user/safebox/pin/modify", "pw1")
    assert all("sn" not in f for f in forms(world.cloud, "v2/user/safebox/pin/modify"))
    world.cloud.close()
    world.run("safeboxCloudDown")


def test_refresh_token(world):
    out = world.run("refreshToken")
    assert world.session not in out
    world.server.stop()
    world.run("refreshTokenServerDown")


def test_user_info(world):
    world.run("userInfo", NICKNAME)


def test_avatar(world):
    world.run("avatar", "")
    res = requests.post(world.api.base + "/quorrelapi/v1/user/avatar",
                        data={"session": world.session, "name": "me.png"},
                        files={"file": ("blob", b"\x89PNG\r\n\x1a\n" + bytes(64))}, timeout=60)
    assert res.json()["result"] is True, res.text
    listed = world.api.info(world.session)["data"]
    avatar = next(u["avatar"] for u in listed if u["uid"] == UID)
    assert avatar
    world.run("avatar", avatar)
    world.server.stop()
    world.run("avatar", "down")
