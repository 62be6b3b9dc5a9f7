"""The title bar's account workers (chrome_live_qtest) against the real brevane and the stand-in
cloud: the device name seeded in the cloud, the account name and the avatar stored through
brevane reach the title bar and its user menu; offline shows "离线"."""

import struct
import zlib

import requests

from conftest import BUILD_DIR
from desktop_fixture import LSAN_SUPP, run_desktop
from test_user_access import serve

PROGRAM = BUILD_DIR / "desktop" / "shell" / "chrome" / "chrome_live_qtest"
SN = "5c" * 32
UID = "16"
NICKNAME = "很长的账号名字 a&b 很长的账号名字"
DEVICE = "书房的台式机"


def png(width, height):
    """A real PNG of one colour, so that the program can decode it."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + b"\xc0\x40\x40" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def run_slot(brevane, root, cloud, slot):
    server, api = serve(brevane, root)
    session = cloud.token(UID, user={"nickname": NICKNAME})
    assert api.access(session)["result"] is True
    cloud.control("/device", {"sn": SN, "name": DEVICE, "uid": UID})
    res = requests.post(api.base + "/quorrelapi/v1/user/avatar",
                        data={"session": session, "name": "me.png"},
                        files={"file": ("blob", png(7, 5))}, timeout=60)
    assert res.json()["result"] is True, res.text
    avatar = next(u["avatar"] for u in api.info(session)["data"] if u["uid"] == UID)
    env = root.env(
        QT_QPA_PLATFORM="offscreen", LSAN_OPTIONS=f"suppressions={LSAN_SUPP}",
        TESSALY_TEST_IPAPI=f"https://127.0.0.1:{cloud.port}/quorrelserver/api/",
        TESSALY_TEST_SERVER_PORT=str(root.port),
        TESSALY_TEST_SESSION=session, TESSALY_TEST_SN=SN, TESSALY_TEST_UID=UID,
        TESSALY_TEST_DEVICE=DEVICE, TESSALY_TEST_NICKNAME=NICKNAME, TESSALY_TEST_AVATAR=avatar)
    res = run_desktop(PROGRAM, slot, env=env)
    assert res.returncode == 0, res.output
    return cloud


def test_online_account(brevane, brevane_root, cloud):
    run_slot(brevane, brevane_root, cloud, "onlineShowsDeviceAccountAndAvatar")
    assert cloud.requests("v1/device")
    assert cloud.requests("v1/user/info")


def test_offline_account(brevane, brevane_root, cloud):
    run_slot(brevane, brevane_root, cloud, "offlineShowsOffline")
    assert not cloud.requests("v1/device")
    assert not cloud.requests("v1/user/info")
