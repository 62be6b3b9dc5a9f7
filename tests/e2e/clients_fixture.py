"""A server world for the backup-client, safebox and user-removal tests: the file world's server
(backup root, shared folder S, stand-in cloud) without seeded clients, and its own users.

Users: A the administrator on the PC ("server", device pc-1), A0 the same account signed in
without a device uuid, P1 on "android" (dev-a), P2 on "ios" (dev-b), P3 on "android" without a
uuid, W on "win" (pc-w).
"""

import json
import os
import re
import subprocess
import time

import pytest

from file_fixture import SMALL_FS_BYTES, FileWorld, User, built_world
from conftest import wait_until

USERS = {
    "A": {"uid": "2001", "admin": 1, "client": "server", "uuid": "pc-1", "nickname": "Owner"},
    "A0": {"uid": "2001", "admin": 1, "client": "server", "uuid": "", "nickname": "Owner"},
    "P1": {"uid": "2002", "admin": 0, "client": "android", "uuid": "dev-a", "nickname": "P1"},
    "P2": {"uid": "2003", "admin": 0, "client": "ios", "uuid": "dev-b", "nickname": "P2"},
    "P3": {"uid": "2004", "admin": 0, "client": "android", "uuid": "", "nickname": "P3"},
    "W": {"uid": "2005", "admin": 0, "client": "win", "uuid": "pc-w", "nickname": "W"},
}

ANDROID_DIRS = {"图片", "视频", "音乐", "文档", "其它"}
IOS_DIRS = {"图片", "视频"}
WIN_DIRS = {"备份", "上传"}


class ClientsWorld(FileWorld):
    def __init__(self, base):
        super().__init__(base)
        self.users = {name: User(name, entry) for name, entry in USERS.items()}
        # The backup root sits inside the small file system, not on it: the unbind wipe removes
        # the root itself, which a mount point would refuse.
        self.mount_point = self.base / "fs"
        self.store = self.mount_point / "store"

    def _mount_store(self):
        self.mount_point.mkdir(parents=True)
        if os.geteuid() == 0:
            res = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                  f"size={SMALL_FS_BYTES},mode=0750", "tmpfs",
                                  str(self.mount_point)], capture_output=True)
            self.small_fs = res.returncode == 0
        self.store.mkdir()

    def close(self):
        mounted, self.small_fs = self.small_fs, False
        try:
            super().close()
        finally:
            if mounted:
                subprocess.run(["umount", str(self.mount_point)], check=False)

    def _seed_backup(self):
        pass  # devices register through the API

    # ---- Calls ----

    def backup_call(self, user, method, params=None):
        return self.call(user, method, params, route="backup")

    def safebox_call(self, user, method, params=None):
        return self.call(user, method, params, route="safebox")

    def user_call(self, user, method, params=None):
        return self.call(user, method, params, route="user")

    def sign_in(self, *names):
        for name in names:
            self._sign_in(self.users[name])

    def new(self, user, uuid, client_name="Phone", display_name=None):
        return self.backup_call(user, "new", {"uuid": uuid, "client_name": client_name,
                                              "display_name": display_name or uuid})

    # ---- Files ----

    def download(self, user, path):
        return self.http.get(f"{self.base_url}/quorrelapi/v1/file/download",
                             params={"session": self.users[user].token, "path": path},
                             timeout=30)

    def upload(self, user, todir, name, data):
        """POST file/upload in one part; the answer (a 404 fails the test)."""
        fields = {"session": self.users[user].token, "name": name, "size": str(len(data)),
                  "todir": todir}
        res = self.http.post(f"{self.base_url}/quorrelapi/v1/file/upload", data=fields,
                             files={"file": (name, data)}, timeout=60)
        assert res.status_code != 404, "brevane answers 404 on file/upload"
        return res

    @staticmethod
    def subdirs(path):
        return {p.name for p in path.iterdir() if p.is_dir()} if path.is_dir() else set()

    # ---- Database, cloud and log ----

    def rows(self, statement, args=()):
        return self.sql(self.backup_db, statement, args)

    def cloud_forms(self, endpoint, method="POST"):
        """The parsed form (or query) of each recorded request of an endpoint, oldest first."""
        return [r["form"] if method == "POST" else r["query"]
                for r in self.cloud.requests(endpoint) if r["method"] == method]

    def cloud_fault(self, endpoint, kind, value=None, method="POST"):
        """One fault for the next request of that method only (recoveries GET the same
        endpoint in the background)."""
        self.cloud.control("/fault", {"endpoint": endpoint, "kind": kind, "value": value,
                                      "times": 1, "method": method})

    def log_mark(self):
        return len(self.server.log())

    def events_since(self, mark, action):
        """The events published since the mark with that action, as dicts."""
        found = []
        for line in self.server.log()[mark:].splitlines():
            head, sep, text = line.partition("Publish msg: ")
            if sep:
                event = json.loads(text)
                if event["action"] == action:
                    found.append(event)
        return found

    @staticmethod
    def wait_for(predicate, what, timeout=15):
        wait_until(predicate, timeout, what)


def make_world(tmp_path_factory, name):
    return built_world(ClientsWorld, tmp_path_factory, name)


def module_world(name):
    """A module-scoped fixture of one world."""
    @pytest.fixture(scope="module")
    def world(tmp_path_factory):
        w = make_world(tmp_path_factory, name)
        yield w
        w.close()
    return world


def code(answer):
    return answer["error"]["code"] if "error" in answer else 0


def error(answer):
    return (answer["error"]["code"], answer["error"]["msg"]) if "error" in answer else None


def now_close(t, slack=30):
    return abs(t - time.time()) <= slack


PD_MASK = re.compile(r"<masked 32 alnum>")
