"""The file browser's world for end-to-end tests: the file world (real brevane, backup root,
shared folder S, stand-in cloud, TZ=America/Sao_Paulo) plus what the browser lists:

  PC-1   a "win" client (uuid pc1) of user W, registered with backup "new" and safebox "new",
         holding D/a.jpg, D/photos/ and root.txt in its backup folder;
  PC-9   a "win" client (uuid pc9) of user V, whom A then deletes: the device is deregistered;
  i1     an "ios" client of user I, registered with backup "new" and holding nothing;
  u1     F's phone, with 250 EXIF-dated 图片/Camera/IMG_*.jpg, clips with client thumbnails,
         tagged songs and documents, all uploaded;
  S      250 files with Chinese names; beside it a file shared on its own.

    from browser_fixture import browser_world  # noqa: F401  (makes the fixture visible)

`run_browser(world, tmp_path, *slots)` runs the `browser_e2e_live_qtest` program (through the
desktop fixture's run_desktop) with user A's session and the world's names in its environment
(keyword arguments add to it, e.g. another QT_QPA_PLATFORM).
"""

import hashlib
import shutil

import pytest
import requests

from conftest import BUILD_DIR, REPO
from day_fixture import Media
from desktop_fixture import run_desktop
from file_fixture import USERS, FileWorld, User, built_world

PROGRAM = BUILD_DIR / "desktop" / "browser" / "browser_e2e_live_qtest"
LSAN_SUPP = REPO / "tests" / "desktop" / "lsan.supp"

BROWSER_USERS = dict(USERS, **{
    "W": {"uid": "1004", "admin": 0, "client": "win", "uuid": "pc1", "nickname": "Win"},
    "I": {"uid": "1005", "admin": 0, "client": "ios", "uuid": "i1", "nickname": "Ivy"},
    "V": {"uid": "1006", "admin": 0, "client": "win", "uuid": "pc9", "nickname": "Vic"},
})
SHARE_FILES = 250
PHONE_PICTURES = 250
PAGE = 200
SONGS, CLIPS, DOCUMENTS = 3, 2, 4
SHARED_FILE = "note.txt"
SAFEBOX_PASSWORD = "tour0pen"


class BrowserWorld(FileWorld):
    def __init__(self, base):
        super().__init__(base)
        self.users = {name: User(name, entry) for name, entry in BROWSER_USERS.items()}
        self.media = None

    def build(self):
        super().build()
        self.media = Media(self.base / "media")
        for user, uuid, name in (("W", "pc1", "PC-1"), ("V", "pc9", "PC-9"), ("I", "i1", "i1")):
            answer = self.call(user, "new", {"uuid": uuid, "client_name": name,
                                             "display_name": name}, route="backup")
            assert answer.get("result") is True, answer
        answer = self.call("W", "new", route="safebox")
        assert answer.get("result") is True, answer
        # PC-9's only user goes: his backups, and so the device, are marked deregistered.
        answer = self.call("A", "delete", {"del_uid": self.users["V"].uid}, route="user")
        assert answer.get("result") is True, answer
        self._upload_pc()
        self._upload_phone()
        for i in range(SHARE_FILES):
            self.make_file(self.share / f"文件{i:03d}.txt", b"x" * i, mtime=1600000000 + i)
        shared = self.make_file(self.share.parent / SHARED_FILE, b"shared", mtime=1600000000)
        answer = self.call("A", "share", {"cmd": "add", "path": str(shared)}, route="sys")
        assert answer.get("result") is True, answer

    def upload(self, user, todir, name, data):
        fields = {"session": self.users[user].token, "name": name, "size": str(len(data)),
                  "todir": todir}
        res = self.http.post(f"{self.base_url}/quorrelapi/v1/file/upload", data=fields,
                             files={"file": (name, data)}, timeout=60)
        assert res.status_code == 200 and res.json().get("result") is True, f"{name}: {res.text}"

    def _upload_pc(self):
        self.upload("W", "backup\\pc1\\D\\", "a.jpg", self.media.jpg)
        self.upload("W", "backup\\pc1\\", "root.txt", b"root")
        answer = self.call("W", "manage", {"cmd": "mkdir", "path": "backup\\pc1\\D\\photos"})
        assert answer.get("result") is True, answer

    def _upload_phone(self):
        """u1's pictures with EXIF dates, clips with their client thumbnails, tagged songs and
        documents, all through the upload route so that the server indexes them itself."""
        back = "backup\\u1\\"
        dated = {f"IMG_{i:03d}.jpg": f"2019:{1 + i % 12:02d}:{1 + i % 27:02d} 10:{i % 60:02d}:00"
                 for i in range(PHONE_PICTURES)}
        # A camera folder of their own keeps 图片 itself short for the views' tests.
        for name, data in self.media.pictures(dated).items():
            self.upload("F", back + "图片\\Camera\\", name, data)
        for i in range(CLIPS):
            name = f"clip_{i:02d}.mp4"
            self.upload("F", back + "视频\\", name, self.media.clip(f"browser-{i}"))
            res = self.http.post(f"{self.base_url}/quorrelapi/v1/file/uploadthumb",
                                 data={"todir": back + "视频\\", "name": f".tb_{name}.jpg",
                                       "session": self.users["F"].token},
                                 files={"file": ("t.jpg", self.media.jpg, "image/jpeg")},
                                 timeout=60)
            assert res.status_code == 200 and res.json().get("result") is True, res.text
        for i in range(SONGS):
            self.upload("F", back + "音乐\\", f"song_{i}.mp3",
                        self.media.song(f"song {i}", "Nora Vale", "Coast"))
        for i, ext in enumerate([".txt", ".pdf", ".docx", ".xlsx"][:DOCUMENTS]):
            self.upload("F", back + "文档\\", f"doc_{i}{ext}", f"document {i}".encode())


