"""The file service's world for end-to-end tests: one real brevane per test module, with a
backup root, a shared folder, three signed-in users and their clients.

    from file_fixture import file_world  # noqa: F401  (makes the fixture visible)

    def test_x(file_world):
        w = file_world
        w.make_file(w.backup("u1") / "a.jpg", b"...")
        answer = w.call("F", "list", {"path": "backup\\u1"})

Users (keys of `users`): A, the administrator on the PC (login client "server", device pc-a);
F, a family member on "android" (devices u1 and u3); G, another member on "android" (device u2).
Clients u1, u2, u3 each have a backup record and a safebox whose key text was wrapped by
libs/aes.so from a password kept in `safebox_passwords`. The backup root lives on a small tmpfs
when mounting is allowed (`small_fs`), so that free-space cases can run; they skip otherwise.
The server runs with TZ=America/Sao_Paulo (UTC-3, no daylight saving).

The world is seeded with sqlite3 between two starts of the server; the sessions come from the
user method "access" against the stand-in cloud. Tests may add files, folders and rows, but
should leave the base world as they found it, since the module's tests share it.
"""

import contextlib
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import time
import uuid
from pathlib import Path

import pytest
import requests

from conftest import BUILD_DIR, REPO, START_TIMEOUT, Brevane, Cloud, Root, free_port

SMBIOS_SCRIPT = REPO / "helpers" / "smbios" / "testdata" / "make_smbios_fixture.py"
AES_LIB = BUILD_DIR / "libs" / "aes.so"
TZ = "America/Sao_Paulo"
SMALL_FS_BYTES = 64 << 20

USERS = {
    "A": {"uid": "1001", "admin": 1, "client": "server", "uuid": "pc-a", "nickname": "Owner"},
    "F": {"uid": "1002", "admin": 0, "client": "android", "uuid": "u1", "nickname": "Fay"},
    "G": {"uid": "1003", "admin": 0, "client": "android", "uuid": "u2", "nickname": "Gus"},
}

# uuid -> (owner, kind, client name, display name)
CLIENTS = {
    "u1": ("F", "android", "Fay phone", "Fay-u1"),
    "u3": ("F", "android", "Fay tablet", "Fay-u3"),
    "u2": ("G", "android", "Gus phone", "Gus-u2"),
}

SAFEBOX_PASSWORDS = {
    "u1": "pw-u1-0123456789abcdefghijklmnop",
    "u2": "pw-u2-0123456789abcdefghijklmnop",
    "u3": "pw-u3-0123456789abcdefghijklmnop",
}

# The default sub-folders of an "android" client.
ANDROID_DIRS = ["图片", "视频", "音乐", "文档", "其它"]

_GENKEY = r"""
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
out = ctypes.create_string_buffer(512)
for password in sys.argv[2:]:
    secret = password.encode()[:32].ljust(32, b"\0")
    n = lib.aes_crypto_genkey(secret, 32, out, 512)
    if n < 0:
        sys.exit(2)
    print(out.value.decode())
"""


def wire(path):
    """A disk path in the API's form: "/srv/a" is "\\srv\\a"."""
    return str(path).replace("/", "\\")


class User:
    def __init__(self, name, entry):
        self.name = name
        self.uid = entry["uid"]
        self.admin = entry["admin"]
        self.client = entry["client"]
        self.uuid = entry["uuid"]
        self.nickname = entry["nickname"]
        self.token = None  # the session, once signed in


