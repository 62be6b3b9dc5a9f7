"""The file browser's world for end-to-end tests: the file world (real brevane, backup root,
shared folder S, stand-in cloud, TZ=America/Sao_Paulo) plus what the browser lists:

  PC-1   a "win" client (uuid pc1) of user W, registered with backup "new", holding D/a.jpg,
         D/photos/ and root.txt in its backup folder;
  i1     an "ios" client of user I, registered with backup "new";
  S      250 files with Chinese names.

    from browser_fixture import browser_world  # noqa: F401  (makes the fixture visible)

`run_browser(world, tmp_path, *slots)` runs the `browser_e2e_live_qtest` program (through the
desktop fixture's run_desktop) with user A's session and the world's names in its environment.
"""

import os
import shutil

import pytest

from conftest import BUILD_DIR, REPO
from desktop_fixture import run_desktop
from file_fixture import USERS, FileWorld, User, built_world

PROGRAM = BUILD_DIR / "desktop" / "browser" / "browser_e2e_live_qtest"
LSAN_SUPP = REPO / "tests" / "desktop" / "lsan.supp"

BROWSER_USERS = dict(USERS, **{
    "W": {"uid": "1004", "admin": 0, "client": "win", "uuid": "pc1", "nickname": "Win"},
    "I": {"uid": "1005", "admin": 0, "client": "ios", "uuid": "i1", "nickname": "Ivy"},
})
SHARE_FILES = 250
PHONE_PICTURES = 3


class BrowserWorld(FileWorld):
    def __init__(self, base):
        super().__init__(base)
        self.users = {name: User(name, entry) for name, entry in BROWSER_USERS.items()}

    def build(self):
        super().build()
        for user, uuid, name in (("W", "pc1", "PC-1"), ("I", "i1", "i1")):
            answer = self.call(user, "new", {"uuid": uuid, "client_name": name,
                                             "display_name": name}, route="backup")
            assert answer.get("result") is True, answer
        pc = self.backup("pc1")
        self.make_file(pc / "D" / "a.jpg", b"\xff\xd8\xff\xd9", mtime=1600000000)
        (pc / "D" / "photos").mkdir(parents=True, exist_ok=True)
        self.make_file(pc / "root.txt", b"root", mtime=1600000000)
        self._index_pictures()
        for i in range(SHARE_FILES):
            self.make_file(self.share / f"文件{i:03d}.txt", b"x" * i, mtime=1600000000 + i)


    def _index_pictures(self):
        """IMG_*.jpg files in u1's 图片 folder, on disk and in the backup index."""
        folder = "backup\\u1\\图片\\"
        for i in range(PHONE_PICTURES):
            name = f"IMG_{i:03d}.jpg"
            self.make_file(self.backup("u1") / "图片" / name, b"\xff\xd8\xff\xd9")
            self.sql(self.backup_db, "INSERT INTO tb_backup_files (uid, uuid, client, path, dir, "
                     "name, gbk_name, type, size, hidden, area, cttime, sttime, duration, "
                     "album_name, gbk_album, artist, gbk_artist) VALUES (?, 'u1', 'android', ?, ?, "
                     "?, ?, 'pic', 4, 0, 0, 1600000000, 1600000000, 0, '', '', '', '')",
                     (self.users["F"].uid, folder + name, folder, name, name.lower()))


def run_browser(world, tmp_path, *slots, session=None):
    """Runs the program's `slots` against the world; returns run_desktop's Result."""
    cache = tmp_path / "cache"
    cache.mkdir(mode=0o700, exist_ok=True)
    env = world.root.env(
        XDG_CACHE_HOME=str(cache), QT_QPA_PLATFORM="offscreen", TZ="America/Sao_Paulo",
        LC_ALL="C", LSAN_OPTIONS=f"suppressions={LSAN_SUPP}",
        TESSALY_TEST_HOST="127.0.0.1", TESSALY_TEST_PORT=str(world.root.port),
        TESSALY_TEST_SESSION=session or world.users["A"].token,
        TESSALY_TEST_IPAPI=f"https://127.0.0.1:{world.cloud.port}/quorrelserver/api/",
        TESSALY_TEST_BACKUP_DIR=str(world.store),
        TESSALY_BROWSER_SHARE=str(world.share) + "/", TESSALY_BROWSER_PC="pc1",
        TESSALY_BROWSER_HITS=str(PHONE_PICTURES))
    return run_desktop(PROGRAM, *slots, env=env)


@pytest.fixture(scope="module")
def browser_world(tmp_path_factory):
    world = built_world(BrowserWorld, tmp_path_factory, "browser-world")
    yield world
    world.close()
    shutil.rmtree(world.base, ignore_errors=True)