def run_browser(world, tmp_path, *slots, session=None, **extra):
    """Runs the program's `slots` against the world; returns run_desktop's Result."""
    cache = tmp_path / "cache"
    cache.mkdir(mode=0o700, exist_ok=True)
    env = world.root.env(**dict(dict(
        XDG_CACHE_HOME=str(cache), QT_QPA_PLATFORM="offscreen", TZ="America/Sao_Paulo",
        LC_ALL="C", LSAN_OPTIONS=f"suppressions={LSAN_SUPP}",
        TESSALY_TEST_HOST="127.0.0.1", TESSALY_TEST_PORT=str(world.root.port),
        TESSALY_TEST_SESSION=session or world.users["A"].token,
        TESSALY_TEST_IPAPI=f"https://127.0.0.1:{world.cloud.port}/quorrelserver/api/",
        TESSALY_TEST_BACKUP_DIR=str(world.store),
        TESSALY_BROWSER_SHARE=str(world.share) + "/", TESSALY_BROWSER_PC="pc1",
        TESSALY_BROWSER_HITS=str(min(PHONE_PICTURES, PAGE)),
        TESSALY_BROWSER_SONGS=str(SONGS), TESSALY_BROWSER_CLIPS=str(CLIPS),
        TESSALY_BROWSER_DOCUMENTS=str(DOCUMENTS), TESSALY_BROWSER_SHARED_FILE=SHARED_FILE),
        **extra))
    return run_desktop(PROGRAM, *slots, env=env)


@pytest.fixture(scope="module")
def browser_world(tmp_path_factory):
    world = built_world(BrowserWorld, tmp_path_factory, "browser-world")
    yield world
    world.close()
    shutil.rmtree(world.base, ignore_errors=True)


def pin_key(password, salt, rounds=128000):
    """The key the desktop derives from a PIN or safebox password and its salt."""
    text = hashlib.sha256((password + salt).encode()).hexdigest()
    for _ in range(rounds - 1):
        text = hashlib.sha256((text + salt).encode()).hexdigest()
    return text


def give_the_phone_a_safebox_pin(world):
    """The cloud's record of u1's safebox and its owner's PIN (SAFEBOX_PASSWORD), so that the
    safebox shows its lock, opening it asks for the password and that password opens it."""
    cloud, owner = world.cloud, world.users["F"].uid
    cloud.control("/safebox", {"uuid": "u1", "uid": owner, "psd": "p"})
    token = cloud.control("/token", {"uid": owner})["token"]
    res = requests.post(f"https://127.0.0.1:{cloud.port}/quorrelserver/api/"
                        "v2/user/safebox/pin/modify",
                        data={"token": token, "salt": "s1",
                              "key": pin_key(SAFEBOX_PASSWORD, "s1")},
                        verify=cloud.ca_file, timeout=10)
    assert res.status_code == 200 and res.json().get("result") is True, res.text