class FileWorld:
    def __init__(self, base):
        self.base = Path(base)
        self.root = Root(self.base / "root", free_port())
        self.cloud = Cloud(self.base / "cloud")
        self.root.settings.update(self.cloud.settings())
        self.root.settings["smbios_table"] = str(self._smbios_table())
        self.brevane = Brevane(self.root)
        self.server = None
        self.http = requests.Session()
        self.base_url = f"http://127.0.0.1:{self.root.port}"
        self.users = {name: User(name, entry) for name, entry in USERS.items()}
        self.safebox_passwords = dict(SAFEBOX_PASSWORDS)
        self.store = self.base / "store"  # the backup root
        self.share = self.base / "shared" / "S"
        self.small_fs = False

    # ---- Paths ----

    @property
    def store_wire(self):
        """The backup root as stored: wire form with one trailing backslash."""
        return wire(self.store) + "\\"

    @property
    def config_db(self):
        return self.root.workdir / "db" / "pellory_varnek_v1.db"

    @property
    def backup_db(self):
        return self.store / "db" / "varnek_backup_v1.db"

    def backup(self, uuid):
        return self.store / "backup" / uuid

    def safebox(self, uuid):
        return self.store / "safebox" / uuid

    def thumb(self, area, uuid):
        return self.store / "thumb" / area / uuid

    @staticmethod
    def wire(path):
        return wire(path)

    # ---- Files and rows ----

    @staticmethod
    def make_file(path, data=b"", mtime=None):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def sql(self, db, statement, args=()):
        """Runs one statement on a database file; returns the rows."""
        with sqlite3.connect(db, timeout=10) as conn:
            rows = conn.execute(statement, args).fetchall()
        conn.close()
        return rows

    # ---- Requests ----

    def post(self, route, body, user=None, cookie=None, content_type="application/json"):
        """POSTs a body (dict, text or bytes) to /quorrelapi/v1/<route>; a dict gets the user's
        session."""
        if isinstance(body, dict):
            body = dict(body)
            if user is not None:
                body["session"] = self.users[user].token
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        headers = {}
        if content_type is not None:
            headers["Content-Type"] = content_type
        if cookie is not None:
            headers["Cookie"] = cookie
        return self.http.post(f"{self.base_url}/quorrelapi/v1/{route}", data=body,
                              headers=headers, timeout=60, allow_redirects=False)

    def call(self, user, method, params=None, route="file"):
        """One JSON method as a user; the parsed answer (HTTP 200 asserted)."""
        body = {"method": method}
        if params is not None:
            body["params"] = params
        res = self.post(route, body, user=user)
        assert res.status_code == 200, res.text
        return res.json()

    def list(self, user, **params):
        return self.call(user, "list", params)

    # ---- Life ----

    def build(self):
        self._mount_store()
        self.share.mkdir(parents=True)
        self._start()
        self._wait(lambda: self._has_table(self.config_db, "tb_share_dirs"),
                   "brevane to create its configuration database")
        self._stop()
        self._seed_config()
        self._start()
        self._wait(lambda: self._has_table(self.backup_db, "tb_safebox_clients"),
                   "brevane to create the backup database under the backup root")
        self._stop()
        self._seed_backup()
        self.restart()

    def restart(self):
        """Stops the server if it runs, starts it again and signs every user in anew."""
        if self.server is not None:
            self._stop()
        self._start()
        self._wait(self._listens, "brevane to answer on its HTTP port")
        probe = self.post("file", {"method": "list"})
        assert probe.status_code != 404, "brevane answers 404 on the file route"
        for user in self.users.values():
            self._sign_in(user)

    def close(self):
        try:
            if self.server is not None and self.server.proc.poll() is None:
                self._stop()
        finally:
            self.http.close()
            self.brevane.close()
            self.cloud.close()
            if self.small_fs:
                subprocess.run(["umount", str(self.store)], check=False)

    # ---- Steps ----

    def _smbios_table(self):
        out = self.base / "smbios"
        out.mkdir(parents=True)
        subprocess.run([sys.executable, str(SMBIOS_SCRIPT), str(out)], check=True,
                       capture_output=True)
        return out / "table.bin"

    def _mount_store(self):
        self.store.mkdir(parents=True)
        if os.geteuid() != 0:
            return
        res = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={SMALL_FS_BYTES},mode=0750",
                              "tmpfs", str(self.store)], capture_output=True)
        self.small_fs = res.returncode == 0

    def _start(self):
        self.server = self.brevane.start(env=self.root.env(TZ=TZ))

    def _stop(self):
        code = self.server.stop()
        self.server = None
        assert code == 0, "brevane did not stop cleanly"

    def _wait(self, ready, what):
        """Waits for a condition of a running server; a server that ends or stays unready fails."""
        deadline = time.monotonic() + START_TIMEOUT
        while not ready():
            if self.server.proc.poll() is not None:
                pytest.fail(f"brevane exited with {self.server.proc.returncode}\n"
                            f"{self.server.stderr()}", pytrace=False)
            if time.monotonic() > deadline:
                pytest.fail(f"timed out after {START_TIMEOUT}s waiting for {what}\n"
                            f"{self.server.stderr()}", pytrace=False)
            time.sleep(0.1)

    def _listens(self):
        try:
            socket.create_connection(("127.0.0.1", self.root.port), timeout=1).close()
            return True
        except OSError:
            return False

    @staticmethod
    def _has_table(db, table):
        if not Path(db).exists():
            return False
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=1) as conn:
                found = conn.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?",
                                     (table,)).fetchone()
            conn.close()
            return found is not None
        except sqlite3.Error:
            return False

    def _seed_config(self):
        now = int(time.time())
        admin = self.users["A"].uid
        self.sql(self.config_db, "INSERT INTO tb_confs (uid, key, value, create_at, update_at) "
                 "VALUES (?, 'backup_root_dir', ?, ?, 0)", (admin, self.store_wire, now))
        self.sql(self.config_db, "INSERT INTO tb_share_dirs (uid, path, name, type, size, "
                 "create_at) VALUES (?, ?, 'S', 'dir', 0, ?)",
                 (admin, wire(self.share) + "\\", now))

    def _seed_backup(self):
        keys = self._safebox_keys([self.safebox_passwords[u] for u in CLIENTS])
        now = int(time.time())
        for (uuid, (owner, kind, client_name, display_name)), key in zip(CLIENTS.items(), keys):
            uid = self.users[owner].uid
            self.sql(self.backup_db, "INSERT INTO tb_clients (uuid, cuid, client, client_name, "
                     "display_name) VALUES (?, ?, ?, ?, ?)",
                     (uuid, uid, kind, client_name, display_name))
            self.sql(self.backup_db, "INSERT INTO tb_backup_clients (uid, uuid, dir, name, "
                     "create_at) VALUES (?, ?, ?, ?, ?)",
                     (uid, uuid, wire(self.store / "backup"), uuid, now))
            self.sql(self.backup_db, "INSERT INTO tb_safebox_clients (uid, uuid, meyue, dir, name, "
                     "create_at) VALUES (?, ?, ?, ?, ?, ?)",
                     (uid, uuid, key, wire(self.store / "safebox"), uuid, now))
            for folder in (self.backup(uuid), self.safebox(uuid)):
                for name in ANDROID_DIRS:
                    (folder / name).mkdir(parents=True, mode=0o750)
            for area in ("backup", "safebox"):
                for name in ANDROID_DIRS[:2]:
                    (self.thumb(area, uuid) / name).mkdir(parents=True, mode=0o750)

    def _safebox_keys(self, passwords):
        """Key texts wrapped by libs/aes.so under this root's data-protection stand-in."""
        if not AES_LIB.exists():
            pytest.fail(f"{AES_LIB} is not built", pytrace=False)
        env = self.root.env(ASAN_OPTIONS="detect_leaks=0")
        # A sanitized library must find its runtime loaded first.
        if b"libasan.so" in AES_LIB.read_bytes():
            runtime = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True,
                                     text=True).stdout.strip()
            env["LD_PRELOAD"] = runtime
        res = subprocess.run([sys.executable, "-c", _GENKEY, str(AES_LIB), *passwords],
                             capture_output=True, text=True, env=env, timeout=60)
        if res.returncode != 0:
            pytest.fail(f"aes_crypto_genkey failed: {res.stderr}", pytrace=False)
        keys = res.stdout.split()
        assert len(keys) == len(passwords)
        return keys

    def _sign_in(self, user):
        if user.token is None:
            user.token = self.cloud.token(user.uid, admin=user.admin, client=user.client,
                                          user={"uuid": user.uuid, "nickname": user.nickname})
        res = self.post("user", {"method": "access", "params": {"token": user.token}})
        assert res.status_code != 404, "brevane answers 404 on the user route"
        answer = res.json()
        assert answer.get("result") is True, answer


def built_world(cls, tmp_path_factory, name, prepare=None):
    """A world of class cls under a fresh folder, built; prepare(world) runs before the build.
    A server that does not start, is slow to or does not answer its routes fails the test."""
    if not (BUILD_DIR / "brevane").exists():
        pytest.fail(f"{BUILD_DIR / 'brevane'} is not built", pytrace=False)
    world = cls(tmp_path_factory.mktemp(name))
    if prepare:
        prepare(world)
    try:
        world.build()
    except BaseException:
        world.close()
        raise
    return world


def fresh_folder(world, prefix):
    """Yields a fresh folder below u1's backup folder as (disk path, virtual path), then removes
    it with its thumbnails and index rows."""
    name = prefix + uuid.uuid4().hex[:8]
    disk = world.backup("u1") / name
    disk.mkdir()
    yield disk, f"backup\\u1\\{name}"
    shutil.rmtree(disk, ignore_errors=True)
    shutil.rmtree(world.thumb("backup", "u1") / name, ignore_errors=True)
    world.sql(world.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?",
              (f"backup\\u1\\{name}%",))


@contextlib.contextmanager
def store_room(world, size):
    """The backup root's small file system grown to `size` bytes for the block (large safebox
    files), then back; the block removes what it added."""
    if world.small_fs:
        subprocess.run(["mount", "-o", f"remount,size={size}", str(world.store)], check=True)
    try:
        yield
    finally:
        # A removed file's room comes back once the server's jobs no longer hold it open.
        deadline = time.monotonic() + 60
        while world.small_fs and subprocess.run(
                ["mount", "-o", f"remount,size={SMALL_FS_BYTES}", str(world.store)],
                capture_output=True).returncode != 0:
            assert time.monotonic() < deadline, "the backup root stays above its small size"
            time.sleep(0.2)


def upload_folder(world, prefix):
    """Yields a fresh folder name below u1's backup and safebox folders for uploads to make; then
    removes both folders, their index rows and every upload record."""
    name = prefix + uuid.uuid4().hex[:8]
    yield name
    for disk in (world.backup("u1") / name, world.safebox("u1") / name):
        shutil.rmtree(disk, ignore_errors=True)
    world.sql(world.backup_db, "DELETE FROM tb_backup_files WHERE path LIKE ?", (f"%{name}%",))
    world.sql(world.backup_db, "DELETE FROM tb_upload_files")


def _run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60)


@contextlib.contextmanager
def case_blind_disk(mountpoint, size=32 << 20):
    """An exFAT file system (exfat-fuse on a loop device over an image beside the mountpoint)
    mounted at mountpoint: it finds "A" as "a". Unmounted, detached and removed whatever happens;
    the test skips, naming what is missing, where this machine cannot make one."""
    if os.geteuid() != 0:
        pytest.skip("a case-blind file system needs root (loop device and mount)")
    for tool in ("mkfs.exfat", "mount.exfat-fuse", "losetup"):
        if shutil.which(tool) is None:
            pytest.skip(f"a case-blind file system needs {tool} (scripts/packages.txt)")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("a case-blind file system needs /dev/fuse")
    mountpoint = Path(mountpoint)
    image = mountpoint.with_name(mountpoint.name + ".img")
    loop, mounted = None, False
    try:
        with open(image, "wb") as f:
            f.truncate(size)
        made = _run("mkfs.exfat", str(image))
        assert made.returncode == 0, made.stderr
        for _ in range(5):  # another process may take the free device first
            found = _run("losetup", "--find", "--show", str(image))
            if found.returncode == 0:
                loop = found.stdout.strip()
                break
        if loop is None:
            pytest.skip(f"no loop device for a case-blind file system: {found.stderr.strip()}")
        mountpoint.mkdir(parents=True, exist_ok=True)
        res = _run("mount.exfat-fuse", loop, str(mountpoint))
        if res.returncode != 0:
            pytest.skip(f"exFAT through FUSE cannot be mounted here: {res.stderr.strip()}")
        mounted = True
        yield mountpoint
    finally:
        if mounted and _run("umount", str(mountpoint)).returncode != 0:
            _run("umount", "-l", str(mountpoint))
        if loop is not None:
            _run("losetup", "-d", loop)
        if mountpoint.exists():
            mountpoint.rmdir()
        image.unlink(missing_ok=True)


@pytest.fixture(scope="module")
def file_world(tmp_path_factory):
    world = built_world(FileWorld, tmp_path_factory, "file-world")
    yield world
    world.close()
    shutil.rmtree(world.base, ignore_errors=True)
